/*
 * Holds the shared parameter record with its mutex, sets its defaults, and moves it to and from
 * the configuration store. The member and nv_ functions lead to saveParams, saveState and
 * saveCalibration, which, like loadParams, run their body through runLocked. That takes
 * NBeamParamsMutex, so a thread that already holds it through lock() must release it before it
 * loads or saves. NbeamIo carries one run: it logs failed keys, keeps the first error code and
 * lets the rest go on. Most fields pass through the settings() table, which pairs a load with a
 * save; positions, accuracies and the bridge values are handled beside it.
 */
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "util/TextUtils.h"

NBEAM_PARAMS NBeamParams;
std::mutex NBeamParamsMutex;
std::atomic<int> sensorIdMc{0};

// Takes no lock itself. Loading leaves a field alone when its key cannot be read, so the values
// set here are what such a field keeps if reset() ran before loadParams.
void NBEAM_PARAMS::reset() {
    tcor = 2.0;
    gain = 100.0;
    std::fill(std::begin(angles), std::end(angles), 0.0);
    std::fill(std::begin(rollpitchyaw), std::end(rollpitchyaw), 0.0);
    id = 5;
    any = 0;
    wait[0] = 4.0;
    wait[1] = 60.0;
    bridging = false;
    velsubst = false;
    type = 0;
    resetBridge();
    pen = 0.2f;
    gpsdw = 0.0f;
    clbFixed = true;
    af = false;
    cur = 0;
    mode = false;
    clbNsite = 3;
    clbNum = 300;
    for (unsigned i = 0; i < nbeam::kIdCount; ++i) {
        for (unsigned k = 0; k < 3; ++k) {
            slfXyz[i][k] = 0.0;
            fixXyz[i][k] = 0.0;
        }
        clbRun[i] = false;
        vrms[i] = 1000.0;
        hrms[i] = 1000.0;
        for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
            clbNumc[i][s] = 0;
            clbStart[i][s] = false;
            clbStatus[i][s] = false;
            siteXyz[i][s][0] = siteXyz[i][s][1] = siteXyz[i][s][2] = 0.0;
            // The smallest step that the eight decimals of the sigma keys can hold; with fewer
            // decimals it would be stored as zero.
            clbSigma[i][s] = 1e-8f;
            clbTet[i][s] = 0.0;
        }
    }
    event = 0;
    port = 0;
    // One bit per transmitter, bit n - 1 for key list._n: 15 is binary 1111 and switches on
    // list._1 to list._4.
    list = 15;
    zoff = 0.0f;
    surv = true;
    thrblock = false;
    thr = 0.3;
    hthr = 0.032;
    angthr = 0.01;
    extthr = 1.2;
    clbVert = false;
    extr = true;
    extrh = false;
    modgga = false;
    mod2gga = false;
    chngga = false;
    maxage = 0.14;
}

// Also called from reset(), and usable alone to clear just the jump and bridge values while the
// rest of the record stays.
void NBEAM_PARAMS::resetBridge() {
    jumpValue = 0.0f;
    jumpNid = 999;
    nbridgeXyz[0] = nbridgeXyz[1] = nbridgeXyz[2] = 0.0;
    njumpLength = 0.0;
}

// These wrappers pass no logger on, so the return code is the sole report of a failure: 0, or the
// code of the first key that failed.
int NBEAM_PARAMS::save() const { return nv_writeNBeam(this); }
int NBEAM_PARAMS::saveState(unsigned id, unsigned site) const { return nv_writeNBeamState(this, id, site); }
int NBEAM_PARAMS::saveCalibration(unsigned id) const { return nv_writeNBeamCalibration(this, id); }
int NBEAM_PARAMS::lock() { return nv_lockNBeam(); }
int NBEAM_PARAMS::unlock() { return nv_unlockNBeam(); }

