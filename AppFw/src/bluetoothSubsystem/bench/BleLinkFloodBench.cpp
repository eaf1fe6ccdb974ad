// BLE apps that connect, turn notifications on and take nothing: the heap that the adapter's ATT
// tables hold, with one link's notifying queue at its bound and the rest connecting after it.
// Reported as "held_bytes" (what operator new holds after the flood less before it) and "links"
// (the ATT links kept).
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "btstack/StandInStack.h"
#include "platform/RootPath.h"

// Bytes held by what operator new gave out (AllocationCounter.cpp).
extern std::atomic<long long> g_allocatedBytes;

namespace {

constexpr std::uint16_t kValue = 0x0014;
constexpr std::uint16_t kCccd = 0x0015;

double heapInUse() {
    return static_cast<double>(g_allocatedBytes.load());
}

void BM_BleLinkFlood(benchmark::State& state) {
    const std::string root =
        (std::filesystem::temp_directory_path() / ("ble-bench-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(root);
    platform::setRootDirForTesting(root);
    const auto devices = static_cast<int>(state.range(0));
    double held = 0;
    double links = 0;
    for (auto _ : state) {
        platform::bt::StandInStack stack;
        zek::bluetooth::BTstackAdapter adapter(stack);
        stack.waitUntilRunning();
        adapter.start({});
        adapter.setAttCharactersticCallbacks(kValue, kCccd, {}, {});
        stack.settle();
        stack.setAttCanSend(false);
        const double before = heapInUse();
        const auto connect = [&stack](int n) {
            const std::uint16_t h =
                stack.remoteAttConnect({0x5B, 0, static_cast<std::uint8_t>(n >> 16),
                                        static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 1});
            stack.settle();
            stack.remoteAttWrite(h, kCccd, {0x01, 0x00});
            return h;
        };
        const std::uint16_t first = connect(0);
        stack.settle();
        // Replies of 100 bytes in the 20-byte pieces of the smallest MTU, until the queue's bound.
        const std::string reply = std::string(98, 'r') + "\r\n";
        for (int i = 0; i < 2000; ++i) {
            adapter.sendAttData(first, kValue, reinterpret_cast<const std::uint8_t*>(reply.data()),
                                static_cast<unsigned>(reply.size()), 20);
        }
        for (int n = 1; n <= devices; ++n) {
            connect(n);
        }
        stack.settle();
        held = heapInUse() - before;
        links = 0;
        for (std::uint16_t h = 0; h < 0x1000; ++h) {
            links += adapter.isAttServerConnection(h) ? 1 : 0;
        }
        adapter.stop();
        stack.settle();
    }
    state.counters["held_bytes"] = held;
    state.counters["links"] = links;
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_BleLinkFlood)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
