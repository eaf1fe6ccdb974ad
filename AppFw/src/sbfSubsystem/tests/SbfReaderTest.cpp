#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <fmt/format.h>

#include "LogCapture.h"
#include "ManualClock.h"
#include "mosaicSubsystem/ProcessAbort.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SBFMessagePublisher.h"
#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/SbfNotification.h"
#include "sbfSubsystem/SbfStreamDamage.h"
#include "util/EpochUtil.h"
#include "TestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes block(std::uint16_t number, std::uint32_t tow, std::uint16_t wnc, std::size_t length = 20) {
    return sbf::BlockWriter(number, 0, tow, wnc).reserve(length).finish();
}

// Serves one connection with the given bytes, then keeps it open until the test ends. With a
// piece size, the bytes go out in pieces of it a millisecond apart, so the reader gets them in
// many reads that end inside blocks.
class OneShotServer {
  public:
    explicit OneShotServer(Bytes bytes, std::size_t piece = 0)
        : _server(Poco::Net::SocketAddress("127.0.0.1", 0)), _bytes(std::move(bytes)) {
        _thread = std::thread([this, piece] {
            try {
                Poco::Net::StreamSocket s = _server.acceptConnection();
                s.setNoDelay(true);
                const std::size_t step = piece == 0 ? _bytes.size() : piece;
                for (std::size_t at = 0; at < _bytes.size() && !_done; at += step) {
                    const std::size_t n = std::min(step, _bytes.size() - at);
                    s.sendBytes(_bytes.data() + at, static_cast<int>(n));
                    if (piece != 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                while (!_done)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            } catch (...) {
            }
        });
    }
    ~OneShotServer() {
        _done = true;
        _thread.join();
    }
    unsigned short port() const { return _server.address().port(); }

  private:
    Poco::Net::ServerSocket _server;
    Bytes _bytes;
    std::atomic<bool> _done{false};
    std::thread _thread;
};

std::vector<SbfNotification::Ptr> drain(SbfBlockQueue& q, std::size_t want) {
    std::vector<SbfNotification::Ptr> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (out.size() < want && std::chrono::steady_clock::now() < deadline) {
        Poco::AutoPtr<Poco::Notification> n(q.waitDequeueNotification(50));
        if (n.isNull())
            continue;
        // The blocks of one read come as one entry.
        if (auto batch = n.cast<SbfBlockBatch>(); !batch.isNull())
            out.insert(out.end(), batch->blocks.begin(), batch->blocks.end());
        else
            out.push_back(n.cast<SbfNotification>());
    }
    return out;
}

void append(Bytes& to, const Bytes& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// What a publisher hands on (at most `want` blocks) when it reads `stream` from a module that
// keeps the connection open afterwards, with its counters.
struct ReadBack {
    bool connected = false;
    std::vector<SbfNotification::Ptr> blocks;
    std::uint64_t badCrc = 0, badLength = 0, falseSync = 0, connections = 0;
};

ReadBack readThrough(const Bytes& stream, std::size_t want) {
    OneShotServer server(stream);
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    publisher.overrideEndpoint("127.0.0.1", server.port());
    publisher.start(5000);
    ReadBack r;
    r.connected = publisher.isConnected();
    if (r.connected)
        r.blocks = drain(*queue, want);
    publisher.stop();
    r.badCrc = publisher.counters().badCrc.load();
    r.badLength = publisher.counters().badLength.load();
    r.falseSync = publisher.counters().falseSync.load();
    r.connections = publisher.counters().connections.load();
    return r;
}

}  // namespace

TEST(SbfReader, DamagedBlocksAreDroppedWithoutLosingTheirNeighbours) {
    Bytes stream = {'x', '$', 'y'};  // odd junk: the sync lies at an odd offset
    append(stream, block(4006, 1000, 2100));
    Bytes badCrc = block(4007, 2000, 2100);
    badCrc[2] ^= 0xFF;
    append(stream, badCrc);
    Bytes oddLength = block(4001, 3000, 2100);
    oddLength[6] = 10;  // Length 10: not a multiple of 4
    append(stream, oddLength);
    Bytes tooShort = block(4001, 3000, 2100);
    tooShort[6] = 12;  // no room for the time stamp
    append(stream, tooShort);
    append(stream, block(5922, 4000, 2100));
    Bytes withDnu = block(4013, sbf::kDnuU4, 2100);
    append(stream, withDnu);

    const ReadBack r = readThrough(stream, 3);
    ASSERT_TRUE(r.connected);
    const auto& got = r.blocks;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0]->blockNumber(), 4006);
    EXPECT_EQ(got[1]->blockNumber(), 5922);
    EXPECT_EQ(got[2]->blockNumber(), 4013);
    EXPECT_EQ(got[0]->timestamp.epochMicroseconds(),
              (static_cast<Poco::Int64>(315964800) + 2100LL * 604800) * 1000000 + 1000 * 1000LL);
    EXPECT_EQ(got[2]->timestamp.epochMicroseconds(), 0);
    EXPECT_EQ(r.badCrc, 1u);
    EXPECT_EQ(r.badLength, 2u);
    EXPECT_EQ(r.connections, 1u);  // the damage cost no reconnection
    EXPECT_NE(got[0]->block, got[1]->block);
}

