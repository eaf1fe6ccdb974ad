#include "jobProgrammingSubsystem/SessionMode.h"

const std::unordered_map<std::string, SchedulerMode> kSchedulerModeMap = {
    {"off", SchedulerMode::OFF},
    {"on", SchedulerMode::ON},
    {"susp", SchedulerMode::SUSPENDED},
    {"unknown", SchedulerMode::UNKNOWN},
};

SessMode::SessMode(ConfigNotificationDispatcher& dispatcher)
    : ActiveConfigEnumVar<SchedulerMode>(kKey, kSchedulerModeMap, SchedulerMode::UNKNOWN, dispatcher) {}

std::string SessMode::to_string(SchedulerMode mode) {
    for (const auto& [text, value] : kSchedulerModeMap) {
        if (value == mode) {
            return text;
        }
    }
    return {};
}

SessModeReadOnly::SessModeReadOnly()
    : ReadOnlyConfigEnumVar<SchedulerMode>(SessMode::kKey, kSchedulerModeMap, SchedulerMode::UNKNOWN) {}
