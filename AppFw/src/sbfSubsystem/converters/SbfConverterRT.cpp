/*
 * Turns the GPS week and time of week of an SBF block header into two results: the time of day in
 * a caller's record, and a process-wide UTC date and time. The stamping functions are static, so
 * other converters can use them without an instance, and the UTC record they share sits behind one
 * mutex. An end-of-measurement block runs the whole path: stamp the converter's own message, log
 * it, post it. Headers without a time are logged as one stretch, not block by block.
 */
#include "sbfSubsystem/converters/SbfConverterRT.h"

#include "util/CivilTime.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "util/StretchedLine.h"
#include "util/TimeConversion.h"

namespace {

constexpr std::uint32_t kMsPerDay = 86400000u;
// 1980-01-06 00:00:00 UTC, the start of GPS time, in Unix seconds.
constexpr std::int64_t kGpsEpochUnix = 315964800;

// Function-local statics are built on first use, so a caller running during static initialisation
// still finds them ready.
std::mutex& utcMutex() {
    static std::mutex m;
    return m;
}
UtcTimeComponents& utcShared() {
    static UtcTimeComponents record;
    return record;
}

}  // namespace

UtcTimeComponents getSbfRTUtcTime() {
    std::lock_guard<std::mutex> lock(utcMutex());
    return utcShared();
}

Poco::Logger& SbfConverterRT::getLoggerInstance() {
    static Poco::Logger* logger = &DebugLogger::getInstance().getLogger("SbfConverterRT");
    return *logger;
}

SbfConverterRT::SbfConverterRT() = default;

void SbfConverterRT::gpsToUtcComponents(std::uint16_t week, std::uint32_t towMs) {
    UtcTimeComponents out;
    if (towMs != sbf::kDnuU4 && week != sbf::kDnuU2) {
        // Week 2300, TOW 0 and 18 leap seconds give 315964800 + 1391040000 - 18 = 1707004782,
        // which is 2024-02-03 23:59:42 UTC. The 64-bit cast is needed: from week 3551 on, the
        // product no longer fits in 32 signed bits.
        const std::int64_t seconds = kGpsEpochUnix + static_cast<std::int64_t>(week) * 604800 + towMs / 1000 -
                                     static_cast<std::int64_t>(TimeConversion::_leap_S.load());
        const std::tm broken = zek::civil::utcFromSeconds(seconds);
        out.second = broken.tm_sec;
        out.minute = broken.tm_min;
        out.hour = broken.tm_hour;
        out.day = broken.tm_mday;
        out.month = broken.tm_mon + 1;
        // tm_year counts from 1900, so 2024 is 124 and becomes 24.
        out.year = broken.tm_year % 100;
    }
    std::lock_guard<std::mutex> lock(utcMutex());
    utcShared() = out;
}

void SbfConverterRT::convertSbfToRT(const sbf::BlockView& block, TOLK::RcvTimeZekMsg* record) {
    const auto tow = block.u4(sbf::kOffsetTow);
    const auto wnc = block.u2(sbf::kOffsetWnc);
    // Runs ahead of the validity check on purpose of order: a header without time must also
    // overwrite the shared UTC record, with zeros.
    gpsToUtcComponents(wnc.value_or(sbf::kDnuU2), tow.value_or(sbf::kDnuU4));
    // Blocks without a time come, from several converters, until the module knows it.
    static std::mutex noTimeMutex;
    static StretchedLine noTime("TOW or WNc values not available in SBF header.", Poco::Message::PRIO_WARNING);
    static std::atomic<bool> noTimeOpen{false};
    if (!tow || !wnc || *tow == sbf::kDnuU4 || *wnc == sbf::kDnuU2) {
        std::lock_guard<std::mutex> lock(noTimeMutex);
        noTime.occurs(getLoggerInstance());
        noTimeOpen = true;
        return;
    }
    // The atomic flag spares the usual case, a valid time with no open stretch, the mutex. It
    // stays set until the stretch itself reports closed.
    if (noTimeOpen.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(noTimeMutex);
        noTime.absent(getLoggerInstance());
        noTimeOpen = noTime.open();
    }
    if (record == nullptr)
        return;
    // TOW 90061000 leaves 3661000, which is 01:01:01 on the second day of the week. This is GPS
    // time of day: leap seconds are taken off only in the UTC record.
    record->data.timeOfDay = *tow % kMsPerDay;
    record->generateZekMessage();
}

void SbfConverterRT::convertSbfToRT(const unsigned char* block, TOLK::RcvTimeZekMsg* record) {
    convertSbfToRT(sbf::BlockView(block, block == nullptr ? 0 : sbf::kTimeHeaderLength), record);
}

void SbfConverterRT::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationEndOfMeas, SbfConverterRT>("SbfConverterRT{SbfNotification}", sbfCenter,
                                                             getLoggerInstance());
}

void SbfConverterRT::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationEndOfMeas, SbfConverterRT>("SbfConverterRT{SbfNotification}", sbfCenter,
                                                               getLoggerInstance());
}

void SbfConverterRT::convertSbfBlock(const Poco::AutoPtr<SbfNotificationEndOfMeas>& notification) {
    const Poco::Timestamp stamp = notification->timestamp;
    // A notification bearing the timestamp of the last one handled is dropped, so it is not posted
    // twice.
    if (stamp == _timestamp)
        return;
    _timestamp = stamp;
    convertSbfToRT(blockView(*notification), &_message);
    publishZekMessage();
}

void SbfConverterRT::publishZekMessage() {
    Poco::Logger& logger = getLoggerInstance();
    if (logger.information())
        logger.information(fmt::format("TOLK RT Time: tod: {} cs: 0x{:02x}", _message.data.timeOfDay,
                                       static_cast<unsigned>(_message.data.cs)));
    postZek<228>(_message.zekMsg, logger, "SbfConverterRT::convertSbfBlock - _zekNotifCenter is not available");
}

unsigned char SbfConverterSI::convertSvidToUsi(unsigned char svid) {
    return SBFtoZEKConverter::convertSVID2USI(svid);
}

std::uint32_t SbfConverterRT::timeOfDayDistance(std::uint32_t a, std::uint32_t b) {
    constexpr std::uint32_t kDay = 86400000;
    // Adding a day before subtracting keeps the unsigned difference from wrapping. For 500 and
    // 86399500, d is 1000; with the arguments swapped d is 86399000, and the minimum gives 1000
    // again.
    const std::uint32_t d = (a % kDay + kDay - b % kDay) % kDay;
    return std::min(d, kDay - d);
}