int nv_writeNBeam(const NBEAM_PARAMS* params) { return saveParams(*params, nullptr); }
int nv_writeNBeamState(const NBEAM_PARAMS* params, unsigned id, unsigned site) {
    return saveState(*params, id, site, nullptr);
}
int nv_writeNBeamCalibration(const NBEAM_PARAMS* params, unsigned id) {
    return saveCalibration(*params, id, nullptr);
}
// Pairs with nv_unlockNBeam on the same thread. The mutex is not recursive: a second lock, or a
// save or load while it is held, must not happen on that thread.
int nv_lockNBeam() {
    NBeamParamsMutex.lock();  // throws std::system_error when it cannot be taken
    return 0;
}
int nv_unlockNBeam() {
    NBeamParamsMutex.unlock();
    return 0;
}

namespace {

// Both prefixes end in a dot, so key builders append the name directly. Settings and calibration
// progress live under the first, positions, accuracies and bridge values under the second.
const std::string kPd = "par.pos.pd.nbeam.";
const std::string kRef = "par.ref.nbeam.";

// One run of a load or save: the store, the optional logger and the first failure.
struct NbeamIo {
    ConfigUtil& cfg;
    Poco::Logger* log;
    int result = 0;

    // Records a failed key; nonzero codes only.
    bool fail(const std::string& message, int status) {
        // A zero status would leave result at 0 and the run would count as a success. The return
        // value is false in every case, so that callers can write rc == 0 || fail(...) and hand
        // the outcome on. Later failures are logged but do not replace the first code.
        if (log != nullptr && log->error()) {
            log->error(message);
        }
        if (result == 0) {
            result = status;
        }
        return false;
    }

    bool getBool(const std::string& key, bool& out) {
        const int rc = cfg.getBool(key, out);
        return rc == 0 || fail(fmt::format("getBool({}) return {}", key, rc), 7);
    }
    bool getInt(const std::string& key, int& out) {
        const int rc = cfg.getInt(key, out);
        return rc == 0 || fail(fmt::format("getInt({}) return {}", key, rc), 7);
    }
    bool getDouble(const std::string& key, double& out) {
        const int rc = cfg.getDouble(key, out);
        return rc == 0 || fail(fmt::format("getDouble({}) return {}", key, rc), 7);
    }
    bool getEnum(const std::string& key, unsigned& out) {
        // The stored text is read first because the conversion needs it as a typed value along
        // with the key. A failed read is reported as 7, a failed conversion with the converter's
        // own code.
        std::string text;
        if (const int rc = cfg.getString(key, text); rc != 0) {
            return fail(fmt::format("getString({}) return {}", key, rc), 7);
        }
        const int rc = nbeam::getEnum(cfg, key, tolk::type(text), out);
        return rc == 0 || fail(fmt::format("getEnum({}) return {}", key, rc), rc);
    }
    bool getPosition(const std::string& key, double* xyz) {
        std::vector<tolk::type> list;
        if (const int rc = nbeam::getListBrackets(cfg, key, list, 4); rc != 0) {
            return fail(fmt::format("getListBrackets({}) return {}", key, rc), rc);
        }
        // Parsed into a local array first, so a list that fails to convert leaves the old position
        // whole instead of mixing old and new coordinates.
        double read[3];
        if (const int rc = nbeam::getXYZ(list, read); rc != 0) {
            return fail(fmt::format("getXYZ({}) return {}", key, rc), rc);
        }
        std::copy(read, read + 3, xyz);
        return true;
    }

