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

void BM_RfcommSend(benchmark::State& state) {
    const std::string root =
        (std::filesystem::temp_directory_path() / ("bt-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(root);
    platform::setRootDirForTesting(root);
    const auto frame = static_cast<unsigned>(state.range(0));
    platform::bt::StandInStack stack;
    stack.setKeepSentData(false);
    stack.setRemoteFrameSize(990);
    zek::bluetooth::BTstackAdapter adapter(stack);
    stack.waitUntilRunning();
    adapter.start({});
    adapter.startRfcommServer(1, {}, false, zek::bluetooth::BTstackAdapter::ANY, 0, false);
    stack.settle();
    const std::uint16_t cid = stack.remoteConnect({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}, 1);
    stack.settle();
    const std::vector<std::uint8_t> bytes(frame, 0x5A);

    long long writes = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(adapter.sendRfcommData(cid, bytes.data(), frame));
        // Let the loop drain now and then, as a port's output would.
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
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RfcommSend)->Arg(990)->Arg(100)->UseRealTime();

// The same road from a Bluetooth port's write, as a terminal's reply takes it: the port's lock,
// its write function, the adapter's send buffer, the stack's frames.
void BM_PortWriteToRfcomm(benchmark::State& state) {
    const std::string root =
        (std::filesystem::temp_directory_path() / ("bt-bench-port-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(root);
    platform::setRootDirForTesting(root);
    const auto frame = static_cast<unsigned>(state.range(0));
    platform::bt::StandInStack stack;
    stack.setKeepSentData(false);
    stack.setRemoteFrameSize(990);
    zek::bluetooth::BTstackAdapter adapter(stack);
    stack.waitUntilRunning();
    adapter.start({});
    adapter.startRfcommServer(1, {}, false, zek::bluetooth::BTstackAdapter::ANY, 0, false);
    stack.settle();
    const std::uint16_t cid = stack.remoteConnect({0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13}, 1);
    stack.settle();
    BluetoothConnectionController port("BluetoothSPPConnectionController", "btsp_a",
                                       [&](const std::uint8_t* data, unsigned len) {
                                           adapter.sendRfcommData(cid, data, len);
                                       });
    const std::string text(frame, 'Z');

    long long writes = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        port.write(text);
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
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_PortWriteToRfcomm)->Arg(990)->Arg(100)->UseRealTime();

}  // namespace
