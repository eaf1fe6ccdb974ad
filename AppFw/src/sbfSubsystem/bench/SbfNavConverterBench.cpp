// Converter-thread cost of the navigation converters: one block against full per-satellite
// stores (32 GE, 36 LE, 24 NE, 63 DE and BA frames), and the navigation blocks of the collected-
// blocks log as one burst through all fifteen converters. Heap allocations counted alongside.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfConverter.h"

// The benchmarks only take differences of this counter around the posts they measure, so its
// absolute value does not matter.
extern std::atomic<long long> g_allocations;

namespace {

using NavBytes = std::vector<std::uint8_t>;

// Adds up message sizes only. The messages themselves are not kept, so the sink adds no growing
// store of its own to the measured cost.
struct NavSink {
    void on(const Poco::AutoPtr<MsgNotification>& n) { bytes += n->getMessage().size(); }
    std::size_t bytes = 0;
};

// The receiver-message centre with a counting observer, for the life of one benchmark.
struct NavBenchCentres {
    // Two centres: the converters subscribe to `sbf`, where the blocks are posted, and `zek` is
    // registered with ConfigUtil as the centre for ZEK messages, where the sink listens.
    std::shared_ptr<zek::NotificationCenter> zek = std::make_shared<zek::NotificationCenter>();
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    NavSink sink;
    // Holds a reference to `sink`, so `sink` has to stay declared before it.
    Poco::NObserver<NavSink, MsgNotification> observer{sink, &NavSink::on};
    NavBenchCentres() {
        // Runs once per process, however many benchmarks build this struct. The template is a
        // writable array because mkdtemp replaces the X's in place. Each benchmark builds the
        // centres before its converters, so the root is already set when a converter is
        // constructed.
        static const bool rooted = [] {
            char tmpl[] = "/tmp/zek-navbench-XXXXXX";
            platform::setRootDirForTesting(mkdtemp(tmpl));
            return true;
        }();
        benchmark::DoNotOptimize(rooted);
        zek->addObserver(observer);
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    }
    // Takes the observer off while the sink still lives, and clears the registration so that
    // ConfigUtil does not keep this benchmark's centre for the next one.
    ~NavBenchCentres() {
        zek->removeObserver(observer);
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    }
};

template <class N>
Poco::AutoPtr<SbfNotification> navNotification(NavBytes bytes) {
    // The typed notification is constructed from a plain one, which is released on return. The
    // fixed timestamp, one second after the Unix epoch, makes every run post the same input.
    Poco::AutoPtr<SbfNotification> plain(
        new SbfNotification(std::make_shared<NavBytes>(std::move(bytes)), Poco::Timestamp(1000000)));
    return Poco::AutoPtr<SbfNotification>(new N(*plain));
}

// The satellite number lands at `svidOffset`, which the calls here leave at 14. Blocks of one kind
// therefore differ in nothing but the satellite.
NavBytes navBlock(std::uint16_t number, std::size_t length, std::uint8_t svidAt14, std::size_t svidOffset = 14) {
    return sbf::BlockWriter(number, 0, 345600000, 2380).u1(svidOffset, svidAt14).reserve(length).finish();
}

// Posts `fill` for every satellite of the store, then times `step` alone.
void runFullStore(benchmark::State& state, NavBenchCentres& c, const std::vector<Poco::AutoPtr<SbfNotification>>& fill,
                  const std::vector<Poco::AutoPtr<SbfNotification>>& step) {
    // Filling stays outside the timed loop, so that the first timed post already meets a converter
    // that has seen every satellite.
    for (const auto& n : fill)
        c.sbf->postNotification(n);
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        const auto before = static_cast<std::uint64_t>(g_allocations.load());
        for (const auto& n : step)
            c.sbf->postNotification(n);
        allocated += static_cast<std::uint64_t>(g_allocations.load()) - before;
    }
    state.counters["allocations/publication"] =
        benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(state.iterations()));
    // The sink has also counted what the fill posted, so the fill is reckoned as one more
    // publication: after 1000 iterations the sum is divided by 1001.
    state.counters["bytes posted/publication"] =
        benchmark::Counter(static_cast<double>(c.sink.bytes) / static_cast<double>(state.iterations() + 1));
}

