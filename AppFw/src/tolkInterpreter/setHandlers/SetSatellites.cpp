// Satellite tracking and usage lists.
#include "tolkInterpreter/setHandlers/SetSatellites.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"

namespace tolk::remote::set {

namespace {

// Slots of each GLONASS frequency channel from -7 to 13.
const char* const kChannelSlots[21] = {"10,14", "06",    "",      "02",    "18,22", "09,13", "12,16",
                                       "11,15", "01,05", "20,24", "19,23", "17,21", "03,07", "04,08",
                                       "24",    "25",    "26",    "27",    "28",    "29",    "30"};

// Both strings start out as a bare four-character head such as "ssu,". Senders treat a length of 4
// or less as "no satellite named", so a head of another length would break that test.
struct Commands {
    std::string add;
    std::string remove;
};

// Builds the add and remove commands of a boolean (whole system) or a list; 0 or 7.
int buildMulti(const tolk::type& value, const std::string& head, const std::string& system, int count,
               const std::string& letter, unsigned offset, bool channels, Commands& out) {
    // On a refusal these strings may be left half built, so callers must drop them when the result
    // is not 0. As an example, head "ssu,", letter "G", offset 0 and the list {on,off,on} give add
    // "ssu,+G01+G03" and remove "ssu,-G02".
    out.add = head;
    out.remove = head;
    if (isBool(value)) {
        // A whole system goes into add whatever its sign: off for GPS gives "sst,-GPS" there, and
        // remove stays a bare head.
        out.add += (value.bool_val() ? "+" : "-") + system;
        return 0;
    }
    if (value.kind != tolk::type::LIST) {
        return kWrong2nd;
    }
    const auto items = value.list_val();
    // A shorter list is accepted and leaves the satellites past its end unmentioned; an empty one
    // leaves both commands bare.
    if (items.size() > static_cast<std::size_t>(count)) {
        return kWrong2nd;
    }
    for (std::size_t i = 1; i <= items.size(); ++i) {
        const tolk::type& item = items[i - 1];
        if (!isBool(item)) {
            return kWrong2nd;
        }
        std::string& target = item.bool_val() ? out.add : out.remove;
        const char* sign = item.bool_val() ? "+" : "-";
        if (!channels) {
            // Positions count from 1, so an offset of 119 turns the first element into satellite
            // 120.
            target += fmt::format("{}{}{:02d}", sign, letter, i + offset);
            continue;
        }
        // With channels set, an element stands for a frequency channel and expands to the slots on
        // it. Element 1 is channel -7 and names slots 10 and 14, while element 3 is channel -5,
        // has no slot and adds nothing. The bound keeps the index inside the 21-entry table.
        const std::string slots = i <= 21 ? kChannelSlots[i - 1] : "";
        std::size_t at = 0;
        while (at < slots.size()) {
            // When no comma is left, find returns npos and min turns it into the text's length, so
            // the last number is cut correctly. For "10,14" the cuts are at 2 and 5, and at moves
            // from 0 to 3 to 6, which ends the loop.
            const auto comma = std::min(slots.find(',', at), slots.size());
            target += fmt::format("{}{}{:02d}", sign, letter, std::stoi(slots.substr(at, comma - at)));
            at = comma + 1;
        }
    }
    return 0;
}

// Reads a satellite number and checks it lies in [first, first + count); 0 or 3.
int readNumber(const std::string& text, int first, int count, int& n) {
    // The range test runs only once the whole text has been read as a number. With first 1 and
    // count 32, 32 passes and 33 is refused.
    if (!readWholeInt(text, n) || n < first || n >= first + count) {
        return kWrong1st;
    }
    return 0;
}

}  // namespace

// Number 5 with letter 'G', offset 0 and on set sends "sst,+G05". Whatever non-zero result the
// module gives is reported as ER_NOT_SUPPORTED, whereas the list form below passes the module's
// own result on.
int SetSatelliteTracking(const std::string& number, int first, int count, char letter, int offset, bool on) {
    int n = 0;
    if (const int bad = readNumber(number, first, count, n)) {
        return bad;
    }
    std::vector<std::string> replies;
    const std::string command = fmt::format("sst,{}{}{:02d}", on ? "+" : "-", letter, n + offset);
    return SendMosaicCommand(command, replies) != 0 ? zek::tolk::ER_NOT_SUPPORTED : 0;
}

int SetSatelliteTrackingMulti(const tolk::type& value, const std::string& system, int count,
                              const std::string& letter, unsigned offset) {
    Commands c;
    // For GLONASS the list is indexed by frequency channel, not by slot, so one element may switch
    // two satellites.
    if (const int bad = buildMulti(value, "sst,", system, count, letter, offset, system == "GLONASS", c)) {
        return bad;
    }
    std::vector<std::string> replies;
    // A bare head is not sent, so an empty list sends nothing and returns 0. The add goes first,
    // and if it fails the remove is not sent.
    if (c.add.size() > 4) {
        if (const int result = SendMosaicCommand(c.add, replies)) {
            return result;
        }
    }
    if (c.remove.size() > 4) {
        return SendMosaicCommand(c.remove, replies);
    }
    return 0;
}

// Differs from tracking in that the module's answer is needed too: its second reply line refreshes
// the satellite data cache, so the cache follows what the module reports and not what was asked
// for.
int SetSatelliteUsage(const std::string& number, int first, int count, char letter, int offset, bool on) {
    int n = 0;
    if (const int bad = readNumber(number, first, count, n)) {
        return bad;
    }
    const std::string command = fmt::format("ssu,{}{}{:02d}", on ? "+" : "-", letter, n + offset);
    std::vector<std::string> replies;
    // The size test guards replies[1] below; a successful command without a content line therefore
    // also counts as not supported.
    if (SendMosaicCommand(command, replies) != 0 || replies.size() < 2) {
        setLog().error("tolk::remote::set::SetSatelliteUsage(): Mosaic does not support command option");
        setLog().error("command: " + command);
        return zek::tolk::ER_NOT_SUPPORTED;
    }
    MosaicDataCache::getInstance().extractSatelliteData(replies[1]);
    return 0;
}

namespace {

// Sends the add then the remove command of a usage list; the last reply updates the cache.
int sendUsage(const Commands& c) {
    // Unlike the tracking list, a usage list that names no satellite is an error.
    if (c.add.size() <= 4 && c.remove.size() <= 4) {
        return zek::tolk::ER_1ST_PARAM_MISSED;
    }
    std::vector<std::string> replies;
    int result = 0;
    if (c.add.size() > 4) {
        result = SendMosaicCommand(c.add, replies);
        if (result != 0) {
            return result;
        }
    }
    if (c.remove.size() > 4) {
        result = SendMosaicCommand(c.remove, replies);
    }
    // After an add and a remove, replies is the vector last handed to the remove command. Its
    // second line must exist before the cache can read it.
    if (replies.size() < 2) {
        return zek::tolk::ER_1ST_PARAM_MISSED;
    }
    MosaicDataCache::getInstance().extractSatelliteData(replies[1]);
    return result;
}

}  // namespace

int SetSatelliteUsageMulti(const tolk::type& value, const std::string& system, int count,
                           const std::string& letter, unsigned offset) {
    Commands c;
    // Channel expansion is switched off here for every system, so element i is always satellite i
    // + offset.
    if (const int bad = buildMulti(value, "ssu,", system, count, letter, offset, false, c)) {
        return bad;
    }
    return sendUsage(c);
}

// The usage setters ask this before they talk to the module: with the system off they skip the
// command and only store the value.
bool CheckNavsys(const std::string& key) {
    bool on = false;
    // The value counts only if the read succeeded, which getBool reports as 0.
    return ConfigUtil::getInstance().getBool(key, on) == 0 && on;
}

namespace {

// Describes one satellite system for the shared setters. count is the longest list accepted,
// offset is added to the 1-based list position for the command, and numbers holds the satellite
// numbers that end the per-satellite keys, such as "par.pos.gps.sat._" plus 7. The BeiDou path
// does not use system, letter or offset.
struct UsageRow {
    const char* navsys;
    const char* system;
    const char* name;  // in the log line
    int count;
    const char* letter;
    unsigned offset;
    const char* prefix;  // per-satellite keys
    const char* list;
    std::vector<int> numbers;
};

// Both ends are included, so range(6, 58) yields 53 numbers; from above to yields none.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int n = from; n <= to; ++n) {
        out.push_back(n);
    }
    return out;
}

