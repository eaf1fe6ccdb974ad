// The RTK engine on real receiver pairs, against known coordinates and an independent solver's
// output (rnx2rtkp, fix-and-hold, kinematic, 15 degrees).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "RtkPairs.h"
#include "TestSupport.h"
#include "app/RtkApp.h"
#include "app/RtkPacket.h"
#include "app/Sentry.h"
#include "core/Controller.h"
#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvManager.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/tests/BaseEpochFeed.h"
#include "positioningCorrectionSubsystem/RtkUtilsImp.h"

namespace {

// One row of the reference solver's output. Scorer::add looks rows up by second, and q and ns
// decide whether the epoch counts towards the comparison set.
struct PeerEpoch {
    double second;  // GPS seconds of day
    int q;
    int ns;
};

// The solver's epochs: time, quality (1 fixed, 2 float) and satellite count.
std::vector<PeerEpoch> readPeer(const std::string& path) {
    // Header lines start with '%' and are skipped, as are rows whose time does not parse, so a
    // missing or malformed row only shrinks the comparison set. The date is read just to step over
    // its column. A time of 01:02:03.5 becomes 1 * 3600 + 2 * 60 + 3.5 = 3723.5.
    std::vector<PeerEpoch> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '%')
            continue;
        std::istringstream s(line);
        std::string date, time;
        double lat, lon, h;
        PeerEpoch e{};
        s >> date >> time >> lat >> lon >> h >> e.q >> e.ns;
        int hh, mm;
        double ss;
        if (std::sscanf(time.c_str(), "%d:%d:%lf", &hh, &mm, &ss) != 3)
            continue;
        e.second = hh * 3600.0 + mm * 60.0 + ss;
        out.push_back(e);
    }
    return out;
}

// Everything that tells one test run from another: input files, coordinates and engine choices.
// The constants below fill it by position, so a new field must go at the same place here and in
// each initialiser.
struct PairRun {
    std::string name, folder, rover, base, nav, peer;
    double baseLlh[3];   // degrees, metres; empty (0) when baseXyz is given
    double baseXyz[3];
    double truthLlh[3];  // degrees, metres
    std::string systems;
    int leapSeconds;
    int posMode;
    bool doppler;  // the rover logs Doppler (the engine's velocity needs it on every channel)
    int developer;  // maker code of both receivers
};

// Two tallies side by side: epochs, firstFix, fixed and floats cover the whole run, while the set*
// counts cover just the epochs in the comparison set. firstFix is an epoch index and stays -1
// until a fixed solution appears. hErr and vErr collect the fixed epochs of the set.
struct Figures {
    int epochs = 0, firstFix = -1, fixed = 0, floats = 0;
    int setSize = 0, setFixed = 0, setFloat = 0;
    double max3dFixed = 0.0, max3dSet = 0.0, maxH = 0.0, maxV = 0.0, rmsH = 0.0, rmsV = 0.0;
    double maxFloat = 0.0, maxFloatSecondHalf = 0.0;
    std::vector<double> hErr, vErr;
};

void toXyz(const double llh[3], double xyz[3]) {
    rtkppp::geo2xyz(llh, xyz);
}

// Scores a run's outputs against the truth and the comparison set: the peer's fixed epochs with 6
// satellites or more, from our first fix on (from the tenth epoch with fixing off).
struct Scorer {
    // Keeps a reference to run, so the PairRun has to outlive the scorer. The peer file is read
    // once here, and epochs is needed to tell the second half of the run from the first.
    Scorer(const PairRun& run, const std::string& data, int epochs)
        : run(run), peer(readPeer(data + "/reference/" + run.peer)), n(epochs) {
        toXyz(run.truthLlh, truth);
        // The sines and cosines need radians, whereas toXyz is given the degrees unchanged. The
        // three rows are the unit vectors of the local frame at the truth point; at latitude 0 and
        // longitude 0 they are east (0,1,0), north (0,0,1) and up (1,0,0).
        const double lat = run.truthLlh[0] * M_PI / 180.0, lon = run.truthLlh[1] * M_PI / 180.0;
        const double e[3] = {-std::sin(lon), std::cos(lon), 0.0};
        const double nn[3] = {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)};
        const double u[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
        for (int i = 0; i < 3; ++i) {
            E[i] = e[i];
            N[i] = nn[i];
            U[i] = u[i];
        }
    }

    // East, north and up error of a position.
    void enu(const Vect3d& p, double& de, double& dn, double& du, double& e3) const {
        // The difference is taken in earth-fixed metres and then projected on the three unit
        // vectors. They are orthonormal, so e3 equals the length of (de, dn, du) apart from
        // rounding.
        const double d[3] = {p.x - truth[0], p.y - truth[1], p.z - truth[2]};
        e3 = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        de = d[0] * E[0] + d[1] * E[1] + d[2] * E[2];
        dn = d[0] * N[0] + d[1] * N[1] + d[2] * N[2];
        du = d[0] * U[0] + d[1] * U[1] + d[2] * U[2];
    }

