/*
 * Simulates a GNSS receiver module that is driven by text command lines. CommandSession::receive
 * cuts incoming bytes into lines, handleLine applies the firmware mode and the login rule, and
 * Module::execute looks the command up in the Commands table and runs its handler. The handler's
 * outcome becomes reply lines, which the session returns as chunks with their delays and any
 * configured faults. Module holds the state that sessions share and guards it with one
 * non-recursive mutex, so a handler that runs under the lock must not call a Module method that
 * locks again. Resets are not carried out here: the session records them in _after, and the
 * module's state goes back to its defaults when reboot() is called.
 */
#include "gnsssim/Module.h"

#include <algorithm>
#include <cstdlib>
#include <cctype>
#include <charconv>
#include <utility>
#include <sstream>

#include "gnsssim/Ntrip.h"
#include "sbf/Sbf.h"

namespace gnsssim {

namespace {

// Strips spaces and tabs at both ends; a string of nothing else gives an empty one. The result is
// a copy, so it stays valid after the viewed line is gone.
std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

bool iequals(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts keep a char with a negative value out of std::tolower, which is
               // undefined for it.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Ignores case, so callers that store the argument keep the spelling that was typed. A "" among
// the choices lets an empty field pass.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> choices) {
    return std::any_of(choices.begin(), choices.end(), [&](std::string_view c) { return iequals(v, c); });
}

// Takes the text only if the whole of it is a number: "1.5" passes, while "1.5x", "+1.5" and ""
// give no value.
std::optional<double> number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // A leftover character leaves p short of the end, and a value out of range for double sets ec.
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

bool numberIn(const std::string& s, double lo, double hi) {
    auto v = number(s);
    // from_chars also reads "nan" and "inf". The two comparisons turn both away for finite limits,
    // since NaN compares false with everything.
    return v && *v >= lo && *v <= hi;
}

// Whole numbers only: "12.0" stops at the dot and fails, and a value too large for long fails
// through ec. Both limits are included.
bool integerIn(const std::string& s, long lo, long hi) {
    if (s.empty()) return false;
    long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && p == s.data() + s.size() && v >= lo && v <= hi;
}

// `prefix` followed by a decimal number in lo..hi; with `width` 0 no leading zero, otherwise exactly
// that many digits.
bool prefixedNumber(std::string_view s, std::string_view prefix, int lo, int hi, std::size_t width = 0) {
    // A string shorter than the prefix fails here, so the substr on the next line cannot start
    // beyond the end and throw.
    if (s.substr(0, prefix.size()) != prefix) return false;
    std::string_view digits = s.substr(prefix.size());
    // At most six digits, so the sum built below stays at 999999 or less and cannot overflow an
    // int.
    if (digits.empty() || digits.size() > 6) return false;
    // With width 0 "Stream1" passes and "Stream01" does not; with width 2 "G05" passes and "G5"
    // does not. Each number therefore has one spelling, which matters where the name becomes part
    // of a map key.
    if (width ? digits.size() != width : (digits.size() > 1 && digits[0] == '0')) return false;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    int v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    return v >= lo && v <= hi;
}

// Intervals as the module writes them, for a tenth of a second ("1.0", "0.5", "600.0").
bool decisecondInterval(const std::string& s) {
    // One to three digits before the dot and exactly one after it. For "600.0" the dot is at 3 and
    // the size is 5, which is 3 + 2; "10" and ".5" fail.
    const std::size_t dot = s.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 3 || s.size() != dot + 2) return false;
    // The character test still lets a second dot through, as in "1..", but numberIn then fails
    // because the number ends before the text does. "0.0" fails on the lower limit.
    return std::all_of(s.begin(), s.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); }) &&
           numberIn(s, 0.1, 600.0);
}

// The quotes are part of the argument, because splitCommand leaves them in, but they do not count
// towards maxLength. The search from index 1 must find the closing quote first, so no quote may
// stand inside; "\"\"" passes as an empty text.
bool quoted(const std::string& s, std::size_t maxLength) {
    return s.size() >= 2 && s.front() == '"' && s.back() == '"' && s.size() - 2 <= maxLength &&
           s.find('"', 1) == s.size() - 1;
}

// Names of the ports a stream or output can be bound to, such as "IP10" to "IP17" or "COM1" to
// "COM4". Case matters here.
bool isConnection(const std::string& s) {
    return prefixedNumber(s, "IP1", 0, 7, 1) || prefixedNumber(s, "IPS", 1, 5, 1) || prefixedNumber(s, "IPR", 1, 5, 1) ||
           prefixedNumber(s, "NTR", 1, 3, 1) || prefixedNumber(s, "COM", 1, 4, 1) || prefixedNumber(s, "USB", 1, 2, 1) ||
           s == "DSK1" || s == "BT01";
}

bool isSbfInterval(const std::string& s) {
    return oneOf(s, {"OnChange", "msec10", "msec20", "msec40", "msec50", "msec100", "msec200", "msec500",
                     "sec1", "sec2", "sec5", "sec10", "sec15", "sec30", "sec60", "min2", "min5", "min10",
                     "min15", "min30", "min60", "off"});
}

// Looked up in a set, so unlike the oneOf lists this needs the exact case: "GGA" passes and "gga"
// does not.
bool isNmeaName(const std::string& s) {
    static const std::set<std::string> names = {
        "ALM", "AVR", "DTM", "GBS", "GFA", "GGA", "GGK", "GGQ", "GLL", "GMP", "GNS", "GRS", "GSA", "GST",
        "GSV", "HDT", "HRP", "LLK", "LLQ", "RBD", "RBP", "RBV", "RMC", "ROT", "SNC", "TFM", "THS",
        "TXTbase", "VTG", "ZDA"};
    return names.count(s) > 0;
}

bool isDatum(const std::string& s) {
    return oneOf(s, {"WGS84", "ETRS89", "NAD83", "NAD83_PA", "NAD83_MA", "GDA94", "GDA2020"});
}

// The SBF code decides which names exist: a name is valid when it has a block number there.
bool isSbfName(const std::string& s) { return sbf::blockNumberOf(s).has_value(); }

// Intervals are set for groups, so "RTCM1005|6" is one name here. The output command names single
// messages instead, see isRtcm3Message.
bool isRtcm3IntervalGroup(const std::string& s) {
    static const std::set<std::string> names = {
        "RTCM1001|2", "RTCM1003|4", "RTCM1005|6", "RTCM1007|8", "RTCM1009|10", "RTCM1011|12",
        "RTCM1013",   "RTCM1019",   "RTCM1020",   "RTCM1029",   "RTCM1033",    "RTCM1042",
        "RTCM1044",   "RTCM1045",   "RTCM1046",   "RTCM1230",   "MSM1",        "MSM2",
        "MSM3",       "MSM4",       "MSM5",       "MSM6",       "MSM7"};
    return names.count(s) > 0;
}

// Checks the number range, not a list: "RTCM1000" to "RTCM1239" all pass.
bool isRtcm3Message(const std::string& s) {
    return prefixedNumber(s, "RTCM", 1000, 1239, 4);
}

bool isRtcm2IntervalGroup(const std::string& s) {
    return oneOf(s, {"RTCM1", "RTCM3", "RTCM9", "RTCM16", "RTCM17", "RTCM22", "RTCM23|24", "RTCM31",
                     "RTCM32"});
}

bool isRtcm2ObsGroup(const std::string& s) { return s == "RTCM18|19" || s == "RTCM20|21"; }

// The output command accepts the names of both interval commands, sr2i and sr2b, so a group added
// to either is accepted there as well.
bool isRtcm2Message(const std::string& s) { return isRtcm2IntervalGroup(s) || isRtcm2ObsGroup(s); }

bool isCmrMessage(const std::string& s) { return oneOf(s, {"CMR0", "CMR1", "CMR2", "CMR3"}); }

// Accepts a satellite by system letter and padded number, such as "G05", "R24" or "S120". The
// ranges for G, R and J are wider than those in allSatelliteNames.
bool isSatellite(const std::string& s) {
    return prefixedNumber(s, "G", 1, 37, 2) || prefixedNumber(s, "R", 1, 62, 2) || prefixedNumber(s, "E", 1, 36, 2) ||
           prefixedNumber(s, "C", 1, 63, 2) || prefixedNumber(s, "S", 120, 158, 3) || prefixedNumber(s, "J", 1, 9, 2) ||
           prefixedNumber(s, "I", 1, 14, 2);
}

const char* const kSystemWords[][2] = {{"GPS", "G"},    {"GLONASS", "R"}, {"GALILEO", "E"}, {"BEIDOU", "C"},
                                      {"SBAS", "S"},   {"QZSS", "J"},    {"NAVIC", "I"}};

// A satellite list that may also name whole systems ("+GPS", "-GLONASS"): a system adds or drops
// every satellite of its letter.
bool applySatellites(const std::string& text, std::set<std::string>& set, const std::set<std::string>& all) {
    // "none" is a word of its own and cannot be combined with other items; within a list it would
    // be checked as a satellite name and refused.
    if (iequals(text, "none")) {
        set.clear();
        return true;
    }
    // The work is done on a copy, so a bad name late in the list leaves the caller's set as it
    // was. An empty text changes nothing and counts as valid.
    std::set<std::string> result = set;
    std::size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        char sign = 0;
        // Each later item starts at the sign that ended the item before it, so only the first item
        // can be without one.
        if (text[i] == '+' || text[i] == '-') sign = text[i++];
        std::size_t end = text.find_first_of("+-", i);
        if (end == std::string::npos) end = text.size();
        const std::string name = text.substr(i, end - i);
        const char* letter = nullptr;
        for (const auto& word : kSystemWords) {
            if (iequals(name, word[0])) letter = word[1];
        }
        // An empty name comes from two signs in a row or a sign at the end, as in "G01+". The
        // whole list is refused then.
        if (name.empty() || (!letter && !isSatellite(name))) return false;
        // With R01 held, "G01+G02" gives G01 and G02, while "+G01" gives G01 and R01.
        if (sign == 0 && first) result.clear();
        std::vector<std::string> names;
        if (letter) {
            // A system word covers the names in `all` that start with its letter, so "+GPS" with
            // allSatelliteNames adds G01 to G32.
            for (const auto& sat : all) {
                if (sat.compare(0, 1, letter) == 0) names.push_back(sat);
            }
        } else {
            names.push_back(name);
        }
        for (const auto& n : names) {
            if (sign == '-') {
                // Dropping a satellite that is not in the set is no error.
                result.erase(n);
            } else {
                result.insert(n);
            }
        }
        first = false;
        i = end;
    }
    set = std::move(result);
    return true;
}