    bool setBool(const std::string& key, bool value) {
        const int rc = cfg.setBool(key, value, true);
        return rc == 0 || fail(fmt::format("setBool({}) return {}", key, rc), 7);
    }
    bool setInt(const std::string& key, int value) {
        const int rc = cfg.setInt(key, value, true);
        return rc == 0 || fail(fmt::format("setInt({}) return {}", key, rc), 7);
    }
    bool setReal(const std::string& key, double value, int decimals) {
        // Fixed-point text, so what is read back is the rounded value: 0.032 with four decimals is
        // stored as 0.0320, and 0.00004 would be stored as 0.0000. Choose the decimals of a new
        // key by the smallest step that matters.
        const int rc = cfg.setString(key, fmt::format("{:.{}f}", value, decimals), true);
        return rc == 0 || fail(fmt::format("setString({}) return {}", key, rc), 7);
    }
    bool setEnum(const std::string& key, unsigned value) {
        const int rc = nbeam::setEnum(cfg, key, value);
        return rc == 0 || fail(fmt::format("setEnum({}) return {}", key, rc), rc);
    }
    // The Cartesian key first; only when it is written the geodetic key from it.
    bool setPosition(const std::string& xyzKey, const std::string& geoKey, const double* xyz) {
        if (const int rc = nbeam::setXYZ(cfg, xyzKey, xyz); rc != 0) {
            return fail(fmt::format("setXYZ({}) return {}", xyzKey, rc), rc);
        }
        // The geodetic key is derived output: loadParams reads the Cartesian one alone, so a
        // change made just to the geodetic key has no effect on the loaded position.
        double blh[3];
        rtkppp::xyz2geo(xyz, blh);
        const int rc = nbeam::setBLH(cfg, geoKey, blh);
        return rc == 0 || fail(fmt::format("setBLH({}) return {}", geoKey, rc), rc);
    }
};

// Transmitters count from 0 in the arrays but from 1 in the keys, while sites count from 0 in
// both: id 0 and site 2 of clb.numc_v give par.pos.pd.nbeam.clb.numc_v._1._2.
std::string site(const char* group, unsigned id, unsigned s) { return fmt::format("{}{}._{}._{}", kPd, group, id + 1, s); }
// For id 0 and form xyz this is par.ref.nbeam._1.xyz.fix; slfKey differs in the last part alone.
std::string fixKey(unsigned id, const char* form) { return fmt::format("{}_{}.{}.fix", kRef, id + 1, form); }
std::string slfKey(unsigned id, const char* form) { return fmt::format("{}_{}.{}.slf", kRef, id + 1, form); }
std::string siteKey(unsigned id, unsigned s, const char* form) {
    return fmt::format("{}site._{}._{}.{}", kRef, id + 1, s, form);
}

// The settings under par.pos.pd.nbeam, in the order both directions handle them.
struct Setting {
    // Neither function returns a status; failures are collected in NbeamIo, which is why one bad
    // entry does not stop the entries after it.
    std::function<void(NbeamIo&, NBEAM_PARAMS&)> load;
    std::function<void(NbeamIo&, const NBEAM_PARAMS&)> save;
};

// The member pointer names the field and the record is passed in at call time, so one table serves
// any NBEAM_PARAMS object. The key is captured by value because the lambdas outlive this call. The
// field is assigned only after a successful read, so v is never used unset.
template <class T>
Setting boolSetting(const char* name, T NBEAM_PARAMS::*field) {
    const std::string key = kPd + name;
    return {[key, field](NbeamIo& io, NBEAM_PARAMS& p) {
                if (bool v; io.getBool(key, v)) p.*field = v;
            },
            [key, field](NbeamIo& io, const NBEAM_PARAMS& p) { io.setBool(key, p.*field); }};
}

// The store deals in double; T may be float, in which case the value is narrowed on load and
// widened again on save.
template <class T>
Setting realSetting(const char* name, T NBEAM_PARAMS::*field, int decimals) {
    const std::string key = kPd + name;
    return {[key, field](NbeamIo& io, NBEAM_PARAMS& p) {
                if (double v; io.getDouble(key, v)) p.*field = static_cast<T>(v);
            },
            [key, field, decimals](NbeamIo& io, const NBEAM_PARAMS& p) {
                io.setReal(key, static_cast<double>(p.*field), decimals);
            }};
}

template <class T>
Setting intSetting(const char* name, T NBEAM_PARAMS::*field) {
    const std::string key = kPd + name;
    return {[key, field](NbeamIo& io, NBEAM_PARAMS& p) {
                if (int v; io.getInt(key, v)) p.*field = static_cast<T>(v);
            },
            [key, field](NbeamIo& io, const NBEAM_PARAMS& p) { io.setInt(key, static_cast<int>(p.*field)); }};
}

// The field is held as a number here, and the text form is left to the nbeam enum helpers. The
// cast to unsigned on save lets fields of different integer types share this template.
template <class T>
Setting enumSetting(const char* name, T NBEAM_PARAMS::*field) {
    const std::string key = kPd + name;
    return {[key, field](NbeamIo& io, NBEAM_PARAMS& p) {
                if (unsigned v; io.getEnum(key, v)) p.*field = static_cast<T>(v);
            },
            [key, field](NbeamIo& io, const NBEAM_PARAMS& p) { io.setEnum(key, static_cast<unsigned>(p.*field)); }};
}

// A list of reals under numbered keys, taken only when every item was read.
template <std::size_t N>
Setting realsSetting(const char* name, double (NBEAM_PARAMS::*field)[N], int decimals) {
    const std::string key = kPd + name;
    return {[key, field](NbeamIo& io, NBEAM_PARAMS& p) {
                // Keys are numbered from 0, so wait uses wait._0 and wait._1. If wait._1 cannot be
                // read, wait._0 is discarded too. Saving has no such guard: items written before a
                // failure stay written.
                double v[N];
                for (std::size_t i = 0; i < N; ++i) {
                    if (!io.getDouble(fmt::format("{}._{}", key, i), v[i])) return;
                }
                std::copy(v, v + N, p.*field);
            },
            [key, field, decimals](NbeamIo& io, const NBEAM_PARAMS& p) {
                for (std::size_t i = 0; i < N; ++i) {
                    if (!io.setReal(fmt::format("{}._{}", key, i), (p.*field)[i], decimals)) return;
                }
            }};
}

// One value per transmitter and site; a failure ends that transmitter's sites.
template <class T, class Get, class Put>
Setting perSite(const char* group, T (NBEAM_PARAMS::*field)[nbeam::kIdCount][nbeam::kSiteCount], Get get, Put put) {
    // The break leaves the site loop only, so the next transmitter is still handled. Sites read
    // before the failure keep their new values, later ones keep what the record held. group is
    // captured as a bare pointer and must outlive the table, as a string literal does.
    return {[group, field, get](NbeamIo& io, NBEAM_PARAMS& p) {
                for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
                    for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
                        if (!get(io, site(group, id, s), (p.*field)[id][s])) break;
                    }
                }
            },
            [group, field, put](NbeamIo& io, const NBEAM_PARAMS& p) {
                for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
                    for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
                        if (!put(io, site(group, id, s), (p.*field)[id][s])) break;
                    }
                }
            }};
}

