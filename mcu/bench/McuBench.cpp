// MCU exchanges against the simulated MCU over its socket, with the real protocol waits (1 ms
// driver delay per byte, 10/100/500 ms retry pauses) and, as the baseline, with every wait skipped.
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "mcu/DeviceStatus.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "platform/Clock.h"
#include "platform/RootPath.h"
#include "spi/Spi.h"

namespace {

class NoWaitClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds) override {}
};

struct Rig {
    explicit Rig(bool realWaits) {
        char pattern[] = "/tmp/mcubench-XXXXXX";
        dir = ::mkdtemp(pattern);
        std::filesystem::create_directories(dir + "/dev");
        std::filesystem::create_directories(dir + "/home/root/log");
        platform::setRootDirForTesting(dir);
        platform::setClock(realWaits ? nullptr : &noWait);
        server = std::make_unique<mcusim::SimulatorServer>(mcu, dir + "/dev/spidev1.0", dir + "/dev/i2c-1");
        server->start();
        link = std::make_unique<spi::Spi>("/dev/spidev1.0", 250000);
        status = std::make_unique<MCU::DeviceStatus>(*link);
    }
    ~Rig() {
        status.reset();
        link.reset();
        server.reset();
        platform::setClock(nullptr);
        std::filesystem::remove_all(dir);
    }

    NoWaitClock noWait;
    std::string dir;
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> server;
    std::unique_ptr<spi::Spi> link;
    std::unique_ptr<MCU::DeviceStatus> status;
};

// The system condition: command, length, 3 bytes and the check byte.
void BM_ReadSystemCondition(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.status->readMcuSysCond());
    }
}
BENCHMARK(BM_ReadSystemCondition)->Arg(0)->Arg(1)->ArgNames({"realWaits"})->Unit(benchmark::kMillisecond);

// A power LED pattern: command, count, pattern and the check byte twice.
void BM_WritePattern(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    for (auto _ : state) {
        rig.link->write(0x12, {0x01, 0x02});
    }
}
BENCHMARK(BM_WritePattern)->Arg(0)->Arg(1)->ArgNames({"realWaits"})->Unit(benchmark::kMillisecond);

// The version read of a silent MCU: five attempts, each of four link attempts of twenty command bytes.
void BM_FailedVersionRead(benchmark::State& state) {
    Rig rig(state.range(0) != 0);
    rig.mcu.injectFault(mcusim::Fault::Absent);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.status->readMcuVersion());
    }
}
BENCHMARK(BM_FailedVersionRead)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"realWaits"})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
