#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include <Poco/NObserver.h>

#include "SbfLogRun.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/MeasEpochConvertedData.h"
#include "sbfSubsystem/converters/NpSatelliteCounts.h"
#include "util/TimeConversion.h"

// Counted by the shared allocation counter linked into this benchmark.
extern std::atomic<long long> g_allocations;

namespace {

using Bytes = std::vector<std::uint8_t>;
using sbfbench::kBaseLog;
using sbfbench::loadConfig;
using sbfbench::LogConverters;
using sbfbench::LogRun;

struct Sink {
    std::uint64_t posted = 0;
    void on(const Poco::AutoPtr<ZekMsgNotification>&) { ++posted; }
};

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
        posCov =
            typed<SbfNotificationPosCovCartesian>(sbf::BlockWriter(5905, 0, tow, 2100).reserve(56).finish());
        velCov =
            typed<SbfNotificationVelCovCartesian>(sbf::BlockWriter(5907, 0, tow, 2100).reserve(56).finish());
        geo = typed<SbfNotificationPvtGeodetic>(sbf::BlockWriter(4007, 2, tow, 2100)
                                                    .u1(14, 4)
                                                    .f8(16, 0.8)
                                                    .f8(24, 0.1)
                                                    .f8(32, 100)
                                                    .reserve(96)
                                                    .finish());
        geoCov =
            typed<SbfNotificationPosCovGeodetic>(sbf::BlockWriter(5906, 0, tow, 2100).reserve(56).finish());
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
    void post(zek::NotificationCenter& c) const {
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
    auto zek = std::make_shared<zek::NotificationCenter>();
    Sink sink;
    zek->addObserver(Poco::NObserver<Sink, ZekMsgNotification>(sink, &Sink::on));
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    TOLK::MeasEpochConvertedData record(static_cast<unsigned char>(sats));
    for (int i = 0; i < sats; ++i)
        record.msgSI.data[i] = static_cast<unsigned char>(1 + i);
    LastEpochData::getInstance().setMeasEpochData(record);

    zek::NotificationCenter sbfCentre;
    auto sbfPtr = std::shared_ptr<zek::NotificationCenter>(&sbfCentre, [](zek::NotificationCenter*) {});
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
    // Second argument: the converters' log level (6 information; 5 notice, what all_level ships;
    // 4 warning).
    for (const char* name : {"SbfConverterPV", "SbfConverterPG", "SbfConverterXS", "SbfConverterSS"})
        DebugLogger::getInstance().getLogger(name).setLevel(static_cast<int>(state.range(1)));
    const Epoch epochs[2] = {Epoch(1000, sats), Epoch(1050, sats)};
    std::uint64_t n = 0;
    const long long allocBefore = g_allocations.load();
    for (auto _ : state)
        epochs[n++ & 1].post(sbfCentre);
    state.counters["allocations/epoch"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocBefore) / static_cast<double>(n));
    state.counters["posts_per_epoch"] =
        benchmark::Counter(static_cast<double>(sink.posted) / static_cast<double>(n));
    for (auto* c : all)
        c->unsubscribe(sbfPtr);
    zek->removeObserver(Poco::NObserver<Sink, ZekMsgNotification>(sink, &Sink::on));
}
BENCHMARK(BM_PvPgSsXsEpoch)
    ->Args({60, 6, 15})
    ->Args({60, 5, 15})
    ->Args({60, 4, 15})
    ->Args({60, 4, 1})
    ->Args({60, 4, 2})
    ->Args({60, 4, 4})
    ->Args({60, 4, 8})
    ->Unit(benchmark::kMicrosecond);

// A MeasEpoch of `sats` GPS and Galileo satellites, each with L1/E1 and three further signals,
// and the ChannelStatus of the same satellites with a main and an auxiliary antenna state each.
struct RawEpoch {
    Poco::AutoPtr<SbfNotificationMeasEpoch> meas;
    Poco::AutoPtr<SbfNotificationChannelStatus> channel;
    Poco::AutoPtr<SbfNotificationPvtCartesian> pvt;
    Bytes channelBytes;

