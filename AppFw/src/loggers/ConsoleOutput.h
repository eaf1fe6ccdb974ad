#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include <Poco/Channel.h>
#include <Poco/Message.h>

// Writes the whole of `size` bytes to `fd` without raising SIGPIPE on the calling thread: a reader
// that has gone fails the write with EPIPE, and nothing more. 0, or the errno of the write that
// failed (the rest is then not written).
int writeWithoutSigpipe(int fd, const char* data, std::size_t size);

// The diagnostic log's console: each line goes to standard error in one write. A write that fails
// (a reader that has gone, a full disk under a redirected file, a failing medium) costs that line
// only; the lines lost are counted and said in one line before the next that goes through, so the
// console resumes by itself once it can take them again.
class ConsoleOutputChannel : public Poco::Channel {
  public:
    explicit ConsoleOutputChannel(int fd);
    void log(const Poco::Message& msg) override;

  private:
    std::mutex _mutex;
    const int _fd;
    std::uint64_t _lost = 0;
    int _lostError = 0;
};