// Builds the names that system words expand to and that tracking starts with after a reset.
std::set<std::string> allSatelliteNames() {
    std::set<std::string> all;
    const std::pair<const char*, std::pair<int, int>> ranges[] = {
        {"G", {1, 32}}, {"R", {1, 30}}, {"E", {1, 36}}, {"C", {1, 63}}, {"S", {120, 158}}, {"J", {1, 7}}, {"I", {1, 14}}};
    for (const auto& [letter, r] : ranges) {
        for (int n = r.first; n <= r.second; ++n) {
            char buf[8];
            // %02d pads to two digits and leaves longer numbers alone, giving "G05" and "S120",
            // the spellings isSatellite accepts.
            std::snprintf(buf, sizeof buf, "%s%02d", letter, n);
            all.insert(buf);
        }
    }
    return all;
}

// Checks the shape and not a list: four or more letters and digits. "GPSL1CA" passes and "L1C" is
// too short. The RTCM 3 formatting command uses the fixed list in isMsmSignal instead.
bool isSignalName(const std::string& s) {
    if (s.size() < 4) return false;
    for (char c : s) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A message list such as "+EndOfMeas+PVTGeodetic", "-ZDA" or "GGA+ZDA" (the first item without a
// sign replaces the list), or "none". Applies it to `set`; false when a name is not valid.
bool applyList(const std::string& text, std::set<std::string>& set, bool (*valid)(const std::string&)) {
    // An empty field means that the list is to stay as it is, which lets a command change a later
    // field alone.
    if (text.empty()) return true;
    if (iequals(text, "none")) {
        set.clear();
        return true;
    }
    // The caller's set is replaced only after every name has passed.
    std::set<std::string> result = set;
    std::size_t i = 0;
    bool first = true;
    while (i < text.size()) {
        char sign = 0;
        if (text[i] == '+' || text[i] == '-') sign = text[i++];
        // Names end at the next sign, so no valid name may contain '+' or '-'. The '|' of the RTCM
        // groups is harmless.
        std::size_t end = text.find_first_of("+-", i);
        if (end == std::string::npos) end = text.size();
        std::string name = text.substr(i, end - i);
        if (name.empty() || !valid(name)) return false;
        // With GGA held, "ZDA" leaves ZDA alone in the set, while "+ZDA" gives GGA and ZDA.
        if (sign == 0 && first) result.clear();
        if (sign == '-') {
            result.erase(name);
        } else {
            result.insert(name);
        }
        first = false;
        i = end;
    }
    set = std::move(result);
    return true;
}

std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += sep;
        out += items[i];
    }
    return out;
}

// Writes a set in the form applyList reads back: "GGA+ZDA" has no leading sign and so replaces the
// list, and an empty set is "none". The items come out in alphabetical order, whatever order they
// were given in.
std::string joinSet(const std::set<std::string>& items) {
    return items.empty() ? "none" : join(std::vector<std::string>(items.begin(), items.end()), "+");
}

// Turns "Stream3" into 3. Streams count from 1, so 0 is free to mean that the name is not valid.
int streamNumber(const std::string& s) {
    // The 6 skips the letters of "Stream"; prefixedNumber has already made sure that only digits
    // follow.
    return prefixedNumber(s, "Stream", 1, Module::kStreams) ? std::atoi(s.c_str() + 6) : 0;
}

}  // namespace

// Takes exactly the lower-case words that toString writes and returns no value for others.
std::optional<Firmware> firmwareFromString(std::string_view text) {
    if (text == "newer") return Firmware::Newer;
    if (text == "older") return Firmware::Older;
    if (text == "update") return Firmware::Update;
    return std::nullopt;
}

const char* toString(Firmware firmware) {
    switch (firmware) {
        case Firmware::Newer: return "newer";
        case Firmware::Older: return "older";
        case Firmware::Update: return "update";
    }
    // Reached only by a value that is none of the named modes.
    return "?";
}

// Splits a line into the command name and trimmed arguments. "sso, Stream1, , +PVTGeodetic" gives
// the name "sso" and the arguments "Stream1", "" and "+PVTGeodetic". Empty arguments are kept,
// because their position tells which field they belong to. storeKeeping and lai also use it to
// take stored settings apart.
void splitCommand(const std::string& line, std::string& name, std::vector<std::string>& args) {
    args.clear();
    std::size_t comma = line.find(',');
    name = trim(std::string_view(line).substr(0, comma));
    if (comma == std::string::npos) return;
    std::string current;
    bool inQuotes = false;
    for (std::size_t i = comma + 1; i < line.size(); ++i) {
        char c = line[i];
        // A comma between quotes belongs to the argument. The quotes themselves stay in the text,
        // where quoted() looks for them. If a quote is never closed, the rest of the line is one
        // argument.
        if (c == '"') inQuotes = !inQuotes;
        if (c == ',' && !inQuotes) {
            args.push_back(trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    // The last argument has no comma after it. It is added even when empty, so a comma at the end
    // of a line yields one more empty argument.
    args.push_back(trim(current));
}

// ---- Module ------------------------------------------------------------------------------------

Module::Module(LoginSettings login, Firmware firmware, Firmware afterUpdate)
    : _login(std::move(login)),
      _firmware(firmware),
      _afterUpdate(afterUpdate),
      _bootTicks(std::chrono::steady_clock::now().time_since_epoch().count()) {
    // Runs without the lock, since no other thread can know the object during construction.
    resetState();
}

// Puts the settings back to their start values. Callers other than the constructor must hold
// _mutex. The faults, the version, the error log and the finished uploads are not touched, so they
// outlive a reboot.
void Module::resetState() {
    _sbf.clear();
    _nmea.clear();
    _lband = LBandSettings{};
    // Gives every stream number an entry, so a copy of the maps lists unused streams too.
    for (int i = 1; i <= kStreams; ++i) {
        _sbf[i] = OutputStream{};
        _nmea[i] = OutputStream{};
    }
    _satellites.clear();
    static const char* systems[][3] = {{"G", "1", "32"}, {"R", "1", "24"}, {"E", "1", "36"},
                                       {"C", "1", "63"}, {"J", "1", "7"}};
    for (auto& sys : systems) {
        for (int n = std::stoi(sys[1]); n <= std::stoi(sys[2]); ++n) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "%s%02d", sys[0], n);
            _satellites.insert(buf);
        }
    }
    _settings.clear();
    _inputDecoders.clear();
    _outputs.clear();
    // These plain keys share the map with the "kind:connection" keys of the output commands. The
    // colon keeps the two sorts from colliding.
    _outputs["tracking"] = allSatelliteNames();
    _outputs["signals"] = {"GPSL1CA", "GPSL2PY", "GPSL2C", "GPSL5", "GLOL1CA", "GLOL2CA", "GALL1BC", "GALE5a", "GALE5b",
                           "GALE6BC", "BDSB1I", "BDSB2I", "BDSB3I", "QZSL1CA", "QZSL2C", "GEOL1"};
    _outputs["usagePvt"] = _outputs["signals"];
    _outputs["usageMeas"] = _outputs["signals"];
    _ntrip.clear();
    _caster = CasterSettings{};
}

// Reads the boot time from an atomic and takes no lock. The steady clock keeps the result free of
// jumps in the system time.
std::uint32_t Module::upTime() const {
    auto boot = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(_bootTicks.load()));
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - boot).count();
    return static_cast<std::uint32_t>(s) + 1;  // the module reports 1 s in its first second
}

// Resets the settings and moves to the next firmware mode under the lock, then tells the
// listeners.
void Module::reboot() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        resetState();
        _bootTicks = std::chrono::steady_clock::now().time_since_epoch().count();
        ++_bootCount;
        // Leaving upload mode comes first and entering it second, so a requested upload wins over
        // _afterUpdate. The exchange clears the request, and the reboot after that one leaves
        // upload mode again.
        if (_firmware == Firmware::Update) _firmware = _afterUpdate;
        if (std::exchange(_enterUpload, false)) _firmware = Firmware::Update;
        // The listeners are copied here and called after the block has ended. They may therefore
        // call Module methods that lock; with the mutex still held such a call would deadlock.
        listeners = _rebootListeners;
    }
    for (auto& l : listeners) l();
}

void Module::onReboot(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A listener added while reboot() is calling its copy is first called at the next reboot.
    _rebootListeners.push_back(std::move(listener));
}

void Module::logError(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _errorLog.push_back(text);
}

Faults Module::faults() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _faults;
}

// Replaces the whole record, so one-shot faults that were already used up are armed again if the
// new record sets them.
void Module::setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(_mutex);
    _faults = faults;
}

// Reads and clears both faults under a single lock, so each of them hits one reply even when
// several sessions run at once.
void Module::takeOneShotFaults(bool& closeMidReply, bool& extraPrompt) {
    std::lock_guard<std::mutex> lock(_mutex);
    closeMidReply = std::exchange(_faults.closeMidReply, false);
    extraPrompt = std::exchange(_faults.extraPrompt, false);
}

// Like the other getters this returns a copy, which the caller can read without the lock while
// commands go on changing the module.
LBandSettings Module::lband() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _lband;
}

std::map<int, OutputStream> Module::sbfStreams() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sbf;
}

std::map<int, OutputStream> Module::nmeaStreams() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _nmea;
}

std::set<std::string> Module::satelliteUsage() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _satellites;
}

std::map<std::string, NtripSettings> Module::ntripSettings() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _ntrip;
}

// Gives the decoder name last set with sdio for the connection, or "auto" if none was set since
// the last reset.
std::string Module::inputDecoder(const std::string& connection) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _inputDecoders.find(connection);
    return it == _inputDecoders.end() ? "auto" : it->second;
}

// Looks up a stored command by its long name, followed by its key argument if it has one, such as
// "setElevationMaskPVT". The value is the argument list joined with ", ". It is empty for a
// setting that was never made, and passwords in it are not masked.
std::string Module::setting(const std::string& longName) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _settings.find(longName);
    return it == _settings.end() ? std::string() : it->second;
}

CasterSettings Module::casterSettings() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _caster;
}

// Reads the list an output command stored, for example kind "RTCMv3" and connection "IP10" for the
// key "RTCMv3:IP10". sdio stores its lists under the kind "data".
std::set<std::string> Module::outputs(const std::string& kind, const std::string& connection) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _outputs.find(kind + ":" + connection);
    return it == _outputs.end() ? std::set<std::string>() : it->second;
}

// ---- the command table -------------------------------------------------------------------------

class Commands {
public:
    using Args = std::vector<std::string>;
    // What a handler hands back to execute, which adds the "$R:" or "$R?" line and the command
    // name.
    struct Outcome {
        std::string error;                 // empty: accepted
        std::vector<std::string> lines;    // lines after "$R: <echo>"
        AfterReply after = AfterReply::Nothing;
        std::string echo;                  // replaces the echoed line (to keep secrets out of it)
    };
    using Handler = Outcome (*)(Module&, const std::string& longName, const Args&);
    // One row of the command table. The argument limits count what splitCommand found after the
    // name, and execute checks them before it calls the handler.
    struct Spec {
        const char* shortName;
        const char* longName;
        std::size_t minArgs;
        std::size_t maxArgs;
        Handler handler;
        // False is for a handler that may block for long. Such a handler runs unlocked and must
        // not touch the module's fields.
        bool takesLock = true;
    };