// A false sync announcing the largest length must not hold back the valid blocks behind it: the
// module keeps the connection open and never sends the 65 532 bytes it seems to promise.
TEST(SbfReader, ValidBlocksBehindAFalseSyncComeOutAtOnce) {
    Bytes stream = {'$', '@', 0x12, 0x34, 0xA5, 0x0F, 0xFC, 0xFF};  // Length 65 532
    append(stream, {'\r', '\n', 'C', 'O', 'M', '1', '>'});
    Bytes lateSync = {'$', '@', 0, 0, 0xA7, 0x0F, 0x00, 0x10};  // a second false one, 4096 bytes
    append(stream, lateSync);
    append(stream, block(4006, 1000, 2100));
    append(stream, block(4007, 2000, 2100, 64));
    append(stream, block(5922, 3000, 2100));

    const ReadBack r = readThrough(stream, 3);
    ASSERT_TRUE(r.connected);
    ASSERT_EQ(r.blocks.size(), 3u);
    EXPECT_EQ(r.blocks[0]->blockNumber(), 4006);
    EXPECT_EQ(r.blocks[1]->blockNumber(), 4007);
    EXPECT_EQ(r.blocks[2]->blockNumber(), 5922);
    EXPECT_GE(r.falseSync, 1u);
    EXPECT_EQ(r.connections, 1u);
}

// The same when every byte the false sync announces is already in (a reader behind the stream):
// it is counted and skipped as a false sync, not as a block with a bad CRC.
TEST(SbfReader, AFalseSyncWhoseWholeSpanCameInOneReadIsAFalseSync) {
    Bytes stream = {'$', '@', 0x12, 0x34, 0xA5, 0x0F, 0x00, 0x02};  // Length 512
    append(stream, block(4006, 1000, 2100));
    while (stream.size() < 8 + 1024)
        append(stream, block(4007, 2000, 2100));
    const std::size_t blocks = (stream.size() - 8) / block(4007, 2000, 2100).size();

    const ReadBack r = readThrough(stream, blocks);
    ASSERT_TRUE(r.connected);
    ASSERT_EQ(r.blocks.size(), blocks);
    EXPECT_EQ(r.blocks[0]->blockNumber(), 4006);
    EXPECT_EQ(r.falseSync, 1u);
    EXPECT_EQ(r.badCrc, 0u);
}

