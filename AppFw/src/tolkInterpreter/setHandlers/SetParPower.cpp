// Power, receiver, event input, clock, reset and raw data groups.
#include <ctime>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "sbfSubsystem/converters/SbfConverterXAXB.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"
#include "util/CivilTime.h"

namespace tolk::remote::set {

namespace {}  // namespace

// Only `off` acts: a true value passes the type check and returns with no error and no effect. The
// path argument and the feedback object are unused.
std::string SetParPower(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    error = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    if (!value.bool_val()) {
        // Logged before the call below, while the system is still up, and at critical level
        // although it is a requested shutdown.
        setLog().critical(
            "\n\nSYSTEM SHUTDOWN INITIATED BY BRANDEL - Powering down the system using 'set,power,off' "
            "command!!!! Not an "
            "Error!!!\n");
        setOwners().powerOff();
    }
    return {};
}

namespace {

std::string SetParPwrUhf(const tolk::type& value, int& error) {
    error = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    // The key is written before the radio is switched, so the stored wish stays in place when
    // uhfPower fails and error becomes 32.
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setBool("par.uhf.enable", value.bool_val(), true);
    if (!setOwners().uhfPower(value.bool_val())) {
        error = 32;
        return {};
    }
    if (value.bool_val()) {
        std::shared_ptr<zek::NotificationCenter> centre;
        // Needs both a zero result and a non-null centre. Without them the cell check is skipped
        // and the command still succeeds, because the radio is already on.
        if (config.getNotificationCenter(eMsgType::SYSTEM, centre) == 0 && centre) {
            setLog().trace("TolkInterpreter: SetParPwrUhf - Powering on UHF.");
            ConfigUtil::DeferredReinit::postAfterRelease(centre, new CellCheckNotification());
        }
    }
    return {};
}

std::string SetParPowerOn(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::STRING) {
        error = kWrong2nd;
        return {};
    }
    error = 0;
    const std::string text = value.str_val();
    // The controller call gets its own copy, so the key below stores the text as typed whatever
    // the call does with `mode`.
    std::string mode = text;
    if (!setOwners().mcuSetPowerOnMode(mode)) {
        error = zek::tolk::ER_OUT_OF_RANGE;
    }
    ConfigUtil::getInstance().setString("par.pwr.poweron", text, true);
    return {};
}

std::string SetParPwrChdc(const tolk::type& value, int& error) {
    if (!isNumber(value)) {
        error = kWrong2nd;
        return {};
    }
    error = 0;
    // The controller takes a float, while the key below keeps the full double.
    if (!setOwners().mcuSetChargeCurrent(static_cast<float>(value.real_val()))) {
        error = kWrong2nd;
    }
    ConfigUtil::getInstance().setDouble("par.pwr.chdc", value.real_val(), true);
    return {};
}

// True puts the receiver into shipping mode and false wakes the batteries. Past the type check,
// only the wake path can report an error.
std::string SetParBatDisconnect(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    error = 0;
    if (value.bool_val()) {
        setLog().critical(
            "\n\nSYSTEM SLEEP MODE INITIATED by BRANDEL - Receiver will power off unless connected to "
            "external power\n");
        setOwners().shippingMode();
    } else if (!setOwners().mcuWakeBatteries()) {
        error = zek::tolk::ER_OUT_OF_RANGE;
    }
    return {};
}

}  // namespace

// The table is built on the first call and reused, so its leaves must not depend on anything from
// a single command. Each leaf gets just the value and the error; the feedback object stops here.
std::string SetParPwr(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    static const LeafTable table{
        {"uhf", SetParPwrUhf},
        {"poweron", SetParPowerOn},
        {"chdc", SetParPwrChdc},
        {"bat/disconnect", SetParBatDisconnect},
    };
    return routeLeaf(table, rest, value, error);
}

// This group has nothing that can be set: every path and value is refused as a wrong first
// parameter.
std::string SetParRcv(const std::string&, TermFeedbackIF&, tolk::type, int& error) {
    error = zek::tolk::ER_WRONG_1ST_PARAM;
    return {};
}

namespace {

// Shared by both event inputs. The key holds the setting and the atomic flag hands it to the
// running converter without a lock.
std::string eventInput(const char* key, std::atomic<bool>& flag, const tolk::type& value, int& error) {
    error = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    if (ConfigUtil::getInstance().setBool(key, value.bool_val(), true) != 0) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
    }
    // The flag follows the typed value even when the key could not be written; error then still
    // reports the failed write.
    flag.store(value.bool_val());
    return {};
}

}  // namespace

std::string SetParDevEventAIn(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    return eventInput("par.dev.event.a.in", SbfConverterXAXB::enableEventAIn, value, error);
}

std::string SetParDevEventBIn(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    return eventInput("par.dev.event.b.in", SbfConverterXAXB::enableEventBIn, value, error);
}

