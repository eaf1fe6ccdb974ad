// Positioning parameters: routing of /par/pos, the positioning mode, the navigation-system
// switches and the leaves that set the module or an engine.
#include <Poco/Logger.h>
#include <fmt/format.h>

#include <optional>
#include <unordered_map>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/TolkPaths.h"
#include "tolkInterpreter/setHandlers/SetGlonass.h"
#include "tolkInterpreter/setHandlers/SetGroupsA.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetNbeam.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"
#include "tolkInterpreter/setHandlers/SetSatellites.h"

namespace tolk::remote::set {

namespace {

constexpr int kNotSupported = zek::tolk::ER_NOT_SUPPORTED;
constexpr int kNotAccessible = zek::tolk::ER_DEVICE_NOT_ACCESSIBLE;

Poco::Logger& posLog() {
    static Poco::Logger& l = DebugLogger::getInstance().getLogger("SetParPos");
    return l;
}

int send(const std::string& command, std::vector<std::string>& replies) {
    return SendMosaicCommand(command, replies);
}
// For commands whose answer text doesn't matter: the reply lines are dropped and only the result
// code, 0 on success, comes back.
int send(const std::string& command) {
    std::vector<std::string> replies;
    return SendMosaicCommand(command, replies);
}

// Writes the key of a /par/pos path with the generic writer.
Leaf writes(const std::string& path) {
    // The key is built once, when the leaf is created, and held by value, so the leaf can stay in
    // the static table of SetParPos after path is gone.
    return [key = "par.pos." + keyOf(path)](const tolk::type& value, int& error) {
        return SetParToXml(key, value, error);
    };
}

// The own RTK engine's parameter set, as the positioning subsystem lends it.
RtkConfigManager& rtkParams() {
    return *positioning::paramObjects().rtk;
}

}  // namespace

// ---- positioning mode ----

namespace {
// A one-shot hand-over to the next setPVTMode call on the same thread. It lets SetParPosModeCur
// try a mode on the module while par.pos.mode.cur still holds the old one. Being per thread, it
// can't change a call running on another thread.
thread_local std::optional<std::string> modeOverride;
}

void setPVTModeOverride(const std::string& mode) {
    modeOverride = mode;
}

// Turns the positioning mode into a module command and a set of message subscriptions. The mode
// comes from the override if one is waiting, otherwise from the configuration; the three switches
// come from the configuration in both cases. Returns 0 or an error code, and stores nothing under
// par.pos itself, so callers decide when to write their key.
int setPVTMode() {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string mode;
    if (modeOverride) {
        mode = *modeOverride;
        // Cleared before any of the early returns below, so a failed attempt can't leave its mode
        // behind for a later call that expects the stored one.
        modeOverride.reset();
    } else if (config.getString("par.pos.mode.cur", mode) != 0) {
        posLog().error("setPVTMode::cannot get value from par.pos.mode.cur!");
        return kWrong2nd;
    }
    bool sbas = false;
    bool sp = false;
    bool cd = false;
    // All three switches must be readable whatever the mode, even for "sp", which uses none of
    // them. A missing one ends the call before the PPP owners or the module hear of the change.
    for (auto [key, out] : {std::pair<const char*, bool*>{"par.pos.cd.src.sbas", &sbas},
                            {"par.pos.mode.sp", &sp},
                            {"par.pos.mode.cd", &cd}}) {
        if (config.getBool(key, *out) != 0) {
            posLog().error(std::string("setPVTMode::can not get value from ") + key + "!");
            return kWrong2nd;
        }
    }
    SetOwners& owners = setOwners();
    owners.pppSetMode(false, mode);
    owners.pppSetMode(true, mode);

    std::string command;
    std::vector<int> subscriptions;
    // Stays true for every mode except "pp" and "pr", and leads to LpmNoLongerBase() once the mode
    // word has been recognised.
    bool endLpm = true;
    if (mode == "auto") {
        command = std::string("spm,Rover,StandAlone") + "+DGNSS+SBAS" + "+RTKFloat+RTKFixed+SBAS";
    } else if (mode == "sp") {
        command = "spm,Rover,StandAlone";
    } else if (mode == "cd") {
        // DGNSS closes the list without a plus, so any mix of switches gives a well-formed
        // command: sp on and sbas off yields "spm,Rover,StandAlone+DGNSS", both off yields
        // "spm,Rover,DGNSS".
        command = std::string("spm,Rover,") + (sp ? "StandAlone+" : "") + (sbas ? "SBAS+" : "") + "DGNSS";
    } else if (mode == "pf" || mode == "pd") {
        // "pf" and "pd" differ just in the last item: with sp on and cd off, "pf" gives
        // "spm,Rover,StandAlone+RTKFloat" and "pd" adds "+RTKFixed" to it.
        command = std::string("spm,Rover,") + (sp ? "StandAlone+" : "") + (cd ? "DGNSS+" : "") + "RTKFloat" +
                  (mode == "pd" ? "+RTKFixed" : "");
    } else if (mode == "pp") {
        // The command stays empty here, so the module's own rover mode is left as it is and the
        // change consists of the subscriptions alone.
        endLpm = false;
        subscriptions = {314, 286};
    } else if (mode == "pr") {
        endLpm = false;
        command = "spm,Rover,StandAlone+DGNSS+RTKFloat+RTKFixed";
        subscriptions = {314, 286, 328};
    } else {
        // An unknown word also drops the subscriptions of the previous mode before it is refused.
        // No command has been sent at this point.
        owners.pvtSubscriptions({});
        return kWrong2nd;
    }
    if (endLpm) {
        LpmNoLongerBase();
    }
    // A refused mode is reported: the module still works in the mode it had.
    if (!command.empty()) {
        if (const int refused = send(command)) {
            posLog().error("setPVTMode::Invalid response from mosaic with command \"" + command + "\"!");
            owners.pvtSubscriptions({});
            return refused;
        }
    }
    // Runs for every accepted mode. For those without message types the list is empty, and the
    // call then serves to remove what "pp" or "pr" had subscribed.
    if (owners.pvtSubscriptions(subscriptions) != 0) {
        posLog().error("SetParPosModeCur::Invalid response from mosaic!");
        return kNotAccessible;
    }
    return 0;
}

namespace {

// Applies the mode first and stores it last, so par.pos.mode.cur keeps the old mode when
// setPVTMode fails. A value that isn't a string becomes empty text here, which matches no mode and
// is refused with kWrong1st.
std::string SetParPosModeCur(const tolk::type& value, int& error) {
    const std::string text = value.kind == tolk::type::STRING ? value.str_val() : std::string();
    static const char* const kModes[] = {"sp", "cd", "pp", "pf", "pd", "pr", "auto"};
    bool known = false;
    for (const char* m : kModes) {
        known = known || text == m;
    }
    if (!known) {
        error = kWrong1st;
        return {};
    }
    setPVTModeOverride(text);
    error = setPVTMode();
    if (error != 0) {
        return {};
    }
    return SetParToXml("par.pos.mode.cur", value, error);
}

// Works in the opposite order to SetParPosModeCur: setPVTMode reads these switches from the
// configuration, so the new value has to be stored before the mode is rebuilt from it. If the
// rebuild fails, its code is reported and the switch stays stored.
Leaf modeSwitch(const char* key) {
    return [key](const tolk::type& value, int& error) {
        std::string reply = SetParToXml(key, value, error);
        if (error != 0) {
            return reply;
        }
        error = setPVTMode();
        return reply;
    };
}

// ---- navigation-system switches ----

struct Navsys {
    const char* list;  // par.pos.<list>.sat
    const char* word;  // par.pos.navsys.<word>
    int count;
    const char* letter;
    // Passed to SetSatelliteUsageMulti along with count and letter. It is zero except for SBAS,
    // whose 119 is one below 120, the first number of the single-satellite SBAS leaf.
    unsigned offset;
};

// The map key is also the word sent in the "ssu" command, so it has to be spelled as the module
// expects. BEIDOU has an empty list and a zero count because SetParPosString handles it in a
// branch of its own, with separate geo and meo lists.
const std::map<std::string, Navsys>& navsysTable() {
    static const std::map<std::string, Navsys> t{
        {"GPS", {"gps", "gps", 32, "G", 0}},
        {"GLONASS", {"glo", "gln", 30, "R", 0}},
        {"GALILEO", {"galileo", "galileo", 36, "E", 0}},
        {"QZSS", {"qzss", "qzss", 7, "J", 0}},
        {"SBAS", {"sbas", "sbas", 39, "S", 119}},
        {"BEIDOU", {"", "beidou", 0, "C", 0}},
    };
    return t;
}

}  // namespace

// Switching a system on sends its stored satellite list again, so satellites excluded one by one
// keep their setting. Switching it off removes the whole system with one command and leaves the
// stored list alone. The reply is empty unless the final write of the switch is reached.
std::string SetParPosString(const tolk::type& value, int& error, const std::string& system) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    error = 0;
    const auto row = navsysTable().find(system);
    if (row == navsysTable().end()) {
        error = kWrong2nd;
        return {};
    }
    // The list and the switch can go by different words: GLONASS has its list under
    // par.pos.glo.sat but its switch at par.pos.navsys.gln.
    const std::string navsysKey = std::string("par.pos.navsys.") + row->second.word;
    if (value.bool_val()) {
        if (system == "BEIDOU") {
            // Geo goes first, then meo. An unreadable list or an error from the geo step ends the
            // call before meo is touched.
            for (const char* sub : {"geo", "meo"}) {
                std::vector<tolk::type> flags;
                if (!readBoolList(std::string("par.pos.beidou.") + sub + ".sat", flags)) {
                    error = kWrong2nd;
                    return {};
                }
                SetParToXml(navsysKey, value, error);
                // sub is a plain pointer to characters; wrapping the literal in std::string makes
                // this compare the text and not the addresses.
                if (sub == std::string("geo")) {
                    SetParPosBeidouGeoSat(tolk::type(flags), error);
                } else {
                    SetParPosBeidouMeoSat(tolk::type(flags), error);
                }
                if (error != 0) {
                    return {};
                }
            }
        } else {
            std::vector<tolk::type> flags;
            if (!readBoolList(std::string("par.pos.") + row->second.list + ".sat", flags)) {
                error = kWrong2nd;
                return {};
            }
            error = SetSatelliteUsageMulti(tolk::type(flags), system, row->second.count, row->second.letter,
                                           row->second.offset);
        }
    } else {
        std::vector<std::string> replies;
        // The second reply line is read below to refresh the satellite data cache, so an answer
        // with fewer than two lines counts as a failure even when the command itself returned 0.
        if (send("ssu, -" + system, replies) != 0 || replies.size() < 2) {
            error = zek::tolk::ER_VALUE_MISSED;
            return {};
        }
        MosaicDataCache::getInstance().extractSatelliteData(replies[1]);
    }
    if (error == 0) {
        return SetParToXml(navsysKey, value, error);
    }
    return {};
}

