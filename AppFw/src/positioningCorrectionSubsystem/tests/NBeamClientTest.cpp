/*
 * Drives the laser height aid's client with simulated sensor records and sites, and checks the
 * commands it sends, the transmitter it picks, the heights it computes and the calibrations it
 * fits. An Aid bundles parameters, client and a recording sensor; tests write parameters directly,
 * feed angle records through update, then call selectId, combine, transmCalib or calibration.
 * Results come back as return codes, in the solution and in the same parameters, so bridging and
 * calibration state carries over between calls on one Aid. Sites and params.id count transmitters
 * from 0, while sensor records, select texts and sol.id count from 1.
 */
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NBeamGeometry.h"

#include "positioningCorrectionSubsystem/nbeam/NBeamClient.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

// Reads the selection state straight from the client's atomics, so the search tests need not infer
// it from command texts, and plants an angle correction without running a calibration first.
class NBeamClientProbe {
  public:
    static int chosen(const NBeamClient& c) { return c.chosenId.load(); }
    static int step(const NBeamClient& c) { return c.searchStep.load(); }
    static void setCorr(NBeamClient& c, int i, double v) { c.angleCorr[i] = v; }
};

namespace {

using namespace nbeam_test;

// Logs what the client writes and to which port. With plugged false it reports 0 bytes and logs
// nothing, so an empty log can mean either that no command was tried or that none was taken.
struct RecordingSensor : NBeamSensor {
    std::vector<std::string> writes;
    std::vector<int> ports;
    bool plugged = true;
    unsigned long long write(int iface, const char* data, unsigned long long length) override {
        if (!plugged)
            return 0;
        writes.emplace_back(data, static_cast<std::size_t>(length));
        ports.push_back(iface);
        return length;
    }
};

// The number is the sensor's own, counted from 1; 0 stands for no transmitter. Fields other than
// id and angle keep their defaults.
Ndata record(int number, double angle) {
    Ndata nd;
    nd.id = static_cast<std::uint8_t>(number);
    nd.angle = angle;
    return nd;
}

// The client is built from params and aux, and members initialise in declaration order, so both
// must stay declared above it.
struct Aid {
    NBEAM_PARAMS params;
    NBeamAux aux;
    NBeamClient client{params, aux};
    RecordingSensor sensor;

    Aid() {
        params.mode = true;
        params.cur = 1;  // entered positions
        client.setSensor(&sensor);
    }
    // The index counts from 0, so feed(1, ...) belongs to site(0, ...).
    void site(int index, const Vect3d& p) {
        for (int i = 0; i < 3; ++i)
            params.fixXyz[index][i] = p[i];
    }
    // Ten records at 10 Hz ending at t.
    void feed(int number, double angle, double t) {
        // Counts down so that time runs forward: for t = 1000.9 the records carry 1000.0, 1000.1
        // and so on up to 1000.9.
        for (int i = 9; i >= 0; --i) {
            // A new record for every call, because update writes its corrected or rejected angle
            // back into the one it is given.
            Ndata nd = record(number, angle);
            client.update(t - 0.1 * i, nd, false);
        }
    }
};

// Variance is 1e-4 across the up direction (1 cm) and 1e-4 + 3e-4 = 4e-4 along it (2 cm), with no
// correlation between the two. A change to the height variance therefore shows up separately from
// the horizontal one.
void covariance(const Vect3d& p, double (&cov)[3][3]) {
    const Vect3d u = upOf(p);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cov[i][j] = (i == j ? 1e-4 : 0.0) + 3e-4 * u[i] * u[j];
}

// Computes v' cov v, which is the variance along v when v has unit length.
double quad(const double (&cov)[3][3], const Vect3d& v) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s += v[i] * cov[i][j] * v[j];
    return s;
}

// ---- sensor commands --------------------------------------------------------------------------

