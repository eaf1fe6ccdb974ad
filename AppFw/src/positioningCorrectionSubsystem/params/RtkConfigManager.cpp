/*
 * Keeps the RTK engine's parameters in two records: loading and commands change _working under
 * _mutex, while the engine reads _published. A command path goes through setIn() to an entry of
 * the tables in find(), whose setter checks the value and, for a setting that is kept, writes it
 * to the configuration store before the record or switch it controls. setIn() then raises
 * _changed, and the next getEngineParams() copies _working over _published. loadParams() fills
 * _working from the store and publishes at once. Printing looks up the same entries and reads
 * _working, the store or the RtkSwitches object.
 */
#include "positioningCorrectionSubsystem/params/RtkConfigManager.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/TolkType.h"

namespace {

// Returned for an unknown path, a path without a setter, a word not in its list, and also for a
// failed write to the store.
constexpr int kWrong1st = 3;
constexpr int kOutOfRange = 5;
// Returned for a value of the wrong kind, and for a list of the wrong length.
constexpr int kWrong2nd = 7;

using Params = EngineParamsExtended;

// One signal of the command table and its RTK slot (system row x 6 + band x 2 + kind).
struct Signal {
    const char* sys;
    const char* name;
    int slot;
};
// Drives the loading of the signal switches and SNR limits as well as their command paths, so a
// row added here gets its store keys and its "measures/" and "minsnr/" commands together. The
// slots have gaps (5, 11, 13 and others), which no command reaches.
constexpr Signal kSignals[] = {
    {"gps", "ca", 0},  {"gps", "p1", 1},  {"gps", "l2c", 2}, {"gps", "p2", 3},  {"gps", "l5", 4},
    {"glo", "ca", 6},  {"glo", "p1", 7},  {"glo", "l2c", 8}, {"glo", "p2", 9},  {"glo", "l3", 10},
    {"bds", "b1", 12}, {"bds", "b2", 14}, {"bds", "b3", 16}, {"gal", "e1", 18}, {"gal", "e6", 20},
    {"gal", "e5", 22},
};

// Splits a slot into row and column: with six slots a row, "gal/e5" at 22 is row 3, column 4. P
// may be const, and the result is then a const reference, which lets one accessor serve both
// setting and printing.
template <class P>
auto& measure(P& p, int slot) {
    return p.measures[slot / EngineParams::kSlots][slot % EngineParams::kSlots];
}
template <class P>
auto& minSnr(P& p, int slot) {
    return p.minSnr[slot / EngineParams::kSlots][slot % EngineParams::kSlots];
}

// Exact, case-sensitive match; -1 when the word is not in the list.
int indexOf(const std::vector<std::string>& words, const std::string& text) {
    const auto at = std::find(words.begin(), words.end(), text);
    return at == words.end() ? -1 : static_cast<int>(at - words.begin());
}

// The reverse of indexOf(); an index outside the list gives an empty string instead of reading
// past the end.
std::string wordAt(const std::vector<std::string>& words, int index) {
    return index >= 0 && index < static_cast<int>(words.size()) ? words[static_cast<std::size_t>(index)]
                                                                   : std::string();
}

std::string onOff(bool on) { return on ? "on" : "off"; }

// Typed reads leave the field as it was when the key is absent or does not hold that kind.
void readBool(ConfigUtil& c, const std::string& key, bool& field) {
    // Reads into a copy, so the field changes only after the store has reported success.
    bool v = field;
    if (c.getBool(key, v) == 0)
        field = v;
}
void readInt(ConfigUtil& c, const std::string& key, int& field) {
    int v = field;
    if (c.getInt(key, v) == 0)
        field = v;
}
void readReal(ConfigUtil& c, const std::string& key, double& field) {
    double v = field;
    if (c.getDouble(key, v) == 0)
        field = v;
}
// The word's index, or -1 when the key is absent or holds a word not in the list.
int readWordIndex(ConfigUtil& c, const std::string& key, const std::vector<std::string>& words) {
    std::string text;
    if (c.getString(key, text) != 0)
        return -1;
    return indexOf(words, text);
}
void readWord(ConfigUtil& c, const std::string& key, const std::vector<std::string>& words, int& field) {
    // An unknown word leaves the field alone. The readers for dynamic, lane and posm differ: they
    // fall back to the first word.
    if (const int index = readWordIndex(c, key, words); index >= 0)
        field = index;
}

// Adding 0.5 before the cast rounds to the nearest millisecond for periods from 0 up: 0.0126 s
// gives 12.6, then 13.1, then 13, where a plain cast would give 12.
int periodMs(double seconds) { return static_cast<int>(seconds * 1000 + 0.5); }

}  // namespace

// What one command path does. The key handed to `set` is the full prefix plus the path, with its
// slashes still in place; `print` takes the manager as const and must find the mutex free, since
// the getters lock it themselves.
struct RtkConfigManager::Entry {
    // Empty: the path prints only.
    std::function<int(RtkConfigManager&, const std::string& key, const tolk::type& value)> set;
    // Empty: the path is set only.
    std::function<std::string(const RtkConfigManager&)> print;
};