    // Compares both names with exact case and returns the first match, or null for an unknown
    // name. The pointer leads into a static table and stays valid.
    static const Spec* find(const std::string& name) {
        for (const auto& s : table()) {
            if (name == s.shortName || name == s.longName) return &s;
        }
        return nullptr;
    }

private:
    static Outcome ok(std::vector<std::string> lines, AfterReply after = AfterReply::Nothing) {
        Outcome o;
        o.lines = std::move(lines);
        o.after = after;
        return o;
    }
    // The text must not be empty, because execute takes an empty error as success.
    static Outcome fail(std::string error) {
        Outcome o;
        o.error = std::move(error);
        return o;
    }
    static Outcome invalid(const std::string& arg) { return fail("Argument '" + arg + "' is invalid!"); }

    // The second line of an accepted settings command: the long name, then the arguments.
    static Outcome echo(const std::string& longName, const Args& args) {
        return ok({"  " + longName + ", " + join(args, ", ")});
    }

    // Stores the arguments twice: in _settings without the name, for the queries, and in _listed
    // with the name, for the configuration listing. The key keeps the instances of one command
    // apart; without it "sr3i, MSM7, 5.0" would overwrite the interval stored for MSM4.
    static Outcome storeSetting(Module& m, const std::string& longName, const Args& args, const std::string& key = {}) {
        m._settings[longName + key] = join(args, ", ");
        m._listed[longName + key] = longName + ", " + join(args, ", ");
        return echo(longName, args);
    }

    // Stores a setting whose argument `secret` is a password: the reply and the echo mask it.
    static Outcome storeMasked(Module& m, const std::string& longName, const Args& args, std::size_t secret) {
        // The real value goes to _settings; _listed, the reply and the echo get the masked copy
        // made below.
        m._settings[longName + args[0]] = join(args, ", ");
        Args shown = args;
        // The password may be missing, for instance when an entry is switched off, and then there
        // is nothing to mask.
        if (shown.size() > secret) shown[secret] = "********";
        m._listed[longName + args[0]] = longName + ", " + join(shown, ", ");
        Outcome o = echo(longName, shown);
        // Without this, execute would repeat the line as it was typed, password included. The
        // separator is a plain comma because execute puts the name and a comma in front.
        o.echo = join(shown, ",");
        return o;
    }

    // Serves both SBF and NMEA streams. Arguments that are missing or empty keep what the stream
    // has, so "sso, Stream1" alone just reports it.
    static Outcome streamOutput(std::map<int, OutputStream>& streams, const std::string& longName, const Args& a,
                                bool (*validName)(const std::string&)) {
        int n = streamNumber(a[0]);
        if (n == 0) return invalid(a[0]);
        // All changes go into a copy that is written back at the end. A bad interval therefore
        // does not leave a half-changed stream behind.
        OutputStream s = streams[n];
        if (a.size() > 1 && !a[1].empty()) {
            if (!isConnection(a[1]) && !iequals(a[1], "none")) return invalid(a[1]);
            s.connection = a[1];
        }
        if (a.size() > 2 && !applyList(a[2], s.messages, validName)) return invalid(a[2]);
        if (a.size() > 3 && !a[3].empty()) {
            if (!isSbfInterval(a[3])) return invalid(a[3]);
            s.interval = a[3];
        }
        streams[n] = s;
        // The reply shows the merged stream and not the typed fields. If the stream held
        // PVTGeodetic, "sso, Stream1, IP10, +EndOfMeas, sec1" answers with
        // "EndOfMeas+PVTGeodetic".
        return ok({"  " + longName + ", " + a[0] + ", " + s.connection + ", " + joinSet(s.messages) + ", " +
                     s.interval},
                {});
    }

    static Outcome sso(Module& m, const std::string& n, const Args& a) { return streamOutput(m._sbf, n, a, isSbfName); }