TEST(NBeamCommands, ChecksumsAndTexts) {
    const struct {
        int index;
        const char* text;
    } cases[] = {{0, "%NSP>R%a,1,@26\r\n"}, {1, "%NSP>R%a,2,@E6\r\n"}, {2, "%NSP>R%a,3,@A6\r\n"}, {3, "%NSP>R%a,4,@67\r\n"}};
    for (const auto& c : cases) {
        // Sixteen characters and one spare byte; the comparison passes the length explicitly, so
        // it does not depend on a terminator.
        char text[17];
        NBeamClient::selectText(c.index, text);
        EXPECT_EQ(std::string(text, 16), c.text);
    }
    // The sum covers the five bytes between "%NSP>R%" and the two hex digits. Rotating left by two
    // bits and xoring each byte gives 61, A9, 97, 72, 89, and a last rotation turns 89 into 26,
    // the digits in the first select text.
    EXPECT_EQ(NBeamClient::cs(reinterpret_cast<const std::uint8_t*>("a,1,@"), 5), 0x26);
    EXPECT_EQ(NBeamClient::cs(reinterpret_cast<const std::uint8_t*>("a,F,@"), 5), 0xFB);
    // With length zero the pointer must not be read, and the sum stays at its start value of 0.
    EXPECT_EQ(NBeamClient::cs(nullptr, 0), 0);
    EXPECT_EQ(std::string(NBeamClient::kAutoText).size(), 16u);
}

TEST(NBeamCommands, SwitchSendsTheSelectAndTheAzimuthHint) {
    Aid aid;
    aid.params.port = 1;
    // Azimuths in degrees by transmitter index, with 1e99 for unknown. Going from index 1 to index
    // 0 turns by -170 - 170 = -340, which wraps to +20 and is sent as "020".
    double az[4] = {-170.0, 170.0, 1e99, 1e99};
    EXPECT_EQ(aid.client.sendSwitchIdAng(0, 1, az), 0);
    ASSERT_EQ(aid.sensor.writes.size(), 2u);
    EXPECT_EQ(aid.sensor.writes[0], "%NSP>R%a,1,@26\r\n");
    const std::string hint = aid.sensor.writes[1];
    ASSERT_EQ(hint.size(), 18u);
    EXPECT_EQ(hint.substr(0, 14), "%NSP>R%g,020,@");
    char cs[3];
    // Skips the seven characters of "%NSP>R%" and sums the seven of "g,020,@", so the hint follows
    // the same checksum rule as the select text.
    std::snprintf(cs, sizeof cs, "%02X", NBeamClient::cs(reinterpret_cast<const std::uint8_t*>(hint.data() + 7), 7));
    EXPECT_EQ(hint.substr(14), std::string(cs) + "\r\n");
    EXPECT_EQ(aid.sensor.ports[0], 1);

    // An unknown tracked azimuth or transmitter: only the select command.
    aid.sensor.writes.clear();
    aid.client.sendSwitchIdAng(1, 2, az);
    aid.client.sendSwitchIdAng(1, 255, az);
    // Two calls and two writes: a hint from either call would have raised the count.
    EXPECT_EQ(aid.sensor.writes.size(), 2u);
    // No sensor port: nothing.
    aid.params.port = 0;
    aid.sensor.writes.clear();
    aid.client.sendSwitchIdAng(0, 1, az);
    aid.client.updateId();
    EXPECT_TRUE(aid.sensor.writes.empty());
}

// ---- selection --------------------------------------------------------------------------------

TEST(NBeamSelection, RanksByExpectedHeightErrorWithHysteresis) {
    Aid aid;
    aid.params.port = 1;
    const Vect3d rover = ecef(kLat, kLon, kHgt);
    EXPECT_EQ(aid.client.selectId(rover), -1);  // no transmitter known
    aid.site(2, fromLocal(rover, 30, 40, -1));
    aid.site(1, fromLocal(rover, -40, -30, -1));  // same distance and height: the lower index wins
    // The list is a bit mask with bit i for transmitter i. With 0 even the transmitters that have
    // positions are out; 15 lets in all four.
    aid.params.list = 0;
    EXPECT_EQ(aid.client.selectId(rover), -1);
    EXPECT_TRUE(aid.sensor.writes.empty());

    aid.params.list = 15;
    EXPECT_EQ(aid.client.selectId(rover), 1);
    ASSERT_EQ(aid.sensor.writes.size(), 1u);  // the sensor tracks none yet: no azimuth hint
    EXPECT_EQ(aid.sensor.writes[0], "%NSP>R%a,2,@E6\r\n");

    // Transmitter 3 half a metre nearer: the chosen one keeps its one-metre bonus.
    aid.site(2, fromLocal(rover, 29.7, 39.6, -1));
    aid.sensor.writes.clear();
    // The horizontal distances are now 49.5 m and 50 m, a gain smaller than the bonus. 255 reports
    // that the choice stands, which differs from -1 for no candidate at all.
    EXPECT_EQ(aid.client.selectId(rover), 255);
    EXPECT_TRUE(aid.sensor.writes.empty());
    // Two metres nearer: it takes over, with the hint once the sensor names a transmitter.
    aid.client.setOffsetsAndId(0, 0, 0, 1);
    // hypot(28.8, 38.4) is 48 m, so the gain of 2 m beats the one-metre bonus.
    aid.site(2, fromLocal(rover, 28.8, 38.4, -1));
    EXPECT_EQ(aid.client.selectId(rover), 2);
    ASSERT_EQ(aid.sensor.writes.size(), 2u);
    EXPECT_EQ(aid.sensor.writes[0], "%NSP>R%a,3,@A6\r\n");
    // The bearings of (-40, -30) and (28.8, 38.4) lie about 164 degrees apart, so the three digits
    // of the hint begin with 1.
    EXPECT_EQ(aid.sensor.writes[1].substr(0, 10), "%NSP>R%g,1");
}

