/*
 * Carries out the init command, which resets parameters, satellite data, logs or message sets
 * according to the location. execute() compares the location with fixed paths and runs one reset
 * at a time under a class-wide mutex. The parameter, satellite-data and factory resets first
 * delete what they cover on the receiver, then reset the module and reboot through
 * resetModuleAndReboot(). Clearing logs and message sets does not reboot. In the rebooting resets
 * a failed step is logged and the rest still runs, so one stubborn file cannot stop a reset.
 */
#include "tolkInterpreter/InitCommand.h"

// std::regex trips a false warning of this compiler inside its own headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <filesystem>
#include <regex>
#include <system_error>

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "osActions/OsActions.h"
#include "platform/CommandRunner.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TolkPathBase.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote {

std::mutex init_command::_mutex;

namespace {

const char* const kLinkKeyFolder = "/home/root/config/";
const char* const kEraseScript = "/etc/config_erase_all.sh";

Poco::Logger& initLogger() {
    return DebugLogger::getInstance().getLogger("TOLKCommand");
}

// Group 1 becomes the last part of the configuration key: "/msg/def2/" gives "def2" and so
// "msg.def2". "/msg/def3" and a bare "/msg/" do not match.
const std::regex& msgSetPattern() {
    static const std::regex re(R"(^/msg/(def(2|4)?)(/)?$)", std::regex::ECMAScript);
    return re;
}

// Finds the scheduler by its interface among the application's subsystems, so this code needs no
// concrete type. The caller must handle null.
JobFactoryResetIF* jobScheduler() {
    try {
        for (auto& subsystem : Poco::Util::Application::instance().subsystems()) {
            if (auto* jobs = dynamic_cast<JobFactoryResetIF*>(subsystem.get())) {
                return jobs;
            }
        }
    } catch (const std::exception&) {
        // No application: nothing registered.
    }
    return nullptr;
}

void removeConfigFiles() {
    if (ConfigUtil::getInstance().RemoveConfigFiles() != 0) {
        initLogger().error("Failed to remove config file.");
    }
}

}  // namespace

int init_command::execute(TermFeedbackIF&) {
    std::lock_guard<std::mutex> lock(_mutex);
    _body = " ";
    const std::string& location = _location;
    if (location == "/setup/") {
        return initSetup();
    }
    // The jobs are reset first because initDevNvmA() ends in a reboot.
    if (location == "/dev/nvm/a" || location == "/setup/full") {
        if (auto* jobs = jobScheduler()) {
            jobs->resetJobsToFactoryDefaults();
        } else {
            initLogger().error("init: no job scheduler to reset");
        }
        return initDevNvmA();
    }
    if (location == "/navdata") {
        return initNavData();
    }
    // These are known paths, so they are answered as not supported and not as a wrong parameter.
    if (location == "/navdata/alm" || location == "/navdata/eph" || location == "/eph/") {
        _error = zek::tolk::ER_NOT_SUPPORTED;
        return _error;
    }
    if (location == "/dev/nvm/EraseAllBlocks" || location == "/factory") {
        return initDevNvmEraseAllBlocks();
    }
    if (location == "/dev/blk/a" || location == "/dev/blk/d") {
        return initDevBlkA();
    }
    std::smatch m;
    if (std::regex_search(location, m, msgSetPattern())) {
        return initMsgSet("msg." + m[1].str());
    }
    _error = zek::tolk::ER_WRONG_1ST_PARAM;
    return _error;
}

// The module is reset before the reboot is requested. Its status is also returned, so execute()
// reports failure along with _error.
int init_command::resetModuleAndReboot(const std::string& level, const std::string& rebootText) {
    const int status = print::TolkPathBase::ResetMosaic(level);
    // The reboot follows either way; the client learns that the module did not reset.
    if (status != 0) {
        _error = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
    }
    initLogger().critical("\n\n SYSTEM REBOOT INITIATED BY BRANDEL - " + rebootText + ".\n");
    zek::os::performSystemReboot(true);
    return status;
}

int init_command::initSetup() {
    initLogger().critical("\n\n PARAMETERS RESET INITIATED BY TOLK COMMAND.\n");
    removeConfigFiles();
    return resetModuleAndReboot("Config", "Reset Parameters");
}

// Leaves the configuration files alone; just the module's satellite data is reset.
int init_command::initNavData() {
    initLogger().critical("\n\n RESET SATELLITE DATA INITIATED BY TOLK COMMAND.\n");
    return resetModuleAndReboot("SatData", "Reset Satellite Data");
}