void BM_NavGE32(benchmark::State& state) {
    NavBenchCentres c;
    SbfConverterGE conv;
    conv.subscribe(c.sbf);
    std::vector<Poco::AutoPtr<SbfNotification>> fill;
    for (std::uint8_t prn = 1; prn <= 32; ++prn)
        fill.push_back(navNotification<SbfNotificationGpsNav>(navBlock(5891, 140, prn)));
    // Index 7 is PRN 8. The same notification was posted during the fill, so the timed post
    // repeats a known satellite instead of adding one.
    runFullStore(state, c, fill, {fill[7]});
    conv.unsubscribe(c.sbf);
}
BENCHMARK(BM_NavGE32)->Unit(benchmark::kMicrosecond);

void BM_NavLE36(benchmark::State& state) {
    NavBenchCentres c;
    SbfConverterLE conv;
    conv.subscribe(c.sbf);
    std::vector<Poco::AutoPtr<SbfNotification>> fill;
    // 71 to 106 gives 36 satellites; the timed one, index 7, is 78.
    for (std::uint8_t svid = 71; svid <= 106; ++svid)
        fill.push_back(navNotification<SbfNotificationGALNav>(navBlock(4002, 152, svid)));
    runFullStore(state, c, fill, {fill[7]});
    conv.unsubscribe(c.sbf);
}
BENCHMARK(BM_NavLE36)->Unit(benchmark::kMicrosecond);

void BM_NavNE24(benchmark::State& state) {
    NavBenchCentres c;
    SbfConverterNE conv;
    conv.subscribe(c.sbf);
    std::vector<Poco::AutoPtr<SbfNotification>> fill;
    for (std::uint8_t svid = 38; svid <= 61; ++svid)
        fill.push_back(navNotification<SbfNotificationGloNav>(navBlock(4004, 100, svid)));
    // Appended last, at index 24, so it is posted in the fill only and index 7 remains satellite
    // 45.
    fill.push_back(navNotification<SbfNotificationGloTime>(navBlock(4036, 40, 38)));
    runFullStore(state, c, fill, {fill[7]});
    conv.unsubscribe(c.sbf);
}
BENCHMARK(BM_NavNE24)->Unit(benchmark::kMicrosecond);

// One publication: the navigation block of a satellite and then its ionosphere block.
void BM_NavDE63(benchmark::State& state) {
    NavBenchCentres c;
    SbfConverterDE conv;
    conv.subscribe(c.sbf);
    std::vector<Poco::AutoPtr<SbfNotification>> fill;
    for (int i = 0; i < 63; ++i) {
        // The numbers come in two ranges: i = 0 to 39 gives 141 to 180, and i = 40 to 62 gives 223
        // to 245.
        const auto prn = static_cast<std::uint8_t>(i < 40 ? 141 + i : 223 + i - 40);
        fill.push_back(navNotification<SbfNotificationBdsNav>(navBlock(4081, 140, prn)));
        fill.push_back(navNotification<SbfNotificationBdsIon>(navBlock(4120, 48, prn)));
    }
    // Each satellite has two entries, so 14 and 15 are both blocks of i = 7, number 148. The
    // counters per publication cover the pair.
    runFullStore(state, c, fill, {fill[14], fill[15]});
    conv.unsubscribe(c.sbf);
}
BENCHMARK(BM_NavDE63)->Unit(benchmark::kMicrosecond);

void BM_NavBA63(benchmark::State& state) {
    NavBenchCentres c;
    SbfConverterBA conv;
    conv.subscribe(c.sbf);
    std::vector<Poco::AutoPtr<SbfNotification>> fill;
    for (int i = 0; i < 63; ++i)
        fill.push_back(navNotification<SbfNotificationBdsAlm>(
            navBlock(4119, 60, static_cast<std::uint8_t>(i < 40 ? 141 + i : 223 + i - 40))));
    // One entry per satellite here, so index 7 is number 148, the satellite that BM_NavDE63 times
    // too.
    runFullStore(state, c, fill, {fill[7]});
    conv.unsubscribe(c.sbf);
}
BENCHMARK(BM_NavBA63)->Unit(benchmark::kMicrosecond);

