/*
 * Keeps the PPP settings of rover and base, described by tables of entries that setting, printing,
 * listing and loading share. setPar checks a value, writes it to the configuration store and then
 * changes the field; loadParams brings stored values back. The settings reach their user as one
 * record through takeChanged, which hands it out only after something marked it changed. Mode
 * switches, and source changes made by setPar or reset, are told to a listener after the settings
 * mutex is released. At the end, paramObjects hands out the registered parameter objects, with
 * built-in ones in the empty places.
 */
#include "positioningCorrectionSubsystem/params/PositioningParams.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cctype>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"

namespace {

// A function-local static is built at the first call, so the mutex is ready even if another file's
// static initialization gets here first.
std::mutex& objectsMutex() {
    static std::mutex m;
    return m;
}

// Returns a reference to shared state, so the caller must hold objectsMutex while using it.
positioning::ParamObjects& registered() {
    static positioning::ParamObjects objects;
    return objects;
}

}  // namespace

namespace ppp {

namespace {

// Returned for a name without an entry and also when the store refuses a write.
constexpr int kUnknown = 3;
// Returned for a value of the wrong kind, out of bounds or not among the allowed words.
constexpr int kWrong = 7;
const char* const kSystems[4] = {"gps", "glo", "bds", "gal"};

std::mutex& readerMutex() {
    static std::mutex m;
    return m;
}
// Returns a reference to shared state, so readerMutex must be held while it is copied or replaced.
CoordinateReader& reader() {
    static CoordinateReader r;
    return r;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

// Gives degrees and metres: N55d30m36.0s becomes 55 + 0.5 + 0.01 = 55.51. The whole text must
// match the form. On false, geo may already be partly written, so callers use it only on true.
bool readStoredSeed(const std::string& text, double geo[3]) {
    // {W84,<N|S>ddd<d>mm<m>ss.s<s>,<E|W>...,height}
    if (text.size() < 2 || text.front() != '{' || text.back() != '}')
        return false;
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        if (text[i] == ',') {
            parts.push_back(part);
            part.clear();
        } else {
            part += text[i];
        }
    }
    // The last field has no comma after it, so it is added here. Empty fields count too, and the
    // check for four parts sees them.
    parts.push_back(part);
    if (parts.size() != 4 || parts[0] != "W84")
        return false;
    auto angle = [](const std::string& t, char positive, char negative, double limit, double& out) {
        // Seven characters is the shortest form, as in N0d0m0s.
        if (t.size() < 7 || (t[0] != positive && t[0] != negative))
            return false;
        double d = 0.0, m = 0.0, sec = 0.0;
        char cd = 0, cm = 0, cs = 0;
        int used = 0;
        // %n does not count as a conversion, so a full match returns 6. The characters used plus
        // the hemisphere letter must make up the whole text, which refuses anything after the
        // final s.
        if (std::sscanf(t.c_str() + 1, "%lf%c%lf%c%lf%c%n", &d, &cd, &m, &cm, &sec, &cs, &used) != 6 || cd != 'd' ||
            cm != 'm' || cs != 's' || static_cast<std::size_t>(used) + 1 != t.size())
            return false;
        // The sign is applied to the sum, so S00d30m00s gives -0.5; a sign on the zero degrees
        // alone would be lost.
        out = (d + m / 60.0 + sec / 3600.0) * (t[0] == negative ? -1.0 : 1.0);
        return std::isfinite(out) && std::fabs(out) <= limit;
    };
    char* end = nullptr;
    const double h = std::strtod(parts[3].c_str(), &end);
    // For the height, end at the start of the text means no number was read, and any character
    // left at end means trailing text.
    if (!angle(parts[1], 'N', 'S', 90.0, geo[0]) || !angle(parts[2], 'E', 'W', 360.0, geo[1]) || end == parts[3].c_str() ||
        *end != '\0' || !std::isfinite(h))
        return false;
    geo[2] = h;
    return true;
}

// Replaces the function that reads a seed list. While none is set, or an empty one, applyLocked
// refuses each seed value with kWrong.
void setCoordinateReader(CoordinateReader r) {
    std::lock_guard<std::mutex> lock(readerMutex());
    reader() = std::move(r);
}

// One parameter: its kind, the bounds of its TOLK setter and the field it reads and writes.
struct PppParams::Entry {
    // Source and Seed entries have no accessors; applyLocked and printLocked handle them by kind.
    enum Kind { Bool, Int, Real, Source, Seed };
    std::string name;
    Kind kind;
    double min = 0.0;
    double max = 0.0;
    // Values pass as double whatever the field's type, which keeps a 32-bit int exact. Plain
    // function pointers take the object as an argument, so one table serves several objects.
    double (*get)(const PppParams&) = nullptr;
    void (*put)(PppParams&, double) = nullptr;
    // Refuses min itself as well; seed/sigma uses it to keep zero out.
    bool minExclusive = false;
};

namespace {

using E = PppParams::Entry;

}  // namespace

// The prefix is joined without a dot, so it must bring its own separator. With the prefix "p." the
// name "snr/gps/0" becomes "p.snr.gps._0". Stored settings are found by this key, so a renamed
// entry no longer finds its old value.
std::string PppParams::keyOf(const std::string& name) const {
    std::string key = _prefix;
    std::size_t at = 0;
    while (at <= name.size()) {
        // Without a further slash find gives npos, which min turns into the end of the name; at
        // then becomes size + 1 and the loop ends.
        const std::size_t slash = std::min(name.find('/', at), name.size());
        const std::string part = name.substr(at, slash - at);
        if (at != 0) {
            key += '.';
        }
        // Element names cannot start with a digit.
        key += (!part.empty() && std::isdigit(static_cast<unsigned char>(part[0])) ? "_" : "") + part;
        at = slash + 1;
    }
    return key;
}

// The position of a word is its number in SourcePPPCorrection: applyLocked casts the index to the
// enum and printLocked goes back the same way. The order must therefore match the enum.
const std::vector<std::string>& PppParams::sourceNames() {
    static const std::vector<std::string> names = {"terra", "ssr", "corvast", "clas", "madoca", "rusppp", "beidou",
                                                   "galhas"};
    return names;
}

namespace {

// The accessors reach the record through the object, which the caller has locked.
#define PPP_FIELD(expr) [](const PppParams& o) -> double { return static_cast<double>(o.expr); }

}  // namespace

// No lock is needed here, as no other thread can know the object yet.
PppParams::PppParams(const char* prefix, bool base) : _prefix(prefix), _base(base) { resetLocked(); }

// Outside the constructor the caller holds _mutex. The fresh record would lose the object's role
// and the running mode, so both are written back. The store is not touched, so a later loadParams
// brings the stored values back.
void PppParams::resetLocked() {
    _params = pppEngineParams();
    _params.IsBaseEstimation = _base;
    _params.isModePPP = _on.load();
    _tropo = false;
    _satPcv = false;
    _seedText = "{W84,N00d00m00.000000s,E000d00m00.000000s,+0.0000}";
    _changed = true;
}

void PppParams::reset() {
    bool sourceChanged = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto before = _params.correctionSource;
        resetLocked();
        sourceChanged = _params.correctionSource != before;
    }
    // Called outside the block because the mutex is not recursive: a listener that asks for
    // source() would otherwise wait for its own thread.
    if (sourceChanged)
        notifyListener();
}

// Makes the next takeChanged hand out the record even though no value differs.
void PppParams::setDynamicParams() { _changed = true; }

// The result is in err: 0, 3 or 7, or the coordinate reader's own number for a seed. The returned
// text is empty in each case.
std::string PppParams::setPar(const std::string& name, const tolk::type& value, int& err) {
    const Entry* e = find(name);
    if (e == nullptr) {
        err = kUnknown;
        return {};
    }
    // A unique_lock, because it has to be released before the listener is called.
    std::unique_lock<std::mutex> lock(_mutex);
    const auto source = _params.correctionSource;
    err = applyLocked(*e, value, true);
    if (err == 0 && e->name == "acc/3d") {
        // The other two follow the 3-D limit, in the store too.
        ConfigUtil& config = ConfigUtil::getInstance();
        // applyLocked has stored only the 3-D key. loadParams applies acc/hor and acc/ver after
        // acc/3d, so old stored values would override the derived ones at the next load.
        config.setDouble(keyOf("acc/hor"), _params.floatAccuracyHorizontal, true);
        config.setDouble(keyOf("acc/ver"), _params.floatAccuracyVertical, true);
    }
    if (err == 0) {
        _changed = true;
    }
    const bool sourceChanged = _params.correctionSource != source;
    lock.unlock();
    // The module's raw pages follow the source.
    if (sourceChanged)
        notifyListener();
    return {};
}

// The caller holds _mutex. bounded stands for both checking the bounds and writing to the store:
// setPar passes true, loadParams false. The store is written before the field, so a refused write
// leaves the setting as it was.
int PppParams::applyLocked(const Entry& e, const tolk::type& value, bool bounded) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::string key = keyOf(e.name);
    switch (e.kind) {
        case Entry::Bool: {
            if (value.kind != tolk::type::BOOL) {
                return kWrong;
            }
            if (bounded && config.setBool(key, value.bool_val(), true) != 0) {
                return kUnknown;
            }
            e.put(*this, value.bool_val() ? 1.0 : 0.0);
            return 0;
        }
        case Entry::Int:
        case Entry::Real: {
            // An integer is accepted for a Real entry, but a real is refused for an Int entry,
            // even 5.0.
            const bool integer = value.kind == tolk::type::INT;
            if (!integer && !(e.kind == Entry::Real && value.kind == tolk::type::REAL)) {
                return kWrong;
            }
            const double v = integer ? value.int_val() : value.real_val();
            if (!std::isfinite(v)) {
                return kWrong;
            }
            // For elm both 0 and 90 pass; for seed/sigma 0 is refused and 1e7 passes.
            if (bounded && (v > e.max || (e.minExclusive ? v <= e.min : v < e.min))) {
                return kWrong;
            }
            if (bounded) {
                const int stored = e.kind == Entry::Int ? config.setInt(key, value.int_val(), true)
                                                         : config.setDouble(key, v, true);
                if (stored != 0) {
                    return kUnknown;
                }
            }
            e.put(*this, v);
            return 0;
        }
        case Entry::Source: {
            if (value.kind != tolk::type::STRING) {
                return kWrong;
            }
            const auto& words = sourceNames();
            // The word must match exactly, including case.
            const auto it = std::find(words.begin(), words.end(), value.str_val());
            if (it == words.end()) {
                return kWrong;
            }
            if (bounded && config.setString(key, value.str_val(), true) != 0) {
                return kUnknown;
            }
            // The distance from the start of the list is the enum value, so "ssr" gives 1.
            _params.correctionSource = static_cast<pppEngineParams::SourcePPPCorrection>(it - words.begin());
            return 0;
        }
        case Entry::Seed: {
            if (value.kind != tolk::type::LIST || value.list_val().size() != 4) {
                return kWrong;
            }
            CoordinateReader read;
            {
                std::lock_guard<std::mutex> lock(readerMutex());
                // The reader is copied so that its own mutex is free during the call. _mutex is
                // still held then, so a reader must not call methods of this object that lock it.
                read = reader();
            }
            double lat = 0.0, lon = 0.0, h = 0.0;
            int error = 0;
            if (!read || !read(value, lat, lon, h, error)) {
                // A reader that fails passes its own error number on to the caller.
                return read ? error : kWrong;
            }
            const std::string text = value.to_string();
            if (bounded && config.setString(key, text, true) != 0) {
                return kUnknown;
            }
            // The text is kept for printing and the ECEF position for the record, so both must
            // change together.
            _seedText = text;
            const double geo[3] = {lat, lon, h};
            double xyz[3];
            rtkppp::geo2xyz(geo, xyz);
            _params.seedPosition = Vect3d{xyz[0], xyz[1], xyz[2]};
            return 0;
        }
    }
    return kWrong;
}