    void add(int k, int msOfDay, const UserData::DataOut& o, int errorCode) {
        ++f.epochs;
        // An invalid output counts as status 0, whatever status it still carries, so it is neither
        // fixed (4) nor float (3) below.
        const int st = o.valid ? o.status : 0;
        double de, dn, du, e3;
        enu(o.position, de, dn, du, e3);
        if (st == 4) {
            ++f.fixed;
            // Set before the membership test further down, so the epoch of the first fix can
            // itself belong to the comparison set.
            if (f.firstFix < 0)
                f.firstFix = k;
            f.max3dFixed = std::max(f.max3dFixed, e3);
        }
        if (st == 3)
            ++f.floats;
        const double sec = msOfDay / 1000.0;
        // The peer row is matched by time, to within half a second, because the two outputs need
        // not have the same number of rows. Without a match the epoch still counts in the totals
        // but not in the set.
        const auto p = std::find_if(peer.begin(), peer.end(), [&](const PeerEpoch& x) { return std::fabs(x.second - sec) < 0.5; });
        // With fixing off (posMode 1) firstFix would stay -1 and the set would be empty, so there
        // the set opens at index 9, the tenth epoch, instead.
        const bool inSet = p != peer.end() && p->q == 1 && p->ns >= 6 && (run.posMode == 1 ? k >= 9 : f.firstFix >= 0);
        // ZEK_RTK_TRACE=1 prints every epoch.
        if (std::getenv("ZEK_RTK_TRACE"))
            std::printf("%s %d %.1f st %d code %d sats %d err %.4f e %.4f n %.4f u %.4f set %d\n", run.name.c_str(), k, sec,
                        st, errorCode, o.satellitesUsed, e3, de, dn, du, inSet ? 1 : 0);
        if (!inSet)
            return;
        ++f.setSize;
        if (st == 4) {
            ++f.setFixed;
            f.max3dSet = std::max(f.max3dSet, e3);
            const double h = std::hypot(de, dn);
            f.hErr.push_back(h);
            f.vErr.push_back(std::fabs(du));
            f.maxH = std::max(f.maxH, h);
            f.maxV = std::max(f.maxV, std::fabs(du));
        }
        // Float errors are kept apart by time: the overall maximum includes the early epochs in
        // which the float solution is still converging, and the second-half maximum shows where it
        // has settled. In a run of 300 epochs the second half starts at index 150.
        if (st == 3) {
            ++f.setFloat;
            f.maxFloat = std::max(f.maxFloat, e3);
            if (k >= n / 2)
                f.maxFloatSecondHalf = std::max(f.maxFloatSecondHalf, e3);
        }
    }

    Figures finish(const std::string& name) {
        // hErr and vErr are always filled together, so one emptiness check guards both divisions.
        // With no fixed epoch in the set the RMS values stay 0, and the count checks of checkFixed
        // have to catch that case.
        double sh = 0.0, sv = 0.0;
        for (std::size_t i = 0; i < f.hErr.size(); ++i) {
            sh += f.hErr[i] * f.hErr[i];
            sv += f.vErr[i] * f.vErr[i];
        }
        if (!f.hErr.empty()) {
            f.rmsH = std::sqrt(sh / f.hErr.size());
            f.rmsV = std::sqrt(sv / f.vErr.size());
        }
        std::printf("%s: epochs %d, first fix %d, fixed %d, float %d; set %d: fixed %d, float %d; fixed max 3-D %.4f m, "
                    "set max 3-D %.4f m, max H %.4f V %.4f m, RMS H %.4f V %.4f m; float max %.3f m, second half %.3f m\n",
                    name.c_str(), f.epochs, f.firstFix, f.fixed, f.floats, f.setSize, f.setFixed, f.setFloat,
                    f.max3dFixed, f.max3dSet, f.maxH, f.maxV, f.rmsH, f.rmsV, f.maxFloat, f.maxFloatSecondHalf);
        return f;
    }

    const PairRun& run;
    std::vector<PeerEpoch> peer;
    int n;
    double truth[3], E[3], N[3], U[3];
    Figures f;
};

// The defaults with the runs' choices: 15 degrees, kinematic, the pair's fixing mode and velocity.
void runSettings(const PairRun& run, EngineParams& par) {
    // The resets come first so that the assignments after them stand. Both the bare engine runs
    // and FacadeRun go through here, which keeps their settings comparable.
    par.commonReset();
    par.specialReset();
    par.elm = 15.0;
    par.dynamic = 3;
    par.posMode = run.posMode;
    par.velocityOutput = run.doppler;
}

Figures runPair(const PairRun& run, const std::string& data) {
    const std::string dir = data + "/rinex/" + run.folder + "/";
    double baseXyz[3] = {run.baseXyz[0], run.baseXyz[1], run.baseXyz[2]};
    // A latitude of exactly 0 marks the geodetic base position as not given; the earth-fixed
    // coordinates copied above are then used as they are.
    if (run.baseLlh[0] != 0.0)
        toXyz(run.baseLlh, baseXyz);
    std::vector<rinex::EpochPair> pairs =
        rinex::makePairs(dir, run.rover, run.base, run.nav, run.systems, run.leapSeconds, baseXyz, run.developer);
    EngineParams par;
    runSettings(run, par);
    // One engine serves the entire run, because what it has learned from earlier epochs is part of
    // what is tested. A new one per epoch would make the first-fix index meaningless.
    Controller engine(TYPES::TaskSlow, true);
    const int n = static_cast<int>(pairs.size());
    Scorer score(run, data, n);
    for (int k = 0; k < n; ++k) {
        RecState& r = pairs[k].rover;
        // The epochs go in by index order, rover and base of the same pair together. The score is
        // taken straight after run, while engine.out and engine.errorCode belong to this epoch.
        engine.setData(r, pairs[k].base, par, nullptr, nullptr, false);
        engine.run();
        score.add(k, r.msOfDay, engine.out, engine.errorCode);
    }
    return score.finish(run.name);
}

// Takes the vector by value, so sorting leaves the caller's order alone. The index is cut, not
// rounded: 50 values at 0.95 give 47.5, so index 47, the 48th smallest. The clamp keeps q = 1
// inside the vector, and an empty vector gives 0.
double quantile(std::vector<double> v, double q) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

const PairRun kMosaicGej{"mosaic G+E+J",
                     "rtk_mosaic-x5-pair_2024-06-24_static-1m",
                     "rover_mosaic-x5_2024-06-24_1Hz.obs",
                     "base_mosaic-x5_2024-06-24_1Hz.obs",
                     "base_mosaic-x5_2024-06-24.nav",
                     "rtk_mosaic-x5-pair_2024-06-24_gps-gal-qzs.rnx2rtkp.pos",
                     {35.134707705, 136.977577939, 104.853},
                     {0, 0, 0},
                     {35.13469901, 136.97757549, 104.8626},
                     "GEJ",
                     18,
                     2,
                     true,
                     3};