RtkConfigManager::RtkConfigManager() {
    // Both records get the same resets, so an engine that asks before loadParams() has run still
    // reads defaults.
    for (Params* p : {&_published, &_working}) {
        p->commonReset();
        p->specialReset();
        p->commonResetExtended();
        p->commonResetDion();
    }
}

// ---- word lists

const std::vector<std::string>& RtkConfigManager::b2ModeWords() {
    // In this and the other word lists the position of a word decides what the engine's record
    // receives, while the store keeps the text. Reordering a list would change the engine's value
    // for an already stored word.
    static const std::vector<std::string> w{"auto", "all", "p2", "p3"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::e5ModeWords() {
    static const std::vector<std::string> w{"auto", "e5a", "e5b", "e5ab"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::b2sEndings() {
    // Each ending carries its own dot because it is appended straight to the b2s key. The order is
    // that of the four list items in the command and of useSignal.
    static const std::vector<std::string> w{".b2i", ".b2a", ".b2b", ".b2ab"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::confidenceWords() {
    static const std::vector<std::string> w{"extralow", "low", "medium", "high"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::dynamicsWords() {
    // The record counts these from 1, so "static" is 1 and "kinematic" is 3; the loader and setter
    // add the one and the getter takes it off.
    static const std::vector<std::string> w{"static", "stopandgo", "kinematic"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::secWords() {
    // "off" can also arrive as a BOOL, which extractEnumPar() turns back into the word.
    static const std::vector<std::string> w{"off", "auto", "if", "wl", "vhd", "brg", "rare", "wlif", "ifif", "scint"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::laneWords() {
    // The setter and the loader test for positions 1 and 2 by number, and position 0 clears both
    // lane flags.
    static const std::vector<std::string> w{"none", "xlane", "wlane"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::posmWords() {
    // Positions 1 and 2 are tested by number here too; "l1l2" stands for both flags clear.
    static const std::vector<std::string> w{"l1l2", "nlane", "ifree"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::aflevelWords() {
    static const std::vector<std::string> w{"extralow", "low", "medium", "high"};
    return w;
}
const std::vector<std::string>& RtkConfigManager::pdModeWords() {
    static const std::vector<std::string> w{"delay", "extrap"};
    return w;
}

// ---- loading and publishing

void RtkConfigManager::loadParams() {
    ConfigUtil& c = ConfigUtil::getInstance();
    const std::string rtk = "par.pos.rtk.";
    const std::string pd = "par.pos.pd.";
    // Held to the end of the load, so no command can slip in between two reads. The readParPos...
    // helpers and publish() rely on this lock and must not take it themselves, as std::mutex
    // cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(_mutex);
    Params& p = _working;
    auto measures = [&](const char* sys) {
        // Walks the whole table and keeps the rows of one system, building keys such as
        // "par.pos.rtk.measures.gps.l2c". These must match what storeKey() makes of the command
        // path, or a stored setting would not come back.
        for (const Signal& s : kSignals)
            if (std::string(s.sys) == sys)
                readBool(c, rtk + "measures." + s.sys + "." + s.name, measure(p, s.slot));
    };
    measures("gps");
    measures("glo");
    measures("bds");
    readReal(c, rtk + "measures.bds.ftb2i", p.ftB2i);
    readReal(c, rtk + "measures.bds.ftb2b", p.ftB2b);
    readReal(c, rtk + "measures.bds.ftb2a", p.ftB2a);
    readWord(c, rtk + "measures.bds.b2mode", b2ModeWords(), p.b2Mode);
    // Called through a helper because the four switches are taken over together or not at all.
    readParPosRtkMeasuresBdsB2S(c);
    measures("gal");
    readWord(c, rtk + "measures.gal.e5mode", e5ModeWords(), p.e5Mode);
    for (const Signal& s : kSignals)
        readInt(c, rtk + "minsnr." + s.sys + "." + s.name, minSnr(p, s.slot));
    readReal(c, rtk + "elm", p.elm);
    readReal(c, rtk + "pdop", p.pdopLimit);
    readWord(c, rtk + "confidence", confidenceWords(), p.confidence);
    readReal(c, rtk + "cmult", p.cmult);
    readReal(c, rtk + "extralowvalue", p.extraLowValue);
    readBool(c, rtk + "hard", p.hard);
    readParPosRtkMeasuresDynamic(c);
    readParPosRtkLane(c);
    readParPosRtkPosm(c);
    readReal(c, rtk + "ifr", p.ifr);
    readInt(c, rtk + "message", p.message);
    readBool(c, rtk + "usepreambleinfo", p.usePreambleInfo);
    readBool(c, rtk + "l1forced", p.l1Forced);
    readReal(c, rtk + "wlrange", p.wlrange);
    readBool(c, rtk + "ignorebasesnr", p.ignoreBaseSnr);
    readBool(c, rtk + "gdereset", p.gdeReset);
    readBool(c, rtk + "distmode", p.distMode);
    readReal(c, rtk + "disterror", p.distError);
    readInt(c, rtk + "distcycles", p.distCycles);
    readInt(c, rtk + "extstep", p.extstep);
    readInt(c, rtk + "experiod", p.experiod);
    readReal(c, rtk + "iflag", p.iflag);
    readWord(c, rtk + "sec", secWords(), p.sec);
    readBool(c, rtk + "gpsl2basemix", p.gpsl2basemix);
    readReal(c, rtk + "mixcorr", p.mixcorr);
    readBool(c, rtk + "so", p.so);
    readBool(c, rtk + "aes", p.aes);
    readBool(c, rtk + "gfc", p.gfc);
    readBool(c, rtk + "extraseed", p.extraSeedOn);
    readBool(c, rtk + "egf", p.egf);
    readBool(c, rtk + "ici", p.ici);
    readBool(c, rtk + "hardamp", p.hardamp);
    readBool(c, rtk + "ampreset", p.ampreset);
    readReal(c, rtk + "lgm", p.lgm);
    readBool(c, rtk + "steady.pos", p.steadyPos);
    readBool(c, rtk + "steady.extrap", p.steadyExtrap);
    readBool(c, rtk + "srp", p.srp);
    readBool(c, rtk + "resolveqzss", p.resolveQzss);
    readInt(c, rtk + "degFreedom", p.degFreedom);
    readBool(c, rtk + "dgpsref.mode", p.dgpsRefMode);
    readReal(c, rtk + "dgpsref.error", p.dgpsRefError);
    readInt(c, rtk + "dgpsref.time", p.dgpsRefTime);
    readReal(c, pd + "textr", p.textr);
    readBool(c, pd + "fixpos", p.fixPos);
    readReal(c, pd + "pen", p.pen);
    readWord(c, pd + "aflevel", aflevelWords(), p.afLevel);
    readBool(c, pd + "vrs", p.vrs);
    readInt(c, pd + "minsat", p.minSat);
    readParPosPdMode(c);
    readParPosPdBasePeriod(c);
    // Copies directly, without raising _changed, so the loaded values are in _published even if no
    // command ever follows.
    publish();
}

// The four stored switches, in list order; an absent key stops the read and keeps the engine's.
void RtkConfigManager::readParPosRtkMeasuresBdsB2S(ConfigUtil& config) {
    // Starting values for the four reads. They reach the record only when every getBool()
    // succeeds.
    bool read[4] = {true, true, true, false};
    for (std::size_t i = 0; i < 4; ++i) {
        if (config.getBool("par.pos.rtk.measures.bds.b2s" + b2sEndings()[i], read[i]) != 0)
            return;
    }
    // Reached only after all four keys were read, so a partly stored set never mixes with the
    // switches already in the record.
    std::copy(std::begin(read), std::end(read), _working.useSignal);
}

void RtkConfigManager::readParPosRtkMeasuresDynamic(ConfigUtil& config) {
    // An absent or unknown word gives -1, which max() lifts to 0 and the addition to 1, so the
    // result is "static" whatever the record held before. "kinematic" has index 2 and gives 3.
    _working.dynamic = std::max(readWordIndex(config, "par.pos.rtk.dynamic", dynamicsWords()), 0) + 1;
}

void RtkConfigManager::readParPosRtkLane(ConfigUtil& config) {
    // An absent or unknown word counts as "none" and clears both flags. At most one of them can be
    // true afterwards.
    const int index = std::max(readWordIndex(config, "par.pos.rtk.lane", laneWords()), 0);
    _working.extraLane = index == 1;
    _working.wideLane = index == 2;
}

void RtkConfigManager::readParPosRtkPosm(ConfigUtil& config) {
    // Same scheme as the lane: without a known word both flags are cleared, which
    // getParPosRtkPosm() prints as "l1l2".
    const int index = std::max(readWordIndex(config, "par.pos.rtk.posm", posmWords()), 0);
    _working.narrowLane = index == 1;
    _working.ionoFree = index == 2;
}

void RtkConfigManager::readParPosPdMode(ConfigUtil& config) {
    // Only index 1, "extrap", turns this on; the -1 of an absent or unknown word gives "delay".
    _working.pdExtrap = readWordIndex(config, "par.pos.pd.mode", pdModeWords()) == 1;
}

void RtkConfigManager::readParPosPdBasePeriod(ConfigUtil& config) {
    // Unlike the plain reads, an absent key does not keep the earlier period: the 0 set here goes
    // through periodMs() and slowPeriodMs becomes 0.
    double seconds = 0;
    readReal(config, "par.pos.pd.period", seconds);
    _working.slowPeriodMs = periodMs(seconds);
}

// Takes no lock of its own; both callers hold _mutex, which keeps _working still during the copy.
void RtkConfigManager::publish() { _published = _working; }

// The engine's way to its parameters. While nothing has changed it costs one atomic read and no
// lock. The reference is to the shared _published record, so its contents change with a later
// publish, and a caller that needs a fixed set has to copy it.
const EngineParamsExtended& RtkConfigManager::getEngineParams() {
    if (!_changed.load())
        return _published;
    std::lock_guard<std::mutex> lock(_mutex);
    publish();
    // Lowered while the mutex is still held. A setter that writes _working after this copy can
    // raise the flag only after the unlock, so its change is picked up by the next call; lowering
    // the flag after the unlock could wipe out that signal.
    _changed.store(false);
    // A request stays raised only for one publish, so the next one carries it low again.
    if (_working.resetRequest || _working.distReset) {
        // Only _working is cleared: the copy just published still shows the request as true.
        // Raising _changed again makes the next call publish the lowered value, so the engine sees
        // true for one publish and then false.
        _working.resetRequest = false;
        _working.distReset = false;
        _changed.store(true);
    }
    return _published;
}

void RtkConfigManager::setSwitches(RtkSwitches* switches) {
    // Null goes back to the manager's own switches, so the stored pointer is never null after this
    // call. The object passed in is not owned and has to outlive its use here.
    _switches.store(switches != nullptr ? switches : &_ownSwitches);
}

// Returns a copy made under the lock, which may hold changes that the engine has not been given
// yet.
EngineParamsExtended RtkConfigManager::working() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _working;
}

// ---- per-kind setters

std::string RtkConfigManager::storeKey(const std::string& key) {
    std::string k = key;
    std::replace(k.begin(), k.end(), '/', '.');
    return k;
}

// `field` must be a member of _working, as the lock taken here guards that record. The store is
// written first and without the lock: if the write fails the field keeps its value, and a
// getEngineParams() call does not have to wait for the store.
int RtkConfigManager::setBoolPar(const std::string& key, const tolk::type& value, bool& field) {
    if (value.kind != tolk::type::BOOL)
        return kWrong2nd;
    const bool on = value.bool_val();
    if (ConfigUtil::getInstance().setBool(storeKey(key), on, true) != 0)
        return kWrong1st;
    std::lock_guard<std::mutex> lock(_mutex);
    field = on;
    return 0;
}

int RtkConfigManager::setIntPar(const std::string& key, const tolk::type& value, int min, int max, int& field) {
    if (value.kind != tolk::type::INT)
        return kWrong2nd;
    const int v = value.int_val();
    // Both bounds are allowed values: with 1 and 60, 60 passes and 61 gives 5.
    if (v < min || v > max)
        return kOutOfRange;
    if (ConfigUtil::getInstance().setInt(storeKey(key), v, true) != 0)
        return kWrong1st;
    std::lock_guard<std::mutex> lock(_mutex);
    field = v;
    return 0;
}

int RtkConfigManager::setDoublePar(const std::string& key, const tolk::type& value, double min, double max,
                                   double& field) {
    // A whole number arrives as INT, so "10" is accepted for a real parameter as well as "10.0".
    if (value.kind != tolk::type::INT && value.kind != tolk::type::REAL)
        return kWrong2nd;
    const double v = value.real_val();
    // Written as a negated range test so that NaN, which fails every comparison, is refused too;
    // testing v < min || v > max would let it through.
    if (!(v >= min && v <= max))
        return kOutOfRange;
    if (ConfigUtil::getInstance().setDouble(storeKey(key), v, true) != 0)
        return kWrong1st;
    std::lock_guard<std::mutex> lock(_mutex);
    field = v;
    return 0;
}

// Checks a word and stores its text, and hands back its index. It neither locks nor touches the
// record, which is left to the caller; `index` is written only on success.
int RtkConfigManager::extractEnumPar(const std::string& key, const tolk::type& value,
                                     const std::vector<std::string>& words, int& index) {
    std::string text;
    if (value.kind == tolk::type::BOOL)
        text = onOff(value.bool_val());
    else if (value.kind == tolk::type::STRING)
        text = value.str_val();
    else
        return kWrong2nd;
    const int found = indexOf(words, text);
    if (found < 0)
        return kWrong1st;
    if (ConfigUtil::getInstance().setString(storeKey(key), text, true) != 0)
        return kWrong1st;
    index = found;
    return 0;
}

// ---- setters with a rule of their own

int RtkConfigManager::setParPosRtkMeasuresBdsB2Mode(const std::string& key, const tolk::type& value) {
    return setWord(key, value, b2ModeWords(), [](Params& p, int index) {
        p.b2Mode = index;
    });
}

int RtkConfigManager::setParPosRtkMeasuresGalE5Mode(const std::string& key, const tolk::type& value) {
    return setWord(key, value, e5ModeWords(), [](Params& p, int index) {
        p.e5Mode = index;
    });
}

int RtkConfigManager::setParPosRtkMeasuresBdsB2S(const std::string& key, const tolk::type& value) {
    if (value.kind != tolk::type::LIST)
        return kWrong2nd;
    const std::vector<tolk::type> items = value.list_val();
    if (items.size() != 4)
        return kWrong2nd;
    // The fourth switch cannot be turned on: {on,on,on,on} gives 5 before anything is stored,
    // {on,on,on,off} goes on to the loop.
    if (items[3].kind == tolk::type::BOOL && items[3].bool_val())
        return kOutOfRange;
    bool switches[4] = {};
    for (std::size_t i = 0; i < 4; ++i) {
        if (items[i].kind != tolk::type::BOOL)
            return kWrong2nd;
        switches[i] = items[i].bool_val();
        if (ConfigUtil::getInstance().setBool(storeKey(key + b2sEndings()[i]), switches[i], true) != 0)
            return kWrong1st;
    }
    // The record gets all four switches under one lock, so a publish never sees only some of them.
    std::lock_guard<std::mutex> lock(_mutex);
    std::copy(std::begin(switches), std::end(switches), _working.useSignal);
    return 0;
}

int RtkConfigManager::setParPosRtkDynamic(const std::string& key, const tolk::type& value) {
    return setWord(key, value, dynamicsWords(), [](Params& p, int index) {
        // The list index starts at 0 and the record at 1, so "stopandgo" is stored as 2.
        p.dynamic = index + 1;
    });
}

int RtkConfigManager::setParPosRtkLane(const std::string& key, const tolk::type& value) {
    return setWord(key, value, laneWords(), [](Params& p, int index) {
        // Both flags are written for every word, so choosing one lane mode switches the other off,
        // and "none" clears both.
        p.extraLane = index == 1;
        p.wideLane = index == 2;
    });
}

int RtkConfigManager::setParPosRtkPosm(const std::string& key, const tolk::type& value) {
    return setWord(key, value, posmWords(), [](Params& p, int index) {
        // As with the lane, writing both flags keeps them from being true together.
        p.narrowLane = index == 1;
        p.ionoFree = index == 2;
    });
}

int RtkConfigManager::setParPosRtkDistMode(const std::string& key, const tolk::type& value) {
    if (value.kind != tolk::type::BOOL)
        return kWrong2nd;
    const bool on = value.bool_val();
    if (ConfigUtil::getInstance().setBool(storeKey(key), on, true) != 0)
        return kWrong1st;
    std::lock_guard<std::mutex> lock(_mutex);
    _working.distMode = on;
    // Switching on also requests a reset, even when the mode was already on. getEngineParams()
    // lowers the request after one publish; switching off leaves a pending request raised.
    if (on)
        _working.distReset = true;
    return 0;
}

// A trigger, not a setting: nothing is written to the store, and false is accepted without effect.
// With true, the next getEngineParams() publishes resetRequest as true and the one after it
// publishes false.
int RtkConfigManager::setParPosPdReset(const std::string&, const tolk::type& value) {
    if (value.kind != tolk::type::BOOL)
        return kWrong2nd;
    if (!value.bool_val())
        return 0;
    std::lock_guard<std::mutex> lock(_mutex);
    _working.resetRequest = true;
    return 0;
}

int RtkConfigManager::setParPosPdMode(const std::string& key, const tolk::type& value) {
    return setWord(key, value, pdModeWords(), [](Params& p, int index) {
        p.pdExtrap = index == 1;
    });
}

int RtkConfigManager::setParPosPdBasePeriod(const std::string&, const tolk::type& value) {
    if (value.kind != tolk::type::INT && value.kind != tolk::type::REAL)
        return kWrong2nd;
    const double seconds = value.real_val();
    // In milliseconds this range is 10 to 100000. The negated test refuses NaN as well.
    if (!(seconds >= 0.01 && seconds <= 100))
        return kOutOfRange;
    if (ConfigUtil::getInstance().setDouble("par.pos.pd.period", seconds, true) != 0)
        return kWrong1st;
    std::lock_guard<std::mutex> lock(_mutex);
    // The store keeps the seconds as given, while the engine and the printer use the rounded
    // milliseconds.
    _working.slowPeriodMs = periodMs(seconds);
    return 0;
}

int RtkConfigManager::setInternalRtkMode(const std::string&, const tolk::type& value) {
    if (value.kind != tolk::type::BOOL)
        return kWrong2nd;
    if (ConfigUtil::getInstance().setBool("par.pos.rtk.internal", value.bool_val(), true) != 0)
        return kWrong1st;
    // Goes to the switches object and not into the engine record, so _mutex is not needed. The
    // switch is flipped only once the store has accepted the value.
    switches().setReplaceRTKmode(value.bool_val());
    return 0;
}

int RtkConfigManager::setParRtkDebugOutput(const std::string& key, const tolk::type& value) {
    if (value.kind != tolk::type::BOOL)
        return kWrong2nd;
    // The command path and the store key differ here: "par.pos.rtk.debug/output" becomes
    // "par.pos.rtk.debug.output" and then, by replacing the tail, "par.pos.rtk.debugoutput".
    std::string k = storeKey(key);
    const std::string tail = "debug.output";
    if (k.size() >= tail.size() && k.compare(k.size() - tail.size(), tail.size(), tail) == 0)
        k.replace(k.size() - tail.size(), tail.size(), "debugoutput");
    if (ConfigUtil::getInstance().setBool(k, value.bool_val(), true) != 0)
        return kWrong1st;
    switches().setRtkDebugOutput(value.bool_val());
    return 0;
}

// ---- getters

std::string RtkConfigManager::getBoolPar(const bool& field) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return onOff(field);
}

// For callers that already hold _mutex, where getBoolPar() would lock it a second time.
std::string RtkConfigManager::getBoolParNoLock(const bool& field) const { return onOff(field); }

std::string RtkConfigManager::getParPosRtkMeasuresBdsB2Mode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return wordAt(b2ModeWords(), _working.b2Mode);
}
std::string RtkConfigManager::getParPosRtkMeasuresGalE5Mode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return wordAt(e5ModeWords(), _working.e5Mode);
}
std::string RtkConfigManager::getParPosConfidence() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return wordAt(confidenceWords(), _working.confidence);
}
std::string RtkConfigManager::getParPosRtkDynamic() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Undoes the offset of the setter; a value outside 1 to 3 prints as an empty string.
    return wordAt(dynamicsWords(), _working.dynamic - 1);
}
std::string RtkConfigManager::getParPosRtkLane() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _working.wideLane ? "wlane" : _working.extraLane ? "xlane" : "none";
}
std::string RtkConfigManager::getParPosRtkPosm() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _working.ionoFree ? "ifree" : _working.narrowLane ? "nlane" : "l1l2";
}
std::string RtkConfigManager::getParPosRtkSec() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return wordAt(secWords(), _working.sec);
}
std::string RtkConfigManager::getParPosAflevel() const {
    std::string text;
    // Answered from the store and not from _working; the text stays empty if the store supplies
    // none.
    ConfigUtil::getInstance().getString("par.pos.pd.aflevel", text);
    return text;
}
std::string RtkConfigManager::getParPosPdMode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _working.pdExtrap ? "extrap" : "delay";
}
std::string RtkConfigManager::getParPosPdBasePeriod() const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Prints six decimals from whole milliseconds: 200 gives "0.200000".
    return fmt::format("{:f}", _working.slowPeriodMs / 1000.0);
}
std::string RtkConfigManager::getParPosRtkMeasuresBdsB2S() const {
    std::lock_guard<std::mutex> lock(_mutex);
    const bool* s = _working.useSignal;
    // The doubled braces print as literal ones, so the result has the form the setter takes, such
    // as "{on,on,off,off}".
    return fmt::format("{{{},{},{},{}}}", onOff(s[0]), onOff(s[1]), onOff(s[2]), onOff(s[3]));
}
std::string RtkConfigManager::getInternalRtkMode() const { return onOff(switches().isReplaceRTKmode()); }
std::string RtkConfigManager::getParRtkDebugOutput() const { return onOff(switches().isRtkDebugOutput()); }

std::string RtkConfigManager::realText(double value) {
    std::string text = fmt::format("{:.15f}", value);
    // Infinity and NaN have no decimal point and pass unchanged.
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text;
}

// ---- command tables

const RtkConfigManager::Entry* RtkConfigManager::find(bool pd, const std::string& path) {
    using M = RtkConfigManager;
    using Map = std::unordered_map<std::string, Entry>;
    // Field accessors are generic lambdas, so one serves the setter and the const printer.
    auto boolE = [](auto field) {
        // field(m._working) only forms a reference here; the value itself is read or written
        // later, inside setBoolPar() or getBoolPar(), under their lock. This printer therefore
        // must not lock.
        return Entry{[field](M& m, const std::string& key, const tolk::type& v) {
                         return m.setBoolPar(key, v, field(m._working));
                     },
                     [field](const M& m) { return m.getBoolPar(field(m._working)); }};
    };
    auto intE = [](int min, int max, auto field) {
        return Entry{[=](M& m, const std::string& key, const tolk::type& v) {
                         return m.setIntPar(key, v, min, max, field(m._working));
                     },
                     [field](const M& m) {
                         // Locks here because the field is read directly, without a getter that
                         // would do it.
                         std::lock_guard<std::mutex> lock(m._mutex);
                         return fmt::format("{}", field(m._working));
                     }};
    };
    auto realE = [](double min, double max, auto field) {
        return Entry{[=](M& m, const std::string& key, const tolk::type& v) {
                         return m.setDoublePar(key, v, min, max, field(m._working));
                     },
                     [field](const M& m) {
                         std::lock_guard<std::mutex> lock(m._mutex);
                         return realText(field(m._working));
                     }};
    };
    // A word stored as its index.
    auto wordE = [](const std::vector<std::string>& (*words)(), auto field) {
        return Entry{[=](M& m, const std::string& key, const tolk::type& v) {
                         // The table holds the function that returns the list, not a copy of it,
                         // so setter and printer work from the same words.
                         return m.setWord(key, v, words(), [field](Params& p, int index) { field(p) = index; });
                     },
                     [=](const M& m) {
                         std::lock_guard<std::mutex> lock(m._mutex);
                         return wordAt(words(), field(m._working));
                     }};
    };
    auto special = [](int (M::*set)(const std::string&, const tolk::type&), std::string (M::*print)() const) {
        // For paths whose setter and getter have rules of their own; those methods do their own
        // locking.
        return Entry{[set](M& m, const std::string& key, const tolk::type& v) { return (m.*set)(key, v); },
                     [print](const M& m) { return (m.*print)(); }};
    };
// An accessor for one member that works on a const record as well as a writable one: the constness
// of p carries over to the returned reference.
#define ZEK_FIELD(member) [](auto& p) -> auto& { return p.member; }

    // Built once, on the first lookup, and never changed afterwards. That is why find() can hand
    // out pointers to its entries and needs no lock for the lookup.
    static const Map rtk = [&] {
        Map t;
        for (const Signal& s : kSignals) {
            const int slot = s.slot;
            const std::string tail = std::string(s.sys) + "/" + s.name;
            t.emplace("measures/" + tail, boolE([slot](auto& p) -> auto& { return measure(p, slot); }));
            // The slot is captured by value, since the loop variable is gone by the time the entry
            // is used.
            t.emplace("minsnr/" + tail, intE(1, 60, [slot](auto& p) -> auto& { return minSnr(p, slot); }));
        }
        t.emplace("measures/bds/b2mode", special(&M::setParPosRtkMeasuresBdsB2Mode, &M::getParPosRtkMeasuresBdsB2Mode));
        t.emplace("measures/bds/ftb2i", realE(-10000, 10000, ZEK_FIELD(ftB2i)));
        t.emplace("measures/bds/ftb2a", realE(-10000, 10000, ZEK_FIELD(ftB2a)));
        t.emplace("measures/bds/ftb2b", realE(-10000, 10000, ZEK_FIELD(ftB2b)));
        t.emplace("measures/bds/b2s", special(&M::setParPosRtkMeasuresBdsB2S, &M::getParPosRtkMeasuresBdsB2S));
        t.emplace("measures/gal/e5mode", special(&M::setParPosRtkMeasuresGalE5Mode, &M::getParPosRtkMeasuresGalE5Mode));
        t.emplace("elm", realE(0, 90, ZEK_FIELD(elm)));
        t.emplace("confidence", wordE(&M::confidenceWords, ZEK_FIELD(confidence)));
        t.emplace("cmult", realE(0, 10, ZEK_FIELD(cmult)));
        t.emplace("extralowvalue", realE(0, 100, ZEK_FIELD(extraLowValue)));
        t.emplace("hard", boolE(ZEK_FIELD(hard)));
        t.emplace("dynamic", special(&M::setParPosRtkDynamic, &M::getParPosRtkDynamic));
        t.emplace("lane", special(&M::setParPosRtkLane, &M::getParPosRtkLane));
        t.emplace("posm", special(&M::setParPosRtkPosm, &M::getParPosRtkPosm));
        t.emplace("ifr", realE(0, 999999.8, ZEK_FIELD(ifr)));
        t.emplace("message", intE(0, 127, ZEK_FIELD(message)));
        t.emplace("usepreambleinfo", boolE(ZEK_FIELD(usePreambleInfo)));
        t.emplace("l1forced", boolE(ZEK_FIELD(l1Forced)));
        t.emplace("wlrange", realE(0, 1000000, ZEK_FIELD(wlrange)));
        t.emplace("ignorebasesnr", boolE(ZEK_FIELD(ignoreBaseSnr)));
        t.emplace("gdereset", boolE(ZEK_FIELD(gdeReset)));
        t.emplace("distmode", Entry{[](M& m, const std::string& key, const tolk::type& v) {
                                        return m.setParPosRtkDistMode(key, v);
                                    },
                                    boolE(ZEK_FIELD(distMode)).print});
        t.emplace("distfixed", boolE(ZEK_FIELD(distFixed)));
        // Without a setter, setIn() answers 3 for this path. The bounds 0 and 0 play no part,
        // because only the printer is taken from the entry.
        t.emplace("distval", Entry{nullptr, realE(0, 0, ZEK_FIELD(distValue)).print});
        t.emplace("disterror", realE(0, 1, ZEK_FIELD(distError)));
        t.emplace("distcycles", intE(2, 10, ZEK_FIELD(distCycles)));
        t.emplace("extstep", intE(0, 3600000, ZEK_FIELD(extstep)));
        t.emplace("experiod", intE(0, 3600, ZEK_FIELD(experiod)));
        t.emplace("iflag", realE(0, 3600, ZEK_FIELD(iflag)));
        t.emplace("sec", wordE(&M::secWords, ZEK_FIELD(sec)));
        t.emplace("gpsl2basemix", boolE(ZEK_FIELD(gpsl2basemix)));
        t.emplace("mixcorr", realE(-1, 1, ZEK_FIELD(mixcorr)));
        t.emplace("so", boolE(ZEK_FIELD(so)));
        t.emplace("aes", boolE(ZEK_FIELD(aes)));
        t.emplace("gfc", boolE(ZEK_FIELD(gfc)));
        t.emplace("extraseed", boolE(ZEK_FIELD(extraSeedOn)));
        t.emplace("egf", boolE(ZEK_FIELD(egf)));
        t.emplace("ici", boolE(ZEK_FIELD(ici)));
        t.emplace("hardamp", boolE(ZEK_FIELD(hardamp)));
        t.emplace("ampreset", boolE(ZEK_FIELD(ampreset)));
        t.emplace("lgm", realE(1, 1000, ZEK_FIELD(lgm)));
        t.emplace("steady/pos", boolE(ZEK_FIELD(steadyPos)));
        t.emplace("steady/extrap", boolE(ZEK_FIELD(steadyExtrap)));
        t.emplace("srp", boolE(ZEK_FIELD(srp)));
        t.emplace("resolveqzss", boolE(ZEK_FIELD(resolveQzss)));
        t.emplace("degFreedom", intE(0, 100, ZEK_FIELD(degFreedom)));
        t.emplace("dgpsref/mode", boolE(ZEK_FIELD(dgpsRefMode)));
        t.emplace("dgpsref/error", realE(0, 1000, ZEK_FIELD(dgpsRefError)));
        t.emplace("dgpsref/time", intE(0, 3600, ZEK_FIELD(dgpsRefTime)));
        t.emplace("internal", special(&M::setInternalRtkMode, &M::getInternalRtkMode));
        t.emplace("debug/output", special(&M::setParRtkDebugOutput, &M::getParRtkDebugOutput));
        return t;
    }();
    static const Map pdTable = [&] {
        Map t;
        t.emplace("reset", Entry{[](M& m, const std::string& key, const tolk::type& v) {
                                     // A reset is over once it has been requested, so the path
                                     // always prints "off".
                                     return m.setParPosPdReset(key, v);
                                 },
                                 [](const M&) { return std::string("off"); }});
        t.emplace("textr", realE(0, 600, ZEK_FIELD(textr)));
        t.emplace("fixpos", boolE(ZEK_FIELD(fixPos)));
        t.emplace("pen", realE(0, 1000, ZEK_FIELD(pen)));
        // Sets like any other word parameter but prints the stored text through
        // getParPosAflevel().
        t.emplace("aflevel", Entry{wordE(&M::aflevelWords, ZEK_FIELD(afLevel)).set,
                                   [](const M& m) { return m.getParPosAflevel(); }});
        t.emplace("vrs", boolE(ZEK_FIELD(vrs)));
        t.emplace("minsat", intE(0, 20, ZEK_FIELD(minSat)));
        t.emplace("mode", special(&M::setParPosPdMode, &M::getParPosPdMode));
        t.emplace("period", special(&M::setParPosPdBasePeriod, &M::getParPosPdBasePeriod));
        return t;
    }();
#undef ZEK_FIELD
    // The two tables are separate name spaces: a path known under one prefix is not looked for
    // under the other.
    const Map& table = pd ? pdTable : rtk;
    const auto at = table.find(path);
    return at == table.end() ? nullptr : &at->second;
}

int RtkConfigManager::setIn(bool pd, const std::string& path, const tolk::type& value) {
    const Entry* entry = find(pd, path);
    // An entry may exist and still have no setter, so both cases are tested before the call.
    if (entry == nullptr || !entry->set)
        return kWrong1st;
    // Adds only the prefix, so the rest of the key keeps the slashes of the path; the setters
    // convert them with storeKey() or use a fixed key.
    const int err = entry->set(*this, (pd ? "par.pos.pd." : "par.pos.rtk.") + path, value);
    // Raised after the handler let the mutex go, so a publish running now misses nothing.
    if (err == 0)
        _changed.store(true);
    // After an error _changed stays as it was, so a refused value causes no publish.
    return err;
}

int RtkConfigManager::printIn(bool pd, const std::string& path, std::string& out) const {
    const Entry* entry = find(pd, path);
    // `out` is left untouched when the path is unknown or cannot be printed. The error here is 1,
    // not one of the setters' codes.
    if (entry == nullptr || !entry->print)
        return 1;
    out = entry->print(*this);
    return 0;
}

std::string RtkConfigManager::setPar(const std::string& path, const tolk::type& value, int& err) {
    // The outcome is reported only through `err`; the returned string is empty on success and on
    // failure alike.
    err = setIn(false, path, value);
    return {};
}

std::string RtkConfigManager::setParPd(const std::string& path, const tolk::type& value, int& err) {
    err = setIn(true, path, value);
    return {};
}

int RtkConfigManager::printPar(const std::string& path, std::string& out) const { return printIn(false, path, out); }

int RtkConfigManager::printParPd(const std::string& path, std::string& out) const { return printIn(true, path, out); }
