/*
 * Takes SBF blocks off the queue and carries each through checks, counting, the raw logger and the
 * positioning hooks to a typed post on the SBF centre. run() does this on its own thread until
 * stop(), while dispatchQueued() empties the queue once on the caller's thread; both go through
 * consider(), considerBlock() and handle(). Hooks and logger are installed process-wide and copied
 * when either entry point begins. A held output can shorten the wait for the queue, so its release
 * does not depend on another block arriving.
 */
#include "sbfSubsystem/SBFtoZEKConverter.h"

#include <mutex>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "notification/KindObserver.h"
#include "notification/OutputBurst.h"
#include "sbf/Sbf.h"
#include "util/TimeConversion.h"

namespace {

// A function-local static is built on first use, so hooks can be installed even during another
// file's static initialisation.
std::mutex& hookMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<SbfPositioningHooks>& installedHooks() {
    static std::shared_ptr<SbfPositioningHooks> h;
    return h;
}
std::atomic<SbfBlockLoggerIF*> installedLogger{nullptr};

// Queued to wake the dispatch thread for a held output that is due; it carries nothing.
class HeldOutputDue : public Poco::Notification {
  protected:
    // Protected because Poco notifications are reference counted and delete themselves on the last
    // release; nobody may delete one directly.
    ~HeldOutputDue() override = default;
};

// Writes three characters per byte, which is what the reserve counts on: the bytes 0a and ff give
// "0a ff " with the trailing space.
std::string hexDump(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::uint8_t b : bytes) {
        out += fmt::format("{:02x} ", b);
    }
    return out;
}

}  // namespace

SBFtoZEKConverter::SBFtoZEKConverter(std::shared_ptr<zek::NotificationCenter> sbfCenter,
                                     std::shared_ptr<SbfBlockQueue> queue)
    : sbfCenter(std::move(sbfCenter)),
      queue(std::move(queue)),
      dispatchLogger(DebugLogger::getInstance().getLogger("SBF2ZEK")) {}

// Takes effect at the next installHooks(), that is when run() or dispatchQueued() next begins; a
// loop already running keeps the hooks it copied.
void SBFtoZEKConverter::setPositioningHooks(std::shared_ptr<SbfPositioningHooks> h) {
    std::lock_guard<std::mutex> lock(hookMutex());
    installedHooks() = std::move(h);
}

void SBFtoZEKConverter::setBlockLogger(SbfBlockLoggerIF* logger) {
    installedLogger = logger;
}

void SBFtoZEKConverter::setHeldOutput(SbfHeldOutput* output) {
    // The previous output loses its wake callback first, so it can no longer queue entries here.
    if (held != nullptr)
        held->attachDispatch({});
    held = output;
    if (held == nullptr)
        return;
    // One notification for every wake: the queue keeps a reference of its own to each entry.
    Poco::AutoPtr<Poco::Notification> due(new HeldOutputDue);
    // The weak pointer keeps the callback from prolonging the queue's life; a wake after the queue
    // is gone does nothing. The queued entry is neither batch nor block, so consider() passes over
    // it. Its effect is to bring run() round to releaseDue() again.
    held->attachDispatch([q = std::weak_ptr<SbfBlockQueue>(queue), due] {
        if (auto queue = q.lock())
            queue->enqueueNotification(due);
    });
}

void SBFtoZEKConverter::stop() {
    // Cleared before the wake, so that the woken thread sees it and leaves. Entries still queued
    // stay there; a batch already in hand is finished first.
    running = false;
    queue->wakeUpAll();
}

void SBFtoZEKConverter::installHooks() {
    {
        std::lock_guard<std::mutex> lock(hookMutex());
        hooks = installedHooks();
    }
    // With the shared do-nothing object in place, handle() can call the hooks without a null
    // check.
    if (!hooks) {
        static const auto none = std::make_shared<SbfPositioningHooks>();
        hooks = none;
    }
    sbfLogger = installedLogger.load();
}

void SBFtoZEKConverter::run() {
    // Named for the system's own tools (top, perf), which show no framework name.
    DebugLogger::setAndLogThreadName("SBF_Converter", __FILE__, __LINE__);
    installHooks();
    while (running) {
        // A held output's time-out ends the wait too; its wake comes as an entry of the queue.
        const long due = held != nullptr ? held->releaseDue() : -1;
        // A negative due means nothing is pending, so the wait has no limit; otherwise it lasts at
        // most due milliseconds. The AutoPtr takes over the reference the queue hands out.
        Poco::AutoPtr<Poco::Notification> next(due < 0 ? queue->waitDequeueNotification()
                                                       : queue->waitDequeueNotification(due));
        // Null from the unlimited wait follows wakeUpAll(), which stop() calls. Null from a timed
        // wait is normally just the time-out, and the next pass calls releaseDue() again.
        if (next.isNull()) {
            if (due < 0)
                dispatchLogger.critical(
                    "SBFtoZEKConverter::run - Failed to cast Notification to SbfNotification");
            continue;
        }
        consider(next.get());
    }
}

void SBFtoZEKConverter::dispatchQueued() {
    installHooks();
    for (;;) {
        // Asked before every entry, as in run(), so held outputs are let go in the same order
        // relative to the blocks.
        if (held != nullptr)
            held->releaseDue();
        Poco::AutoPtr<Poco::Notification> next(queue->dequeueNotification());
        if (next.isNull()) {
            return;
        }
        consider(next.get());
    }
}

