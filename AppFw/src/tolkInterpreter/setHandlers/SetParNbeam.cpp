/*
 * Sets the nbeam parameters and reference positions from a path and a value. A router looks the
 * path up in a table or takes indexes out of it, then calls a setter that checks the value,
 * usually writes it to the configuration, and then mirrors it into the shared record NBeamParams.
 * The record is changed through toRecord(), which holds NBeamParamsMutex, because other code may
 * use it at the same time. Replies are empty texts, so the outcome is in error: 0, or one of the
 * three codes defined first.
 */
#include <cctype>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetNbeam.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

namespace {

// Codes put into error: 3 for a path with no setter, 5 for a sensor number out of range, 7 for a
// value that cannot be used or a configuration write that failed. Helpers called from here may put
// in their own codes as well.
constexpr int kNbeamNoPath = 3;
constexpr int kNbeamRange = 5;
constexpr int kNbeamBad = 7;

using NbeamLeaf = std::function<std::string(const tolk::type&, int&)>;

ConfigUtil& nbeamConfig() { return ConfigUtil::getInstance(); }

// Turns a command path into its configuration key: "clb/fixed" becomes
// "par.pos.pd.nbeam.clb.fixed".
std::string pdKey(const std::string& path) {
    std::string key = "par.pos.pd.nbeam." + path;
    for (char& c : key) {
        c = c == '/' ? '.' : c;
    }
    return key;
}

// Writes a mirror field of the aid's record under its mutex.
template <class F>
void toRecord(F&& change) {
    // The mutex is not recursive, so the function passed in must not call toRecord() again. Values
    // needed after the lock has to be copied out inside it.
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    change(NBeamParams);
}

template <class T>
NbeamLeaf onOffLeaf(const std::string& path, T NBEAM_PARAMS::*field) {
    // The key is built once and captured by value, because the returned function outlives this
    // call in the static leaf table. The field is a member pointer, so one template serves all
    // switches.
    return [key = pdKey(path), field](const tolk::type& value, int& error) {
        const bool on = value.bool_val();
        // The configuration comes first: if this write fails, the record keeps its old value and
        // the two still agree.
        if (nbeamConfig().setBool(key, on, true) != 0) {
            error = kNbeamBad;
            return std::string();
        }
        toRecord([&](NBEAM_PARAMS& p) { p.*field = on; });
        error = 0;
        return std::string();
    };
}

template <class T>
NbeamLeaf integerLeaf(const std::string& path, T NBEAM_PARAMS::*field) {
    return [key = pdKey(path), field](const tolk::type& value, int& error) {
        // A real number that does not fit an int is stopped before int_val() is called.
        if (isRealPastInt(value)) {
            error = kNbeamBad;
            return std::string();
        }
        const int v = value.int_val();
        if (nbeamConfig().setInt(key, v, true) != 0) {
            error = kNbeamBad;
            return std::string();
        }
        toRecord([&](NBEAM_PARAMS& p) { p.*field = static_cast<T>(v); });
        error = 0;
        return std::string();
    };
}

template <class T>
NbeamLeaf realLeaf(const std::string& path, T NBEAM_PARAMS::*field, int decimals) {
    return [key = pdKey(path), field, decimals](const tolk::type& value, int& error) {
        if (value.kind == tolk::type::REAL && !isNumber(value)) {
            error = kNbeamBad;  // infinite
            return std::string();
        }
        const double v = value.real_val();
        // The configuration gets rounded text while the record keeps the value as given, within
        // the precision of T. With 4 decimals, 1.23456 is stored as "1.2346" and mirrored as
        // 1.23456.
        if (nbeamConfig().setString(key, fmt::format("{:.{}f}", v, decimals), true) != 0) {
            error = kNbeamBad;
            return std::string();
        }
        toRecord([&](NBEAM_PARAMS& p) { p.*field = static_cast<T>(v); });
        error = 0;
        return std::string();
    };
}

// The word's position in the key's word list, written as the word; 3 without a list, 5 for a
// word not in it, 7 when the key is missing.
bool writeEnum(const std::string& key, const tolk::type& value, unsigned& index, int& error) {
    // The lookup's code goes straight into error, so after a successful write error is already 0
    // and callers need not set it.
    if ((error = nbeam::getEnum(nbeamConfig(), key, value, index)) != 0) {
        return false;
    }
    if (nbeamConfig().setString(key, value.to_string(), true) != 0) {
        error = kNbeamBad;
        return false;
    }
    return true;
}

template <class T>
NbeamLeaf enumLeaf(const std::string& path, T NBEAM_PARAMS::*field) {
    return [key = pdKey(path), field](const tolk::type& value, int& error) {
        unsigned index = 0;
        if (writeEnum(key, value, index, error)) {
            // The record holds the word's position in the list, the configuration the word itself.
            // Reordering a word list would change what a number in the record means.
            toRecord([&](NBEAM_PARAMS& p) { p.*field = static_cast<T>(index); });
        }
        return std::string();
    };
}

// Numbers of a list value as texts of the given decimals; 7 unless exactly `count` numbers.
bool numberTexts(const tolk::type& value, unsigned count, const char* format, double* numbers,
                 std::vector<tolk::type>& texts) {
    // The kind is tested first, so list_val() is only called on a list. After success, numbers
    // holds the raw values for the record and texts the formatted ones for the configuration.
    if (value.kind != tolk::type::LIST || nbeam::getListReal(value.list_val(), numbers, count) != 0) {
        return false;
    }
    texts.clear();
    for (unsigned i = 0; i < count; ++i) {
        // The format is a parameter and not a constant known at compile time, which is why fmt
        // needs runtime() here.
        texts.emplace_back(fmt::format(fmt::runtime(format), numbers[i]));
    }
    return true;
}

// One of the two forms of the sensor's mounting angles; setting it zeroes the other.
std::string mountingAngles(bool anglesForm, const tolk::type& value, int& error) {
    const char* own = anglesForm ? "angles" : "rollpitchyaw";
    const char* other = anglesForm ? "rollpitchyaw" : "angles";
    double v[3];
    std::vector<tolk::type> texts;
    // The typed form is written before the other is zeroed. If the second write fails, the new
    // angles are in the configuration while the record still has the old set.
    if (!numberTexts(value, 3, "{:.4f}", v, texts) || nbeam::setList(nbeamConfig(), pdKey(own), texts, 0) != 0) {
        error = kNbeamBad;
        return {};
    }
    const std::vector<tolk::type> zeros(3, tolk::type(fmt::format("{:.4f}", 0.0)));
    if (nbeam::setList(nbeamConfig(), pdKey(other), zeros, 0) != 0) {
        error = kNbeamBad;
        return {};
    }
    // Both forms change under one lock, so code that takes the mutex never sees the new angles
    // next to old values of the other form.
    toRecord([&](NBEAM_PARAMS& p) {
        for (int i = 0; i < 3; ++i) {
            (anglesForm ? p.angles : p.rollpitchyaw)[i] = v[i];
            (anglesForm ? p.rollpitchyaw : p.angles)[i] = 0.0;
        }
    });
    error = 0;
    return {};
}

// A decimal integer that may hold "," between its digits; false for anything else.
bool readGroupedInteger(const std::string& text, long long& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i++] == '-';
    }
    long long v = 0;
    bool digits = false;
    for (; i < text.size(); ++i) {
        // Commas are skipped wherever they stand: "1,000" gives 1000. A sign or commas alone leave
        // digits false and the text is refused.
        if (text[i] == ',') {
            continue;
        }
        // The limit is tested before the next digit is added, so v stays below about 2.2e10 and
        // cannot overflow a long long. The result may still exceed an int, so callers check the
        // range themselves.
        if (!std::isdigit(static_cast<unsigned char>(text[i])) || v > std::numeric_limits<int>::max()) {
            return false;
        }
        v = v * 10 + (text[i] - '0');
        digits = true;
    }
    out = negative ? -v : v;
    return digits;
}

