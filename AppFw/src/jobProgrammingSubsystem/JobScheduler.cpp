#include "jobProgrammingSubsystem/JobScheduler.h"

#include "config/ConfigUtil.h"

JobScheduler::JobScheduler() = default;

void JobScheduler::resetToFactoryDefaults() {
    std::lock_guard<std::mutex> lock(_mutex);
    // Made on first use: its entries read their keys when made.
    if (!_commands) {
        _commands = std::make_unique<CommandSet>(_dispatcher);
    }
    _commands->resetToFactoryDefaults();
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setString(SessStatTimeNext::kSessStartTimeNextPathStr, TimeSpecification::kDefaultTimeSpec, true);
    config.setString(SessStatTimeDelta::kSessStartTimeNextPathStr, TimeSpecification::kDefaultTimeSpec, true);
}
