#pragma once

#include <string>
#include <string_view>

namespace zeklog {

// What the producers of the raw streams see of their logger. Each call only queues a copy.
class SbfMessageLoggerIF {
  public:
    virtual ~SbfMessageLoggerIF() = default;
    virtual void logMessage(std::string_view bytes) = 0;
    virtual bool isEnabled() const = 0;
};

class ImuMessageLoggerIF {
  public:
    virtual ~ImuMessageLoggerIF() = default;
    virtual void logMessage(std::string_view bytes) = 0;
    virtual bool isEnabled() const = 0;
    virtual void enable(bool on) = 0;
};

class CorrectionsLoggerIF {
  public:
    virtual ~CorrectionsLoggerIF() = default;
    virtual void logCorrection(const std::string& bytes) = 0;
    virtual void logCorrection(std::string_view bytes) = 0;
    virtual bool isEnabled() const = 0;
};

}  // namespace zeklog
