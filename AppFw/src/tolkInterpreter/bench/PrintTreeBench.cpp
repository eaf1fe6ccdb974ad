// Whole prints of /par and /par/lock against a module that answers late, /par/pwr against a
// silent MCU, the antenna database loading while two terminals ask for it, and /log and
// /par/dev/blk/a/files over 8000 files.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>

#include "TestSupport.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/AntennaDB.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "mcu/DeviceStatus.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "tolkInterpreter/printNodes/PrintParNet.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

extern std::atomic<long long> g_heldBytes;
extern std::atomic<long long> g_peakBytes;

using namespace tolk::remote::print;

namespace {

// The module as the simulator answers it, each reply after a delay.
struct DelayedModule : Poco::Util::Subsystem, MosaicControllerIF {
    const char* name() const override { return "DelayedModule"; }
    void initialize(Poco::Util::Application&) override {}
    void uninitialize() override {}
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
        ++commands;
        if (command == "lai,overview") {
            ++overviews;
        }
        std::this_thread::sleep_for(delay);
        const auto it = answers.find(command);
        replies = it == answers.end() ? std::vector<std::string>{"$R: " + command} : it->second;
        return 0;
    }
    std::chrono::milliseconds delay{0};
    std::atomic<int> commands{0};
    std::atomic<int> overviews{0};
    std::map<std::string, std::vector<std::string>> answers = {
        {"gsbc", {"$R: gsbc", "  SBASCorrections, auto, Operational"}},
        {"getNMEAVersion", {"$R: getNMEAVersion", "  NMEAVersion, v4x"}},
        {"gdca", {"$R: gdca", "  DiffCorrMaxAge, 60, 10.0, 10.0, 10.0"}},
        {"gem", {"$R: gem", "  ElevationMask, Tracking, 10", "  ElevationMask, PVT, 10"}},
        {"gnrc", {"$R: gnrc", "  NetworkRTKConfig, auto"}},
        {"gr3f", {"$R: gr3f", "  RTCMv3Formatting, 0, all, , , 128"}},
        {"gpm", {"$R: gpm", "  PVTMode, Rover, all, auto, auto"}},
        {"gwbi", {"$R: gwbi", "  WBIMitigation, off"}},
        {"gc2f", {"$R: gc2f", "  CMRv2Formatting, 0"}},
        {"gc2m", {"$R: gc2m", "  CMRv2Message, \"\", \"\", \"\""}},
        {"gmm", {"$R: gmm", "  MultipathMitigation, on, on"}},
        {"gr2f", {"$R: gr2f", "  RTCMv2Formatting, 0, Tb"}},
        {"lif, identification",
         {"---->", "<firmware version=\"4.14.4\"/>", "<gnssfw version=\"4.14.4-sim\"/>", "serialnumber=\"SN3900001\"",
          "<mainboard type=\"mosaic-X5\" revision=\"1\"/>"}},
        {"getStaticPosGeodetic", {"$R: gspg", "  StaticPosGeodetic, Geodetic1, 0.000000000, 0.000000000, 0.0000, WGS84"}},
        {"getStaticPosCartesian", {"$R: gspc", "  StaticPosCartesian, Cartesian1, 0.0000, 0.0000, 0.0000, WGS84"}},
        {"gao", {"$R: gao", "  AntennaOffset, Main, 0.0000, 0.0000, 0.0000, \"\", \"\", 0"}},
        {"gnt", {"$R: gnt", "  SignalTracking, BDSB1I+BDSB2I+BDSB3I+GALE5a+GALE5b+GALE6BC+GALL1BC+GEOL1+GLOL1CA+"
                            "GLOL2CA+GPSL1CA+GPSL2C+GPSL2PY+GPSL5+QZSL1CA+QZSL2C"}},
        {"gst", {"$R: gst", "  SatelliteTracking, C01+C02+E01+E02+G01+G02+I01+J01+R01+S120"}},
        {"ghm", {"$R: ghm", "  HealthMask, Tracking, on", "  HealthMask, PVT, on"}},
    };
};

// The simulated MCU at the root's device paths, healthy unless a benchmark silences it.
mcusim::SimulatedMcu& mcu() {
    static mcusim::SimulatedMcu simulated;
    return simulated;
}

struct App : Poco::Util::Application {};

