// The navigation converters on real logs: the ephemerides field by field against convbin's RINEX
// navigation records of the same blocks, the almanac, ionosphere and UTC messages through their
// counts and week rules.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "NavConverterSupport.h"
#include "RinexReference.h"
#include "sbfSubsystem/SbfConverter.h"

namespace {

using convtest::framesOf;
using convtest::payloadAt;
// The frames carry angles in semi-circles and RINEX in radians, so angular fields are multiplied
// by this before the comparison.
constexpr double kSemiCircle = 3.1415926535898;  // the GPS interface value convbin uses for semi-circles

// One RINEX 3 navigation record: satellite, epoch line text and its numbers in order.
struct NavRecord {
    // Only the time of day is kept from the epoch line; the GLONASS comparison is its one user.
    std::string sat;
    int hour = 0, minute = 0, second = 0;
    // The first three numbers come from the epoch line and each further line adds up to four, so
    // v[3] opens the second line and v[11] is the first number of the fourth.
    std::vector<double> v;
};

// Reads the records after the header in file order. A file that cannot be opened gives an empty
// list, which the match counts of the tests then report.
std::vector<NavRecord> readRinexNav(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line.find("END OF HEADER") == std::string::npos) {
    }
    std::vector<NavRecord> out;
    // Turns a 19-column field into a number. Exponents may be written with D, which stod does not
    // take, so "1.5D-05" is read as 1.5E-05. A blank field counts as 0 to keep the later numbers
    // at their index.
    const auto number = [](std::string field) {
        for (auto& ch : field)
            if (ch == 'D')
                ch = 'E';
        return field.find_first_not_of(' ') == std::string::npos ? 0.0 : std::stod(field);
    };
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // A line that does not start with a blank opens a new record; all others continue the last
        // one.
        if (line[0] != ' ') {
            NavRecord r;
            r.sat = line.substr(0, 3);
            // The columns are fixed: in "G15 2025 02 12 10 00 00" the hour starts at 15, the
            // minute at 18 and the second at 21, and the numbers follow from column 23.
            r.hour = std::stoi(line.substr(15, 2));
            r.minute = std::stoi(line.substr(18, 2));
            r.second = std::stoi(line.substr(21, 2));
            for (std::size_t at = 23; at + 19 <= line.size(); at += 19)
                r.v.push_back(number(line.substr(at, 19)));
            out.push_back(r);
            continue;
        }
        // Fields missing at the end of a line are not added, so a record's length varies and
        // readers check the size of v before indexing. Numbers before the first record are
        // dropped.
        for (std::size_t at = 4; at + 19 <= line.size() + 0 && !out.empty(); at += 19)
            out.back().v.push_back(number(line.substr(at, 19)));
    }
    return out;
}

// Every converter of the family on one centre, fed a whole log; keeps every posted text.
struct NavReplay {
    // Declared before the converters, so it is built first and destroyed after them.
    convtest::NavCentre c;
    SbfConverterGE ge;
    SbfConverterIO io;
    SbfConverterGA ga;
    SbfConverterBA ba;
    SbfConverterDE de;
    SbfConverterLA la;
    SbfConverterNA na;
    SbfConverterNE ne;
    SbfConverterLE le;
    SbfConverterQE qe;
    SbfConverterQA qa;
    SbfConverterUO uo;
    SbfConverterWA wa;
    SbfConverterWE we;
    SbfConverterWO wo;
    std::map<int, std::vector<std::string>> texts;  // by TYPE, in order
    std::map<int, std::uint16_t> lastWeekOf;        // block number -> WNc of its last block

