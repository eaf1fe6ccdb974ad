/*
 * Measures heap allocations on the way from queued SBF blocks to posted notifications, by reading
 * a global counter before and after a dispatch. One test replays a recorded log through the real
 * converters, one queues small epochs by hand, and the last drives SbfNotificationPool directly
 * through its retype and settle calls. The zero counts hold only after warm-up passes, and filling
 * the queue is kept outside the measured span. The pool may refill a notification only when no
 * receiver still holds it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "notification/KindObserver.h"
#include "notification/NotificationCenter.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/bench/SbfLogRun.h"

// Counted by the allocation counter linked into this test binary.
extern std::atomic<long long> g_allocations;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The time of week doubles as the timestamp in microseconds, so a check can tell from either which
// block a notification carries.
SbfNotification::Ptr plain(std::uint16_t number, std::uint32_t tow) {
    return SbfNotification::Ptr(new SbfNotification(
        std::make_shared<Bytes>(sbf::BlockWriter(number, 0, tow, 2100).reserve(40).finish()),
        Poco::Timestamp(tow)));
}

// With keep set it holds a reference to each notification, which stops the pool from refilling
// them.
struct Sink {
    int seen = 0;
    std::vector<SbfNotification::Ptr> kept;
    bool keep = false;
    void on(const Poco::AutoPtr<SbfNotification>& n) {
        ++seen;
        if (keep)
            kept.push_back(n);
    }
};

struct Counts {
    long long allocations = 0;
    std::uint64_t posts = 0;
};

Counts countedPass(sbfbench::DispatchPasses& passes) {
    // Refilling happens before the counter is read, so its own allocations stay out of the result.
    passes.refill();
    const long long before = g_allocations.load();
    const std::uint64_t posts = passes.dispatch();
    return {g_allocations.load() - before, posts};
}

}  // namespace

// Every converter of the receiver behind the dispatch, over the 42-s mosaic log once warm: the
// dispatch, the posts and the converters allocate nothing.
TEST(SbfDispatchAllocations, TheConvertersAndThePostsAllocateNothingOnceWarm) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    sbfbench::loadConfig();
    const std::string path = dir + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    sbfbench::DispatchPasses alone(path);
    ASSERT_GT(alone.blocks(), 1000u);
    // A receiver that does nothing: the posts are delivered, and what is counted is the dispatch
    // and the post alone.
    struct BlockSink {
        void on(const Poco::AutoPtr<SbfNotification>&) {}
    } blockSink;
    alone.centre->addObserver(KindObserver<BlockSink, SbfNotification>(blockSink, &BlockSink::on));
    // The result is dropped on purpose, as the first pass may still allocate; only the second is
    // judged.
    countedPass(alone);
    const Counts dispatchOnly = countedPass(alone);
    alone.centre->removeObserver(KindObserver<BlockSink, SbfNotification>(blockSink, &BlockSink::on));

    sbfbench::DispatchPasses withConverters(path);
    sbfbench::LogConverters converters;
    converters.subscribe(withConverters.centre);
    countedPass(withConverters);
    const Counts warm = countedPass(withConverters);
    // A second measured pass shows that zero is the steady state and not luck of one pass.
    const Counts again = countedPass(withConverters);
    converters.unsubscribe(withConverters.centre);
    // Without this a pass that posted nothing would also show zero allocations.
    EXPECT_GT(warm.posts, 3000u);
    EXPECT_EQ(dispatchOnly.allocations, 0);
    EXPECT_EQ(warm.allocations, 0);
    EXPECT_EQ(again.allocations, 0);
}

// After the first epochs the dispatch thread, its posts included, allocates nothing.
TEST(SbfDispatchAllocations, NothingPerPostOnceWarm) {
    auto centre = std::make_shared<zek::NotificationCenter>();
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFtoZEKConverter dispatch(centre, queue);
    Sink sink;
    // Room is taken in advance because push_back runs inside the measured dispatch and would
    // otherwise be counted when the vector grows.
    sink.kept.reserve(64);
    centre->addObserver(KindObserver<Sink, SbfNotification>(sink, &Sink::on));
    // PVTCartesian, PVTGeodetic, MeasEpoch, ChannelStatus are posted; 4024 has no class.
    const std::uint16_t epoch[] = {4006, 4007, 4027, 4013, 4024};
    const auto enqueueEpoch = [&](std::uint32_t tow) {
        for (std::uint16_t number : epoch)
            queue->enqueueNotification(plain(number, tow));
    };
    // Three epochs are queued before one dispatch, so the warm-up also covers a longer queue than
    // the measured calls meet.
    for (std::uint32_t tow = 0; tow < 3; ++tow)
        enqueueEpoch(tow);
    dispatch.dispatchQueued();

    const auto allocationsOfDispatch = [&](std::uint32_t tow) {
        // Building the blocks allocates, so it comes before the counter is read. The dispatch runs
        // on this thread.
        enqueueEpoch(tow);
        const long long before = g_allocations.load();
        dispatch.dispatchQueued();
        return g_allocations.load() - before;
    };
    EXPECT_EQ(allocationsOfDispatch(10), 0);
    EXPECT_EQ(allocationsOfDispatch(11), 0);
    // Three warm-up epochs of four posts and two measured ones make 12 + 8 = 20; 4024 adds
    // nothing.
    EXPECT_EQ(sink.seen, 3 * 4 + 8);

    // A receiver that keeps what it gets costs one new notification per kept one in the next
    // epoch, and what it holds never changes.
    sink.keep = true;
    EXPECT_EQ(allocationsOfDispatch(12), 0);
    ASSERT_EQ(sink.kept.size(), 4U);
    // Copies of the bytes, not pointers, so that a later overwrite of a held block would show.
    std::vector<Bytes> held;
    for (const auto& n : sink.kept)
        held.push_back(*n->block);
    sink.keep = false;
    // The four notifications of epoch 12 are still held, so each of the four posted kinds needs a
    // new one. The epoch after that finds those free again and costs nothing.
    EXPECT_EQ(allocationsOfDispatch(13), 4);
    EXPECT_EQ(allocationsOfDispatch(14), 0);
    for (std::size_t i = 0; i < held.size(); ++i) {
        ASSERT_TRUE(sink.kept[i]->block);
        EXPECT_EQ(*sink.kept[i]->block, held[i]);
        EXPECT_EQ(sink.kept[i]->timestamp, Poco::Timestamp(12));
    }
}

TEST(SbfNotificationPool, RefillsOnlyWhatNobodyHoldsAndTakesEachBlocksOwnAnnotations) {
    SbfNotificationPool pool;
    // 4024 has no notification class, so there is nothing to retype to.
    EXPECT_TRUE(pool.retype(4024, *plain(4024, 1)).isNull());

    auto first = plain(4006, 1);
    first->flags = 0x2;
    first->satelliteFlags[3] = true;
    SbfNotification::Ptr a = pool.retype(4006, *first);
    ASSERT_FALSE(a.isNull());
    EXPECT_NE(dynamic_cast<SbfNotificationPvtCartesian*>(a.get()), nullptr);
    EXPECT_EQ(a->flags, 0x2U);
    // The flags carry over to a PVTCartesian, the satellite maps do not; the block is moved out of
    // the source, not copied.
    EXPECT_TRUE(a->satelliteFlags.empty());
    EXPECT_FALSE(first->block);
    SbfNotification::Ptr keptByReceiver = a;
    // A receiver wrote into it; the next user must not see that.
    a->satelliteValues[9] = 4;
    pool.settle(a);
    ASSERT_TRUE(keptByReceiver->block);

    SbfNotification::Ptr b = pool.retype(4006, *plain(4006, 2));
    // The first one is still held, so the pool must hand out another object and leave the held
    // one's timestamp alone.
    EXPECT_NE(b.get(), keptByReceiver.get());
    EXPECT_EQ(keptByReceiver->timestamp, Poco::Timestamp(1));
    // A raw pointer adds no reference; a second Ptr would look like a receiver and keep the block
    // from being let go.
    SbfNotification* second = b.get();
    pool.settle(b);
    EXPECT_FALSE(second->block) << "nobody kept it, so its block is let go at once";

    // With the last outside reference gone the object may be used again, and neither flags 0x2 nor
    // the value written for satellite 9 may show up in the next block.
    keptByReceiver = nullptr;
    SbfNotification::Ptr c = pool.retype(4006, *plain(4006, 3));
    EXPECT_EQ(c->timestamp, Poco::Timestamp(3));
    EXPECT_EQ(c->flags, 0U);
    EXPECT_TRUE(c->satelliteValues.empty());
    ASSERT_TRUE(c->block);
    EXPECT_EQ(sbf::BlockView(*c->block).tow(), 3U);
    pool.settle(c);

    // ChannelStatus is the kind that does take over the maps and the status bytes, but the next
    // block without annotations must not inherit them.
    auto annotated = plain(4013, 4);
    annotated->satelliteFlags[5] = true;
    annotated->satelliteValues[5] = 7;
    annotated->statusBytes = {1, 2, 3, 4};
    SbfNotification::Ptr cs = pool.retype(4013, *annotated);
    EXPECT_NE(dynamic_cast<SbfNotificationChannelStatus*>(cs.get()), nullptr);
    EXPECT_EQ(cs->satelliteValues.at(5), 7);
    EXPECT_EQ(cs->statusBytes[3], 4);
    pool.settle(cs);
    SbfNotification::Ptr bare = pool.retype(4013, *plain(4013, 5));
    EXPECT_TRUE(bare->satelliteFlags.empty());
    EXPECT_TRUE(bare->satelliteValues.empty());
    EXPECT_EQ(bare->statusBytes, (std::array<std::uint8_t, 4>{}));
}