// The caller holds _mutex, as the accessors read the fields directly.
std::string PppParams::printLocked(const Entry& e) const {
    switch (e.kind) {
        case Entry::Bool:
            return onOff(e.get(*this) != 0.0);
        case Entry::Int:
            return std::to_string(static_cast<long long>(e.get(*this)));
        case Entry::Real:
            // Fixed notation with six decimals: 0.5 prints as 0.500000.
            return fmt::format("{:f}", e.get(*this));
        case Entry::Source: {
            const int i = static_cast<int>(_params.correctionSource);
            // A source number outside the word list prints as the number, which keeps the index
            // within the list.
            return i >= 0 && i < static_cast<int>(sourceNames().size()) ? sourceNames()[i] : std::to_string(i);
        }
        case Entry::Seed:
            return _seedText;
    }
    return {};
}

// An empty path prints the values alone in table order, and ":on" prints them as name=value. Any
// other path must be the full name of one entry; for an unknown one out stays unchanged.
int PppParams::printPar(const std::string& path, std::string& out) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (path.empty() || path == ":on") {
        const bool named = !path.empty();
        out = "{";
        bool first = true;
        for (const Entry& e : entries(_base)) {
            out += first ? "" : ",";
            first = false;
            out += named ? e.name + "=" + printLocked(e) : printLocked(e);
        }
        out += "}";
        return 0;
    }
    const Entry* e = find(path);
    if (e == nullptr) {
        return kUnknown;
    }
    out = printLocked(*e);
    return 0;
}

