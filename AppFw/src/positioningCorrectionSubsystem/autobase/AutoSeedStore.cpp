// The automatic base's catalogue in the configuration, its command entry points and the hand-over
// of a point as the base's reference.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "loggers/DebugLogger.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "util/TextUtils.h"

namespace {

// Keeps the current base point and a fixed number of catalogue slots in step with the
// configuration, and hands the current point to the receiver module as its reference. The command
// entry points take the engine's mutex before touching the point, the list or the settings; the
// load, save and hold helpers take no lock themselves. A stored entry that fails to parse marks
// its slot as held, and saving and sorting leave that slot alone until it is deleted by index or a
// later load reads it. The hand-over sets configuration parameters and sends module commands in
// one chain, and the reverse path queries the module.
const char* const kCurKey = "par.ref.avg.list.curpnt";
const char* const kPntsKey = "par.ref.avg.list.pnts";
const char* const kBackupHolder = "base point catalogue";

// A text that begins with a decimal real in range; what follows the number is ignored. "nan" and
// "inf" are no position.
bool readReal(const std::string& text, double& out) {
    // strtod reports overflow through errno and never clears it, so errno is zeroed first.
    // "12.5abc" gives 12.5, "abc" leaves end at begin and is refused, and "1e999" is refused
    // through ERANGE. On refusal out may still have been overwritten, so callers must look at the
    // result first.
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    out = std::strtod(begin, &end);
    return end != begin && errno != ERANGE && std::isfinite(out);
}

// Slot numbers are padded to two digits, so slot 3 is stored under "par.ref.avg.list.pnts._03".
std::string entryKey(int k) {
    return std::string(kPntsKey) + fmt::format("._{:02}", k);
}

// The whole text as a decimal number within [lo, hi].
bool readInteger(const std::string& text, long long lo, long long hi, long long& out) {
    // Unlike readReal this demands that the number run to the end of the text, so "12x" is
    // refused. The range is checked in long long, before a caller narrows the value, and out is
    // untouched on failure.
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Accepts 0 to 4095, the 12-bit station number range of RTCM 3. The id keeps its former value when
// the key is missing or out of range.
bool readId(ConfigUtil& config, const std::string& key, std::int32_t& id) {
    int v = 0;
    if (config.getInt(key, v) != 0 || v < 0 || v > 4095)
        return false;
    id = v;
    return true;
}

// A name of kNameSize characters or more is refused instead of being cut, which makes the whole
// entry count as unreadable.
bool readName(ConfigUtil& config, const std::string& key, AsplDot& dot) {
    std::string text;
    if (config.getString(key, text) != 0 || text.size() > AsplDot::kNameSize - 1)
        return false;
    dot.setName(text);
    return true;
}

bool readXyz(ConfigUtil& config, const std::string& key, double* xyz) {
    std::string text;
    return config.getString(key, text) == 0 && AutoSeedEngine::readXyzText(text, xyz);
}

// The geodetic form is derived from the Cartesian one at each write. readPoint does not read it
// back, so a hand edit of the geo keys has no effect on the loaded point and is lost at the next
// save.
bool writeGeo(ConfigUtil& config, const std::string& key, const double* xyz) {
    double blh[3];
    rtkppp::xyz2geo(xyz, blh);
    return nbeam::setBLH(config, key, blh, false) == 0;
}

std::string fixed3(const double* v) {
    return fmt::format("{:.6f} {:.6f} {:.6f}", v[0], v[1], v[2]);
}

// Reads one point's keys below `key` in their order, stopping at the first failure; the subkey
// that failed, or none.
const char* readPoint(ConfigUtil& config, const std::string& key, AsplDot& dot, bool withTime) {
    // Fields go straight into dot, so after a failure it holds the new values up to the failing
    // subkey and its former values from there on. Callers therefore read into a copy.
    if (!readId(config, key + ".id", dot.id))
        return ".id";
    if (!readName(config, key + ".name", dot))
        return ".name";
    if (withTime) {
        std::string text;
        long long t = 0;
        // The time is stored as text and must fit 32 signed bits, which makes the narrowing cast
        // below lossless.
        if (config.getString(key + ".time", text) != 0 || !readInteger(text, INT32_MIN, INT32_MAX, t))
            return ".time";
        dot.time = static_cast<std::int32_t>(t);
    }
    if (!readXyz(config, key + ".pos.xyz", dot.pos))
        return ".pos.xyz";
    if (!readXyz(config, key + ".arp.xyz", dot.arp))
        return ".arp.xyz";
    unsigned options = 0;
    if (config.getUInt(key + ".options", options) != 0)
        return ".options";
    dot.options = options;
    return nullptr;
}

// The keys are written unsaved; the caller saves once for all of them.
bool writePoint(ConfigUtil& config, const std::string& key, const AsplDot& dot, bool withTime) {
    // The chain stops at the first key that cannot be set. Keys before it stay changed in the
    // configuration, so a false result can mean a partly written point. The xyz keys, the id, the
    // name, the options and the optional time are what readPoint needs to find again.
    return config.setInt(key + ".id", dot.id, false) == 0 &&
           config.setString(key + ".name", dot.name, false) == 0 &&
           (!withTime || config.setString(key + ".time", fmt::format("{}", dot.time), false) == 0) &&
           nbeam::setXYZ(config, key + ".pos.xyz", dot.pos, false) == 0 &&
           nbeam::setXYZ(config, key + ".arp.xyz", dot.arp, false) == 0 &&
           writeGeo(config, key + ".pos.geo", dot.pos) && writeGeo(config, key + ".arp.geo", dot.arp) &&
           config.setUInt(key + ".options", dot.options, false) == 0;
}

std::string pointText(const char* indent, const AsplDot& dot, bool withTime) {
    std::string s = fmt::format("{}id:      {}\n{}name:    {}\n", indent, dot.id, indent, dot.name);
    if (withTime)
        s += fmt::format("{}time:    {}\n", indent, dot.time);
    return s + fmt::format("{}pos:     {}\n{}arp:     {}\n{}options: {}\n", indent, fixed3(dot.pos), indent,
                           fixed3(dot.arp), indent, dot.options);
}

}  // namespace

// ---- position texts -----------------------------------------------------------------------------

std::string AutoSeedEngine::xyzText(const double* xyz) {
    // The sign is printed for positive values too, and four decimals keep a tenth of a millimetre.
    // The result has the shape that readXyzText expects: the W84 tag followed by three numbers.
    return fmt::format("{{W84,{:+.4f},{:+.4f},{:+.4f}}}", xyz[0], xyz[1], xyz[2]);
}

std::string AutoSeedEngine::geoText(const double* llh) {
    // Degrees and minutes truncated, seconds to the nearest hundred-thousandth, no carry.
    auto angle = [](double value, char positive, char negative, int degreeDigits) {
        // No whole degrees of a value that is no number.
        if (!std::isfinite(value))
            return fmt::format("{}", value);
        // Works on the magnitude, since the hemisphere letter carries the sign. For latitude
        // 45.5125 the degrees are 45, the remaining 0.5125 gives 30.75 minutes, and 0.75 of a
        // minute gives 45 seconds, printed as N45d30m45.000000s. Longitude pads its degrees to
        // three digits, so 7 degrees east starts with E007d.
        const double a = std::fabs(value);
        const int degrees = static_cast<int>(a);
        const double minutesAll = (a - degrees) * 60.0;
        const int minutes = static_cast<int>(minutesAll);
        const double seconds = std::round((minutesAll - minutes) * 60.0 * 1e5) / 1e5;
        return fmt::format("{}{:0{}}d{:02}m{:09.6f}s", value >= 0 ? positive : negative, degrees,
                           degreeDigits, minutes, seconds);
    };
    return fmt::format("{{W84,{},{},{:+.4f}}}", angle(llh[0], 'N', 'S', 2), angle(llh[1], 'E', 'W', 3),
                       llh[2]);
}

bool AutoSeedEngine::readXyzText(const std::string& text, double* xyz) {
    // Needs exactly the W84 tag and three numbers. They are collected in a local array first, so a
    // bad third number leaves the caller's xyz wholly unchanged.
    const std::vector<std::string> items = vccommon::tokenize_list(text);
    if (items.size() != 4 || items[0] != "W84")
        return false;
    double v[3];
    for (int k = 0; k < 3; ++k)
        if (!readReal(items[k + 1], v[k]))
            return false;
    for (int k = 0; k < 3; ++k)
        xyz[k] = v[k];
    return true;
}

// ---- load and save ------------------------------------------------------------------------------

void AutoSeedEngine::loadDot() {
    // Runs with the mutex already held when it comes from updateCurpnt. The mutex is a plain
    // std::mutex, so locking it again in here would deadlock. Without the key in the configuration
    // the current point stays as it is.
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(kCurKey))
        return;
    AsplDot copy = curPoint;
    const bool ok = readPoint(config, kCurKey, copy, false) == nullptr;
    if (infoOn())
        logger.information(fmt::format("loadDot {}\n", ok ? "SUCCESS" : "FAILURE") +
                           pointText("  ", copy, false));
    const std::int32_t time = curPoint.time;
    curPoint = copy;
    curPoint.time = time;
}