    // The user beam: name, frequency (Hz), baud text, two unused fields, "Enabled" or "Disabled".
    static Outcome slbb(Module& m, const std::string& n, const Args& a) {
        if (a[0] != "User1") return invalid(a[0]);
        char* end = nullptr;
        const unsigned long f = std::strtoul(a[1].c_str(), &end, 10);
        // The test for an empty text is needed because strtoul stops at once on "" and *end is
        // then '\0' as well. The frequency must lie between 1525 and 1560 MHz, limits included.
        if (a[1].empty() || *end != '\0' || f < 1525000000ul || f > 1560000000ul) return invalid(a[1]);
        if (!oneOf(a[2], {"", "baud600", "baud1200", "baud2400", "baud4800"})) return invalid(a[2]);
        if (!oneOf(a[5], {"Enabled", "Disabled"})) return invalid(a[5]);
        // Nothing is written to _lband before every field has passed, so a refused command changes
        // nothing.
        m._lband.frequency = static_cast<std::uint32_t>(f);
        m._lband.baud = a[2];
        m._lband.beamEnabled = a[5] == "Enabled";
        return storeSetting(m, n, a);
    }
    // The custom service: service identifier and scrambler vector in hexadecimal, "on" or "off".
    static Outcome slcs(Module& m, const std::string& n, const Args& a) {
        // Parses up to 16 bits of hexadecimal. Base 16 lets strtoul take the digits with or
        // without a leading "0x".
        auto hex = [](const std::string& t, unsigned& v) {
            char* end = nullptr;
            v = static_cast<unsigned>(std::strtoul(t.c_str(), &end, 16));
            return !t.empty() && *end == '\0' && v <= 0xFFFF;
        };
        unsigned sid = 0, scrambler = 0;
        if (!hex(a[0], sid)) return invalid(a[0]);
        if (!hex(a[1], scrambler)) return invalid(a[1]);
        if (!oneOf(a[2], {"on", "off"})) return invalid(a[2]);
        m._lband.sid = sid;
        m._lband.scrambler = scrambler;
        m._lband.customService = a[2] == "on";
        return storeSetting(m, n, a);
    }
    // Checks the first two of its four arguments; the other two are stored and shown as they were
    // given.
    static Outcome slsm(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"off", "auto", "manual"})) return invalid(a[0]);
        if (a[1] != "Inmarsat") return invalid(a[1]);
        m._lband.mode = a[0];
        return storeSetting(m, n, a);
    }
    static Outcome sno(Module& m, const std::string& n, const Args& a) { return streamOutput(m._nmea, n, a, isNmeaName); }

    // Shared by the four interval commands. `group` checks the message name and `value` the
    // interval, and the name becomes the key, so each message keeps an interval of its own.
    static Outcome interval(Module& m, const std::string& n, const Args& a, bool (*group)(const std::string&),
                            bool (*value)(const std::string&)) {
        if (!group(a[0])) return invalid(a[0]);
        if (!value(a[1])) return invalid(a[1]);
        return storeSetting(m, n, a, a[0]);
    }
    // RTCM 2 intervals are whole numbers, as in "sr2i, RTCM3, 10", whereas RTCM 3 and CMR
    // intervals are written with one decimal, as in "sr3i, MSM4, 1.0".
    static bool rtcm2Units(const std::string& s) { return integerIn(s, 1, 1000); }
    static bool rtcm2ObsUnits(const std::string& s) { return integerIn(s, 1, 600); }
    static Outcome sr3i(Module& m, const std::string& n, const Args& a) {
        return interval(m, n, a, isRtcm3IntervalGroup, decisecondInterval);
    }
    static Outcome sr2i(Module& m, const std::string& n, const Args& a) {
        return interval(m, n, a, isRtcm2IntervalGroup, rtcm2Units);
    }
    static Outcome sr2b(Module& m, const std::string& n, const Args& a) {
        return interval(m, n, a, isRtcm2ObsGroup, rtcm2ObsUnits);
    }
    static Outcome sc2i(Module& m, const std::string& n, const Args& a) {
        return interval(m, n, a, isCmrMessage, decisecondInterval);
    }

    static Outcome output(Module& m, const std::string& n, const Args& a, const char* kind,
                          bool (*valid)(const std::string&)) {
        if (!isConnection(a[0])) return invalid(a[0]);
        // The reference creates the entry on first use. If the first list is refused, an empty set
        // remains, which reads the same as no entry at all.
        auto& set = m._outputs[std::string(kind) + ":" + a[0]];
        if (!applyList(a[1], set, valid)) return invalid(a[1]);
        return ok({"  " + n + ", " + a[0] + ", " + joinSet(set)});
    }
    static Outcome sr3o(Module& m, const std::string& n, const Args& a) { return output(m, n, a, "RTCMv3", isRtcm3Message); }
    static Outcome sr2o(Module& m, const std::string& n, const Args& a) { return output(m, n, a, "RTCMv2", isRtcm2Message); }
    static Outcome sc2o(Module& m, const std::string& n, const Args& a) { return output(m, n, a, "CMRv2", isCmrMessage); }

    static bool isDataKind(const std::string& s) {
        return oneOf(s, {"RTCMv2", "RTCMv3", "CMRv2", "NMEA", "SBF", "ASCIIIn", "RTCMv3SSR"});
    }
    // Sets the input decoder and the output list of a connection. Either can be left out, and the
    // reply gives the values held afterwards.
    static Outcome sdio(Module& m, const std::string& n, const Args& a) {
        if (!isConnection(a[0])) return invalid(a[0]);
        if (a.size() > 1 && !a[1].empty()) {
            if (!isDataKind(a[1]) && !oneOf(a[1], {"auto", "none", "CMD"})) return invalid(a[1]);
            m._inputDecoders[a[0]] = a[1];
        }
        if (a.size() > 2) {
            auto& set = m._outputs["data:" + a[0]];
            if (!applyList(a[2], set, isDataKind)) return invalid(a[2]);
        }
        // The count() test keeps operator[] from creating an empty decoder entry, which
        // inputDecoder() would then return instead of "auto".
        Args shown = {a[0], m._inputDecoders.count(a[0]) ? m._inputDecoders[a[0]] : "auto",
                      joinSet(m._outputs["data:" + a[0]])};
        return echo(n, shown);
    }

    static Outcome sr2c(Module& m, const std::string& n, const Args& a) {
        if (a.size() > 1 && !oneOf(a[1], {"", "Tb", "Tk"})) return invalid(a[1]);
        if (a.size() > 2 && !oneOf(a[2], {"", "v2.1", "v2.2orLater"})) return invalid(a[2]);
        return storeSetting(m, n, a);
    }
    static Outcome sr2f(Module& m, const std::string& n, const Args& a) {
        if (!a[0].empty() && !integerIn(a[0], 0, 1023)) return invalid(a[0]);
        if (a.size() > 1 && !oneOf(a[1], {"", "Tb", "Tk"})) return invalid(a[1]);
        return storeSetting(m, n, a);
    }
    static Outcome sr2m(Module& m, const std::string& n, const Args& a) {
        const std::string& t = a[0];
        // The text is either in quotes or a bare word without spaces or quotes, at most 90
        // characters both ways. A text with a comma needs the quotes, because splitCommand would
        // otherwise make two arguments of it and this command takes one.
        bool ok = t == "\"\"" || quoted(t, 90) || (!t.empty() && t.size() <= 90 && t.find_first_of(" \"") == std::string::npos);
        if (!ok) return invalid(t);
        return storeSetting(m, n, a);
    }
    static Outcome snv(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"v2x", "v3x", "v4x"})) return invalid(a[0]);
        return storeSetting(m, n, a);
    }
    // A query passes the long name of the matching set command, since that is the key the setting
    // was stored under.
    static Outcome gnv(Module& m, const std::string&, const Args&) {
        return query(m, "setNMEAVersion", "NMEAVersion", "v4x");
    }
    static bool isMsmSignal(const std::string& s) {
        static const std::set<std::string> names = {
            "GPSL1CA", "GPSL1PY", "GPSL2PY", "GPSL2C", "GPSL5",  "GPSL1C", "GLOL1CA", "GLOL1P", "GLOL2P",
            "GLOL2CA", "GLOL3",   "GALL1BC", "GALE6BC", "GALE5a", "GALE5b", "GALE5",  "GEOL1",   "GEOL5",
            "BDSB1I",  "BDSB2I",  "BDSB3I",  "BDSB1C", "BDSB2a", "BDSB2b", "QZSL1CA", "QZSL2C", "QZSL5",
            "QZSL1C",  "QZSL6",   "NAVICL5"};
        return names.count(s) > 0;
    }
    // RTCM 3 formatting: station id, MSM signals, two fields the receiver leaves empty, and the
    // satellite count per message (1 to 128); an empty field keeps what the module holds.
    static Outcome sr3f(Module& m, const std::string& n, const Args& a) {
        if (!a[0].empty() && !integerIn(a[0], 0, 4095)) return invalid(a[0]);
        if (a.size() > 1 && !iequals(a[1], "all") && !a[1].empty()) {
            // A throwaway set: applyList is used here only to check the names. A leading sign is
            // refused because this field holds a complete list, such as "GPSL1CA+GALL1BC", and not
            // a change to one.
            std::set<std::string> set;
            if (a[1][0] == '+' || a[1][0] == '-' || !applyList(a[1], set, isMsmSignal)) return invalid(a[1]);
        }
        // These two fields may be present but must be empty, which keeps the fifth one in its
        // place.
        for (std::size_t i = 2; i < 4 && i < a.size(); ++i) {
            if (!a[i].empty()) return invalid(a[i]);
        }
        if (a.size() > 4 && !a[4].empty() && !integerIn(a[4], 1, 128)) return invalid(a[4]);
        // On a fresh module "sr3f, 5" stores "5, all, , , 128". A later "sr3f, , GPSL1CA" changes
        // the second field and keeps the 5.
        return storeKeeping(m, n, {"0", "all", "", "", "128"}, a);
    }
    static Outcome gr3f(Module& m, const std::string&, const Args&) {
        // The fallback repeats the defaults that sr3f passes to storeKeeping; the two must change
        // together, or the query would answer differently before and after the first set command.
        return query(m, "setRTCMv3Formatting", "RTCMv3Formatting", "0, all, , , 128");
    }
    static Outcome sc2m(Module& m, const std::string& n, const Args& a) {
        for (const auto& f : a) {
            // The quotes are required even for an empty text, which is written as "\"\"".
            if (!quoted(f, 16)) return invalid(f);
        }
        return storeSetting(m, n, a);
    }
    static Outcome sntg(Module& m, const std::string& n, const Args& a) {
        if (!quoted(a[0], 32)) return invalid(a[0]);
        return storeSetting(m, n, a);
    }
    // The first field is a whole number from 0 to 3600 and the others may have decimals up to
    // 1000. A field that is empty passes the checks.
    static Outcome sdca(Module& m, const std::string& n, const Args& a) {
        if (!a[0].empty() && !integerIn(a[0], 0, 3600)) return invalid(a[0]);
        if (a.size() > 1 && !a[1].empty() && !numberIn(a[1], 0, 1000)) return invalid(a[1]);
        for (std::size_t i = 2; i < a.size(); ++i) {
            if (!a[i].empty() && !numberIn(a[i], 0, 1000)) return invalid(a[i]);
        }
        // The queries answer every field: an empty one keeps what the module held.
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Each field has a key of its own, so it survives later commands that leave it out. No
            // long name in the table starts with '#', so these keys cannot clash with stored
            // commands.
            if (!a[i].empty()) m._settings["#DiffCorrUsage" + std::to_string(i)] = a[i];
        }
        return storeSetting(m, n, a);
    }
    // Held settings as the queries show them, with the module's defaults where none was set.
    static std::string held(const Module& m, const std::string& key, const char* fallback) {
        // Uses find because operator[] would insert a missing key and does not work on a const
        // module.
        auto it = m._settings.find(key);
        return it == m._settings.end() ? fallback : it->second;
    }
    static Outcome gdca(Module& m, const std::string&, const Args&) {
        static const char* const defaults[] = {"60", "10.0", "10.0", "10.0"};
        std::string line = "  DiffCorrMaxAge";
        // After "sdca, 30" and then "sdca, , 5" this answers "30, 5, 10.0, 10.0".
        for (std::size_t i = 0; i < 4; ++i) line += ", " + held(m, "#DiffCorrUsage" + std::to_string(i), defaults[i]);
        return ok({line});
    }
    // One line per elevation mask asked for (all of them without an argument), as the module
    // lists them.
    static Outcome gem(Module& m, const std::string&, const Args& a) {
        const std::string which = a.empty() || a[0].empty() ? "all" : a[0];
        if (!iequals(which, "Tracking") && !iequals(which, "PVT") && !iequals(which, "all")) return invalid(which);
        std::vector<std::string> lines;
        // The key is built from the engine's name here and not from the argument, so "gem, pvt"
        // finds what sem stored. After "sem, PVT, 5" on a fresh module the lines show 10 for
        // Tracking and 5 for PVT.
        for (const char* engine : {"Tracking", "PVT"}) {
            if (iequals(which, engine) || iequals(which, "all")) {
                lines.push_back(std::string("  ElevationMask, ") + engine + ", " +
                                held(m, std::string("#ElevationMask") + engine, "10"));
            }
        }
        return ok(lines);
    }
    static Outcome gnrc(Module& m, const std::string&, const Args&) {
        return query(m, "setNetworkRTKConfig", "NetworkRTKConfig", "auto");
    }
    static Outcome gpm(Module& m, const std::string&, const Args&) {
        // The rover modes by name, as the module lists them: "all" stands for every one.
        std::string rover = held(m, "#PVTModeRover", "all");
        if (iequals(rover, "all")) rover = "StandAlone+SBAS+DGPS+RTKFloat+RTKFixed";
        // Three fields come from the keys that spm fills one by one; the fourth is a constant.
        return ok({"  PVTMode, " + held(m, "#PVTMode", "Rover") + ", " + rover + ", " +
                   held(m, "#PVTModeStatic", "auto") + ", auto"});
    }
    static Outcome srl(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"on", "off", "mode1", "mode2"})) return invalid(a[0]);
        return storeSetting(m, n, a);
    }
    // An empty field keeps what the module holds for it (its default at first).
    static Outcome storeKeeping(Module& m, const std::string& longName, const Args& defaults, const Args& given,
                                const std::string& key = {}) {
        // Starts from the defaults, replaces them with the stored fields if there are any, and
        // then lays the given non-empty fields on top.
        Args fields = defaults;
        auto it = m._settings.find(longName + key);
        if (it != m._settings.end()) {
            std::string ignored;
            // splitCommand takes the first word as the command name, so a dummy "x" is put in
            // front. Using it here keeps commas inside quoted texts intact.
            splitCommand("x, " + it->second, ignored, fields);
        }
        // Given fields beyond the known ones are ignored.
        for (std::size_t i = 0; i < given.size() && i < fields.size(); ++i) {
            if (!given[i].empty()) fields[i] = given[i];
        }
        // The complete list is stored, so the next call and the matching query find every field
        // filled in.
        return storeSetting(m, longName, fields, key);
    }
    static Outcome sao(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"Main", "Aux1", "Aux2"})) return invalid(a[0]);
        // An empty offset passes here and keeps its held value through storeKeeping.
        for (std::size_t i = 1; i <= 3 && i < a.size(); ++i) {
            if (!a[i].empty() && !numberIn(a[i], -1000, 1000)) return invalid(a[i]);
        }
        // 20 characters is exactly the length of the padded antenna names in antennas(). lai reads
        // this fifth field to find the antenna's entry.
        if (a.size() > 4 && !a[4].empty() && !quoted(a[4], 20)) return invalid(a[4]);
        if (a.size() > 5 && !a[5].empty() && !quoted(a[5], 20)) return invalid(a[5]);
        if (a.size() > 6 && !a[6].empty() && !integerIn(a[6], 0, 65535)) return invalid(a[6]);
        // The input's name is both the first field and the key, so Main, Aux1 and Aux2 keep
        // separate offsets.
        return storeKeeping(m, n, {a[0], "0.0000", "0.0000", "0.0000", "\"\"", "\"\"", "0"}, a, a[0]);
    }
    // Stores one of five positions: latitude and longitude in degrees, then height, then an
    // optional datum. The three numbers must all be given, since an empty one fails numberIn.
    static Outcome sspg(Module& m, const std::string& n, const Args& a) {
        if (!prefixedNumber(a[0], "Geodetic", 1, 5)) return invalid(a[0]);
        if (!numberIn(a[1], -90, 90)) return invalid(a[1]);
        if (!numberIn(a[2], -180, 180)) return invalid(a[2]);
        if (!numberIn(a[3], -1000, 30000)) return invalid(a[3]);
        if (a.size() > 4 && !isDatum(a[4])) {
            return invalid(a[4]);
        }
        return storeSetting(m, n, a, a[0]);
    }
    static Outcome gspg(Module& m, const std::string&, const Args& a) {
        std::string which = a.empty() || a[0].empty() ? "Geodetic1" : a[0];
        if (!prefixedNumber(which, "Geodetic", 1, 5)) return invalid(which);
        // The key is the long name followed by the slot, hence "setStaticPosGeodeticGeodetic2" for
        // the second slot. The stored text already starts with the slot's name.
        auto it = m._settings.find("setStaticPosGeodetic" + which);
        std::string value = it == m._settings.end() ? which + ", 0.000000000, 0.000000000, 0.0000, WGS84" : it->second;
        return ok({"  StaticPosGeodetic, " + value});
    }
    // The second line of a query: the setting's name, then its stored arguments or a default.
    static Outcome query(Module& m, const std::string& setter, const char* name, const char* fallback) {
        // Fits commands that store without a key. Settings kept per slot, such as positions, need
        // a lookup of their own because the slot is part of their key.
        auto it = m._settings.find(setter);
        return ok({"  " + std::string(name) + ", " + (it == m._settings.end() ? fallback : it->second)});
    }
    static Outcome sspc(Module& m, const std::string& n, const Args& a) {
        if (!prefixedNumber(a[0], "Cartesian", 1, 5)) return invalid(a[0]);
        // The table asks for at least four arguments, so a[1] to a[3] exist.
        for (std::size_t i = 1; i <= 3; ++i) {
            if (!numberIn(a[i], -1e7, 1e7)) return invalid(a[i]);
        }
        if (a.size() > 4 && !isDatum(a[4])) {
            return invalid(a[4]);
        }
        return storeSetting(m, n, a, a[0]);
    }
    static Outcome gspc(Module& m, const std::string&, const Args& a) {
        std::string which = a.empty() || a[0].empty() ? "Cartesian1" : a[0];
        if (!prefixedNumber(which, "Cartesian", 1, 5)) return invalid(which);
        // As with the geodetic positions, the slot's name is part of the key and also the first
        // field of the fallback.
        auto it = m._settings.find("setStaticPosCartesian" + which);
        return ok({"  StaticPosCartesian, " +
                   (it == m._settings.end() ? which + ", 0.0000, 0.0000, 0.0000, WGS84" : it->second)});
    }
    static Outcome gao(Module& m, const std::string&, const Args& a) {
        std::string which = a.empty() || a[0].empty() ? "Main" : a[0];
        if (!oneOf(which, {"Main", "Aux1", "Aux2"})) return invalid(which);
        auto it = m._settings.find("setAntennaOffset" + which);
        return ok({"  AntennaOffset, " +
                   (it == m._settings.end() ? which + ", 0.0000, 0.0000, 0.0000, \"\", \"\", 0" : it->second)});
    }
    static Outcome gr2f(Module& m, const std::string&, const Args&) {
        // The fallback is a complete argument list, so the reply has the same shape before and
        // after the first setting.
        return query(m, "setRTCMv2Formatting", "RTCMv2Formatting", "0, Tb");
    }
    static Outcome sc2f(Module& m, const std::string& n, const Args& a) {
        if (!integerIn(a[0], 0, 31)) return invalid(a[0]);
        return storeSetting(m, n, a);
    }
    static Outcome gc2f(Module& m, const std::string&, const Args&) {
        return query(m, "setCMRv2Formatting", "CMRv2Formatting", "0");
    }
    static Outcome gc2m(Module& m, const std::string&, const Args&) {
        return query(m, "setCMRv2Message", "CMRv2Message", "\"\", \"\", \"\"");
    }
    static Outcome swbi(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"on", "off"})) return invalid(a[0]);
        return storeSetting(m, n, a);
    }
    static Outcome gwbi(Module& m, const std::string&, const Args&) {
        return query(m, "setWBIMitigation", "WBIMitigation", "off");
    }
    static Outcome smm(Module& m, const std::string& n, const Args& a) {
        for (const auto& v : a) {
            if (!v.empty() && !oneOf(v, {"on", "off"})) return invalid(v);
        }
        // Both switches start as "on", so "smm, off" on a fresh module stores "off, on".
        return storeKeeping(m, n, {"on", "on"}, a);
    }
    // SBAS corrections: satellite, signal-in-space mode (the receiver switches only this one).
    static Outcome ssbc(Module& m, const std::string& n, const Args& a) {
        // A satellite is named with three digits, from "S120" to "S158".
        if (!a[0].empty() && !iequals(a[0], "auto") && !prefixedNumber(a[0], "S", 120, 158, 3)) return invalid(a[0]);
        if (a.size() > 1 && !a[1].empty() && !oneOf(a[1], {"Operational", "Test"})) return invalid(a[1]);
        return storeKeeping(m, n, {"auto", "Operational"}, a);
    }
    static Outcome gsbc(Module& m, const std::string&, const Args&) {
        return query(m, "setSBASCorrections", "SBASCorrections", "auto, Operational");
    }
    static Outcome gmm(Module& m, const std::string&, const Args&) {
        return query(m, "setMultipathMitigation", "MultipathMitigation", "on, on");
    }
    static Outcome sem(Module& m, const std::string& n, const Args& a) {
        if (!iequals(a[0], "Tracking") && !iequals(a[0], "PVT") && !iequals(a[0], "all")) return invalid(a[0]);
        if (!integerIn(a[1], -90, 90)) return invalid(a[1]);
        for (const char* engine : {"Tracking", "PVT"}) {
            // Writes under the engine's fixed name, whatever case was typed, and "all" writes
            // both. These are the keys gem reads.
            if (iequals(a[0], engine) || iequals(a[0], "all")) m._settings[std::string("#ElevationMask") + engine] = a[1];
        }
        return storeSetting(m, n, a, a[0]);
    }
    static Outcome ssu(Module& m, const std::string& n, const Args& a) {
        std::set<std::string> set = m._satellites;
        if (!a[0].empty() && !applySatellites(a[0], set, allSatellites())) return invalid(a[0]);
        // Reached only with a valid list. The satellites used are separate from those tracked, so
        // this does not change what gst reports.
        m._satellites = set;
        return ok({"  " + n + ", " + joinSet(set)});
    }
    static Outcome gsu(Module& m, const std::string&, const Args&) {
        return ok({"  SatelliteUsage, " + joinSet(m._satellites)});
    }
    // Asks for a reset without doing it: the handler runs under the lock that reboot() takes too,
    // so the request travels back in the outcome. The reply ends in "STOP>" where a prompt would
    // otherwise stand.
    static Outcome erst(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"soft", "hard", "upgrade"})) return invalid(a[0]);
        std::string level = a.size() > 1 ? a[1] : "none";
        std::stringstream parts(level);
        std::string part;
        bool upload = iequals(a[0], "upgrade");
        // The second argument can join several parts with '+', as in "Config+Upgrade". Either
        // "upgrade" as the first argument or "Upgrade" among the parts leads to upload mode.
        while (std::getline(parts, part, '+')) {
            if (!oneOf(part, {"none", "Config", "SatData", "PVTData", "Upgrade"})) return invalid(level);
            upload = upload || iequals(part, "Upgrade");
        }
        // Written on every accepted reset, so an earlier upload request does not carry over to a
        // later plain one. reboot() reads and clears it.
        m._enterUpload = upload;
        return ok({"  " + n + ", " + a[0] + ", " + level, "STOP>"}, AfterReply::Reboot);
    }
    static Outcome lif(Module& m, const std::string&, const Args& a) {
        if (iequals(a[0], "Error")) {
            // _errorsReported counts the entries that earlier calls have shown. With five entries,
            // three of them shown, the reply says "5 entries" and "NEW entries: 2"; an immediate
            // second call says "No new entries".
            std::vector<std::string> fresh(m._errorLog.begin() + static_cast<std::ptrdiff_t>(m._errorsReported),
                                           m._errorLog.end());
            m._errorsReported = m._errorLog.size();
            std::vector<std::string> lines = {"---->", "  ErrorLog, " + std::to_string(m._errorLog.size()) + " entries"};
            if (fresh.empty()) {
                lines.push_back("  No new entries");
            } else {
                lines.push_back("  NEW entries: " + std::to_string(fresh.size()));
                for (auto& f : fresh) lines.push_back("  " + f);
            }
            return ok(lines);
        }
        if (iequals(a[0], "Identification")) {
            // The version is read from the module, so the reply follows setVersion and a completed
            // upload.
            return ok({"---->", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>", "<ReceiverIdentification>",
                       "  <hardware name=\"mosaic-X5\" serialnumber=\"SN3900001\"/>",
                       "  <firmware version=\"" + m._version + "\"/>", "  <gnssfw version=\"" + m._version + "-sim\"/>",
                       "  <mainboard type=\"mosaic-X5\" revision=\"1\"/>", "</ReceiverIdentification>"});
        }
        if (iequals(a[0], "Permissions")) return ok({"---->", "  admin: User", "  RxAdmin: Admin"});
        return invalid(a[0]);
    }
    // The configuration file "Current": the settings changed so far, one command line each, with
    // passwords masked as in the replies.
    static Outcome lcf(Module& m, const std::string&, const Args& a) {
        if (!iequals(a[0], "Current")) return invalid(a[0]);
        std::vector<std::string> lines = {"---->", "$-- BLOCK 1 / 1", "# Current configuration"};
        // The map is sorted by key, so the commands appear in alphabetical order and not as they
        // were given, each key with its latest value. A new command shows up here only if it
        // stores through storeSetting or storeMasked.
        for (const auto& entry : m._listed) lines.push_back(entry.second);
        return ok(lines);
    }
    // The antenna database: the overview names each antenna, the entry of one (asked with its
    // name in double quotes) is an XML text with the offsets in millimetres.
    struct AntennaOffsets {
        // The type name as it is matched, 20 characters with the padding spaces included.
        const char* id;
        const char* l1;  // east, north, up
        // Empty for an antenna without a second set of offsets; lai then leaves out the L2
        // element.
        const char* l2;
    };
    static const std::vector<AntennaOffsets>& antennas() {
        static const std::vector<AntennaOffsets> list = {
            {"TRM57971.00     NONE", "east=\"-0.3\" north=\"1.2\" up=\"64.4\"", "east=\"-0.1\" north=\"0.9\" up=\"58.5\""},
            {"SEPCHOKE_B3E6   SPKE", "east=\"0.0\" north=\"0.5\" up=\"92.1\"", "east=\"0.2\" north=\"0.4\" up=\"91.0\""},
            {"HXCGPS500       NONE", "east=\"1.0\" north=\"-0.6\" up=\"48.0\"", ""},
        };
        return list;
    }
    static Outcome lai(Module& m, const std::string&, const Args& a) {
        if (iequals(a[0], "Overview")) {
            std::vector<std::string> lines = {"---->", "  AntennaInfo, Overview"};
            for (const auto& antenna : antennas()) lines.push_back(std::string("  <Antenna ID=\"") + antenna.id + "\"/>");
            return ok(lines);
        }
        // An antenna input ("Main") stands for the antenna type its offsets were set with.
        std::string wanted = a[0];
        if (oneOf(a[0], {"Main", "Aux1", "Aux2"})) {
            const auto it = m._settings.find("setAntennaOffset" + a[0]);
            if (it != m._settings.end()) {
                Args fields;
                std::string ignored;
                // The stored offsets are split again to get at the fifth field, the antenna type,
                // which still carries its quotes. After sao has set Main to "TRM57971.00
                // NONE", "lai, Main" gives that antenna's entry.
                splitCommand("x, " + it->second, ignored, fields);
                if (fields.size() > 4)
                    wanted = fields[4];
            }
        }
        for (const auto& antenna : antennas()) {
            // The quotes are part of the comparison, and the padding must match exactly.
            if (wanted != std::string("\"") + antenna.id + "\"")
                continue;
            std::vector<std::string> lines = {"---->", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>",
                                              std::string("<Antenna ID=\"") + antenna.id + "\">", "  <L1>",
                                              std::string("    <offset ") + antenna.l1 + "/>", "  </L1>"};
            if (*antenna.l2 != '\0') {
                lines.insert(lines.end(), {"  <L2>", std::string("    <offset ") + antenna.l2 + "/>", "  </L2>"});
            }
            lines.push_back("</Antenna>");
            return ok(lines);
        }
        // An unknown antenna is not an error: the reply names what was asked for and has no XML
        // text.
        return ok({"---->", "  AntennaInfo, " + a[0]});
    }

    // NTRIP roles inside the module; the password is kept but never shown in a reply.
    static Outcome snts(Module& m, const std::string& n, const Args& a) {
        if (!prefixedNumber(a[0], "NTR", 1, 3)) return invalid(a[0]);
        // Starts from a fresh record and not from the held one, so each accepted command replaces
        // the role's settings as a whole.
        NtripSettings s;
        if (iequals(a[1], "off")) {
            // Storing the fresh record also drops the caster, user and password held before.
            m._ntrip[a[0]] = s;
            return echo(n, {a[0], "off"});
        }
        if (!oneOf(a[1], {"Client", "Server"})) return invalid(a[1]);
        // The table allows two arguments because of "off". A client or server needs everything up
        // to the mount point, and this check makes a[2] to a[6] usable below.
        if (a.size() < 7) return fail("Not enough arguments!");
        s.mode = a[1];
        s.caster = a[2];
        if (s.caster.empty()) return invalid(a[2]);
        if (!integerIn(a[3], 1, 65535)) return invalid(a[3]);
        s.port = a[3];
        s.user = a[4];
        s.password = a[5];
        s.mountPoint = a[6];
        if (s.mountPoint.empty()) return invalid(a[6]);
        if (a.size() > 7 && !oneOf(a[7], {"v1", "v2"})) return invalid(a[7]);
        s.version = a.size() > 7 ? a[7] : "v2";
        if (a.size() > 8 && !a[8].empty() && !oneOf(a[8], {"auto", "off", "sec1", "sec5", "sec10", "sec60"})) {
            return invalid(a[8]);
        }
        s.sendGga = a.size() > 8 ? a[8] : "auto";
        // The record is stored only here, after the last check, so a refused command leaves the
        // role as it was.
        m._ntrip[a[0]] = s;
        Args shown = a;
        shown[5] = "********";
        // The password is left out in two places: this second line of the reply and the echoed
        // command line set below. A change to the fields has to keep both.
        Outcome o = echo(n, {a[0], s.mode, s.caster, s.port, s.user, "********", s.mountPoint, s.version, s.sendGga});
        o.echo = join(shown, ",");
        return o;
    }
    static Outcome sncs(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"on", "off"})) return invalid(a[0]);
        if (iequals(a[0], "on")) {
            // A port is needed only for "on", so the table lets "sncs, off" through with a single
            // argument.
            if (a.size() < 2 || !integerIn(a[1], 1, 65535)) return invalid(a.size() < 2 ? "" : a[1]);
            if (a.size() > 3 && !a[3].empty() && !integerIn(a[3], 1, 65535)) return invalid(a[3]);
            m._caster.on = true;
            m._caster.port = std::stoi(a[1]);
            m._caster.name = a.size() > 2 ? a[2] : "";
        } else {
            // Port, name, mount points and users stay in place, so switching the caster off loses
            // none of them.
            m._caster.on = false;
        }
        return storeSetting(m, n, a);
    }
    static Outcome sncm(Module& m, const std::string& n, const Args& a) {
        if (!prefixedNumber(a[0], "MP", 1, 10)) return invalid(a[0]);
        if (!oneOf(a[1], {"on", "off"})) return invalid(a[1]);
        if (a.size() > 6 && !oneOf(a[6], {"basic", "none"})) return invalid(a[6]);
        if (iequals(a[1], "on")) {
            // The name of a mount point is used as a path in NTRIP requests, so spaces, slashes
            // and quotes are not allowed in it.
            if (a.size() < 3 || a[2].empty() || a[2].find_first_of(" /\"") != std::string::npos) {
                return invalid(a.size() < 3 ? "" : a[2]);
            }
            // Creates the mount point or updates it. The format set by sncf is not assigned below,
            // so it survives a repeated "on".
            CasterMount& mount = m._caster.mounts[a[0]];
            mount.name = a[2];
            mount.sourceUser = a.size() > 4 ? a[4] : "";
            mount.sourcePassword = a.size() > 5 ? a[5] : "";
            mount.basicAuth = a.size() > 6 && iequals(a[6], "basic");
        } else {
            // Erasing drops the format too; after switching the mount point on again, sncf has to
            // be repeated.
            m._caster.mounts.erase(a[0]);
        }
        return storeMasked(m, n, a, 5);  // the source's password
    }
    static Outcome sncf(Module& m, const std::string& n, const Args& a) {
        if (!prefixedNumber(a[0], "MP", 1, 10)) return invalid(a[0]);
        if (!oneOf(a[1], {"auto", "manual"})) return invalid(a[1]);
        auto it = m._caster.mounts.find(a[0]);
        // The format reaches the caster only if the mount point exists, so sncm has to come first.
        if (it != m._caster.mounts.end()) it->second.format = a.size() > 3 ? a[3] : "";
        return storeSetting(m, n, a, a[0]);
    }
    static Outcome sncu(Module& m, const std::string& n, const Args& a) {
        if (!prefixedNumber(a[0], "User", 1, 10)) return invalid(a[0]);
        // An empty name, or a line without a password field, removes the user: "sncu, User1," is
        // enough.
        if (a.size() < 3 || a[1].empty()) {
            m._caster.users.erase(a[0]);
        } else {
            m._caster.users[a[0]] = {a[1], a[2]};
        }
        // The password is the third argument; on a removal it may be missing, which storeMasked
        // allows.
        return storeMasked(m, n, a, 2);
    }
    // Lists a caster's source table; the fetch runs without the module's lock.
    static Outcome lnst(Module&, const std::string&, const Args& a) {
        if (a[0].empty()) return invalid(a[0]);
        // Checked before the std::stoi below, which would throw on text that is not a number.
        if (!integerIn(a[1], 1, 65535)) return invalid(a[1]);
        std::vector<std::string> table;
        if (!fetchSourceTable(a[0], std::stoi(a[1]), table)) return fail("Could not get the source table!");
        std::vector<std::string> lines = {"---->", "$-- BLOCK 1 / 1"};
        lines.insert(lines.end(), table.begin(), table.end());
        return ok(lines);
    }

    // Satellite and signal selection: the lists live in _outputs under their own names.
    static std::set<std::string> allSatellites() { return allSatelliteNames(); }
    // Changes the satellites tracked. It shares its list syntax with ssu, but the two sets are
    // kept apart.
    static Outcome sst(Module& m, const std::string& n, const Args& a) {
        std::set<std::string> set = m._outputs["tracking"];
        if (!applySatellites(a[0], set, allSatellites())) return invalid(a[0]);
        m._outputs["tracking"] = set;
        return ok({"  " + n + ", " + joinSet(set)});
    }
    static Outcome gst(Module& m, const std::string&, const Args&) {
        return ok({"  SatelliteTracking, " + joinSet(m._outputs["tracking"])});
    }
    static Outcome snt(Module& m, const std::string& n, const Args& a) {
        std::set<std::string> set = m._outputs["signals"];
        if (!applyList(a[0], set, isSignalName)) return invalid(a[0]);
        m._outputs["signals"] = set;
        return ok({"  " + n + ", " + joinSet(set)});
    }
    static Outcome gnt(Module& m, const std::string&, const Args&) {
        return ok({"  SignalTracking, " + joinSet(m._outputs["signals"])});
    }
    static Outcome snu(Module& m, const std::string& n, const Args& a) {
        std::set<std::string> pvt = m._outputs["usagePvt"];
        std::set<std::string> meas = m._outputs["usageMeas"];
        // Both lists are worked out on copies before either is stored, so a bad second list leaves
        // the first unchanged too. With one argument the measurement list stays as it is.
        if (!applyList(a[0], pvt, isSignalName)) return invalid(a[0]);
        if (a.size() > 1 && !applyList(a[1], meas, isSignalName)) return invalid(a[1]);
        m._outputs["usagePvt"] = pvt;
        m._outputs["usageMeas"] = meas;
        return ok({"  " + n + ", " + joinSet(pvt) + ", " + joinSet(meas)});
    }
    static Outcome gnu(Module& m, const std::string&, const Args&) {
        return ok({"  SignalUsage, " + joinSet(m._outputs["usagePvt"]) + ", " + joinSet(m._outputs["usageMeas"])});
    }
    static Outcome spm(Module& m, const std::string& n, const Args& a) {
        if (!a[0].empty() && !oneOf(a[0], {"Rover", "Static"})) return invalid(a[0]);
        const char* const fields[] = {"#PVTMode", "#PVTModeRover", "#PVTModeStatic"};
        // Each non-empty field goes to its own key for gpm. On a fresh module "spm, , RTKFixed"
        // makes gpm answer "Rover, RTKFixed, auto, auto".
        for (std::size_t i = 0; i < 3 && i < a.size(); ++i) {
            if (!a[i].empty()) m._settings[fields[i]] = a[i];
        }
        return storeSetting(m, n, a);
    }
    static Outcome shm(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"Tracking", "PVT", "all"})) return invalid(a[0]);
        if (!oneOf(a[1], {"on", "off"})) return invalid(a[1]);
        if (a[0] == "all") {
            // Both parts of the mask, as ghm lists them.
            storeSetting(m, n, {"Tracking", a[1]}, "Tracking");
            // The results of these two calls are dropped; they only fill the per-part keys. The
            // reply comes from the last storeSetting, which shows "all" as it was given.
            storeSetting(m, n, {"PVT", a[1]}, "PVT");
        }
        return storeSetting(m, n, a, a[0]);
    }
    // One line per part of the mask; "all" set both.
    static Outcome ghm(Module& m, const std::string&, const Args&) {
        std::vector<std::string> lines;
        for (const char* part : {"Tracking", "PVT"}) {
            const std::string value = held(m, std::string("setHealthMask") + part, "");
            // The stored text is "PVT, off", so what follows the last space is the switch itself.
            // A part that was never set counts as "on".
            lines.push_back(std::string("  HealthMask, ") + part + ", " +
                            (value.empty() ? "on" : value.substr(value.rfind(' ') + 1)));
        }
        return ok(lines);
    }
    static Outcome snrc(Module& m, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"auto", "VRS", "FKP", "MAC"})) return invalid(a[0]);
        return storeSetting(m, n, a);
    }
    // Only confirms the request; no state of the module changes.
    static Outcome ernf(Module&, const std::string& n, const Args& a) {
        if (!oneOf(a[0], {"all", "AmbRTK", "AmbPPP", "Ambiguities"})) return invalid(a[0]);
        return ok({"  " + n + ", " + a[0]});
    }

    // The columns are short name, long name, fewest and most arguments, handler and, where given,
    // whether to lock. Handlers index arguments up to the minimum without checking, so lowering a
    // minimum means looking at its handler. The long name is also the key settings are stored
    // under, and the queries repeat it as text, so renaming one means changing both.
    static const std::vector<Spec>& table() {
        static const std::vector<Spec> specs = {
            {"sso", "setSBFOutput", 1, 4, sso},
            {"slbb", "setLBandBeams", 6, 6, slbb},
            {"slcs", "setLBandCustomServices", 3, 3, slcs},
            {"slsm", "setLBandSelectMode", 4, 4, slsm},
            {"sno", "setNMEAOutput", 1, 4, sno},
            {"sr3i", "setRTCMv3Interval", 2, 2, sr3i},
            {"sr3o", "setRTCMv3Output", 2, 2, sr3o},
            {"sr2i", "setRTCMv2Interval", 2, 2, sr2i},
            {"sr2b", "setRTCMv2IntervalObs", 2, 2, sr2b},
            {"sr2o", "setRTCMv2Output", 2, 2, sr2o},
            {"sc2i", "setCMRv2Interval", 2, 2, sc2i},
            {"sc2o", "setCMRv2Output", 2, 2, sc2o},
            {"sdio", "setDataInOut", 1, 3, sdio},
            {"sr2c", "setRTCMv2Compatibility", 1, 3, sr2c},
            {"sr2f", "setRTCMv2Formatting", 1, 2, sr2f},
            {"sr2m", "setRTCMv2Message", 1, 1, sr2m},
            {"snv", "setNMEAVersion", 1, 1, snv},
            {"gnv", "getNMEAVersion", 0, 0, gnv},
            {"sr3f", "setRTCMv3Formatting", 1, 5, sr3f},
            {"gr3f", "getRTCMv3Formatting", 0, 0, gr3f},
            {"sc2m", "setCMRv2Message", 3, 3, sc2m},
            {"sntg", "setNetworkTag", 1, 1, sntg},
            {"sdca", "setDiffCorrUsage", 1, 4, sdca},
            {"gdca", "getDiffCorrUsage", 0, 0, gdca},
            {"srl", "setRAIMLevels", 1, 1, srl},
            {"sao", "setAntennaOffset", 4, 7, sao},
            {"sspg", "setStaticPosGeodetic", 4, 5, sspg},
            {"gspg", "getStaticPosGeodetic", 0, 1, gspg},
            {"sspc", "setStaticPosCartesian", 4, 5, sspc},
            {"gspc", "getStaticPosCartesian", 0, 1, gspc},
            {"gao", "getAntennaOffset", 0, 1, gao},
            {"gr2f", "getRTCMv2Formatting", 0, 0, gr2f},
            {"sc2f", "setCMRv2Formatting", 1, 1, sc2f},
            {"gc2f", "getCMRv2Formatting", 0, 0, gc2f},
            {"gc2m", "getCMRv2Message", 0, 0, gc2m},
            {"swbi", "setWBIMitigation", 1, 1, swbi},
            {"gwbi", "getWBIMitigation", 0, 0, gwbi},
            {"smm", "setMultipathMitigation", 1, 2, smm},
            {"gmm", "getMultipathMitigation", 0, 0, gmm},
            {"ssbc", "setSBASCorrections", 1, 2, ssbc},
            {"gsbc", "getSBASCorrections", 0, 0, gsbc},
            {"sem", "setElevationMask", 2, 2, sem},
            {"ssu", "setSatelliteUsage", 1, 1, ssu},
            {"gsu", "getSatelliteUsage", 0, 0, gsu},
            {"gem", "getElevationMask", 0, 1, gem},
            {"erst", "exeResetReceiver", 1, 2, erst},
            {"lif", "lstInternalFile", 1, 1, lif},
            {"lai", "lstAntennaInfo", 1, 1, lai},
            {"lcf", "lstConfigFile", 1, 1, lcf},
            {"snts", "setNTRIPSettings", 2, 9, snts},
            {"sncs", "setNtripCasterSettings", 1, 4, sncs},
            {"sncm", "setNtripCasterMountPoints", 2, 7, sncm},
            {"sncf", "setNtripCasterMPFormat", 2, 4, sncf},
            {"sncu", "setNtripCasterUsers", 2, 5, sncu},
            {"lnst", "lstNTRIPSourceTable", 2, 2, lnst, false},
            {"sst", "setSatelliteTracking", 1, 1, sst},
            // The all-tracking switch of the receiver is written in capitals.
            {"SST", "setSatelliteTracking", 1, 1, sst},
            {"gst", "getSatelliteTracking", 0, 0, gst},
            {"snt", "setSignalTracking", 1, 1, snt},
            {"gnt", "getSignalTracking", 0, 0, gnt},
            {"snu", "setSignalUsage", 1, 2, snu},
            {"gnu", "getSignalUsage", 0, 0, gnu},
            {"spm", "setPVTMode", 1, 4, spm},
            {"gpm", "getPVTMode", 0, 0, gpm},
            {"shm", "setHealthMask", 2, 2, shm},
            {"ghm", "getHealthMask", 0, 1, ghm},
            {"snrc", "setNetworkRTKConfig", 1, 1, snrc},
            {"gnrc", "getNetworkRTKConfig", 0, 0, gnrc},
            {"ernf", "exeResetNavFilter", 1, 1, ernf},
        };
        return specs;
    }
};

