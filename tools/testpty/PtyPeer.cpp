/*
 * Plays the far end of a serial line: a background thread reads the pty's master side, records the
 * bytes and writes back what the responder makes of them. The record, the responder and the stop
 * flag are shared with the test's thread under _mutex, and _changed wakes waitReceived when bytes
 * arrive. The thread starts last in the constructor and is joined before the descriptors are
 * closed. answerCommands builds a responder for CR-ended commands.
 */
#include "PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace helpertest {

PtyPeer::PtyPeer() {
    _master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_master < 0 || ::grantpt(_master) != 0 || ::unlockpt(_master) != 0) {
        throw std::runtime_error("cannot make a pty");
    }
    _slavePath = ::ptsname(_master);
    // Kept open for the peer's whole life: on Linux, reads on the master fail once the last slave
    // descriptor is closed, so the program could not close and reopen the line.
    _slave = ::open(_slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (_slave < 0) {
        throw std::runtime_error("cannot open the pty's slave");
    }
    // Without raw mode the terminal layer would echo the peer's bytes back to it, turn CR into NL
    // and hold input until a line is complete.
    termios raw{};
    ::tcgetattr(_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(_slave, TCSANOW, &raw);
    _thread = std::thread([this] { loop(); });
}

PtyPeer::~PtyPeer() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _thread.join();
    ::close(_slave);
    ::close(_master);
}

void PtyPeer::linkAs(const std::string& path) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // create_symlink fails on an existing name, so an earlier link has to go first.
    std::filesystem::remove(path);
    std::filesystem::create_symlink(_slavePath, path);
}

void PtyPeer::respond(Responder responder) {
    std::lock_guard<std::mutex> lock(_mutex);
    _responder = std::move(responder);
}

void PtyPeer::send(const std::string& bytes) const {
    (void)!::write(_master, bytes.data(), bytes.size());
}

std::string PtyPeer::received() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _all;
}

bool PtyPeer::waitReceived(const std::string& text, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(_mutex);
    // Searches the whole record, so text that came before the call or was split over two reads is
    // found as well.
    return _changed.wait_for(lock, limit, [&] { return _all.find(text) != std::string::npos; });
}

void PtyPeer::loop() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (_stop) {
                return;
            }
        }
        pollfd p{_master, POLLIN, 0};
        // The 20 ms limit lets the loop look at _stop again on a silent line, which bounds the
        // wait in the destructor.
        if (::poll(&p, 1, 20) <= 0 || (p.revents & POLLIN) == 0) {
            continue;
        }
        char buf[512];
        const ssize_t n = ::read(_master, buf, sizeof buf);
        if (n <= 0) {
            continue;
        }
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _all.append(buf, static_cast<std::size_t>(n));
            _pending.append(buf, static_cast<std::size_t>(n));
            if (_responder) {
                // Called with _mutex held, so a responder must not call received(), waitReceived()
                // or respond() on this peer: the mutex is not recursive. The reply is written
                // after the lock is released.
                reply = _responder(_pending);
            }
        }
        _changed.notify_all();
        if (!reply.empty()) {
            (void)!::write(_master, reply.data(), reply.size());
        }
    }
}

PtyPeer::Responder answerCommands(std::function<std::string(const std::string& command)> reply) {
    return [reply](std::string& pending) {
        std::string out;
        std::size_t cr;
        // With "AT\r\rAT+C" pending, "AT" is answered, the empty command is dropped and "AT+C"
        // stays for the next call.
        while ((cr = pending.find('\r')) != std::string::npos) {
            const std::string command = pending.substr(0, cr);
            pending.erase(0, cr + 1);
            if (!command.empty()) {
                out += reply(command);
            }
        }
        return out;
    };
}

std::string captured(const std::function<int(std::FILE*)>& run, int& status) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* stream = ::open_memstream(&buffer, &size);
    status = run(stream);
    // buffer and size are only valid after a flush or close, so the stream is closed before they
    // are read.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

}  // namespace helpertest