// A damaged block whose announced length runs over the good blocks behind it, and whose CRC over
// that span holds by chance: the blocks inside it show it false, and they come out, not it.
TEST(SbfReader, AFalseSyncWhoseCrcHoldsByChanceIsStillAFalseSync) {
    const Bytes inner = block(4007, 2000, 2100);
    Bytes candidate = block(4013, 1000, 2100, 16 + 3 * inner.size());
    for (std::size_t i = 0; i < 3; ++i)
        std::copy(inner.begin(), inner.end(),
                  candidate.begin() + 16 + static_cast<std::ptrdiff_t>(i * inner.size()));
    sbf::restoreCrc(candidate);
    ASSERT_TRUE(sbf::CRCIsValid(candidate.data()));
    Bytes stream = candidate;
    append(stream, block(5922, 3000, 2100));

    const ReadBack r = readThrough(stream, 4);
    ASSERT_TRUE(r.connected);
    ASSERT_EQ(r.blocks.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(r.blocks[i]->blockNumber(), 4007);
    EXPECT_EQ(r.blocks[3]->blockNumber(), 5922);
    EXPECT_EQ(r.falseSync, 1u);
}

// A module whose link garbles block after block (or a replay that runs hours of a damaged log
// through in a minute): the reader says the first damaged candidate of the stretch and then its
// counts, not a line a candidate, while its counters stay exact.
TEST(SbfReader, AStreamDamagedBlockAfterBlockIsSaidOnceAStretchWithItsCounts) {
    testsupport::ManualClock clock;  // still: the whole stream is one stretch
    constexpr std::uint64_t kRounds = 1500;  // blocks below the high-water mark: drain() hands none back
    Bytes stream;
    for (std::uint64_t i = 0; i < kRounds; ++i) {
        append(stream, block(4006, static_cast<std::uint32_t>(i), 2100));
        Bytes badCrc = block(4007, 2000, 2100);
        badCrc[2] ^= 0xFF;
        append(stream, badCrc);
        append(stream, {'$', '@', 0, 0, 0xA7, 0x0F, 10, 0});    // Length 10
        append(stream, {'$', '@', 0, 0, 0xA7, 0x0F, 0x40, 0});  // Length 64: the next block shows it false
    }
    append(stream, block(5922, 1, 2100));
    OneShotServer server(stream);
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    testsupport::LogCapture log("SbfMessageReader-SBFMessagePublisher");
    publisher.overrideEndpoint("127.0.0.1", server.port());
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    const auto got = drain(*queue, kRounds + 1);
    publisher.stop();
    ASSERT_EQ(got.size(), kRounds + 1);
    const SbfReaderCounters& c = publisher.counters();
    EXPECT_EQ(c.blocks, kRounds + 1);
    EXPECT_EQ(c.badCrc, kRounds);
    EXPECT_EQ(c.badLength, kRounds);
    EXPECT_EQ(c.falseSync, kRounds);
    EXPECT_EQ(log.count("Invalid CRC (block ID 4007 Length 20)"), 1u) << log.all().substr(0, 2000);
    EXPECT_EQ(log.count("Invalid (non-multiple of 4) SBF block length"), 0u);
    EXPECT_EQ(log.count("false SBF sync"), 0u);
    EXPECT_EQ(log.count(fmt::format("{} damaged SBF candidates since the first was logged ({} false syncs, {} bad "
                                    "CRCs, {} bad lengths), {} bytes skipped",
                                    3 * kRounds, kRounds, kRounds, kRounds, c.skippedBytes.load())),
              1u)
        << log.all().substr(0, 2000);
}

// The counts of a stretch come once the stream has run clean for a second, and once a minute
// while the damage lasts; a lone candidate was said in full by its own line.
TEST(SbfStreamDamage, ItsCountsComeAfterASecondCleanAndOnceAMinuteWhileItLasts) {
    testsupport::ManualClock clock;
    testsupport::LogCapture log("SbfStreamDamageTest");
    std::atomic<std::uint64_t> skipped{0};
    SbfStreamDamage damage(Poco::Logger::get("SbfStreamDamageTest"), skipped);
    const auto candidate = [&](SbfStreamDamage::Kind kind, std::uint64_t bytes) {
        skipped += bytes;
        return damage.occurs(kind, bytes);
    };
    skipped = 100;  // before the stretch: not its own
    EXPECT_TRUE(candidate(SbfStreamDamage::BadCrc, 1));
    EXPECT_FALSE(candidate(SbfStreamDamage::FalseSync, 40));
    damage.clean();
    clock.advance(std::chrono::milliseconds(900));
    EXPECT_FALSE(candidate(SbfStreamDamage::NoSync, 65536));  // within the second: the same stretch
    damage.clean();
    clock.advance(std::chrono::milliseconds(999));
    damage.clean();
    EXPECT_EQ(log.all(), "");
    clock.advance(std::chrono::milliseconds(1));
    damage.clean();
    EXPECT_EQ(log.all(), "3 damaged SBF candidates since the first was logged (1 false syncs, 1 bad CRCs, 1 runs of "
                         "65536 bytes without a sync), 65577 bytes skipped\n");
    EXPECT_FALSE(damage.open());

    // Damaged without an end: a count a minute.
    EXPECT_TRUE(candidate(SbfStreamDamage::BadLength, 1));
    for (int s = 0; s < 150; ++s) {
        clock.advance(std::chrono::seconds(1));
        EXPECT_FALSE(candidate(SbfStreamDamage::BadLength, 1));
    }
    EXPECT_EQ(log.count("SBF stream still damaged: "), 2u);
    EXPECT_EQ(log.count("SBF stream still damaged: 61 damaged SBF candidates"), 1u) << log.all();
    // A lone one, said by its own line: no count.
    damage.finish();
    EXPECT_TRUE(candidate(SbfStreamDamage::TooLarge, 0));
    damage.finish();
    EXPECT_EQ(log.count("damaged SBF candidates since"), 4u) << log.all();
}

TEST(SbfReader, StartReturnsAfterItsWaitWhenTheModuleRefusesAndStopEndsTheRetries) {
    // Claimed and never listened on: refused, whoever else runs beside.
    const auto port = static_cast<unsigned short>(testsupport::freeLoopbackPort());
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    publisher.overrideEndpoint("127.0.0.1", port);
    publisher.start(200);
    EXPECT_FALSE(publisher.isConnected());
    publisher.stop();
}

TEST(SbfReader, StopReturnsWhileTheReaderWaitsForData) {
    OneShotServer server(Bytes{});
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    publisher.overrideEndpoint("127.0.0.1", server.port());
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    auto stopped = std::async(std::launch::async, [&] { publisher.stop(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop waits for data";
    EXPECT_EQ(queue->size(), 0);
}

TEST(SbfReader, AQueueThatOnlyGrowsRequestsTheAbort) {
    std::vector<std::string> reasons;
    mosaic::setProcessAbortAction([&](const std::string& r) { reasons.push_back(r); });
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    const Bytes b = block(4006, 1000, 2100);
    BlockHeader_t header;
    header.length = static_cast<std::uint16_t>(b.size());
    for (std::size_t i = 0; i <= SBFMessagePublisher::kQueueAbort; ++i) {
        unsigned char* buf = nullptr;
        unsigned int size = 0;
        ASSERT_TRUE(publisher.onHeaderReceived(header, &buf, &size));
        std::copy(b.begin(), b.end(), buf);
        publisher.processMessage(buf, size);
        if (i + 1 == SBFMessagePublisher::kQueueAbort) {
            EXPECT_TRUE(reasons.empty());
        }
    }
    mosaic::setProcessAbortAction({});
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], "Generating core file. Reboot initiated.");
    queue->clear();
}

namespace {

// Takes what the publisher queued as the dispatch thread does (each batch's blocks counted off
// and let go), `perBlock` apart, and records the blocks' times of week.
struct SlowDispatch {
    SlowDispatch(SbfBlockQueue& q, std::size_t want, std::chrono::microseconds perBlock)
        : thread([this, &q, want, perBlock] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
              while (tows.size() < want && !done && std::chrono::steady_clock::now() < deadline) {
                  Poco::AutoPtr<Poco::Notification> n(q.waitDequeueNotification(50));
                  auto batch = n.cast<SbfBlockBatch>();
                  if (batch.isNull())
                      continue;
                  for (const auto& b : batch->blocks) {
                      std::this_thread::sleep_for(perBlock);
                      tows.push_back(sbf::BlockView(*b->block).u4(sbf::kOffsetTow).value_or(0));
                      batch->waiting->fetch_sub(1);
                  }
                  batch->blocks.clear();
              }
          }) {}
    ~SlowDispatch() {
        done = true;
        wait();
    }
    // Until it has taken what it wanted, or its deadline has passed.
    void wait() {
        if (thread.joinable())
            thread.join();
    }
    std::vector<std::uint32_t> tows;
    std::atomic<bool> done{false};
    std::thread thread;
};

// The reader waits above the high-water mark, and a read brings at most a chunk of the
// smallest blocks.
constexpr std::size_t kMostQueued =
    SBFMessagePublisher::kHighWater + SbfMessageReader<SBFMessagePublisher>::kChunk / 16;

Bytes numberedBlocks(std::size_t count) {
    Bytes stream;
    for (std::size_t i = 0; i < count; ++i)
        append(stream, block(4006, static_cast<std::uint32_t>(i), 2100));
    return stream;
}

// Hands blocks to the publisher one at a time, as a caller outside a read does: each is queued
// at once.
void handOver(SBFMessagePublisher& publisher, std::size_t count) {
    const Bytes b = block(4006, 1000, 2100);
    BlockHeader_t header;
    header.length = static_cast<std::uint16_t>(b.size());
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* buf = nullptr;
        unsigned int size = 0;
        ASSERT_TRUE(publisher.onHeaderReceived(header, &buf, &size));
        std::copy(b.begin(), b.end(), buf);
        publisher.processMessage(buf, size);
    }
}

}  // namespace

