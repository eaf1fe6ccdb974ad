// libFuzzer target: the correction intake's framing of the module's mixed RTCM 3, RTCM 2 and CMR
// stream, with the three publishers posting what it finds. The first byte sets the piece size,
// so frames are cut across receives as a link cuts them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/ConfigUtil.h"
#include "correctionsSubsystem/CorrectionFramer.h"
#include "correctionsSubsystem/cmr/NotificationPublisher.h"
#include "correctionsSubsystem/rtcm2/NotificationPublisher.h"
#include "correctionsSubsystem/rtcm3/NotificationPublisher.h"
#include "notification/NotificationCenter.h"

namespace {

struct Publishers : CorrectionFramer::Sink {
    Publishers() {
        for (auto type : {eMsgType::CMR, eMsgType::RTCMv2, eMsgType::RTCMv3}) {
            ConfigUtil::getInstance().setNotificationCenter(type,
                                                            std::make_shared<zek::NotificationCenter>());
        }
    }
    RTCMv3::NotificationPublisher rtcm3Publisher{{}, [] { return false; }};
    RTCMv2::NotificationPublisher rtcm2Publisher;
    CMR::NotificationPublisher cmrPublisher;
    void rtcm3(std::string& frame) override { rtcm3Publisher.takeMessage(frame); }
    void rtcm2(std::string& data) override { rtcm2Publisher.handleMessage(std::move(data)); }
    void cmr(std::string& frame) override { cmrPublisher.handleMessage(std::move(frame)); }
    void fault(const char*) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static Publishers publishers;
    CorrectionFramer framer(publishers);
    const std::size_t piece = 1 + data[0] % 64;
    for (std::size_t at = 1; at < size; at += piece) {
        framer.feed(data + at, std::min(piece, size - at));
    }
    return 0;
}
