/*
 * Holds an empty file open and moves its modification time forward to signal changed settings.
 * touch has an effect only between a successful open and close, and one mutex guards the
 * descriptor and the last time set in all three.
 */
#include "config/SettingsStamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DurableFile.h"

SettingsStamp& SettingsStamp::instance() {
    // Allocated and never deleted, so touch still has its object while other statics are destroyed
    // at exit.
    static SettingsStamp& stamp = *new SettingsStamp();
    return stamp;
}

std::string SettingsStamp::pathFor(const std::string& tolkFile) {
    const auto slash = tolkFile.rfind('/');
    const auto dot = tolkFile.rfind('.');
    // A dot in a folder name is no extension: "/a.b/tolk" gives "/a.b/tolk.changed".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? tolkFile.substr(0, dot) : tolkFile) + ".changed";
}

SettingsStamp::~SettingsStamp() {
    close();
}

bool SettingsStamp::open(const std::string& path, std::string& why) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    platform::ReplaceOptions options;
    // Readers of other accounts only stat it; nothing in it is secret.
    options.mode = 0644;
    const auto made = platform::replaceFile(path, "", options);
    if (!made) {
        why = made.error;
        return false;
    }
    _fd = platform::openRegularFile(path, O_NOFOLLOW | O_CLOEXEC);
    if (_fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

void SettingsStamp::close() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
}

void SettingsStamp::touch() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd < 0) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // If the clock stood still or went back, the last time plus one nanosecond is used: 5 s
    // 999999999 ns is followed by 6 s 0 ns.
    if (now.tv_sec < _last.tv_sec || (now.tv_sec == _last.tv_sec && now.tv_nsec <= _last.tv_nsec)) {
        now = _last;
        if (++now.tv_nsec >= 1000000000L) {
            now.tv_nsec = 0;
            ++now.tv_sec;
        }
    }
    const timespec times[2] = {{0, UTIME_OMIT}, now};
    if (::futimens(_fd, times) == 0) {
        _last = now;
    }
}