    // Both subscribing and unsubscribing go through this list; a converter added as a member gets
    // no blocks until it is listed here.
    std::vector<SbfConverter*> all() { return {&ge, &io, &ga, &ba, &de, &la, &na, &ne, &le, &qe, &qa, &uo, &wa, &we, &wo}; }
    // Replays the log in the constructor, on the calling thread, so texts is complete once the
    // object exists.
    explicit NavReplay(const std::string& path) {
        for (SbfConverter* conv : all())
            conv->subscribe(c.sbf);
        for (auto& p : sbf::splitStream(convtest::readBytes(path))) {
            if (!p.isBlock)
                continue;
            const sbf::BlockView v(p.bytes);
            const std::uint16_t number = *v.number();
            if (v.wnc())
                lastWeekOf[number] = *v.wnc();
            auto plain = convtest::notify<SbfNotification>(p.bytes);
            // Converters observe notification classes of their own, so the plain one is turned
            // into the class for its block number. A null result means that there is none for this
            // block, which is then not posted.
            auto typed = retypeSbfNotification(number, *plain);
            if (typed)
                c.sbf->postNotification(typed);
            // Drained after every block. Each post stays a separate text, so the tests can count
            // the posts as well as look at the last one.
            for (auto& n : c.zek.take())
                texts[static_cast<int>(n->getType())].push_back(n->getMessage());
        }
    }
    // Runs while the centre and the converters still exist, since members are destroyed only after
    // this body.
    ~NavReplay() {
        for (SbfConverter* conv : all())
            conv->unsubscribe(c.sbf);
    }
    // Frames of the last text posted with a type, which holds the fullest set where a converter
    // posts again as blocks arrive. Empty when the type was never posted. The frame length must be
    // the exact size in bytes, or the split falls inside frames.
    std::vector<std::string> lastFrames(int type, std::size_t frameLength) {
        return texts[type].empty() ? std::vector<std::string>{} : framesOf(texts[type].back(), frameLength);
    }
};

// Relative agreement of a message value with convbin's printed one (12 significant digits).
struct Agreement {
    int compared = 0;
    double worst = 0;
    std::vector<std::string> misses;
    // Compares relative to the larger magnitude: with 1e-11, a value of 100 may differ by 1e-9. A
    // tolerance of 0 asks for equality, as used for integers. Differences are collected and not
    // asserted, so one run lists them all.
    void check(const std::string& what, double ours, double theirs, double relative) {
        ++compared;
        const double scale = std::max(std::fabs(ours), std::fabs(theirs));
        const double d = std::fabs(ours - theirs);
        // Two zeros have no relative difference and would divide by zero.
        if (scale > 0)
            worst = std::max(worst, d / scale);
        if (d > relative * scale + 1e-30)
            misses.push_back(fmt::format("{}: {:.15g} vs {:.15g}", what, ours, theirs));
    }
};