void AutoSeedEngine::saveDot() {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(kCurKey))
        return;
    // The point is written without its time, matching loadDot, which does not read one.
    // configChanged follows even after a failed write, so the keys that did get through are
    // announced as well.
    const bool ok = writePoint(config, kCurKey, curPoint, false);
    config.configChanged();
    if (infoOn())
        logger.information(fmt::format("saveDot {}\n", ok ? "SUCCESS" : "FAILURE") +
                           pointText("  ", curPoint, false));
}

void AutoSeedEngine::loadDotList() {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(kPntsKey))
        return;
    // The new state is built in a copy and assigned to the list at the end. Slots without a key in
    // the configuration keep the entry they had in memory, because the copy starts from the
    // current list.
    auto copy = std::make_unique<AutoSeedPointerList>(list);
    // Holds are worked out afresh on each load, so an entry that has been mended in the
    // configuration frees its slot here.
    held.reset();
    std::string text = "loadDotList\n";
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k) {
        const std::string key = entryKey(k);
        if (!config.has(key))
            continue;
        // An entry that cannot be read costs that entry only: the others are kept, and its slot is
        // held so that no later save writes the empty slot over what the file still has there.
        AsplDot dot = copy->entries[k];
        if (const char* failed = readPoint(config, key, dot, true)) {
            held.set(static_cast<std::size_t>(k));
            DebugLogger::getInstance().getLogger("").warning(
                fmt::format("Base point catalogue: slot {:02} ({}{}) could not be read; the slot is kept "
                            "as stored until it is deleted",
                            k, key, failed));
        } else {
            copy->entries[k] = dot;
        }
        text += fmt::format("  _{:02}\n", k) + pointText("    ", dot, true);
    }
    text += held.any() ? "FAILURE" : "SUCCESS";
    if (infoOn())
        logger.information(text);
    copy->getDotId();
    list = *copy;
    // Must follow the assignment of the list, since it overwrites the held slots in the list
    // itself. It also takes or releases the backup to match the new set of holds.
    markHeld();
}