// Lists the names below a path, without the path: "acc" gives {3d,hor,ver}. A path that matches
// nothing, or the name of a single entry, gives {} and still 0. No lock is taken because the
// tables do not change once built.
int PppParams::listPar(const std::string& path, std::string& out) const {
    std::string prefix = path;
    if (!prefix.empty() && prefix.back() != '/') {
        // The slash ends the comparison at a whole path element, so "ac" does not match "acc/hor".
        prefix += '/';
    }
    out = "{";
    bool first = true;
    for (const Entry& e : entries(_base)) {
        // rfind with position 0 tests only the start of the name.
        if (path.empty() || e.name.rfind(prefix, 0) == 0) {
            out += (first ? "" : ",") + (path.empty() ? e.name : e.name.substr(prefix.size()));
            first = false;
        }
    }
    out += "}";
    return 0;
}

std::vector<std::string> PppParams::names() const {
    std::vector<std::string> out;
    for (const Entry& e : entries(_base)) {
        out.push_back(e.name);
    }
    return out;
}

// The pointer stays valid after the call, as the tables are static and constant.
const PppParams::Entry* PppParams::find(const std::string& name) const {
    for (const Entry& e : entries(_base)) {
        if (e.name == name) {
            return &e;
        }
    }
    return nullptr;
}

