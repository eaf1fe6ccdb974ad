#include "sbfSubsystem/SBFMessagePublisher.h"

#include <chrono>

#include "config/ConfigUtil.h"
#include "mosaicSubsystem/ProcessAbort.h"
#include "platform/Clock.h"
#include "sbfSubsystem/SbfNotification.h"
#include "util/TimeConversion.h"

SBFMessagePublisher::SBFMessagePublisher(ConfigUtil* configStore,
                                         std::shared_ptr<Poco::NotificationQueue> queue)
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
    DebugLogger::logThreadId(__FILE__, __LINE__);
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
        pubLogger.warning("Timestamp have Do-Not-Use value");
    } else {
        stamp = TimeConversion::gpsToPocoTimestamp(*wnc, *tow);
    }
    if (holding) {
        if (held.isNull())
            held = freeBatch();
        held->blocks.emplace_back(freeNotification(stamp));
        // A few at a time, so that the dispatch thread starts on a long burst while it is framed.
        if (held->blocks.size() >= kHeldBlocks) {
            onBurstEnd();
            holding = true;
        }
        return;
    }
    // Outside a read's burst (a caller of its own): a batch of one.
    held = freeBatch();
    held->blocks.emplace_back(freeNotification(stamp));
    onBurstEnd();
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
    if (held.isNull())
        return;
    const std::size_t blocks = held->blocks.size();
    if (blocks > 0)
        enqueue(held.duplicate(), blocks);
    held = nullptr;
}

void SBFMessagePublisher::enqueue(Poco::Notification* entry, std::size_t blocks) {
    // Counted before the hand-over, so that the dispatch thread never takes more than was counted.
    const std::size_t before = waiting->fetch_add(blocks, std::memory_order_relaxed);
    queue->enqueueNotification(entry);
    for (std::size_t i = 1; i <= blocks; ++i) {
        const std::size_t size = before + i;
        if (size > maxDepth) {
            maxDepth = size;
        }
        if (size > kQueueWarning) {
            ++overWarning;
            pubLogger.warning(fmt::format("SBFMessagePublisher: queueSize = {}", size));
        }
        if (size > kQueueAbort) {
            pubLogger.fatal("Generating core file. Reboot initiated.");
            mosaic::requestProcessAbort("Generating core file. Reboot initiated.");
        }
    }
}