// Writes a boolean to every satellite key of the row, or another value to the list key.
void writeUsage(const UsageRow& row, const tolk::type& value, int& error) {
    if (!isBool(value)) {
        SetParToXml(row.list, value, error);
        return;
    }
    // Stops at the first key that fails; the keys before it keep the new value.
    for (int n : row.numbers) {
        const std::string key = row.prefix + std::to_string(n);
        SetParToXml(key, value, error);
        if (error != 0) {
            setLog().error(
                fmt::format("Failed to set {} satellite parameter {}, error = {}", row.name, key, error));
            return;
        }
    }
}

// The module is told first and the value is stored only if it accepted, so a refused list does not
// reach the configuration. The returned text is empty on each path and the outcome travels in
// error.
std::string usageList(const UsageRow& row, const tolk::type& value, int& error) {
    error = 0;
    if (CheckNavsys(row.navsys)) {
        error = SetSatelliteUsageMulti(value, row.system, row.count, row.letter, row.offset);
        if (error != 0) {
            return {};
        }
    }
    writeUsage(row, value, error);
    return {};
}

// BeiDou lists name their satellites by position: element i is beidouNumber(i).
std::string beidouList(const UsageRow& row, const tolk::type& value, int& error,
                       int (*beidouNumber)(std::size_t)) {
    error = 0;
    if (CheckNavsys(row.navsys)) {
        Commands c{"ssu,", "ssu,"};
        if (isBool(value)) {
            // No system name is sent for BeiDou, because MEO and GEO satellites share one system
            // and a whole-system command would touch both. Each number of the row is listed
            // instead, for instance "-C01-C02" and so on up to "-C63" for GEO off.
            for (int n : row.numbers) {
                c.add += fmt::format("{}C{:02d}", value.bool_val() ? "+" : "-", n);
            }
        } else {
            if (value.kind != tolk::type::LIST) {
                error = kWrong2nd;
                return {};
            }
            const auto items = value.list_val();
            if (items.size() > static_cast<std::size_t>(row.count)) {
                error = kWrong2nd;
                return {};
            }
            // Nothing is sent until the entire list has been checked, so a bad last element leaves
            // the module as it was.
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (!isBool(items[i])) {
                    error = kWrong2nd;
                    return {};
                }
                (items[i].bool_val() ? c.add : c.remove) +=
                    fmt::format("{}C{:02d}", items[i].bool_val() ? "+" : "-", beidouNumber(i));
            }
        }
        error = sendUsage(c);
        if (error != 0) {
            return {};
        }
    }
    writeUsage(row, value, error);
    return {};
}