// The small functions from here on give the typed NbeamIo calls the common shape that perSite
// expects: run, key, value, and true on success.
bool getSiteBool(NbeamIo& io, const std::string& key, bool& out) { return io.getBool(key, out); }
bool putSiteBool(NbeamIo& io, const std::string& key, bool v) { return io.setBool(key, v); }
bool getSiteInt(NbeamIo& io, const std::string& key, std::int32_t& out) {
    int v = 0;
    // The comma expression stores the value and yields true; when the read fails, the && skips it
    // and out is left untouched.
    return io.getInt(key, v) && ((out = v), true);
}
bool putSiteInt(NbeamIo& io, const std::string& key, std::int32_t v) { return io.setInt(key, v); }
bool getSiteFloat(NbeamIo& io, const std::string& key, float& out) {
    double v = 0;
    return io.getDouble(key, v) && ((out = static_cast<float>(v)), true);
}
// Whether the whole text reads as a number that no single-precision variance holds ("inf",
// "nan", or beyond the float range), as an older set could store.
bool unusableVariance(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // Text without a leading number is not claimed here, so getSiteSigma passes it to the normal
    // read, which reports the failure.
    if (end == begin) {
        return false;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        ++end;
    }
    // Trailing blanks are allowed, other trailing characters are not: "inf " and "1e39" give true,
    // "0.5" and "1e39x" give false. The negated comparison catches NaN, for which every ordered
    // comparison is false.
    return *end == '\0' && !(std::fabs(v) <= std::numeric_limits<float>::max());
}

