/*
 * Turns a tilt solution into the framed "dt" and "DT" messages and posts them away from the
 * caller's thread. PublishImuMsg puts the solution on a deferred-call queue, whose handler
 * ProcessImuMsg builds both frames with buildDtMessages and gives them to the notification centre.
 * The posting side also watches that queue: a backlog is logged, and a publisher that takes
 * nothing for the stall time ends the process with a core. The GNSS week and the stall time are
 * atomics, so other threads may set them while solutions flow.
 */
#include "imuSubsystem/ImuDtMessages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "platform/Clock.h"
#include "util/LogStretch.h"
#include "util/TimeConversion.h"

namespace TOLK {

// The order of these calls is the wire layout. Writing field by field keeps struct padding out:
// 4+1+1+4+1+16+12+1+4+4 gives the 48 bytes.
void DynTiltData::appendTo(std::string& out) const {
    putU32(out, timeOfDay);
    putU8(out, mode);
    putU8(out, state);
    putU32(out, events);
    putU8(out, attitudeValid);
    for (float v : q) {
        putF32(out, v);
    }
    for (float v : qRmse) {
        putF32(out, v);
    }
    putU8(out, opAreaValid);
    putF32(out, opAreaLat);
    putF32(out, opAreaLon);
}

// The tilt's 48 bytes come first, then 1+24+12 for the GNSS part, 85 in total. A field added to
// DynTiltData therefore shifts what follows here too.
void DynTiltExtData::appendTo(std::string& out) const {
    tilt.appendTo(out);
    putU8(out, gnssPosType);
    for (double v : gnssPos) {
        putF64(out, v);
    }
    for (float v : gnssPosRmse) {
        putF32(out, v);
    }
}

}  // namespace TOLK

namespace {

constexpr std::uint32_t kMsPerDay = 86400000;

Poco::Logger& dtLogger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("ImuDTMessageLogger");
    return logger;
}

TOLK::DynTiltData tiltPayload(const XMDynamicTiltSolution& s) {
    TOLK::DynTiltData d;
    // Milliseconds of the week become milliseconds of the day: 200000000 leaves 27200000, which is
    // 07:33:20 on the third day.
    d.timeOfDay = static_cast<std::uint32_t>(s.timeStamp) % kMsPerDay;
    d.mode = static_cast<std::uint8_t>(s.mode & 0xFF);
    d.state = static_cast<std::uint8_t>(s.state & 0xFF);
    d.events = s.events;
    d.attitudeValid = s.attitudeValid;
    for (int i = 0; i < 4; ++i) {
        d.q[i] = s.q[i];
    }
    for (int i = 0; i < 3; ++i) {
        d.qRmse[i] = s.qRmse[i];
    }
    d.opAreaValid = s.opAreaValid;
    d.opAreaLat = s.opAreaLat_deg;
    d.opAreaLon = s.opAreaLon_deg;
    return d;
}

const char* word(bool b) { return b ? "true" : "false"; }

}  // namespace

namespace {
std::atomic<std::uint32_t> g_dtGnssWeek{0};
}

void setDtGnssWeek(std::uint32_t week) { g_dtGnssWeek = week; }

// One publisher serves the process. It is constructed at the first call, which the language does
// once even when threads call together.
DeferredProcedureCall<XMDynamicTiltSolution>& deferredDtPublisher() {
    static DeferredProcedureCall<XMDynamicTiltSolution> publisher("ImuMsgPublisher", ProcessImuMsg);
    return publisher;
}

void buildDtMessages(const XMDynamicTiltSolution& s, std::string& dt, std::string& DT) {
    TOLK::dtZekMsg small;
    small.data = tiltPayload(s);
    small.generateZekMessage();
    TOLK::DTZekMsg ext;
    // Both messages take the same converted tilt, so their common fields cannot differ.
    ext.data.tilt = small.data;
    ext.data.gnssPosType = s.gnssPosType;
    for (int i = 0; i < 3; ++i) {
        ext.data.gnssPos[i] = s.gnssEcefPos[i];
        ext.data.gnssPosRmse[i] = s.gnssEcefPosRmse[i];
    }
    ext.generateZekMessage();
    dt = std::move(small.zekMsg);
    DT = std::move(ext.zekMsg);
}

