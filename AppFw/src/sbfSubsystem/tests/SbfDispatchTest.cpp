/*
 * Runs blocks through the dispatch thread and checks what is counted, posted and shown to the
 * positioning hooks. Blocks enter either straight into the queue or over a local TCP connection
 * read by SBFMessagePublisher; SBFtoZEKConverter takes them from the queue on its own thread and
 * posts typed notifications on a centre, where recorders collect them. The hooks and the leap
 * seconds are process-wide, so a test that installs hooks takes them out again. Results are read
 * after the thread has been joined, or under a lock while it runs. The replay tests compare counts
 * per block number with an inventory of a recorded log.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include <Poco/NObserver.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>

#include "SbfInventory.h"
#include "TestSupport.h"
#include "gnsssim/Simulator.h"
#include "notification/NotificationCenter.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SBFMessagePublisher.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "util/TimeConversion.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

SbfNotification::Ptr plain(Bytes bytes, std::uint32_t flags = 0) {
    return SbfNotification::Ptr(
        new SbfNotification(std::make_shared<Bytes>(std::move(bytes)), Poco::Timestamp(0), flags));
}

// All blocks share one time of week, so these tests tell them apart by number, length or
// annotations.
Bytes blockWithId(std::uint16_t number, std::uint8_t revision, std::size_t length = 20) {
    return sbf::BlockWriter(number, revision, 1000, 2100).reserve(length).finish();
}

// Records the notifications of one class posted on a centre.
template <typename N>
struct Recorder {
    // Posts arrive on the dispatch thread while the test thread may call count. The tests read
    // seen directly, without the lock, only after finish has joined that thread.
    std::mutex m;
    std::vector<Poco::AutoPtr<N>> seen;
    void on(const Poco::AutoPtr<N>& n) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(n);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return seen.size();
    }
};

// The converter is built from center and queue, so both must stay declared before it.
struct Dispatch {
    std::shared_ptr<zek::NotificationCenter> center = std::make_shared<zek::NotificationCenter>();
    std::shared_ptr<SbfBlockQueue> queue = std::make_shared<SbfBlockQueue>();
    SBFtoZEKConverter converter{center, queue};
    Poco::Thread thread{"SBF_Converter"};

    void start() { thread.start(converter); }
    void finish() {
        // Waits at most 500 times 2 ms, about a second, for the queue to drain, since stopping
        // earlier could leave blocks behind. An empty queue only means that the last block was
        // taken; the join makes the counters final.
        for (int i = 0; i < 500 && !queue->empty(); ++i)
            Poco::Thread::sleep(2);
        converter.stop();
        thread.join();
    }
};

// Substitutes every PVTCartesian and ChannelStatus block with its own bytes and annotations.
struct Substitute : SbfPositioningHooks {
    // Plain integers suffice: the dispatch thread writes them and the test reads them after the
    // join.
    int baseCalls = 0, roverCalls = 0;
    void processForBase(SbfNotification*) override { ++baseCalls; }
    void processForRover(SbfNotification*) override { ++roverCalls; }
    SbfNotification::Ptr replaceToRoverSolution(SbfNotification* n) override {
        const auto number = n->blockNumber();
        // An empty pointer means no substitute, and the original block goes on.
        if (number != 4006 && number != 4013)
            return {};
        // 40 bytes against the 20 of the original, and flags 0x2, show in the posted notification
        // which of the two was used.
        auto r = plain(blockWithId(number, 0, 40), 0x2);
        r->satelliteFlags[5] = true;
        r->satelliteValues[5] = 7;
        r->statusBytes = {1, 2, 3, 4};
        return r;
    }
};

}  // namespace

TEST(SbfDispatch, PostsByBlockNumberAndPassesTheRestOnlyToTheHooks) {
    Dispatch d;
    Recorder<SbfNotificationPvtCartesian> pvt;
    Recorder<SbfNotification> all;
    d.center->addObserver(Poco::NObserver<Recorder<SbfNotificationPvtCartesian>, SbfNotificationPvtCartesian>(
        pvt, &Recorder<SbfNotificationPvtCartesian>::on));
    // Observing the base class catches posts of any derived kind, so this recorder also shows that
    // nothing else was posted.
    d.center->addObserver(
        Poco::NObserver<Recorder<SbfNotification>, SbfNotification>(all, &Recorder<SbfNotification>::on));
    d.start();
    // Revision 2 sits above the 13 bits of the block number: 2 * 8192 + 4006 = 0x4FA6. The lookup
    // must strip it to find the class for 4006.
    d.queue->enqueueNotification(plain(blockWithId(4006, 2)));  // ID 0x4FA6
    d.queue->enqueueNotification(plain(blockWithId(4024, 0)));  // no class
    Bytes badSync = blockWithId(4006, 0);
    badSync[0] = 'X';
    d.queue->enqueueNotification(plain(badSync));
    Bytes badLength = blockWithId(4006, 0);
    // Byte 6 is the low byte of the header's length field; 22 disagrees with the 20 bytes present.
    badLength[6] = 22;
    d.queue->enqueueNotification(plain(badLength));
    d.finish();
    EXPECT_EQ(pvt.count(), 1u);
    EXPECT_EQ(all.count(), 1u);
    // Three blocks carried the number 4006, but the two damaged ones are dropped before counting.
    // 4024 is counted although nothing is posted for it.
    EXPECT_EQ(d.converter.dispatchedCount(4006), 1u);
    EXPECT_EQ(d.converter.dispatchedCount(4024), 1u);
    EXPECT_EQ(d.converter.dispatchedTotal(), 2u);
}

TEST(SbfDispatch, RoverSubstitutesKeepTheirTypeAndOnlyChannelStatusKeepsItsMaps) {
    auto hooks = std::make_shared<Substitute>();
    // The hooks are set before the dispatch thread starts, so the first block already meets them.
    SBFtoZEKConverter::setPositioningHooks(hooks);
    Dispatch d;
    Recorder<SbfNotificationPvtCartesian> pvt;
    Recorder<SbfNotificationChannelStatus> cs;
    d.center->addObserver(Poco::NObserver<Recorder<SbfNotificationPvtCartesian>, SbfNotificationPvtCartesian>(
        pvt, &Recorder<SbfNotificationPvtCartesian>::on));
    d.center->addObserver(
        Poco::NObserver<Recorder<SbfNotificationChannelStatus>, SbfNotificationChannelStatus>(
            cs, &Recorder<SbfNotificationChannelStatus>::on));
    d.start();
    d.queue->enqueueNotification(plain(blockWithId(4006, 0)));
    d.queue->enqueueNotification(plain(blockWithId(4013, 0)));
    d.finish();
    // The hooks are static in the converter and would otherwise act on the blocks of later tests.
    SBFtoZEKConverter::setPositioningHooks(nullptr);
    ASSERT_EQ(pvt.count(), 1u);
    ASSERT_EQ(cs.count(), 1u);
    EXPECT_EQ(pvt.seen[0]->flags, 0x2u);
    EXPECT_EQ(pvt.seen[0]->block->size(), 40u);
    // The substitute for 4006 had a satellite flag set as well, but only ChannelStatus passes the
    // maps on.
    EXPECT_TRUE(pvt.seen[0]->satelliteFlags.empty());
    EXPECT_EQ(cs.seen[0]->satelliteValues.at(5), 7);
    EXPECT_TRUE(cs.seen[0]->satelliteFlags.at(5));
    EXPECT_EQ(cs.seen[0]->statusBytes[3], 4);
    EXPECT_EQ(hooks->roverCalls, 2);
    EXPECT_EQ(hooks->baseCalls, 0);
}

TEST(SbfDispatch, LeapSecondsFollowEveryChangeAndShortBlocksAreIgnored) {
    Dispatch d;
    d.start();
    auto gpsUtc = [](std::int8_t leap) {
        return sbf::BlockWriter(5894, 0, 1000, 2100).reserve(40).i1(sbf::gps_utc::DeltaTLs, leap).finish();
    };
    d.queue->enqueueNotification(plain(gpsUtc(17)));
    d.finish();
    EXPECT_EQ(static_cast<std::int32_t>(TimeConversion::_leap_S.load()), 17);
    EXPECT_EQ(static_cast<std::int32_t>(TimeConversion::_leap_uS.load()), 17000000);

    // finish has stopped the first converter and joined its thread, so a new set is needed for the
    // second value.
    Dispatch d2;
    d2.start();
    // The short block comes first, so the 18 below also proves that the dispatch carried on after
    // it.
    d2.queue->enqueueNotification(plain(blockWithId(5894, 0, 16)));  // too short for the field
    d2.queue->enqueueNotification(plain(gpsUtc(18)));
    d2.finish();
    EXPECT_EQ(static_cast<std::int32_t>(TimeConversion::_leap_S.load()), 18);
    EXPECT_EQ(static_cast<std::int32_t>(TimeConversion::_leap_mS.load()), 18000);
}

namespace {

// The time of week of every block the positioning hooks see, in the order they see them.
struct SeenOrder : SbfPositioningHooks {
    std::mutex m;
    std::vector<std::uint32_t> tows;
    // Called on the dispatch thread for each block, with or without a notification class, which is
    // why the order is recorded here and not from the posts.
    void posRecalculationToPC(SbfNotification* n) override {
        std::lock_guard<std::mutex> lock(m);
        tows.push_back(sbf::BlockView(*n->block).tow().value_or(0));
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m);
        return tows.size();
    }
    // Must not hold the mutex itself, because count locks it and std::mutex is not recursive.
    // After 20 seconds it gives up and returns false, so a lost block fails the test instead of
    // hanging it.
    bool waitFor(std::size_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (count() < n && std::chrono::steady_clock::now() < deadline)
            Poco::Thread::sleep(2);
        return count() >= n;
    }
};

}  // namespace

// The blocks of one read travel to the dispatch thread together; they must keep the order they
// were read in across the hand-overs, and a block that comes alone must not wait for company.
TEST(SbfDispatch, BlocksOfOneReadAndALoneBlockArriveInTheOrderRead) {
    auto order = std::make_shared<SeenOrder>();
    SBFtoZEKConverter::setPositioningHooks(order);
    // Port 0 lets the system choose a free one. The socket listens from here on, so the publisher
    // can connect before acceptConnection is called.
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    Dispatch d;
    Recorder<SbfNotification> posted;
    d.center->addObserver(
        Poco::NObserver<Recorder<SbfNotification>, SbfNotification>(posted, &Recorder<SbfNotification>::on));
    d.start();
    SBFMessagePublisher publisher(nullptr, d.queue);
    publisher.overrideEndpoint("127.0.0.1", server.address().port());
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    Poco::Net::StreamSocket module = server.acceptConnection();

    // More blocks than one hand-over takes, with and without a notification class.
    const std::uint16_t numbers[] = {4006, 4024, 4027, 5922, 4013};
    // One more than three full hand-overs, so a remainder of a single block has to get through
    // too.
    const std::size_t burst = 3 * SBFMessagePublisher::kHeldBlocks + 1;
    Bytes stream;
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < burst; ++i) {
        // Rising times of week identify each block, which makes any swap or loss visible in the
        // final comparison.
        const auto tow = static_cast<std::uint32_t>(1000 + i);
        const Bytes b = sbf::BlockWriter(numbers[i % std::size(numbers)], 0, tow, 2100).reserve(24).finish();
        stream.insert(stream.end(), b.begin(), b.end());
        expected.push_back(tow);
    }
    module.sendBytes(stream.data(), static_cast<int>(stream.size()));
    // The lone block is sent only after the whole burst has been seen, so no other block can push
    // it along.
    ASSERT_TRUE(order->waitFor(burst));
    const Bytes lone = sbf::BlockWriter(4006, 0, 9000, 2100).reserve(24).finish();
    module.sendBytes(lone.data(), static_cast<int>(lone.size()));
    expected.push_back(9000);
    EXPECT_TRUE(order->waitFor(burst + 1));

    // The publisher stops first so that nothing more enters the queue while finish drains it.
    publisher.stop();
    d.finish();
    SBFtoZEKConverter::setPositioningHooks(nullptr);
    EXPECT_EQ(order->tows, expected);
    // Dispatch counts blocks with and without a class. Indices 1, 6, 11 and so on carry 4024, so a
    // burst of 7 would hold (7 + 3) / 5 = 2 of them, leaving 8 - 2 = 6 posts with the lone 4006.
    EXPECT_EQ(d.converter.dispatchedTotal(), burst + 1);
    // 4024 has no class; every other block is posted.
    EXPECT_EQ(posted.count(), burst + 1 - (burst + 3) / 5);
    // The lone block enters after the burst has drained, so the depth cannot exceed the burst.
    EXPECT_GE(publisher.maxQueueDepth(), 1u);
    EXPECT_LE(publisher.maxQueueDepth(), burst);
}

TEST(SbfDispatch, SatelliteNumbersMapToReceiverIndices) {
    // Pairs of satellite number and expected index. 0, 1 and 250 stay as they are, 63 and 68 drop
    // by one (68 - 1 = 67), and others such as 62 to 70 jump elsewhere.
    const std::vector<std::pair<int, int>> cases = {
        {62, 70}, {63, 62},   {141, 203}, {178, 107}, {198, 141}, {0, 0},     {250, 250}, {1, 1},
        {68, 67}, {181, 193}, {191, 169}, {216, 176}, {223, 110}, {233, 245}, {245, 244}};
    for (const auto& [svid, usi] : cases) {
        EXPECT_EQ(SBFtoZEKConverter::convertSVID2USI(static_cast<unsigned char>(svid)), usi) << svid;
    }
}

namespace {

void replayAndCount(const std::string& dataDir, const std::string& file, std::map<int, int> expected) {
    // A failed ASSERT leaves only this helper, not the test that called it. An empty inventory
    // would make the count comparisons pass without checking a block.
    ASSERT_FALSE(expected.empty());
    gnsssim::SimSettings s;
    // With 0 the ports are chosen at start, so the real one is read from sbfPort after sim.start.
    s.commandPort = 0;
    s.sbfPort = 0;
    s.nmeaPort = 0;
    s.replayFile = dataDir + "/" + file;
    // As fast as the link takes it, unless a figure at a given pace is wanted (100 = 100 epochs/s
    // for a 1 Hz log).
    const char* pace = std::getenv("ZEK_SBF_REPLAY_PACE");
    s.pace = pace != nullptr ? std::atof(pace) : 0;
    // A second round would double the counts, and a replay that began before the publisher
    // connected would lose its first blocks.
    s.loop = false;
    s.replayWaitsForClient = true;
    gnsssim::Simulator sim(s);
    sim.start();

    Dispatch d;
    d.start();
    SBFMessagePublisher publisher(nullptr, d.queue);
    publisher.overrideEndpoint("127.0.0.1", static_cast<unsigned short>(sim.sbfPort()));
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());

    int total = 0;
    for (const auto& [n, c] : expected)
        total += c;
    // Waits up to 3000 times 10 ms, about 30 seconds. Running out of time is no failure here; the
    // counts below then come out too low.
    for (int i = 0; i < 3000 && d.converter.dispatchedTotal() < static_cast<std::uint64_t>(total); ++i) {
        Poco::Thread::sleep(10);
    }
    Poco::Thread::sleep(100);  // nothing more may follow
    publisher.stop();
    d.finish();
    sim.stop();

    std::uint64_t sum = 0;
    for (const auto& [number, count] : expected) {
        EXPECT_EQ(d.converter.dispatchedCount(static_cast<std::uint16_t>(number)),
                  static_cast<std::uint32_t>(count))
            << "block " << number;
        sum += d.converter.dispatchedCount(static_cast<std::uint16_t>(number));
    }
    // The loop visits only expected numbers, so a block of any other number makes the total larger
    // than the sum.
    EXPECT_EQ(sum, d.converter.dispatchedTotal());
    // A dropped link and reconnect during the replay could hide lost blocks, so exactly one
    // connection is required.
    EXPECT_EQ(publisher.counters().connections.load(), 1u);
    // Replayed as fast as the link takes it; the depth is a figure to read, not a bound.
    std::cout << "blocks " << sum << ", deepest queue " << publisher.maxQueueDepth() << std::endl;
}

}  // namespace

TEST(SbfDispatchRealLogs, EveryValidBlockOfTheMosaicLogReachesDispatch) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const std::string file = "sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    auto expected = sbfInventory(dir, file);
    // Checked before the next step, which may add a new key to the map.
    ASSERT_EQ(expected.size(), 48u);
    expected[5894] += 1;  // the simulator adds a GPSUtc block to logs without one
    replayAndCount(dir, file, expected);
}

TEST(SbfDispatchRealLogs, DamagedBlocksOfTheBaseLogAreRejectedWithoutLosingTheGoodOnes) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const std::string file = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";
    auto expected = sbfInventory(dir, file);
    int total = 0;
    for (const auto& [n, c] : expected)
        total += c;
    // Pins the number of valid blocks, so that a changed log or inventory is noticed here and not
    // taken over as the new expectation.
    ASSERT_EQ(total, 23734);
    replayAndCount(dir, file, expected);
}