TEST(NavRealLog, MegaTestMatchesConvbinAndTheCountRules) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    NavReplay r(data + "/sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf");
    const auto rinex = readRinexNav(data + "/reference/sbf_mosaic_one-of-each-block_libsbf-mega-test.convbin.nav");
    Agreement a;

    // GPS: 10 ephemerides, every one with a record of the same satellite and toe.
    const auto ge = r.lastFrames(187, 129);
    ASSERT_EQ(ge.size(), 10u);
    int gpsMatched = 0;
    for (const auto& f : ge) {
        const int prn = payloadAt<std::uint8_t>(f, 0);
        for (const auto& rec : rinex) {
            // An ephemeris is paired by satellite and toe, since the reference may hold several
            // records of one satellite. The size check comes before v[11] is read.
            if (rec.sat != fmt::format("G{:02}", prn) || rec.v.size() < 29 || rec.v[11] != payloadAt<std::int32_t>(f, 32))
                continue;
            // Counted because a frame without a matching record would otherwise go by with no
            // field compared.
            ++gpsMatched;
            const std::string s = rec.sat + " ";
            const auto& v = rec.v;
            a.check(s + "af0", payloadAt<float>(f, 28), v[0], 1e-11);
            a.check(s + "af1", payloadAt<float>(f, 24), v[1], 1e-11);
            a.check(s + "af2", payloadAt<float>(f, 20), v[2], 1e-11);
            a.check(s + "iode", payloadAt<std::int16_t>(f, 36), v[3], 0);
            a.check(s + "crs", payloadAt<float>(f, 102), v[4], 1e-11);
            a.check(s + "deln", payloadAt<float>(f, 86) * kSemiCircle, v[5], 1e-11);
            a.check(s + "m0", payloadAt<double>(f, 54) * kSemiCircle, v[6], 1e-11);
            a.check(s + "cuc", payloadAt<float>(f, 106), v[7], 1e-11);
            a.check(s + "ecc", payloadAt<double>(f, 46), v[8], 1e-11);
            a.check(s + "cus", payloadAt<float>(f, 110), v[9], 1e-11);
            a.check(s + "rootA", payloadAt<double>(f, 38), v[10], 1e-11);
            a.check(s + "cic", payloadAt<float>(f, 114), v[12], 1e-11);
            a.check(s + "omega0", payloadAt<double>(f, 62) * kSemiCircle, v[13], 1e-11);
            a.check(s + "cis", payloadAt<float>(f, 118), v[14], 1e-11);
            a.check(s + "inc0", payloadAt<double>(f, 70) * kSemiCircle, v[15], 1e-11);
            a.check(s + "crc", payloadAt<float>(f, 98), v[16], 1e-11);
            a.check(s + "argPer", payloadAt<double>(f, 78) * kSemiCircle, v[17], 1e-11);
            a.check(s + "omegaDot", payloadAt<float>(f, 90) * kSemiCircle, v[18], 1e-11);
            a.check(s + "incDot", payloadAt<float>(f, 94) * kSemiCircle, v[19], 1e-11);
            // The frame has the week modulo 1024 and RINEX the full one: 2123 becomes 75.
            a.check(s + "wn", payloadAt<std::int16_t>(f, 14), std::fmod(v[21], 1024), 0);
            a.check(s + "tgd", payloadAt<float>(f, 16), v[25], 1e-11);
            a.check(s + "iodc", payloadAt<std::int16_t>(f, 6), v[26], 0);
        }
    }
    EXPECT_EQ(gpsMatched, 10);

    // Galileo: 12 ephemerides, one per satellite.
    const auto le = r.lastFrames(197, 136);
    ASSERT_EQ(le.size(), 12u);
    int galMatched = 0;
    for (const auto& f : le) {
        const int sv = payloadAt<std::uint8_t>(f, 0);
        for (const auto& rec : rinex) {
            if (rec.sat != fmt::format("E{:02}", sv) || rec.v.size() < 28 || rec.v[11] != payloadAt<std::int32_t>(f, 123))
                continue;
            ++galMatched;
            const std::string s = rec.sat + " ";
            const auto& v = rec.v;
            a.check(s + "af0", payloadAt<double>(f, 21), v[0], 1e-11);
            a.check(s + "af1", payloadAt<float>(f, 29), v[1], 1e-11);
            a.check(s + "af2", payloadAt<float>(f, 33), v[2], 1e-11);
            a.check(s + "iodnav", payloadAt<std::int16_t>(f, 37), v[3], 0);
            a.check(s + "crs", payloadAt<float>(f, 111), v[4], 1e-11);
            a.check(s + "deln", payloadAt<float>(f, 47) * kSemiCircle, v[5], 1e-11);
            a.check(s + "m0", payloadAt<double>(f, 39) * kSemiCircle, v[6], 1e-11);
            a.check(s + "cuc", payloadAt<float>(f, 99), v[7], 1e-11);
            a.check(s + "ecc", payloadAt<double>(f, 51), v[8], 1e-11);
            a.check(s + "cus", payloadAt<float>(f, 103), v[9], 1e-11);
            a.check(s + "rootA", payloadAt<double>(f, 59), v[10], 1e-11);
            a.check(s + "cic", payloadAt<float>(f, 115), v[12], 1e-11);
            a.check(s + "omega0", payloadAt<double>(f, 67) * kSemiCircle, v[13], 1e-11);
            a.check(s + "cis", payloadAt<float>(f, 119), v[14], 1e-11);
            a.check(s + "inc0", payloadAt<double>(f, 75) * kSemiCircle, v[15], 1e-11);
            a.check(s + "crc", payloadAt<float>(f, 107), v[16], 1e-11);
            a.check(s + "argPer", payloadAt<double>(f, 83) * kSemiCircle, v[17], 1e-11);
            a.check(s + "omegaDot", payloadAt<float>(f, 91) * kSemiCircle, v[18], 1e-11);
            a.check(s + "incDot", payloadAt<float>(f, 95) * kSemiCircle, v[19], 1e-11);
            // Galileo weeks start 1024 weeks after GPS weeks, while RINEX numbers them like GPS:
            // 1100 in the frame is 2124 in the record.
            a.check(s + "week", payloadAt<std::int16_t>(f, 5) + 1024, v[21], 0);
            // A group delay that is not available is NaN in the frame, so there is nothing to
            // compare for it.
            const float bgdA = payloadAt<float>(f, 9), bgdB = payloadAt<float>(f, 13);
            if (!std::isnan(bgdA))
                a.check(s + "bgdE5a", bgdA, v[25], 1e-11);
            if (!std::isnan(bgdB))
                a.check(s + "bgdE5b", bgdB, v[26], 1e-11);
            a.check(s + "tow", payloadAt<std::int32_t>(f, 1), v[27], 0);
        }
    }
    EXPECT_EQ(galMatched, 12);

    // GLONASS: 10 ephemerides; tk is the record's UTC epoch plus three hours.
    const auto ne = r.lastFrames(202, 101);
    ASSERT_EQ(ne.size(), 10u);
    int gloMatched = 0;
    for (const auto& f : ne) {
        const int sv = payloadAt<std::uint8_t>(f, 0);
        for (const auto& rec : rinex) {
            if (rec.sat != fmt::format("R{:02}", sv) || rec.v.size() < 15)
                continue;
            // The remainder brings the late hours into the next day: 22:15:00 UTC gives 90900
            // seconds, which becomes 4500, or 01:15:00.
            const int tk = ((rec.hour + 3) * 3600 + rec.minute * 60 + rec.second) % 86400;
            if (tk != payloadAt<std::int32_t>(f, 4))
                continue;
            ++gloMatched;
            const std::string s = rec.sat + " ";
            const auto& v = rec.v;
            // RINEX has the clock bias with its sign reversed, so the frame's value is negated.
            a.check(s + "-tau", -payloadAt<float>(f, 71), v[0], 1e-11);
            a.check(s + "gamma", payloadAt<float>(f, 75), v[1], 1e-11);
            // One line per axis, each with position, velocity, acceleration and one further
            // number, hence the step of 4. Those further numbers are v[6], v[10] and v[14]; the
            // last two are compared below as frequency number and age.
            for (int i = 0; i < 3; ++i) {
                a.check(s + "r", payloadAt<double>(f, 15 + 8 * i), v[3 + 4 * i], 1e-11);
                // convbin narrows the velocity to single precision in m/s on its way.
                a.check(s + "v", payloadAt<float>(f, 39 + 4 * i), v[4 + 4 * i], 1e-7);
                a.check(s + "w", payloadAt<float>(f, 51 + 4 * i), v[5 + 4 * i], 1e-11);
            }
            a.check(s + "frq", payloadAt<std::int8_t>(f, 1), v[10], 0);
            a.check(s + "age", payloadAt<std::uint8_t>(f, 13), v[14], 0);
        }
    }
    EXPECT_EQ(gloMatched, 10);

    // SBAS S31: the position in km, velocities and accelerations narrowed to single precision.
    const auto we = r.lastFrames(248, 77);
    ASSERT_EQ(we.size(), 1u);
    for (const auto& rec : rinex) {
        if (rec.sat[0] != 'S' || rec.v.size() < 15)
            continue;
        const auto& f = we[0];
        // RINEX names SBAS satellites by their number less 100, so 131 is S31.
        EXPECT_EQ(rec.sat, fmt::format("S{:02}", payloadAt<std::uint8_t>(f, 0) - 100));
        const auto& v = rec.v;
        a.check("S agf0", payloadAt<float>(f, 56), v[0], 1e-11);
        a.check("S agf1", payloadAt<float>(f, 60), v[1], 1e-11);
        for (int i = 0; i < 3; ++i) {
            // The frame is in metres and RINEX in kilometres, so all three vectors are divided by
            // 1000.
            a.check("S r", payloadAt<double>(f, 8 + 8 * i) / 1000, v[3 + 4 * i], 1e-11);
            a.check("S v", payloadAt<float>(f, 32 + 4 * i) / 1000.0, v[4 + 4 * i], 1e-7);
            a.check("S a", payloadAt<float>(f, 44 + 4 * i) / 1000.0, v[5 + 4 * i], 1e-7);
        }
    }
    // Fields per satellite times satellites: 220 for GPS, 276 for Galileo, 130 for GLONASS and 11
    // for SBAS, 637 in all. The Galileo share counts both group delays, so one left out as NaN
    // lowers the total.
    EXPECT_GE(a.compared, 10 * 22 + 12 * 23 + 10 * 13 + 11);
    for (const auto& miss : a.misses)
        ADD_FAILURE() << miss;
    // Puts the largest relative difference into the test report, also when everything passes.
    RecordProperty("worst_relative", std::to_string(a.worst));

    // Counts, pairing and two-phase rules.
    EXPECT_EQ(r.lastFrames(186, 53).size(), 31u) << "GA";
    EXPECT_EQ(r.lastFrames(155, 52).size(), 31u) << "BA";
    EXPECT_EQ(r.lastFrames(247, 45).size(), 3u) << "WA";
    ASSERT_EQ(r.texts[195].size(), 27u) << "27 LA posts at the one GALUtc";
    // The last post carries all 27 satellites in one text, at 54 bytes a frame.
    EXPECT_EQ(r.texts[195].back().size(), 27u * 54);
    ASSERT_EQ(r.texts[202].size(), 11u) << "10 NE with placeholders, then one complete";
    // Each almanac is posted as it comes, with values still missing; one more post follows when
    // they are known. That last text has 24 frames of 52 bytes.
    ASSERT_EQ(r.texts[201].size(), 25u) << "24 NA with placeholders, then one complete";
    EXPECT_EQ(r.texts[201].back().size(), 24u * 52);
    // NaN at this offset is the placeholder, so no frame of the final text may still have it.
    for (const auto& f : r.lastFrames(201, 52))
        EXPECT_FALSE(std::isnan(payloadAt<double>(f, 13)));
    // 255 is the placeholder here; ne was taken from the last text, the complete one.
    for (const auto& f : ne)
        EXPECT_NE(payloadAt<std::uint8_t>(f, 93), 255);
    ASSERT_EQ(r.texts[169].size(), 1u) << "one DE: the one BDSIon pairs with its satellite";
    const std::string& de = r.texts[169][0];
    ASSERT_EQ(de.size(), 162u);
    EXPECT_EQ(payloadAt<std::uint8_t>(de, 0), 13);
    EXPECT_EQ(payloadAt<std::int32_t>(de, 1), 392432);
    EXPECT_NEAR(payloadAt<float>(de, 9), -9.5, 1e-4);
    EXPECT_NEAR(payloadAt<float>(de, 119), 2.8, 1e-4);
    ASSERT_EQ(r.texts[193].size(), 1u) << "IO";
    ASSERT_EQ(r.texts[244].size(), 1u) << "UO";
    // 319 modulo 256 is 63, and the next check expects just those low 8 bits in IO.
    EXPECT_EQ(payloadAt<std::uint16_t>(r.texts[244][0], 16), 319);
    EXPECT_EQ(payloadAt<std::uint16_t>(r.texts[244][0], 16) % 256, payloadAt<std::uint16_t>(r.texts[193][0], 4))
        << "UO's restored week keeps IO's broadcast 8 bits";
    // The header week is reduced to 10 bits like the restored one, and the two must lie within 240
    // weeks of each other.
    const int wnc = r.lastWeekOf[5894];
    EXPECT_LE(std::abs(payloadAt<std::uint16_t>(r.texts[244][0], 16) - wnc % 1024) % 1024, 240);
    for (const auto& f : r.lastFrames(186, 53))
        EXPECT_LE(std::abs(payloadAt<std::int16_t>(f, 1) - r.lastWeekOf[5892] % 1024), 240) << "GA week";
    for (const auto& [type, list] : r.texts)
        for (const auto& text : list)
            EXPECT_FALSE(text.empty()) << type;
}

