/*
 * Maps absolute paths into a root folder, so that the same code can run against a simulated file
 * tree. The root comes from ZEK_ROOT at the first use and is kept in one static string; later
 * changes of the variable have no effect. The other path functions all go through rooted(), and an
 * empty root leaves paths as they are.
 */
#include "platform/RootPath.h"

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {

std::string normaliseRoot(std::string_view dir) {
    std::string root(dir);
    // "/tmp/r//" becomes "/tmp/r", and "/" becomes empty, which means no root.
    while (!root.empty() && root.back() == '/') {
        root.pop_back();
    }
    return root;
}

std::string& rootStorage() {
    static std::string root = [] {
        const char* env = std::getenv("ZEK_ROOT");
        return normaliseRoot(env ? env : "");
    }();
    return root;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// /proc/self, /proc/thread-self and /proc/<pid> describe processes, which are never simulated.
bool isProcessPath(std::string_view path) {
    if (!startsWith(path, "/proc/")) {
        return false;
    }
    std::string_view rest = path.substr(6);
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first == "self" || first == "thread-self") {
        return true;
    }
    // The digit loop below would accept an empty name, as in "/proc/".
    if (first.empty()) {
        return false;
    }
    for (char c : first) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool staysReal(std::string_view path) {
    return isProcessPath(path) || path == "/proc" || startsWith(path, "/sys/dev/char") ||
           startsWith(path, "/dev/pts");
}

}  // namespace

const std::string& rootDir() {
    return rootStorage();
}

void setRootDirForTesting(std::string_view dir) {
    rootStorage() = normaliseRoot(dir);
}

std::string rooted(std::string_view absolutePath) {
    const std::string& root = rootDir();
    if (root.empty() || absolutePath.empty() || absolutePath.front() != '/' || staysReal(absolutePath)) {
        return std::string(absolutePath);
    }
    // A path already under the root is not prefixed twice. The added slash keeps "/rx/a" from
    // passing as inside "/r".
    if (absolutePath == root || startsWith(absolutePath, root + "/")) {
        return std::string(absolutePath);
    }
    return root + std::string(absolutePath);
}

std::string homeDir() {
    return rooted("/home/root");
}

std::string resolve(std::string_view path) {
    if (path == "~") {
        return homeDir();
    }
    // Only the user's own "~/" is expanded; "~name" goes on to rooted(), which returns it
    // unchanged.
    if (startsWith(path, "~/")) {
        return homeDir() + std::string(path.substr(1));
    }
    return rooted(path);
}

std::string boardPath() {
    std::string path;
    for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        path += rooted(folder) + ":";
    }
    // The inherited folders come last, so the rooted ones are searched first. An empty PATH counts
    // as unset.
    const char* inherited = std::getenv("PATH");
    return path + (inherited != nullptr && *inherited != '\0' ? inherited : "/usr/bin:/bin");
}

}  // namespace platform