// Returns how many junk bytes to send before the reply to `name` and sets `every` to the gap
// between them. `every` is left alone when the result is 0.
std::size_t Module::takeJunk(const std::string& name, std::chrono::milliseconds& every) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_faults.junkBytes == 0)
        return 0;
    if (!_faults.junkCommand.empty()) {
        // The fault may name the command by its short or long name while the client uses the
        // other. A fault set for "sso" also matches "setSBFOutput". A fault without a command hits
        // the first reply that comes.
        const auto* spec = Commands::find(name);
        if (name != _faults.junkCommand &&
            !(spec && (_faults.junkCommand == spec->shortName || _faults.junkCommand == spec->longName)))
            return 0;
    }
    every = _faults.junkEvery;
    // Clearing the count makes this happen once; later replies are not preceded by junk until
    // setFaults arms it again.
    return std::exchange(_faults.junkBytes, 0);
}

// Picks how long to delay the reply to `name`, or zero if the fault is off or meant for another
// command. It is not used up: each matching command is delayed until the faults are changed.
std::chrono::milliseconds Module::holdBack(const std::string& name) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_faults.lateMax <= std::chrono::milliseconds::zero())
        return std::chrono::milliseconds::zero();
    if (!_faults.lateCommand.empty()) {
        const auto* spec = Commands::find(name);
        const bool named =
            name == _faults.lateCommand ||
            (spec && (_faults.lateCommand == spec->shortName || _faults.lateCommand == spec->longName));
        if (!named)
            return std::chrono::milliseconds::zero();
    }
    const auto span = _faults.lateMax - _faults.lateMin;
    // With no room between the limits the delay is fixed at lateMin, and the remainder below never
    // has a zero or negative divisor.
    if (span <= std::chrono::milliseconds::zero())
        return _faults.lateMin;
    // A small generator of its own: the draws need only be spread, not unpredictable.
    _holdBackDraw = _holdBackDraw * 1103515245u + 12345u;
    // The low bits of such a generator repeat quickly, so they are shifted out. The + 1 includes
    // the upper limit: 100 to 300 ms gives a span of 200, a remainder of 0 to 200 and thus a delay
    // of 100 to 300 ms.
    return _faults.lateMin + std::chrono::milliseconds((_holdBackDraw >> 8) % (span.count() + 1));
}

