// Output throughput of a serial port under its pacing (queue limit and pause per chunk), on a
// pseudo-terminal whose reader keeps up. Names with "ttyGS" take the USB pacing. The USB device
// port "usb_a" writes through its asynchronous queue without pacing; its figure is bytes delivered.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "BenchConfig.h"
#include "connections/SerialPort.h"
#include "connections/UsbSerialConnectionController.h"
#include "platform/RootPath.h"

namespace {

// A pseudo-terminal linked under a fresh root's /dev, drained by a thread that counts the bytes.
struct DrainedPty {
    explicit DrainedPty(const char* linkName) {
        char pattern[] = "/tmp/serialbench-XXXXXX";
        root = ::mkdtemp(pattern);
        platform::setRootDirForTesting(root);
        char name[256];
        ok = ::openpty(&master, &slave, name, nullptr, nullptr) == 0;
        if (!ok) return;
        std::filesystem::create_directories(root + "/dev");
        std::filesystem::create_symlink(name, root + "/dev/" + linkName);
        drain = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    if (n > 0) received += static_cast<std::size_t>(n);
                }
            }
        });
    }
    ~DrainedPty() {
        stop = true;
        if (drain.joinable()) drain.join();
        if (ok) {
            ::close(slave);
            ::close(master);
        }
        std::filesystem::remove_all(root);
    }
    std::string root;
    bool ok = false;
    int master = -1, slave = -1;
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> received{0};
    std::thread drain;
};

void BM_UsbDevicePortOutput(benchmark::State& state) {
    benchconfig::loadOnce();
    DrainedPty pty("ttyGS0");
    if (!pty.ok) {
        state.SkipWithError("openpty failed");
        return;
    }
    UsbSerialConnectionController port("usb_a");
    port.setPortName("/dev/ttyGS0");
    port.start();
    port.open();
    if (!port.isConnected()) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string block(static_cast<std::size_t>(state.range(0)), 'x');
    std::size_t sent = 0;
    for (auto _ : state) {
        port.write(block);
        sent += block.size();
        while (pty.received < sent) std::this_thread::yield();
    }
    state.SetBytesProcessed(static_cast<int64_t>(sent));
}

void runPaced(benchmark::State& state, const char* linkName) {
    DrainedPty pty(linkName);
    if (!pty.ok) {
        state.SkipWithError("openpty failed");
        return;
    }
    serial::SerialPort port;
    if (!port.open(std::string("/dev/") + linkName, "921600", 8, serial::none, 1, false)) {
        state.SkipWithError("open failed");
        return;
    }
    const std::string block(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        port.writeStringView(block);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
    port.close();
}

void BM_SerialUartPacing(benchmark::State& state) {
    runPaced(state, "ttyS0");
}
void BM_SerialUsbPacing(benchmark::State& state) {
    runPaced(state, "ttyGS0");
}

BENCHMARK(BM_UsbDevicePortOutput)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialUartPacing)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SerialUsbPacing)->Arg(16384)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