PairRun mosaicAll() {
    // Starts from the three-system run, so files, coordinates and leap seconds stay the same. The
    // peer file changes together with the systems, which lets the set come from a solver run over
    // matching constellations.
    PairRun r = kMosaicGej;
    r.name = "mosaic all";
    r.peer = "rtk_mosaic-x5-pair_2024-06-24.rnx2rtkp.pos";
    r.systems = "GREJC";
    return r;
}

// The geodetic base position is all zeros here, so runPair takes the earth-fixed one. The rover
// has no Doppler, which switches the velocity output off in runSettings.
const PairRun kGeonet{"GEONET",
                  "rtk_geonet-0759-3040_2005-04-02_gps-l1l2",
                  "07590920.05o",
                  "30400920.05o",
                  "30400920.05n",
                  "rtk_geonet-0759-3040_2005-04-02.rnx2rtkp.pos",
                  {0, 0, 0},
                  {-3978241.958, 3382840.234, 3649900.853},
                  {35.160865960, 139.613843021, 68.382},
                  "G",
                  13,
                  2,
                  false,
                  6};

// The count checks come before the accuracy limits because the error figures start at 0 and would
// pass with no fixed epoch at all. At most two epochs of the set may lack a fix. The limits are in
// metres.
void checkFixed(const Figures& f, bool mosaic) {
    EXPECT_GE(f.firstFix, 0);
    EXPECT_LT(f.firstFix, 10);
    EXPECT_GE(f.setFixed, f.setSize - 2);
    EXPECT_GE(f.setSize, mosaic ? 290 : 100);
    EXPECT_LE(f.max3dFixed, 0.10);
    EXPECT_LE(f.max3dSet, 0.05);
    if (mosaic) {
        EXPECT_LE(f.maxH, 0.02);
        EXPECT_LE(f.maxV, 0.04);
        EXPECT_LE(f.rmsH, 0.01);
        EXPECT_LE(f.rmsV, 0.01);
    } else {
        // For this pair the tight limits apply to 95 percent of the set's fixed epochs and not to
        // the maximum, so a few larger errors are tolerated. Each of them is still bounded by the
        // 0.05 m limit on max3dSet above.
        EXPECT_LE(quantile(f.hErr, 0.95), 0.02);
        EXPECT_LE(quantile(f.vErr, 0.95), 0.04);
        EXPECT_LE(f.rmsH, 0.01);
        EXPECT_LE(f.rmsV, 0.02);
    }
}

// Asks for float status on all but two epochs of the set, so a run that fixes despite posMode 1
// fails here. The second limit is the tighter one in each call, since the float error should
// shrink as the run goes on.
void checkFloat(const Figures& f, double limit, double secondHalf) {
    EXPECT_GE(f.setFloat, f.setSize - 2);
    EXPECT_LE(f.maxFloat, limit);
    EXPECT_LE(f.maxFloatSecondHalf, secondHalf);
}

// The same run with fixing off.
PairRun floatOnly(PairRun r) {
    // posMode 1 acts in two places: the engine stops fixing, and Scorer opens the comparison set
    // at the tenth epoch without waiting for a fix.
    r.posMode = 1;
    r.name += " float";
    return r;
}

// The mosaic pair through the application facade, as the positioning layer will drive it: rover
// epochs with their satellite positions for the fast path, base epochs packed by the base receiver
// model from the measurement engine's buffer (developer 0, leap seconds of the receiver).
struct FacadeRun {
    explicit FacadeRun(const std::string& data)
        : run(mosaicAll()),
          dir(data + "/rinex/" + run.folder + "/"),
          nav(rinex::readNav(dir + run.nav)),
          rover(rinex::readObs(dir + run.rover, 1)),
          base(rinex::readObs(dir + run.base, 1)),
          store(std::make_shared<SvEphManager>(2)),
          feeder(nav),
          roverMaker(rover, run.leapSeconds, run.systems),
          baseMaker(base, run.leapSeconds, run.systems),
          receiver(store),
          utils(store),
          app(std::make_unique<RtkApp>(utils, 20, false, nullptr, nullptr)),
          score(run, data, static_cast<int>(rover.epochs.size())) {
        toXyz(run.baseLlh, baseXyz);
        RcvTimeScales::setGPS_UTC(run.leapSeconds);
        // runSettings works on the part inherited from EngineParams, so the facade runs start with
        // the same choices as runPair. Each test then changes individual fields before its first
        // epoch.
        runSettings(run, settings);
        settings.commonResetExtended();
    }

    int epochs() const { return static_cast<int>(rover.epochs.size()); }

    void roverEpoch(int k, RecState& r) {
        const rinex::ObsEpoch& e = rover.epochs[k];
        // Ephemerides are fed only up to this epoch's time, as a live receiver would have them.
        // The order matters: the satellite positions are computed from the store, and singlePoint,
        // which is handed just the record and a start position, comes last.
        feeder.feedUntil(e.epoch, *store);
        roverMaker.make(e, r);
        SbfToRecStateConverter::approximationSvManager(store, r);
        SbfToRecStateConverter::fillSvPosAll(store, r, nullptr);
        r.developer = run.developer;
        // The base position is the start value, close enough for a pair about a metre apart. If
        // the single-point solution fails, the position fields stay as the earlier steps left them
        // and are not marked valid here.
        double spp[3] = {baseXyz[0], baseXyz[1], baseXyz[2]};
        if (rinex::singlePoint(r, spp)) {
            r.pos.posType = 1;
            r.pos.posValid = true;
            r.pos.xyz = Vect3d(spp[0], spp[1], spp[2]);
        }
    }