// A module that sends faster than the dispatch thread converts is held back by the socket while
// the queue is full: no abort, every block handed on in order, the queue never near the abort.
TEST(SbfReader, AModuleFasterThanTheDispatchThreadIsHeldBackNotAborted) {
    std::vector<std::string> reasons;
    mosaic::setProcessAbortAction([&](const std::string& r) { reasons.push_back(r); });
    const std::size_t count = 3 * SBFMessagePublisher::kQueueAbort;
    OneShotServer server(numberedBlocks(count));
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    publisher.overrideEndpoint("127.0.0.1", server.port());
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    {
        SlowDispatch dispatch(*queue, count, std::chrono::microseconds(20));
        dispatch.wait();
        ASSERT_EQ(dispatch.tows.size(), count);
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(dispatch.tows[i], i);
    }
    publisher.stop();
    mosaic::setProcessAbortAction({});
    EXPECT_TRUE(reasons.empty());
    EXPECT_GT(publisher.pauses(), 0u);
    EXPECT_LE(publisher.maxQueueDepth(), kMostQueued);
}

// A dispatch thread that takes nothing while the reader waits for room has stopped: the abort
// is asked once its time-out has passed, with the queue still far from the abort's depth.
TEST(SbfReader, ADispatchThreadThatTakesNothingAbortsAfterItsTimeOut) {
    std::vector<std::string> reasons;
    std::mutex m;
    mosaic::setProcessAbortAction([&](const std::string& r) {
        std::lock_guard<std::mutex> lock(m);
        reasons.push_back(r);
    });
    OneShotServer server(numberedBlocks(3 * SBFMessagePublisher::kQueueAbort));
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    // After the publisher has taken its logger, which sets the logger's channel and level.
    testsupport::LogCapture log("SBFMessagePublisher");
    publisher.overrideEndpoint("127.0.0.1", server.port());
    publisher.overrideStallAbortMs(300);
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    const auto asked = [&] {
        std::lock_guard<std::mutex> lock(m);
        return reasons.size();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (asked() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    publisher.stop();
    mosaic::setProcessAbortAction({});
    ASSERT_GE(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], "Generating core file. Reboot initiated.");
    EXPECT_LE(publisher.maxQueueDepth(), kMostQueued);
    EXPECT_EQ(log.count("SBF dispatch has taken none of"), reasons.size());
    queue->clear();
}

// A time in which no thread of the program ran (a machine that froze for 100 s) is no time in
// which the dispatch thread took nothing: the count starts again after it, and the abort comes
// only once the dispatch thread has had its whole time-out to take a block.
TEST(SbfReader, AFrozenMachineDoesNotCountTowardsTheStalledDispatchTimeOut) {
    struct FreezingClock : testsupport::ManualClock {
        int pauses = 0;
        std::function<void()> onPause;
        void sleepFor(std::chrono::milliseconds d) override {
            // The 5001st pause is the one in which the machine froze.
            advance(++pauses == 5001
                        ? std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(100))
                        : d);
            if (onPause)
                onPause();
        }
    } clock;
    const auto start = clock.now();
    std::vector<std::chrono::steady_clock::duration> asked;
    mosaic::setProcessAbortAction([&](const std::string&) { asked.push_back(clock.now() - start); });
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    testsupport::LogCapture log("SBFMessagePublisher");
    // Nobody takes any.
    handOver(publisher, SBFMessagePublisher::kHighWater + 1);
    // 5 s of waiting, the freeze, then 40 s more.
    clock.onPause = [&] {
        if (clock.pauses == 5000 + 1 + 40000)
            publisher.requestStop();
    };
    EXPECT_FALSE(publisher.waitForRoom());
    mosaic::setProcessAbortAction({});
    ASSERT_EQ(asked.size(), 1u) << log.all();
    EXPECT_GE(asked[0], std::chrono::seconds(5 + 100 + 30));
    EXPECT_LT(asked[0], std::chrono::seconds(5 + 100 + 31));
    EXPECT_EQ(log.count("SBF dispatch has taken none of 2049 queued blocks for 30000 ms"), 1u) << log.all();
    queue->clear();
}

