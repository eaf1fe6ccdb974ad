#include "types/gmessage.h"

namespace tolk {

const std::array<std::string, 7> kMsgType{"rvs", "nmea", "binex", "cmr", "rtcm", "rtcm3", "misc"};

namespace utils {

bool check_message_flags(const type& flags) {
    const int v = flags.int_val();
    return (v & ~kMsgFlagsMask) == 0;
}

bool check_message_phase_period(const type& phase_period) {
    if (phase_period.kind != type::REAL) {
        return true;
    }
    const double v = phase_period.real_val();
    return !(v < kMsgPhasePeriodMin || v > kMsgPhasePeriodMax);
}

bool check_message_count(const type& count) {
    if (count.kind != type::INT) {
        return true;
    }
    const int v = count.int_val();
    return v >= kMsgCountMin && v <= kMsgCountMax;
}

}  // namespace utils
}  // namespace tolk