// A sensor plugged in after the receiver first chose: the select text goes out once it can.
TEST(NBeamSelection, SelectTextRepeatedUntilTheSensorTakesIt) {
    Aid aid;
    aid.params.port = 1;
    const Vect3d rover = ecef(kLat, kLon, kHgt);
    aid.site(0, fromLocal(rover, 30, 40, -1.5));
    aid.sensor.plugged = false;
    // Both calls settle on transmitter 0 while the sensor takes no bytes, so the choice exists but
    // its command is still owed.
    aid.client.selectId(rover);
    aid.client.selectId(rover);
    EXPECT_TRUE(aid.sensor.writes.empty());
    aid.sensor.plugged = true;
    // The choice has not changed, yet the index comes back instead of 255 because the owed command
    // goes out in this call.
    EXPECT_EQ(aid.client.selectId(rover), 0);
    EXPECT_EQ(aid.client.selectId(rover), 255) << "chosen, not yet confirmed by the sensor";
    // Comparing the whole list also proves that the text went out once and was not repeated by the
    // following call.
    EXPECT_EQ(aid.sensor.writes, std::vector<std::string>{"%NSP>R%a,1,@26\r\n"});
}

// Both searches run only as far as selectId is called: update records whether there is beam, and
// the next selectId acts on it by sending a command.
TEST(NBeamSelection, SearchModes) {
    const Vect3d rover = ecef(kLat, kLon, kHgt);
    // Mode 2: without beam for more than 4 s the second, then the third, then the first again.
    {
        Aid aid;
        aid.params.port = 1;
        aid.params.any = 2;
        aid.site(0, fromLocal(rover, 10, 0, -1));
        aid.site(1, fromLocal(rover, 20, 0, -1));
        aid.site(2, fromLocal(rover, 30, 0, -1));
        EXPECT_EQ(aid.client.selectId(rover), 0);
        std::vector<int> commanded;
        for (int round = 0; round < 3; ++round) {
            // The 41 records span 0.0 to 4.0 s, and number 0 means that no transmitter is seen.
            // Time starts again at 0 in every round, and each round must still advance the search
            // by one step.
            for (int i = 0; i < 41; ++i) {
                Ndata nd = record(0, 1.0);
                aid.client.update(0.1 * i, nd, false);
            }
            // Clearing the log here ties the assertion below to the command of this round.
            aid.sensor.writes.clear();
            commanded.push_back(aid.client.selectId(rover));
            ASSERT_FALSE(aid.sensor.writes.empty());
        }
        EXPECT_EQ(commanded, (std::vector<int>{1, 2, 0}));
        EXPECT_EQ(NBeamClientProbe::step(aid.client), 0);
    }
    // Mode 1: one automatic selection per 4 s without beam; 60 s of beam ends the search.
    {
        Aid aid;
        aid.params.port = 1;
        aid.params.any = 1;
        aid.site(0, fromLocal(rover, 10, 0, -1));
        aid.client.selectId(rover);
        int autos = 0;
        for (int i = 0; i < 100; ++i) {
            // The number is valid here but 99 degrees is outside the usable range, so the record
            // counts as time without beam.
            Ndata nd = record(1, 99.0);  // no usable beam
            aid.client.update(0.1 * i, nd, false);
            aid.sensor.writes.clear();
            aid.client.selectId(rover);
            for (const std::string& w : aid.sensor.writes)
                autos += w == NBeamClient::kAutoText;
        }
        // The loop ends at 9.9 s, which leaves room for two waits of 4 s and not for a third.
        EXPECT_EQ(autos, 2);  // at 4.1 s and 8.2 s
        // During an automatic search the sensor picks the transmitter, so the client holds no
        // choice of its own.
        EXPECT_EQ(NBeamClientProbe::chosen(aid.client), -1);
        // 601 records at 0.1 s run from 20.0 to 80.0, a span of 60 s; fewer would leave the search
        // running.
        for (int i = 0; i < 601; ++i) {
            Ndata nd = record(1, 1.0);
            aid.client.update(20.0 + 0.1 * i, nd, false);
        }
        aid.client.selectId(rover);  // ends the search
        aid.sensor.writes.clear();
        // Ranking resumes only in the call after the one that ends the search, so the choice goes
        // from -1 to 0 here and its select text is sent.
        EXPECT_EQ(aid.client.selectId(rover), 0);
        ASSERT_FALSE(aid.sensor.writes.empty());
        EXPECT_EQ(aid.sensor.writes[0], "%NSP>R%a,1,@26\r\n");
    }
}

