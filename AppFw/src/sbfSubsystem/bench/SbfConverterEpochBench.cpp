#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <Poco/NObserver.h>
#include <Poco/NotificationCenter.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "platform/RootPath.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/MeasEpochConvertedData.h"
#include "util/TimeConversion.h"

// Counted by the shared allocation counter linked into this benchmark.
extern std::atomic<long long> g_allocations;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Sink {
    std::uint64_t posted = 0;
    void on(const Poco::AutoPtr<ZekMsgNotification>&) { ++posted; }
};

void loadConfig() {
    static bool done = [] {
        char pattern[] = "/tmp/convbenchXXXXXX";
        const char* dir = mkdtemp(pattern);
        platform::setRootDirForTesting(dir);
        std::ofstream(std::string(dir) + "/TolkConfig.xml")
            << "<config><par><pos><elm>5</elm></pos></par></config>";
        return ConfigUtil::getInstance().TolkInitialize("/TolkConfig.xml") == 0;
    }();
    (void)done;
}

template <class N>
Poco::AutoPtr<N> typed(const Bytes& bytes) {
    const sbf::BlockView v(bytes);
    SbfNotification::Ptr plain(new SbfNotification(std::make_shared<Bytes>(bytes),
                                                   TimeConversion::gpsToPocoTimestamp(*v.wnc(), *v.tow())));
    return Poco::AutoPtr<N>(new N(*plain));
}

// The blocks of one epoch for PV, PG, SS and XS: the PVT and covariance blocks and a
// ChannelStatus of `sats` satellites with one channel state each.
struct Epoch {
    Poco::AutoPtr<SbfNotificationPvtCartesian> pvt;
    Poco::AutoPtr<SbfNotificationPosCovCartesian> posCov;
    Poco::AutoPtr<SbfNotificationVelCovCartesian> velCov;
    Poco::AutoPtr<SbfNotificationPvtGeodetic> geo;
    Poco::AutoPtr<SbfNotificationPosCovGeodetic> geoCov;
    Poco::AutoPtr<SbfNotificationChannelStatus> channel;

    Epoch(std::uint32_t tow, int sats) {
        pvt = typed<SbfNotificationPvtCartesian>(sbf::BlockWriter(4006, 2, tow, 2100)
                                                     .u1(14, 4)
                                                     .f8(16, 4e6)
                                                     .f8(24, 1e6)
                                                     .f8(32, 4.8e6)
                                                     .u1(74, static_cast<std::uint8_t>(sats))
                                                     .reserve(96)
                                                     .finish());
        posCov = typed<SbfNotificationPosCovCartesian>(sbf::BlockWriter(5905, 0, tow, 2100).reserve(56).finish());
        velCov = typed<SbfNotificationVelCovCartesian>(sbf::BlockWriter(5907, 0, tow, 2100).reserve(56).finish());
        geo = typed<SbfNotificationPvtGeodetic>(
            sbf::BlockWriter(4007, 2, tow, 2100).u1(14, 4).f8(16, 0.8).f8(24, 0.1).f8(32, 100).reserve(96).finish());
        geoCov = typed<SbfNotificationPosCovGeodetic>(sbf::BlockWriter(5906, 0, tow, 2100).reserve(56).finish());
        sbf::BlockWriter w(4013, 0, tow, 2100);
        w.u1(14, static_cast<std::uint8_t>(sats)).u1(15, 12).u1(16, 8);
        std::size_t off = 20;
        for (int i = 0; i < sats; ++i) {
            w.u1(off, static_cast<std::uint8_t>(1 + i)).u2(off + 4, 200).i1(off + 8, 40).u1(off + 9, 1);
            w.u2(off + 12 + 2, 0x0FFF).u2(off + 12 + 4, 0x0AAA);
            off += 20;
        }
        channel = typed<SbfNotificationChannelStatus>(w.reserve(off).finish());
    }
    void post(Poco::NotificationCenter& c) const {
        c.postNotification(pvt);
        c.postNotification(posCov);
        c.postNotification(velCov);
        c.postNotification(geo);
        c.postNotification(geoCov);
        c.postNotification(channel);
    }
};

// Converter-thread time of one epoch through PV, PG, SS and XS (6 blocks, 4 messages posted),
// with 60 satellites in the measurement epoch and the ChannelStatus; an epoch at 20 Hz lasts 50 ms.
void BM_PvPgSsXsEpoch(benchmark::State& state) {
    loadConfig();
    const int sats = static_cast<int>(state.range(0));
    auto zek = std::make_shared<Poco::NotificationCenter>();
    Sink sink;
    zek->addObserver(Poco::NObserver<Sink, ZekMsgNotification>(sink, &Sink::on));
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    TOLK::MeasEpochConvertedData record(static_cast<unsigned char>(sats));
    for (int i = 0; i < sats; ++i)
        record.msgSI.data[i] = static_cast<unsigned char>(1 + i);
    LastEpochData::getInstance().setMeasEpochData(record);

    Poco::NotificationCenter sbfCentre;
    auto sbfPtr = std::shared_ptr<Poco::NotificationCenter>(&sbfCentre, [](Poco::NotificationCenter*) {});
    SbfConverterPV pv;
    SbfConverterPG pg;
    SbfConverterXS xs;
    SbfConverterSS ss;
    // Third argument: which converters take part (bits: PV, PG, XS, SS).
    std::vector<SbfConverter*> all;
    SbfConverter* each[] = {&pv, &pg, &xs, &ss};
    for (int i = 0; i < 4; ++i)
        if (state.range(2) & (1 << i))
            all.push_back(each[i]);
    for (auto* c : all)
        c->subscribe(sbfPtr);
    // Second argument: the converters' log level (6 information, the configured default; 4 warning).
    for (const char* name : {"SbfConverterPV", "SbfConverterPG", "SbfConverterXS", "SbfConverterSS"})
        DebugLogger::getInstance().getLogger(name).setLevel(static_cast<int>(state.range(1)));
    const Epoch epochs[2] = {Epoch(1000, sats), Epoch(1050, sats)};
    std::uint64_t n = 0;
    const long long allocBefore = g_allocations.load();
    for (auto _ : state)
        epochs[n++ & 1].post(sbfCentre);
    state.counters["allocations/epoch"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocBefore) / static_cast<double>(n));
    state.counters["posts_per_epoch"] = benchmark::Counter(static_cast<double>(sink.posted) / static_cast<double>(n));
    for (auto* c : all)
        c->unsubscribe(sbfPtr);
    zek->removeObserver(Poco::NObserver<Sink, ZekMsgNotification>(sink, &Sink::on));
}
BENCHMARK(BM_PvPgSsXsEpoch)
    ->Args({60, 6, 15})
    ->Args({60, 4, 15})
    ->Args({60, 4, 1})
    ->Args({60, 4, 2})
    ->Args({60, 4, 4})
    ->Args({60, 4, 8})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
