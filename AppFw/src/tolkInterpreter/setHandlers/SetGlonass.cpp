// GLONASS tracking and usage: switches per slot and per frequency channel, from which the
// module's list is rebuilt after every change.
#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetGlonass.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetSatellites.h"

namespace tolk::remote::set {

namespace {

constexpr int kUnknownChannel = 14;

bool readSwitch(const std::string& key) {
    bool on = true;  // a switch that cannot be read does not drop its satellites
    if (ConfigUtil::getInstance().getBool(key, on) != 0) {
        setLog().error("GLONASS rebuild: cannot read " + key);
        return true;
    }
    return on;
}

// "+R01+R02..." for every slot whose own switch and channel switch are on (or whose channel is
// unknown).
std::string slotList(const char* slotKey, const char* channelKey) {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string list;
    for (int slot = 1; slot <= 30; ++slot) {
        const bool on = readSwitch(fmt::format(fmt::runtime(slotKey), slot));
        int channel = kUnknownChannel;
        const std::string mapKey = fmt::format("extra.fcnmap._{}", slot);
        if (config.getInt(mapKey, channel) != 0) {
            setLog().error("GLONASS rebuild: cannot read " + mapKey);
            channel = kUnknownChannel;
        }
        bool takesPart = on;
        if (on && channel >= -7 && channel <= 13) {
            takesPart = readSwitch(fmt::format(fmt::runtime(channelKey), channel + 7));
        }
        if (takesPart) {
            list += fmt::format("+R{:02}", slot);
        }
    }
    return list;
}

// Writes a boolean to every switch, or list element i to switch first + i; 0, 7 too long,
// 1 for an element that is no boolean.
int writeSwitches(const tolk::type& value, const char* keyFormat, int first, int count) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (isBool(value)) {
        for (int i = 0; i < count; ++i) {
            config.setBool(fmt::format(fmt::runtime(keyFormat), first + i), value.bool_val(), true);
        }
        return 0;
    }
    if (value.kind != tolk::type::LIST) {
        return kWrong2nd;
    }
    const auto items = value.list_val();
    if (items.size() > static_cast<std::size_t>(count)) {
        return kWrong2nd;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!isBool(items[i])) {
            return zek::tolk::ER_WRONG_COMMAND;
        }
        config.setBool(fmt::format(fmt::runtime(keyFormat), first + static_cast<int>(i)), items[i].bool_val(),
                       true);
    }
    return 0;
}

// Reads a slot or channel text wholly as a number inside [low, high]: 0, 1 not a number, 7 out
// of range.
int readIndex(const std::string& text, int low, int high, int& n) {
    if (!readWholeInt(text, n)) {
        return zek::tolk::ER_WRONG_COMMAND;
    }
    return (n < low || n > high) ? kWrong2nd : 0;
}

// Writes one switch; 3 when the key does not exist.
int writeOne(const std::string& key, bool on) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(key) || config.setBool(key, on, true) != 0) {
        return zek::tolk::ER_WRONG_1ST_PARAM;
    }
    return 0;
}

}  // namespace

int SendMosaicSSU(const std::string& command, std::vector<std::string>& replies) {
    const int result = SendMosaicCommand(command, replies);
    if (replies.size() > 1) {
        MosaicDataCache::getInstance().extractSatelliteData(replies[1]);
        return result;
    }
    setLog().error("SendMosaicSSU: invalid response length");
    return 1;
}

int EnableGlonassLockUsage() {
    const std::string list = slotList("par.lock.glo.sat._{}", "extra.lock.glo.fcn._{}");
    std::vector<std::string> replies;
    if (SendMosaicCommand("sst,-GLONASS", replies) != 0) {
        return zek::tolk::ER_NOT_SUPPORTED;
    }
    return list.empty() ? 0 : SendMosaicCommand("sst," + list, replies);
}

int EnableGlonassSatelliteUsage() {
    if (!CheckNavsys("par.pos.navsys.gln")) {
        return 0;
    }
    const std::string list = slotList("par.pos.glo.sat._{}", "extra.pos.glo.fcn._{}");
    std::vector<std::string> replies;
    if (SendMosaicSSU("ssu,-GLONASS", replies) != 0) {
        return zek::tolk::ER_FILE_READ;
    }
    if (!list.empty() && SendMosaicSSU("ssu," + list, replies) != 0) {
        return zek::tolk::ER_FILE_READ;
    }
    return 0;
}

std::string SetParLockGloSat(const tolk::type& value, int& error) {
    if (value.kind == tolk::type::LIST || isBool(value)) {
        error = writeSwitches(value, "par.lock.glo.sat._{}", 1, 30);
        if (error != 0) {
            return {};
        }
    }
    error = EnableGlonassLockUsage();
    return {};
}

std::string SetParLockGloSatX(const tolk::type& value, const std::string& slot, int& error) {
    int n = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
    } else if ((error = readIndex(slot, 1, 30, n)) == 0 &&
               (error = writeOne("par.lock.glo.sat._" + slot, value.bool_val())) == 0) {
        error = EnableGlonassLockUsage();
    }
    return {};
}

std::string SetParLockGloFcn(const tolk::type& value, int& error) {
    error = SetSatelliteTrackingMulti(value, "GLONASS", 21, "R", 0);
    if (error != 0) {
        return {};
    }
    writeSwitches(value, "extra.lock.glo.fcn._{}", 0, 21);
    error = EnableGlonassLockUsage();
    return {};
}

std::string SetParLockGloFcnX(const tolk::type& value, const std::string& channel, int& error) {
    int n = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
    } else if ((error = readIndex(channel, -7, 13, n)) == 0 &&
               (error = writeOne(fmt::format("extra.lock.glo.fcn._{}", n + 7), value.bool_val())) == 0) {
        error = EnableGlonassLockUsage();
    }
    return {};
}

std::string SetParPosGloSat(const tolk::type& value, int& error) {
    if (!isBool(value) && value.kind != tolk::type::LIST) {
        error = kWrong2nd;
        return {};
    }
    if ((error = writeSwitches(value, "par.pos.glo.sat._{}", 1, 30)) == 0) {
        error = EnableGlonassSatelliteUsage();
    }
    return {};
}

std::string SetParPosGloSatX(const tolk::type& value, const std::string& slot, int& error) {
    int n = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
    } else if ((error = readIndex(slot, 1, 30, n)) == 0 &&
               (error = writeOne("par.pos.glo.sat._" + slot, value.bool_val())) == 0) {
        error = EnableGlonassSatelliteUsage();
    }
    return {};
}

std::string SetParPosGloFcn(const tolk::type& value, int& error) {
    if (!isBool(value) && value.kind != tolk::type::LIST) {
        error = kWrong2nd;
        return {};
    }
    if ((error = writeSwitches(value, "extra.pos.glo.fcn._{}", 0, 21)) == 0) {
        error = EnableGlonassSatelliteUsage();
    }
    return {};
}

std::string SetParPosGloFcnX(const tolk::type& value, const std::string& channel, int& error) {
    int n = 0;
    if (!isBool(value)) {
        error = kWrong2nd;
    } else if ((error = readIndex(channel, -7, 13, n)) == 0 &&
               (error = writeOne(fmt::format("extra.pos.glo.fcn._{}", n + 7), value.bool_val())) == 0) {
        error = EnableGlonassSatelliteUsage();
    }
    return {};
}

}  // namespace tolk::remote::set