namespace {

// Holds the bare pointer, so system must outlive the leaf; the string literals given in SetParPos
// do.
Leaf navsys(const char* system) {
    return [system](const tolk::type& value, int& error) { return SetParPosString(value, error, system); };
}

std::string SetParPosSys(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::LIST || value.list_val().size() != 2) {
        error = kWrong2nd;
        return {};
    }
    const auto items = value.list_val();
    // Both items are checked before either is applied, so a bad GLONASS item can't leave GPS
    // already switched. GLONASS is then tried only if GPS succeeded, and a GLONASS failure does
    // not undo GPS.
    if (!isBool(items[0]) || !isBool(items[1])) {
        error = kWrong2nd;
        return {};
    }
    SetParPosString(items[0], error, "GPS");
    if (error == 0) {
        SetParPosString(items[1], error, "GLONASS");
    }
    return {};
}

// ---- module and engine settings ----

std::string SetParPosCdMaxage(const tolk::type& value, int& error) {
    // The stored key is replayed to the module as an integer: only a whole non-negative number.
    int n = -1;
    // n is assigned inside the condition and stays -1 if neither kind fits. Text with a sign is
    // refused whatever number it reads as, so "+5" and "-0" don't pass, while 30 and "30" both
    // give n = 30.
    const bool whole = (value.kind == tolk::type::INT && (n = value.int_val()) >= 0) ||
                       (value.kind == tolk::type::STRING && readWholeInt(value.str_val(), n) && n >= 0 &&
                        value.str_val().find_first_of("+-") == std::string::npos);
    if (!whole) {
        error = kWrong2nd;
        return {};
    }
    if (send(fmt::format("sdca,{}", n)) != 0) {
        error = kNotAccessible;
        return {};
    }
    // Stores the number that was sent and not the value as given, so the text "30" ends up in the
    // configuration as the integer 30.
    return SetParToXml("par.pos.cd.maxage", tolk::type(n), error);
}