// A single digit from `lo` to `hi`, the whole of `text`.
bool oneDigit(const std::string& text, char lo, char hi, unsigned& out) {
    // The size is tested first, so text[0] is never read from an empty text. On a refusal out
    // keeps its old value.
    if (text.size() != 1 || text[0] < lo || text[0] > hi) {
        return false;
    }
    out = static_cast<unsigned>(text[0] - '0');
    return true;
}

// Clears what was collected for site s of aid a. It takes no lock itself and must run inside
// toRecord(). The caller chooses the variance to start from: 1e-8 for a full reset, 0 for a fresh
// start of one site.
void clearSite(NBEAM_PARAMS& p, unsigned a, unsigned s, float variance) {
    p.clbNumc[a][s] = 0;
    p.clbTet[a][s] = 0.0;
    p.clbStart[a][s] = false;
    p.clbStatus[a][s] = false;
    p.siteXyz[a][s][0] = p.siteXyz[a][s][1] = p.siteXyz[a][s][2] = 0.0;
    p.clbSigma[a][s] = variance;
}

}  // namespace

std::string SetParPosPdNbeamMode(const tolk::type& value, int& error) {
    onOffLeaf("mode", &NBEAM_PARAMS::mode)(value, error);
    // The owner is told only after a successful change, and after toRecord() has released the
    // mutex.
    if (error == 0) {
        setOwners().nbeamUpdateMode();
    }
    return {};
}

