/*
 * Times the writes in progress and names the one that has run too long. A writer brackets its
 * write with beginWrite and endWrite, tied together by a token, while check polls from outside and
 * logs what stuckWriter finds. The list of active writes is shared by all of them under one mutex.
 */
#include "notificationCacheSubsystem/MsgReportWatchdog.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

MsgReportWatchdog& MsgReportWatchdog::instance() {
    static MsgReportWatchdog watchdog([] {
        int secs = 0;
        ConfigUtil::getInstance().getInt("watchdog_threshold_secs", secs);
        return secs;
    }());
    return watchdog;
}

MsgReportWatchdog::MsgReportWatchdog(int thresholdSecs) : _thresholdSecs(thresholdSecs) {}

std::uint64_t MsgReportWatchdog::beginWrite(const std::string& client) {
    std::lock_guard lock(_mutex);
    const std::uint64_t token = _next++;
    Write w{token, {}, Poco::Timestamp()};
    // Copies at most 31 characters into the zero-filled array, so the name stays terminated; copy
    // itself adds no terminator.
    client.copy(w.client, sizeof w.client - 1);
    _active.push_back(w);
    return token;
}

void MsgReportWatchdog::endWrite(std::uint64_t token) {
    std::lock_guard lock(_mutex);
    for (auto it = _active.begin(); it != _active.end(); ++it) {
        if (it->token == token) {
            _active.erase(it);
            return;
        }
    }
}

std::size_t MsgReportWatchdog::activeWrites() const {
    std::lock_guard lock(_mutex);
    return _active.size();
}

std::string MsgReportWatchdog::stuckWriter(const Poco::Timestamp& now) {
    if (_thresholdSecs <= 0)
        return {};
    std::lock_guard lock(_mutex);
    // Widened before multiplying: 3000 seconds make 3000000000 microseconds, too much for a 32-bit
    // int.
    const Poco::Timestamp::TimeDiff limit = static_cast<Poco::Timestamp::TimeDiff>(_thresholdSecs) * 1000000;
    const Write* oldest = nullptr;
    Poco::Timestamp::TimeDiff oldestElapsed = 0;
    for (auto& w : _active) {
        Poco::Timestamp::TimeDiff elapsed = now - w.started;
        if (elapsed > maxClockJump || elapsed < 0) {  // the clock jumped: start measuring afresh
            w.started = now;
            elapsed = 0;
        }
        // The limit is exclusive: with a threshold of 10, a write at exactly 10000000 microseconds
        // does not count yet.
        if (elapsed > limit && elapsed > oldestElapsed) {
            oldest = &w;
            oldestElapsed = elapsed;
        }
    }
    // The name is copied while the lock is still held, because oldest points into _active.
    return oldest ? std::string(oldest->client) : std::string();
}

std::string MsgReportWatchdog::check() {
    const std::string client = stuckWriter(Poco::Timestamp());
    if (!client.empty())
        DebugLogger::getInstance()
            .getLogger("MsgNotificationManager")
            .fatal(fmt::format(
                "!!!! MsgNotificationManager[{}]::write() is deadlocked. Killing Brandel  !!!!", client));
    return client;
}