// ---- height -----------------------------------------------------------------------------------

TEST(NBeamHeight, AidedPositionIsTheLaserHeightAlongTheUp) {
    // Both settings must agree here because the ten records hold one constant angle, which leaves
    // nothing to differ over time.
    for (bool extr : {true, false}) {
        SCOPED_TRACE(extr);
        Aid aid;
        aid.params.id = 0;
        aid.params.extr = extr;
        const Vect3d rover = ecef(kLat, kLon, kHgt);
        const Vect3d site = fromLocal(rover, 30, 40, -1.5);
        aid.site(0, site);
        // The angle is that of a sensor 3 cm below the rover position, so the aid has to move the
        // position down by 0.03 m.
        aid.feed(1, beamAngle(site, rover, 0.03), 1000.9);

        Vect3d pos = rover;
        double cov[3][3];
        covariance(rover, cov);
        // Kept apart because combine overwrites the covariance it is given.
        double before[3][3];
        covariance(rover, before);
        NBeamSol sol;
        ASSERT_EQ(aid.client.combine(pos, cov, 1000.95, sol, true), 1);
        const Vect3d d = pos - rover;
        const Vect3d up = upOf(rover);
        EXPECT_NEAR(d * up, -0.03, 1e-3);
        EXPECT_LT((d - up * (d * up)).norm2(), 1e-3);
        EXPECT_NEAR(sol.nAlt, kHgt - 0.03, 1e-3);
        // The solution reports both heights: hgt stays the GNSS one, nAlt is the laser one.
        EXPECT_NEAR(sol.hgt, kHgt, 1e-6);
        EXPECT_EQ(sol.id, 1);
        EXPECT_EQ(sol.status, 0);
        EXPECT_NEAR(sol.nSigma, std::sqrt(2.5e-6), 1e-12);  // the model's floor at 50 m
        // The height variance is replaced, not blended: weighting 4e-4 with 2.5e-6 would give
        // about 2.48e-6 and miss the 1e-12 tolerance. The east variance has to stay at 1e-4.
        EXPECT_NEAR(quad(cov, up), sol.nSigma * sol.nSigma, 1e-12);
        EXPECT_NEAR(quad(cov, eastOf(rover)), quad(before, eastOf(rover)), 1e-12);
    }
}

