// Port output over RFCOMM: bytes per second from sendRfcommData to the stack's sends in frames of
// 990 bytes, and heap allocations per write, on the stand-in stack with its loop on its own thread.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "bluetoothSubsystem/BTstackAdapter.h"
#include "btstack/StandInStack.h"
#include "platform/RootPath.h"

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

    btbench::measureWrites(state, stack, cid, frame,
                           [&] { benchmark::DoNotOptimize(adapter.sendRfcommData(cid, bytes.data(), frame)); });
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_RfcommSend)->Arg(990)->Arg(100)->UseRealTime();

}  // namespace