void PppParams::loadParams() {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::lock_guard<std::mutex> lock(_mutex);
    for (const Entry& e : entries(_base)) {
        const std::string key = keyOf(e.name);
        tolk::type value;
        // Stored values are taken as they stand: the setters' bounds are not applied.
        switch (e.kind) {
            case Entry::Bool: {
                bool on = false;
                if (config.getBool(key, on) == 0) {
                    value = tolk::type(on);
                }
                break;
            }
            case Entry::Int: {
                int v = 0;
                if (config.getInt(key, v) == 0) {
                    value = tolk::type(v);
                }
                break;
            }
            case Entry::Real: {
                double v = 0.0;
                if (config.getDouble(key, v) == 0) {
                    value = tolk::type(v);
                }
                break;
            }
            case Entry::Source:
            case Entry::Seed: {
                std::string text;
                if (config.getString(key, text) == 0) {
                    value = tolk::type(text);
                }
                break;
            }
        }
        // Nothing was read for this key, so the field keeps the value it has.
        if (value.kind == tolk::type::NONE) {
            continue;
        }
        // applyLocked expects a list and a registered reader for the seed, but the store gives
        // back a text. Parsing it here also works before a reader is set.
        if (e.kind == Entry::Seed) {
            // The stored list text, as the setter wrote it after its checks.
            double geo[3];
            if (readStoredSeed(value.str_val(), geo)) {
                _seedText = value.str_val();
                double xyz[3];
                rtkppp::geo2xyz(geo, xyz);
                _params.seedPosition = Vect3d{xyz[0], xyz[1], xyz[2]};
            }
            continue;
        }
        // The result is not used: a stored value of the wrong kind or an unknown source word
        // leaves the field as it is, and loading goes on.
        applyLocked(e, value, false);
    }
    _changed = true;
}

bool PppParams::takeChanged(pppEngineParams& out) {
    // The flag is cleared before the copy. A setting changed in between is then already in the
    // copy and sets the flag again, so it is handed out twice rather than lost; clearing after the
    // copy could drop it.
    if (!_changed.exchange(false)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    out = _params;
    return true;
}

pppEngineParams PppParams::params() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _params;
}

std::string PppParams::mode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _mode;
}

int PppParams::source() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_params.correctionSource);
}

bool PppParams::tropo() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _tropo;
}

bool PppParams::satPcv() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _satPcv;
}

