#pragma once

#include <atomic>
#include <string>
#include <vector>

class MosaicControllerIF;
namespace Poco {
class Logger;
}

// Keeps the module settings that users changed while the program ran, so that the next start
// can send them again. Only the user settings listed in storedCommandName() are kept: outputs,
// decoders, NTRIP roles and the settings that other components (or the start-up configuration)
// send themselves never are, and neither are quiet commands, whose replies the link never hands
// over. Stored values never reach the log.
class MosaicCmdConfig {
  public:
    explicit MosaicCmdConfig(MosaicControllerIF& link);
    MosaicCmdConfig(const MosaicCmdConfig&) = delete;
    MosaicCmdConfig& operator=(const MosaicCmdConfig&) = delete;

    // The reply lines of one accepted, non-quiet command.
    void addMsg(const std::vector<std::string>& replyLines);
    // Sends the stored commands in file order and starts collecting.
    void configureMosaic();
    bool isConfigured() const { return configured.load(); }

    // The long name under which a command is stored ("sem" and "setElevationMask" both give
    // "setElevationMask"); empty when the command is never stored.
    static std::string storedCommandName(const std::string& name);

  private:
    MosaicControllerIF& link;
    Poco::Logger& logger;
    std::atomic<bool> configured{false};
};