// A queue above its warning level at every enqueue is said once, and its end with the count.
TEST(SbfReader, AQueueAboveItsWarningLevelIsSaidOnceAndItsEndWithTheCount) {
    testsupport::ManualClock clock;
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    testsupport::LogCapture log("SBFMessagePublisher");
    const Bytes b = block(4006, 1000, 2100);
    BlockHeader_t header;
    header.length = static_cast<std::uint16_t>(b.size());
    const auto one = [&] {
        unsigned char* buf = nullptr;
        unsigned int size = 0;
        ASSERT_TRUE(publisher.onHeaderReceived(header, &buf, &size));
        std::copy(b.begin(), b.end(), buf);
        publisher.processMessage(buf, size);
    };
    for (int i = 0; i < 100; ++i)
        one();
    EXPECT_EQ(publisher.queueWarnings(), 80u);
    EXPECT_EQ(log.count("SBFMessagePublisher: queueSize = "), 1u) << log.all();
    while (Poco::AutoPtr<Poco::Notification> n{queue->dequeueNotification()}) {
        if (auto batch = n.cast<SbfBlockBatch>(); !batch.isNull()) {
            batch->waiting->fetch_sub(batch->blocks.size());
            batch->blocks.clear();
        }
    }
    // Below the level, said once it has stayed there for a second.
    one();
    EXPECT_EQ(log.count("SBFMessagePublisher: queueSize = "), 1u);
    clock.advance(std::chrono::seconds(1));
    one();
    EXPECT_EQ(log.count("SBFMessagePublisher: queueSize = "), 2u);
    EXPECT_EQ(log.count("SBFMessagePublisher: queueSize = 2 (after 80 enqueues above 20)"), 1u) << log.all();
    queue->clear();
}

