// What another account, or a fault, may have put at a name before a program opens it.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace planted {

enum class Shape { fifo, linkOutside, hardLinkOutside, folder, linkToNode };

constexpr Shape kShapes[] = {Shape::fifo, Shape::linkOutside, Shape::hardLinkOutside, Shape::folder,
                             Shape::linkToNode};

inline const char* name(Shape s) {
    switch (s) {
        case Shape::fifo:
            return "a FIFO";
        case Shape::linkOutside:
            return "a link to a file outside";
        case Shape::hardLinkOutside:
            return "a second name of a file outside";
        case Shape::folder:
            return "a folder";
        case Shape::linkToNode:
            return "a link to a device node";
    }
    return "";
}

// Puts `s` at path: a link or a second name of `outside`, a link to the device node `node` (made
// when missing). False when this machine cannot make it (a device node without the right).
inline bool plant(Shape s, const std::string& path, const std::string& outside, const std::string& node) {
    switch (s) {
        case Shape::fifo:
            return ::mkfifo(path.c_str(), 0666) == 0;
        case Shape::linkOutside:
            return ::symlink(outside.c_str(), path.c_str()) == 0;
        case Shape::hardLinkOutside:
            return ::link(outside.c_str(), path.c_str()) == 0;
        case Shape::folder:
            return std::filesystem::create_directories(path + "/inside");
        case Shape::linkToNode:
            return (std::filesystem::exists(node) ||
                    ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) &&
                   ::symlink(node.c_str(), path.c_str()) == 0;
    }
    return false;
}

}  // namespace planted