// Each case starts from a setup that would give an aided height and then changes what its name
// says. A status letter does not always block the aid: "over thr" reports 'd' and still returns 1
// unless thrblock is set, and a sensor error takes over errInf while status keeps its letter.
TEST(NBeamHeight, StatusCodes) {
    const Vect3d rover = ecef(kLat, kLon, kHgt);
    const Vect3d site = fromLocal(rover, 30, 40, -1.5);
    const double angle = beamAngle(site, rover, 0.0);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture and must work
        // through the Aid they receive.
        void (*setup)(Aid&);
        int result;
        std::uint8_t status;
        std::uint8_t errInf;
    };
    const Case cases[] = {
        {"mode off", [](Aid& a) { a.params.mode = false; }, 0, 'g', 'g'},
        {"not listed", [](Aid& a) { a.params.list = 0x0E; }, 0, 'h', 'h'},
        {"no position", [](Aid& a) { a.site(0, Vect3d()); }, 0, 'j', 'j'},
        {"calibrating", [](Aid& a) { a.params.clbRun[0] = true; }, 0, 'i', 'i'},
        {"no event", [](Aid& a) { a.params.surv = false; }, 0, 'e', 'e'},
        {"over thr", [](Aid& a) { a.params.thr = 0.01; a.feed(1, 0.0, 1000.9); }, 1, 'd', 'd'},
        {"thr blocks", [](Aid& a) { a.params.thr = 0.01; a.params.thrblock = true; a.feed(1, 0.0, 1000.9); }, 0, 'd', 'd'},
        {"sensor error, no event", [](Aid& a) { a.params.surv = false; a.aux.errInf = 7; }, 1, 'e', 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Aid aid;
        aid.params.id = 0;
        aid.site(0, site);
        aid.feed(1, angle, 1000.9);
        // Runs after the normal feed, so the threshold cases can feed again with angle 0.0. A
        // level beam from a site 1.5 m below the rover puts the height about 1.5 m off, far over
        // 0.01.
        c.setup(aid);
        Vect3d pos = rover;
        double cov[3][3];
        covariance(rover, cov);
        NBeamSol sol;
        EXPECT_EQ(aid.client.combine(pos, cov, 1000.95, sol, true), c.result);
        EXPECT_EQ(sol.status, c.status);
        EXPECT_EQ(sol.errInf, c.errInf);
        if (c.result == 0) {
            // Compared exactly, because a refused aid must leave the position untouched, not
            // merely close.
            EXPECT_EQ((pos - rover).norm2(), 0.0);
        }
    }
    // No record for more than 60 s: no angle ('k').
    Aid aid;
    aid.params.id = 0;
    aid.site(0, site);
    aid.feed(1, angle, 1000.9);
    Vect3d pos = rover;
    double cov[3][3];
    covariance(rover, cov);
    NBeamSol sol;
    // The last record is 69.1 s old at this epoch. The transmitter number is still reported even
    // though there is no angle.
    EXPECT_EQ(aid.client.combine(pos, cov, 1070.0, sol, true), 0);
    EXPECT_EQ(sol.status, 'k');
    EXPECT_EQ(sol.id, 1);
}

// Two transmitters about a rover, bridging on: each epoch uses transmitter `number` (1 or 2)
// with the sensor `below` metres under the GNSS position `at`.
struct Bridge : Aid {
    Vect3d rover;
    Vect3d sites[2];
    Bridge(double height, std::uint32_t type) : rover(ecef(kLat, kLon, height)) {
        params.bridging = true;
        params.type = type;
        // Far above the 10.5 m offset used in the last case, so the threshold plays no part in
        // these tests.
        params.thr = 100;
        sites[0] = fromLocal(rover, 30, 40, -1.5);
        sites[1] = fromLocal(rover, -40, 20, -2.0);
        site(0, sites[0]);
        site(1, sites[1]);
    }
    // A negative `below` puts the sensor above `at`. Calls on one Bridge need rising times; steps
    // of 1 s keep each batch of ten records after the previous one.
    int epoch(int number, const Vect3d& at, double below, double t, Vect3d& pos, NBeamSol& sol) {
        params.id = static_cast<std::uint8_t>(number - 1);
        feed(number, beamAngle(sites[number - 1], at, below), t);
        // Every epoch starts from the plain GNSS position, so an offset seen later can only come
        // from the bridge state kept in params.
        pos = at;
        double cov[3][3];
        covariance(at, cov);
        return client.combine(pos, cov, t + 0.05, sol, true);
    }
};

