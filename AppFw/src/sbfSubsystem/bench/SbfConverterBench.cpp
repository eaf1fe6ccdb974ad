// Converter-thread cost of one epoch: a MeasEpoch of 60 satellites with 4 signals each through
// the measurement-epoch converter (its arrays posted on the receiver-message centre) and the
// epoch markers; heap allocations per epoch counted alongside.

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/converters/SbfConverterETEE.h"
#include "sbfSubsystem/converters/SbfConverterFromMeasEpoch.h"
#include "util/EpochUtil.h"

// Counted by the shared allocation counter linked into this benchmark.
extern std::atomic<long long> g_allocations;

namespace {

// 32 GPS satellites (L1 C/A, L2 P, L2C, L5) and 28 Galileo (E1, E5a, E5b, E6).
std::vector<std::uint8_t> measEpoch60x4(std::uint32_t tow) {
    sbf::BlockWriter w(4027, 1, tow, 2100);
    // The 20 and 12 written here are the sizes of a satellite's main and further signal records,
    // and must agree with the steps by which o advances below.
    w.u1(14, 60).u1(15, 20).u1(16, 12);
    std::size_t o = 20;
    for (int i = 0; i < 60; ++i) {
        const bool gps = i < 32;
        // Too large for 32 bits, so the bits from 32 up go into the byte at o + 3 and the rest
        // into the word at o + 4. For i = 0 that is 4 and 3820130816.
        const std::uint64_t mm = 21000000000ull + static_cast<std::uint64_t>(i) * 97531;
        // Satellite numbers run 1 to 32 for GPS, then 71 (i = 32) to 98 (i = 59) for Galileo.
        w.u1(o + 1, gps ? 0 : 17).u1(o + 2, static_cast<std::uint8_t>(gps ? i + 1 : 71 + i - 32));
        w.u1(o + 3, static_cast<std::uint8_t>(mm >> 32)).u4(o + 4, static_cast<std::uint32_t>(mm));
        w.i4(o + 8, -20000000 + i * 1000).u2(o + 12, static_cast<std::uint16_t>(i * 77)).i1(o + 14, 3);
        // The last byte, 3, is the number of further signal records that follow this satellite; it
        // goes with the three entries per row of the table below.
        w.u1(o + 15, 170).u2(o + 16, 500).u1(o + 18, 0).u1(o + 19, 3);
        o += 20;
        const std::uint8_t further[2][3] = {{2, 3, 4}, {20, 21, 19}};
        for (std::uint8_t s : further[gps ? 0 : 1]) {
            w.u1(o, s).u1(o + 1, 200).u1(o + 2, 150).u1(o + 3, 0).i1(o + 4, 1);
            w.u2(o + 6, 1234).u2(o + 8, 4321).u2(o + 10, 100);
            o += 12;
        }
    }
    // By now o is 20 + 60 * (20 + 3 * 12) = 3380, the end of the last record.
    w.reserve(o);
    return w.finish();
}

struct Receiver {
    void on(const Poco::AutoPtr<MsgNotification>& n) { bytes += n->getMessage().size(); }
    std::size_t bytes = 0;
};

void BM_MeasEpochConverterThread(benchmark::State& state) {
    // A static, so the temporary root is made once per process even when the library calls this
    // function several times to settle the iteration count.
    static const bool rooted = [] {
        char tmpl[] = "/tmp/zek-convbench-XXXXXX";
        platform::setRootDirForTesting(mkdtemp(tmpl));
        return true;
    }();
    benchmark::DoNotOptimize(rooted);
    auto zek = std::make_shared<zek::NotificationCenter>();
    Receiver receiver;
    Poco::NObserver<Receiver, MsgNotification> observer(receiver, &Receiver::on);
    zek->addObserver(observer);
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    SbfConverterFromMeasEpoch meas;
    SbfConverterETEE markers;
    // The shipped level: per-element information lines off.
    Poco::Logger::get("SbfConverterFromMeasEpoch").setLevel(Poco::Message::PRIO_NOTICE);
    meas.subscribe(sbfCentre);
    markers.subscribe(sbfCentre);
    const auto type = util::notification::TypeUtils::toType(12219);
    // The period of 50 ms is the step of tow in the loop, and the removal at the end must name the
    // same type and period.
    EpochUtil::getInstance().addMessageToEpoch(type, 50);

    const auto bytes = measEpoch60x4(345600000);
    std::uint32_t tow = 345600000;
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // GPS time in microseconds since 1970: milliseconds of the week, plus 2100 weeks, plus the
        // GPS epoch of 6 January 1980, with no leap seconds taken off. The first pass gives
        // 1586390400 s. The cast comes before the multiplication because tow * 1000 would overflow
        // 32 bits.
        Poco::AutoPtr<SbfNotification> plain(new SbfNotification(
            std::make_shared<std::vector<std::uint8_t>>(bytes),
            Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(tow) * 1000 + 2100LL * 604800000000LL +
                            315964800000000LL)));
        Poco::AutoPtr<SbfNotification> n(new SbfNotificationMeasEpoch(*plain));
        tow += 50;
        const auto before = static_cast<std::uint64_t>(g_allocations.load());
        state.ResumeTiming();
        sbfCentre->postNotification(n);
        state.PauseTiming();
        allocated += static_cast<std::uint64_t>(g_allocations.load()) - before;
        // Gives up this reference while the clock is stopped and after the allocation count was
        // taken.
        n = nullptr;
        state.ResumeTiming();
    }
    state.counters["allocations/epoch"] =
        benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(state.iterations()));
    state.counters["bytes posted/epoch"] =
        benchmark::Counter(static_cast<double>(receiver.bytes) / static_cast<double>(state.iterations()));
    EpochUtil::getInstance().removeMessageFromEpoch(type, 50);
    meas.unsubscribe(sbfCentre);
    markers.unsubscribe(sbfCentre);
    // The observer refers to receiver, a local, while the centre was also handed to ConfigUtil and
    // may outlive this call; it has to be removed before returning.
    zek->removeObserver(observer);
}
BENCHMARK(BM_MeasEpochConverterThread)->Unit(benchmark::kMicrosecond);

}  // namespace