    // The base epoch of time t, packed while the receiver's actual time is `actual`; every base
    // epoch before it passes the maker so that lock times run on.
    bool baseEpoch(const util::DateTime& t, const util::DateTime& actual, RecState& b) {
        RecState raw;
        bool found = false;
        // nextBase only moves forward, so the times asked for must rise from call to call. With 1
        // Hz data and a request every 5 s, each call passes four epochs through the maker and
        // stops at the fifth. A time that is not in the file uses up all remaining epochs, and
        // later calls then return false.
        while (nextBase < base.epochs.size() && !found) {
            const rinex::ObsEpoch& e = base.epochs[nextBase++];
            baseMaker.make(e, raw);
            found = std::fabs(e.epoch.secondsTo(t)) < 1e-3;
        }
        if (!found)
            return false;
        // The base reports its known coordinates, not a computed position; every base record of a
        // run therefore carries the same point.
        raw.pos.posType = 5;
        raw.pos.posValid = true;
        raw.pos.xyz = Vect3d(baseXyz[0], baseXyz[1], baseXyz[2]);
        feeder.feedUntil(t, *store);
        SbfToRecStateConverter::approximationSvManager(store, raw);
        // The actual time has to be set before the epoch is published and packed. It equals t in
        // delay mode and lies 2 s after it in the extrapolation test, which is how a late
        // correction is imitated.
        receiver.setActualTime(actual);
        publishBaseEpoch(receiver, raw);
        receiver.packObs(b);
        // Done after each packed epoch, so that the next call starts with the receiver's buffer in
        // the same state.
        receiver.setBuffer(-1);
        return b.hasData;
    }

    // Members are constructed in this order, and later ones are built from earlier ones: dir from
    // run, the files from dir, the makers from the files, receiver and utils from store, app from
    // utils. score also refers to run for as long as it lives, so moving a declaration can break
    // construction.
    PairRun run;
    std::string dir;
    rinex::NavFile nav;
    rinex::ObsFile rover, base;
    std::shared_ptr<SvEphManager> store;
    rinex::NavFeeder feeder;
    rinex::RecStateMaker roverMaker, baseMaker;
    Receiver receiver;
    RtkUtilsImp utils;
    std::unique_ptr<RtkApp> app;
    Scorer score;
    EngineParamsExtended settings;
    double baseXyz[3] = {};
    std::size_t nextBase = 0;
};

// The test's own reader of the debug file: packets checked by length and CRC, receiver-state
// payloads decoded field by field.
struct PacketReader {
    explicit PacketReader(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        bytes = testsupport::readRest<decltype(bytes)>(in);
    }
    // The next packet's tag and payload; false at the end or on a broken packet.
    bool next(std::string& tag, std::vector<uint8_t>& payload) {
        // The smallest packet takes 12 bytes: tag 4, length 4, a 16-bit field, an empty payload
        // and a CRC of 2. On every false return the read position stays where it was, so the
        // caller can tell a clean end from a broken packet by comparing at with the file size.
        if (at + 12 > bytes.size())
            return false;
        const auto* d = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const uint32_t length = d[4] | d[5] << 8 | d[6] << 16 | static_cast<uint32_t>(d[7]) << 24;
        if (length < 4 || at + 8 + length > bytes.size())
            return false;
        // The length counts the 16-bit field and the CRC along with the payload, hence the 4. A
        // payload of 100 bytes has length 104, its CRC lies at offsets 110 and 111, and the next
        // packet starts at 112.
        const unsigned n = length - 4;
        // The CRC covers everything before it, tag and length included. The bytes are put together
        // by hand, so the check does not depend on the byte order of the machine.
        const uint16_t crc = static_cast<uint16_t>(d[10 + n] | d[11 + n] << 8);
        if (crc != RtkPacket::crc16(d, 10 + n) || (d[8] | d[9] << 8) != 89)
            return false;
        tag.assign(reinterpret_cast<const char*>(d), 4);
        payload.assign(d + 10, d + 10 + n);
        at += 12 + n;
        return true;
    }
    std::string bytes;
    std::size_t at = 0;
};

// Reads little-endian values off a payload.
struct Cursor {
    const std::vector<uint8_t>& p;
    std::size_t i = 0;
    bool bad = false;
    uint64_t raw(unsigned n) {
        // A read past the end returns 0 and leaves the position alone. bad is never cleared, so
        // one check at the end of the record is enough to notice any overrun.
        if (i + n > p.size()) {
            bad = true;
            return 0;
        }
        uint64_t v = 0;
        for (unsigned k = 0; k < n; ++k)
            v |= static_cast<uint64_t>(p[i + k]) << (8 * k);
        i += n;
        return v;
    }
    int u8() { return static_cast<int>(raw(1)); }
    int i32() { return static_cast<int32_t>(raw(4)); }
    // The bits are copied, not converted, so the value comes back exactly as written and the
    // comparisons below can demand equality.
    double f64() {
        const uint64_t b = raw(8);
        double v;
        std::memcpy(&v, &b, 8);
        return v;
    }
    float f32() {
        const uint32_t b = static_cast<uint32_t>(raw(4));
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    }
};