// Such a variance would end the reading of the transmitter's later sites, whose zeros the next
// save would then write: it is read as the reset value (no calibration) and written back, so that
// the key reads again.
bool getSiteSigma(NbeamIo& io, const std::string& key, float& out) {
    std::string text;
    // A failed getString is not reported at this point; the call falls through to getSiteFloat,
    // which reads the key again and records the error.
    if (io.cfg.getString(key, text) == 0 && unusableVariance(text)) {
        if (io.log != nullptr && io.log->warning()) {
            io.log->warning(fmt::format("{} held {}, no variance: reset to 0.00000001", key, text));
        }
        out = 1e-8f;
        // This makes a load write to the store. The result of the write is not returned: a failure
        // is recorded in the run, yet the reading of the later sites goes on with the reset value.
        io.setReal(key, out, 8);
        return true;
    }
    return getSiteFloat(io, key, out);
}
bool putSigma(NbeamIo& io, const std::string& key, float v) { return io.setReal(key, v, 8); }
bool getSiteDouble(NbeamIo& io, const std::string& key, double& out) { return io.getDouble(key, out); }
bool putTet(NbeamIo& io, const std::string& key, double v) { return io.setReal(key, v, 4); }

// Built once, on first use, and shared by loadParams and saveParams, which walk it in the same
// order. A field added to NBEAM_PARAMS is persisted only if it gets an entry here or explicit code
// in those two functions.
const std::vector<Setting>& settings() {
    static const std::vector<Setting> table = [] {
        std::vector<Setting> t;
        t.push_back(boolSetting("mode", &NBEAM_PARAMS::mode));
        t.push_back(enumSetting("id", &NBEAM_PARAMS::id));
        t.push_back(enumSetting("any", &NBEAM_PARAMS::any));
        t.push_back(realsSetting<2>("wait", &NBEAM_PARAMS::wait, 6));
        t.push_back(realsSetting<3>("angles", &NBEAM_PARAMS::angles, 4));
        t.push_back(realsSetting<3>("rollpitchyaw", &NBEAM_PARAMS::rollpitchyaw, 4));
        t.push_back(enumSetting("port", &NBEAM_PARAMS::port));
        t.push_back(realSetting("zoff", &NBEAM_PARAMS::zoff, 4));
        t.push_back(enumSetting("event", &NBEAM_PARAMS::event));
        t.push_back(realSetting("tcor", &NBEAM_PARAMS::tcor, 4));
        t.push_back(realSetting("gain", &NBEAM_PARAMS::gain, 3));
        t.push_back(realSetting("pen", &NBEAM_PARAMS::pen, 4));
        t.push_back(boolSetting("af", &NBEAM_PARAMS::af));
        t.push_back(boolSetting("thrblock", &NBEAM_PARAMS::thrblock));
        t.push_back(boolSetting("extr", &NBEAM_PARAMS::extr));
        t.push_back(boolSetting("extrh", &NBEAM_PARAMS::extrh));
        t.push_back(realSetting("extthr", &NBEAM_PARAMS::extthr, 4));
        t.push_back(realSetting("angthr", &NBEAM_PARAMS::angthr, 4));
        t.push_back(realSetting("hthr", &NBEAM_PARAMS::hthr, 4));
        t.push_back(realSetting("gpsdw", &NBEAM_PARAMS::gpsdw, 4));
        t.push_back(boolSetting("bridging", &NBEAM_PARAMS::bridging));
        t.push_back(boolSetting("velsubst", &NBEAM_PARAMS::velsubst));
        t.push_back(boolSetting("modgga", &NBEAM_PARAMS::modgga));
        t.push_back(boolSetting("mod2gga", &NBEAM_PARAMS::mod2gga));
        t.push_back(boolSetting("chngga", &NBEAM_PARAMS::chngga));
        t.push_back(enumSetting("type", &NBEAM_PARAMS::type));
        t.push_back(boolSetting("clb.fixed", &NBEAM_PARAMS::clbFixed));
        // Written out by hand because the keys are numbered from 1, unlike those of realsSetting.
        // Flags read before a failure are already in the record.
        t.push_back({[](NbeamIo& io, NBEAM_PARAMS& p) {
                         for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
                             bool v = false;
                             if (!io.getBool(fmt::format("{}clb.run_v._{}", kPd, id + 1), v)) return;
                             p.clbRun[id] = v;
                         }
                     },
                     [](NbeamIo& io, const NBEAM_PARAMS& p) {
                         for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
                             if (!io.setBool(fmt::format("{}clb.run_v._{}", kPd, id + 1), p.clbRun[id])) return;
                         }
                     }});
        t.push_back(intSetting("clb.nsite", &NBEAM_PARAMS::clbNsite));
        t.push_back(intSetting("clb.num", &NBEAM_PARAMS::clbNum));
        t.push_back(boolSetting("clb.vert", &NBEAM_PARAMS::clbVert));
        t.push_back(boolSetting("surv", &NBEAM_PARAMS::surv));
        t.push_back(realSetting("thr", &NBEAM_PARAMS::thr, 4));
        // The mask is collected locally and taken only when every bit was read, so a partial list
        // never replaces the old one. With list._1 and list._3 true and the others false it
        // becomes 1 | 4 = 5.
        t.push_back({[](NbeamIo& io, NBEAM_PARAMS& p) {
                         std::uint8_t mask = 0;
                         for (unsigned n = 1; n <= nbeam::kIdCount; ++n) {
                             bool v = false;
                             if (!io.getBool(fmt::format("{}list._{}", kPd, n), v)) return;
                             mask |= v ? (1u << (n - 1)) : 0u;
                         }
                         p.list = mask;
                     },
                     [](NbeamIo& io, const NBEAM_PARAMS& p) {
                         for (unsigned n = 1; n <= nbeam::kIdCount; ++n) {
                             if (!io.setBool(fmt::format("{}list._{}", kPd, n), (p.list >> (n - 1)) & 1u)) return;
                         }
                     }});
        t.push_back(perSite("clb.start_v", &NBEAM_PARAMS::clbStart, getSiteBool, putSiteBool));
        t.push_back(perSite("clb.status_v", &NBEAM_PARAMS::clbStatus, getSiteBool, putSiteBool));
        t.push_back(perSite("clb.numc_v", &NBEAM_PARAMS::clbNumc, getSiteInt, putSiteInt));
        // The one group with its own reader, because a variance may be stored in a form that the
        // plain float read cannot take.
        t.push_back(perSite("clb.sigma_v", &NBEAM_PARAMS::clbSigma, getSiteSigma, putSigma));
        t.push_back(perSite("clb.tet_v", &NBEAM_PARAMS::clbTet, getSiteDouble, putTet));
        // Read only: the saved record leaves the age limit as configured.
        t.push_back({[](NbeamIo& io, NBEAM_PARAMS& p) {
                         if (double v; io.getDouble(kPd + "maxage", v)) p.maxage = v;
                     },
                     [](NbeamIo&, const NBEAM_PARAMS&) {}});
        // Write only: the extrapolation limit of the engine follows thr.
        t.push_back({[](NbeamIo&, NBEAM_PARAMS&) {},
                     [](NbeamIo& io, const NBEAM_PARAMS& p) { io.setReal(kPd + "textr", p.thr, 2); }});
        return t;
    }();
    return table;
}