std::string SetParPosPdTextr(const tolk::type& value, int& error) {
    if (!isNumber(value) || value.real_val() < 0.0 || value.real_val() > 600.0) {
        error = kWrong2nd;
        return {};
    }
    // The first argument, which SetParPosCdMaxage fills, is left blank. The module gets one
    // decimal while the configuration keeps the value as given: 12.34 is sent as "sdca,,12.3,,"
    // and stored as 12.34.
    if (send(fmt::format("sdca,,{:.1f},,", value.real_val())) != 0) {
        error = kNotAccessible;
        return {};
    }
    SetParToXml("par.pos.pd.textr", value, error);
    if (error != 0) {
        return {};
    }
    // The last of three steps: module, configuration, own engine. Each runs only if the one before
    // it succeeded.
    return rtkParams().setParPd("textr", value, error);
}

std::string SetParPosElm(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    // No range is checked here; the module's answer decides, and its code is returned unchanged
    // instead of being mapped to kNotAccessible as some of the neighbouring leaves do.
    error = send(fmt::format("sem, PVT, {}", value.int_val()));
    if (error == 0) {
        return SetParToXml("par.pos.elm", value, error);
    }
    return {};
}

std::string SetParPosMsint(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    if (value.int_val() == 0) {
        error = zek::tolk::ER_BAD_OPTION_VALUE;
        return {};
    }
    MosaicControllerIF* module = moduleInterface();
    // A missing module interface is given result 4, which falls into the "not accessible" case
    // below; only 5 is reported as not supported.
    const int result = module == nullptr ? 4 : module->setMinInterval(value.int_val());
    if (result == 5) {
        error = kNotSupported;
        return {};
    }
    if (result != 0) {
        error = kNotAccessible;
        return {};
    }
    return SetParToXml("par.pos.msint", value, error);
}