void AutoSeedEngine::holdBackupOfUnreadableCatalogue() {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(kPntsKey))
        return;
    // Parses each stored entry into a throwaway point, so neither the list nor the held set
    // changes. The first unreadable entry is enough to hold the backup. When none is found an
    // existing hold is left in place, as releasing it is left to markHeld.
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k) {
        AsplDot dot;
        if (config.has(entryKey(k)) && readPoint(config, entryKey(k), dot, true) != nullptr) {
            config.holdBackup(kPntsKey, kBackupHolder, true);
            return;
        }
    }
}

void AutoSeedEngine::markHeld() {
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k) {
        if (held.test(static_cast<std::size_t>(k))) {
            // The slot's contents in memory are reset and flagged protected, and they stand for an
            // entry that exists solely in the configuration. They must not be written back, which
            // is why saveDotList skips held slots.
            list.entries[k].defaults();
            list.entries[k].options = AsplDot::kProtected;
        }
    }
    // The backup keeps the file as it was before the unreadable value, the copy to mend it from.
    ConfigUtil::getInstance().holdBackup(kPntsKey, kBackupHolder, held.any());
}

void AutoSeedEngine::pinHeld(int* order) const {
    // Takes the held indices out of the order and puts each back at its own position, with the
    // others filling the gaps in sequence. With four slots, slot 1 held and the order 1,3,0,2, the
    // rest is 3,0,2 and the result is 3,1,0,2. The order must name each slot exactly once, or the
    // rest would not match the number of free positions.
    int rest[AutoSeedPointerList::kSize];
    int n = 0;
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k)
        if (!held.test(static_cast<std::size_t>(order[k])))
            rest[n++] = order[k];
    int next = 0;
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k)
        order[k] = held.test(static_cast<std::size_t>(k)) ? k : rest[next++];
}

bool AutoSeedEngine::isHeld(int index) const {
    // Takes the mutex itself, so it must not be called from a method that already holds it; those
    // test the held set directly. The index is validated first because bitset's test throws when
    // it is out of range.
    std::lock_guard<std::mutex> lock(mutex);
    return AutoSeedPointerList::validInd(index) && held.test(static_cast<std::size_t>(index));
}

