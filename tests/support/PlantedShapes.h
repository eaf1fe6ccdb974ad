#pragma once

// What another account may put at a name that a program opens (in /tmp above all), for tests that
// plant each shape and check that nothing waits on it, follows it or writes through it.

#include <fcntl.h>
#include <signal.h>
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

namespace testsupport {

enum class Shape { fifo, linkOutside, hardLinkOutside, folder, linkToNode };

inline const std::vector<Shape>& plantedShapes() {
    static const std::vector<Shape> all = {Shape::fifo, Shape::linkOutside, Shape::hardLinkOutside,
                                           Shape::folder, Shape::linkToNode};
    return all;
}

inline std::string shapeName(Shape shape) {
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
    }
    return "";
}

// A folder outside the one a program works in, with the things a planted shape leads to: a user's
// file of known bytes (mode 0644) and a zero device node (when this machine lets us make one).
class Outside {
  public:
    explicit Outside(const std::string& folder)
        : _folder(folder), _file(folder + "/victim.txt"), _node(folder + "/zero") {
        std::filesystem::create_directories(folder);
        writeFile(_file, kBytes);
        ::chmod(_file.c_str(), 0644);
        // An mtime in the past, so that a write now would change it.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(AT_FDCWD, _file.c_str(), past, 0);
        ::stat(_file.c_str(), &_fileBefore);
        _nodeMade = ::mknod(_node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0 &&
                    ::stat(_node.c_str(), &_nodeBefore) == 0;
    }

    const std::string& file() const { return _file; }

    // Puts the shape at path; false when this machine cannot make it (a device node without the
    // right to make one).
    bool plant(Shape shape, const std::string& path) const {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        switch (shape) {
            case Shape::fifo:
                return ::mkfifo(path.c_str(), 0600) == 0;
            case Shape::linkOutside:
                return ::symlink(_file.c_str(), path.c_str()) == 0;
            case Shape::hardLinkOutside:
                return ::link(_file.c_str(), path.c_str()) == 0;
            case Shape::folder:
                std::filesystem::create_directories(path + "/inside");
                return true;
            case Shape::linkToNode:
                return _nodeMade && ::symlink(_node.c_str(), path.c_str()) == 0;
        }
        return false;
    }

    // The user's file holds its bytes, mode and time; the node is still a node of its mode.
    void expectUntouched() const {
        struct stat now {};
        ASSERT_EQ(::stat(_file.c_str(), &now), 0);
        EXPECT_EQ(readFile(_file), kBytes);
        EXPECT_EQ(now.st_mode, _fileBefore.st_mode);
        EXPECT_EQ(now.st_size, _fileBefore.st_size);
        EXPECT_EQ(now.st_mtim.tv_sec, _fileBefore.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, _fileBefore.st_mtim.tv_nsec);
        if (_nodeMade) {
            ASSERT_EQ(::stat(_node.c_str(), &now), 0);
            EXPECT_TRUE(S_ISCHR(now.st_mode));
            EXPECT_EQ(now.st_mode, _nodeBefore.st_mode);
        }
    }

    static constexpr const char* kBytes = "a user's own bytes\n";

  private:
    std::string _folder, _file, _node;
    struct stat _fileBefore {};
    struct stat _nodeBefore {};
    bool _nodeMade = false;
};

// Runs `call` on a thread of its own and fails when it has not returned after a generous wait: then
// the FIFOs named are opened and closed from here, again and again until the call returns (an open
// waiting there goes on, a read then ends, a write fails), so that the test fails rather than hangs.
template <typename Call>
auto withoutWaiting(Call call, const std::vector<std::string>& fifos) {
    ::signal(SIGPIPE, SIG_IGN);
    auto done = std::async(std::launch::async, call);
    const bool waited = done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
    while (done.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout) {
        for (const std::string& fifo : fifos) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                char bytes[4096];
                while (::read(fd, bytes, sizeof bytes) > 0) {
                }
                ::close(fd);
            }
        }
    }
    EXPECT_FALSE(waited) << "it waited on what stood at the name";
    return done.get();
}

}  // namespace testsupport