// Tells how often exactly this line was executed, spacing included. Refused lines count as well,
// because execute counts before it checks. A session answers login itself, so those lines are not
// among them.
int Module::received(const std::string& line) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const auto it = _received.find(line);
    return it == _received.end() ? 0 : it->second;
}

// Runs one line and returns the reply lines without line ends, always at least one. A reset is
// reported in `after` and left to the caller.
Module::Result Module::execute(const std::string& line) {
    {
        // The lock is held for this block alone, because faults() and the handler call below take
        // it again.
        std::lock_guard<std::mutex> lock(_mutex);
        // Bounded: a long run sends many lines that differ only in their values.
        if (_received.size() < 4096 || _received.count(line) != 0) {
            // Once 4096 different lines are held, known ones are still counted and new ones are
            // not.
            ++_received[line];
        }
    }
    std::string name;
    std::vector<std::string> args;
    splitCommand(line, name, args);
    // "gsu" has no arguments; "gsu," has one empty one: both mean none.
    if (args.size() == 1 && args[0].empty()) args.clear();

    Result result;
    const auto* spec = Commands::find(name);
    if (!spec) {
        result.lines.push_back("$R? " + name + ": Invalid command!");
        return result;
    }
    // faults() locks the mutex itself and so has to be called outside the lock. Either name of the
    // command matches, whichever one was typed.
    if (faults().refuseCommand == spec->shortName || faults().refuseCommand == spec->longName) {
        result.lines.push_back("$R? " + name + ": Command refused!");
        return result;
    }
    // Has to come before the handler, which reads its required arguments without checking. Since a
    // lone empty argument was dropped above, "ssu," is refused here too.
    if (args.size() < spec->minArgs) {
        result.lines.push_back("$R? " + name + ": Not enough arguments!");
        return result;
    }
    if (args.size() > spec->maxArgs) {
        result.lines.push_back("$R? " + name + ": Too many arguments!");
        return result;
    }
    Commands::Outcome outcome;
    if (spec->takesLock) {
        std::lock_guard<std::mutex> lock(_mutex);
        // The mutex is held for the whole handler, so its checks and changes are one step for
        // other threads.
        outcome = spec->handler(*this, spec->longName, args);
    } else {
        outcome = spec->handler(*this, spec->longName, args);
    }
    if (!outcome.error.empty()) {
        result.lines.push_back("$R? " + name + ": " + outcome.error);
        return result;
    }
    // "snv, v3x" gives "$R: snv, v3x" and then "  setNMEAVersion, v3x". If the handler supplied an
    // echo, that text replaces the typed arguments.
    result.lines.push_back("$R: " + (outcome.echo.empty() ? line : name + "," + outcome.echo));
    for (auto& l : outcome.lines) result.lines.push_back(std::move(l));
    result.after = outcome.after;
    return result;
}