std::string SetParPosPdNbeamId(const tolk::type& value, int& error) {
    unsigned index = 0;
    if (writeEnum(pdKey("id"), value, index, error)) {
        // The position goes to the owner and not into the record here, unlike the leaves made by
        // enumLeaf().
        setOwners().nbeamUpdateActiveId(index);
    }
    return {};
}

std::string SetParPosPdNbeamBridging(const tolk::type& value, int& error) {
    const bool on = value.bool_val();
    if (nbeamConfig().setBool(pdKey("bridging"), on, true) != 0) {
        error = kNbeamBad;
        return {};
    }
    toRecord([&](NBEAM_PARAMS& p) {
        p.bridging = on;
        // Switching off also drops the bridge state, under the same lock, so no reader holding the
        // mutex finds bridging off with the old state still there.
        if (!on) {
            p.resetBridge();
        }
    });
    error = 0;
    return {};
}

std::string SetParPosPdNbeamSensid(const tolk::type& value, int& error) {
    long long id = 0;
    // Reading the value as text lets numbers and strings take the same way. "0,2" gives 2 and is
    // accepted, "1,0" gives 10 and ends with code 5, "x" ends with code 7.
    if (!readGroupedInteger(value.to_string(), id)) {
        error = kNbeamBad;
        return {};
    }
    if (id < 0 || id > 2) {
        error = kNbeamRange;
        return {};
    }
    // The number is kept in the variable sensorIdMc and not in the record or the configuration;
    // toRecord() is used only for its lock.
    toRecord([&](NBEAM_PARAMS&) { sensorIdMc = static_cast<int>(id); });
    error = 0;
    return {};
}

std::string SetParPosPdNbeamList(const tolk::type& value, int& error) {
    // The whole list must be given, one item per id, since the mask built below replaces the old
    // one completely.
    if (value.kind != tolk::type::LIST || value.list_val().size() != nbeam::kIdCount) {
        error = kNbeamBad;
        return {};
    }
    const auto items = value.list_val();
    std::uint8_t mask = 0;
    std::vector<tolk::type> words;
    for (unsigned i = 0; i < items.size(); ++i) {
        const bool on = items[i].bool_val();
        // Item i sets bit i: with only the first and third on, the mask is 1 + 4 = 5.
        mask |= on ? (1u << i) : 0u;
        words.emplace_back(on);
    }
    if (nbeam::setList(nbeamConfig(), pdKey("list"), words, 1) != 0) {
        error = kNbeamBad;
        return {};
    }
    toRecord([&](NBEAM_PARAMS& p) { p.list = mask; });
    error = 0;
    return {};
}