void loadBridge(NbeamIo& io, NBEAM_PARAMS& p) {
    if (double v; io.getDouble(kRef + "jumpValue", v)) p.jumpValue = static_cast<float>(v);
    if (int v; io.getInt(kRef + "jumpNid", v)) p.jumpNid = v;
    const std::string key = kRef + "NbridgeXYZ";
    std::string text;
    // Two different failures share this branch chain: a list whose length is not three gives code
    // 6, a failed read or an unreadable number gives 7.
    if (const int rc = io.cfg.getString(key, text); rc != 0) {
        io.fail(fmt::format("getString({}) return {}", key, rc), 7);
    } else if (const auto items = vccommon::tokenize_list(text); items.size() != 3) {
        io.fail(fmt::format("{}({}) list size not equal {}", "getListReal", key, 3), 6);
    } else {
        try {
            // All three numbers are converted before the copy, so an exception from std::stod on
            // the last one leaves nbridgeXyz as it was.
            double v[3];
            for (int i = 0; i < 3; ++i) {
                v[i] = std::stod(items[i]);
            }
            std::copy(v, v + 3, p.nbridgeXyz);
        } catch (const std::exception& e) {
            io.fail(fmt::format("{}({}) 'std::stod' exception {}", "getListReal", key, e.what()), 7);
        }
    }
    if (double v; io.getDouble(kRef + "NjumpLength", v)) p.njumpLength = v;
}