namespace {

std::atomic<int> g_dtStallAbortMs{kDefaultDtStallAbortMs};

// The publisher's backlog as the posting side sees it. A backlog is said once a stretch: at pace 0
// solutions queue behind one another at every epoch.
struct Backlog {
    std::mutex mutex;
    LogStretch queued;
    int deepest = 0;
    // While a backlog waits: what the publisher had taken, and since when it has taken no more.
    bool watching = false;
    // Compared for equality with the publisher's count; any change is progress.
    std::uint64_t taken = 0;
    std::chrono::steady_clock::time_point since{};
};

[[noreturn]] void endWithCore(int depth, int stalledMs) {
    // Past the log's writer thread, which would not get to them before the abort.
    DebugLogger::writeNow(
        dtLogger(), Poco::Message::PRIO_FATAL,
        fmt::format("PublishImuMsg: the publisher has taken none of {} queued solutions for {} ms", depth,
                    stalledMs));
    std::fputs("Generating core file. Reboot initiated.\n", stdout);
    // A death by signal does not flush stdio buffers, so the line must go out before the raise.
    std::fflush(stdout);
    DebugLogger::writeNow(dtLogger(), Poco::Message::PRIO_FATAL,
                          "PublishImuMsg: Generating core file. Reboot initiated");
    timespec left{0, 10 * 1000 * 1000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    // Normally ends the process here; the _Exit after it covers an ignored SIGABRT or a handler
    // that returns, so the function keeps its promise not to return.
    std::raise(SIGABRT);
    std::_Exit(134);
}

}  // namespace

void setDtStallAbortMs(int ms) {
    g_dtStallAbortMs = ms > 0 ? ms : kDefaultDtStallAbortMs;
}

// The stall check runs as part of a post, with no timer behind it: the process ends at the first
// post made once the stall time is up, and a stall with no further posts goes unnoticed.
void PublishImuMsg(const XMDynamicTiltSolution& solution) {
    auto& publisher = deferredDtPublisher();
    const int depth = publisher.post(solution);
    static Backlog backlog;
    std::lock_guard<std::mutex> lock(backlog.mutex);
    if (depth <= 1) {
        // The queue has caught up. Forgetting the watch makes a later backlog start its stall time
        // afresh.
        backlog.watching = false;
        if (const auto queued = backlog.queued.end(); queued > 0) {
            dtLogger().notice(fmt::format(
                "PublishImuMsg: queue depth back to {} after {} solutions queued behind another (deepest {})",
                depth, queued, backlog.deepest));
            backlog.deepest = 0;
        }
        return;
    }
    if (backlog.queued.occur())
        dtLogger().error(
            fmt::format("PublishImuMsg: Queued message for deferred processing. Queue depth: {}", depth));
    backlog.deepest = std::max(backlog.deepest, depth);
    // A deep queue is a publisher behind, which catches up; only one that takes nothing has stopped.
    const auto now = platform::clock().now();
    const std::uint64_t taken = publisher.taken();
    // The first sight of a backlog, or progress since the last post, restarts the time. With the
    // default 30000 ms, a count that stays at 500 from second 0 passes at 29.9 s and ends the
    // process at 30 s.
    if (!backlog.watching || taken != backlog.taken) {
        backlog.watching = true;
        backlog.taken = taken;
        backlog.since = now;
        return;
    }
    const int stallMs = g_dtStallAbortMs.load();
    if (now - backlog.since >= std::chrono::milliseconds(stallMs))
        endWithCore(depth, stallMs);
}

// Nothing thrown while framing or posting leaves this handler: the solution is dropped with a log
// line and the next one is tried.
void ProcessImuMsg(const XMDynamicTiltSolution& solution) {
    try {
        std::string dt, DT;
        buildDtMessages(solution, dt, DT);
        // Kept once found; while the lookup gives nothing, each solution tries again. The pointer
        // has no lock, so the handler relies on running on one thread at a time.
        static std::shared_ptr<zek::NotificationCenter> centre;
        if (!centre) {
            ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, centre);
        }
        if (!centre) {
            dtLogger().error("ProcessImuMsg: no receiver-message centre; DT and dt dropped");
            return;
        }
        // The epoch's own week: the epoch markers look "DT" up by its GNSS time.
        const std::uint32_t week = g_dtGnssWeek.load();
        const Poco::Timestamp at = TimeConversion::gpsToPocoTimestamp(
            week != 0 ? week : TimeConversion::getGpsTime().first, static_cast<std::uint32_t>(solution.timeStamp));
        // Both notifications carry the same time, so the pair of one epoch can be matched by it.
        centre->postNotification(new ZekNotification<257>(dt, at));
        centre->postNotification(new ZekNotification<173>(DT, at));
        if (dtLogger().trace()) {
            dtLogger().trace(formatXMDynamicTiltSolution(solution));
        }
    } catch (const Poco::Exception& e) {
        if (dtLogger().error()) {
            dtLogger().error(fmt::format("Exception in ProcessImuMsg: {}", e.displayText()));
        }
    } catch (...) {
        dtLogger().error("Exception in ProcessImuMsg");
    }
}

// Numbers go through %g, six significant digits: 4027893.6 prints as 4.02789e+06. The text is for
// reading, not for getting values back. Mode and state appear in full here, while the messages
// carry their low byte.
std::string formatXMDynamicTiltSolution(const XMDynamicTiltSolution& s) {
    auto g = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%g", v);
        return std::string(b);
    };
    return fmt::format(
        "\nTimestamp: {}\nMode: {}\nState: {}\nEvents: {}\nAttitude Valid Flag: {}\nAttitude Quaternion: [{}, {}, {}, "
        "{}]\nqRMSE: [{}, {}, {}]\nOperation Area Coords Valid Flag: {}\nOperation Area Latitude: {}\nOperation Area "
        "Longitude: {}\nGNSS Position Type: {}\nGNSS ECEF Position: [{}, {}, {}]\nGNSS ECEF Position RMSE: [{}, {}, "
        "{}]\n",
        static_cast<std::uint32_t>(s.timeStamp), s.mode, s.state, s.events, word(s.attitudeValid != 0), g(s.q[0]),
        g(s.q[1]), g(s.q[2]), g(s.q[3]), g(s.qRmse[0]), g(s.qRmse[1]), g(s.qRmse[2]), word(s.opAreaValid != 0),
        g(s.opAreaLat_deg), g(s.opAreaLon_deg), static_cast<unsigned>(s.gnssPosType), g(s.gnssEcefPos[0]),
        g(s.gnssEcefPos[1]), g(s.gnssEcefPos[2]), g(s.gnssEcefPosRmse[0]), g(s.gnssEcefPosRmse[1]),
        g(s.gnssEcefPosRmse[2]));
}