// Changes one entry of the list. Entries count from 1, in the key and in the path, while bits
// count from 0. An entry of 0 must not be passed, as entry - 1 would wrap round; the router lets
// through only 1 to 4.
std::string SetParPosPdNbeamList(unsigned entry, const tolk::type& value, int& error) {
    const bool on = value.bool_val();
    if (nbeamConfig().setBool(fmt::format("{}._{}", pdKey("list"), entry), on, true) != 0) {
        error = kNbeamBad;
        return {};
    }
    toRecord([&](NBEAM_PARAMS& p) {
        // Entry 3 is bit value 4, so switching it off turns a mask of 5 into 1. The old mask is
        // read and written under one lock, so a change to another entry is not lost.
        const auto bit = static_cast<std::uint8_t>(1u << (entry - 1));
        p.list = static_cast<std::uint8_t>(on ? (p.list | bit) : (p.list & ~bit));
    });
    error = 0;
    return {};
}

std::string SetParPosPdNbeamWait(const tolk::type& value, int& error) {
    double v[2];
    std::vector<tolk::type> texts;
    // Exactly two numbers are needed. They are stored as text with six decimals, while the record
    // gets the unrounded values.
    if (!numberTexts(value, 2, "{:f}", v, texts) || nbeam::setList(nbeamConfig(), pdKey("wait"), texts, 0) != 0) {
        error = kNbeamBad;
        return {};
    }
    toRecord([&](NBEAM_PARAMS& p) {
        p.wait[0] = v[0];
        p.wait[1] = v[1];
    });
    error = 0;
    return {};
}

std::string SetParPosPdNbeamAngles(const tolk::type& value, int& error) { return mountingAngles(true, value, error); }

std::string SetParPosPdNbeamRollpitchyaw(const tolk::type& value, int& error) {
    return mountingAngles(false, value, error);
}

std::string SetParPosPdNbeamClbRun(const tolk::type& value, int& error) {
    const unsigned a = setOwners().nbeamAid();
    const bool on = value.bool_val();
    // The active aid counts from 0 and its key from 1: aid 0 is stored under
    // "par.pos.pd.nbeam.clb.run_v._1".
    if (nbeamConfig().setBool(fmt::format("{}._{}", pdKey("clb/run_v"), a + 1), on, true) != 0) {
        error = kNbeamBad;
        return {};
    }
    toRecord([&](NBEAM_PARAMS& p) { p.clbRun[a] = on; });
    error = 0;
    return {};
}

std::string SetParPosPdNbeamClbReset(const tolk::type& value, int& error) {
    const unsigned a = setOwners().nbeamAid();
    error = 0;
    // A false value asks for nothing and succeeds, so error is set to 0 before this return.
    if (!value.bool_val()) {
        return {};
    }
    // Stops the run and clears the aid's own position and all its sites under one lock, so the
    // calibration is never seen half cleared by code that holds the mutex.
    toRecord([&](NBEAM_PARAMS& p) {
        p.clbRun[a] = false;
        p.slfXyz[a][0] = p.slfXyz[a][1] = p.slfXyz[a][2] = 0.0;
        for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
            clearSite(p, a, s, 1e-8f);
        }
    });
    // Has to follow the clearing, so that the record handed over already holds the reset values.
    nv_writeNBeam(&NBeamParams);
    return {};
}

std::string SetParPosPdNbeamClbStart(unsigned site, const tolk::type& value, int& error) {
    const unsigned a = setOwners().nbeamAid();
    const bool on = value.bool_val();
    // The aid is counted from 1 in the key but the site from 0, as in the path: aid 1 and site 3
    // give "clb.start_v._2._3" below the common stem.
    if (nbeamConfig().setBool(fmt::format("{}._{}._{}", pdKey("clb/start_v"), a + 1, site), on, true) != 0) {
        error = kNbeamBad;
        return {};
    }
    toRecord([&](NBEAM_PARAMS& p) { p.clbStart[a][site] = on; });
    // Only a start discards the site's earlier results and writes the record out. Switching off
    // changes the flag alone and keeps what was collected.
    if (on) {
        toRecord([&](NBEAM_PARAMS& p) {
            clearSite(p, a, site, 0.0f);
            // The start flag just set stays set; only the collected state goes.
            p.clbStart[a][site] = true;
        });
        nv_writeNBeam(&NBeamParams);
    }
    error = 0;
    return {};
}

