#pragma once

#include <string>
#include <unordered_map>

#include "jobProgrammingSubsystem/ConfigVar.h"

// The scheduler mode par.sess.mode.
enum class SchedulerMode : int { OFF = 0, ON = 1, SUSPENDED = 2, UNKNOWN = 3 };

extern const std::unordered_map<std::string, SchedulerMode> kSchedulerModeMap;

// The scheduler's own view of the mode; follows dispatched changes after initialize().
class SessMode : public ActiveConfigEnumVar<SchedulerMode> {
  public:
    static constexpr const char* kKey = "par.sess.mode";
    explicit SessMode(ConfigNotificationDispatcher& dispatcher);
    // "off", "on", "susp", "unknown"; empty for a value outside the map.
    static std::string to_string(SchedulerMode mode);
};

// The mode as stored now, read once.
class SessModeReadOnly : public ReadOnlyConfigEnumVar<SchedulerMode> {
  public:
    SessModeReadOnly();
};
