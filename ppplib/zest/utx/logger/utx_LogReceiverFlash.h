#pragma once

// A log sink that collects text in a fixed 512-byte buffer and writes it to one of at most two
// process-wide log files.

#include <cstdio>

namespace utx {

template <int SIZE>
struct OBuffer {
    char buffer[SIZE] = {};
    int where_ = 0;

    void clear() {
        buffer[0] = 0;
        where_ = 0;
    }
    // Appends what fits, keeping the text terminated.
    void append(const char* text) {
        while (*text != 0 && where_ < SIZE - 1) {
            buffer[where_++] = *text++;
        }
        buffer[where_] = 0;
    }
};

inline constexpr int MAX_RECEIVER_FLASH_FILES = 2;
// Shared by every receiver of the process; slot k - 1 belongs to the receiver with handler k.
extern FILE* fid[MAX_RECEIVER_FLASH_FILES];

class LogReceiverFlash {
public:
    static constexpr int SIZE = 512;
    static constexpr int SIZE_TO_SEND = 448;
    using buffer_t = OBuffer<SIZE>;

    LogReceiverFlash() = default;
    LogReceiverFlash(const LogReceiverFlash&) = delete;
    LogReceiverFlash& operator=(const LogReceiverFlash&) = delete;
    ~LogReceiverFlash();

    // Truncates the file at path into the first free slot; false when both slots are taken or the
    // file cannot be opened. An open receiver answers true and keeps its file.
    bool open(const char* path);
    bool close();
    void flush();
    void send(buffer_t& buffer);

    // Appends text; the buffer goes to the file once it holds SIZE_TO_SEND characters.
    LogReceiverFlash& push(const char* text) {
        buffer_.append(text);
        smart_flush();
        return *this;
    }
    LogReceiverFlash& operator<<(const char* text) { return push(text); }
    void smart_flush() {
        if (buffer_.where_ >= SIZE_TO_SEND) {
            flush();
        }
    }

    bool isValid() const { return valid; }
    int slot() const { return pcfHandler_; }
    const buffer_t& buffer() const { return buffer_; }

private:
    // The slot's stream, only while this receiver holds it open.
    FILE* file() const { return valid && pcfHandler_ > 0 ? fid[pcfHandler_ - 1] : nullptr; }

    buffer_t buffer_;
    int pcfHandler_ = 0;
    bool valid = false;
};

}  // namespace utx
