/*
 * Decides whether the receiver acts as a base station and carries out the switch to that role. The
 * first IsBase runs Initialize under the recursive lock: it notes whether the modem id contains
 * tr9, scans the base-mode keys and calls SetAsBase when one is on. SetAsBase sets the flag, runs
 * the tuning check, reads the stored position through the module controller and chooses the
 * position mode from it. _ready is raised last, so threads that find it down wait on the lock;
 * ResetBase lowers it and repeats the decision.
 */
#include "baseStation/BaseUtil.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>
#include <vector>

#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "performanceTuningSubsystem/PerformanceTuningSubsystem.h"

namespace {

// Reads the whole field as one number: blanks around it pass, anything left over fails. "0.8 "
// gives 0.8, while "0.8x" and an empty field give false.
bool readReal(const std::string& field, double& value) {
    std::istringstream in(field);
    in >> value;
    if (in.fail()) {
        return false;
    }
    in >> std::ws;
    return in.eof();
}

// Fields keep their leading blanks, and a trailing comma adds no empty field: "a, b," gives "a"
// and " b".
std::vector<std::string> splitCommas(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) {
        fields.push_back(field);
    }
    return fields;
}

}  // namespace

BaseUtil& BaseUtil::getInstance() {
    static BaseUtil instance;
    return instance;
}

Poco::Logger& BaseUtil::logger() {
    Poco::Logger* logger = _logger.load();
    if (logger == nullptr) {
        logger = &DebugLogger::getInstance().getLogger("BaseUtil");
        _logger.store(logger);
    }
    return *logger;
}

void BaseUtil::logError(const std::string& text) {
    logger().error(text);
}

bool BaseUtil::IsBase() {
    if (!_ready.load()) {
        std::lock_guard<std::recursive_mutex> lock(_setupMutex);
        Initialize();
    }
    return _isBase.load();
}

int BaseUtil::Initialize() {
    std::lock_guard<std::recursive_mutex> lock(_setupMutex);
    if (_initialized) {
        return 0;
    }
    // Marked before the work is done: SetAsBase, called below, enters Initialize again on this
    // thread while _ready is still false, and this flag makes that inner call return at once.
    _initialized = true;
    logger();
    _tr9Radio = false;

    std::string id = "N/A";
    if (ConfigUtil::getInstance().getString("par.com.c.id", id) != 0) {
        logger().debug("BaseUtil::Initialize(): NO `par.com.c.id` found in config!");
    } else {
        std::transform(id.begin(), id.end(), id.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (id.find("tr9") != std::string::npos) {
            _tr9Radio = true;
            logger().trace("BaseUtil::Initialize(): Device equipped with radio modem type TR9.");
        } else {
            logger().trace("BaseUtil::Initialize(): Device equipped with radio modem type non-TR9.");
        }
    }
    if (CheckIsBase()) {
        SetAsBase();
    }
    // Raised last, so a thread that sees true also finds the answer and the modem type settled.
    _ready.store(true);
    return 0;
}

bool BaseUtil::CheckIsBase() {
    ConfigUtil& config = ConfigUtil::getInstance();
    bool isBase = false;
    // One key that reads on is enough; a missing key is logged and the remaining ones are still
    // tried.
    for (const char* key :
         {"par.base.mode.rtcm3", "par.base.mode.rtcm", "par.base.mode.cmr", "par.base.mode.rvs"}) {
        bool on = false;
        if (config.getBool(key, on) != 0) {
            logError(std::string("BaseUtil::CheckIsBase() getBool() FAILED. Tag does not exist: ") + key);
            continue;
        }
        if (on) {
            isBase = true;
            break;
        }
    }
    _isBase.store(isBase);
    if (_logger.load() != nullptr) {
        logger().trace(isBase ? "BaseUtil::CheckIsBase()=true" : "BaseUtil::CheckIsBase()=false");
    }
    if (isBase && _tr9Radio) {
        postCellCheck("BaseUtil::CheckIsBase() - Posting CellCheckNotification");
    }
    return isBase;
}

void BaseUtil::postCellCheck(const char* traceText) {
    std::shared_ptr<zek::NotificationCenter> center;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, center) != 0 || !center) {
        return;
    }
    if (_logger.load() != nullptr) {
        logger().trace(traceText);
    }
    // Asked by a command (a set, a subscription) under its port's lock: posted once it is released.
    ConfigUtil::DeferredReinit::postAfterRelease(center, new CellCheckNotification());
}

MosaicControllerIF* BaseUtil::moduleController() {
    if (_module != nullptr) {
        return _module;
    }
    try {
        for (auto& subsystem : Poco::Util::Application::instance().subsystems()) {
            if (auto* module = dynamic_cast<MosaicControllerIF*>(subsystem.get())) {
                return module;
            }
        }
    } catch (const Poco::Exception&) {
        // No application (tools and tests).
    }
    return nullptr;
}

void BaseUtil::SetAsBase() {
    // A subscription can make the receiver a base before anything asked IsBase: the one-time
    // set-up runs first, so that its reading of the (still off) base-mode keys cannot undo this.
    if (!_ready.load()) {
        std::lock_guard<std::recursive_mutex> lock(_setupMutex);
        Initialize();
    }
    _isBase.store(true);
    PerformanceTuningSubsystem::performTuningCheck(*this, false);

    if (MosaicControllerIF* module = moduleController()) {
        std::vector<std::string> replies;
        module->sendMsg("gspg, Geodetic1", replies, false);
        if (replies.size() >= 2) {
            // The first line carries the position, as in "StaticPos, Geodetic1, 0.8, 0, 0": fields
            // 2 to 4 are latitude, longitude and height. A reply of fewer than two lines or five
            // fields leaves the position mode as it is.
            const auto fields = splitCommas(replies[0]);
            if (fields.size() >= 5) {
                double lat = 0.0;
                double lon = 0.0;
                double height = 0.0;
                if (readReal(fields[2], lat) && readReal(fields[3], lon) && readReal(fields[4], height)) {
                    std::vector<std::string> ignored;
                    // All zero: no stored position, the module finds the base position itself.
                    const bool unset = lat == 0.0 && lon == 0.0 && height == 0.0;
                    module->sendMsg(unset ? "setPVTMode, , , auto" : "setPVTMode, , , Geodetic1", ignored,
                                    false);
                } else {
                    logError("BaseUtil::SetAsBase(): the stored position Geodetic1 is not numeric: " +
                             replies[0]);
                }
            }
        }
    }
    if (_tr9Radio) {
        postCellCheck("BaseUtil::SetAsBase() - Posting CellCheckNotification");
    }
}

// Clears both flags under the lock and decides again from the current configuration. _isBase keeps
// its old value until CheckIsBase overwrites it, and a receiver made a base by SetAsBase alone
// becomes a rover here if the keys read off.
int BaseUtil::ResetBase() {
    std::lock_guard<std::recursive_mutex> lock(_setupMutex);
    _initialized = false;
    _ready.store(false);
    return Initialize();
}