// Each row is built on first use and then shared, since its vector of numbers cannot be a
// compile-time constant.
const UsageRow& gpsRow() {
    static const UsageRow r{"par.pos.navsys.gps", "GPS",       "GPS", 32, "G", 0, "par.pos.gps.sat._",
                            "par.pos.gps.sat",    range(1, 32)};
    return r;
}
const UsageRow& galileoRow() {
    static const UsageRow r{
        "par.pos.navsys.galileo", "GALILEO",   "Galileo", 36, "E", 0, "par.pos.galileo.sat._",
        "par.pos.galileo.sat",    range(1, 36)};
    return r;
}
// The two numberings differ here: list commands count from J01 to J07, while the stored keys run
// from 193 to 199.
const UsageRow& qzssRow() {
    static const UsageRow r{"par.pos.navsys.qzss", "QZSS",         "QZSS", 7, "J", 0, "par.pos.qzss.sat._",
                            "par.pos.qzss.sat",    range(193, 199)};
    return r;
}
// With offset 119 the list covers 119 + 1 = 120 to 119 + 39 = 158, the same span as the keys.
const UsageRow& sbasRow() {
    static const UsageRow r{"par.pos.navsys.sbas", "SBAS",         "SBAS", 39, "S", 119, "par.pos.sbas.sat._",
                            "par.pos.sbas.sat",    range(120, 158)};
    return r;
}
const UsageRow& meoRow() {
    static const UsageRow r{
        "par.pos.navsys.beidou",  "",          "Beidou Meo", 53, "C", 0, "par.pos.beidou.meo.sat._",
        "par.pos.beidou.meo.sat", range(6, 58)};
    return r;
}
// The ten numbers lie in two blocks, so they are written out; their order must match the position
// mapping in SetParPosBeidouGeoSat.
const UsageRow& geoRow() {
    static const UsageRow r{"par.pos.navsys.beidou",
                            "",
                            "Beidou Geo",
                            10,
                            "C",
                            0,
                            "par.pos.beidou.geo.sat._",
                            "par.pos.beidou.geo.sat",
                            {1, 2, 3, 4, 5, 59, 60, 61, 62, 63}};
    return r;
}

}  // namespace

std::string SetParPosGpsSat(const tolk::type& value, int& error) {
    return usageList(gpsRow(), value, error);
}
std::string SetParPosGalileoSat(const tolk::type& value, int& error) {
    return usageList(galileoRow(), value, error);
}
std::string SetParPosQzssSat(const tolk::type& value, int& error) {
    return usageList(qzssRow(), value, error);
}
std::string SetParPosSbasSat(const tolk::type& value, int& error) {
    return usageList(sbasRow(), value, error);
}
std::string SetParPosBeidouMeoSat(const tolk::type& value, int& error) {
    // Position 0 is satellite 6 and position 52 is satellite 58, the last that the row's count of
    // 53 lets through.
    return beidouList(meoRow(), value, error, [](std::size_t i) { return static_cast<int>(i) + 6; });
}
std::string SetParPosBeidouGeoSat(const tolk::type& value, int& error) {
    // Positions 0 to 4 give 1 to 5; position 5 jumps to 5 + 54 = 59 and position 9 ends at 63.
    return beidouList(geoRow(), value, error,
                      [](std::size_t i) { return static_cast<int>(i < 5 ? i + 1 : i + 54); });
}

}  // namespace tolk::remote::set