void saveBridge(NbeamIo& io, const NBEAM_PARAMS& p) {
    io.setReal(kRef + "jumpValue", p.jumpValue, 4);
    io.setInt(kRef + "jumpNid", p.jumpNid);
    const std::string key = kRef + "NbridgeXYZ";
    // The doubled braces are fmt's escape for literal ones: 1, 2 and 3 give
    // {1.0000,2.0000,3.0000}, the list form that loadBridge splits again.
    const std::string text =
        fmt::format("{{{:.4f},{:.4f},{:.4f}}}", p.nbridgeXyz[0], p.nbridgeXyz[1], p.nbridgeXyz[2]);
    if (const int rc = io.cfg.setString(key, text, true); rc != 0) {
        io.fail(fmt::format("setString({}) return {}", key, rc), 7);
    }
    io.setReal(kRef + "NjumpLength", p.njumpLength, 4);
}

// Runs one load or save under NBeamParamsMutex, with its closing log line.
int runLocked(const char* name, Poco::Logger* logger, const std::function<void(NbeamIo&)>& body) {
    NbeamIo io{ConfigUtil::getInstance(), logger};
    try {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        body(io);
    } catch (const std::exception& e) {
        io.fail(fmt::format("{} exception '{}'", name, e.what()), 7);
    }
    if (logger != nullptr) {
        if (io.result == 0) {
            if (logger->information()) logger->information(fmt::format("{} SUCCESS", name));
        } else if (logger->error()) {
            logger->error(fmt::format("{} FAILED {}", name, io.result));
        }
    }
    return io.result;
}

}  // namespace

// Updates params key by key, not as one unit: a nonzero result means that some fields are new and
// others still hold their former values. The caller need not lock, and must not hold the mutex
// already.
int loadParams(NBEAM_PARAMS& params, Poco::Logger* logger) {
    return runLocked("loadParams", logger, [&params](NbeamIo& io) {
        if (unsigned v; io.getEnum(kRef + "cur", v)) params.cur = static_cast<std::uint8_t>(v);
        for (auto [name, field] : {std::pair{"vrms_v", &NBEAM_PARAMS::vrms}, std::pair{"hrms_v", &NBEAM_PARAMS::hrms}}) {
            for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
                double v = 0;
                // Ends the current accuracy list only; the other list and the sections below are
                // still read.
                if (!io.getDouble(fmt::format("{}{}._{}", kRef, name, id + 1), v)) break;
                (params.*field)[id] = v;
            }
        }
        for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
            // The results are ignored on purpose of the flow: one missing position is recorded in
            // io, and the next ones are still tried.
            io.getPosition(fixKey(id, "xyz"), params.fixXyz[id]);
            io.getPosition(slfKey(id, "xyz"), params.slfXyz[id]);
            for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
                io.getPosition(siteKey(id, s, "xyz"), params.siteXyz[id][s]);
            }
        }
        loadBridge(io, params);
        for (const auto& setting : settings()) {
            setting.load(io, params);
        }
    });
}