// Before it knows the time a module sends every block without one: said once, and the count once
// blocks with a time have come for a minute.
TEST(SbfReader, BlocksWithoutATimeAreSaidOnceAStretch) {
    testsupport::ManualClock clock;
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    testsupport::LogCapture log("SBFMessagePublisher");
    const auto one = [&](const Bytes& b) {
        BlockHeader_t header;
        header.length = static_cast<std::uint16_t>(b.size());
        unsigned char* buf = nullptr;
        unsigned int size = 0;
        ASSERT_TRUE(publisher.onHeaderReceived(header, &buf, &size));
        std::copy(b.begin(), b.end(), buf);
        publisher.processMessage(buf, size);
        queue->clear();
        clock.advance(std::chrono::milliseconds(100));
    };
    for (int i = 0; i < 200; ++i)
        one(block(4006, sbf::kDnuU4, 2100));
    EXPECT_EQ(log.count("Timestamp have Do-Not-Use value"), 1u);
    for (int i = 0; i < 700; ++i)
        one(block(4006, 1000, 2100));
    EXPECT_EQ(log.count("Timestamp have Do-Not-Use value (200 times since the first was logged)"), 1u) << log.all();
}

TEST(SbfReader, BlocksThatArriveInPiecesComeOutWholeAndInOrder) {
    // Lengths that shrink and grow again, so that buffers taken again are shorter or longer
    // than the block they held; the pieces end inside headers and bodies alike.
    std::vector<Bytes> sent;
    Bytes stream;
    for (std::uint32_t i = 0; i < 60; ++i) {
        sent.push_back(block(4007, 500 * (i + 1), 2100, 16 + 4 * ((i * 7) % 11)));
        append(stream, sent.back());
    }
    OneShotServer server(stream, 7);
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    publisher.overrideEndpoint("127.0.0.1", server.port());
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    // Each block is let go once compared, so its buffer is taken again for a later one.
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen < sent.size() && std::chrono::steady_clock::now() < deadline) {
        for (auto& n : drain(*queue, 1)) {
            ASSERT_LT(seen, sent.size());
            EXPECT_EQ(*n->block, sent[seen]) << seen;
            ++seen;
        }
    }
    publisher.stop();
    EXPECT_EQ(seen, sent.size());
    EXPECT_EQ(publisher.counters().badCrc + publisher.counters().badLength + publisher.counters().falseSync, 0u);
}