TEST(NBeamHeight, BridgingCarriesTheOldHeightAcrossAChange) {
    for (std::uint32_t type : {0u, 1u}) {
        SCOPED_TRACE(type);
        Bridge b(100.10, type);
        Vect3d pos;
        NBeamSol sol;
        ASSERT_EQ(b.epoch(1, b.rover, -0.10, 1000.9, pos, sol), 1);  // 100.20
        EXPECT_NEAR(heightOf(pos), 100.20, 1e-3);
        ASSERT_EQ(b.epoch(2, b.rover, 0.05, 1001.9, pos, sol), 1);  // 100.05
        // The old transmitter gave 100.20 and the new one gives 100.05, so the jump is 0.15. It is
        // added to the position while nAlt keeps the new transmitter's own height.
        EXPECT_NEAR(b.params.jumpValue, 0.15, 1e-3);
        EXPECT_EQ(b.params.jumpNid, 1);
        EXPECT_NEAR(sol.nAlt, 100.05, 1e-3);
        EXPECT_NEAR(heightOf(pos), 100.20, 1e-3);  // at the change point the offset is whole
        const double length = b.params.njumpLength;
        // The fade length is the distance to the new transmitter, here sqrt(40² + 20² + 2²), about
        // 44.8 m.
        EXPECT_NEAR(length, (pos - b.sites[1]).norm2(), 0.2);

        // Moved 20 m on: the constant offset stays, the fading one has lost 0.5 * 20 / length.
        ASSERT_EQ(b.epoch(2, fromLocal(b.rover, 20, 0, 0), 0.05, 1002.9, pos, sol), 1);
        // Measured from the stored change point at laser height. For about 20 m the fading type
        // leaves 0.15 * (1 - 0.5 * 20 / 44.8), about 0.117 m; the constant type leaves 0.15 m.
        const double dist = (ecef(sol.lat / kDeg, sol.lon / kDeg, sol.nAlt) - Vect3d(b.params.nbridgeXyz)).norm2();
        const double expected = type == 0 ? 0.15 : 0.15 * (1.0 - 0.5 * dist / length);
        EXPECT_NEAR(heightOf(pos) - sol.nAlt, expected, 1e-3);
    }
    // A jump of 10 m or more is not bridged.
    Bridge b(100.0, 0);
    Vect3d pos;
    NBeamSol sol;
    ASSERT_EQ(b.epoch(1, b.rover, -10.5, 1000.9, pos, sol), 1);
    ASSERT_EQ(b.epoch(2, b.rover, 0.0, 1001.9, pos, sol), 1);
    // The heights 110.5 and 100.0 differ by 10.5 m, and 999 marks that no bridge is active.
    EXPECT_EQ(b.params.jumpNid, 999);
}

TEST(NBeamIntakeRecord, CorrectionLimitAndChannelChanges) {
    Aid aid;
    aid.site(0, ecef(kLat, kLon, kHgt));
    aid.params.id = 0;
    const Vect3d rover = ecef(kLat, kLon, kHgt);
    const Vect3d site = fromLocal(rover, 30, 40, -1.5);
    aid.site(0, site);
    // A stored correction of 0.002 rad is beyond the limit of 1/684 rad: nothing is added.
    NBeamClientProbe::setCorr(aid.client, 0, 0.002);
    Ndata nd = record(1, 2.0);
    aid.client.update(10.0, nd, true);
    EXPECT_DOUBLE_EQ(nd.angle, 2.0);
    // 0.001 rad is under the limit of about 0.00146 rad, so it is added after conversion to
    // degrees: 2.0 becomes about 2.0573.
    NBeamClientProbe::setCorr(aid.client, 0, 0.001);
    nd = record(1, 2.0);
    aid.client.update(10.05, nd, true);
    EXPECT_NEAR(nd.angle, 2.0 + 0.001 / kDeg, 1e-12);
    nd = record(1, 2.0);
    // The last argument switches the correction: with false the stored 0.001 rad is left out.
    aid.client.update(10.08, nd, false);
    EXPECT_DOUBLE_EQ(nd.angle, 2.0);
    aid.client.clearAngleCorr();
    nd = record(1, 2.0);
    aid.client.update(10.09, nd, true);
    EXPECT_DOUBLE_EQ(nd.angle, 2.0);
    // An angle out of range is replaced by NaN in the caller's record, and so is a good angle
    // whose transmitter number is 0.
    Ndata bad = record(1, 85.0);
    aid.client.update(10.1, bad, true);
    EXPECT_TRUE(std::isnan(bad.angle));
    Ndata none = record(0, 2.0);
    aid.client.update(10.2, none, false);
    EXPECT_TRUE(std::isnan(none.angle));

    NBeamAux aux;
    const std::uint8_t channels[] = {3, 3, 5, 5};
    // The first record counts as a change because there is no earlier channel; after that only the
    // step from 3 to 5 does. Index 0 never changes, since the records carry number 2.
    const bool changed[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        Ndata r = record(2, 1.0);
        r.channel = channels[i];
        aux.update(r);
        EXPECT_EQ(aux.chanChanged(1), changed[i]) << i;
        EXPECT_FALSE(aux.chanChanged(0));
    }
}