// Writes the sections in the order in which loadParams reads them. A failed key does not undo or
// stop the others, so after a nonzero result the store may hold a mix of old and new values.
int saveParams(const NBEAM_PARAMS& params, Poco::Logger* logger) {
    return runLocked("saveParams", logger, [&params](NbeamIo& io) {
        io.setEnum(kRef + "cur", params.cur);
        for (auto [name, field] : {std::pair{"vrms_v", &NBEAM_PARAMS::vrms}, std::pair{"hrms_v", &NBEAM_PARAMS::hrms}}) {
            for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
                if (!io.setReal(fmt::format("{}{}._{}", kRef, name, id + 1), (params.*field)[id], 5)) break;
            }
        }
        for (unsigned id = 0; id < nbeam::kIdCount; ++id) {
            io.setPosition(fixKey(id, "xyz"), fixKey(id, "geo"), params.fixXyz[id]);
            io.setPosition(slfKey(id, "xyz"), slfKey(id, "geo"), params.slfXyz[id]);
            for (unsigned s = 0; s < nbeam::kSiteCount; ++s) {
                io.setPosition(siteKey(id, s, "xyz"), siteKey(id, s, "geo"), params.siteXyz[id][s]);
            }
        }
        saveBridge(io, params);
        for (const auto& setting : settings()) {
            setting.save(io, params);
        }
    });
}

// Stores the progress of one site without rewriting the whole record. Keys and decimals must stay
// the same as in the perSite entries of settings(), since loadParams reads these values through
// that table.
int saveState(const NBEAM_PARAMS& params, unsigned id, unsigned s, Poco::Logger* logger) {
    return runLocked("saveState", logger, [&params, id, s](NbeamIo& io) {
        // Both indices count from 0 and are tested before they touch the arrays. The test runs
        // inside the locked body so that a refusal is logged and returned like any other failure.
        if (id >= nbeam::kIdCount || s >= nbeam::kSiteCount) {
            io.fail(fmt::format("saveState id {} site {} out of range", id, s), 7);
            return;
        }
        io.setInt(site("clb.numc_v", id, s), params.clbNumc[id][s]);
        io.setPosition(siteKey(id, s, "xyz"), siteKey(id, s, "geo"), params.siteXyz[id][s]);
        io.setReal(site("clb.tet_v", id, s), params.clbTet[id][s], 4);
        io.setReal(site("clb.sigma_v", id, s), params.clbSigma[id][s], 8);
        io.setBool(site("clb.start_v", id, s), params.clbStart[id][s]);
        io.setBool(site("clb.status_v", id, s), params.clbStatus[id][s]);
    });
}

// Stores the outcome for one transmitter: its run flag, both accuracies and the slf position in
// both forms. The per-site values are not included; saveState covers those.
int saveCalibration(const NBEAM_PARAMS& params, unsigned id, Poco::Logger* logger) {
    return runLocked("saveCalibration", logger, [&params, id](NbeamIo& io) {
        if (id >= nbeam::kIdCount) {
            io.fail(fmt::format("saveCalibration id {} out of range", id), 7);
            return;
        }
        io.setBool(fmt::format("{}clb.run_v._{}", kPd, id + 1), params.clbRun[id]);
        // Five decimals, as in saveParams, so both ways of saving leave the same text for the same
        // value: the reset value 1000 becomes 1000.00000.
        io.setReal(fmt::format("{}vrms_v._{}", kRef, id + 1), params.vrms[id], 5);
        io.setReal(fmt::format("{}hrms_v._{}", kRef, id + 1), params.hrms[id], 5);
        io.setPosition(slfKey(id, "xyz"), slfKey(id, "geo"), params.slfXyz[id]);
    });
}
