#include "utx/logger/utx_LogReceiverFlash.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/OpenFile.h"
#include "platform/StartFile.h"

namespace utx {

namespace {

// The file at path made afresh, as "w" would leave it empty: an older file's name goes (never a
// file it shares a name with), whatever else stands there is set aside, and nothing is written
// through a link or waited on.
FILE* freshFile(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            ::unlink(path);
        } else {
            std::fprintf(stderr, "%s\n", platform::setAside(path, "is no regular file").line.c_str());
        }
    }
    const int fd = platform::openFreshFile(path, 0644);
    if (fd < 0) {
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "w");
    if (f == nullptr) {
        ::close(fd);
    }
    return f;
}

}  // namespace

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
    fid[slot - 1] = freshFile(path);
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
