#pragma once

#include <atomic>
#include <string_view>

namespace zeklog {

// The corrections data logger ("rtcm_cmr" stream) as the module's corrections input feeds it.
class CorrectionsLoggerIF {
  public:
    virtual ~CorrectionsLoggerIF() = default;
    virtual bool isEnabled() = 0;
    // Queues a copy of the bytes for the logger's writer; returns at once.
    virtual void logCorrection(std::string_view bytes) = 0;
};

struct CorrectionsLogger {
    // Set while a corrections logger exists, else null.
    static std::atomic<CorrectionsLoggerIF*> _correctionsLoggerIF;
};

}  // namespace zeklog
