#pragma once

#include <array>
#include <string>

#include "tolkInterpreter/TolkType.h"

namespace tolk {

constexpr int kMsgCountMin = -256;
constexpr int kMsgCountMax = 32767;
constexpr double kMsgPhasePeriodMin = 0;
constexpr double kMsgPhasePeriodMax = 86400;  // one day in seconds
constexpr int kMsgFlagsMask = 0xFF;

// Message groups, in this order.
extern const std::array<std::string, 7> kMsgType;

namespace utils {

// Range checks of a message's output parameters as they arrive from a TOLK line.
// Only the low 8 bits may be set; a value that holds no number throws bad_any_cast.
bool check_message_flags(const type& flags);
// A real value must lie within one day; other kinds pass unchecked.
bool check_message_phase_period(const type& phase_period);
// An integer must lie within -256..32767; other kinds pass unchecked.
bool check_message_count(const type& count);

}  // namespace utils
}  // namespace tolk
