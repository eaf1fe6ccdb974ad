// RTK canopy switch (module integrity level and two positioning parameters together) and the
// regulatory radio limits, which live in the wireless regulatory settings file.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/ConfigUtil.h"
#include "config/WirelessRegSettings.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/setHandlers/SetGroupsB.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "util/TextUtils.h"

namespace tolk::remote::set {

namespace {

std::string SetParRtkCanopy(const tolk::type& value, int& error) {
    error = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    const bool canopy = value.bool_val();
    std::vector<std::string> replies;
    if (SendMosaicCommand(std::string("setRAIMLevels,") + (canopy ? "mode1" : "on"), replies) != 0) {
        error = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;
        return {};
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setString("par.pos.pd.env", canopy ? "forest" : "open", true);
    config.setString("par.pos.pd.aflevel", canopy ? "low" : "high", true);
    return SetParToXml("par.rtk.canopy", value, error);
}

// The first item of a list such as {8,4}: an optional "-", then digits up to the first other
// character, within 32 bits.
bool firstListNumber(const tolk::type& value, int& out) {
    const auto items = vccommon::tokenize_list(value.to_string());
    if (items.empty()) {
        return false;
    }
    const std::string& first = items.front();
    std::size_t at = first[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    while (at + digits < first.size() && first[at + digits] >= '0' && first[at + digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    errno = 0;
    const long long n = std::strtoll(first.substr(0, at + digits).c_str(), nullptr, 10);
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

std::string SetParSpcBtTxPwr(const tolk::type& value, int& error) {
    int dbm = 0;
    if (value.kind == tolk::type::INT) {
        dbm = value.int_val();
    } else if (value.kind != tolk::type::LIST || !firstListNumber(value, dbm)) {
        // An empty list has no first item either.
        error = kWrong2nd;
        return {};
    }
    WirelessRegSettings::instance()->setBluetoothBrEdrMaxTransmitPower(dbm);
    return {};
}

std::string SetParSpcBleTxPwr(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    WirelessRegSettings::instance()->setBluetoothLEMaxTransmitPower(value.int_val());
    error = 0;
    return {};
}

std::string SetBtFeLoss(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    WirelessRegSettings::instance()->setBluetoothFeLoss(value.int_val());
    error = 0;
    return {};
}

std::string SetParSpcWiFiCountryCode(const tolk::type& value, int& error) {
    // Printed raw inside a reply: no control characters, no double quote.
    if (value.kind != tolk::type::STRING || hasControl(value.str_val()) ||
        value.str_val().find('"') != std::string::npos) {
        error = kWrong2nd;
        return {};
    }
    WirelessRegSettings::instance()->setWiFiCountryCode(value.str_val());
    error = 0;
    return {};
}

}  // namespace

std::string SetParRtk(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    error = 0;
    if (rest != "canopy") {
        error = kWrong1st;
        return {};
    }
    return SetParRtkCanopy(value, error);
}

std::string SetParSpc(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const ExactTable table{
        {"bttxpwr", SetParSpcBtTxPwr},
        {"bletxpwr", SetParSpcBleTxPwr},
        {"wifi_country", SetParSpcWiFiCountryCode},
        {"btfeloss", SetBtFeLoss},
    };
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