// RAIM level and environment are coupled: each writes the other's key.
std::string raim(const tolk::type& value, int& error, bool aflevel) {
    // Example: aflevel "low" sends "setRAIMLevels,mode1", sets canopy, and stores env "forest"
    // beside aflevel "low". The way back is coarser: env "forest" gives "low" and not "extralow",
    // and env "open" gives "high" and not "medium".
    const std::string text = value.kind == tolk::type::STRING ? value.str_val() : std::string();
    bool canopy = false;
    std::string other;
    if (aflevel && (text == "extralow" || text == "low")) {
        canopy = true, other = "forest";
    } else if (aflevel && (text == "medium" || text == "high")) {
        canopy = false, other = "open";
    } else if (!aflevel && text == "open") {
        canopy = false, other = "high";
    } else if (!aflevel && text == "forest") {
        canopy = true, other = "low";
    } else {
        error = kWrong2nd;
        return {};
    }
    if (send(canopy ? "setRAIMLevels,mode1" : "setRAIMLevels,on") != 0) {
        error = kNotAccessible;
        return {};
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setBool("par.rtk.canopy", canopy, true);
    // The partner key is written directly. Going through its own leaf would send the command a
    // second time and write this key back, turning "medium" into "high" or "extralow" into "low".
    config.setString(aflevel ? "par.pos.pd.env" : "par.pos.pd.aflevel", other, true);
    return SetParToXml(aflevel ? "par.pos.pd.aflevel" : "par.pos.pd.env", value, error);
}

std::string SetParPosPdVrs(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    const std::string command = value.bool_val() ? "snrc,VRS" : "snrc,auto";
    std::vector<std::string> replies;
    // Success takes both a zero result and a second reply line; anything less is logged and
    // reported as not supported. The switch is then passed to the own engine's parameters, with no
    // write through SetParToXml here.
    if (send(command, replies) == 0 && replies.size() >= 2) {
        error = 0;
        return rtkParams().setParPd("vrs", value, error);
    }
    setLog().error("tolk::remote::SetParPosPdVrs(): Mosaic does not support command option");
    setLog().error("command: " + command);
    error = kNotSupported;
    return {};
}

std::string SetParPosPdInuse(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::INT) {
        error = kWrong2nd;
        return {};
    }
    const int n = value.int_val();
    // -1 means automatic choice; any other integer is sent as a manual choice, so 5 becomes
    // "setDiffCorrUsage, , , manual, 5". The blank arguments hold the places before the mode word.
    error = send(n == -1 ? std::string("setDiffCorrUsage, , , auto")
                         : fmt::format("setDiffCorrUsage, , , manual, {}", n));
    if (error == 0) {
        return SetParToXml("par.pos.pd.inuse", value, error);
    }
    return {};
}