// The navigation blocks of the collected-blocks log through all fifteen converters, fresh each
// burst (the two-phase converters hold and flush as on a real start).
void BM_NavMegaTestBurst(benchmark::State& state) {
    const char* data = std::getenv("ZEK_SHARED_DATA");
    if (!data) {
        state.SkipWithError("ZEK_SHARED_DATA not set");
        return;
    }
    std::ifstream in(std::string(data) + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf", std::ios::binary);
    // With braces this cannot be parsed as a function declaration, and as the iterators do not
    // convert to bytes, the range constructor is chosen.
    const NavBytes log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<Poco::AutoPtr<SbfNotification>> blocks;
    for (auto& p : sbf::splitStream(log)) {
        if (!p.isBlock)
            continue;
        // Has to be read before the bytes are moved into the notification below.
        const std::uint16_t number = *sbf::BlockView(p.bytes).number();
        Poco::AutoPtr<SbfNotification> plain(
            new SbfNotification(std::make_shared<NavBytes>(std::move(p.bytes)), Poco::Timestamp(1000000)));
        auto typed = retypeSbfNotification(number, *plain);
        // A block for which retyping gives null is left out of the burst.
        if (typed)
            blocks.push_back(typed);
    }
    NavBenchCentres c;
    std::uint64_t allocated = 0, navigation = 0;
    for (auto _ : state) {
        // Building, subscribing and destroying the converters is kept out of the time. The
        // allocation counter is likewise read just before and just after the posts.
        state.PauseTiming();
        std::vector<std::unique_ptr<SbfConverter>> converters;
        converters.push_back(std::make_unique<SbfConverterGE>());
        converters.push_back(std::make_unique<SbfConverterIO>());
        converters.push_back(std::make_unique<SbfConverterGA>());
        converters.push_back(std::make_unique<SbfConverterBA>());
        converters.push_back(std::make_unique<SbfConverterDE>());
        converters.push_back(std::make_unique<SbfConverterLA>());
        converters.push_back(std::make_unique<SbfConverterNA>());
        converters.push_back(std::make_unique<SbfConverterNE>());
        converters.push_back(std::make_unique<SbfConverterLE>());
        converters.push_back(std::make_unique<SbfConverterQE>());
        converters.push_back(std::make_unique<SbfConverterQA>());
        converters.push_back(std::make_unique<SbfConverterUO>());
        converters.push_back(std::make_unique<SbfConverterWA>());
        converters.push_back(std::make_unique<SbfConverterWE>());
        converters.push_back(std::make_unique<SbfConverterWO>());
        for (auto& conv : converters)
            conv->subscribe(c.sbf);
        const auto before = static_cast<std::uint64_t>(g_allocations.load());
        state.ResumeTiming();
        for (const auto& n : blocks)
            c.sbf->postNotification(n);
        state.PauseTiming();
        allocated += static_cast<std::uint64_t>(g_allocations.load()) - before;
        // Unsubscribing comes before the converters are destroyed, so that the centre, which
        // outlives them, is not left with their observers.
        for (auto& conv : converters)
            conv->unsubscribe(c.sbf);
        converters.clear();
        // The timer must be running when the loop ends, since the library stops it itself after
        // the last iteration.
        state.ResumeTiming();
    }
    // Counted once, outside the loop, because each burst posts the same blocks. Other retyped
    // blocks are posted as well but add 0 here.
    for (const auto& n : blocks) {
        const auto number = n->blockNumber();
        navigation += number == 5891 || number == 5892 || number == 5893 || number == 5894 || number == 4002 ||
                      number == 4003 || number == 4031 || number == 4004 || number == 4005 || number == 4036 ||
                      number == 4081 || number == 4119 || number == 4120 || number == 5896 || number == 5897;
    }
    state.counters["navigation blocks/burst"] = benchmark::Counter(static_cast<double>(navigation));
    state.counters["allocations/burst"] =
        benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_NavMegaTestBurst)->Unit(benchmark::kMicrosecond);

}  // namespace
