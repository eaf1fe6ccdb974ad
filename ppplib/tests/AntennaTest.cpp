/*
 * Checks antenna phase corrections at two levels: the interpolation of a single curve over
 * elevation, and the antenna table with its lookup by name. The curve checks use small synthetic
 * ramps whose results can be worked out by hand. The table checks first prove order and lookup
 * from the table itself, then compare offsets and curves with a calibration file parsed here. That
 * last check needs the file on the machine: without it the check fails under CI and is skipped
 * elsewhere.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "antennadb/AntennaDataBase.h"
#include "antennadb/AntennaDataBaseData.h"
#include "gnx/gnx_PhaseCenterVariation.h"

namespace antennatest {
constexpr double kDegA = 3.14159265358979323846 / 180.0;

// The 19 entries are 5 degrees apart from 90 down to 0. Entry i is worth i millimetres, so the
// expected correction at elevation e is (90 - e) / 5 mm; at 47.5 degrees that is 8.5 mm.
gnx::PhaseCenterVariation rampCurve() {
    // Zenith 0, then 10, 20, ... 180 (0.1 mm) down to the horizon.
    gnx::PhaseCenterVariation::Stored v[19];
    for (int i = 0; i < 19; ++i) v[i] = static_cast<gnx::PhaseCenterVariation::Stored>(10 * i);
    gnx::PhaseCenterVariation p;
    p.set(v);
    return p;
}
}  // namespace antennatest

using antennatest::kDegA;
using antennatest::rampCurve;

TEST(PhaseCenterVariation, InterpolatesBetweenGridElevationsAndHoldsTheEnds) {
    const gnx::PhaseCenterVariation p = rampCurve();
    struct Case {
        double elevationDeg, metres;
    };
    // The second row of cases lies outside the grid: at or below the horizon the last entry is
    // held, above 90 degrees the first.
    const Case cases[] = {
        {90, 0.0},          {87.5, 5e-4},  {85, 1e-3},   {47.5, 8.5e-3}, {2.5, 17.5e-3},
        {0, 18e-3},         {-3, 18e-3},   {-90, 18e-3}, {95, 0.0},      {180, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elevationDeg);
        EXPECT_NEAR(p(c.elevationDeg * kDegA), c.metres, 1e-12);
        int index;
        double fraction;
        const bool inside = gnx::PhaseCenterVariation::split(c.elevationDeg * kDegA, index, fraction);
        // Zenith counts as inside, the horizon does not. Outside, the fraction is NaN, which tells
        // the two-argument call to return the entry at index without interpolating.
        EXPECT_EQ(inside, c.elevationDeg > 0 && c.elevationDeg <= 90);
        EXPECT_EQ(std::isnan(fraction), !inside);
        EXPECT_NEAR(p(index, fraction), p(c.elevationDeg * kDegA), 1e-15);
    }
    int index;
    double fraction;
    EXPECT_FALSE(gnx::PhaseCenterVariation::split(0.0, index, fraction));
    EXPECT_EQ(index, 18);
    // A NaN elevation fails the range check like any outside angle, but ends on the zenith entry,
    // index 0.
    EXPECT_FALSE(gnx::PhaseCenterVariation::split(std::numeric_limits<double>::quiet_NaN(), index, fraction));
    EXPECT_EQ(index, 0);
}

TEST(PhaseCenterVariation, ReversedInputIsHorizonFirst) {
    gnx::PhaseCenterVariation::Stored v[19];
    // The input runs from -9 to 9, so after reversal entry 0 holds 9, which is 0.9 mm at the
    // zenith.
    for (int i = 0; i < 19; ++i) v[i] = static_cast<gnx::PhaseCenterVariation::Stored>(i - 9);
    gnx::PhaseCenterVariation p, q;
    p.setReversed(v);
    EXPECT_EQ(p.raw(0), 9);
    EXPECT_EQ(p.raw(18), -9);
    q = p;
    EXPECT_DOUBLE_EQ(q(90 * kDegA), 9e-4);
    EXPECT_DOUBLE_EQ(gnx::PhaseCenterVariation()(30 * kDegA), 0.0);
}

TEST(AntennaDataBase, TableIsSortedAndLookupsFindTheirRows) {
    using antennadb::AntennaDataBase;
    ASSERT_EQ(AntennaDataBase::count(), 228);
    for (int i = 0; i < antennadb::descrCount; ++i) {
        // Names have a fixed width of 20: 16 characters of antenna type, padded with blanks, and 4
        // of radome.
        ASSERT_EQ(std::strlen(antennadb::antennaDataBaseData[i].id), 20u) << i;
        if (i > 0) {
            // Strictly ascending order also rules out duplicate names. A new row has to go to its
            // sorted place, and the expected count of 228 has to follow.
            ASSERT_LT(std::strcmp(antennadb::antennaDataBaseData[i - 1].id, antennadb::antennaDataBaseData[i].id), 0);
        }
        // Every full name finds its own row.
        const antennadb::AntennaId id = AntennaDataBase::decriptorOf(antennadb::antennaDataBaseData[i].id);
        ASSERT_EQ(id.index, i) << antennadb::antennaDataBaseData[i].id;
        EXPECT_STREQ(AntennaDataBase::nameOf(id), antennadb::antennaDataBaseData[i].id);
    }

    AntennaDataBase::Data d;
    ASSERT_TRUE(AntennaDataBase::get("TRM55971.00     NONE", d));
    EXPECT_TRUE(bool(AntennaDataBase::decriptorOf("TRM55971.00     NONE")));

    // A prefix of several rows returns one of them.
    const antennadb::AntennaId prefix = AntennaDataBase::decriptorOf("TRM");
    ASSERT_TRUE(bool(prefix));
    EXPECT_EQ(std::strncmp(AntennaDataBase::nameOf(prefix), "TRM", 3), 0);

    // Absent, and longer than a row: nothing, and get gives zeros.
    d.offset[0] = phx::VecENU(1, 2, 3);
    for (const char* name : {"NOSUCHANT       NONE", "TRM55971.00     NONEX", "TRM55971.00     NONE and more"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(!AntennaDataBase::decriptorOf(name));
        EXPECT_FALSE(AntennaDataBase::get(name, d));
        EXPECT_EQ(d.offset[0].u, 0.0);
        EXPECT_EQ(d.variation[1](10 * kDegA), 0.0);
    }
    EXPECT_EQ(AntennaDataBase::nameOf(antennadb::AntennaId{}), nullptr);

    using gnx::types::Frequency;
    using gnx::types::System;
    // The table holds two curves per antenna, so signals of different systems share them: GPS C1
    // and Galileo E1 use the first, GPS P2 and Galileo E5a the second.
    EXPECT_EQ(AntennaDataBase::indexOf(System::GPS, Frequency::C1), AntennaDataBase::Data::L1);
    EXPECT_EQ(AntennaDataBase::indexOf(System::GAL, Frequency::E1), AntennaDataBase::Data::L1);
    EXPECT_EQ(AntennaDataBase::indexOf(System::GPS, Frequency::P2), AntennaDataBase::Data::L2);
    EXPECT_EQ(AntennaDataBase::indexOf(System::GAL, Frequency::E5a), AntennaDataBase::Data::L2);
}

// The table against the NGS file it was generated from, read here independently.
TEST(AntennaDataBase, EveryRowMatchesTheNgsCalibrationFile) {
    const char* path = "/usr/share/rtklib/ngs_abs.pcv";
    std::ifstream in(path);
    if (!in) {
        if (testsupport::runningInCi()) FAIL() << path << " missing while CI=true (package rtklib)";
        GTEST_SKIP() << path << " not found (package rtklib)";
    }
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    auto numbers = [](const std::string& s) {
        std::istringstream is(s);
        std::vector<double> v;
        for (double x; is >> x;) v.push_back(x);
        return v;
    };
    int compared = 0, skipped = 0;
    // A record takes seven lines: a name, then an offset line and two curve lines for each of two
    // frequencies. The bound i + 6 keeps the last record whole, and i += 6 plus the loop's own
    // step moves to the next name.
    for (std::size_t i = 0; i + 6 < lines.size(); ++i) {
        const std::string& head = lines[i];
        if (head.empty() || head[0] == ' ' || head[0] == '<' || head.rfind("ANTENNA ID", 0) == 0) continue;
        // The size check matters: substr(16, 4) throws when the line is shorter than 16
        // characters.
        std::string type = head.substr(0, 16), radome = head.size() > 16 ? head.substr(16, 4) : "";
        radome.resize(4, ' ');
        // Text that runs on into column 20 means that the radome columns hold part of a
        // description, not a radome code. No table row may exist under such a name.
        const bool descriptionInRadome = radome != "    " && head.size() > 20 && head[20] != ' ';
        if (descriptionInRadome) {
            ++skipped;
            EXPECT_TRUE(!antennadb::AntennaDataBase::decriptorOf((type + radome).c_str()));
            i += 6;
            continue;
        }
        type.resize(16, ' ');
        // A blank radome is stored as NONE: "TRM55971.00" plus five blanks plus "NONE" gives the
        // 20 characters of a key.
        const std::string name = type + (radome == "    " ? std::string("NONE") : radome);
        antennadb::AntennaDataBase::Data d;
        SCOPED_TRACE(name);
        ASSERT_TRUE(antennadb::AntennaDataBase::get(name.c_str(), d));
        // Since get() also accepts prefixes, the full name is compared to prove that the right row
        // was found.
        EXPECT_EQ(antennadb::AntennaDataBase::nameOf(antennadb::AntennaDataBase::decriptorOf(name.c_str())), name);
        for (int f = 0; f < 2; ++f) {
            const std::vector<double> neu = numbers(lines[i + 1 + 3 * f]);
            std::vector<double> curve = numbers(lines[i + 2 + 3 * f]);
            const std::vector<double> rest = numbers(lines[i + 3 + 3 * f]);
            curve.insert(curve.end(), rest.begin(), rest.end());
            ASSERT_EQ(neu.size(), 3u);
            ASSERT_EQ(curve.size(), 19u);
            EXPECT_NEAR(d.offset[f].n, neu[0] * 1e-3, 1e-9);
            EXPECT_NEAR(d.offset[f].e, neu[1] * 1e-3, 1e-9);
            EXPECT_NEAR(d.offset[f].u, neu[2] * 1e-3, 1e-9);
            for (int k = 0; k < 19; ++k) {
                // A NaN fraction reads grid entry k directly; the next check reaches the same
                // entry through its elevation, 90 - 5 * k degrees. The file is in millimetres, the
                // results in metres.
                EXPECT_NEAR(d.variation[f](k, std::numeric_limits<double>::quiet_NaN()), curve[k] * 1e-3, 1e-9) << k;
                EXPECT_NEAR(d.variation[f]((90 - 5 * k) * kDegA), curve[k] * 1e-3, 1e-9) << k;
            }
        }
        ++compared;
        i += 6;
    }
    EXPECT_EQ(compared, 228);
    EXPECT_EQ(skipped, 1);
}
