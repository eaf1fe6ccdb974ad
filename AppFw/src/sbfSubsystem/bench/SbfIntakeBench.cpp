#include <benchmark/benchmark.h>

#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include <Poco/Thread.h>

#include "notification/KindObserver.h"
#include "notification/NotificationCenter.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"

namespace {

// Table-driven CRC-16 over a typical MeasEpoch-sized block body.
void BM_Crc16(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sbf::CRC_compute16CCITT(bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(1024)->Arg(16384);

// Blocks per second through the dispatch thread with the converter stubs: a mix of typed blocks
// (posted on the centre) and untyped ones (hooks only), queued and drained.
void BM_Dispatch(benchmark::State& state) {
    auto center = std::make_shared<zek::NotificationCenter>();
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFtoZEKConverter converter(center, queue);
    Poco::Thread thread;
    thread.start(converter);
    // Told of every typed block the converter posts; the batch is through once the last one is.
    struct Posted {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t count = 0;
        void on(const Poco::AutoPtr<SbfNotification>&) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++count;
            }
            changed.notify_one();
        }
    } posted;
    center->addObserver(KindObserver<Posted, SbfNotification>(posted, &Posted::on));
    const std::uint16_t numbers[] = {4027, 4006, 4007, 4013, 4023, 5922, 4014, 4047};
    std::vector<std::vector<std::uint8_t>> blocks;
    for (auto n : numbers)
        blocks.push_back(sbf::BlockWriter(n, 0, 1000, 2100).reserve(400).finish());
    const int batch = static_cast<int>(state.range(0));
    // The last block of a batch must be one that is posted, or the wait could end before it.
    std::uint64_t typedPerBatch = 0;
    for (int i = 0; i < batch; ++i)
        typedPerBatch += hasSbfNotificationClass(numbers[static_cast<std::size_t>(i) % std::size(numbers)]);
    if (!hasSbfNotificationClass(numbers[static_cast<std::size_t>(batch - 1) % std::size(numbers)])) {
        state.SkipWithError("the batch must end with a posted block");
        converter.stop();
        thread.join();
        return;
    }
    std::int64_t done = 0;
    int maxDepth = 0;
    std::uint64_t target = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            auto copy = std::make_shared<std::vector<std::uint8_t>>(
                blocks[static_cast<std::size_t>(i) % blocks.size()]);
            queue->enqueueNotification(new SbfNotification(copy, Poco::Timestamp(0)));
            maxDepth = std::max(maxDepth, queue->size());
        }
        target += typedPerBatch;
        std::unique_lock<std::mutex> lock(posted.mutex);
        posted.changed.wait(lock, [&] { return posted.count >= target; });
        done += batch;
    }
    converter.stop();
    thread.join();
    center->removeObserver(KindObserver<Posted, SbfNotification>(posted, &Posted::on));
    state.SetItemsProcessed(done);
    state.counters["maxQueueDepth"] = maxDepth;
}
BENCHMARK(BM_Dispatch)->Arg(1)->Arg(100)->UseRealTime();

}  // namespace