std::string SetParPosPdNbeamClbSigma(unsigned site, const tolk::type& value, int& error) {
    const unsigned a = setOwners().nbeamAid();
    const double v = isNumber(value) ? value.real_val() : 0.0;
    // The value is given as a sigma but kept as its square: 0.05 is stored as "0.00250000".
    const double variance = v * v;
    // The mirror is single precision: a larger variance, or an infinite one, would be kept as
    // "inf", which no later read takes.
    if (!isNumber(value) || !(variance <= std::numeric_limits<float>::max())) {
        error = kNbeamBad;
        return {};
    }
    if (nbeamConfig().setString(fmt::format("{}._{}._{}", pdKey("clb/sigma_v"), a + 1, site),
                                fmt::format("{:.8f}", variance), true) != 0) {
        error = kNbeamBad;
        return {};
    }
    toRecord([&](NBEAM_PARAMS& p) { p.clbSigma[a][site] = static_cast<float>(variance); });
    error = 0;
    return {};
}

std::string SetParPosPdNbeam(const std::string& rest, const tolk::type& value, int& error) {
    // Built once, on the first call, and only read afterwards. The "list" entry is a lambda
    // because SetParPosPdNbeamList() has two overloads and its bare name would not tell which one
    // is meant.
    static const std::unordered_map<std::string, NbeamLeaf> leaves = {
        {"af", onOffLeaf("af", &NBEAM_PARAMS::af)},
        {"thrblock", onOffLeaf("thrblock", &NBEAM_PARAMS::thrblock)},
        {"extr", onOffLeaf("extr", &NBEAM_PARAMS::extr)},
        {"extrh", onOffLeaf("extrh", &NBEAM_PARAMS::extrh)},
        {"bridging", SetParPosPdNbeamBridging},
        {"velsubst", onOffLeaf("velsubst", &NBEAM_PARAMS::velsubst)},
        {"modgga", onOffLeaf("modgga", &NBEAM_PARAMS::modgga)},
        {"mod2gga", onOffLeaf("mod2gga", &NBEAM_PARAMS::mod2gga)},
        {"chngga", onOffLeaf("chngga", &NBEAM_PARAMS::chngga)},
        {"clb/fixed", onOffLeaf("clb/fixed", &NBEAM_PARAMS::clbFixed)},
        {"clb/vert", onOffLeaf("clb/vert", &NBEAM_PARAMS::clbVert)},
        {"surv", onOffLeaf("surv", &NBEAM_PARAMS::surv)},
        {"mode", SetParPosPdNbeamMode},
        {"clb/nsite", integerLeaf("clb/nsite", &NBEAM_PARAMS::clbNsite)},
        {"clb/num", integerLeaf("clb/num", &NBEAM_PARAMS::clbNum)},
        {"tcor", realLeaf("tcor", &NBEAM_PARAMS::tcor, 4)},
        {"gain", realLeaf("gain", &NBEAM_PARAMS::gain, 3)},
        {"pen", realLeaf("pen", &NBEAM_PARAMS::pen, 4)},
        {"gpsdw", realLeaf("gpsdw", &NBEAM_PARAMS::gpsdw, 4)},
        {"zoff", realLeaf("zoff", &NBEAM_PARAMS::zoff, 4)},
        {"thr", realLeaf("thr", &NBEAM_PARAMS::thr, 4)},
        {"hthr", realLeaf("hthr", &NBEAM_PARAMS::hthr, 4)},
        {"angthr", realLeaf("angthr", &NBEAM_PARAMS::angthr, 4)},
        {"extthr", realLeaf("extthr", &NBEAM_PARAMS::extthr, 4)},
        {"maxage", realLeaf("maxage", &NBEAM_PARAMS::maxage, 2)},
        {"any", enumLeaf("any", &NBEAM_PARAMS::any)},
        {"port", enumLeaf("port", &NBEAM_PARAMS::port)},
        {"event", enumLeaf("event", &NBEAM_PARAMS::event)},
        {"type", enumLeaf("type", &NBEAM_PARAMS::type)},
        {"id", SetParPosPdNbeamId},
        {"sensid", SetParPosPdNbeamSensid},
        {"list", [](const tolk::type& v, int& e) { return SetParPosPdNbeamList(v, e); }},
        {"wait", SetParPosPdNbeamWait},
        {"angles", SetParPosPdNbeamAngles},
        {"rollpitchyaw", SetParPosPdNbeamRollpitchyaw},
        {"clb/run", SetParPosPdNbeamClbRun},
        {"clb/reset", SetParPosPdNbeamClbReset},
    };
    // Whole paths are looked up first; paths ending in an index are not in the table and are taken
    // apart below.
    if (const auto leaf = leaves.find(rest); leaf != leaves.end()) {
        return leaf->second(value, error);
    }
    unsigned index = 0;
    // The prefix has 10 characters, so substr(10) is the index: "clb/start/3" gives site 3. It is
    // taken only after the prefix matched; "clb/start/" leaves an empty text, which oneDigit()
    // refuses.
    if (rest.rfind("clb/start/", 0) == 0 && oneDigit(rest.substr(10), '0', '9', index)) {
        return SetParPosPdNbeamClbStart(index, value, error);
    }
    if (rest.rfind("clb/sigma/", 0) == 0 && oneDigit(rest.substr(10), '0', '9', index)) {
        return SetParPosPdNbeamClbSigma(index, value, error);
    }
    // Entries run from 1 to 4, so "list/0" and "list/5" fall through to the unknown-path code.
    if (rest.rfind("list/", 0) == 0 && oneDigit(rest.substr(5), '1', '4', index)) {
        return SetParPosPdNbeamList(index, value, error);
    }
    error = kNbeamNoPath;
    return {};
}

