// The correction intake on the station 25 capture: frames a second through framing and the
// publishers, in one thread and over a loopback link to the reader's thread, with the heap
// allocations per frame; the own message stream parser in MB/s with allocations per MB (none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <Poco/Logger.h>
#include <Poco/NObserver.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "config/ConfigUtil.h"
#include "correctionsSubsystem/CorrectionFramer.h"
#include "correctionsSubsystem/TcpMessageReader.h"
#include "correctionsSubsystem/rtcm3/NotificationPublisher.h"
#include "correctionsSubsystem/rvf/RVFParser.h"
#include "correctionsSubsystem/rvf/RvsMsgFilter.h"
#include "loggers/DebugLogger.h"
#include "notification/NotificationCenter.h"
#include "zekMessages/ZekMsgBuilders.h"

// Process-wide count: each benchmark takes it just before its timed loop and divides the rise by
// frames or megabytes. Allocations on the reader's thread count as well.
extern std::atomic<long long> g_allocations;

namespace {

// Gives an empty string both when the variable is unset and when the file cannot be opened, since
// a failed stream reads as ended at once. The benchmarks turn either case into a skip.
std::string shared(const char* file) {
    const char* dir = std::getenv("ZEK_SHARED_DATA");
    if (!dir)
        return {};
    std::ifstream in(std::string(dir) + "/" + file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Read on the first call and kept for both intake benchmarks. An empty result is kept too, so the
// variable must be set before the first of them runs.
const std::string& capture() {
    static const std::string s = shared("rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
    return s;
}

// Counts what reaches the RTCM 3 centre; the loggers at the shipped level (notices and up).
struct Centre {
    // The benchmarks declare this ahead of the sink or reader, so the centre is registered before
    // they are built and outlives them.
    Centre() {
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::RTCMv3, centre);
        centre->addObserver(observer);
        for (const char* name : {"RTCMv3_NotificationPublisher", "TcpMessageReader"}) {
            DebugLogger::getInstance().getLogger(name).setLevel(Poco::Message::PRIO_NOTICE);
        }
    }
    // The observer refers to this object while the centre is shared and can outlive it, so the
    // observer has to go first.
    ~Centre() { centre->removeObserver(observer); }
    void on(const Poco::AutoPtr<RTCMv3::Notification>&) { ++posted; }
    // Atomic because in the loopback run the benchmark's thread polls it while the reader's thread
    // is at work.
    std::atomic<long long> posted{0};
    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();
    Poco::NObserver<Centre, RTCMv3::Notification> observer{*this, &Centre::on};
};

// Drops RTCM 2, CMR and faults without any work, so the measured cost is that of framing and the
// RTCM 3 publisher.
struct Rtcm3Only : CorrectionFramer::Sink {
    RTCMv3::NotificationPublisher publisher{{}, [] { return false; }};
    void rtcm3(std::string& f) override { publisher.takeMessage(f); }
    void rtcm2(std::string&) override {}
    void cmr(std::string&) override {}
    void fault(const char*) override {}
};

void BM_IntakeFramingAndPublisher(benchmark::State& state) {
    const std::string& s = capture();
    if (s.empty())
        return state.SkipWithError("capture not found; set ZEK_SHARED_DATA");
    Centre centre;
    Rtcm3Only sink;
    CorrectionFramer framer(sink);
    framer.feed(s.data(), s.size());  // the 1033 texts are read once, outside the count
    const long long postedBefore = centre.posted, before = g_allocations.load();
    for (auto _ : state) {
        // Pieces of 1500 bytes cut frames across calls; the last is shorter, so 3200 bytes would
        // go in as 1500, 1500 and 200.
        for (std::size_t at = 0; at < s.size(); at += 1500)
            framer.feed(s.data() + at, std::min<std::size_t>(1500, s.size() - at));
    }
    // Frames are counted by what reached the observer, not by what was fed in.
    const double frames = double(centre.posted - postedBefore);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["allocs_per_frame"] = frames > 0 ? double(g_allocations.load() - before) / frames : 0.0;
}
BENCHMARK(BM_IntakeFramingAndPublisher)->Unit(benchmark::kMillisecond);

// The reader's own thread, fed over a loopback TCP link; each iteration one pass of the capture.
void BM_IntakeOverLoopback(benchmark::State& state) {
    const std::string& s = capture();
    if (s.empty())
        return state.SkipWithError("capture not found; set ZEK_SHARED_DATA");
    Centre centre;
    // Port 0 lets the system pick a free port, which the reader is then given. The reader must be
    // started before the accept below, which blocks until it connects.
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    TcpMessageReader reader("127.0.0.1", server.address().port(), {});
    reader.start();
    Poco::Net::StreamSocket link = server.acceptConnection();
    // The capture starts inside a frame: one warm-up pass leaves the reader at a boundary.
    link.sendBytes(s.data(), static_cast<int>(s.size()));
    // 285 is the number of notifications one pass of this capture posts; another capture needs its
    // own figure here and in the loop.
    while (centre.posted < 285)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Leaves out the partial frame at the start, so that passes sent back to back join at frame
    // boundaries and each posts the same 285.
    const std::string whole = s.substr(420);
    const long long postedBefore = centre.posted, before = g_allocations.load();
    long long target = postedBefore;
    for (auto _ : state) {
        // The target is cumulative: from 285 posted after the warm-up it goes to 570, then 855. An
        // iteration ends only when its whole pass has been posted, so the time covers sending,
        // reading and publishing.
        target += 285;
        link.sendBytes(whole.data(), static_cast<int>(whole.size()));
        while (centre.posted < target)
            std::this_thread::yield();
    }
    const double frames = double(centre.posted - postedBefore);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["allocs_per_frame"] = frames > 0 ? double(g_allocations.load() - before) / frames : 0.0;
    link.close();
    reader.stop();
}
// Real time, because the work is done in the reader's thread and the CPU time of the benchmark's
// thread would not show it.
BENCHMARK(BM_IntakeOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

// Accepts handled and unknown messages alike and does nothing with them, leaving the parser and
// filter as the cost.
struct Taker : RvsMsgClient, RvsUnknownMsgClient {
    bool foreign(const char*, int, int) override { return true; }
    static bool take(RvsMsgClient*, const RVFMessage&) { return true; }
};

void BM_OwnMessageStreamParser(benchmark::State& state) {
    const std::string nmea = shared("nmea/nmea_mosaic_2020-09-18_all-sentences.nmea");
    if (nmea.empty())
        return state.SkipWithError("NMEA file not found; set ZEK_SHARED_DATA");
    // The sentences with a time message before each.
    std::string stream;
    for (std::size_t at = 0, i = 0; at < nmea.size(); ++i) {
        const auto end = nmea.find("\r\n", at) + 2;
        TOLK::RcvTimeZekMsg m;
        // Gives each time message its own value, one second's worth of milliseconds apart: the
        // third sentence gets 2000.
        m.data.timeOfDay = static_cast<std::uint32_t>(1000 * i);
        m.generateZekMessage();
        stream += m.zekMsg;
        stream.append(nmea, at, end - at);
        at = end;
    }
    Taker taker;
    RvsMsgFilter filter(256);
    // The two message characters are packed with the first in the high byte: 'P' is 0x50 and 'V'
    // 0x56, giving 0x5056.
    filter.setHandler('P' << 8 | 'V', &taker, &Taker::take);
    filter.setUnknownClient(&taker);
    char buffer[256];
    RVFParser parser(buffer, sizeof buffer, &filter);
    // Taken after the stream is built, so the string's growth is not counted.
    const long long before = g_allocations.load();
    for (auto _ : state) {
        for (std::size_t at = 0; at < stream.size(); at += 1024) {
            parser.process(stream.data() + at,
                           static_cast<int>(std::min<std::size_t>(1024, stream.size() - at)));
        }
    }
    // Each iteration parses the whole stream, so the product is exact; a megabyte here is 1e6
    // bytes.
    const double bytes = double(state.iterations()) * double(stream.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["allocs_per_MB"] = double(g_allocations.load() - before) / (bytes / 1e6);
}
BENCHMARK(BM_OwnMessageStreamParser)->Unit(benchmark::kMicrosecond);

}  // namespace