std::string SetParPosPdReset(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    // The switch acts as a trigger. On is stored, the module's filter is reset, and the key is set
    // back to off; if the module refuses, the key stays on and the own engine is not reset. Off
    // sends the module nothing.
    error = 0;
    SetParToXml("par.pos.pd.reset", value, error);
    if (error != 0) {
        return {};
    }
    if (value.bool_val()) {
        bool full = false;
        // If the key can't be read, full remains false and the narrower AmbRTK reset is used.
        ConfigUtil::getInstance().getBool("par.pos.rtk.fullreset", full);
        if (send(full ? "exeResetNavFilter,all" : "exeResetNavFilter,AmbRTK") != 0) {
            error = kNotAccessible;
            return {};
        }
        // The flag reads off once the reset was issued.
        SetParToXml("par.pos.pd.reset", tolk::type(false), error);
        if (error != 0) {
            return {};
        }
    }
    // The own RTK engine resets with the module's filter.
    return rtkParams().setParPd("reset", value, error);
}

// "snu" with the signal added to, or removed from, both usage lists.
Leaf signalUsage(const char* signal, const char* rtkName, const char* ownKey) {
    // Adding a signal is one command with "+" in both lists. Removing it reads the current lists
    // with "gnu" and writes them back without the signal, so the other signals survive. After the
    // module agrees, the value goes to the optional own key and then to the own engine.
    return [=](const tolk::type& value, int& error) {
        if (!isBool(value)) {
            error = kWrong2nd;
            return std::string();
        }
        std::vector<std::string> replies;
        int result = 0;
        if (value.bool_val()) {
            result = send(fmt::format("snu,+{},+{}", signal, signal), replies);
        } else {
            if (send("gnu", replies) != 0 || replies.size() < 2) {
                error = zek::tolk::ER_VALUE_MISSED;
                return std::string();
            }
            // Splits text and drops empty pieces. std::min turns "separator not found" into the
            // end of the text, so the last piece is kept and start then passes the size, which
            // ends the loop.
            const auto parts = [](const std::string& text, char separator) {
                std::vector<std::string> out;
                std::size_t start = 0;
                while (start <= text.size()) {
                    const auto end = std::min(text.find(separator, start), text.size());
                    if (end > start) {
                        out.push_back(text.substr(start, end - start));
                    }
                    start = end + 1;
                }
                return out;
            };
            const auto fields = parts(replies[1], ',');
            std::string lists[2];
            for (int f = 0; f < 2; ++f) {
                // Field 0 is not a list: f = 0 reads fields[1] and f = 1 reads fields[2], so f + 2
                // fields are needed before indexing.
                if (fields.size() < static_cast<std::size_t>(f + 2)) {
                    continue;
                }
                for (const auto& name : parts(fields[f + 1], '+')) {
                    // A comma followed by a space leaves that space on the first name of a list,
                    // hence the second comparison. Removing GPSL2C from "x, GPSL1CA+GPSL2C,
                    // GPSL2C" leaves " GPSL1CA" for the first list and nothing for the second.
                    if (name != signal && name != std::string(" ") + signal) {
                        lists[f] += (lists[f].empty() ? "" : "+") + name;
                    }
                }
            }
            result = send("snu," + lists[0] + "," + lists[1], replies);
        }
        if (result != 0) {
            error = kNotAccessible;
            return std::string();
        }
        // A null ownKey, as the GPS L2C leaf passes, skips this write and goes straight to setPar.
        if (ownKey != nullptr) {
            ConfigUtil::getInstance().setBool(ownKey, value.bool_val(), true);
        }
        return rtkParams().setPar(rtkName, value, error);
    };
}