bool PppParams::setPppMode(std::string_view mode) {
    // The base knows only "pr", the rover "pp" and "pr"; any other word switches PPP off.
    const bool on = _base ? mode == "pr" : (mode == "pp" || mode == "pr");
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Changing between "pp" and "pr" while PPP is on does not ask for a reset.
        if (on && !_on.load()) {
            // From off to on: a fresh start.
            _fullReset = true;
        }
        _on = on;
        // The mode word stays empty for the base, even when it is on.
        _mode = on && !_base ? std::string(mode) : std::string();
        // Without PPP mode the engine rejects every satellite for want of corrections.
        _params.isModePPP = on;
        _params.IsBaseEstimation = _base;
        _changed = true;
    }
    // The listener is told at each call, also when the mode is the same as before.
    notifyListener();
    return on;
}

void PppParams::notifyListener() {
    std::function<void(bool)> listener;
    {
        std::lock_guard<std::mutex> lock(_listenerMutex);
        // The copy lets the listener run with neither mutex held, so it may read settings or
        // register another listener.
        listener = _listener;
    }
    if (listener)
        listener(_on.load());
}

// An empty function ends the notifications. A copy already taken by notifyListener may still run
// after this returns.
void PppParams::setModeListener(std::function<void(bool on)> listener) {
    std::lock_guard<std::mutex> lock(_listenerMutex);
    _listener = std::move(listener);
}