// ---- CommandSession ----------------------------------------------------------------------------

CommandSession::CommandSession(Module& module, int connectionIndex) : _module(module), _index(connectionIndex) {}

// Reduced to one digit: connection 3 shows "IP13>", and so does connection 13.
std::string CommandSession::prompt() const { return "IP1" + std::to_string(_index % 10) + ">"; }

// Takes any piece of the byte stream; a line may arrive in several calls, since _partial, _skipLf
// and _overlong keep their values between them. The chunks returned are to be sent in order, each
// after its own delay.
std::vector<CommandSession::Chunk> CommandSession::receive(std::string_view bytes) {
    std::vector<Chunk> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (_after != AfterReply::Nothing) break;  // nothing more is read on a closing connection
        if (_receivingImage) {
            // In upload mode the rest of the bytes goes over in one piece, as line rules do not
            // apply to an image. receiveImage calls back into receive if the bytes turn out to be
            // a command.
            receiveImage(bytes.substr(i), out);
            break;
        }
        // CR, LF and CR LF each end one line. The LF of a CR LF pair is skipped even if it arrives
        // in the next call; otherwise it would count as an empty line and bring a second prompt.
        if (_skipLf && c == '\n') {
            _skipLf = false;
            continue;
        }
        _skipLf = false;
        if (c == '\r' || c == '\n') {
            _skipLf = c == '\r';
            std::string line = std::move(_partial);
            // A moved-from string has no defined content, so it is cleared before the next line is
            // collected.
            _partial.clear();
            if (std::exchange(_overlong, false)) {
                // Never run what is left of a cut line.
                out.push_back({{}, "$R? " + line.substr(0, line.find(',')) + ": Line too long!\r\n"});
                out.push_back({{}, prompt()});
            } else {
                handleLine(line, out);
            }
        } else if (_partial.size() < kMaxLine) {
            // At most kMaxLine characters are kept. Further ones are dropped and only flagged, so
            // memory stays bounded and the error is given when the line ends.
            _partial += c;
        } else {
            _overlong = true;
        }
    }
    return out;
}

