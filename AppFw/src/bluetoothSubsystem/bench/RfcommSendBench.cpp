// Port output over RFCOMM: bytes per second from sendRfcommData (and from a Bluetooth port's write)
// to the stack's sends in frames of 990 bytes, and heap allocations per write, on the stand-in
// stack with its loop on its own thread.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BluetoothConnectionController.h"
#include "btstack/StandInStack.h"
#include "platform/RootPath.h"

extern std::atomic<long long> g_allocations;

namespace {

// An SPP link open on a working adapter, the stand-in counting the bytes sent instead of keeping them.
struct OpenLink {
    OpenLink() {
        std::filesystem::create_directories(root);
        platform::setRootDirForTesting(root);
        stack.setKeepSentData(false);
        stack.setRemoteFrameSize(990);
        adapter = std::make_unique<zek::bluetooth::BTstackAdapter>(stack);
        stack.waitUntilRunning();
        adapter->start({});
        adapter->startRfcommServer(1, {}, false, zek::bluetooth::BTstackAdapter::ANY, 0, false);
        stack.settle();
        cid = stack.remoteConnect({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}, 1);
        stack.settle();
    }
    ~OpenLink() {
        adapter.reset();
        std::filesystem::remove_all(root);
    }
    // Runs write once an iteration, letting the loop drain now and then as a port's output would.
    template <class Write>
    void measure(benchmark::State& state, unsigned frame, Write write) {
        long long writes = 0;
        const long long before = g_allocations.load();
        for (auto _ : state) {
            write();
            if (++writes % 64 == 0) {
                stack.settle();
            }
        }
        stack.settle();
        const long long allocations = g_allocations.load() - before;
        const std::uint64_t sent = stack.sentByteCount(cid);
        state.SetBytesProcessed(static_cast<std::int64_t>(sent));
        state.counters["allocs_per_write"] = static_cast<double>(allocations) / static_cast<double>(writes);
        state.counters["all_sent"] = sent == static_cast<std::uint64_t>(writes) * frame ? 1 : 0;
    }

    const std::string root =
        (std::filesystem::temp_directory_path() / ("bt-bench-" + std::to_string(::getpid()))).string();
    platform::bt::StandInStack stack;
    std::unique_ptr<zek::bluetooth::BTstackAdapter> adapter;
    std::uint16_t cid = 0;
};

void BM_RfcommSend(benchmark::State& state) {
    const auto frame = static_cast<unsigned>(state.range(0));
    OpenLink link;
    const std::vector<std::uint8_t> bytes(frame, 0x5A);
    link.measure(state, frame,
                 [&] { benchmark::DoNotOptimize(link.adapter->sendRfcommData(link.cid, bytes.data(), frame)); });
}
BENCHMARK(BM_RfcommSend)->Arg(990)->Arg(100)->UseRealTime();

// The same road from a Bluetooth port's write, as a terminal's reply takes it: the port's lock,
// its write function, the adapter's send buffer, the stack's frames.
void BM_PortWriteToRfcomm(benchmark::State& state) {
    const auto frame = static_cast<unsigned>(state.range(0));
    OpenLink link;
    BluetoothConnectionController port("BluetoothSPPConnectionController", "btsp_a",
                                       [&](const std::uint8_t* data, unsigned len) {
                                           link.adapter->sendRfcommData(link.cid, data, len);
                                       });
    const std::string text(frame, 'Z');
    link.measure(state, frame, [&] { port.write(text); });
}
BENCHMARK(BM_PortWriteToRfcomm)->Arg(990)->Arg(100)->UseRealTime();

}  // namespace