void AutoSeedEngine::saveDotList(int index) {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (!config.has(kPntsKey))
        return;
    // An index of -1 means the whole catalogue, any other value just that slot.
    const int first = index == -1 ? 0 : index;
    const int last = index == -1 ? AutoSeedPointerList::kSize - 1 : index;
    bool ok = true;
    std::string text = "saveDotList\n";
    for (int k = first; k <= last; ++k) {
        const AsplDot* dot = list.get(k);
        const std::string key = entryKey(k);
        // The null test has to come first, as it keeps an index that the list refuses away from
        // the held set. Slots with no key in the configuration are passed over, so saving does not
        // create entries.
        if (dot == nullptr || held.test(static_cast<std::size_t>(k)) || !config.has(key))
            continue;
        // After the first failed write no further entry is written, though the log text still
        // lists the remaining ones.
        if (ok)
            ok = writePoint(config, key, *dot, true);
        text += fmt::format("  _{:02}\n", k) + pointText("    ", *dot, true);
    }
    // One save for the whole catalogue, not one per key.
    config.configChanged();
    text += ok ? "SUCCESS" : "FAILURE";
    if (infoOn())
        logger.information(text);
}

// ---- command entry points -----------------------------------------------------------------------

void AutoSeedEngine::setListPntsOptAdd(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    // The stored bit means "off", so switching the option on clears it. The rewrite option below
    // works the same way.
    on ? settings.delOptions(AutoSeedSettings::kAddOff) : settings.setOptions(AutoSeedSettings::kAddOff);
    saveSettings();
}

void AutoSeedEngine::setListPntsOptRewrite(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    on ? settings.delOptions(AutoSeedSettings::kRewriteOff)
       : settings.setOptions(AutoSeedSettings::kRewriteOff);
    saveSettings();
}

// The replacement policy is a single bit: "time" clears it and "use" sets it. Any other word
// returns before the save, leaving the settings as they were.
void AutoSeedEngine::setListPntsOptDel(const std::string& policy) {
    std::lock_guard<std::mutex> lock(mutex);
    if (policy == "time") {
        settings.delOptions(AutoSeedSettings::kReplaceLeastUsed);
    } else if (policy == "use") {
        settings.setOptions(AutoSeedSettings::kReplaceLeastUsed);
    } else {
        return;
    }
    saveSettings();
}

void AutoSeedEngine::setListPntsOptionProtect(int index, bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    AsplDot* dot = list.get(index);
    // A held slot is refused because its protected flag is part of the hold and says nothing about
    // the stored entry.
    if (dot == nullptr || held.test(static_cast<std::size_t>(index)))
        return;
    if (on)
        dot->options |= AsplDot::kProtected;
    else
        dot->options &= ~static_cast<std::uint32_t>(AsplDot::kProtected);
    saveDotList(index);
}

void AutoSeedEngine::setListPntsSort(const std::string& order) {
    std::lock_guard<std::mutex> lock(mutex);
    // Each word applies the order of its own row, as the command set has always done.
    int sorted[AutoSeedPointerList::kSize];
    if (order == "date") {
        list.listByDate(sorted);
    } else if (order == "near") {
        list.listByName(sorted);
    } else if (order == "protect") {
        list.listByNear(sorted, curPoint);
    } else if (order == "name") {
        list.listByProt(sorted);
    } else {
        return;
    }
    // Held bits belong to slot numbers and do not travel with the entries. The order must be
    // pinned before it is applied, or a readable entry could land in a held slot, where
    // saveDotList would skip it.
    pinHeld(sorted);
    list.sortByList(sorted);
    saveDotList(-1);
}

void AutoSeedEngine::addCurpnt(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    // Cleared before the point is handed to the list, so that neither the current point nor a
    // stored copy carries the flag.
    curPoint.options &= ~static_cast<std::uint32_t>(AsplDot::kFreshId);
    // With -1 the list decides where the point goes, using the check and the settings; otherwise
    // the caller names the slot. A result of -1 means that no slot has to be saved, but the
    // current point and the settings are saved either way.
    const int result = index == -1 ? list.add(curPoint, check, settings) : list.addTo(index, curPoint);
    saveDot();
    saveSettings();
    if (result != -1)
        saveDotList(result);
}

