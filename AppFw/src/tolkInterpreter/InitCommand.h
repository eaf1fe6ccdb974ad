#pragma once

#include <mutex>
#include <string>

#include "tolkInterpreter/BaseCommand.h"

namespace tolk::remote {

// What init needs of the job scheduler; the job-programming subsystem provides it.
class JobFactoryResetIF {
  public:
    virtual ~JobFactoryResetIF() = default;
    virtual void resetJobsToFactoryDefaults() = 0;
};

// init: resets parameters, satellite data, the whole configuration or the log files, or restores a
// default message set; every reset but the last two ends in a reboot.
class init_command : public base_command {
  public:
    using base_command::base_command;
    int execute(TermFeedbackIF& term) override;

  private:
    int initSetup();
    int initNavData();
    int initDevNvmA();
    int initDevNvmEraseAllBlocks();
    int initDevBlkA();
    int initMsgSet(const std::string& key);
    int initBtPairing() const;
    // The module reset and the reboot that end every resetting location.
    int resetModuleAndReboot(const std::string& level, const std::string& rebootText);
    void removeCalderConfig();

    // Class-wide: two terminals must not interleave resets.
    static std::mutex _mutex;
};

}  // namespace tolk::remote