int init_command::initDevNvmA() {
    initLogger().critical("\n\n FULL PARAMETERS RESET INITIATED BY TOLK COMMAND.\n");
    removeConfigFiles();
    if (initBtPairing() != 0) {
        initLogger().error("Failed to remove Bluetooth link keys database (pairing)");
    }
    return resetModuleAndReboot("Config+SatData+PVTData", "Full Parameters Reset");
}

// Goes further than initDevNvmA(): it also removes the persistent configuration and the web
// configuration folder, and runs the erase script before the module is reset with level "all".
int init_command::initDevNvmEraseAllBlocks() {
    initLogger().critical("\n\n FULL FACTORY RESET INITIATED BY TOLK COMMAND.\n");
    removeConfigFiles();
    if (ConfigUtil::getInstance().RemovePersistConfigFile() != 0) {
        initLogger().error("Failed to remove persistent config file.");
    }
    if (initBtPairing() != 0) {
        initLogger().error("Failed to remove Bluetooth link keys database (pairing)");
    }
    removeCalderConfig();
    const int status = platform::commandRunner().runProgram({platform::rooted(kEraseScript), "erase"});
    if (status != 0) {
        initLogger().error("Failed to erase all configs with 'config_erase_all.sh': ret_code: " +
                           std::to_string(status) + "; result: ");
    }
    return resetModuleAndReboot("all", "Full Factory Reset - wipe all data");
}

void init_command::removeCalderConfig() {
    namespace fs = std::filesystem;
    std::string folder;
    // A missing or empty setting means there is no folder to remove.
    if (ConfigUtil::getInstance().getString("velcor_config.calder_config", folder) != 0 || folder.empty()) {
        return;
    }
    // A wrong value must not wipe anything outside the web back end's folder.
    const fs::path path(folder);
    // "web/cfg" is refused as relative, "/" because nothing follows the root, and "/data/../etc"
    // by the loop below, since ".." could lead out of the folder.
    bool unsafe = !path.is_absolute() || path.relative_path().empty();
    for (const auto& part : path) {
        unsafe = unsafe || part == "..";
    }
    if (unsafe) {
        initLogger().error("init: web configuration folder not removed, unsafe path: " + folder);
        return;
    }
    const fs::path target = platform::rooted(folder);
    // With an error_code the removal does not throw, so the factory reset goes on to its remaining
    // steps.
    std::error_code ec;
    // remove_all unlinks a link and never descends through one.
    fs::remove_all(target, ec);
    // The folder is made again at once, so it exists, empty, after a successful removal.
    const platform::MadeFolder made = platform::makeFolder(target.string(), 0755);
    if (!made.line.empty()) {
        initLogger().warning(made.line);
    }
}

int init_command::initDevBlkA() {
    try {
        zeklog::LoggingSubsystem::clearAllLogFiles();
    } catch (const std::exception& e) {
        // A file the storage could not remove: the device is not cleared.
        initLogger().error(std::string("init: log device not cleared: ") + e.what());
        _error = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
        return 1;
    }
    return 0;
}

// Replaces the set's node in the persistent configuration with an empty one. The loggers are
// updated only if that worked, and either failure is answered as a wrong first parameter.
int init_command::initMsgSet(const std::string& key) {
    if (ConfigUtil::getInstance().recursiveReplace(ConfigUtil::AppEtcBrandel_DefTolkPersistConfig_xml_Path, key, {}) ==
            0 &&
        zeklog::LoggingSubsystem::updateZekLoggers() == 0) {
        return 0;
    }
    _error = zek::tolk::ER_WRONG_1ST_PARAM;
    return _error;
}

int init_command::initBtPairing() const {
    namespace fs = std::filesystem;
    // The bonds live in our own store; the running adapter must forget them too, or the next bond
    // would write them back.
    int result = zek::bluetooth::BTstackAdapter::instance().removeAllBonds() ? 0 : -1;
    std::error_code ec;
    fs::directory_iterator it(platform::rooted(kLinkKeyFolder), ec);
    // An unopenable folder is a failed removal, not a reason to skip the reset.
    if (ec) {
        return -1;
    }
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            return -1;
        }
        const fs::path& path = it->path();
        // Both conditions must hold: "btstack_1.tlv" is removed, while "btstack.log" and
        // "other.tlv" stay.
        if (path.filename().string().find("btstack") != std::string::npos && path.extension() == ".tlv") {
            // A file that cannot be removed marks the result as failed, but the loop carries on
            // with the remaining files.
            if (!fs::remove(path, ec)) {
                result = -1;
            }
        }
    }
    return result;
}

}  // namespace tolk::remote