std::string SetParPosRtkDebugMode(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    error = 0;
    std::vector<std::string> replies;
    if (send(fmt::format("sso,Stream3,,{}", value.bool_val() ? "+MeasExtra" : "-MeasExtra"), replies) != 0 ||
        replies.empty()) {
        error = 20;
        setLog().error("Failed to update MeasExtra configuration in SBF file.");
    }
    // Runs even when the command failed: the flag is stored and error 20 is still reported, unless
    // this write fails too, in which case kWrong1st replaces it.
    if (ConfigUtil::getInstance().setBool("par.pos.rtk.debug.mode", value.bool_val(), true) != 0) {
        error = kWrong1st;
    }
    return {};
}

std::string SetParPosDtiltEnable(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    error = 0;
    setOwners().imuSetEnable(value.bool_val());
    return SetParToXml("par.pos.dtilt.enable", value, error);
}

std::string SetParPosDtiltMode(const tolk::type& value, int& error) {
    error = 0;
    int mode = 0;
    if (!isBool(value)) {
        const std::string text = value.to_string();
        // A switch value keeps mode 0, the word "dtilt" gives 1 and "elevel" gives 2; every other
        // word gives -1.
        mode = text == "dtilt" ? 1 : text == "elevel" ? 2 : -1;
    }
    // A word of no mode is refused before the IMU is told anything.
    if (mode < 0) {
        error = kWrong2nd;
        return {};
    }
    setOwners().imuSetMode(mode);
    // The leaf holds a switch or a mode's word, so the held value's kind says nothing.
    return SetParToXml("par.pos.dtilt.mode", value, error, true);
}

std::string SetPosFixPld(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    error =
        ConfigUtil::getInstance().setString("par.pos.fix.pld", value.to_string(), true) == 0 ? 0 : kWrong2nd;
    // The owner is told after the key is stored, and not at all if the write failed.
    if (error == 0)
        setOwners().nbeamUpdateDeviationAngles(value.bool_val());
    return {};
}

std::string SetParPosPld(const tolk::type& value, int& error) {
    if (value.kind != tolk::type::LIST) {
        error = kWrong2nd;
        return {};
    }
    error = 0;
    const auto items = value.list_val();
    // Items are numbered from 0 and stored as text in exponent form: {0.5, 2} gives _0 =
    // "5.000000e-01" and _1 = "2.000000e+00". A bad item stops the loop, but the items before it
    // stay stored, and the update below still runs.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!isNumber(items[i]) ||
            ConfigUtil::getInstance().setString(fmt::format("par.pos.pld._{}", i),
                                                fmt::format("{:e}", items[i].real_val()), true) != 0) {
            error = kWrong2nd;
            break;
        }
    }
    setOwners().nbeamUpdateParams();
    return {};
}

std::string SetParPosPdMode(const tolk::type& value, int& error) {
    // This one word is refused up front; other values are left to the generic writer to judge.
    if (value.kind == tolk::type::STRING && value.str_val() == "delay") {
        error = kNotSupported;
        return {};
    }
    return SetParToXml("par.pos.pd.mode", value, error);
}

std::string SetParPosRtkFullreset(const tolk::type& value, int& error) {
    if (!isBool(value)) {
        error = kWrong2nd;
        return {};
    }
    // Nothing is sent now. The flag is read by the next SetParPosPdReset, which picks the full or
    // the ambiguity reset by it.
    return SetParToXml("par.pos.rtk.fullreset", value, error);
}

// ---- one-satellite usage leaves ----