// ---- calibration ------------------------------------------------------------------------------

struct Calibration {
    Aid aid;
    Vect3d truth = ecef(kLat, kLon, kHgt);
    // A fixed seed, so the noisy fit sees the same errors on every run.
    std::mt19937 random{7};

    // Sites around the transmitter at ring distances, each with the angle it sees.
    void sites(int n, double noiseArcSec) {
        std::normal_distribution<double> noise(0.0, noiseArcSec / 3600.0);
        aid.params.clbNsite = static_cast<std::uint8_t>(n);
        for (int k = 0; k < n; ++k) {
            const double a = 2 * M_PI * k / n + 0.3;
            // Radii grow from 20 m by 3 m per site and heights cycle through -1.2, -0.8 and -0.4
            // m. The height differences are what let the fit find the horizontal position; the
            // level sites of the tie test cannot.
            const double r = 20.0 + 3.0 * k;
            const Vect3d s = fromLocal(truth, r * std::sin(a), r * std::cos(a), -1.2 + 0.4 * (k % 3));
            // The beam angle at the site, in the site's own level frame as the fit models it.
            double alpha = -beamAngle(s, truth, 0.0);
            // Noise is given in arc seconds and added in degrees. Ten arc seconds at the farthest
            // of ten sites, 47 m away, amount to about 2.3 mm.
            alpha += noise(random);
            for (int i = 0; i < 3; ++i)
                aid.params.siteXyz[0][k][i] = s[i];
            // The tables hold the tangent of the negated sensor angle, as transmCalib stores it.
            aid.params.clbTet[0][k] = std::tan(-alpha * kDeg);
            aid.params.clbStatus[0][k] = true;
        }
        aid.params.clbRun[0] = true;
    }
};

TEST(NBeamCalibration, FitRecoversTheTransmitter) {
    // Three sites give just as many slopes as there are coordinates to solve for, so that case has
    // no redundancy.
    for (int n : {3, 5, 10}) {
        SCOPED_TRACE(n);
        Calibration c;
        c.sites(n, 0.0);
        c.aid.client.calibration(0);
        EXPECT_FALSE(c.aid.params.clbRun[0]);
        const Vect3d fit(c.aid.params.slfXyz[0]);
        EXPECT_LT((fit - c.truth).norm2(), 1e-3);
        EXPECT_LT(c.aid.params.vrms[0], 1.0);
        EXPECT_LT(c.aid.params.hrms[0], 10.0);
    }
    Calibration c;
    c.sites(10, 10.0);
    c.aid.client.calibration(0);
    const Vect3d error = Vect3d(c.aid.params.slfXyz[0]) - c.truth;
    // A fit left at zero would mean no result, so this is checked before the errors are compared
    // with the accuracies the fit reports.
    ASSERT_GT(Vect3d(c.aid.params.slfXyz[0]).normInf(), 1.0);
    const Vect3d up = upOf(c.truth);
    EXPECT_LT(std::fabs(error * up), 3 * c.aid.params.vrms[0]);
    EXPECT_LT((error - up * (error * up)).norm2(), 3 * c.aid.params.hrms[0]);
}