void AutoSeedEngine::delCurpnt(int index) {
    std::lock_guard<std::mutex> lock(mutex);
    if (index == -1) {
        // Delete-all does not lift holds. The held slots are marked again after the list has been
        // cleared, and the save skips them, so their stored entries survive.
        list.delAll(settings);
        markHeld();
        saveDotList(-1);
        return;
    }
    // Deleting a held slot is the user's word that its stored entry may go.
    if (AutoSeedPointerList::validInd(index) && held.test(static_cast<std::size_t>(index))) {
        // The hold has to go before the save, because saveDotList skips held slots and the stored
        // entry would otherwise stay. The other fields were already reset by markHeld, so clearing
        // the options is all that is left to make the slot empty.
        held.reset(static_cast<std::size_t>(index));
        list.entries[index].options = 0;
        saveDotList(index);
        // Released only now: the file that save replaced still held the unreadable entry.
        markHeld();
        return;
    }
    const int result = list.del(index);
    if (result != -1)
        saveDotList(result);
}

void AutoSeedEngine::updateCurpnt() {
    std::lock_guard<std::mutex> lock(mutex);
    loadDot();
}

void AutoSeedEngine::setCurpntFill(const std::any& what) {
    std::lock_guard<std::mutex> lock(mutex);
    // The argument holds either a std::string naming what to fill or an int naming a slot to copy
    // from. The pointer form of any_cast gives null on a mismatch instead of throwing, and another
    // type, a const char* included, is ignored. Copying from a slot takes the whole entry, its
    // time and options too.
    if (const auto* word = std::any_cast<std::string>(&what)) {
        if (*word == "all")
            curPoint.fillAll(position, static_cast<int>(used), pDop, filter, list);
        else if (*word == "pos")
            curPoint.fillPos(position, static_cast<int>(used), pDop, filter);
        else if (*word == "name")
            curPoint.fillName();
        else if (*word == "id")
            curPoint.fillId(list);
    } else if (const auto* index = std::any_cast<int>(&what)) {
        const AsplDot* dot = list.get(*index);
        if (dot == nullptr || held.test(static_cast<std::size_t>(*index)))
            return;
        curPoint = *dot;
    } else {
        return;
    }
    saveDot();
}

// ---- reference hand-over ------------------------------------------------------------------------

bool AutoSeedEngine::processCommand(const CommandSender& sender, const std::string& command,
                                    std::ostream& log, std::vector<std::string>& reply) {
    log << "  processCommand" << command;
    // Callers reuse one vector for several commands, so it is emptied first and lines from an
    // earlier reply cannot be taken for this one. An empty sender counts as error -1.
    reply.clear();
    const int result = sender ? sender(command, reply) : -1;
    if (result == 0) {
        log << "  SUCCESS\n";
        return true;
    }
    log << "  ERROR " << result << "\n";
    return false;
}

// Sets the same text for both systems, for example under par.ref.arp.gps.xyz and
// par.ref.arp.glo.xyz. If the first fails the second is not attempted.
bool AutoSeedEngine::setParRefGpsGlo(const char* point, const char* form, const std::string& text) {
    ConfigUtil& config = ConfigUtil::getInstance();
    return config.setString(fmt::format("par.ref.{}.gps.{}", point, form), text, true) == 0 &&
           config.setString(fmt::format("par.ref.{}.glo.{}", point, form), text, true) == 0;
}

void AutoSeedEngine::setRefParams(std::ostream& stepLog) {
    std::ostringstream log;
    log << "setRefParams\n";
    // All six coordinates are checked before anything is sent, so a point with a NaN or infinite
    // coordinate leaves the configuration and the module untouched.
    for (const double v : {curPoint.pos[0], curPoint.pos[1], curPoint.pos[2], curPoint.arp[0],
                           curPoint.arp[1], curPoint.arp[2]}) {
        if (!std::isfinite(v)) {
            log << "  no position\nFAILURE\n";
            stepLog << log.str();
            if (errorOn())
                logger.error(log.str());
            return;
        }
    }
    std::vector<std::string> reply;
    auto send = [&](const std::string& command) {
        return processCommand(commandSender, command, log, reply);
    };
    double arpGeo[3], posGeo[3];
    rtkppp::xyz2geo(curPoint.arp, arpGeo);
    rtkppp::xyz2geo(curPoint.pos, posGeo);
    const std::int32_t id = curPoint.id;
    // Each step runs only if the one before it succeeded, and nothing is rolled back after a
    // failure. setPVTMode comes last, so the module is switched to Cartesian1 only after the
    // position and the station numbers have been accepted. The id is reduced to the range of each
    // format: 1500 becomes 476 for RTCM 2, stays 1500 for RTCM 3 and becomes 28 for CMR.
    const bool ok = setParRefGpsGlo("arp", "xyz", xyzText(curPoint.arp)) &&
                    send(fmt::format("setStaticPosCartesian,Cartesian1,{:.4f},{:.4f},{:.4f},WGS84",
                                     curPoint.arp[0], curPoint.arp[1], curPoint.arp[2])) &&
                    setParRefGpsGlo("pos", "xyz", xyzText(curPoint.pos)) &&
                    setParRefGpsGlo("arp", "geo", geoText(arpGeo)) &&
                    send(fmt::format("setStaticPosGeodetic,Geodetic1,{:.9f},{:.9f},{:.4f},WGS84", arpGeo[0],
                                     arpGeo[1], arpGeo[2])) &&
                    setParRefGpsGlo("pos", "geo", geoText(posGeo)) &&
                    send(fmt::format("setRTCMv2Formatting,{}", id % 1024)) &&
                    send(fmt::format("setRTCMv3Formatting,{}", id % 4096)) &&
                    send(fmt::format("setCMRv2Formatting,{}", id % 32)) && send("setPVTMode,,,Cartesian1");
    log << (ok ? "SUCCESS" : "FAILURE") << "\n";
    stepLog << log.str();
    if (infoOn())
        logger.information(log.str());
}

