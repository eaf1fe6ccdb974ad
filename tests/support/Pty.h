/*
 * Gives a test both ends of a terminal line: the code under test opens the link by name, while the
 * test writes to and reads from the master. The constructor throws when no terminal can be opened;
 * the destructor closes both ends and takes the link away.
 */
#pragma once

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/RootPath.h"

namespace porttest {

// A pseudo-terminal whose slave is linked under the root folder's /dev.
class Pty {
  public:
    explicit Pty(const std::string& linkName) {
        char name[256];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty failed");
        }
        slavePath = name;
        std::filesystem::create_directories(platform::rooted("/dev"));
        link = platform::rooted("/dev/" + linkName);
        // create_symlink fails on a name that exists, so a link left there earlier goes first.
        std::filesystem::remove(link);
        std::filesystem::create_symlink(slavePath, link);
    }
    ~Pty() {
        closeMaster();
        if (slave >= 0)
            ::close(slave);
        std::filesystem::remove(link);
    }
    void closeMaster() {
        if (master >= 0)
            ::close(master);
        // Marked closed, so the destructor does not close the descriptor number again.
        master = -1;
    }
    void send(const std::string& s) {
        ASSERT_EQ(::write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Returns all text gathered so far, also after the limit. Text found by an earlier call stays
    // in `received` and satisfies a later one at once.
    std::string readUntil(const std::string& until,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n > 0)
                    received.append(buf, static_cast<std::size_t>(n));
            }
        }
        return received;
    }
    int master = -1;
    int slave = -1;
    std::string slavePath;
    std::string link;
    std::string received;
};

}  // namespace porttest
