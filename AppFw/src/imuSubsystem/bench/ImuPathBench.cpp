// The receiver's side of the IMU path: one IPS5 block through the intake's epoch assembly (every
// third completes an epoch), one board response through the reader's frame checks and into the
// controller, and the publisher's framing and posting of one tilt solution; heap allocations per
// call. The library's epoch itself (what RunSolution runs between its counters) is measured by
// ximu_api_bench.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imuSubsystem/ImuDriver.h"
#include "imuSubsystem/ImuDtMessages.h"
#include "imuSubsystem/ImuSbfMessageHandler.h"
#include "imuSubsystem/ImuSensorReader.h"
#include "imuSubsystem/tests/SimulatedBoardReader.h"
#include "util/TimeConversion.h"

extern std::atomic<long long> g_allocations;

namespace {

struct NullDriver : ImuDriverIF {
    void RunSolution(const XMApiGnssData& g) override { benchmark::DoNotOptimize(g.timeReq); }
};

std::vector<unsigned char> sbfBlock(std::uint16_t id, std::size_t length) {
    std::vector<unsigned char> b(length, 0);
    b[0] = '$';
    b[1] = '@';
    std::memcpy(&b[4], &id, 2);
    const auto len = static_cast<std::uint16_t>(length);
    std::memcpy(&b[6], &len, 2);
    return b;
}

void setTow(std::vector<unsigned char>& b, std::uint32_t tow) { std::memcpy(&b[8], &tow, 4); }

void BM_IntakeBlock(benchmark::State& state) {
    NullDriver driver;
    ImuSbfMessageHandler handler(driver);
    auto pvt = sbfBlock(ImuSbfMessageHandler::kPvtCartesian, 96);
    pvt[14] = 4;
    const double pos[3] = {-3947762.0, 3364399.0, 3699428.0};
    std::memcpy(&pvt[16], pos, sizeof pos);
    auto pos_cov = sbfBlock(ImuSbfMessageHandler::kPosCovCartesian, 56);
    auto vel_cov = sbfBlock(ImuSbfMessageHandler::kVelCovCartesian, 56);
    std::uint32_t tow = 0;
    int which = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        // Each epoch at the system's time, as the module's are: the time monitor stays quiet.
        if (which == 0) {
            tow = TimeConversion::GetTimeOfWeek();
        }
        auto& b = which == 0 ? vel_cov : which == 1 ? pos_cov : pvt;
        setTow(b, tow);
        handler.processMessage(b.data(), static_cast<unsigned int>(b.size()));
        if (++which == 3) {
            which = 0;
        }
    }
    state.counters["alloc/block"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_IntakeBlock);

void noHandOver(unsigned char*, int, unsigned int) {}

// A body of three measurement frames; arg 0: the checks alone, 1: into the controller.
void BM_ReadRespondBody(benchmark::State& state) {
    ImuSensorReader& reader = simulatedBoardReader("imu-path-bench-");
    std::vector<unsigned char> body;
    for (int i = 0; i < 3; ++i) {
        auto f = imusim::SimulatedLiraImu::frame(0x80, std::vector<std::uint8_t>(40, static_cast<std::uint8_t>(i)));
        body.insert(body.end(), f.begin(), f.end());
    }
    ImuSensorReader::setProcessDataForTesting(state.range(0) == 0 ? &noHandOver : nullptr);
    std::uint32_t t = 1000;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(reader.handOverBody(body.data(), static_cast<int>(body.size()), t += 10));
    }
    state.counters["alloc/read"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
    ImuSensorReader::setProcessDataForTesting(nullptr);
}
BENCHMARK(BM_ReadRespondBody)->Arg(0)->Arg(1);

void BM_ProcessImuMsg(benchmark::State& state) {
    XMDynamicTiltSolution s;
    s.timeStamp = 345600000;
    s.state = 9;
    s.attitudeValid = 1;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        s.timeStamp += 100;
        ProcessImuMsg(s);
    }
    state.counters["alloc/solution"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ProcessImuMsg);

}  // namespace
