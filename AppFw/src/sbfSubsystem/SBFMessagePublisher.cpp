#include "sbfSubsystem/SBFMessagePublisher.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/ConfigUtil.h"
#include "mosaicSubsystem/ProcessAbort.h"
#include "platform/Clock.h"
#include "sbfSubsystem/SbfNotification.h"
#include "util/EpochUtil.h"
#include "util/TimeConversion.h"

SBFMessagePublisher::SBFMessagePublisher(ConfigUtil* configStore, std::shared_ptr<SbfBlockQueue> queue)
    : SbfMessageReader<SBFMessagePublisher>(0),
      configStore(configStore),
      pubLogger(DebugLogger::getInstance().getLogger("SBFMessagePublisher")),
      queue(std::move(queue)),
      thread("SBFMessagePublisher") {}

SBFMessagePublisher::~SBFMessagePublisher() {
    stop();
}

void SBFMessagePublisher::start(int waitMs) {
    pubLogger.information("SBFMessagePublisher::start()");
    if (running.exchange(true)) {
        return;
    }
    clearStop();
    connected = false;
    thread.start(*this);
    if (waitMs < 0) {
        waitMs = 10000;
        if (configStore != nullptr && configStore->has("mosaic_config.SBF_connect_wait_ms")) {
            configStore->getInt("mosaic_config.SBF_connect_wait_ms", waitMs);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!connected && std::chrono::steady_clock::now() < deadline) {
        Poco::Thread::sleep(1);
    }
    if (!connected) {
        pubLogger.error(fmt::format(
            "SBFMessagePublisher::start() no SBF connection after {} ms; the reader keeps trying", waitMs));
        return;
    }
    pubLogger.information("SBFMessagePublisher::start() done");
}

void SBFMessagePublisher::stop() {
    running = false;
    requestStop();
    if (thread.isRunning()) {
        thread.join();
    }
}

void SBFMessagePublisher::run() {
    // Named for the system's own tools (top, perf), which show no framework name.
    DebugLogger::setAndLogThreadName(kReaderName, __FILE__, __LINE__);
    pubLogger.information("SBFMessagePublisher::run()");
    std::string address;
    // The simulator's and the shipped default, for working files written before the key existed.
    int port = 28785;
    if (endpointOverridden) {
        address = endpointHost;
        port = endpointPort;
    } else if (configStore != nullptr) {
        configStore->getString("mosaic_config.IP", address);
        configStore->getInt("mosaic_config.SBF_port.number", port);
    }
    if (!gatherOverridden && configStore != nullptr && configStore->has("mosaic_config.SBF_gather_us")) {
        int us = static_cast<int>(kDefaultGatherMicros);
        if (configStore->getInt("mosaic_config.SBF_gather_us", us) == 0)
            gather = us > 0 ? std::min(us, 100000) : 0;
    }
    if (!stallOverridden && configStore != nullptr && configStore->has("mosaic_config.SBF_stall_abort_ms")) {
        int ms = static_cast<int>(kDefaultStallAbortMs);
        if (configStore->getInt("mosaic_config.SBF_stall_abort_ms", ms) == 0 && ms > 0)
            stallAbortMs = ms;
    }
    std::uint8_t header[sbf::kHeaderLength] = {};
    while (running) {
        _process(false, header, sizeof(header), address, static_cast<unsigned short>(port & 0xFFFF));
    }
}

void SBFMessagePublisher::onSocketOpen() {
    pubLogger.information("SBFMessagePublisher::onSocketOpen");
    connected = true;
}

bool SBFMessagePublisher::onHeaderReceived(const BlockHeader_t& header, unsigned char** buffer,
                                           unsigned int* size) {
    currentBlock = freeBlock(header.length);
    *buffer = currentBlock->data();
    *size = header.length;
    if (pubLogger.information()) {
        pubLogger.information(fmt::format("Received SBF Header: ID({}) Len({})", header.id, header.length));
    }
    return true;
}

void SBFMessagePublisher::processMessage(const unsigned char*, unsigned int) {
    sbf::BlockView view(*currentBlock);
    Poco::Timestamp stamp(0);
    const auto tow = view.u4(sbf::kOffsetTow);
    const auto wnc = view.u2(sbf::kOffsetWnc);
    if (!tow || !wnc || sbf::isDnu(*tow) || sbf::isDnu(*wnc)) {
        noTime.occurs(pubLogger);
    } else {
        noTime.absent(pubLogger);
        stamp = TimeConversion::gpsToPocoTimestamp(*wnc, *tow);
    }
    if (held.isNull())
        held = freeBatch();
    held->blocks.emplace_back(freeNotification(stamp));
    if (!holding) {
        // Outside a read's burst (a caller of its own): a batch of one, handed over at once.
        queueHeld(true);
        return;
    }
    noteEpoch(view, stamp);
    // A few at a time, so that a dispatch thread that is awake starts on a long burst while it
    // is framed; it is woken at the read's end.
    if (held->blocks.size() >= kHeldBlocks) {
        if (!unwoken)
            unwokenSince = std::chrono::steady_clock::now();
        queueHeld(false);
    }
}

void SBFMessagePublisher::noteEpoch(const sbf::BlockView& view, const Poco::Timestamp& stamp) {
    const auto id = view.id();
    if (!id || stamp.epochMicroseconds() == 0)
        return;
    const auto type = util::notification::TypeUtils::toType(*id);
    if (type != util::notification::NO_TYPE &&
        EpochUtil::getInstance().isEndOfEpochMessage(type, stamp.epochMicroseconds()))
        epochEnded = true;
}

SbfBlockBatch::Ptr SBFMessagePublisher::freeBatch() {
    for (auto& kept : keptBatches) {
        if (!kept.isNull() && kept->referenceCount() == 1) {
            // The dispatch thread emptied it before letting go.
            std::atomic_thread_fence(std::memory_order_acquire);
            kept->blocks.clear();
            return kept;
        }
    }
    auto& slot = keptBatches[nextBatch];
    nextBatch = (nextBatch + 1) % keptBatches.size();
    slot = new SbfBlockBatch(waiting);
    slot->blocks.reserve(kHeldBlocks);
    return slot;
}

SbfNotification::Block SBFMessagePublisher::freeBlock(std::size_t length) {
    const std::size_t slots = keptBlocks.size();
    auto find = [&]() -> SbfNotification::Block* {
        SbfNotification::Block* free = nullptr;
        for (std::size_t n = 0; n < slots; ++n) {
            const std::size_t i = (blockCursor + n) % slots;
            auto& kept = keptBlocks[i];
            if (!kept || kept.use_count() != 1)
                continue;
            if (kept->capacity() >= length) {
                blockCursor = (i + 1) % slots;
                return &kept;
            }
            if (free == nullptr)
                free = &kept;
        }
        return free;
    };
    SbfNotification::Block* free = find();
    if (free == nullptr || (*free)->capacity() < length) {
        // Idle notifications let go of their blocks, so that those can be taken again; asked
        // only when no free buffer fits, as it reads every notification's count.
        for (auto& kept : keptNotifications)
            if (!kept.isNull() && kept->referenceCount() == 1)
                kept->block.reset();
        free = find();
    }
    if (free == nullptr) {
        // Every kept block is still queued or held: the oldest slot takes a new one.
        free = &keptBlocks[nextBlock];
        nextBlock = (nextBlock + 1) % keptBlocks.size();
        *free = std::make_shared<std::vector<std::uint8_t>>();
    }
    // Nobody else holds it any more; see their last reads before writing.
    std::atomic_thread_fence(std::memory_order_acquire);
    // The reader copies the whole block over it before anyone sees it: only room that the
    // buffer never had is zeroed, never the bytes of the block it held before.
    (*free)->resize(length);
    return *free;
}

Poco::AutoPtr<SbfNotification> SBFMessagePublisher::freeNotification(const Poco::Timestamp& stamp) {
    const std::size_t slots = keptNotifications.size();
    for (std::size_t n = 0; n < slots; ++n) {
        const std::size_t i = (notificationCursor + n) % slots;
        auto& kept = keptNotifications[i];
        if (!kept.isNull() && kept->referenceCount() == 1) {
            notificationCursor = (i + 1) % slots;
            kept->block = currentBlock;
            kept->timestamp = stamp;
            kept->flags = 0;
            kept->satelliteFlags.clear();
            kept->satelliteValues.clear();
            kept->statusBytes = {};
            return kept;
        }
    }
    auto& slot = keptNotifications[nextNotification];
    nextNotification = (nextNotification + 1) % keptNotifications.size();
    slot = new SbfNotification(currentBlock, stamp, 0);
    return slot;
}

void SBFMessagePublisher::onBurstEnd() {
    holding = false;
    // Without a pause to gather in, every read's blocks go at once. Blocks that come alone
    // between epochs (navigation data) go after the pause: a read cannot tell them from the
    // first of an epoch's. A stream whose epochs end in no block it carries goes once its oldest
    // waiting block has waited a few pauses, however steadily it comes.
    bool wake = epochEnded || gather == 0;
    epochEnded = false;
    if (!wake && (unwoken || (!held.isNull() && !held->blocks.empty()))) {
        const auto now = std::chrono::steady_clock::now();
        if (!unwoken)
            unwokenSince = now;
        wake = now - unwokenSince >= std::chrono::microseconds(kLongestHold * gather);
    }
    queueHeld(wake);
}

void SBFMessagePublisher::onQuiet() {
    // The epoch's end did not come (or comes in no block): what is queued goes now.
    if (unwoken)
        queue->wake();
    unwoken = false;
}

bool SBFMessagePublisher::waitForRoom() {
    std::size_t depth = waiting->load(std::memory_order_relaxed);
    if (depth <= kHighWater)
        return true;
    // What waits unwoken goes now: the dispatch thread must drain the queue for the reader to go on.
    queue->wake();
    unwoken = false;
    ++pauseCount;
    platform::Clock& clock = platform::clock();
    auto lastTaken = clock.now();
    auto lastLook = lastTaken;
    while (depth > kLowWater) {
        if (stopRequested)
            return false;
        clock.sleepFor(kRoomPoll);
        const std::size_t now = waiting->load(std::memory_order_relaxed);
        const auto at = clock.now();
        // A pause that overran by far is a time in which no thread of the program ran (a machine
        // that froze, a stopped process): the dispatch thread had no chance to take either, so
        // the count starts again.
        const bool frozen = at - lastLook >= kFrozenPause;
        lastLook = at;
        if (now != depth || frozen) {
            depth = now;
            lastTaken = at;
        } else if (at - lastTaken >= std::chrono::milliseconds(stallAbortMs)) {
            // Written out before the abort: the log's writer thread would not get to them.
            DebugLogger::writeNow(pubLogger, Poco::Message::PRIO_FATAL,
                                  fmt::format("SBF dispatch has taken none of {} queued blocks for {} ms",
                                              depth, stallAbortMs));
            DebugLogger::writeNow(pubLogger, Poco::Message::PRIO_FATAL,
                                  "Generating core file. Reboot initiated.");
            mosaic::requestProcessAbort("Generating core file. Reboot initiated.");
            // Only a test's replaced action returns: it is asked once a time-out.
            lastTaken = at;
        }
    }
    return true;
}

void SBFMessagePublisher::queueHeld(bool wake) {
    const std::size_t blocks = held.isNull() ? 0 : held->blocks.size();
    if (blocks > 0) {
        enqueue(held.duplicate(), blocks, wake);
    } else if (wake && unwoken) {
        queue->wake();
    }
    held = nullptr;
    unwoken = wake ? false : unwoken || blocks > 0;
}

void SBFMessagePublisher::enqueue(Poco::Notification* entry, std::size_t blocks, bool wake) {
    // Counted before the hand-over, so that the dispatch thread never takes more than was counted.
    const std::size_t before = waiting->fetch_add(blocks, std::memory_order_relaxed);
    const std::size_t depth = before + blocks;
    if (depth > maxDepth) {
        maxDepth = depth;
    }
    // An epoch goes over whole, so that more than the warning's count of its blocks wait
    // together as a matter of course: the warning counts the entries (reads, or parts of a long
    // one) that the dispatch thread has not taken yet; the abort still counts blocks.
    const auto entries = static_cast<std::size_t>(queue->enqueueNotification(entry, wake));
    // Said when a stretch above the warning level begins, and with its count when it ends: a
    // reader ahead of the dispatch thread finds the queue above it at every enqueue.
    if (entries > kQueueWarning) {
        ++overWarning;
        if (overWarningStretch.occur())
            pubLogger.warning(fmt::format("SBFMessagePublisher: queueSize = {}", entries));
    } else if (const auto stretch = overWarningStretch.end(); stretch > 0) {
        pubLogger.warning(fmt::format("SBFMessagePublisher: queueSize = {} (after {} enqueues above {})", entries,
                                      stretch, kQueueWarning));
    }
    if (depth > kQueueAbort) {
        DebugLogger::writeNow(pubLogger, Poco::Message::PRIO_FATAL,
                              "Generating core file. Reboot initiated.");
        mosaic::requestProcessAbort("Generating core file. Reboot initiated.");
    }
}
