/*
 * Appends each message as a line to a log file and moves the file to numbered archives once it has
 * reached the set size. log() opens the file when needed, rotates if due and then writes, all
 * under _mutex; the helpers ending in Locked expect that mutex to be held. _size follows the
 * file's length, so that no stat call is needed for each line.
 */
#include "loggers/AppendFileChannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <Poco/Exception.h>

#include "platform/AppendFile.h"

AppendFileChannel::~AppendFileChannel() {
    close();
}

// Reads digits, optional blanks and an optional K or M: "512 K" gives 512 * 1024 = 524288. The
// unit is case-sensitive and nothing may follow it, not even a blank.
std::uint64_t AppendFileChannel::parseSize(const std::string& text) {
    std::size_t at = 0;
    const auto skipBlanks = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    skipBlanks();
    if (text.compare(at, std::string::npos, "never") == 0)
        return 0;
    std::uint64_t n = 0;
    const std::size_t digits = at;
    // The bound ends the loop once n reaches 2^40, so n stays below 10 * 2^40 and even times 2^20
    // fits 64 bits. Digits left over are then refused as a unit.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && n < (1ull << 40))
        n = n * 10 + static_cast<std::uint64_t>(text[at++] - '0');
    // A plain 0 is refused, because 0 as a result stands for "never".
    if (at == digits || n == 0)
        throw Poco::InvalidArgumentException("rotation", text);
    skipBlanks();
    const std::string unit = text.substr(at);
    if (unit.empty())
        return n;
    if (unit == "K")
        return n * 1024;
    if (unit == "M")
        return n * 1024 * 1024;
    throw Poco::InvalidArgumentException("rotation", text);
}

void AppendFileChannel::setProperty(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (name == "path") {
        _path = value;
    } else if (name == "rotation") {
        // parseSize throws before either member changes, so a bad value keeps the old rotation.
        _rotation = parseSize(value);
        _rotationText = value;
    } else if (name == "purgeCount") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // Text without a leading number, zero and negative values give 1, and larger values stop
        // at 100. rotateLocked relies on at least 1.
        _archives = end != value.c_str() && n > 0 ? static_cast<unsigned>(std::min(n, 100L)) : 1;
    } else if (name == "flush") {
        _flush = value;
    } else if (name == "archive") {
        if (value != "number")
            throw Poco::InvalidArgumentException("archive", value);
    } else {
        Poco::Channel::setProperty(name, value);
    }
}

std::string AppendFileChannel::getProperty(const std::string& name) const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (name == "path")
        return _path;
    if (name == "rotation")
        return _rotationText;
    if (name == "purgeCount")
        return std::to_string(_archives);
    if (name == "flush")
        return _flush;
    if (name == "archive")
        return "number";
    return Poco::Channel::getProperty(name);
}

void AppendFileChannel::open() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd < 0)
        openLocked();
}

void AppendFileChannel::close() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

void AppendFileChannel::openLocked() {
    const platform::AppendFile file = platform::openAppendFile(_path, _mode);
    // The same line is not repeated on later opens, which matters because log() retries the open
    // for each message while there is no descriptor.
    const bool news = !file.line.empty() && file.line != _said;
    if (news) {
        _said = file.line;
        std::fprintf(stderr, "%s\n", file.line.c_str());
    }
    if (file.fd < 0)
        return;
    _fd = file.fd;
    struct stat st {};
    // What the file already holds counts towards the rotation size.
    _size = ::fstat(_fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (news)
        writeLocked(file.line + "\n");
}

void AppendFileChannel::rotateLocked() {
    ::close(_fd);
    _fd = -1;
    // Each archive moves down a place (the oldest goes); a link among them moves itself.
    for (unsigned k = _archives - 1; k > 0; --k) {
        std::rename((_path + "." + std::to_string(k - 1)).c_str(), (_path + "." + std::to_string(k)).c_str());
    }
    std::rename(_path.c_str(), (_path + ".0").c_str());
    openLocked();
}

void AppendFileChannel::writeLocked(const std::string& text) {
    if (platform::writeAll(_fd, text)) {
        _size += text.size();
        return;
    }
    // A full disk loses the line, as a stream's failed write did; what of it did land counts.
    struct stat st {};
    if (::fstat(_fd, &st) == 0)
        _size = static_cast<std::uint64_t>(st.st_size);
}

void AppendFileChannel::log(const Poco::Message& msg) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd < 0)
        openLocked();
    // Checked before the write, so a line is never split between files and a file may pass the
    // limit by its last line.
    if (_fd >= 0 && _rotation != 0 && _size >= _rotation)
        rotateLocked();
    // Opening may have failed above, also after a rotation; the message is then dropped.
    if (_fd < 0)
        return;
    writeLocked(msg.getText() + "\n");
}
