#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "sbfSubsystem/SbfBlockQueue.h"
#include "sbfSubsystem/SbfMessageReader.h"
#include "sbfSubsystem/SbfNotification.h"
#include "util/LogStretch.h"
#include "util/StretchedLine.h"

class ConfigUtil;

// Reads the module's SBF output, time-stamps every block and queues it for the dispatch thread.
class SBFMessagePublisher : public SbfMessageReader<SBFMessagePublisher>, private Poco::Runnable {
  public:
    static constexpr const char* kReaderName = "SBFMessagePublisher";
    // Queued entries (hand-overs) above this are warned of, once for each stretch above it.
    static constexpr std::size_t kQueueWarning = 20;
    // Above kHighWater queued blocks the reader stops taking from the socket, so that the
    // socket's flow control holds the module back, and goes on below kLowWater. A read brings at
    // most kChunk / 16 blocks, so the reader never queues kQueueAbort blocks, which ends the
    // process (and restarts it) for a caller that queues without that pause.
    static constexpr std::size_t kHighWater = 2048;
    static constexpr std::size_t kLowWater = 1024;
    static constexpr std::size_t kQueueAbort = 10000;
    // A dispatch thread that has taken no block for this long while the reader waits has
    // stopped: the process ends (and is restarted), as a module fault would have it.
    static constexpr long kDefaultStallAbortMs = 30000;
    // The reader's look at the queue while it waits for room, and how far beyond it a look may
    // come before the time between counts as one in which the program did not run.
    static constexpr std::chrono::milliseconds kRoomPoll{1};
    static constexpr std::chrono::milliseconds kFrozenPause{1000};
    static_assert(kHighWater + kChunk / kMinLength < kQueueAbort);
    static constexpr std::size_t kHeldBlocks = SbfBlockBatch::kHeldBlocks;

    SBFMessagePublisher(ConfigUtil* configStore, std::shared_ptr<SbfBlockQueue> queue);
    ~SBFMessagePublisher();

    // Starts the reading thread and waits (bounded by mosaic_config.SBF_connect_wait_ms) for the
    // first connection; the thread keeps trying when the wait ends without one.
    // waitMs below 0 reads the setting (default 10000).
    void start(int waitMs = -1);
    void stop();
    bool isConnected() const { return connected; }
    // Deepest queue (in blocks) seen after an enqueue since construction.
    std::size_t maxQueueDepth() const { return maxDepth; }
    // Enqueues that found the queue above its warning level.
    std::size_t queueWarnings() const { return overWarning; }
    // Times the reader stopped taking from the socket for a full queue.
    std::size_t pauses() const { return pauseCount; }
    // Address used in place of the configured one (tests and tools).
    void overrideEndpoint(const std::string& host, unsigned short port) {
        endpointHost = host;
        endpointPort = port;
        endpointOverridden = true;
    }
    // The pause used in place of the configured one (tests and tools).
    void overrideGatherMicros(long micros) {
        gather = micros;
        gatherOverridden = true;
    }
    // The stalled dispatch's time-out used in place of the configured one (tests).
    void overrideStallAbortMs(long ms) {
        stallAbortMs = ms;
        stallOverridden = true;
    }

    void onSocketOpen();
    bool onHeaderReceived(const BlockHeader_t& header, unsigned char** buffer, unsigned int* size);
    void processMessage(const unsigned char* block, unsigned int length);
    // The blocks of one read are queued as one entry when it is framed, so that the queue's
    // lock is taken once for them rather than once a block. The dispatch thread is woken once an
    // epoch: after the read that brought the epoch's end, or when the reader has waited
    // gatherMicros() for more and nothing came.
    void onBurstStart() { holding = true; }
    void onBurstEnd();
    long gatherMicros() const { return unwoken ? gather : 0; }
    void onQuiet();
    // Before each read: waits while the queue is above its high-water mark. False on a stop.
    bool waitForRoom();
    // The pause before reading on while queued blocks wait for their epoch's end
    // (mosaic_config.SBF_gather_us).
    static constexpr long kDefaultGatherMicros = 1000;
    // Pauses that a block waits for its epoch's end at the most, when blocks keep coming.
    static constexpr long kLongestHold = 4;

  private:
    void run() override;

    ConfigUtil* configStore;
    Poco::Logger& pubLogger;
    std::shared_ptr<SbfBlockQueue> queue;
    std::shared_ptr<std::vector<std::uint8_t>> currentBlock;
    void enqueue(Poco::Notification* entry, std::size_t blocks, bool wake);
    // Queues the held batch, waking the dispatch thread or leaving that to a later hand-over.
    void queueHeld(bool wake);
    // Notes whether the block that was just read ends its output epoch.
    void noteEpoch(const sbf::BlockView& view, const Poco::Timestamp& stamp);
    // A batch that nobody else holds, emptied: kept ones are taken again.
    SbfBlockBatch::Ptr freeBatch();
    // A block buffer of `length` bytes for the reader to fill, and a notification of currentBlock
    // that nobody else holds: kept ones refilled where one is free, so that reading costs no allocation once the
    // buffers have grown to the blocks' sizes. A queued block is never written again.
    SbfNotification::Block freeBlock(std::size_t length);
    Poco::AutoPtr<SbfNotification> freeNotification(const Poco::Timestamp& stamp);
    std::array<SbfNotification::Block, 48> keptBlocks;
    std::size_t nextBlock = 0;
    std::array<Poco::AutoPtr<SbfNotification>, 32> keptNotifications;
    std::size_t nextNotification = 0;
    bool holding = false;
    // A block of this read ended its epoch.
    bool epochEnded = false;
    // Blocks are queued that the dispatch thread was not woken for, the oldest since then.
    bool unwoken = false;
    std::chrono::steady_clock::time_point unwokenSince;
    long gather = kDefaultGatherMicros;
    bool gatherOverridden = false;
    SbfBlockBatch::Ptr held;
    // As many as the kept notifications: every batch in flight holds at least one of them, and
    // small reads at an epoch's burst queue a batch for almost every block.
    std::array<SbfBlockBatch::Ptr, 32> keptBatches;
    std::size_t nextBatch = 0;
    // Where the last free one was found: the dispatch thread lets go in the order they were
    // queued, so the next one after it is the likeliest to be free again.
    std::size_t blockCursor = 0;
    std::size_t notificationCursor = 0;
    SbfBlockBatch::Counter waiting = std::make_shared<std::atomic<std::size_t>>(0);
    Poco::Thread thread;
    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    std::atomic<std::size_t> maxDepth{0};
    std::atomic<std::size_t> overWarning{0};
    std::atomic<std::size_t> pauseCount{0};
    // Enqueues in the present stretch above the warning level (reader thread only).
    LogStretch overWarningStretch;
    // Blocks without a time, as a module sends every one before it knows the time (reader thread).
    StretchedLine noTime{"Timestamp have Do-Not-Use value", Poco::Message::PRIO_WARNING};
    long stallAbortMs = kDefaultStallAbortMs;
    bool stallOverridden = false;
    std::string endpointHost;
    unsigned short endpointPort = 0;
    bool endpointOverridden = false;
};
