// Low-power mode and NMEA groups.
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

namespace {

Poco::Logger& lpmLog() {
    static Poco::Logger& l = DebugLogger::getInstance().getLogger("LpmCommand");
    return l;
}

// Holds the stored on/off state, which SetParLpm() compares with the request and LpmNoLongerBase()
// clears.
const char* const kLpmKey = "par.lpm";

}  // namespace

// Turns the owner's true-for-success into 0 for success and 1 for failure, the form
// LpmNoLongerBase() tests. The stored flag is not touched here, so a caller must update it.
int DisableLpm() {
    if (setOwners().disableLpm()) {
        return 0;
    }
    lpmLog().error("DisableLpm() failed to Disable LPM");
    return 1;
}

// Switches the mode first and stores the new state last. If switching fails, the stored flag still
// holds the old state, so the same command is tried again instead of ending as "no change".
std::string SetParLpm(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    ConfigUtil& config = ConfigUtil::getInstance();
    lpmLog().trace("SetParLpm() enter");
    bool current = false;
    if (config.getBool(kLpmKey, current) != 0) {
        lpmLog().error("SetParLpm() failed to get current state");
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    bool wanted = false;
    try {
        wanted = asType<bool>(value);
    } catch (const std::exception& e) {
        lpmLog().error(std::string("SetParLpm() failed to cast param to bool: ") + e.what());
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    const char* word = wanted ? "on" : "off";
    // The comparison is with the stored flag; the owner is not asked. A repeated "on" therefore
    // returns before the base check and without a second call to enableLpm().
    if (wanted == current) {
        lpmLog().trace(std::string("SetParLpm() no change of state (already ") + word + ")");
        return {};
    }
    lpmLog().trace(std::string("SetParLpm() transition to ") + word);
    if (wanted) {
        // Only switching on needs base mode. The refusal is given as reply text and error is left
        // as the caller passed it, and the stored flag does not change.
        if (!setOwners().isBase()) {
            lpmLog().error("SetParLpm() not in base mode");
            return "Not configured as a BASE. Command ignored.";
        }
        if (!setOwners().enableLpm()) {
            lpmLog().error("SetParLpm() failed to enable LPM");
            error = zek::tolk::ER_WRONG_1ST_PARAM;
            return "Error setting LPM on";
        }
    } else if (!setOwners().disableLpm()) {
        lpmLog().error("SetParLpm(): failed to disable LMP");
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return "Error setting LPM off";
    }
    // By now the mode has already been switched. A failed write is reported, but the switch is not
    // undone.
    if (config.setBool(kLpmKey, wanted, true) != 0) {
        lpmLog().error(wanted ? "SetParLpm() failed to set new state to ON"
                              : "SetParLpm() failed to set new state to OFF");
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return wanted ? "Error setting LPM on" : "Error setting LPM off";
    }
    return {};
}

// Brings the mode down when the receiver stops being a base. It does nothing if the flag is off,
// and if disabling fails the flag stays on, so a later call tries again.
void LpmNoLongerBase() {
    ConfigUtil& config = ConfigUtil::getInstance();
    bool on = false;
    if (config.getBool(kLpmKey, on) != 0) {
        lpmLog().error("isLpmEnabled() failed to get current state");
        return;
    }
    if (!on) {
        return;
    }
    if (DisableLpm() != 0) {
        lpmLog().error("LpmNoLongerBase() failed to disable LPM");
        return;
    }
    // Off now: a later set of /par/lpm on must switch it on again.
    config.setBool(kLpmKey, false, true);
}

std::string SetParNmeaVer(const tolk::type& value, int& error) {
    error = 0;
    if (value.kind != tolk::type::STRING) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    const std::string text = value.str_val();
    // The text must match exactly: "v4.11" is sent as "v4x" and "v3.01" as "v3x". The
    // configuration keeps the typed text, not the sent word.
    const char* word = text == "v4.11" ? "v4x" : text == "v3.01" ? "v3x" : nullptr;
    if (word == nullptr) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;
        return {};
    }
    std::vector<std::string> replies;
    const int sent = SendMosaicCommand(std::string("setNMEAVersion,") + word, replies);
    // Stored either way: the module configuration sends it again.
    ConfigUtil::getInstance().setString("par.nmea.ver", text, true);
    // The result of the command is reported only after the store, so a caller can get an error
    // although the new version is already in the configuration.
    error = sent;
    return {};
}

std::string SetParNmea(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    // Built on the first call and shared by later ones; a further leaf needs only another entry
    // with the same signature as SetParNmeaVer().
    static const LeafTable table{{"ver", SetParNmeaVer}};
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