// The common list is built first, then copied and extended with the seed entries for the rover or
// "cont" for the base. Each table is built once, at the first call, under the language's guard for
// local statics. The table order is also the order of printing and loading, so a new entry shifts
// the values printed without names.
const std::vector<PppParams::Entry>& PppParams::entries(bool base) {
    static const std::vector<E> rover = [] {
        std::vector<E> out = {
            {"source", E::Source},
            {"elm", E::Real, 0, 90, PPP_FIELD(_params.elevationMask),
             [](PppParams& o, double v) { o._params.elevationMask = v; }},
            {"weighting", E::Int, 0, 3, PPP_FIELD(_params.weighting),
             [](PppParams& o, double v) { o._params.weighting = static_cast<int>(v); }},
            {"period", E::Int, 10, 3600000, PPP_FIELD(_params.slowTaskPeriod),
             [](PppParams& o, double v) { o._params.slowTaskPeriod = static_cast<int>(v); }},
            {"attempts", E::Int, 1, 10, PPP_FIELD(_params.maxResolutionAttempts),
             [](PppParams& o, double v) { o._params.maxResolutionAttempts = static_cast<int>(v); }},
        };
        // The SNR masks by system and frequency kind; the accessors cannot capture, so one per slot.
#define PPP_SNR(s, f)                                                                                  \
    out.push_back({std::string("snr/") + kSystems[s] + "/" #f, E::Int, 1, 60, PPP_FIELD(_params.snrMask[s][f]), \
                   [](PppParams& o, double v) { o._params.snrMask[s][f] = static_cast<int>(v); }})
#define PPP_SNR_SYSTEM(s) \
    PPP_SNR(s, 0);        \
    PPP_SNR(s, 1);        \
    PPP_SNR(s, 2);        \
    PPP_SNR(s, 3);        \
    PPP_SNR(s, 4);        \
    PPP_SNR(s, 5)
        // The four calls add 4 * 6 = 24 entries, from snr/gps/0 to snr/gal/5.
        PPP_SNR_SYSTEM(0);
        PPP_SNR_SYSTEM(1);
        PPP_SNR_SYSTEM(2);
        PPP_SNR_SYSTEM(3);
#undef PPP_SNR_SYSTEM
#undef PPP_SNR
        const std::vector<E> rest = {
            {"acc/3d", E::Real, 0.01, 10, PPP_FIELD(_params.floatAccuracy3d),
             [](PppParams& o, double v) {
                 o._params.floatAccuracy3d = v;
                 // A 3-D limit of 1.66 gives 1.0 horizontal and 1.33 vertical, whose root sum of
                 // squares is again about 1.66.
                 o._params.floatAccuracyHorizontal = v / 1.66;
                 o._params.floatAccuracyVertical = o._params.floatAccuracyHorizontal * 1.33;
             }},
            {"acc/hor", E::Real, 0.01, 10, PPP_FIELD(_params.floatAccuracyHorizontal),
             [](PppParams& o, double v) { o._params.floatAccuracyHorizontal = v; }},
            {"acc/ver", E::Real, 0.01, 10, PPP_FIELD(_params.floatAccuracyVertical),
             [](PppParams& o, double v) { o._params.floatAccuracyVertical = v; }},
            {"thr/a", E::Real, 0.01, 1, PPP_FIELD(_params.resolutionThresholdA),
             [](PppParams& o, double v) { o._params.resolutionThresholdA = v; }},
            {"thr/b", E::Real, 0.01, 1, PPP_FIELD(_params.resolutionThresholdB),
             [](PppParams& o, double v) { o._params.resolutionThresholdB = v; }},
            {"csigma", E::Real, 0.001, 100, PPP_FIELD(_params.codeSigmaScale),
             [](PppParams& o, double v) { o._params.codeSigmaScale = v; }},
            {"psigma", E::Real, 0.001, 1, PPP_FIELD(_params.phaseSigmaScale),
             [](PppParams& o, double v) { o._params.phaseSigmaScale = v; }},
            {"mindp", E::Int, 0, 30, PPP_FIELD(_params.minDeltaPhaseMeasurements),
             [](PppParams& o, double v) { o._params.minDeltaPhaseMeasurements = static_cast<int>(v); }},
            {"meteo/temp", E::Real, -50, 80, PPP_FIELD(_params.temperature),
             [](PppParams& o, double v) { o._params.temperature = v; }},
            {"meteo/press", E::Real, 700, 1500, PPP_FIELD(_params.pressure),
             [](PppParams& o, double v) { o._params.pressure = v; }},
            {"meteo/hum", E::Real, 0, 100, PPP_FIELD(_params.humidity),
             [](PppParams& o, double v) { o._params.humidity = v; }},
            {"meteo/height", E::Real, -10000, 10000, PPP_FIELD(_params.meteoHeight),
             [](PppParams& o, double v) { o._params.meteoHeight = v; }},
            {"tropo", E::Bool, 0, 0, PPP_FIELD(_tropo), [](PppParams& o, double v) { o._tropo = v != 0.0; }},
            {"satpcv", E::Bool, 0, 0, PPP_FIELD(_satPcv), [](PppParams& o, double v) { o._satPcv = v != 0.0; }},
        };
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }();
    static const std::vector<E> roverOnly = [] {
        std::vector<E> out = rover;
        out.push_back({"seed/pos", E::Seed});
        E sigma{"seed/sigma", E::Real, 0, 1e7, PPP_FIELD(_params.seedSigma),
                [](PppParams& o, double v) { o._params.seedSigma = v; }};
        // Set by name after construction, because the brace lists leave this last member at false.
        sigma.minExclusive = true;
        out.push_back(sigma);
        out.push_back({"seed/use", E::Bool, 0, 0, PPP_FIELD(_params.isSeeding), [](PppParams& o, double v) {
                           // One switch drives two fields; only isSeeding is read back, so the two
                           // must be written together.
                           o._params.isSeeding = v != 0.0;
                           o._params.useKnownPos = v != 0.0;
                       }});
        return out;
    }();
    static const std::vector<E> baseOnly = [] {
        std::vector<E> out = rover;
        out.push_back({"cont", E::Bool, 0, 0, PPP_FIELD(_params.useContBaseEst),
                       [](PppParams& o, double v) { o._params.useContBaseEst = v != 0.0; }});
        return out;
    }();
    return base ? baseOnly : roverOnly;
}

}  // namespace ppp

namespace positioning {

// Only pointers are kept, so the registered objects must outlive their use through paramObjects. A
// null member leaves the built-in object in place.
void setParamObjects(const ParamObjects& objects) {
    std::lock_guard<std::mutex> lock(objectsMutex());
    registered() = objects;
}

ParamObjects paramObjects() {
    // The built-in RTK object loads its settings once, at the first call, even if another one is
    // registered.
    static RtkConfigManager& rtk = [] () -> RtkConfigManager& {
        static RtkConfigManager m;
        m.loadParams();
        return m;
    }();
    static ppp::PppRoverParams rover;
    static ppp::PppBaseParams base;
    ParamObjects objects;
    {
        std::lock_guard<std::mutex> lock(objectsMutex());
        // The mutex is held just for the copy. The gaps are filled in the copy and not in the
        // registered set, so a later registration still takes effect for the next caller.
        objects = registered();
    }
    if (objects.rtk == nullptr) {
        objects.rtk = &rtk;
    }
    if (objects.pppRover == nullptr) {
        objects.pppRover = &rover;
    }
    if (objects.pppBase == nullptr) {
        objects.pppBase = &base;
    }
    return objects;
}

}  // namespace positioning