    RawEpoch(std::uint32_t tow, int sats) {
        sbf::BlockWriter m(4027, 1, tow, 2100);
        m.u1(14, static_cast<std::uint8_t>(sats)).u1(15, 20).u1(16, 12);
        std::size_t o = 20;
        for (int i = 0; i < sats; ++i) {
            const bool gps = i < 30;
            const std::uint8_t svid = static_cast<std::uint8_t>(gps ? 1 + i : 71 + i - 30);
            const std::uint64_t mm = 21000000000ull + 12345ull * static_cast<unsigned>(i);
            m.u1(o + 1, gps ? 0 : 17).u1(o + 2, svid).u1(o + 3, static_cast<std::uint8_t>(mm >> 32));
            m.u4(o + 4, static_cast<std::uint32_t>(mm)).i4(o + 8, -12345 * (i + 1)).u2(o + 12, 1000);
            m.u1(o + 15, 150).u2(o + 16, 300).u1(o + 19, 3);
            o += 20;
            const std::uint8_t further[2][3] = {{2, 3, 4}, {20, 21, 22}};
            for (std::uint8_t s : further[gps ? 0 : 1]) {
                m.u1(o, s).u1(o + 1, 100).u1(o + 2, 140).u2(o + 6, 1500).u2(o + 8, 200).u2(o + 10, 30);
                o += 12;
            }
        }
        meas = typed<SbfNotificationMeasEpoch>(m.reserve(o).finish());

        sbf::BlockWriter c(4013, 0, tow, 2100);
        c.u1(14, static_cast<std::uint8_t>(sats)).u1(15, 12).u1(16, 8);
        std::size_t off = 20;
        for (int i = 0; i < sats; ++i) {
            const bool gps = i < 30;
            c.u1(off, static_cast<std::uint8_t>(gps ? 1 + i : 71 + i - 30)).u2(off + 4, 200).i1(off + 8, 40);
            c.u1(off + 9, 2)
                .u1(off + 12, 1)
                .u1(off + 20, 0)
                .u2(off + 20 + 2, 0x0FFF)
                .u2(off + 20 + 4, 0x0AAA);
            off += 28;
        }
        channelBytes = c.reserve(off).finish();
        channel = typed<SbfNotificationChannelStatus>(channelBytes);
        pvt = typed<SbfNotificationPvtCartesian>(sbf::BlockWriter(4006, 2, tow, 2100)
                                                     .u1(14, 1)
                                                     .f8(60, 0.1)
                                                     .f4(68, 0.2f)
                                                     .u1(72, 0)
                                                     .reserve(96)
                                                     .finish());
    }
};

