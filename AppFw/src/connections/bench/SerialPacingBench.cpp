// Output throughput of a serial port under its pacing (queue limit and pause per chunk), on a
// pseudo-terminal whose reader keeps up. Names with "ttyGS" take the USB pacing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "connections/SerialPort.h"
#include "platform/RootPath.h"

namespace {

void runPaced(benchmark::State& state, const char* linkName) {
    char pattern[] = "/tmp/serialbench-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    platform::setRootDirForTesting(root);
    int master = -1, slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    std::filesystem::create_directories(root + "/dev");
    std::filesystem::create_symlink(name, root + "/dev/" + linkName);
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        char buf[65536];
        while (!stop) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) (void)::read(master, buf, sizeof buf);
        }
    });
    serial::SerialPort port;
    if (!port.open(std::string("/dev/") + linkName, "921600", 8, serial::none, 1, false)) {
        state.SkipWithError("open failed");
    } else {
        const std::string block(static_cast<std::size_t>(state.range(0)), 'x');
        for (auto _ : state) {
            port.writeStringView(block);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
        port.close();
    }
    stop = true;
    drain.join();
    ::close(slave);
    ::close(master);
    std::filesystem::remove_all(root);
}

void BM_SerialUartPacing(benchmark::State& state) {
    runPaced(state, "ttyS0");
}
void BM_SerialUsbPacing(benchmark::State& state) {
    runPaced(state, "ttyGS0");
}

BENCHMARK(BM_SerialUartPacing)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialUsbPacing)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
