// Start-up configuration of the module, its RTCM outputs and its reset.
// libstdc++'s <regex> trips -Wmaybe-uninitialized inside its own headers at -O1 with sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>

#include <Poco/NObserver.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "notification/KindObserver.h"

namespace {

// An absent key gives an empty string, which each caller has to handle itself.
std::string stringSetting(ConfigUtil& config, const std::string& key) {
    std::string value;
    if (config.has(key))
        config.getString(key, value);
    return value;
}

// Gives 0.0 for an absent key and also for one that cannot be read; the reset after a failed read
// drops whatever the call may have left in the variable. The integer and boolean readers below
// work the same way.
double realSetting(ConfigUtil& config, const std::string& key) {
    double value = 0.0;
    if (config.has(key) && config.getDouble(key, value) != 0)
        value = 0.0;
    return value;
}

int intSetting(ConfigUtil& config, const std::string& key) {
    int value = 0;
    if (config.has(key) && config.getInt(key, value) != 0)
        value = 0;
    return value;
}

bool boolSetting(ConfigUtil& config, const std::string& key) {
    bool value = false;
    if (config.has(key) && config.getBool(key, value) != 0)
        value = false;
    return value;
}

// The whole text has to be one integer: "12x", an empty string and a number beyond the range of
// int all give none. from_chars also refuses leading blanks and a plus sign.
std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// strtod stops at the first character it cannot use, so its end pointer is compared with the end
// of the text: "12.5.3" stops after 12.5 and gives none. An empty string needs the separate test,
// because there both pointers are equal and it would pass as 0.
std::optional<double> realNumber(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// Degrees, minutes and seconds of one coordinate; none when a group does not convert.
std::optional<double> angle(const std::string& degrees, const std::string& minutes, const std::string& seconds,
                            bool negative) {
    const auto d = wholeNumber(degrees);
    const auto m = wholeNumber(minutes);
    const auto s = realNumber(seconds);
    if (!d || !m || !s)
        return std::nullopt;
    // 48 degrees, 30 minutes and 36 seconds give 48 + 0.5 + 0.01 = 48.51. The sign is applied
    // last, so that minutes and seconds count in the same direction as the degrees.
    const double value = *d + *m / 60.0 + *s / 3600.0;
    return negative ? -value : value;
}

// The module's arguments end at a comma, and a double quote cannot stand inside a quoted one.
bool carriesSeparator(const std::string& text) {
    return text.find_first_of(",\"") != std::string::npos;
}

std::string trimBlanks(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t'))
        ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(begin, end - begin);
}

// The CMR description "{name,type,text}" as the module's three quoted fields, third before second.
std::optional<std::string> cmrDescription(std::string text) {
    // The braces come off only as a pair; text without them is split as it stands.
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    std::vector<std::string> fields;
    std::size_t start = 0;
    // Splits at every comma and keeps empty fields, so "a,,b" has three. The piece after the last
    // comma is stored before the loop ends.
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string field = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Each field is put in double quotes below, and one left inside would end the argument
        // early.
        field.erase(std::remove(field.begin(), field.end(), '"'), field.end());
        field = trimBlanks(field);
        fields.push_back(field == "Unknown" ? std::string() : field);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // An absent setting arrives as one empty field, so it ends here and no command is made.
    if (fields.size() != 3)
        return std::nullopt;
    return fmt::format("sc2m,\"{}\",\"{}\",\"{}\"", fields[0], fields[2], fields[1]);
}

}  // namespace

// Configures the module first, then sends the satdata commands, and initializes the start-up
// subscriptions last. The satdata commands wait for the first notification with a time only when
// par.rtk.debug is set and the notification center can be had; otherwise they go out at once.
void MosaicControllerSubsystem::start() {
    _logger.trace("MosaicController_subsystem::start()");
    mosaicStateConfig();

    bool waitForTime = false;
    if (_config.has("par.rtk.debug"))
        _config.getBool("par.rtk.debug", waitForTime);
    if (waitForTime && _config.getNotificationCenter(eMsgType::ZEK, _messageCenter) == 0 && _messageCenter) {
        // Raised before the observer is added: a notification may arrive as soon as it is
        // registered, and satdataInitialize would ignore it while the flag is down.
        _satdataPending.store(true);
        _messageCenter->addObserver(KindObserver<MosaicControllerSubsystem, ZekNotification<228>>(
            *this, &MosaicControllerSubsystem::satdataInitialize));
    } else {
        sendConfigMosaicCmds("mosaic_satdata_initialize");
    }

    // Created once and kept, so a repeated start() initializes the same manager again.
    if (!_startSubscriptions)
        _startSubscriptions = std::make_unique<MsgSubscriptionManager>("mosaic_start");
    _startSubscriptions->initialize(true);
}

// A missing notification or a timestamp of zero is passed over without touching the flag, so the
// observer stays registered and the next notification gets its turn.
void MosaicControllerSubsystem::satdataInitialize(const Poco::AutoPtr<ZekNotification<228>>& notification) {
    if (notification.isNull() || notification->getTimestamp().epochMicroseconds() == 0)
        return;
    // Once only, even when two receiver times race.
    if (!_satdataPending.exchange(false))
        return;
    sendConfigMosaicCmds("mosaic_satdata_initialize");
    stopSatdataObserver();
}

// The center finds the observer to remove by comparing it with the one passed in, so object and
// method must be the same as in start().
void MosaicControllerSubsystem::stopSatdataObserver() {
    if (!_messageCenter)
        return;
    _messageCenter->removeObserver(KindObserver<MosaicControllerSubsystem, ZekNotification<228>>(
        *this, &MosaicControllerSubsystem::satdataInitialize));
}

// Sends the settings one by one, between the mosaic_start commands and configureMosaic(). A
// setting that cannot be used is logged or skipped and the rest still go out; the return value is
// 0 in every case.
int MosaicControllerSubsystem::mosaicStateConfig() {
    _logger.information("MosaicControllerSubsystem::mosaicStateConfig()");
    std::vector<std::string> replies;
    const auto send = [&](const std::string& command) { sendMsg(command, replies, false); };

    sendConfigMosaicCmds("mosaic_start");
    if (_antennaDatabaseLoader)
        _antennaDatabaseLoader();

    const std::string antenna = stringSetting(_config, "par.ref.ant.id");
    if (carriesSeparator(antenna)) {
        _logger.error("Antenna offsets not sent: the antenna id holds a comma or a double quote");
    } else {
        // An absent offset goes out as 0.0000.
        send(fmt::format("sao,Main,{:.4f},{:.4f},{:.4f},\"{}\",\"\",0", realSetting(_config, "par.ref.ant.arpoffs.de"),
                         realSetting(_config, "par.ref.ant.arpoffs.dn"), realSetting(_config, "par.ref.ant.arpoffs.du"),
                         antenna));
    }

    // A base below the ellipsoid has a negative height.
    static const std::regex geo(
        R"(\{W84,([NS])(\d+)d(\d+)m([\d.]+)s,([EW])(\d+)d(\d+)m([\d.]+)s,([+-]?[\d.]+)\})");
    // "{W84,N48d30m36.0s,W11d15m0.0s,-12.5}" gives latitude 48.51, longitude -11.25 and height
    // -12.5. The match results point into this string, so it has to outlive them.
    const std::string position = stringSetting(_config, "par.ref.pos.gps.geo");
    std::smatch m;
    std::optional<double> latitude, longitude, height;
    // A match alone is not enough: the pattern lets "1.2.3" through as seconds or height, and the
    // conversion then gives none. The position is sent only when all three values are there.
    if (std::regex_search(position, m, geo)) {
        latitude = angle(m[2], m[3], m[4], m[1] == "S");
        longitude = angle(m[6], m[7], m[8], m[5] == "W");
        height = realNumber(m[9]);
    }
    if (latitude && longitude && height) {
        send(fmt::format("setStaticPosGeodetic,Geodetic1,{:.9f},{:.9f},{:.4f},WGS84", *latitude, *longitude, *height));
    } else {
        _logger.error(fmt::format("Error parsing geo string: {}", position));
    }

    send(fmt::format("sdca,,{:.1f},,", realSetting(_config, "par.pos.pd.textr")));
    send(fmt::format("sdca,{}", intSetting(_config, "par.pos.cd.maxage")));
    if (boolSetting(_config, "par.pos.rtk.debug.mode"))
        send("sso,Stream3,,+MeasExtra");
    send(boolSetting(_config, "par.rtk.canopy") ? "srl,mode1" : "srl,on");

    static const std::map<std::string, std::string> roverVersions = {
        {"v2.1", "sr2c, , Tb, v2.1"}, {"v2.2", "sr2c, , Tb, v2.2orLater"}, {"v2.3", "sr2c, , Tk, v2.2orLater"}};
    static const std::map<std::string, std::string> baseVersions = {
        {"v2.1", "sr2f, , Tb"}, {"v2.2", "sr2f, , Tb"}, {"v2.3", "sr2f, , Tk"}};
    static const std::map<std::string, std::string> nmeaVersions = {{"v4.11", "setNMEAVersion, v4x"},
                                                                    {"v3.01", "setNMEAVersion, v3x"}};
    static const std::map<std::string, std::string> msmSignals = {
        {"def", "sr3f,,GPSL1CA+GPSL2PY+GPSL5+GLOL1CA+GLOL2CA+GALL1BC+GALE6BC+GALE5a+GEOL1+GEOL5+BDSB1I+BDSB2I+"
                "BDSB3I+BDSB2a+QZSL1CA+QZSL2C+QZSL5+NAVICL5"},
        {"all", "sr3f,,all"}};
    // A value without an entry in the table, an absent setting included, sends nothing, not even a
    // default.
    const auto fromTable = [&](const std::map<std::string, std::string>& table, const char* key) {
        const auto it = table.find(stringSetting(_config, key));
        if (it != table.end())
            send(it->second);
    };
    fromTable(roverVersions, "par.rtcm.rover.ver");
    fromTable(baseVersions, "par.rtcm.base.ver");

    std::string text = stringSetting(_config, "par.rtcm.base.text.gps");
    // A double quote rules the text out, while a blank or a comma only means that it has to be
    // quoted: two words go out as sr2m,"two words", a single word goes out bare. An empty text is
    // quoted as well, so that the command still carries an argument.
    if (text.find('"') != std::string::npos) {
        _logger.error("RTCM 2 text not sent: it holds a double quote");
    } else {
        if (text.empty() || text.find_first_of(" ,") != std::string::npos)
            text = "\"" + text + "\"";
        send("sr2m," + text);
    }

    fromTable(nmeaVersions, "par.nmea.ver");
    fromTable(msmSignals, "par.rtcm3.msm.signals");
    if (const auto cmr = cmrDescription(stringSetting(_config, "par.cmr.base.desc")))
        send(*cmr);
    // The name may stand anywhere in the model text. An absent model takes the second tag.
    const bool telmar = stringSetting(_config, "par.rcv.model").find("Telmar") != std::string::npos;
    send(fmt::format("sntg,\"{}\"", telmar ? "Telmar" : "Stellan_Quor"));

    _cmdConfig.configureMosaic();
    return 0;
}

// Adds or removes one correction kind on four connections in turn; switching RTCMv3 off starts
// with "setDataInOut,IPS3,,-RTCMv3". The first failing send ends the loop and its result is
// returned, but connections already switched stay switched, so a non-zero result does not mean
// that nothing changed.
int MosaicControllerSubsystem::setCorrectionsEnabled(bool on, const std::string& kind) {
    std::vector<std::string> replies;
    for (const char* connection : {"IPS3", "NTR1", "NTR2", "NTR3"}) {
        const int result = sendMsg(fmt::format("setDataInOut,{},,{}{}", connection, on ? '+' : '-', kind), replies, true);
        if (result != 0)
            return result;
    }
    return 0;
}

int MosaicControllerSubsystem::setRTCMv2Enabled(bool on) {
    return setCorrectionsEnabled(on, "RTCMv2");
}

int MosaicControllerSubsystem::setRTCMv3Enabled(bool on) {
    return setCorrectionsEnabled(on, "RTCMv3");
}

// The lock is held to the end, so a second caller waits and is then refused with 4. The flag goes
// up before anything is sent and is not lowered here, so a failed attempt uses up the one reset
// too.
int MosaicControllerSubsystem::resetMosaic(const std::string& level) {
    std::lock_guard<std::mutex> resetting(_resetLock);
    if (_resetDone) {
        _logger.error("Mosaic receiver reset (" + level + ") refused: a reset was already made");
        return 4;
    }
    _resetDone = true;
    _logger.critical("RESET GNSS RECEIVER process initiated!");
    if (_mainController != nullptr)
        _mainController->stopComponents();
    _logger.warning("Sending exeResetReceiver (" + level + ") command to Mosaic!");
    std::vector<std::string> replies;
    // Kept rather than tested at once: a send cut short by the reboot may report a failure
    // although the STOP line has already arrived.
    const int result = sendMsg("exeResetReceiver,hard," + level, replies, false);
    // The module says STOP and reboots, often before its prompt: that is the success.
    if (replies.size() >= 3 && replies[2].find("STOP") != std::string::npos)
        return 0;
    _logger.error("Failed to reset Mosaic receiver.");
    return result;
}
