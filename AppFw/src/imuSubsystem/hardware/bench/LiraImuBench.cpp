// The LiraImu controller on the board's measurement stream: time per frame from receiveData through
// parsing to the records handed on, at 100 and 200 Hz of simulated output, and heap allocations per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "imusim/SimulatedLiraImu.h"
#include "imuSubsystem/hardware/xmimucontrollerliraimu.h"

// Counted by the shared allocation counter linked into this benchmark.
extern std::atomic<long long> g_allocations;

namespace {

// Keeps the last ten samples of each kind, as a consumer's queue would.
struct Queue : XMMessagesControllerDelegate, XMImuDelegateApi {
    sExternalImuRawData imu[10];
    sExternalInclinometerRawData incl[10];
    int imuAt = 0, inclAt = 0;
    long long logBytes = 0;
    bool sendOutputDataFromMessagesController(unsigned char*, int) override { return true; }
    unsigned int provideInstantTimestampForMessagesController() override { return 0; }
    void processDataStructFromExternalSource(void* r, XMEscDataStructType type, int size) override {
        if (type == EXTERNAL_IMU_RAW_DATA) {
            imu[imuAt++ % 10] = *static_cast<sExternalImuRawData*>(r);
        } else if (type == EXTERNAL_INCLINOMETER_RAW_DATA) {
            incl[inclAt++ % 10] = *static_cast<sExternalInclinometerRawData*>(r);
        } else if (type == LOG_DATA) {
            logBytes += size;
        }
    }
};

void BM_LiraImuFrame(benchmark::State& state) {
    const int hz = static_cast<int>(state.range(0));
    imusim::SimulatedLiraImu board;
    board.setOutputRateHz(hz);
    imusim::MotionSegment turn;
    turn.kind = imusim::MotionSegment::Rotation;
    turn.durationS = 10;
    turn.bodyAxis = {0, 0, 1};
    turn.rateRadPerS = 0.5;
    board.setMotion({turn});
    auto start = imusim::SimulatedLiraImu::frame(0x05, {0x80});
    board.receive(start.data(), start.size());
    board.advanceTo(10000);
    const std::vector<std::uint8_t> stream = board.takeOutput();
    const std::size_t frameSize = 59;
    const std::size_t frames = stream.size() / frameSize;

    unsigned char in[1024], out[1024];
    Queue queue;
    XMImuControllerLiraImu c;
    c.connectInputAndOutputBuffers(in, sizeof in, out, sizeof out);
    c.connectDelegates(&queue, &queue, &queue, nullptr, nullptr);
    std::size_t i = 0;
    long long n = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        c.receiveData(stream.data() + (i % frames) * frameSize, static_cast<int>(frameSize), static_cast<unsigned>(i));
        c.parseReceivedData(0);
        ++i;
        ++n;
    }
    const long long allocations = g_allocations.load() - before;
    benchmark::DoNotOptimize(queue.imuAt);
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / static_cast<double>(n);
    state.counters["samples_per_frame"] = static_cast<double>(queue.imuAt) / static_cast<double>(n);
}

}  // namespace

BENCHMARK(BM_LiraImuFrame)->Arg(100)->Arg(200)->ArgName("hz")->Unit(benchmark::kMicrosecond);
