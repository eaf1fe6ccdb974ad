// Corrections from a port's reading thread to the module's connection: latency of one MSM7 frame
// from the agent's input to its last byte at the module, and throughput with several ports sending
// bursts of a real capture at once.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include "BenchSharedData.h"
#include "config/ConfigUtil.h"
#include "mosaicCorrectionsSubsystem/CorrectionAgents.h"
#include "mosaicCorrectionsSubsystem/MosaicCorrectionsSubsystem.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"

namespace {

// A file that cannot be opened gives an empty string, which capture() treats as missing data.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// mkdtemp writes the chosen name over the X's in place, so `pattern` holds the real path
// afterwards.
std::string makeTempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "correctionsbench.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string("/tmp");
}

// Returning 0 accepts each decoder command; an error code would make sendCorrection throw instead
// of writing the message.
class AcceptingLink : public MosaicControllerIF {
  public:
    int sendMsg(const std::string&, std::vector<std::string>&, bool) override { return 0; }
};

// The corrections input with a module stand-in that counts what arrives.
struct Rig {
    Rig() {
        platform::setRootDirForTesting(dir);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // ConfigInitialize reads the file.
        std::ofstream(dir + "/app.xml")
            << ("<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
                "<RTCM_inPort><name>IPR1</name><number>0</number><address>127.0.0.1</address>"
                "</RTCM_inPort></mosaic_config></config>");
        ConfigUtil::getInstance().ConfigInitialize(dir + "/app.xml");
        input = std::make_unique<MosaicCorrectionsSubsystem>(link);
        input->readSettings();
        input->start();
        // Port number 0 in the settings lets the system pick a free port, so the real one is known
        // only once the listener is bound.
        while (input->listeningPort() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        module.connect(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(input->listeningPort())));
        // connect() can return before the input has taken the call. A message sent in that gap
        // would be dropped, and the byte count a benchmark waits for would not be reached.
        while (!input->isConnected())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        reader = std::thread([this] {
            char buf[65536];
            for (;;) {
                const int n = module.receiveBytes(buf, sizeof buf);
                if (n <= 0)
                    return;
                received.fetch_add(static_cast<std::uint64_t>(n));
            }
        });
    }
    ~Rig() {
        // The shutdown ends a receiveBytes call that is still blocking, so the reader can be
        // joined. It has to be joined before the members go, as it uses `module` and `received`.
        input->stop();
        module.shutdown();
        reader.join();
        std::filesystem::remove_all(dir);
    }
    std::string dir = makeTempDir();
    // Declared before `input`, which sends its commands through it, and so destroyed after it.
    AcceptingLink link;
    std::unique_ptr<MosaicCorrectionsSubsystem> input;
    Poco::Net::StreamSocket module;
    // Started in the constructor's body, when `received` below is already initialised.
    std::thread reader;
    std::atomic<std::uint64_t> received{0};
};

// Built on first use and then shared by the benchmarks. They call it after capture(), so a run
// without the data opens no connection.
Rig& rig() {
    static Rig r;
    return r;
}

// The recorded stream from its first whole frame; empty, with the benchmark skipped and the path
// named, where the shared data is not found.
std::string capture(benchmark::State& state) {
    const char* rel = "rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3";
    const std::string bytes = readFile(benchdata::sharedDataDir() + "/" + rel);
    if (bytes.size() <= 420) {
        state.SkipWithError(benchdata::missing(rel).c_str());
        return {};
    }
    // The agents pass on whole frames only. Starting at a frame boundary lets the benchmarks
    // expect each byte of the stream at the module.
    return bytes.substr(420);
}

void BM_FrameLatency(benchmark::State& state) {
    const std::string stream = capture(state);
    if (stream.empty())
        return;
    Rig& r = rig();
    // One MSM7 frame (the first: a 1077).
    const std::size_t length =
        ((static_cast<unsigned char>(stream[1]) & 3u) << 8 | static_cast<unsigned char>(stream[2])) + 6;
    const std::string frame = stream.substr(0, length);
    RTCM3CorrectionsAgent agent(*r.input, correctionsPositioning());
    for (auto _ : state) {
        // Read before the frame is handed over, since the reader thread may count its bytes while
        // processMsg is still running.
        const std::uint64_t target = r.received.load() + frame.size();
        agent.processMsg(frame);
        // Spins rather than sleeps, because a sleep's granularity would be added to the measured
        // latency.
        while (r.received.load() < target) {
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
    state.counters["frame_bytes"] = static_cast<double>(frame.size());
}
// Part of the work runs on the reader's thread, so wall-clock time is what counts, not this
// thread's CPU time.
BENCHMARK(BM_FrameLatency)->UseRealTime();

void BM_PortsSendingBursts(benchmark::State& state) {
    const std::string stream = capture(state);
    if (stream.empty())
        return;
    Rig& r = rig();
    const int ports = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // Each port sends the whole stream: 4 ports with 100000 bytes each raise the target by
        // 400000.
        const std::uint64_t target = r.received.load() + static_cast<std::uint64_t>(ports) * stream.size();
        std::vector<std::thread> threads;
        for (int p = 0; p < ports; ++p) {
            threads.emplace_back([&r, &stream] {
                // An agent keeps the start of an unfinished frame between reads, so each port
                // needs its own; a shared one would mix the streams.
                RTCM3CorrectionsAgent agent(*r.input, correctionsPositioning());
                // Reads of up to 1460 bytes, as a TCP port gets them.
                for (std::size_t pos = 0; pos < stream.size(); pos += 1460) {
                    // substr shortens the last piece by itself: 3000 bytes go in as 1460, 1460 and
                    // 80.
                    agent.processMsg(std::string_view(stream).substr(pos, 1460));
                }
            });
        }
        for (auto& t : threads)
            t.join();
        // Joined threads have handed over their bytes, but some may still be on their way through
        // the socket. Starting and joining the threads is part of the measured time.
        while (r.received.load() < target) {
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * ports *
                            static_cast<std::int64_t>(stream.size()));
}
// The argument is the number of ports. This thread mostly waits in join, so CPU time would make
// the throughput look far too high.
BENCHMARK(BM_PortsSendingBursts)->Arg(1)->Arg(4)->Arg(8)->UseRealTime();

}  // namespace