namespace {

constexpr const char* kRefStem = "par.ref.nbeam";

// Reads a position in the form typed, writes both forms (typed first) and gives the Cartesian one.
bool refPosition(bool geoTyped, const tolk::type& value, const std::string& geoKey, const std::string& xyzKey,
                 double* xyz, int& error) {
    if (value.kind != tolk::type::LIST) {
        error = kNbeamBad;
        return false;
    }
    const auto items = value.list_val();
    double blh[3] = {0, 0, 0};
    ConfigUtil& cfg = nbeamConfig();
    // Each branch reads the typed form, derives the other and writes both. Whichever was typed,
    // xyz holds the Cartesian position on success, which is what the callers copy into the record.
    if (geoTyped) {
        if ((error = nbeam::getBLH(items, blh)) != 0) {
            return false;
        }
        rtkppp::geo2xyz(blh, xyz);
        // The second write runs only if the first gave 0, and error keeps the code of the one that
        // failed. A failure of the second leaves the typed form new and the derived one old.
        if ((error = nbeam::setBLH(cfg, geoKey, blh)) != 0 || (error = nbeam::setXYZ(cfg, xyzKey, xyz)) != 0) {
            return false;
        }
    } else {
        if ((error = nbeam::getXYZ(items, xyz)) != 0) {
            return false;
        }
        rtkppp::xyz2geo(xyz, blh);
        if ((error = nbeam::setXYZ(cfg, xyzKey, xyz)) != 0 || (error = nbeam::setBLH(cfg, geoKey, blh)) != 0) {
            return false;
        }
    }
    return true;
}

// Sets the fixed position of transmitter id, counted from 0 here and from 1 in the key: id 2 is
// written to "par.ref.nbeam._3.geo.fix" and its xyz twin.
std::string fixedPosition(bool geoTyped, unsigned id, const tolk::type& value, int& error) {
    double xyz[3] = {0, 0, 0};
    if (!refPosition(geoTyped, value, fmt::format("{}._{}.geo.fix", kRefStem, id + 1),
                     fmt::format("{}._{}.xyz.fix", kRefStem, id + 1), xyz, error)) {
        return {};
    }
    std::int32_t jumpId = 0;
    // The bridged transmitter's number is copied out under the same lock that stores the position,
    // so the test below works on a value that belongs to this change.
    toRecord([&](NBEAM_PARAMS& p) {
        std::copy(xyz, xyz + 3, p.fixXyz[id]);
        jumpId = p.jumpNid;
    });
    error = 0;
    // The height offset bridged onto this transmitter no longer holds for its new position.
    if (jumpId == static_cast<std::int32_t>(id)) {
        // The configuration is written without holding the mutex. If it fails, code 7 is returned
        // although the new position is already stored, and the record keeps its old offset.
        if (nbeamConfig().setDouble(fmt::format("{}.jumpValue", kRefStem), 0.0, true) != 0) {
            error = kNbeamBad;
            return {};
        }
        toRecord([](NBEAM_PARAMS& p) { p.jumpValue = 0.0f; });
    }
    return {};
}

std::string sitePosition(bool geoTyped, unsigned id, unsigned site, const tolk::type& value, int& error) {
    double xyz[3] = {0, 0, 0};
    // Transmitters count from 1 in the key and sites from 0: id 1 and site 0 give
    // "par.ref.nbeam.site._2._0", to which ".geo" or ".xyz" is added.
    const std::string stem = fmt::format("{}.site._{}._{}", kRefStem, id + 1, site);
    // On failure refPosition() has already put its code into error, and the record's position for
    // the site stays as it was.
    if (refPosition(geoTyped, value, stem + ".geo", stem + ".xyz", xyz, error)) {
        toRecord([&](NBEAM_PARAMS& p) { std::copy(xyz, xyz + 3, p.siteXyz[id][site]); });
        error = 0;
    }
    return {};
}

}  // namespace