// Compares a receiver-state payload with the record it was written from: time, the satellite
// lists and every satellite block, position, ionosphere, antenna and the trailing fields.
void expectRecState(const std::vector<uint8_t>& payload, const RecState& r, const std::string& what) {
    // Flags and counts that decide what follows are checked with ASSERT, because after a wrong one
    // each later read would be out of step. Plain values use EXPECT, so one run shows all that
    // differ. A failed ASSERT leaves only this function, not the calling test.
    Cursor c{payload};
    ASSERT_EQ(c.u8(), r.hasData ? 1 : 0) << what;
    if (!r.hasData)
        return;
    EXPECT_EQ(c.u8(), 3);
    EXPECT_EQ(c.i32(), r.year);
    EXPECT_EQ(c.u8(), r.month);
    EXPECT_EQ(c.u8(), r.day);
    EXPECT_EQ(c.i32(), r.msOfDay) << what;
    // Lists: GPS, GLONASS, SBAS, QZSS, BeiDou, Galileo, NavIC, code 11.
    const int listCodes[8][5] = {{5, -1}, {6, -1}, {0, 1, 2, 3, 9}, {4, -1}, {7, -1}, {8, -1}, {10, -1}, {11, -1}};
    // The payload first holds all the lists and then all the satellite blocks, and the blocks
    // carry no satellite number of their own. The order built here is what ties them together: a
    // record with a satellite of system 8 followed by one of system 5 has its block for 5 first.
    std::vector<const SatObsState*> order;
    for (const auto& codes : listCodes) {
        std::vector<const SatObsState*> listed;
        for (int i = 0; i < r.numSat; ++i)
            if (r.sat[i].valid && std::find(std::begin(codes), std::end(codes), r.sat[i].system) != std::end(codes))
                listed.push_back(&r.sat[i]);
        ASSERT_EQ(c.u8(), static_cast<int>(listed.size())) << what;
        for (const SatObsState* s : listed) {
            if (codes[0] == 11) {
                EXPECT_EQ(static_cast<int>(c.raw(2)), RecState::getGpsSV(s->sv));
                continue;
            }
            // Lists 0, 4 and 10 hold the number converted by getGpsSV, the others hold sv as it
            // stands in the record.
            const bool gpsLike = codes[0] == 0 || codes[0] == 4 || codes[0] == 10;
            EXPECT_EQ(c.u8(), gpsLike ? RecState::getGpsSV(s->sv) : s->sv) << what;
            if (codes[0] == 6) {
                // u8 gives 0 to 255, so signed bytes need the cast: a frequency number of -3 is
                // read as 253 and becomes -3 again. sv counts from 1, the array from 0.
                EXPECT_EQ(static_cast<int8_t>(c.u8()), r.glnFreqNum[s->sv - 1]);
            }
            if (codes[0] == 0) {
                // This list gathers several system codes, so the code itself is written for each
                // satellite; in the other lists the list already tells it.
                EXPECT_EQ(c.u8(), s->system);
            }
            if (codes[0] == 7) {
                EXPECT_EQ(static_cast<int8_t>(c.u8()), r.bdsB2Choice[s->sv - 1]);
                EXPECT_EQ(c.u8(), r.bdsPhase3[s->sv - 1] ? 1 : 0);
            }
        }
        order.insert(order.end(), listed.begin(), listed.end());
    }
    for (const SatObsState* s : order) {
        // Just valid satellites were listed, so the byte that opens each block has to be 1.
        ASSERT_EQ(c.u8(), 1) << what;
        for (int k = 0; k < rtkstate::kSlots; ++k) {
            // Every slot writes its state byte, but the value follows only for certain states: any
            // state but 0 for the lock time, exactly 3 for the other quantities. An empty slot is
            // thus just a row of state bytes, and the conditions here must match the writer's for
            // the cursor to stay in step.
            EXPECT_EQ(c.u8(), s->ttState[k]);
            if (s->ttState[k] != 0) {
                EXPECT_EQ(static_cast<uint32_t>(c.raw(4)), s->tt[k]);
            }
            ASSERT_EQ(c.u8(), s->prState[k]) << what;
            if (s->prState[k] == 3) {
                EXPECT_EQ(c.f64(), s->pr[k]);
            }
            ASSERT_EQ(c.u8(), s->phState[k]);
            if (s->phState[k] == 3) {
                EXPECT_EQ(c.f64(), s->ph[k]);
            }
            ASSERT_EQ(c.u8(), s->snState[k]);
            if (s->snState[k] == 3) {
                EXPECT_EQ(c.u8(), s->sn[k]);
            }
            ASSERT_EQ(c.u8(), s->bnState[k]);
            if (s->bnState[k] == 3) {
                EXPECT_EQ(c.u8(), s->bn[k]);
                EXPECT_EQ(c.i32(), s->bnc[k]);
            }
            ASSERT_EQ(c.u8(), s->dpState[k]);
            if (s->dpState[k] == 3) {
                EXPECT_EQ(c.f64(), s->dp[k]);
            }
            ASSERT_EQ(c.u8(), s->fgState[k]);
            if (s->fgState[k] == 3) {
                EXPECT_EQ(static_cast<uint16_t>(c.raw(2)), s->fg[k]);
            }
        }
        // The flag covers position, velocity, issue number, clock terms and the precise mark
        // together; without it none of them is in the payload.
        ASSERT_EQ(c.u8(), s->svPosValid ? 1 : 0);
        if (s->svPosValid) {
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(c.f64(), s->svPos[i]);
            }
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(c.f64(), s->svVel[i]);
            }
            EXPECT_EQ(c.i32(), s->iod);
            EXPECT_EQ(c.f64(), s->dtsv);
            EXPECT_EQ(c.f64(), s->ddtsv);
            EXPECT_EQ(c.u8(), s->precise ? 1 : 0);
        }
        ASSERT_EQ(c.u8(), s->auxFValid ? 1 : 0);
        if (s->auxFValid)
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(c.f32(), s->auxF[i]);
            }
        EXPECT_EQ(c.u8(), s->isValue);
    }
    ASSERT_EQ(c.u8(), r.pos.posValid ? 1 : 0);
    if (r.pos.posValid) {
        EXPECT_EQ(c.i32(), r.pos.solTime);
        EXPECT_EQ(c.f64(), r.pos.xyz.x);
        EXPECT_EQ(c.f64(), r.pos.xyz.y);
        EXPECT_EQ(c.f64(), r.pos.xyz.z);
        EXPECT_EQ(c.u8(), r.pos.posType);
        EXPECT_EQ(c.u8(), r.pos.seeded ? 1 : 0);
        EXPECT_EQ(c.f64(), r.pos.posWeight);
    }
    ASSERT_EQ(c.u8(), r.iono.valid ? 1 : 0);
    if (r.iono.valid) {
        // The ionosphere block is stepped over and not compared: 8 bytes and eight floats, 40
        // bytes in all. They still have to be read so that the fields after it line up.
        c.raw(8);
        for (int i = 0; i < 8; ++i)
            c.f32();
    }
    EXPECT_EQ(c.u8(), r.dynamics);
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.f64(), r.antenna.pco[b][i]);
        }
    for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 19; ++i) {
            EXPECT_EQ(c.f64(), r.antenna.pcv[b][i]);
        }
    EXPECT_EQ(c.f64(), r.antennaHeight);
    EXPECT_EQ(c.i32(), r.extTime);
    EXPECT_EQ(c.u8(), r.measType);
    EXPECT_EQ(static_cast<int8_t>(c.u8()), r.leapSeconds);
    // One byte is written, so the record's value is cut to its low 8 bits before comparing; a
    // developer of -1 would be read as 255.
    EXPECT_EQ(c.u8(), r.developer & 0xFF) << what;
    EXPECT_EQ(c.f64(), r.posShift);
    EXPECT_EQ(static_cast<int16_t>(c.raw(2)), r.refStationId);
    EXPECT_EQ(static_cast<int16_t>(c.raw(2)), r.physStationId);
    EXPECT_EQ(c.u8(), r.galAligned ? 1 : 0);
    EXPECT_EQ(c.u8(), r.bdsAligned ? 1 : 0);
    EXPECT_EQ(c.u8(), r.e5Choice);
    EXPECT_EQ(c.u8(), r.e5Slot1Mark);
    EXPECT_EQ(c.u8(), r.e5Slot3Mark);
    ASSERT_EQ(c.u8(), r.auxVecValid ? 1 : 0);
    if (r.auxVecValid) {
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(c.f64(), r.auxVec[i]);
        }
        // Here the payload's own byte decides whether a float follows, so it is read and acted on
        // without being compared with the record.
        if (c.u8()) {
            EXPECT_EQ(c.f32(), r.auxSigma);
        }
    }
    // The two checks complement each other: bad reports a payload that ended too early, and the
    // position reports bytes left over that no field accounts for.
    EXPECT_FALSE(c.bad) << what;
    EXPECT_EQ(c.i, payload.size()) << what;
}

