#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>

#include <Poco/Channel.h>
#include <Poco/Message.h>

// A log file kept as Poco's FileChannel keeps one (a line a message; at a size it moves to numbered
// archives, <path>.0 the newest, up to purgeCount of them), opened as every log of the board is:
// never waiting on a FIFO nor following a link at its name. What is no regular file of that one
// name is set aside as <path>.damaged; the line that says so heads the fresh file and goes to
// standard error. Properties: "path", "rotation" (a size: "100 M", "10M", "512 K", bytes, or
// "never"), "purgeCount" (archives kept, at least 1) and "flush" (taken: each message is written at
// once).
class AppendFileChannel : public Poco::Channel {
  public:
    AppendFileChannel() = default;

    void open() override;
    void close() override;
    void log(const Poco::Message& msg) override;
    void setProperty(const std::string& name, const std::string& value) override;
    std::string getProperty(const std::string& name) const override;

    // A rotation size as the property gives it; 0 for "never". Throws Poco::InvalidArgumentException.
    static std::uint64_t parseSize(const std::string& text);

  protected:
    ~AppendFileChannel() override;

  private:
    void openLocked();
    void rotateLocked();
    void writeLocked(const std::string& text);

    mutable std::mutex _mutex;
    std::string _path;
    std::string _rotationText = "never";
    std::uint64_t _rotation = 0;
    unsigned _archives = 1;
    std::string _flush = "true";
    mode_t _mode = 0644;
    int _fd = -1;
    std::uint64_t _size = 0;
    // The last line said about the file itself: a cause that stays (a device node) is said once.
    std::string _said;
};