IndexedLeaf usageOne(const char* navsysKey, const char* prefix, int first, int count, char letter, int offset,
                     std::function<bool(int)> beidouRange = nullptr) {
    return [=](const tolk::type& value, const std::string& number, int& error) {
        if (!isBool(value)) {
            error = kWrong2nd;
            return std::string();
        }
        // The number is used as typed, without the offset: GPS 5 is par.pos.gps.sat._5 and QZSS
        // 193 is par.pos.qzss.sat._193.
        const std::string key = prefix + number;
        int n = 0;
        // The range test exists for BeiDou, whose numbers 1 to 63 are split over two leaves: 6 to
        // 58 belong to meo, 1 to 5 and 59 to 63 to geo. A number sent to the wrong leaf is refused
        // with kWrong2nd.
        if (!readWholeInt(number, n) || (beidouRange && !beidouRange(n))) {
            error = beidouRange ? kWrong2nd : kWrong1st;
            return std::string();
        }
        // A key that does not exist is refused before the module is told.
        if (!ConfigUtil::getInstance().has(key)) {
            error = kWrong1st;
            return std::string();
        }
        error = 0;
        // While the system is switched off the module is not told, but the flag is still stored
        // below. It takes effect later, when SetParPosString switches the system on and sends the
        // stored list.
        if (CheckNavsys(navsysKey)) {
            error = SetSatelliteUsage(number, first, count, letter, offset, value.bool_val());
        }
        if (error == 0) {
            return SetParToXml(key, value, error);
        }
        return std::string();
    };
}

}  // namespace

