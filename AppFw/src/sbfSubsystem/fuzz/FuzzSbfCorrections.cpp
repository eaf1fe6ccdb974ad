// Fuzz target: DiffCorrIn, InputLink, BaseStation, BaseVectorCart and PVTCartesian blocks of any
// content and length, CRC not asked for, through the converters that read corrections, base
// stations and baselines, and the correction-block handler. The input is read as SBF: at each
// "$@" the block's own Length field says how far it reaches (cut at the end of the input).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzConfig.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/CorrectionSink.h"
#include "sbfSubsystem/SbfConverter.h"

namespace {

// Touches every byte it is given, so a frame that reaches too far shows under ASan.
struct TouchingSink : CorrectionSink {
    void decodeRtcm2(const unsigned char* d, std::size_t n) override { touch(d, n); }
    void decodeRtcm3(const unsigned char* d, std::size_t n) override { touch(d, n); }
    static void touch(const unsigned char* d, std::size_t n) {
        unsigned sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += d[i];
        volatile unsigned sink = sum;
        (void)sink;
    }
};

struct CorrectionPipeline {
    CorrectionPipeline() {
        loadShippedConfigForFuzzing();
        auto handler = std::make_unique<SbfCorrectionsHandler>();
        handler->setPositioningCorrection(&sink);
        auto dl = std::make_unique<SbfConverterDL>();
        dl->setCorrectionSink(&sink);
        converters.push_back(std::move(dl));
        converters.push_back(std::make_unique<SbfConverterBL>());
        converters.push_back(std::make_unique<SbfConverterAB>());
        converters.push_back(std::make_unique<SbfConverterTX>());
        converters.push_back(std::make_unique<SbfConverterRP>());
        converters.push_back(std::make_unique<SbfConverterRN>());
        converters.push_back(std::move(handler));
        for (auto& c : converters)
            c->subscribe(center);
    }
    TouchingSink sink;
    std::shared_ptr<zek::NotificationCenter> center = std::make_shared<zek::NotificationCenter>();
    std::vector<std::unique_ptr<SbfConverter>> converters;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CorrectionPipeline pipeline;
    for (std::size_t at = 0; at + 8 <= size;) {
        if (data[at] != '$' || data[at + 1] != '@') {
            ++at;
            continue;
        }
        const std::size_t length = std::max<std::size_t>(8, data[at + 6] | (data[at + 7] << 8));
        const std::size_t take = std::min(length, size - at);
        const std::uint16_t number = (data[at + 4] | (data[at + 5] << 8)) & 0x1FFF;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(data + at, data + at + take);
        at += take;
        if (number != 5919 && number != 4090 && number != 5949 && number != 4043 && number != 4006)
            continue;
        Poco::AutoPtr<SbfNotification> plain(new SbfNotification(bytes, Poco::Timestamp(0)));
        const auto typed = retypeSbfNotification(number, *plain);
        if (typed)
            pipeline.center->postNotification(typed);
    }
    return 0;
}
