/*
 * Derives the calendar date from the GPS week and time of week in an end-of-measurement block and
 * posts it as an RD record when it changes. Blocks repeating the last accepted timestamp are
 * skipped, and _lastPosted holds the date that went out last. The date follows GPS time, with no
 * leap-second correction.
 */
#include "sbfSubsystem/converters/SbfConverterRD.h"

#include <fmt/format.h>

#include "loggers/DebugLogger.h"

namespace {

// Days since 1970-01-01 to the Gregorian date (Howard Hinnant's civil_from_days).
void civilFromDays(long long z, int& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year.
    z += 719468;
    // Division truncates toward zero; the offset makes it round down for negative days.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March = 0, so January is 10 and February 11, and both belong to the next
    // civil year.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2 ? 1 : 0));
}

constexpr long long kGpsEpochDays = 3657;  // 1980-01-06 counted from 1970-01-01

}  // namespace

SbfConverterRD::SbfConverterRD() : _logger(DebugLogger::getInstance().getLogger("SbfConverterRD_")) {}

void SbfConverterRD::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationEndOfMeas, SbfConverterRD>("SbfConverterRD{SbfNotification}", sbfCenter, _logger);
}

void SbfConverterRD::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationEndOfMeas, SbfConverterRD>("SbfConverterRD{SbfNotification}", sbfCenter,
                                                               _logger);
}

void SbfConverterRD::convertSbfToRD(const sbf::BlockView& block, TOLK::RcvDateZekMsg* record) {
    const auto tow = block.tow();
    const auto wnc = block.wnc();
    if (!tow || !wnc) {
        // The other fields keep the earlier date, so callers must test valid first.
        record->data.valid = 0;
        return;
    }
    int year = 0;
    unsigned month = 0, day = 0;
    // Time of week is in milliseconds: week 2300 with 259200000 gives 3657 + 16100 + 3 = 19760
    // days, which is 2024-02-07.
    civilFromDays(kGpsEpochDays + 7LL * *wnc + *tow / 86400000u, year, month, day);
    record->data.year = static_cast<std::uint16_t>(year);
    record->data.month = static_cast<std::uint8_t>(month);
    record->data.day = static_cast<std::uint8_t>(day);
    record->data.base = 0;
    record->data.valid = 1;
    record->generateZekMessage();
}

void SbfConverterRD::convertSbfToRD(const unsigned char* block, TOLK::RcvDateZekMsg* record) {
    // The caller must supply at least kTimeHeaderLength bytes; a null pointer becomes an empty
    // view and ends as valid = 0.
    convertSbfToRD(sbf::BlockView(block, block == nullptr ? 0 : sbf::kTimeHeaderLength), record);
}

void SbfConverterRD::convertSbfBlock(const Poco::AutoPtr<SbfNotificationEndOfMeas>& notification) {
    const Poco::Timestamp stamp = notification->timestamp;
    if (stamp == _timestamp)
        return;
    convertSbfToRD(blockView(*notification), &_current);
    if (!_current.data.valid)
        return;
    // Stored only after a successful conversion, so an unreadable block does not block a good one
    // with the same timestamp.
    _timestamp = stamp;
    publishZekMessage();
}

void SbfConverterRD::publishZekMessage() {
    const TOLK::RcvDate& d = _current.data;
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK RD Date:  year: {}  month: {}  day: {}  base: {}  cs: 0x{:x}", d.year,
                                  d.month, d.day, d.base, d.cs));
    if (!_zekNotifCenter) {
        _logger.critical("SbfConverterRD_::convertSbfBlock - _zekNotifCenter is not available");
        // Leaves _lastPosted alone, so the date still counts as unsent.
        return;
    }
    const TOLK::RcvDate& last = _lastPosted.data;
    if (d.year == last.year && d.month == last.month && d.day == last.day && d.base == last.base) {
        if (_logger.information())
            _logger.information("TOLK RD Date message is same as previous message, not publishing");
        return;
    }
    postZek<224>(_current.zekMsg, _logger, "SbfConverterRD_::convertSbfBlock - _zekNotifCenter is not available");
    _lastPosted.copy(_current);
}
