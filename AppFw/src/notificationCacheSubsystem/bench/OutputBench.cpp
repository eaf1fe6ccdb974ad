// Messages per second from posting to the port write functions: 10 TCP and 4 serial clients,
// epochs of 30 receiver messages; also the heap allocations per message on that path.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <Poco/NObserver.h>
#include <benchmark/benchmark.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"

namespace {
// Atomic because the replaced operator new serves the whole program, whatever thread allocates.
std::atomic<long long> g_allocations{0};
}

// Counting replacements of the global allocation functions; their frees match their mallocs.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    ++g_allocations;
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a non-null pointer for size zero; hence at least one byte.
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form must be replaced along with the plain one, so that memory from malloc goes back
// through free whichever form the compiler picks.
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int kMessagesPerEpoch = 30;
// Ten ports named tcp_ and four named ser_, as the p < 10 test below divides them.
constexpr int kClients = 14;

// The type is a template argument, so a fold over the index sequence replaces a loop. Indexes 0 to
// 23 give types 166 to 189 and 24 to 29 give 192 to 197. The text is the same in each epoch, so
// after the first one the cache compares it and keeps its old entry.
template <std::size_t... I>
void postEpochMessages(zek::NotificationCenter& centre, long long t, std::index_sequence<I...>) {
    // TYPEs 166 to 195 minus those without a class; texts of a typical message length.
    (centre.postNotification(
         new ZekNotification<166 + I + (166 + I >= 190 ? 2 : 0)>(std::string(48, 'x'), Poco::Timestamp(t))),
     ...);
}

// Baseline and full path share the set-up; state.range(0) is the number of clients.
void BM_EpochToPortWrites(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    auto& config = ConfigUtil::getInstance();
    // New centres for each run, so no observer of an earlier run is left on them.
    for (int c = 0; c <= 6; ++c)
        config.setNotificationCenter(static_cast<eMsgType>(c), std::make_shared<zek::NotificationCenter>());
    auto& services = MsgSubscriptionServices::instance();
    // Subscribing then costs no module command and always succeeds.
    services.enableDisableMessages = [](const std::vector<MsgSubscription>&, const std::string&) {
        return 0;
    };
    std::shared_ptr<zek::NotificationCenter> zek;
    config.getNotificationCenter(eMsgType::ZEK, zek);

    Poco::AutoPtr<NotificationCacheSubsystem> cache(new NotificationCacheSubsystem());
    // The cache's initialize is not called here, so it is attached to the centre by hand.
    Poco::NObserver<NotificationCacheSubsystem, MsgNotification> cacheObserver(
        *cache, &NotificationCacheSubsystem::handleNotification);
    zek->addObserver(cacheObserver);
    std::size_t bytes = 0;
    std::vector<std::unique_ptr<MsgNotificationManager>> ports;
    for (int p = 0; p < clients; ++p) {
        ports.push_back(std::make_unique<MsgNotificationManager>(
            (p < 10 ? "tcp_" : "ser_") + std::to_string(p),
            [&bytes](const Poco::AutoPtr<MsgNotification>& n) { bytes += n->getMessage().size(); },
            cache.get()));
        for (int k = 0; k < kMessagesPerEpoch; ++k) {
            // Must follow the same formula as postEpochMessages, or ports would subscribe to types
            // that are not posted.
            const unsigned type = 166 + k + (166 + k >= 190 ? 2 : 0);
            ports.back()->subscribe(MsgSubscription{static_cast<util::notification::TYPE>(type), 0, 0, 0, 0});
        }
    }

    long long t = 1700000000000000LL;
    long long allocations = 0;
    for (auto _ : state) {
        t += 50000;  // 20 Hz
        // Taking the difference around the posts keeps set-up and the benchmark's own allocations
        // out; making the notifications and their texts is included.
        const long long before = g_allocations.load();
        postEpochMessages(*zek, t, std::make_index_sequence<kMessagesPerEpoch>{});
        zek->postNotification(new ZekNotification<181>("||001\n", Poco::Timestamp(t)));
        allocations += g_allocations.load() - before;
    }
    // Computed from the loop's counts, not measured: 30 messages times 14 clients count as 420
    // writes an iteration.
    state.counters["port_writes_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kMessagesPerEpoch * clients, benchmark::Counter::kIsRate);
    // The divisor is 31, the 30 messages and the type 181 post.
    state.counters["allocs_per_posted_msg"] =
        static_cast<double>(allocations) /
        (static_cast<double>(state.iterations()) * (kMessagesPerEpoch + 1));
    benchmark::DoNotOptimize(bytes);
    for (auto& p : ports)
        p->unsubscribeAll();
    // The writers hold a pointer to the cache and a reference to bytes, so they go while both
    // still exist.
    ports.clear();
    zek->removeObserver(cacheObserver);
}
// With 0 clients the run measures posting and caching alone, the baseline to subtract from the
// others.
BENCHMARK(BM_EpochToPortWrites)->Arg(0)->Arg(1)->Arg(kClients)->Unit(benchmark::kMicrosecond);

}  // namespace
