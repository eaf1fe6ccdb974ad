// Fuzz target: a download's list of entries (getPathList of a JSON text below "default/f") or, when
// the input starts with "%", a URL path through decodePath. Over a tree with links that lead out
// of the medium: every entry of a list taken without errors exists and resolves (by realpath,
// independently) inside the medium's folder; a decoded path is never longer than its text.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CHTTPManager.h"
#include "ErrorStruct.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;

namespace {

struct Tree {
    Tree() {
        root = fs::temp_directory_path() / ("fuzz_download_list." + std::to_string(::getpid()));
        for (const char* d : {"tmp/f/sub", "etc"}) fs::create_directories(root / d);
        root = fs::canonical(root);
        std::error_code ec;
        std::ofstream(root / "tmp/f/a.log") << "a";
        std::ofstream(root / "etc/passwd") << "p";
        fs::create_directory_symlink("/etc", root / "tmp/f/out", ec);
        fs::create_directory_symlink("..", root / "tmp/f/up", ec);
        fs::create_symlink(root / "etc/passwd", root / "tmp/f/passwd", ec);
        fs::create_symlink("sub", root / "tmp/f/in", ec);
        platform::setRootDirForTesting(root.string());
        medium = (root / "tmp").string();
    }
    ~Tree() { fs::remove_all(root); }
    fs::path root;
    std::string medium;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree tree;
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && input.front() == '%') {
        if (CHTTPManager::decodePath(input).size() > input.size()) std::abort();
        return 0;
    }
    ErrorStructVector errors;
    const auto list = CHTTPManager::getPathList("default/f", input, errors);
    if (!errors.empty()) return 0;
    for (const auto& path : list) {
        char buffer[PATH_MAX];
        if (::realpath(path.c_str(), buffer) == nullptr) std::abort();
        const std::string real(buffer);
        if (real.compare(0, tree.medium.size(), tree.medium) != 0 ||
            (real.size() > tree.medium.size() && real[tree.medium.size()] != '/'))
            std::abort();
    }
    return 0;
}