void SBFtoZEKConverter::consider(Poco::Notification* next) {
    if (SbfBlockBatch* batch = notification::KindOf<SbfBlockBatch>::cast(next)) {
        // Each block as if it had come alone, in the order read.
        for (auto& block : batch->blocks) {
            considerBlock(block.get());
            if (batch->waiting)
                batch->waiting->fetch_sub(1, std::memory_order_relaxed);
        }
        // Empty before letting go: the publisher takes the batch and its blocks' notifications
        // back once nobody else holds them.
        batch->blocks.clear();
        return;
    }
    considerBlock(next);
}

void SBFtoZEKConverter::considerBlock(Poco::Notification* next) {
    Poco::Logger& logger = dispatchLogger;
    const SbfNotification* plain = notification::KindOf<SbfNotification>::cast(next);
    if (plain == nullptr || !plain->block) {
        return;
    }
    // The second argument takes an additional reference, because the queue entry or batch still
    // owns its own and will release it.
    SbfNotification::Ptr notification(const_cast<SbfNotification*>(plain), true);
    const std::vector<std::uint8_t>& bytes = *notification->block;
    if (logger.trace()) {
        logger.information(
            fmt::format("SBFtoZEKConverter posting the following size of data: {}", bytes.size()));
        logger.trace(hexDump(bytes));
    }
    // The size test comes first, so the two sync bytes are read only when they exist.
    if (bytes.size() < 2 || bytes[0] != sbf::kSync1 || bytes[1] != sbf::kSync2) {
        logger.critical("SBFtoZEKConverter::run - Invalid SBH block Header received with pNotification!");
        return;
    }
    const std::uint16_t length = notification->blockLength();
    // Block lengths must be multiples of 4: 24 passes, while 22 leaves 2 and the block is dropped
    // before it is counted or posted.
    if (bytes.size() < sbf::kHeaderLength || length % 4 != 0) {
        logger.critical(fmt::format(
            "SBFtoZEKConverter::run - Invalid SBF block length received with pNotification: {}", length));
        return;
    }
    handle(std::move(notification));
}

void SBFtoZEKConverter::handle(SbfNotification::Ptr notification) {
    // The ports' writers wake once for all that this block makes them write.
    notification::OutputBurst burst;
    // Comes before anything is done with this block, so the held output can react ahead of
    // whatever the block causes.
    if (held != nullptr)
        held->beforeBlock(*notification);
    const std::uint16_t number = notification->blockNumber();
    // Only this thread writes the counts: a plain store, not a locked increment, for every block;
    // a reader that sees the total sees the count of each block in it.
    auto& count = counts[number];
    count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    total.store(total.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    if (dispatchLogger.debug()) {
        dispatchLogger.debug(fmt::format("dispatched SBF block {}", number));
    }
    const std::vector<std::uint8_t>& bytes = *notification->block;
    // The logger gets the block as received, before a rover hook can put another in its place.
    if (sbfLogger != nullptr) {
        sbfLogger->logMessage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    hooks->posRecalculationToPC(notification.get());
    if (hooks->isBase()) {
        hooks->processForBase(notification.get());
    } else {
        hooks->processForRover(notification.get());
        SbfNotification::Ptr replacement = hooks->replaceToRoverSolution(notification.get());
        if (!replacement.isNull() && replacement->block) {
            // From here on the replacement is what gets read and posted, but number still holds
            // the original block's number and decides the type below.
            notification = replacement;
        }
    }
    if (number == sbf::block::GPSUtc) {
        sbf::BlockView view(*notification->block);
        // A short block carries no leap seconds; read only inside its length.
        if (auto leap = view.i1(sbf::gps_utc::DeltaTLs)) {
            // Written only on the first value or a change, so repeated blocks neither rewrite the
            // globals nor log again. A value of 18 gives 18, 18000 and 18000000.
            const std::int32_t value = *leap;
            if (!leapSeen || value != lastLeapSeconds) {
                TimeConversion::_leap_S = static_cast<std::uint32_t>(value);
                TimeConversion::_leap_mS = static_cast<std::uint32_t>(value * 1000);
                TimeConversion::_leap_uS = static_cast<std::uint32_t>(value * 1000000);
                dispatchLogger.information(fmt::format("GPS-UTC leap seconds now {}", value));
                lastLeapSeconds = value;
                leapSeen = true;
            }
        }
    }
    // Null means there is no typed notification to post for this number; the block has still been
    // counted, logged and shown to the hooks.
    SbfNotification::Ptr typed = typedPool.retype(number, *notification);
    if (!typed.isNull()) {
        sbfCenter->postNotification(typed);
        // Follows the post, once the centre has returned from delivering the notification.
        typedPool.settle(typed);
    }
}

// Renumbers by fixed offsets per range, for example 63 to 62, 141 to 203 and 245 to 244. Each
// branch works from the input s, so a result that falls in another range is not shifted again.
// Numbers outside the listed ranges come back unchanged.
unsigned char SBFtoZEKConverter::convertSVID2USI(unsigned char svid) {
    const int s = svid;
    int r = s;
    if (s == 62)
        r = 70;
    else if (s >= 63 && s <= 68)
        r = s - 1;
    else if (s >= 141 && s <= 177)
        r = s + 62;
    else if (s >= 178 && s <= 180)
        r = s - 71;
    else if (s >= 181 && s <= 187)
        r = s + 12;
    else if (s >= 191 && s <= 197)
        r = s - 22;
    else if (s >= 198 && s <= 215)
        r = s - 57;
    else if (s >= 216 && s <= 222)
        r = s - 40;
    else if (s >= 223 && s <= 232)
        r = s - 113;
    else if (s >= 233 && s <= 240)
        r = s + 12;
    else if (s >= 241 && s <= 245)
        r = s - 1;
    return static_cast<unsigned char>(r);
}
