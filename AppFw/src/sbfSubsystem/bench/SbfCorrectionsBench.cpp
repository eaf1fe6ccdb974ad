// The correction echo on the converter thread: the station-25 RTCM 3 stream, each frame wrapped
// in a DiffCorrIn block as the module echoes it, replayed at full speed. Measured: the
// correction-block handler alone (the baseline; it must not allocate) and every observer of
// DiffCorrIn together (DL, TX, RP, RN and the handler), time and heap allocations per block.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/CorrectionSink.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/converters/RtcmTranslator.h"

// Reads a recorded stream once, cuts it into frames, and keeps the resulting blocks for both
// benchmarks. One hands raw blocks straight to a handler; the other posts ready-made notifications
// on a private centre that five converters observe. Both cycle through the blocks by index and
// read the shared allocation counter just before and after each call, so work done while setting
// up stays out of the count. Without stream data both end with an error instead of a figure.
extern std::atomic<long long> g_allocations;

namespace {

// Stands in for the correction decoders: it only adds up lengths, so no decoding cost enters the
// timings.
struct CountingSink : CorrectionSink {
    void decodeRtcm2(const unsigned char*, std::size_t n) override { bytes += n; }
    void decodeRtcm3(const unsigned char*, std::size_t n) override { bytes += n; }
    std::size_t bytes = 0;
};

// The stream's CRC-valid frames as DiffCorrIn blocks; empty when the shared data is absent.
const std::vector<std::vector<std::uint8_t>>& echoedBlocks() {
    // Filled on the first call and kept until the program ends, so later benchmark runs neither
    // read the file again nor lose the references they hold.
    static const std::vector<std::vector<std::uint8_t>> blocks = [] {
        std::vector<std::vector<std::uint8_t>> out;
        const char* data = std::getenv("ZEK_SHARED_DATA");
        if (!data)
            return out;
        std::ifstream in(std::string(data) + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3",
                         std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. A file that
        // cannot be opened gives no bytes, so the result is empty.
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::uint32_t tow = 345600000;
        for (std::size_t at = 0; at < bytes.size();) {
            const auto len = RtcmTranslator::checkedFrameLength(bytes.data() + at, bytes.size() - at);
            if (!len) {
                // Without a valid frame here, the search moves on by one byte, so it finds the
                // next frame after damage or foreign data.
                ++at;
                continue;
            }
            // The 6 added bytes are the RTCM 3 header (3) and CRC (3): a 100-byte payload is
            // copied as 106 bytes, and the search resumes 106 bytes on. The time is raised before
            // use, so the first block carries 345600020.
            out.push_back(sbf::BlockWriter(sbf::block::DiffCorrIn, 0, tow += 20, 2300)
                              .u1(14, 2)
                              .bytes(16, bytes.data() + at, *len + 6u)
                              .finish());
            at += *len + 6u;
        }
        return out;
    }();
    return blocks;
}

void quietLoggers() {
    // The temporary root is made once per process, while the levels below are set again on every
    // call.
    static const bool rooted = [] {
        char tmpl[] = "/tmp/zek-corrbench-XXXXXX";
        platform::setRootDirForTesting(mkdtemp(tmpl));
        return true;
    }();
    benchmark::DoNotOptimize(rooted);
    // The shipped level: information lines off.
    for (const char* name : {"SbfConverterDL", "SbfConverterTX", "SbfConverterRP", "SbfConverterRN",
                             "SbfCorrectionsHandler", "SbfConverterRT"})
        Poco::Logger::get(name).setLevel(Poco::Message::PRIO_NOTICE);
}

std::vector<Poco::AutoPtr<SbfNotification>> notifications() {
    std::vector<Poco::AutoPtr<SbfNotification>> out;
    for (const auto& b : echoedBlocks()) {
        Poco::AutoPtr<SbfNotification> plain(
            new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(b), Poco::Timestamp(0)));
        // Built as the typed class here, because no dispatch step runs in this benchmark to turn a
        // plain notification into one.
        out.emplace_back(new SbfNotificationDiffCorrIn(*plain));
    }
    return out;
}

void BM_CorrectionHandlerAlone(benchmark::State& state) {
    quietLoggers();
    const auto& blocks = echoedBlocks();
    if (blocks.empty()) {
        state.SkipWithError("ZEK_SHARED_DATA not set or the station-25 stream missing");
        // Returning here also keeps the index below from being taken modulo zero.
        return;
    }
    CountingSink sink;
    SbfCorrectionsHandler handler;
    handler.setPositioningCorrection(&sink);
    std::size_t i = 0;
    long long allocations = 0;
    for (auto _ : state) {
        // Wraps round at the end: with 3 blocks, passes 0 to 3 use blocks 0, 1, 2 and 0.
        const auto& b = blocks[i++ % blocks.size()];
        const long long before = g_allocations.load();
        handler.handleBlock(sbf::BlockView(b));
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations/block"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["blocks"] = static_cast<double>(blocks.size());
}
BENCHMARK(BM_CorrectionHandlerAlone)->Unit(benchmark::kNanosecond);

void BM_EveryDiffCorrInObserver(benchmark::State& state) {
    quietLoggers();
    const auto all = notifications();
    if (all.empty()) {
        state.SkipWithError("ZEK_SHARED_DATA not set or the station-25 stream missing");
        return;
    }
    auto zek = std::make_shared<zek::NotificationCenter>();
    // Registered before the converters are made; this benchmark adds no observer to that centre.
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    // Declared before the converters that point to it, so it is destroyed after them.
    CountingSink sink;
    SbfConverterDL dl;
    dl.setCorrectionSink(&sink);
    SbfConverterTX tx;
    SbfConverterRP rp;
    SbfConverterRN rn;
    SbfCorrectionsHandler handler;
    handler.setPositioningCorrection(&sink);
    std::vector<SbfConverter*> observers = {&dl, &tx, &rp, &rn, &handler};
    for (auto* o : observers)
        o->subscribe(sbfCentre);
    // Repeated now that the converters exist, so that a level set while they were made or
    // subscribed does not last.
    quietLoggers();
    std::size_t i = 0;
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = g_allocations.load();
        sbfCentre->postNotification(all[i++ % all.size()]);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations/block"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    // Done while centre and converters both still live, so the centre keeps no observer that is
    // about to be destroyed.
    for (auto* o : observers)
        o->unsubscribe(sbfCentre);
    // The configuration store outlives this function, so it must let go of the local centre.
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
}
BENCHMARK(BM_EveryDiffCorrInObserver)->Unit(benchmark::kNanosecond);

}  // namespace
