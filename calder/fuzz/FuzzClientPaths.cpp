// Fuzz target: a marker text (first line of the input) for media_sd and a client path (the rest)
// through checkPathValidity, sanitizePath and isInsideMedium, over a tree of media with links that
// lead out of them. No accepted path may lead out of its medium: the deepest existing folder above
// its last element resolves (by realpath, independently) inside the medium's folder.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ErrorStruct.h"
#include "common.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
    Tree() {
        root = fs::temp_directory_path() / ("fuzz_client_paths." + std::to_string(::getpid()));
        for (const char* d : {"tmp", "mnt/sd/a/b", "mnt/flash/x", "etc"}) fs::create_directories(root / d);
        root = fs::canonical(root);
        std::error_code ec;
        fs::create_directory_symlink("/etc", root / "mnt/sd/out", ec);
        fs::create_directory_symlink("..", root / "mnt/sd/up", ec);
        fs::create_directory_symlink(root / "mnt/flash", root / "mnt/sd/flash", ec);
        fs::create_directory_symlink(root / "mnt/sd/a", root / "mnt/sd/in", ec);
        fs::create_directory_symlink("../../etc", root / "mnt/flash/x/etc", ec);
        std::ofstream(root / "tmp/media_flash") << "/mnt/flash\n";
        platform::setRootDirForTesting(root.string());
    }
    ~Tree() { fs::remove_all(root); }
    fs::path root;
};

std::string real(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

bool under(const std::string& inner, const std::string& outer) {
    return !outer.empty() && !inner.empty() &&
           (inner == outer || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                               (outer.back() == '/' || inner[outer.size()] == '/')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree tree;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    const std::string markerText = newline == std::string::npos ? std::string() : input.substr(0, newline);
    const std::string clientPath = newline == std::string::npos ? input : input.substr(newline + 1);
    const std::string marker = (tree.root / "tmp/media_sd").string();
    {
        std::ofstream(marker, std::ios::trunc) << markerText << "\n";
        ::chmod(marker.c_str(), 0644);
    }
    std::string folder;
    getMountPointFromWildCard("media_sd", folder);
    if (!folder.empty() && (markerText.empty() || markerText[0] != '/')) {
        std::abort();  // only an absolute board path is believed
    }

    ErrorStructVector errors;
    std::string path = clientPath;
    if (!checkPathValidity(path, errors)) {
        return 0;
    }
    const std::string medium = clientPath.substr(0, clientPath.find('/'));
    const bool accepted = sanitizePath(path, errors);
    if (!accepted) {
        if (path != clientPath || errors.empty()) std::abort();
        return 0;
    }
    std::string mount;
    getMountPointFromWildCard(medium, mount);
    const std::string mountReal = real(mount);
    if (clientPath.find('/') != std::string::npos) {
        fs::path above = fs::path(path).parent_path();
        std::error_code ec;
        while (!above.empty() && !fs::exists(above, ec) && above.has_relative_path()) above = above.parent_path();
        if (!under(real(above.string()), mountReal)) {
            std::fprintf(stderr, "outside: %s (%s) mount %s (%s)\n", above.c_str(), real(above.string()).c_str(), mount.c_str(), mountReal.c_str());
            std::abort();
        }
    }
    // Where the path itself resolves, isInsideMedium agrees with realpath.
    const std::string resolved = real(path);
    if (!resolved.empty() && isInsideMedium(medium, path) != under(resolved, mountReal)) std::abort();
    return 0;
}
