#pragma once

#include <memory>
#include <string>

#include "connections/ConnectionController.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco

// Terminal "ref_a" ("/dev/ref/a") without a physical port: each text written into it leaves as
// one maker-specific RTCM 3 message 4091 (sub-type 120) on the RTCM 3 centre, for the ports and
// loggers that output RTCM 3.
class Rtcm4091wClient : public ConnectionController {
  public:
    // Longest text one message carries.
    static constexpr std::size_t kMaxText = 255;
    static Rtcm4091wClient& getInstance();
    ~Rtcm4091wClient() override;

    // The frame that carries `text` (at most kMaxText bytes).
    static std::string buildFrame(const std::string& text);

  protected:
    void writeImpl(const std::string& text) override;

  private:
    Rtcm4091wClient();
    Poco::Logger& _logger;
    std::shared_ptr<zek::NotificationCenter> _rtcm3Centre;
};
