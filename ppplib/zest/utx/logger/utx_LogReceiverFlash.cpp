#include "utx/logger/utx_LogReceiverFlash.h"

namespace utx {

FILE* fid[MAX_RECEIVER_FLASH_FILES] = {nullptr, nullptr};

LogReceiverFlash::~LogReceiverFlash() {
    FILE* f = file();
    if (f != nullptr) {
        std::fprintf(f, "%s", buffer_.buffer);
        buffer_.clear();
        std::fflush(f);
        std::fclose(f);
        fid[pcfHandler_ - 1] = nullptr;
    }
}

bool LogReceiverFlash::open(const char* path) {
    if (valid) {
        return true;
    }
    pcfHandler_ = 0;
    int slot = 0;
    if (fid[0] == nullptr) {
        slot = 1;
    } else if (fid[1] == nullptr) {
        slot = 2;
    } else {
        return false;
    }
    fid[slot - 1] = std::fopen(path, "w");
    pcfHandler_ = slot;
    valid = fid[slot - 1] != nullptr;
    return valid;
}

bool LogReceiverFlash::close() {
    FILE* f = file();
    if (f == nullptr) {
        return true;
    }
    std::fprintf(f, "%s", buffer_.buffer);
    buffer_.clear();
    std::fflush(f);
    std::fclose(f);
    valid = false;
    fid[pcfHandler_ - 1] = nullptr;
    pcfHandler_ = 0;
    return true;
}

// Without a file nothing is written and no slot is touched.
void LogReceiverFlash::flush() {
    FILE* f = file();
    if (f == nullptr) {
        return;
    }
    std::fprintf(f, "%s", buffer_.buffer);
    buffer_.clear();
    std::fflush(f);
}

void LogReceiverFlash::send(buffer_t& buffer) {
    FILE* f = file();
    if (f != nullptr) {
        std::fprintf(f, "%s", buffer.buffer);
    }
}

}  // namespace utx
