#pragma once

#include <tuple>

#include "notification/NotificationType.h"

// One subscribed message of one client: TYPE, interval (ms), phase (ms), count, flags.
using MsgSubscription = std::tuple<util::notification::TYPE, int, int, int, unsigned short>;

namespace msgsub {

enum Field { Type = 0, Interval = 1, Phase = 2, Count = 3, Flags = 4 };

constexpr unsigned short kReportCachedAtOnce = 0x0001;
constexpr unsigned short kOnChange = 0x0002;
constexpr unsigned short kReportCachedAtOnceAlt = 0x0004;
constexpr unsigned short kFixedInterval = 0x0010;
constexpr unsigned short kFixedPhase = 0x0020;
constexpr unsigned short kFixedCount = 0x0040;
constexpr unsigned short kFixedFlags = 0x0080;
// Count ran out (and, in a list of module changes, a removal).
constexpr unsigned short kSwitchedOff = 0x0800;

}  // namespace msgsub