// Converter-thread time of one epoch of 60 satellites x 4 signals: the MeasEpoch converter with
// "rS", the channel-status converter ("EL", "AZ", "GT"), the NP satellite counts, the rX converter
// with its status texts and the rD converter. Argument: which take part (bits: MeasEpoch,
// ChannelStatus, NP counts, rX, rD). An epoch at 20 Hz lasts 50 ms.
void BM_RawMeasEpoch(benchmark::State& state) {
    loadConfig();
    const int sats = 60;
    auto zek = std::make_shared<zek::NotificationCenter>();
    Sink sink;
    zek->addObserver(Poco::NObserver<Sink, ZekMsgNotification>(sink, &Sink::on));
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    for (const char* name : {"SbfConverterFromMeasEpoch", "SbfConverterFromChannelStatus", "SbfConverterNP",
                             "SbfConverterrX", "SbfConverterrD"})
        DebugLogger::getInstance().getLogger(name).setLevel(4);

    zek::NotificationCenter sbfCentre;
    auto sbfPtr = std::shared_ptr<zek::NotificationCenter>(&sbfCentre, [](zek::NotificationCenter*) {});
    SbfConverterFromMeasEpoch meas;
    SbfConverterFromChannelStatus channel;
    NpSatelliteCounts counts;
    SbfConverterrX rx;
    SbfConverterrD rd;
    const bool withMeas = state.range(0) & 1, withChannel = state.range(0) & 2,
               withCounts = state.range(0) & 4;
    const bool withRx = state.range(0) & 8, withRd = state.range(0) & 16;
    if (withMeas)
        meas.subscribe(sbfPtr);
    if (withChannel)
        channel.subscribe(sbfPtr);
    if (withRx)
        rx.subscribe(sbfPtr);
    if (withRd)
        rd.subscribe(sbfPtr);
    const RawEpoch epochs[2] = {RawEpoch(1000, sats), RawEpoch(1050, sats)};
    // The satellite order the channel status follows, when MeasEpoch is not converted here.
    TOLK::MeasEpochConvertedData record(static_cast<unsigned char>(sats));
    for (int i = 0; i < sats; ++i)
        record.msgSI.data[i] = static_cast<unsigned char>(i < 30 ? 1 + i : 71 + i - 30);
    LastEpochData::getInstance().setMeasEpochData(record);

    std::uint64_t n = 0;
    const long long allocBefore = g_allocations.load();
    for (auto _ : state) {
        const RawEpoch& e = epochs[n++ & 1];
        sbfCentre.postNotification(e.meas);
        sbfCentre.postNotification(e.pvt);
        sbfCentre.postNotification(e.channel);
        if (withCounts)
            counts.convertChannelStatusBlock(sbf::BlockView(e.channelBytes), {}, 1);
    }
    state.counters["allocations/epoch"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - allocBefore) / static_cast<double>(n));
    state.counters["posts_per_epoch"] =
        benchmark::Counter(static_cast<double>(sink.posted) / static_cast<double>(n));
    if (withMeas)
        meas.unsubscribe(sbfPtr);
    if (withChannel)
        channel.unsubscribe(sbfPtr);
    if (withRx)
        rx.unsubscribe(sbfPtr);
    if (withRd)
        rd.unsubscribe(sbfPtr);
    zek->removeObserver(Poco::NObserver<Sink, ZekMsgNotification>(sink, &Sink::on));
}
BENCHMARK(BM_RawMeasEpoch)
    ->Arg(31)
    ->Arg(7)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Unit(benchmark::kMicrosecond);

// A class's name as written in the source, for a benchmark's label.
std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

// A log of the shared data folder; empty (and the benchmark skipped) when it is missing.
// `other` stands in for it when set.
std::string sharedLogPath(benchmark::State& state, const char* relative, const char* other = nullptr) {
    const char* data = std::getenv("ZEK_SHARED_DATA");
    const std::string path =
        other != nullptr ? std::string(other) : std::string(data ? data : "") + "/" + relative;
    if ((!data && !other) || !std::ifstream(path)) {
        state.SkipWithError(("missing " + path + " (ZEK_SHARED_DATA)").c_str());
        return {};
    }
    return path;
}

// ZEK_PEER_FILE names another log, as for appfw_sbfPeerRun.
std::string baseLogPath(benchmark::State& state) {
    return sharedLogPath(state, kBaseLog, std::getenv("ZEK_PEER_FILE"));
}

void BM_BaseLogThroughConverters(benchmark::State& state) {
    const std::string path = baseLogPath(state);
    if (path.empty())
        return;
    LogRun run(path);
    for (auto _ : state)
        state.SetIterationTime(run.pass());
}
BENCHMARK(BM_BaseLogThroughConverters)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Passes of the 42-s mosaic log through the dispatch thread, the first one uncounted so that pools
// and buffers grow; heap allocations and receiver messages posted per epoch. The reader's part
// (its block buffers and notifications) is not in the count.
class DispatchCount {
  public:
    explicit DispatchCount(const std::string& path) : passes(path) {}
    void pass(benchmark::State* timed) {
        if (timed)
            timed->PauseTiming();
        passes.refill();
        if (timed)
            timed->ResumeTiming();
        const long long before = g_allocations.load();
        const std::uint64_t posted = passes.dispatch();
        if (!timed)
            return;
        allocations += g_allocations.load() - before;
        posts += posted;
        ++counted;
    }
    void report(benchmark::State& state) const {
        const double perEpoch = 1.0 / static_cast<double>(counted * passes.epochs());
        state.counters["allocations/epoch"] = benchmark::Counter(static_cast<double>(allocations) * perEpoch);
        state.counters["posts/epoch"] = benchmark::Counter(static_cast<double>(posts) * perEpoch);
        state.counters["blocks/epoch"] =
            benchmark::Counter(static_cast<double>(passes.blocks()) / static_cast<double>(passes.epochs()));
    }