// The shipped default configuration under a scratch root, with a product user id.
DelayedModule& setUp() {
    static testsupport::TempDir dir("printbench");
    static App* app = [] {
        // A hundredth of the MCU's real waits, so that a silent MCU can be measured at all.
        setenv("ZEK_MCU_WAIT_SCALE", "0.01", 1);
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/dev");
        const std::string cpufreq = dir.path() + "/sys/devices/system/cpu/cpu0/cpufreq";
        std::filesystem::create_directories(cpufreq);
        testsupport::writeFile(cpufreq + "/scaling_cur_freq", "1000000\n");
        // The radios' and the modem's power lines, as make-root writes them.
        for (const char* line : {"171", "173", "187"}) {
            std::filesystem::create_directories(dir.path() + "/sys/class/gpio/gpio" + line);
            testsupport::writeFile(dir.path() + "/sys/class/gpio/gpio" + line + "/value", "0\n");
        }
        static mcusim::SimulatorServer server(mcu(), dir.path() + "/dev/spidev1.0", dir.path() + "/dev/i2c-1");
        server.start();
        tolk::remote::print::registerLinkedParNodes();
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        const std::string etc = testsupport::sourceDir() + "/AppFw/etc/Brandel/";
        std::filesystem::copy_file(etc + "DefTolkConfig.xml", dir / "tolk.xml");
        std::filesystem::copy_file(etc + "DefTolkPersistConfig.xml", dir / "persist.xml");
        testsupport::writeFile(dir / "app.xml", "<config><flush_interval>0</flush_interval><product_toml><id>"
                                                "<user_id>1</user_id></id></product_toml></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        if (c.ConfigInitialize(dir / "app.xml") != 0 || c.TolkInitialize(dir / "tolk.xml") != 0 ||
            c.TolkPersistInitialize(dir / "persist.xml") != 0) {
            std::abort();
        }
        auto* a = new App;
        a->addSubsystem(new DelayedModule);
        return a;
    }();
    for (auto& subsystem : app->subsystems()) {
        if (auto* module = dynamic_cast<DelayedModule*>(subsystem.get())) {
            return *module;
        }
    }
    std::abort();
}