TEST(NavRealLog, SnippetsAndTheBaseLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    {
        // Each replay has its own scope: its centre is registered for the whole process and
        // removed on destruction, so two must not overlap.
        NavReplay r(data + "/sbf/snippets-mosaic-x5/x5_nav.sbf");
        EXPECT_EQ(r.texts[193].size(), 1u) << "one IO";
        EXPECT_EQ(r.texts[202].size(), 1u) << "its GLOTime comes first: nothing, then one complete NE";
        // at() throws if nothing was posted, since the check above does not end the test.
        EXPECT_EQ(r.texts[202].at(0).size(), 101u);
    }
    {
        NavReplay r(data + "/sbf/snippets-mosaic-x5/x5_constellations.sbf");
        EXPECT_EQ(r.texts[247].size(), 1u);
        EXPECT_EQ(r.texts[248].size(), 1u);
        // Asserted, because the next line indexes the list.
        ASSERT_EQ(r.texts[249].size(), 1u);
        EXPECT_EQ(r.texts[249][0].size(), 37u);
    }
    {
        // G15 of IODE 78 is the one record convbin made from the block itself.
        NavReplay r(data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf");
        const auto rinex =
            readRinexNav(data + "/reference/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.convbin.nav");
        const auto ge = r.lastFrames(187, 129);
        ASSERT_EQ(ge.size(), 1u);
        EXPECT_EQ(payloadAt<std::uint8_t>(ge[0], 0), 15);
        EXPECT_EQ(payloadAt<std::int16_t>(ge[0], 36), 78);
        int matched = 0;
        // Issue of data and toe are both needed to find the record of this very ephemeris.
        for (const auto& rec : rinex)
            if (rec.sat == "G15" && rec.v.size() > 11 && rec.v[3] == 78 && rec.v[11] == payloadAt<std::int32_t>(ge[0], 32)) {
                ++matched;
                // The tolerance follows the size of the value: about 5e-8 for a root of 5153. The
                // clock bias below may be negative, so its magnitude is taken.
                EXPECT_NEAR(payloadAt<double>(ge[0], 38), rec.v[10], 1e-11 * rec.v[10]);
                EXPECT_NEAR(payloadAt<float>(ge[0], 28), rec.v[0], 1e-11 * std::fabs(rec.v[0]));
            }
        // At least one, as the reference may repeat a record.
        EXPECT_GE(matched, 1);
        // Its Galileo ephemerides: satellite, toe and issue each found in convbin's records.
        const auto le = r.lastFrames(197, 136);
        ASSERT_FALSE(le.empty());
        // Every Galileo frame needs a record that agrees in all three keys; each comparison adds 0
        // or 1.
        for (const auto& f : le) {
            int found = 0;
            for (const auto& rec : rinex)
                found += rec.sat == fmt::format("E{:02}", payloadAt<std::uint8_t>(f, 0)) && rec.v.size() > 11 &&
                         rec.v[11] == payloadAt<std::int32_t>(f, 123) && rec.v[3] == payloadAt<std::int16_t>(f, 37);
            // Cast to int, because a uint8_t would be printed as a character.
            EXPECT_GE(found, 1) << "E" << int(payloadAt<std::uint8_t>(f, 0));
        }
        // For these two types the log only has to yield some post; their content is not compared
        // here.
        EXPECT_FALSE(r.texts[186].empty());
        EXPECT_FALSE(r.texts[195].empty());
    }
}

}  // namespace
