// Time of the MCU restore step at start-up, with the protocol's real waits (ZEK_MCU_WAIT_SCALE
// unset), against an answering and a silent simulated MCU.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "platform/RootPath.h"
#include "startupSteps/StartupSteps.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string makeTempDir() {
    std::string dir = (std::filesystem::temp_directory_path() / "mcubench-XXXXXX").string();
    return mkdtemp(dir.data()) != nullptr ? dir : std::string();
}

class Store : public ConfigUtil {
  public:
    Store() = default;
};

struct World {
    World() {
        platform::setRootDirForTesting(dir);
        for (const char* sub :
             {"/home/root/config", "/home/root/log", "/dev", "/etc/zek", "/sys/class/gpio/gpio171",
              "/sys/class/gpio/gpio173", "/sys/class/gpio/gpio19"}) {
            std::filesystem::create_directories(dir + sub);
        }
        writeFile(dir + "/etc/zek/device_id", "SQ00000001\n");
        const std::string config = dir + "/home/root/config/";
        writeFile(config + "AppFwConfig.xml", "<config><flush_interval>0</flush_interval></config>");
        writeFile(config + "TolkConfig.xml",
                  "<config><par><pwr><chdc>300</chdc><poweron>legacy</poweron></pwr>"
                  "<uhf><enable>on</enable></uhf></par></config>");
        writeFile(config + "TolkPersistConfig.xml", "<config><par/></config>");
        store.ConfigInitialize(config + "AppFwConfig.xml");
        store.TolkInitialize(config + "TolkConfig.xml");
        store.TolkPersistInitialize(config + "TolkPersistConfig.xml");
        server = std::make_unique<mcusim::SimulatorServer>(mcu, dir + "/dev/spidev1.0", dir + "/dev/i2c-1");
        server->start();
        leds::LedCollection::getLedCollection().rxtx.setModemType(leds::LedCollection::Alinco);
    }
    ~World() { std::filesystem::remove_all(dir); }
    std::string dir = makeTempDir();
    Store store;
    mcusim::SimulatedMcu mcu;
    std::unique_ptr<mcusim::SimulatorServer> server;
};

World& world() {
    static World w;
    return w;
}

void BM_RestoreMcuConfig_Answering(benchmark::State& state) {
    World& w = world();
    w.mcu.clearFaults();
    for (auto _ : state) {
        state.PauseTiming();
        w.mcu.reset();  // every value differs again, so every write happens
        leds::LedCollection::getLedCollection().rxtx.setPowerState(false);
        state.ResumeTiming();
        std::ostringstream log;
        startup::restoreMcuConfig(w.store, log);
        benchmark::DoNotOptimize(log);
    }
}
BENCHMARK(BM_RestoreMcuConfig_Answering)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RestoreMcuConfig_Silent(benchmark::State& state) {
    World& w = world();
    w.mcu.injectFault(mcusim::Fault::Absent);
    for (auto _ : state) {
        std::ostringstream log;
        startup::restoreMcuConfig(w.store, log);
        benchmark::DoNotOptimize(log);
    }
    w.mcu.clearFaults();
}
BENCHMARK(BM_RestoreMcuConfig_Silent)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