AutoSeedEngine::StaticPosLine AutoSeedEngine::readStaticPosLine(const std::string& line, double* v,
                                                                std::string& datum) {
    // The module's reply is outside input: fields are read only after the exact count is seen.
    const std::vector<std::string> fields = vccommon::tokenize_path(line, ",");
    // Of the six fields, the third to fifth are the coordinates and the last is the datum. The
    // datum is judged before the numbers and returned to the caller only on a mismatch. After
    // kNumber v may be partly filled.
    if (fields.size() != 6)
        return StaticPosLine::kFields;
    if (fields[5].find("WGS84") == std::string::npos) {
        datum = fields[5];
        return StaticPosLine::kDatum;
    }
    for (int k = 0; k < 3; ++k)
        if (!readReal(fields[k + 2], v[k]))
            return StaticPosLine::kNumber;
    return StaticPosLine::kOk;
}

bool AutoSeedEngine::getRefPos(double* xyz, std::ostream& stepLog) const {
    std::ostringstream log;
    log << "getRefPos\n";
    auto fail = [&](const char* why, const std::string& more = {}) {
        log << why << more;
        stepLog << log.str();
        if (errorOn())
            logger.error(log.str());
        return false;
    };
    // Asks for the Cartesian position first and turns to the geodetic one only if the first is all
    // zeros, which is taken as not set. If both are zero the result is false, logged as
    // information and not as an error. The caller's xyz is written on success alone.
    for (const bool geodetic : {false, true}) {
        std::vector<std::string> reply;
        const char* query = geodetic ? "getStaticPosGeodetic,Geodetic1" : "getStaticPosCartesian,Cartesian1";
        // A reply without its second line is a failed query.
        if (!processCommand(commandSender, query, log, reply) || reply.size() < 2)
            return fail("");
        double v[3];
        std::string datum;
        switch (readStaticPosLine(reply[1], v, datum)) {
            case StaticPosLine::kFields:
                return fail("  fails tokenize responce");
            case StaticPosLine::kDatum:
                return fail("  incorrect datum ", datum);
            case StaticPosLine::kNumber:
                return fail("  'std::stod' exception");
            case StaticPosLine::kOk:
                break;
        }
        if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0) {
            if (!geodetic)
                continue;
            log << "  unknown previous value";
            stepLog << log.str();
            if (infoOn())
                logger.information(log.str());
            return false;
        }
        // Both forms are brought to Cartesian coordinates before the offset is computed, because
        // offsetToEcef takes the position in that form and its result is added axis by axis.
        double module[3] = {v[0], v[1], v[2]};
        if (geodetic)
            rtkppp::geo2xyz(v, module);
        double shift[3];
        offsetToEcef(module, shift);
        for (int k = 0; k < 3; ++k)
            xyz[k] = module[k] + shift[k];
        // Level 6 is Poco's information priority. Below it the coordinates are not formatted at
        // all, and the step log then lacks them too.
        if (logger.getLevel() >= 6) {
            log << fmt::format("  {:+.4f} {:+.4f} {:+.4f}", xyz[0], xyz[1], xyz[2]);
            logger.information(log.str());
        }
        stepLog << log.str();
        return true;
    }
    return false;
}