void CommandSession::handleLine(const std::string& line, std::vector<Chunk>& out) {
    // The mode is read once, so the whole line is handled under the same one even if the module
    // reboots meanwhile.
    const Firmware fw = _module.firmware();
    std::string name;
    std::vector<std::string> args;
    splitCommand(line, name, args);

    if (fw == Firmware::Update) {
        // Waiting for a firmware upload: only a reset gets the module out of it.
        if (name == "erst" || name == "exeResetReceiver") {
            auto result = _module.execute(line);
            std::string text;
            for (auto& l : result.lines) text += l + "\r\n";
            out.push_back({{}, text});
            // A refused reset leaves _after alone, and the session goes on waiting for an upload.
            if (result.after != AfterReply::Nothing) _after = result.after;
        } else if (!line.empty()) {
            out.push_back({{}, "Ready for SUF download ...\r\n"});
            // Any other non-empty line, a login included, brings the banner and turns what follows
            // into image bytes. _imageIsData stays false until receiveImage has ruled out a reset
            // command.
            _receivingImage = true;
            _imageIsData = false;
            _image.clear();
        }
        return;
    }

    if (line.empty()) {
        out.push_back({{}, prompt()});
        return;
    }

    std::string text;
    if (name == "login") {
        // Login is handled here and not by execute, because being logged in belongs to this
        // connection and not to the module.
        text = handleLogin(args);
    } else if (fw == Firmware::Newer && !_loggedIn) {
        // Only the newer firmware insists on a login; the older one runs commands without it.
        text = "$R? " + name + ": Access denied, not logged in!\r\n";
    } else {
        auto result = _module.execute(line);
        bool closeMidReply = false, extraPrompt = false;
        // Taken after the command has run, so a reply that is cut off still leaves the command's
        // effect in place.
        _module.takeOneShotFaults(closeMidReply, extraPrompt);
        if (closeMidReply) {
            // execute returns at least one line, so front() is valid. Setting _after stops any
            // further reading on this connection.
            out.push_back({{}, result.lines.front() + "\r\n"});
            _after = AfterReply::Close;
            return;
        }
        for (auto& l : result.lines) text += l + "\r\n";
        if (result.after != AfterReply::Nothing) {
            // The module resets right after its reply: no prompt follows.
            out.push_back({{}, text});
            _after = result.after;
            return;
        }
        std::chrono::milliseconds every{0};
        // Junk goes out ahead of the reply. Three bytes with a gap become three chunks of "x",
        // each with that delay; without a gap they are one chunk that carries the count.
        if (const std::size_t junk = _module.takeJunk(name, every)) {
            if (every.count() > 0) {
                for (std::size_t i = 0; i < junk; ++i)
                    out.push_back({every, "x"});
            } else {
                out.push_back({{}, {}, junk});
            }
            text = "\r\n" + text;  // the junk is a line of its own
        }
        // The reply waits for the hold-back time and the prompt for replyDelay, so the two can be
        // delayed independently.
        out.push_back({_module.holdBack(name), text});
        out.push_back({_module.faults().replyDelay, prompt()});
        if (extraPrompt) out.push_back({{}, prompt()});
        return;
    }
    // Login answers and refusals for a missing login come this way. They get the prompt delay but
    // no junk, hold-back or one-shot faults.
    out.push_back({{}, text});
    out.push_back({_module.faults().replyDelay, prompt()});
}

// Collects an uploaded image, but first decides whether the bytes are an image at all or a reset
// command. It may be called with pieces of any size.
void CommandSession::receiveImage(std::string_view bytes, std::vector<Chunk>& out) {
    if (!_imageIsData && _image.empty()) {
        // What is left of the line that got the banner (a login ends in CR, CR LF or more).
        while (!bytes.empty() && (bytes.front() == '\r' || bytes.front() == '\n')) bytes.remove_prefix(1);
        if (bytes.empty()) return;
    }
    _image.append(bytes);
    if (!_imageIsData) {
        // A reset (the receiver's way out of upload mode) comes as a command line.
        static const std::string resets[] = {"erst", "exeResetReceiver"};
        bool maybeReset = false;
        for (const auto& reset : resets) {
            // Compares just as many characters as both have. After "er" the text may still become
            // "erst", so the decision waits; "SU" fits neither name and is taken as data at once.
            const std::size_t n = std::min(reset.size(), _image.size());
            maybeReset = maybeReset || _image.compare(0, n, reset, 0, n) == 0;
        }
        const auto end = _image.find_first_of("\r\n");
        if (!maybeReset) {
            // This is final for the upload: later bytes are appended without looking for a command
            // again.
            _imageIsData = true;
        } else if (end != std::string::npos) {
            const std::string line = _image.substr(0, end);
            const std::string rest = _image.substr(end);
            // Cleared before handleLine, which may set it again if the line only begins like a
            // reset and is answered with the banner. Clearing it afterwards would lose that.
            _receivingImage = false;
            _image.clear();
            handleLine(line, out);
            // The rest starts with the line end itself and goes back through receive, which
            // ignores it once _after is set.
            auto more = receive(rest);
            out.insert(out.end(), more.begin(), more.end());
            return;
        } else {
            // Could still be a reset, but the line has not ended: keep the bytes and wait for
            // more.
            return;
        }
    }
    // Asked before completeUpload, because the expected size depends on how many uploads are
    // already finished. A size of 0 means that none is configured, and the upload then never
    // counts as complete.
    const std::size_t size = _module.uploadSize();
    if (size > 0 && _image.size() >= size) {
        // Bytes beyond the expected size are dropped and do not become part of the stored image.
        _image.resize(size);
        _module.completeUpload(std::move(_image));
        _image.clear();
        _receivingImage = false;
        // The upload ends with a reboot, and that is what takes the module out of upload mode and
        // into _afterUpdate.
        _after = AfterReply::Reboot;
    }
}

std::string Module::version() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _version;
}

void Module::setVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(_mutex);
    _version = version;
}

// Sets the expected sizes in upload order; the last one also holds for all uploads after it.
void Module::setUploadSizes(std::vector<std::size_t> sizes) {
    std::lock_guard<std::mutex> lock(_mutex);
    _uploadSizes = std::move(sizes);
}

// Sets the version to report once an upload is complete. An empty text leaves the version as it
// is.
void Module::setVersionAfterUpload(const std::string& version) {
    std::lock_guard<std::mutex> lock(_mutex);
    _versionAfterUpload = version;
}

std::size_t Module::uploadSize() const {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_uploadSizes.empty()) return 0;
    // With sizes 100 and 200 the first upload ends at 100 bytes and the second and later ones at
    // 200. The empty list is handled above, as size() - 1 would wrap around on it.
    return _uploadSizes[std::min(_uploads.size(), _uploadSizes.size() - 1)];
}

// Stores the image and changes the version under one lock, so no one sees the one without the
// other. The new version is reported at once, before the reboot.
void Module::completeUpload(std::string image) {
    std::lock_guard<std::mutex> lock(_mutex);
    _uploads.push_back(std::move(image));
    if (!_versionAfterUpload.empty()) _version = _versionAfterUpload;
}

std::vector<std::string> Module::uploads() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _uploads;
}

// Checks a login and sets this session's _loggedIn. Two arguments name one user; four name both
// users at once, which the older firmware refuses.
std::string CommandSession::handleLogin(const std::vector<std::string>& args) {
    const auto& login = _module.login();
    const bool older = _module.firmware() == Firmware::Older;
    // Checked first so that the older firmware answers four arguments with this error and does not
    // try them as a login for both users.
    if (args.size() == 4 && older) return "$R? login: Too many arguments!\r\n";
    if (args.size() != 2 && args.size() != 4) {
        // The counts that get here are 0, 1, 3 and 5 or more; 3 is reported as too many.
        return std::string("$R? login: ") + (args.size() < 2 ? "Not enough" : "Too many") + " arguments!\r\n";
    }
    bool ok;
    if (args.size() == 4) {
        // With four arguments the first user has to come first, and both pairs must be right.
        ok = args[0] == login.user1 && args[1] == login.password1 && args[2] == login.user2 &&
             args[3] == login.password2;
    } else {
        // With two arguments either user will do, but the name and the password must belong
        // together.
        ok = (args[0] == login.user1 && args[1] == login.password1) ||
             (args[0] == login.user2 && args[1] == login.password2);
    }
    // While either password of the module is empty, no login succeeds, not even that of the other
    // user.
    if (!ok || login.password1.empty() || login.password2.empty()) {
        // A failed attempt also ends an earlier login on this connection. A wrong number of
        // arguments returns before this and leaves the login as it was.
        _loggedIn = false;
        return "$R? login: Invalid user name or password!\r\n";
    }
    _loggedIn = true;
    // The passwords are never echoed.
    std::string users = args.size() == 4 ? args[0] + ", " + args[2] : args[0];
    return "$R: login, " + users + "\r\n  Login, " + users + "\r\n";
}

}  // namespace gnsssim
