// A Bluetooth port's output: bytes per second from a write to the SPP port to the stack's RFCOMM
// sends in frames of 990 bytes, and heap allocations per write, with the shipped settings on the
// stand-in stack.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Util/Application.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "btstack/StandInStack.h"
#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace {

struct App : Poco::Util::Application {};

// All of the loading sits in the initializer of a function-local static, so it runs once per
// process with the root of the first call. The benchmark library enters the benchmark again for
// each size and while it seeks an iteration count; those calls get the stored result, a failure
// included.
bool loadShippedConfig(const std::string& root) {
    static const bool loaded = [&root] {
        // The folders come first, because copy_file creates none and throws when its target cannot
        // be written or already exists.
        std::filesystem::create_directories(root + "/home/root/config");
        platform::setRootDirForTesting(root);
        // atexit takes a plain function pointer, so the lambda captures nothing and asks platform
        // for the root set above.
        std::atexit([] { std::filesystem::remove_all(platform::rootDir()); });
        const std::string etc = std::string(ZEK_SHIPPED_CONFIG_DIR) + "/";
        std::filesystem::copy_file(etc + "DefAppFwConfig.xml", root + "/app.xml");
        std::filesystem::copy_file(etc + "DefTolkConfig.xml", root + "/tolk.xml");
        {
            std::FILE* f = std::fopen((root + "/persist.xml").c_str(), "w");
            std::fputs("<config><par/></config>", f);
            std::fclose(f);
        }
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, std::make_shared<zek::NotificationCenter>());
        c.setNotificationCenter(eMsgType::ZEK, std::make_shared<zek::NotificationCenter>());
        // Zero means success here, and the first loader that returns anything else keeps the later
        // ones from running.
        return c.ConfigInitialize(root + "/app.xml") == 0 && c.TolkInitialize(root + "/tolk.xml") == 0 &&
               c.TolkPersistInitialize(root + "/persist.xml") == 0;
    }();
    return loaded;
}

void BM_SppPortWrite(benchmark::State& state) {
    const std::string root =
        (std::filesystem::temp_directory_path() / ("bt-port-bench-" + std::to_string(::getpid()))).string();
    if (!loadShippedConfig(root)) {
        state.SkipWithError("the shipped settings did not load");
        return;
    }
    const auto frame = static_cast<std::size_t>(state.range(0));
    {
        // The block's locals go in reverse order: subsystem before the adapter it was built on,
        // adapter before its stack.
        App app;
        platform::bt::StandInStack stack;
        stack.setKeepSentData(false);
        stack.setRemoteFrameSize(990);
        zek::bluetooth::BTstackAdapter adapter(stack);
        stack.waitUntilRunning();
        BluetoothSubsystem::Seams seams;
        seams.setLed = [](int) {};
        seams.mainControllerRunning = [] { return true; };
        Poco::AutoPtr<BluetoothSubsystem> subsystem(new BluetoothSubsystem(adapter, seams));
        subsystem->initialize(app);
        stack.settle();
        const std::uint16_t cid = stack.remoteConnect({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}, 1);
        stack.settle();
        BluetoothConnectionController& port = subsystem->port("btsp_a");
        const std::string bytes(frame, 'Z');

        btbench::measureWrites(state, stack, cid, frame, [&] { port.write(bytes); });
        // Runs while adapter and stack still exist, and settle then lets the queued work finish.
        subsystem->uninitialize();
        stack.settle();
    }
}
// Wall time counts, since the sends happen on the stack's own loop thread. A 990-byte write fills
// one frame exactly; of 100-byte writes nine fit whole, with 90 bytes left over.
BENCHMARK(BM_SppPortWrite)->Arg(990)->Arg(100)->UseRealTime();

}  // namespace