TEST(NBeamCalibration, VerticalTieHoldsTheEnteredHorizontalPosition) {
    Calibration c;
    // Used for the site count, the status flags and the request; the loop below replaces its
    // positions and slopes.
    c.sites(4, 0.0);
    // Sites level with the beam tell nothing of the horizontal position.
    for (int k = 0; k < 4; ++k) {
        const double a = M_PI / 2 * k;
        const Vect3d s = fromLocal(c.truth, 25 * std::sin(a), 25 * std::cos(a), 0.0);
        for (int i = 0; i < 3; ++i)
            c.aid.params.siteXyz[0][k][i] = s[i];
        c.aid.params.clbTet[0][k] = std::tan(beamAngle(s, c.truth, 0.0) * kDeg);
    }
    // The entered point is wrong by 0.3, -0.2 and 0.5 m. The tied fit must keep the first two
    // errors and remove the third, because only the height is observable from level sites.
    const Vect3d entered = fromLocal(c.truth, 0.3, -0.2, 0.5);
    c.aid.site(0, entered);
    c.aid.params.clbVert = true;
    c.aid.client.calibration(0);
    const Vect3d fit(c.aid.params.slfXyz[0]);
    const Vect3d l = toLocal(entered, fit);
    EXPECT_LT(std::hypot(l.x, l.y), 1e-3);
    EXPECT_NEAR(toLocal(c.truth, fit).z, 0.0, 1e-3);
}

TEST(NBeamCalibration, SamplingAndRequests) {
    for (int num : {10, 300}) {
        SCOPED_TRACE(num);
        Aid aid;
        aid.params.id = 0;
        aid.params.clbNum = num;
        aid.params.clbStart[0][1] = true;
        const Vect3d pos = ecef(kLat, kLon, kHgt);
        double t = 100.0;
        for (int i = 0; i < num; ++i, t += 0.2) {
            // The angles alternate between 2 and 1 degrees and num is even, so their mean is
            // exactly 1.5.
            Ndata nd = record(1, i % 2 ? 1.0 : 2.0);
            aid.client.update(t, nd, false);
            // Each epoch comes 0.1 s after its record, inside the 0.21 s limit, so every call adds
            // one sample.
            aid.client.transmCalib(t + 0.1, true, pos, 1e-4);
            if (i == 0) {
                EXPECT_EQ(aid.params.clbNumc[0][1], 1);
            }
        }
        EXPECT_TRUE(aid.params.clbStatus[0][1]);
        EXPECT_FALSE(aid.params.clbStart[0][1]);
        EXPECT_EQ(aid.params.clbNumc[0][1], num);
        const double factor = num == 10 ? 0.37 : 18.7 / 300;
        EXPECT_NEAR(aid.params.clbSigma[0][1], 0.3e-4 * factor, 1e-9);
        // The angles are averaged before the tangent is taken; averaging the tangents would be off
        // by about 2e-6 and fail this tolerance.
        EXPECT_NEAR(aid.params.clbTet[0][1], std::tan(-1.5 * kDeg), 1e-9);
    }
    // Not fixed, or no angle within 0.21 s: no sample.
    Aid aid;
    aid.params.id = 0;
    aid.params.clbStart[0][0] = true;
    const Vect3d pos = ecef(kLat, kLon, kHgt);
    Ndata nd = record(1, 1.0);
    aid.client.update(100.0, nd, false);
    // The first call has a fresh angle but no fixed position; the second is fixed, but its angle
    // is 0.5 s old.
    aid.client.transmCalib(100.1, false, pos, 1e-4);
    aid.client.transmCalib(100.5, true, pos, 1e-4);
    EXPECT_EQ(aid.params.clbNumc[0][0], 0);

    // A request with a site still collecting stays; with no sites it is cleared without a result.
    aid.params.clbRun[0] = true;
    // clbStart[0][0] is still set because no sample was taken, and that holds the request back.
    aid.client.transmCalib(100.5, true, pos, 1e-4);
    EXPECT_TRUE(aid.params.clbRun[0]);
    aid.params.clbNsite = 0;
    aid.client.transmCalib(100.5, true, pos, 1e-4);
    EXPECT_FALSE(aid.params.clbRun[0]);
    EXPECT_EQ(Vect3d(aid.params.slfXyz[0]).normInf(), 0.0);
    // A stored site count beyond the tables uses the ten sites there are.
    Calibration c;
    c.sites(10, 0.0);
    // 200 fits the one-byte field but is far more than the ten sites, so the fit has to limit the
    // count before it indexes the tables.
    c.aid.params.clbNsite = 200;
    c.aid.client.calibration(0);
    EXPECT_LT((Vect3d(c.aid.params.slfXyz[0]) - c.truth).norm2(), 1e-3);
}

}  // namespace
