/*
 * Compares the text dump of a receiver state with expected strings. Each test fills a RecState by
 * hand, adds satellites through sat, prints into a string stream and inspects the header or single
 * rows cut out by rowOf. Column positions are checked by character offsets, so any change of a
 * field width in the printer shows up here.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "ephemeris/ObsStatePrinter.h"

namespace {

using rtkppp::printObsState;
using rtkppp::printSatObsState;

// Looks for start right after a newline, so the very first line of a dump is never found. The
// result excludes both newlines, and an empty string means that there is no such row.
std::string rowOf(const std::string& dump, const std::string& start) {
    const size_t p = dump.find("\n" + start);
    if (p == std::string::npos) {
        return "";
    }
    return dump.substr(p + 1, dump.find('\n', p + 1) - p - 1);
}

// Appends an entry in use and raises numSat. The reference points into st, so a test can go on
// filling the entry after adding others.
SatObsState& sat(RecState& st, uint8_t code, int number) {
    SatObsState& s = st.sat[st.numSat++];
    s.system = code;
    s.sv = number;
    s.valid = true;
    return s;
}

TEST(ObsStatePrinter, StateWithoutDataAndNullTag) {
    RecState st;
    std::stringstream out;
    printObsState(out, "rover", st);
    EXPECT_EQ(out.str(), "Tag             : rover\nNo data\n\n");
    std::stringstream none;
    // The null tag must be refused before anything is written, which is why the stream is checked
    // to be still empty.
    EXPECT_THROW(printObsState(none, nullptr, st), std::logic_error);
    EXPECT_EQ(none.str(), "");
}

TEST(ObsStatePrinter, HeaderBlock) {
    RecState st;
    st.hasData = true;
    st.developer = 6;
    st.refStationId = 12;
    st.physStationId = -3;
    st.dynamics = 'K';
    st.antennaHeight = 1.5;
    // The first index is the frequency and the second the component, both from zero, so this is
    // the third value of L2.
    st.antenna.pco[1][2] = 0.25;
    st.year = 2024;
    st.month = 6;
    st.day = 4;
    st.msOfDay = 30245678;
    // Printed a thousand times larger, as 12000.000.
    st.extTime = 12;
    st.pos.solTime = 7;
    st.pos.posValid = true;
    st.pos.xyz.set(1.0, -2.0, 3.5);
    st.pos.accuracy = 0.25f;
    st.pos.posType = 4;
    st.measType = 2;
    sat(st, 5, 3);
    sat(st, 1, 33);
    // An entry that is not valid is neither counted nor printed, hence BDS=0 below although the
    // state holds three satellites.
    sat(st, 7, 9).valid = false;
    std::stringstream out;
    printObsState(out, "base", st);
    const std::string s = out.str();
    EXPECT_NE(s.find("Developer       : Unknown\n"), std::string::npos);
    EXPECT_NE(s.find("RefId(phys)     : 12(-3)\n"), std::string::npos);
    EXPECT_NE(s.find("Dynamics        : moving\n"), std::string::npos);
    EXPECT_NE(s.find("Antenna PCO     : L1={0.00 0.00 0.00} L2={0.00 0.00 0.25} L3={0.00 0.00 0.00} \n"),
              std::string::npos);
    EXPECT_NE(s.find("GPS time        : 04-06-24 30245678(08:24:05.00)\n"), std::string::npos);
    EXPECT_NE(s.find("ExtTime         : 12000.000\n"), std::string::npos);
    EXPECT_NE(s.find("Position        :        1.000       -2.000        3.500 0.250 [4]\n"),
              std::string::npos);
    EXPECT_NE(s.find("IonoParams      : unknown\n"), std::string::npos);
    EXPECT_NE(s.find("Satellites      : GPS=1 GLN=0 SBS=1 QZS=0 BDS=0 GAL=0 IRN=0\n"), std::string::npos);
    EXPECT_NE(s.find("\n  SV| FN| AT|TT:        L1C"), std::string::npos);
    EXPECT_NE(s.find("| IS|\n\n"), std::string::npos);
    EXPECT_EQ(rowOf(s, "C009"), "");  // not in use
    EXPECT_EQ(s.back(), '\n');
}

TEST(ObsStatePrinter, Rows) {
    RecState st;
    st.hasData = true;
    // Records out of order: groups print in order, satellites by number within a group.
    sat(st, 7, 59);
    sat(st, 1, 33);  // EGNOS, shown as PRN 120
    SatObsState& r3 = sat(st, 6, 6);
    // This satellite has no valid position, so its issue prints as 0. Of the two that have one,
    // 3600 prints as 4 (3600 / 900) while 50 prints unchanged.
    r3.iod = 3600;
    SatObsState& r2 = sat(st, 6, 5);
    r2.svPosValid = true;
    r2.iod = 50;
    SatObsState& r = sat(st, 6, 4);
    r.svPosValid = true;
    r.iod = 3600;
    r.ttState[0] = rtkstate::kValid;
    r.tt[0] = 1234;
    // Both tables are indexed by satellite number minus one: entry 3 belongs to R004, entry 6 of
    // bdsB2Choice to C007.
    st.glnFreqNum[3] = -7;
    sat(st, 7, 7);
    st.bdsB2Choice[6] = 1;
    std::stringstream out;
    printObsState(out, "t", st);
    const std::string s = out.str();

    const std::string glo = rowOf(s, "R004");
    ASSERT_FALSE(glo.empty());
    // The first 13 characters are the name and two columns of three, each closed by a bar. The
    // next 25 are three blanks and two TT fields of 11.
    EXPECT_EQ(glo.substr(0, 13), "R004| -7|  -|");
    // TT of L1C valid, of L1P missing: nine spaces, F and the state 0.
    EXPECT_EQ(glo.substr(13, 3 + 22), "          1234         F0");
    EXPECT_NE(glo.find("|       4|"), std::string::npos);
    EXPECT_NE(rowOf(s, "R005").find("|      50|"), std::string::npos);
    EXPECT_NE(rowOf(s, "R006").find("|       0|"), std::string::npos);
    EXPECT_EQ(rowOf(s, "C007").substr(0, 13), "C007|  1|  I|");
    EXPECT_EQ(rowOf(s, "C059").substr(9, 3), "  G");
    EXPECT_EQ(rowOf(s, "S120").substr(0, 13), "S120|  -|  E|");
    // Groups come in order, satellites by number within a group.
    EXPECT_LT(s.find("R004"), s.find("R005"));
    EXPECT_LT(s.find("R006"), s.find("C007"));
    EXPECT_LT(s.find("C007"), s.find("C059"));
    EXPECT_LT(s.find("S120"), s.find("R004"));
}

TEST(ObsStatePrinter, SatelliteRowLayout) {
    RecState st;
    std::stringstream out;
    // Called directly, the row printer writes no satellite name, so the row starts with the TT
    // group: 3 + 6 * 11 = 69 characters, then the bar.
    printSatObsState(out, sat(st, 5, 1));
    const std::string row = out.str();
    // Every group of six values is as wide as its header label and columns.
    std::string tt = "   ";
    for (int i = 0; i < 6; ++i) {
        tt += "         F0";
    }
    EXPECT_EQ(row.substr(0, tt.size() + 1), tt + "|");
    EXPECT_EQ(row.back(), '\n');
    EXPECT_NE(row.find("|       0|        0|     0|  0|\n"),
              std::string::npos);  // valid flag and precise flag
}

}  // namespace