    sbfbench::DispatchPasses passes;

  private:
    long long allocations = 0;
    std::uint64_t posts = 0;
    std::uint64_t counted = 0;
};

// Heap allocations per epoch of the whole dispatch (the dispatch thread's checks, re-typing and
// posts, with every converter of the receiver behind it). Argument 0: no converters, one observer
// of every block (what the dispatch and the centre cost alone); 1: the converters.
void BM_DispatchEpochAllocations(benchmark::State& state) {
    const std::string path = sharedLogPath(state, "sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    if (path.empty())
        return;
    loadConfig();
    DispatchCount count(path);
    struct BlockSink {
        void on(const Poco::AutoPtr<SbfNotification>&) {}
    } blockSink;
    LogConverters converters;
    if (state.range(0) == 0)
        count.passes.centre->addObserver(KindObserver<BlockSink, SbfNotification>(blockSink, &BlockSink::on));
    else
        converters.subscribe(count.passes.centre);
    count.pass(nullptr);
    for (auto _ : state)
        count.pass(&state);
    count.report(state);
    if (state.range(0) == 0)
        count.passes.centre->removeObserver(
            KindObserver<BlockSink, SbfNotification>(blockSink, &BlockSink::on));
    else
        converters.unsubscribe(count.passes.centre);
}
BENCHMARK(BM_DispatchEpochAllocations)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same for each of the receiver's converters alone, in the receiver's order (its class in the
// label). What the dispatch costs alone (argument 0 above) is in each figure: a converter's own
// allocations are the difference. A converter whose input another one makes may post nothing here.
constexpr int kListedConverters = 53;

void BM_ConverterAllocations(benchmark::State& state) {
    const std::string path = sharedLogPath(state, "sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    if (path.empty())
        return;
    loadConfig();
    DispatchCount count(path);
    LogConverters converters;
    if (converters.all.size() != static_cast<std::size_t>(kListedConverters)) {
        state.SkipWithError(("the receiver has " + std::to_string(converters.all.size()) +
                             " converters: change kListedConverters")
                                .c_str());
        return;
    }
    const std::size_t index = static_cast<std::size_t>(state.range(0));
    const SbfConverter& converter = *converters.all[index];
    state.SetLabel(demangled(typeid(converter).name()));
    converters.subscribeOnly(index, count.passes.centre);
    count.pass(nullptr);
    for (auto _ : state)
        count.pass(&state);
    count.report(state);
    converters.unsubscribeOnly(index, count.passes.centre);
}
BENCHMARK(BM_ConverterAllocations)
    ->DenseRange(0, kListedConverters - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The peer: convbin decoding the same file to RINEX, its whole process (user + system CPU time).
void BM_BaseLogConvbin(benchmark::State& state) {
    const std::string path = baseLogPath(state);
    if (path.empty())
        return;
    char pattern[] = "/tmp/convbinbenchXXXXXX";
    const std::string dir = mkdtemp(pattern);
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Its progress lines would bury the benchmark's table.
            const int devNull = open("/dev/null", O_WRONLY);
            if (devNull >= 0)
                dup2(devNull, STDERR_FILENO);
            const std::string obs = dir + "/base.obs", nav = dir + "/base.nav";
            execlp("convbin", "convbin", "-r", "sbf", "-o", obs.c_str(), "-n", nav.c_str(), path.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("convbin failed or is not installed");
            break;
        }
        state.SetIterationTime(static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6);
    }
}
BENCHMARK(BM_BaseLogConvbin)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