TEST(SbfReader, BlocksAConsumerStillHoldsAreNeverRefilled) {
    // More blocks than the publisher keeps buffers and notifications for, so that it refills
    // those let go while every other one is still held.
    Bytes stream;
    constexpr std::uint32_t kBlocks = 200;
    for (std::uint32_t i = 0; i < kBlocks; ++i)
        append(stream, block(4006, 1000 * (i + 1), 2100, 20 + 4 * (i % 5)));
    OneShotServer server(stream);
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    publisher.overrideEndpoint("127.0.0.1", server.port());
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    std::vector<SbfNotification::Ptr> held;
    std::uint32_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen < kBlocks && std::chrono::steady_clock::now() < deadline) {
        for (auto& n : drain(*queue, 1)) {
            ASSERT_EQ(sbf::BlockView(*n->block).u4(sbf::kOffsetTow).value_or(0), 1000 * (seen + 1)) << seen;
            if (seen % 2 == 0)
                held.push_back(n);
            ++seen;
        }
    }
    publisher.stop();
    ASSERT_EQ(seen, kBlocks);
    for (std::size_t k = 0; k < held.size(); ++k) {
        const sbf::BlockView view(*held[k]->block);
        EXPECT_EQ(view.u4(sbf::kOffsetTow).value_or(0), 1000 * (2 * k + 1)) << k;
        EXPECT_EQ(held[k]->block->size(), 20 + 4 * ((2 * k) % 5)) << k;
    }
}

namespace {

// Plain blocks of their own time stamp: 1, 2, ... in order.
Poco::AutoPtr<SbfNotification> numbered(std::uint32_t n) {
    return new SbfNotification(std::make_shared<Bytes>(block(4006, n, 2100)), Poco::Timestamp(n));
}
std::uint32_t numberOf(Poco::Notification* n) {
    Poco::AutoPtr<Poco::Notification> owned(n);
    auto block = owned.cast<SbfNotification>();
    return block.isNull() ? 0 : static_cast<std::uint32_t>(block->timestamp.epochMicroseconds());
}

}  // namespace