std::string SetParRefNbeamCur(const tolk::type& value, int& error) {
    unsigned index = 0;
    if (writeEnum(std::string(kRefStem) + ".cur", value, index, error)) {
        // The record gets the position of the word in its list, narrowed to one byte; the
        // configuration has the word itself from writeEnum().
        toRecord([&](NBEAM_PARAMS& p) { p.cur = static_cast<std::uint8_t>(index); });
    }
    return {};
}

std::string SetParRefNbeamGeoFix(unsigned id, const tolk::type& value, int& error) {
    return fixedPosition(true, id, value, error);
}

std::string SetParRefNbeamXyzFix(unsigned id, const tolk::type& value, int& error) {
    return fixedPosition(false, id, value, error);
}

std::string SetParRefNbeamSiteGeo(unsigned id, unsigned site, const tolk::type& value, int& error) {
    return sitePosition(true, id, site, value, error);
}

std::string SetParRefNbeamSiteXyz(unsigned id, unsigned site, const tolk::type& value, int& error) {
    return sitePosition(false, id, site, value, error);
}

// Takes the indexes out of the path by fixed character positions, which works because each index
// is a single digit. Anything that does not fit one of the shapes exactly ends with code 3.
std::string SetParRefNbeam(const std::string& rest, const tolk::type& value, int& error) {
    if (rest == "cur") {
        return SetParRefNbeamCur(value, error);
    }
    unsigned n = 0;
    unsigned s = 0;
    // <n>/geo/fix, <n>/xyz/fix
    if (rest.size() == 9 && oneDigit(rest.substr(0, 1), '1', '4', n) && rest.substr(5) == "/fix") {
        if (rest.substr(1, 4) == "/geo") {
            return SetParRefNbeamGeoFix(n - 1, value, error);
        }
        if (rest.substr(1, 4) == "/xyz") {
            return SetParRefNbeamXyzFix(n - 1, value, error);
        }
    }
    // site/<n>/<s>/geo, site/<n>/<s>/xyz
    if (rest.size() == 12 && rest.rfind("site/", 0) == 0 && oneDigit(rest.substr(5, 1), '1', '4', n) &&
        rest[6] == '/' && oneDigit(rest.substr(7, 1), '0', '9', s)) {
        if (rest.substr(8) == "/geo") {
            return SetParRefNbeamSiteGeo(n - 1, s, value, error);
        }
        if (rest.substr(8) == "/xyz") {
            return SetParRefNbeamSiteXyz(n - 1, s, value, error);
        }
    }
    error = kNbeamNoPath;
    return {};
}

}  // namespace tolk::remote::set