// Delay mode: every base epoch's slow run finds its rover in the fast path's ring, and its result
// is the user's position. With a debug file, the settings, rover and base records of every slow run
// are written to it as the positioning layer will; kept copies let the reader check them.
Figures runDelayMode(const std::string& data, int sec, RecStateDebug* debug = nullptr,
                     std::vector<RecState>* written = nullptr) {
    FacadeRun f(data);
    f.settings.pdExtrap = false;
    f.settings.sec = sec;
    RecState r, b;
    for (int k = 0; k < f.epochs(); ++k) {
        f.roverEpoch(k, r);
        // The fast path must see the rover epoch before the slow run of the same time, because no
        // rover is handed to runSlowPos and it has to find this one in the ring.
        f.app->runFastPos(r, f.settings);
        if (!f.baseEpoch(f.rover.epochs[k].epoch, f.rover.epochs[k].epoch, b))
            continue;
        // A debug file needs the written vector as well. The copies are taken before the slow run,
        // in the order of the packets, so run i owns the entries 2i (rover) and 2i + 1 (base).
        if (debug != nullptr) {
            EXPECT_TRUE(debug->write("SETS", static_cast<const EngineParams&>(f.settings)));
            EXPECT_TRUE(debug->write("OBSR", r));
            EXPECT_TRUE(debug->write("OBSB", b));
            written->push_back(r);
            written->push_back(b);
        }
        // The slow result is scored, not the fast one. Its error code is a pointer that may be
        // null, which counts as 0.
        const UserData::DataOut* o = f.app->runSlowPos(b, f.settings, nullptr, nullptr, nullptr);
        f.score.add(k, b.msOfDay, *o, o->errorCode ? *o->errorCode : 0);
    }
    return f.score.finish("facade, delay mode, sec " + std::to_string(sec));
}

}  // namespace

TEST(RtkRealData, FacadeDelayMode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // A folder of its own: several checkouts may run this test at once.
    const testsupport::TempDir dir("rtk-facade");
    const std::string file = dir / "rtk_slow_facade.dbg";
    std::vector<RecState> written;
    {
        // The inner block ends the writer's life before PacketReader opens the file.
        RecStateDebug debug(file);
        checkFixed(runDelayMode(data, 0, &debug, &written), true);
    }
    checkFixed(runDelayMode(data, 1), true);

    // Three packets per slow run, each whole; the rover and base records decode to what was written.
    PacketReader reader(file);
    std::string tag;
    std::vector<uint8_t> payload;
    std::size_t runs = 0;
    const char* tags[3] = {"SETS", "OBSR", "OBSB"};
    for (int n = 0; reader.next(tag, payload); ++n) {
        ASSERT_EQ(tag, tags[n % 3]) << n;
        if (n % 3 == 0)
            continue;
        // Packet n is the settings, rover or base record for n % 3 of 0, 1 or 2, and runs goes up
        // after the base record. Packet 5, the base of the second run, gives 2 * 1 + 2 - 1 = 3,
        // the fourth kept record. The bound is checked before the vector is indexed.
        ASSERT_LT(static_cast<std::size_t>(2 * runs + n % 3 - 1), written.size());
        expectRecState(payload, written[2 * runs + n % 3 - 1], tag + " " + std::to_string(runs));
        if (n % 3 == 2)
            ++runs;
    }
    EXPECT_EQ(reader.at, reader.bytes.size());  // nothing broken or left over
    EXPECT_EQ(runs * 2, written.size());
    EXPECT_GE(runs, 290u);
}