// Takes six numbers in the order second, minute, hour, day, month, two-digit year, as local time.
// {30,15,12,29,2,24} sets 29 February 2024, 12:15:30. The list shape is checked before the clock,
// so a malformed list gives kWrong2nd even on a clock that may no longer be set.
std::string SetDate(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    if (value.kind != tolk::type::LIST || value.list_val().size() != 6) {
        error = kWrong2nd;
        return {};
    }
    // Only a clock that was never set (it still reads 2023) may be set here.
    const std::tm local = zek::civil::localFromSeconds(setOwners().clockNow());
    // tm_year counts from 1900, so 123 means 2023. Once another year is set, later calls end here;
    // setting year 23 leaves the clock open to a further change.
    if (local.tm_year + 1900 != 2023) {
        error = zek::tolk::ER_NOT_SUPPORTED;
        return {};
    }
    const auto items = value.list_val();
    int field[6];
    for (int i = 0; i < 6; ++i) {
        if (!isNumber(items[i])) {
            error = kWrong2nd;
            return {};
        }
        field[i] = as<int>(items[i]);
    }
    const int second = field[0], minute = field[1], hour = field[2], day = field[3], month = field[4],
              year = field[5];
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The plain rule of four is enough because the year is held to 0 to 99 below: 2000 is a leap
    // year and 2100 cannot be reached.
    const bool leap = (year % 4) == 0;  // 2000 to 2099
    // The order matters: month is proven to be 1 to 12 before kDays[month - 1] is read. For 29
    // February 2024 the limit is 28 + 1 = 29, so the day passes; for 2023 it stays 28 and the day
    // is refused.
    const bool inRange = second >= 0 && second <= 59 && minute >= 0 && minute <= 59 && hour >= 0 &&
                         hour <= 23 && month >= 1 && month <= 12 && year >= 0 && year <= 99 && day >= 1 &&
                         day <= kDays[month - 1] + ((month == 2 && leap) ? 1 : 0);
    if (!inRange) {
        error = zek::tolk::ER_OUT_OF_RANGE;
        return {};
    }
    const std::int64_t t = zek::civil::secondsFromLocal(2000 + year, month, day, hour, minute, second);
    error = setOwners().setClock(t) ? 0 : 20;
    return {};
}

// False is accepted and does nothing. True resets the module first and reboots the receiver
// afterwards.
std::string SetParReset(const std::string&, TermFeedbackIF&, tolk::type value, int& error) {
    error = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    if (!value.bool_val()) {
        return {};
    }
    setLog().critical("\n\nSYSTEM REBOOT INITIATED BY BRANDEL - Restart Receiver.\n");
    // The reboot follows whatever the module answered; a failed reset is still reported.
    error = setOwners().resetModule() != 0 ? zek::tolk::ER_DEVICE_NOT_ACCESSIBLE : 0;
    setOwners().reboot();
    return {};
}

namespace {

// The module's multipath setting: field `field` of the second reply line of "smm" (fields
// separated by ", ").
std::string multipath(const std::string& command, const std::string& mode, std::size_t field,
                      const char* what, int& error) {
    std::vector<std::string> replies;
    // A non-zero result is handed on unchanged as the error, so a failed exchange can be told from
    // the 47 used below for a reply that does not confirm the mode.
    const int result = SendMosaicCommand(command, replies);
    if (result != 0) {
        error = result;
        return {};
    }
    std::vector<std::string> fields;
    if (replies.size() >= 2) {
        const std::string& line = replies[1];
        std::size_t start = 0;
        while (true) {
            const auto sep = line.find(", ", start);
            if (sep == std::string::npos) {
                // Text after the last separator is the last field. A line "x, off, on" splits into
                // "x", "off" and "on", so field 1 is "off" and field 2 is "on". A line ending in
                // the separator adds no empty field.
                if (start < line.size()) {
                    fields.push_back(line.substr(start));
                }
                break;
            }
            fields.push_back(line.substr(start, sep - start));
            start = sep + 2;
        }
    }
    // Also covers a reply with fewer than two lines, which leaves `fields` empty. It must come
    // before the comparison, which indexes the vector.
    if (fields.size() <= field) {
        error = 47;
        return {};
    }
    // The command counts as done only when the module reports back the very mode that was sent.
    if (fields[field] != mode) {
        setLog().error(std::string("Failed to setup Mosaic receiver: setMultipathMitigation (smm) ") + what +
                       ", response value: '" + fields[field] + "'");
        error = 47;
    }
    return {};
}

// Only the text "normal" switches the mitigation off; anything else except "mpglo" switches it on.
// The value is read through to_string, so its kind is not checked.
std::string SetParRawCorrCaCode(const tolk::type& value, int& error) {
    const std::string text = value.to_string();
    if (text == "mpglo") {
        error = zek::tolk::ER_NOT_SUPPORTED;
        return {};
    }
    const std::string mode = text == "normal" ? "off" : "on";
    return multipath("smm," + mode, mode, 1, "Code", error);
}

// The empty first argument in "smm,,on" moves the mode to the second position, which is why the
// answer is looked for in field 2 and not in field 1.
std::string SetParRawCorrCaCarrier(const tolk::type& value, int& error) {
    const std::string mode = value.to_string() == "normal" ? "off" : "on";
    return multipath("smm,," + mode, mode, 2, "Carrier", error);
}

std::string SetParRawMsint(const tolk::type& value, int& error) {
    if (!isNumber(value)) {
        error = kWrong2nd;
        return {};
    }
    const int ms = as<int>(value);
    // Zero has its own error code; other intervals missing from the list below, such as 30, end in
    // ER_NOT_SUPPORTED.
    if (ms == 0) {
        error = zek::tolk::ER_BAD_OPTION_VALUE;
        return {};
    }
    for (int ok : {10, 20, 40, 50, 100, 200, 500, 1000, 2000, 5000}) {
        if (ms == ok) {
            // The value goes on as it was received; `ms` serves only for the comparison.
            return SetParToXml("par.raw.msint", value, error);
        }
    }
    error = zek::tolk::ER_NOT_SUPPORTED;
    return {};
}

}  // namespace

std::string SetParRaw(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    // The qll entry is a lambda because SetParToXml also needs the key, while a leaf takes only
    // value and error.
    static const LeafTable table{
        {"corr/ca/code", SetParRawCorrCaCode},
        {"corr/ca/carrier", SetParRawCorrCaCarrier},
        {"clp/qll", [](const tolk::type& v, int& e) { return SetParToXml("par.raw.clp.qll", v, e); }},
        {"msint", SetParRawMsint},
    };
    return routeLeaf(table, rest, value, error);
}

}  // namespace tolk::remote::set