TEST(SbfBlockQueue, EntriesQueuedWithoutAWakeUpAreTakenByAConsumerThatComesByItself) {
    SbfBlockQueue q;
    q.enqueueNotification(numbered(1), false);
    q.enqueueNotification(numbered(2), false);
    EXPECT_EQ(q.wakeUps(), 0u);
    // Awake already (or at the end of a timed wait): what is queued is taken, in order.
    EXPECT_EQ(numberOf(q.waitDequeueNotification()), 1u);
    EXPECT_EQ(numberOf(q.waitDequeueNotification(1)), 2u);
    EXPECT_EQ(q.dequeueNotification(), nullptr);

    // A sleeping consumer is brought by the hand-over that asks for it, and finds the quiet
    // entries before it.
    std::vector<std::uint32_t> taken;
    std::thread consumer([&] {
        while (taken.size() < 3)
            taken.push_back(numberOf(q.waitDequeueNotification()));
    });
    q.enqueueNotification(numbered(3), false);
    q.enqueueNotification(numbered(4), false);
    q.enqueueNotification(numbered(5), true);
    consumer.join();
    EXPECT_EQ(taken, (std::vector<std::uint32_t>{3, 4, 5}));
    EXPECT_EQ(q.wakeUps(), 1u);
    // Over more entries than the ring first holds.
    for (std::uint32_t n = 1; n <= 40; ++n)
        q.enqueueNotification(numbered(n), n == 40);
    for (std::uint32_t n = 1; n <= 40; ++n)
        EXPECT_EQ(numberOf(q.dequeueNotification()), n);
    q.wakeUpAll();
    EXPECT_EQ(q.waitDequeueNotification(), nullptr);
}

namespace {

// MeasEpoch and PVTGeodetic put out every 100 ms: PVTGeodetic, the greater kind, ends each epoch.
struct EpochOutputs {
    EpochOutputs() {
        EpochUtil::getInstance().addMessageToEpoch(util::notification::SBF_MeasEpoch, 100);
        EpochUtil::getInstance().addMessageToEpoch(util::notification::SBF_PVTGeodetic, 100);
    }
    ~EpochOutputs() {
        EpochUtil::getInstance().removeMessageFromEpoch(util::notification::SBF_MeasEpoch, 100);
        EpochUtil::getInstance().removeMessageFromEpoch(util::notification::SBF_PVTGeodetic, 100);
    }
};

}  // namespace

// The blocks of one epoch come in several reads; the dispatch thread is woken once for all of
// them, after the read that brought the epoch's end, not once a read.
TEST(SbfReader, AnEpochThatComesInSeveralReadsWakesTheDispatchThreadOnceAtItsEnd) {
    EpochOutputs outputs;
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto queue = std::make_shared<SbfBlockQueue>();
    SBFMessagePublisher publisher(nullptr, queue);
    publisher.overrideEndpoint("127.0.0.1", server.address().port());
    // Longer than the test needs between its two sends, however busy the machine.
    publisher.overrideGatherMicros(3000000);
    publisher.start(5000);
    ASSERT_TRUE(publisher.isConnected());
    Poco::Net::StreamSocket module = server.acceptConnection();

    const std::uint32_t tow = 345600100;
    Bytes first;
    append(first, block(4027, tow, 2100));  // MeasEpoch
    append(first, block(5891, tow, 2100));  // GPSNav, of no output epoch
    append(first, block(4006, tow, 2100));  // PVTCartesian, not put out
    module.sendBytes(first.data(), static_cast<int>(first.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (publisher.counters().blocks < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(publisher.counters().blocks, 3u);
    EXPECT_EQ(queue->wakeUps(), 0u) << "the open epoch's blocks must wait for its end";
    const Bytes end = block(4007, tow, 2100);  // PVTGeodetic
    module.sendBytes(end.data(), static_cast<int>(end.size()));

    const auto got = drain(*queue, 4);
    publisher.stop();
    ASSERT_EQ(got.size(), 4u);
    const std::uint16_t expected[] = {4027, 5891, 4006, 4007};
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i]->blockNumber(), expected[i]) << i;
    EXPECT_EQ(queue->wakeUps(), 1u);
}

TEST(SbfCrc, MatchesTheXmodemCheckValue) {
    const char digits[] = "123456789";
    EXPECT_EQ(sbf::CRC_compute16CCITT(digits, 9), 0x31C3);
    EXPECT_EQ(sbf::CRC_compute16CCITT(digits, 0), 0);
}