// Extrapolation mode: a base epoch every 5 s, its slow run just before the rover epoch 2 s later,
// so the fast path adopts each solution at an age of 2 s and re-anchors itself after 5 s.
TEST(RtkRealData, FacadeExtrapolationMode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    FacadeRun f(data);
    RecState r, b;
    int compared = 0, fixed = 0;
    double maxH = 0.0, maxV = 0.0;
    bool started = false;
    for (int k = 0; k < f.epochs(); ++k) {
        const util::DateTime t = f.rover.epochs[k].epoch;
        const util::DateTime baseTime = t.addSeconds(-2.0);
        // Rounded to whole milliseconds, since the seconds are floating point and the modulo test
        // needs an exact integer. A rover epoch at 37 s has its base time at 35 s, or 35000 ms,
        // and triggers a slow run; one at 38 s does not.
        const int baseMs = static_cast<int>(baseTime.time().toSecondOfDay() * 1000.0 + 0.5);
        f.roverEpoch(k, r);
        // baseEpoch comes last in the condition because it uses up base epochs when called. The
        // test on k keeps the base time from falling before the first rover epoch.
        if (baseMs % 5000 == 0 && k >= 2 && f.baseEpoch(baseTime, t, b))
            f.app->runSlowPos(b, f.settings, nullptr, nullptr, nullptr);
        const UserData::DataOut* o = f.app->runFastPos(r, f.settings);
        // Stays true once a fixed reference has been seen, so a later loss of the reference shows
        // up as missing fixed epochs instead of being left out of the comparison.
        started = started || (f.app->referenceTime() != -1 && f.app->referenceFixed());
        if (!started)
            continue;
        ++compared;
        double de, dn, du, e3;
        f.score.enu(o->position, de, dn, du, e3);
        if (std::getenv("ZEK_RTK_TRACE"))
            std::printf("fast %d st %d valid %d e %.4f n %.4f u %.4f\n", k, o->status, o->valid, de, dn, du);
        if (!o->valid || o->status != 4)
            continue;
        ++fixed;
        maxH = std::max(maxH, std::hypot(de, dn));
        maxV = std::max(maxV, std::fabs(du));
    }
    std::printf("facade, extrapolation mode: compared %d, fixed %d, max H %.4f V %.4f m\n", compared, fixed, maxH, maxV);
    EXPECT_GE(compared, 250);
    EXPECT_GE(fixed, 0.95 * compared);
    EXPECT_LE(maxH, 0.02);
    EXPECT_LE(maxV, 0.04);
}

// A slow solution whose error forbids it as an extrapolation base (here: the PDOP limit, error 6)
// is not handed to the fast path, unless hardamp is on; in the rare mode every second one is not.
TEST(RtkRealData, FacadeWithholdsSolutionsThatCannotBeExtrapolated) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    for (bool hardamp : {false, true}) {
        FacadeRun f(data);
        // A limit no real satellite geometry can meet, so that nearly every slow solution ends
        // with error 6.
        f.settings.pdopLimit = 0.1;
        f.settings.hardamp = hardamp;
        RecState r, b;
        int slowRuns = 0, code6 = 0;
        for (int k = 0; k < 30; ++k) {
            f.roverEpoch(k, r);
            if (f.baseEpoch(f.rover.epochs[k].epoch, f.rover.epochs[k].epoch, b)) {
                // The rover is passed in directly, so here the slow run can come before the fast
                // path has seen the epoch. The fast run right after it gets the chance to adopt
                // the new solution.
                const UserData::DataOut* o = f.app->runSlowPos(b, f.settings, &r, nullptr, nullptr);
                ++slowRuns;
                code6 += o->errorCode != nullptr && *o->errorCode == 6;
            }
            f.app->runFastPos(r, f.settings);
        }
        EXPECT_EQ(slowRuns, 30);
        EXPECT_GE(code6, 25) << hardamp;
        // -1 means the fast path never received a reference. That must hold with hardamp off,
        // while with it on the same flawed solutions have to arrive.
        EXPECT_EQ(f.app->referenceTime() != -1, hardamp);
    }

    // In the rare mode every second slow run is not handed over.
    FacadeRun f(data);
    f.settings.sec = AmpClient::Rare;
    RecState r, b;
    int changes = 0, last = -1;
    for (int k = 0; k < 30; ++k) {
        f.roverEpoch(k, r);
        if (f.baseEpoch(f.rover.epochs[k].epoch, f.rover.epochs[k].epoch, b))
            f.app->runSlowPos(b, f.settings, &r, nullptr, nullptr);
        f.app->runFastPos(r, f.settings);
        // last starts at -1, so the first adopted reference counts as a change too. Handing over
        // every second one of 30 slow runs gives 15 changes, and the limits of 14 and 16 leave
        // room for one at either end.
        changes += f.app->referenceTime() != last;
        last = f.app->referenceTime();
    }
    EXPECT_GE(changes, 14);
    EXPECT_LE(changes, 16);
}

// With so on, a fixed reference is kept against float slow solutions until they are older than
// experiod seconds (counted from the reference); with so off the first float one is adopted.
TEST(RtkRealData, FacadeKeepsAFixedReferenceAgainstYoungFloats) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    for (bool so : {true, false}) {
        FacadeRun f(data);
        f.settings.so = so;
        f.settings.experiod = 3;
        RecState r, b;
        std::vector<int> refTimes;
        bool fixedAt9 = false;
        for (int k = 0; k < 16; ++k) {
            // Only the slow run gets the changed mode; the fast path keeps f.settings throughout.
            // The switch to float after epoch 9 therefore reaches it solely through the solutions
            // it is offered.
            EngineParamsExtended slow = f.settings;
            slow.posMode = k < 10 ? 2 : 1;  // float slow solutions from epoch 10 on
            f.roverEpoch(k, r);
            int status = -1;
            if (f.baseEpoch(f.rover.epochs[k].epoch, f.rover.epochs[k].epoch, b))
                status = f.app->runSlowPos(b, slow, &r, nullptr, nullptr)->status;
            const UserData::DataOut* fast = f.app->runFastPos(r, f.settings);
            refTimes.push_back(f.app->referenceTime());
            if (std::getenv("ZEK_RTK_TRACE"))
                std::printf("so %d epoch %d slow %d fast %d/%d reference %d fixed %d\n", so, k, status, fast->valid,
                            fast->status, f.app->referenceTime(), f.app->referenceFixed());
            if (k == 9)
                fixedAt9 = f.app->referenceFixed();
        }
        // The ages below are counted from the reference of epoch 9, so without a fixed one there
        // the rest would prove nothing.
        ASSERT_TRUE(fixedAt9);
        const int t9 = refTimes[9];
        if (so) {
            // Ages 1, 2 and 3 s keep the fixed reference; 4 s replaces it.
            EXPECT_EQ(refTimes[10], t9);
            EXPECT_EQ(refTimes[12], t9);
            EXPECT_EQ(refTimes[13], t9 + 4000);
        } else {
            // Reference times are in milliseconds and the epochs are 1 s apart, so adopting the
            // first float solution moves the time on by 1000.
            EXPECT_EQ(refTimes[10], t9 + 1000);
        }
        // By the last epoch both settings have moved to a float reference; keeping the fixed one
        // only delays this.
        EXPECT_FALSE(f.app->referenceFixed());
    }
}

