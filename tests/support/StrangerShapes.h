// What another account can put at a name a program opens, for the tests of every program that
// opens such names: a table of shapes, each planted at the name with what it leads to kept outside,
// and the check that what lay outside is as it was.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace strangers {

enum class Shape { fifo, linkOutside, hardLinkOutside, folder, linkToNode, sparse };

inline const std::vector<Shape>& allShapes() {
    static const std::vector<Shape> shapes{Shape::fifo,   Shape::linkOutside, Shape::hardLinkOutside,
                                           Shape::folder, Shape::linkToNode,  Shape::sparse};
    return shapes;
}

inline std::string nameOf(Shape shape) {
    switch (shape) {
        case Shape::fifo:
            return "a FIFO";
        case Shape::linkOutside:
            return "a link to a file outside";
        case Shape::hardLinkOutside:
            return "a hard link to a file outside";
        case Shape::folder:
            return "a folder";
        case Shape::linkToNode:
            return "a link to a device node";
        case Shape::sparse:
            return "a 3 GB sparse file";
    }
    return "";
}

// What a planted shape leads to, outside the name.
struct Planted {
    Shape shape = Shape::fifo;
    bool made = false;    // false: this machine cannot make it (a device node without the right)
    std::string outside;  // a user's file that a link leads to
    std::string node;     // the device node a link leads to
    struct stat before {};
};

// Puts `shape` at `path`; what it leads to goes into `elsewhere` (made here), beside the root.
inline Planted plant(Shape shape, const std::string& path, const std::string& elsewhere) {
    Planted p;
    p.shape = shape;
    std::filesystem::create_directories(elsewhere);
    p.outside = elsewhere + "/users-file.txt";
    p.node = elsewhere + "/zero";
    testsupport::writeFile(p.outside, "a user's own bytes\n");
    ::chmod(p.outside.c_str(), 0644);
    ::stat(p.outside.c_str(), &p.before);
    switch (shape) {
        case Shape::fifo:
            p.made = ::mkfifo(path.c_str(), 0666) == 0;
            break;
        case Shape::linkOutside:
            p.made = ::symlink(p.outside.c_str(), path.c_str()) == 0;
            break;
        case Shape::hardLinkOutside:
            p.made = ::link(p.outside.c_str(), path.c_str()) == 0;
            break;
        case Shape::folder:
            p.made = ::mkdir(path.c_str(), 0777) == 0 && ::mkdir((path + "/inside").c_str(), 0777) == 0;
            break;
        case Shape::linkToNode:
            p.made = (std::filesystem::exists(p.node) ||
                      ::mknod(p.node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) &&
                     ::symlink(p.node.c_str(), path.c_str()) == 0 && ::stat(p.node.c_str(), &p.before) == 0;
            break;
        case Shape::sparse: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            p.made = fd >= 0 && ::ftruncate(fd, 3LL << 30) == 0;
            if (fd >= 0)
                ::close(fd);
            break;
        }
    }
    return p;
}

// What lay outside is as it was: the user's file's bytes, mode and time, the node's mode.
inline void expectUntouched(const Planted& p) {
    struct stat now {};
    if (p.shape == Shape::linkToNode) {
        ASSERT_EQ(::stat(p.node.c_str(), &now), 0);
        EXPECT_TRUE(S_ISCHR(now.st_mode));
        EXPECT_EQ(now.st_mode, p.before.st_mode) << "the node's mode";
        return;
    }
    ASSERT_EQ(::stat(p.outside.c_str(), &now), 0);
    EXPECT_EQ(testsupport::readFile(p.outside), "a user's own bytes\n") << nameOf(p.shape);
    EXPECT_EQ(now.st_mode, p.before.st_mode) << nameOf(p.shape);
    EXPECT_EQ(now.st_mtim.tv_sec, p.before.st_mtim.tv_sec) << nameOf(p.shape);
    EXPECT_EQ(now.st_mtim.tv_nsec, p.before.st_mtim.tv_nsec) << nameOf(p.shape);
}

// Runs `call` and fails, rather than hangs, when it waits on a FIFO at `path`: after a generous
// wait the test opens the FIFO's other side.
template <typename Call>
auto withoutWaiting(const std::string& path, Call call) {
    auto done = std::async(std::launch::async, call);
    const bool waited = done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
    if (waited) {
        for (int flags : {O_RDONLY | O_NONBLOCK, O_WRONLY | O_NONBLOCK}) {
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
            if (fd >= 0)
                ::close(fd);
        }
    }
    EXPECT_FALSE(waited) << "it waited on what stood at " << path;
    return done.get();
}

}  // namespace strangers