void BM_PrintParWithModuleDelay(benchmark::State& state) {
    DelayedModule& module = setUp();
    module.delay = std::chrono::milliseconds(state.range(0));
    TestTerminal term;
    TolkVerboseState options;
    options.verbose = static_cast<int>(state.range(1));
    options.path = "/par";
    int result = 0;
    std::size_t bytes = 0;
    const int before = module.commands;
    for (auto _ : state) {
        std::string out;
        result = TPB_Top::getInstance().Print("par", term, options, out);
        bytes = out.size();
    }
    state.counters["module_commands_per_print"] =
        static_cast<double>(module.commands - before) / static_cast<double>(state.iterations());
    state.counters["result"] = result;
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PrintParWithModuleDelay)
    ->ArgsProduct({{20, 50}, {0, 1}})
    ->ArgNames({"delay_ms", "verbose"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The 29 module commands of /par/lock against a module answering late.
void BM_PrintParLockWithModuleDelay(benchmark::State& state) {
    DelayedModule& module = setUp();
    module.delay = std::chrono::milliseconds(state.range(0));
    TestTerminal term;
    TolkVerboseState options;
    options.verbose = 1;
    options.path = "/par/lock";
    int result = 0;
    const int before = module.commands;
    for (auto _ : state) {
        std::string out;
        result = TPB_Top::getInstance().Print("par/lock", term, options, out);
    }
    state.counters["module_commands_per_print"] =
        static_cast<double>(module.commands - before) / static_cast<double>(state.iterations());
    state.counters["result"] = result;
}
BENCHMARK(BM_PrintParLockWithModuleDelay)
    ->Arg(20)
    ->Arg(50)
    ->ArgName("delay_ms")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// /par/pwr while the MCU answers nothing, at a hundredth of the real waits: each query without
// the print command's give-up scope (before) and with it (after).
void BM_PrintParPwrSilentMcu(benchmark::State& state) {
    setUp();
    const bool scope = state.range(0) == 1;
    TestTerminal term;
    TolkVerboseState options;
    options.path = "/par/pwr";
    // Cached records (the version) are read while the MCU still answers.
    MCU::DeviceStatus::getDeviceStatus().readMcuVersion();
    mcu().injectFault(mcusim::Fault::Absent);
    int result = 0;
    for (auto _ : state) {
        std::string out;
        if (scope) {
            const MCU::DeviceStatus::GiveUpAfterFirstFailure walk;
            result = TPB_Top::getInstance().Print("par/pwr", term, options, out);
        } else {
            result = TPB_Top::getInstance().Print("par/pwr", term, options, out);
        }
    }
    mcu().clearFaults();
    state.counters["result"] = result;
}
BENCHMARK(BM_PrintParPwrSilentMcu)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("give_up_scope")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// 300 antennas from a module answering in 2 ms while two terminals print /par/antdb.
void BM_AntennaDatabaseTwoTerminals(benchmark::State& state) {
    DelayedModule& module = setUp();
    module.delay = std::chrono::milliseconds(2);
    std::vector<std::string> overview = {"$R: lai,overview", "---->", "  AntennaInfo, Overview"};
    for (int i = 0; i < 300; ++i) {
        const std::string id = fmt::format("ANT{:03d}         NONE", i);
        overview.push_back("  <Antenna ID=\"" + id + "\"/>");
        module.answers["lai,\"" + id + "\""] = {"$R: lai", "---->", "<?xml version=\"1.0\" ?>",
                                                "<Antenna ID=\"" + id + "\">",
                                                "<L1><offset north=\"1\" east=\"2\" up=\"60\"/></L1>", "</Antenna>"};
    }
    module.answers["lai,overview"] = overview;
    std::vector<std::size_t> sizes(2);
    for (auto _ : state) {
        std::vector<std::thread> terminals;
        for (int t = 0; t < 2; ++t) {
            terminals.emplace_back([t, &sizes] {
                TestTerminal term;
                TolkVerboseState options;
                options.path = "/par/antdb";
                std::string out;
                TPB_Top::getInstance().Print("par/antdb", term, options, out);
                sizes[t] = out.size();
            });
        }
        for (auto& t : terminals) {
            t.join();
        }
    }
    state.counters["loads"] = module.overviews.load();
    state.counters["antennas"] = static_cast<double>(gAntennaDB.snapshot()->size());
    state.counters["answer_bytes"] = static_cast<double>(sizes[0]);
    state.counters["same_answer"] = sizes[0] == sizes[1] ? 1 : 0;
}
// The cache fills once per process: one measured load.
BENCHMARK(BM_AntennaDatabaseTwoTerminals)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 8000 files in 40 folders below the loggers' root.
void makeLogFiles() {
    static bool made = [] {
        setUp();
        zeklog::LoggingSubsystem::_zekLoggerBaseDir = "/home/root/log/zek";
        const std::string root = platform::rooted("/home/root/log/zek");
        for (int folder = 0; folder < 40; ++folder) {
            const std::string path = fmt::format("{}/d{:02d}", root, folder);
            std::filesystem::create_directories(path);
            for (int file = 0; file < 200; ++file) {
                testsupport::writeFile(fmt::format("{}/log{:04d}.sbf", path, file), "x");
            }
        }
        return true;
    }();
    (void)made;
}

void BM_LogOver8000Files(benchmark::State& state) {
    makeLogFiles();
    const bool list = state.range(0) == 1;
    TestTerminal term;
    long long peak = 0;
    std::size_t bytes = 0;
    int result = 0;
    for (auto _ : state) {
        const long long base = g_heldBytes.load();
        g_peakBytes = base;
        std::string out;
        if (list) {
            TPBLog node;
            result = node.List("", term, out, "/log");
        } else {
            TolkVerboseState options;
            options.verbose = 1;
            options.path = "/log";
            result = TPB_Top::getInstance().Print("log", term, options, out);
        }
        bytes = out.size();
        peak = std::max(peak, g_peakBytes.load() - base);
    }
    state.counters["result"] = result;
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_LogOver8000Files)->Arg(0)->Arg(1)->ArgName("list")->Unit(benchmark::kMillisecond)->UseRealTime();

// The file count of block device a, walking the same 8000 files.
void BM_PrintDevBlkFilesOver8000Files(benchmark::State& state) {
    makeLogFiles();
    static zeklog::LoggingSubsystem* logging = [] {
        auto* subsystem = new zeklog::LoggingSubsystem;
        Poco::Util::Application::instance().addSubsystem(subsystem);
        return subsystem;
    }();
    zeklog::LoggingSubsystem::_zekLoggerBaseDir = "/home/root/log/zek";
    TestTerminal term;
    TolkVerboseState options;
    options.path = "/par/dev/blk/a/files";
    std::string printed;
    for (auto _ : state) {
        std::string out;
        TPB_Top::getInstance().Print("par/dev/blk/a/files", term, options, out);
        printed = out;
    }
    state.counters["files"] = std::stod(printed.empty() ? "0" : printed);
    (void)logging;
}
BENCHMARK(BM_PrintDevBlkFilesOver8000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