// The integrity monitor on consecutive epochs of the base receiver: quiet while the antenna stays,
// an alert within two epochs while the epochs are moved on a 1 m circle (about 1.4 m between
// epochs), and quiet again after the time-out; without mvto a level-2 episode does not end.
TEST(RtkRealData, SentryOnTheBaseReceiver) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    for (bool mvto : {true, false}) {
        FacadeRun f(data);
        SentryParams cfg;
        cfg.enabled = true;
        cfg.brd = 0.03;
        cfg.timeoutSec = 10;
        cfg.mvto = mvto;
        Sentry sentry(cfg);
        const int moveFrom = 100, moveTo = 110;  // epochs moved on the circle
        RecState previous, current, a, b;
        int firstFixed = -1, quiet = 0, quietCompared = 0, firstAlert = -1, lastAlert = -1, floats = 0, lastLevel = -1;
        int levelAfterTimeout = -1, levelJustBefore = -1;
        for (std::size_t k = 0; k < f.base.epochs.size(); ++k) {
            const util::DateTime t = f.base.epochs[k].epoch;
            if (!f.baseEpoch(t, t, current))
                continue;
            const int kk = static_cast<int>(k);
            // Switches the movement on for epochs 100 to 109 in the configuration object that
            // sentry was built from. It has to happen before this epoch's calls.
            cfg.cemu = kk >= moveFrom && kk < moveTo;
            // The calls keep a fixed order within an epoch: initAlert with its time, defineAlert
            // on the pair if there is a previous epoch, then updateAlert, and getAlert last to
            // read the result.
            sentry.initAlert(current.msOfDay);
            if (previous.hasData) {
                // defineAlert takes pointers to non-const records, so it works on copies. current
                // becomes previous for the next epoch and must reach it unchanged.
                a = current;
                b = previous;
                sentry.defineAlert(&a, &b);
            }
            sentry.updateAlert();
            int level, time, other, countFloat;
            sentry.getAlert(level, time, other, countFloat);
            previous = current;
            lastLevel = level;
            floats = countFloat;
            if (std::getenv("ZEK_RTK_TRACE"))
                std::printf("sentry %d state %d level %d other %d float %d\n", kk, sentry.epochState(), level, other, countFloat);
            // Until the monitor first reports state 0, each epoch must show level 14; the epoch
            // that reaches state 0 must already show level 0. This start-up phase is left out of
            // the quiet count.
            if (firstFixed < 0) {
                EXPECT_EQ(level, sentry.epochState() == 0 ? 0 : 14) << kk;
                if (sentry.epochState() == 0)
                    firstFixed = kk;
                continue;
            }
            // With the first fixed epoch at 9 at the latest, a full record leaves epochs 10 to 99,
            // 90 in all, which is where the demand for at least 80 gets its margin.
            if (kk < moveFrom) {
                ++quietCompared;
                quiet += level == 0;
            }
            if (kk >= moveFrom && sentry.epochState() != 0) {
                if (firstAlert < 0)
                    firstAlert = kk;
                lastAlert = kk;
            }
            // lastAlert moves with each new alert, so these two samples are taken again and the
            // ones after the final alert stand. The time-out is 10 s at 1 Hz: with a last alert at
            // 110, epoch 120 must still show level 2 and epoch 121 the level after the time-out.
            if (lastAlert >= 0 && kk == lastAlert + 10)
                levelJustBefore = level;
            if (lastAlert >= 0 && kk == lastAlert + 11)
                levelAfterTimeout = level;
        }
        std::printf("sentry, mvto %d: first fixed %d, quiet %d of %d, first alert %d, last alert %d, float episodes %d\n",
                    mvto ? 1 : 0, firstFixed, quiet, quietCompared, firstAlert, lastAlert, floats);
        EXPECT_GE(firstFixed, 0);
        EXPECT_LT(firstFixed, 10);
        EXPECT_GE(quietCompared, 80);
        EXPECT_GE(quiet, 0.95 * quietCompared);
        EXPECT_GE(firstAlert, moveFrom);
        EXPECT_LE(firstAlert, moveFrom + 1);
        // Epoch 110 may still alert, because it is back at the true place while the epoch before
        // it was moved, which makes one more step between neighbours.
        EXPECT_LE(lastAlert, moveTo);
        // The count read at the last epoch: the start-up phase is the single float episode, and
        // the movement must not add another.
        EXPECT_EQ(floats, 1);
        EXPECT_EQ(levelJustBefore, 2);
        EXPECT_EQ(levelAfterTimeout, mvto ? 0 : 2);
        if (!mvto) {
            EXPECT_EQ(lastLevel, 2);
        }
    }
}

TEST(RtkRealData, MosaicGpsGalileoQzss) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    checkFixed(runPair(kMosaicGej, data), true);
}

TEST(RtkRealData, MosaicAllSystems) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    checkFixed(runPair(mosaicAll(), data), true);
}

TEST(RtkRealData, Geonet) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // The false picks the looser branch of checkFixed, with at least 100 epochs in the set and
    // quantiles in place of the maxima.
    checkFixed(runPair(kGeonet, data), false);
}

TEST(RtkRealData, GeonetFloatOnly) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    checkFloat(runPair(floatOnly(kGeonet), data), 0.3, 0.15);
}

TEST(RtkRealData, MosaicFloatOnly) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // Both system choices share the same limits, so adding constellations must not make the float
    // solution worse than the bound set for three.
    checkFloat(runPair(floatOnly(kMosaicGej), data), 0.4, 0.2);
    checkFloat(runPair(floatOnly(mosaicAll()), data), 0.4, 0.2);
}
