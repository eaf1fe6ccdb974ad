// RTCM 2 (base output and rover input) and RTCM 3 (base output) groups. The module makes the
// messages, so a leaf commands it first and records the value only once the module took it.
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/TPBParRover.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"

namespace tolk::remote::set {

namespace {

// The module did not take an RTCM 2 setting.
constexpr int kRtcm2Refused = 20;
constexpr std::size_t kRtcm2TextMax = 90;

// RTCM 2 leaves need the echo line; RTCM 3 leaves also the content line after it.
bool sendRtcm2(const std::string& command) {
    std::vector<std::string> replies;
    return SendMosaicCommand(command, replies) == 0 && !replies.empty();
}
bool sendRtcm3(const std::string& command) {
    std::vector<std::string> replies;
    return SendMosaicCommand(command, replies) == 0 && replies.size() >= 2;
}

// Missing key after an accepted command: 3 (the module keeps the new setting).
void storeOr3(int result, int& error) {
    error = result == 0 ? 0 : zek::tolk::ER_WRONG_1ST_PARAM;
}

std::string rtcmVersion(const tolk::type& value, int& error, const char* leaf, const char* key,
                        const char* shortName, const std::unordered_map<std::string, std::string>& commands) {
    const std::string text = value.str_val();
    const auto it = commands.find(text);
    if (it == commands.end()) {
        setLog().error(fmt::format("tolk::remote::set::{}(): Parameter value out of range", leaf));
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    if (!sendRtcm2(it->second)) {
        setLog().error(fmt::format("Failed to send {} command in {}.", shortName, leaf));
        error = kRtcm2Refused;
        return {};
    }
    storeOr3(ConfigUtil::getInstance().setString(key, text, true), error);
    return {};
}

std::string SetParRtcmBaseVer(const tolk::type& value, int& error) {
    static const std::unordered_map<std::string, std::string> commands{
        {"v2.1", "sr2f, , Tb"}, {"v2.2", "sr2f, , Tb"}, {"v2.3", "sr2f, , Tk"}};
    return rtcmVersion(value, error, "SetParRtcmBaseVer", "par.rtcm.base.ver", "sr2f", commands);
}

std::string SetParRtcmRoverVer(const tolk::type& value, int& error) {
    static const std::unordered_map<std::string, std::string> commands{
        {"v2.1", "sr2c, , Tb, v2.1"}, {"v2.2", "sr2c, , Tb, v2.2orLater"}, {"v2.3", "sr2c, , Tk, v2.2orLater"}};
    return rtcmVersion(value, error, "SetParRtcmRoverVer", "par.rtcm.rover.ver", "sr2c", commands);
}

std::string SetParRtcmBaseTextGps(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
        return {};
    }
    const std::string text = value.str_val();
    if (text.size() > kRtcm2TextMax) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    // A double quote cannot be carried inside the module's quoted field, and an unquoted comma
    // would start a field of its own.
    if (text.find('"') != std::string::npos) {
        error = kWrong2nd;
        return {};
    }
    const bool quote = text.find_first_of(" ,") != std::string::npos;
    if (!sendRtcm2("sr2m," + (quote ? "\"" + text + "\"" : text))) {
        setLog().error("Failed to send sr2m command in SetParRtcmBaseTextGps.");
        error = kRtcm2Refused;
        return {};
    }
    storeOr3(ConfigUtil::getInstance().setString("par.rtcm.base.text.gps", text, true), error);
    return {};
}

std::string SetParRtcmBaseStid(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    const int id = value.int_val();
    if (id < 0 || id > 1023) {
        setLog().error("tolk::remote::set::SetParRtcmBaseStid(): Parameter value out of range");
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    // The module keeps the RTCM 2 station id; nothing is stored here.
    const std::string command = fmt::format("sr2f, {}", id);
    if (!sendRtcm2(command)) {
        setLog().error("tolk::remote::set::SetParRtcmBaseStid(): Mosaic command execution failed");
        setLog().error(fmt::format("command: {}", command));
        error = zek::tolk::ER_NOT_SUPPORTED;
    }
    return {};
}

// Logs a refused RTCM 3 command; 25.
void rtcm3Refused(const std::string& what, const std::string& command, int& error) {
    setLog().error(fmt::format("{}: Mosaic does not support command option", what));
    setLog().error(fmt::format("command: {}", command));
    error = zek::tolk::ER_NOT_SUPPORTED;
}

std::string SetParRtcm3BaseDosedBatchsize(const tolk::type& value, int& error) {
    if (isRealPastInt(value)) {
        error = zek::tolk::ER_WRONG_2ND_PARAM;  // a count of frames: a fraction is cut, not this
        return {};
    }
    if (ConfigUtil::getInstance().setInt("par.rtcm3.base.dosed.batchsize", value.int_val(), true) != 0) {
        setLog().error("tolk::remote::set::SetParRtcm3BaseDosedBatchsize(): set batchsize failed");
    }
    return {};
}

std::string SetParRtcm3BaseDosedBatchPort(const tolk::type& value, int&) {
    if (ConfigUtil::getInstance().setString("par.rtcm3.base.dosed.port", value.str_val(), true) != 0) {
        setLog().error("tolk::remote::set::SetParRtcm3BaseDosedPort(): set port failed");
    }
    return {};
}

std::string SetParRtcm3BaseText(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
        return {};
    }
    // The RTCM 3 text-message sender of the correction output reads it from here.
    storeOr3(ConfigUtil::getInstance().setString(tolk::remote::print::TPBParRtcm3::par1, value.str_val(), true), error);
    return {};
}

std::string SetParRtcm3BaseStid(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    const unsigned id = static_cast<unsigned>(value.int_val()) & 0xFFFFu;
    const std::string command = fmt::format("sr3f, {}", id);
    if (!sendRtcm3(command)) {
        rtcm3Refused("tolk::remote::set::SetParRtcm3BaseStid()", command, error);
        return {};
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    storeOr3(config.setUInt(tolk::remote::print::TPBParRtcm3::par2, id, true), error);
    if (error == 0) {
        // The correction output takes the new identifier on this notification.
        config.requestReinitialize("");
    }
    return {};
}

std::string SetParRtcm3BaseSvm(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    const unsigned given = static_cast<unsigned>(value.int_val());
    if (given > 127) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    const int number = given == 0 ? 128 : static_cast<int>(given);
    const std::string command = fmt::format("sr3f,,,,,{}", number);
    if (!sendRtcm3(command)) {
        rtcm3Refused("SetParRtcm3BaseSvm()", command, error);
        return {};
    }
    storeOr3(ConfigUtil::getInstance().setInt("par.rtcm3.base.svm", number, true), error);
    return {};
}

std::string SetParRtcm3MsmSignals(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING || !oneOf(value.str_val(), {"def", "all"})) {
        error = kWrong2nd;
        return {};
    }
    const std::string word = value.str_val();
    const std::string command =
        word == "all" ? "sr3f,,all"
                      : "sr3f,,GPSL1CA+GPSL2PY+GPSL5+GLOL1CA+GLOL2CA+GALL1BC+GALE6BC+GALE5a+GEOL1+GEOL5+BDSB1I+"
                        "BDSB2I+BDSB3I+BDSB2a+QZSL1CA+QZSL2C+QZSL5+NAVICL5";
    if (!sendRtcm3(command)) {
        rtcm3Refused("SetParRtcm3MsmSignals()", command, error);
        return {};
    }
    storeOr3(ConfigUtil::getInstance().setString("par.rtcm3.msm.signals", word, true), error);
    return {};
}

}  // namespace

std::string SetParRtcm(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const ExactTable table{
        {"base/ver", SetParRtcmBaseVer},
        {"rover/ver", SetParRtcmRoverVer},
        {"base/text/gps", SetParRtcmBaseTextGps},
        {"base/stid", SetParRtcmBaseStid},
    };
    error = 0;
    return routeLeaf(table, rest, value, error);
}

std::string SetParRtcm3(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const ExactTable table{
        {"base/dosed/batchsize", SetParRtcm3BaseDosedBatchsize},
        {"base/dosed/port", SetParRtcm3BaseDosedBatchPort},
        {"base/text", SetParRtcm3BaseText},
        {"base/stid", SetParRtcm3BaseStid},
        {"base/svm", SetParRtcm3BaseSvm},
        {"msm/signals", SetParRtcm3MsmSignals},
    };
    error = 0;
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
