#pragma once

#include <syslog.h>

#include <cstdio>

namespace simlane {

// Messages with a priority go to the system log and, with a newline, to the error stream.
class Messages {
  public:
    explicit Messages(std::FILE* err) : _err(err) {}
    std::FILE* err() const { return _err; }
    void log(int priority, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // On the error stream only.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  private:
    std::FILE* _err;
};

}  // namespace simlane