// Tries the narrow routes before the broad ones: the nbeam prefix, exact leaves, indexed leaves,
// then the PPP, rtk/ and pd/ fallbacks, which accept any remaining name and let its owner judge
// it. A new leaf with side effects on the module belongs in a table, or a fallback will take its
// path.
std::string SetParPos(const std::string& rest, TermFeedbackIF&, tolk::type value, int& error) {
    const Leaf notSupported = [](const tolk::type& v, int& e) { return SetNotSupported(v, e); };
    // Built on the first call and shared by later ones, so a leaf must not keep state of a single
    // request. The "pd/dyn" entry does nothing and leaves error as the caller set it.
    static const std::unordered_map<std::string, Leaf> leaves{
        {"cd/src/sbas", modeSwitch("par.pos.cd.src.sbas")},
        {"mode/cur", SetParPosModeCur},
        {"mode/sp", modeSwitch("par.pos.mode.sp")},
        {"mode/cd", modeSwitch("par.pos.mode.cd")},
        {"cd/maxage", SetParPosCdMaxage},
        {"navsys/beidou", navsys("BEIDOU")},
        {"navsys/galileo", navsys("GALILEO")},
        {"navsys/gln", navsys("GLONASS")},
        {"navsys/gps", navsys("GPS")},
        {"navsys/qzss", navsys("QZSS")},
        {"navsys/sbas", navsys("SBAS")},
        {"sys", SetParPosSys},
        {"gps/sat", SetParPosGpsSat},
        {"galileo/sat", SetParPosGalileoSat},
        {"beidou/geo/sat", SetParPosBeidouGeoSat},
        {"beidou/meo/sat", SetParPosBeidouMeoSat},
        {"qzss/sat", SetParPosQzssSat},
        {"sbas/sat", SetParPosSbasSat},
        {"glo/sat", SetParPosGloSat},
        {"glo/fcn", SetParPosGloFcn},
        {"msint", SetParPosMsint},
        {"elm", SetParPosElm},
        {"dion/mode", notSupported},
        {"pdop", notSupported},
        {"pd/maxsat", notSupported},
        {"pd/netrtk", notSupported},
        {"pd/fkp", notSupported},
        {"pd/afperiod", notSupported},
        {"rtk/elm", notSupported},
        {"pd/dyn", [](const tolk::type&, int&) { return std::string(); }},
        {"pd/aflevel", [](const tolk::type& v, int& e) { return raim(v, e, true); }},
        {"pd/env", [](const tolk::type& v, int& e) { return raim(v, e, false); }},
        {"pd/vrs", SetParPosPdVrs},
        {"pd/mode", SetParPosPdMode},
        {"pd/port", writes("pd/port")},
        {"pd/period", writes("pd/period")},
        {"pd/reset", SetParPosPdReset},
        {"pd/textr", SetParPosPdTextr},
        {"pd/inuse", SetParPosPdInuse},
        {"rtk/fullreset", SetParPosRtkFullreset},
        {"rtk/maxsatres", writes("rtk/maxsatres")},
        {"rtk/weightres", writes("rtk/weightres")},
        {"rtk/measures/gps/l2c", signalUsage("GPSL2C", "measures/gps/l2c", nullptr)},
        {"rtk/measures/glo/l3", signalUsage("GLOL3", "measures/glo/l3", "par.pos.rtk.measures.glo.l3")},
        {"rtk/debug/mode", SetParPosRtkDebugMode},
        {"dtilt/enable", SetParPosDtiltEnable},
        {"dtilt/mode", SetParPosDtiltMode},
        {"dtilt/extrap", writes("dtilt/extrap")},
        {"fix/pld", SetPosFixPld},
        {"pld", SetParPosPld},
    };
    static const IndexedTable indexed{
        {"gps/satx", usageOne("par.pos.navsys.gps", "par.pos.gps.sat._", 1, 32, 'G', 0)},
        {"galileo/satx", usageOne("par.pos.navsys.galileo", "par.pos.galileo.sat._", 1, 36, 'E', 0)},
        {"qzss/satx", usageOne("par.pos.navsys.qzss", "par.pos.qzss.sat._", 193, 7, 'J', -192)},
        {"sbas/satx", usageOne("par.pos.navsys.sbas", "par.pos.sbas.sat._", 120, 39, 'S', 0)},
        {"beidou/meo/satx", usageOne("par.pos.navsys.beidou", "par.pos.beidou.meo.sat._", 1, 63, 'C', 0,
                                     [](int n) { return n >= 6 && n <= 58; })},
        {"beidou/geo/satx", usageOne("par.pos.navsys.beidou", "par.pos.beidou.geo.sat._", 1, 63, 'C', 0,
                                     [](int n) { return (n >= 1 && n <= 5) || (n >= 59 && n <= 63); })},
        {"glo/satx", SetParPosGloSatX},
        {"glo/fcnx", SetParPosGloFcnX},
    };
    // Has to come before the pd/ fallback, which would hand these paths to the RTK engine. The 9
    // is the length of "pd/nbeam/".
    if (rest.rfind("pd/nbeam/", 0) == 0) {
        return SetParPosPdNbeam(rest.substr(9), value, error);
    }
    if (const auto leaf = leaves.find(rest); leaf != leaves.end()) {
        return leaf->second(value, error);
    }
    if (std::string reply; routeIndexed(indexed, rest, value, error, reply)) {
        return reply;
    }
    // The two heads can't be confused, since "pppb/" does not contain "ppp/". What follows the
    // head is passed on: "pppb/x" calls pppSetPar with true and "x".
    for (const auto& [head, base] : {std::pair<const char*, int>{"ppp/", 0}, {"pppb/", 1}}) {
        if (const auto at = rest.find(head); at != std::string::npos) {
            return setOwners().pppSetPar(base == 1, rest.substr(at + std::string(head).size()), value, error);
        }
    }
    // Reached only by names without a leaf of their own; "rtk/elm", for one, has already been
    // answered as not supported above.
    if (const auto at = rest.find("rtk/"); at != std::string::npos) {
        return rtkParams().setPar(rest.substr(at + 4), value, error);
    }
    if (const auto at = rest.find("pd/"); at != std::string::npos) {
        return rtkParams().setParPd(rest.substr(at + 3), value, error);
    }
    error = kWrong1st;
    return {};
}

}  // namespace tolk::remote::set

#include "notificationCacheSubsystem/MsgSubscriptionManager.h"

namespace tolk::remote::set {

// Replaces the whole set of subscriptions instead of adding to it. An empty list therefore means
// none, which setPVTMode uses on its failure paths.
int SetOwners::pvtSubscriptions(const std::vector<int>& types) {
    // One client for the process; its stored outputs come back after a restart.
    static MsgSubscriptionManager& client = []() -> MsgSubscriptionManager& {
        // The inner static and the lambda tie initialize() to the creation of the client, so it
        // runs once, before the first use, and not on each mode change.
        static MsgSubscriptionManager c("pvt_mode");
        c.initialize(true);
        return c;
    }();
    // Clearing first keeps types of the former mode from lingering: going from "pr" to "pp" must
    // drop 328 while 314 and 286 are subscribed again.
    client.unsubscribeAll();
    for (int type : types) {
        client.subscribe(MsgSubscription{static_cast<util::notification::TYPE>(type), 1000, 0, 0, 0});
    }
    // A nonzero result makes setPVTMode report the module as not accessible, and SetParPosModeCur
    // then leaves the new mode unstored.
    return client.syncWithMosaic();
}

}  // namespace tolk::remote::set
