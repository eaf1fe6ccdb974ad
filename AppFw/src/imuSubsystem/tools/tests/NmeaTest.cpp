/*
 * Fills GGA, VTG and attitude formatters field by field and compares the text they produce with
 * exact NMEA sentences, checksum included. The sentences go through one helper that also checks
 * the returned length. Later assertions in a test reuse the same formatter object, so each one
 * depends on the fields set before it. The last test runs the other way round: it parses recorded
 * receiver sentences into a formatter and expects the time and position fields back unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "imuSubsystem/tools/xmnmea.h"

namespace {

// Formats the current fields anew on each call and checks that the returned length counts the
// characters before the terminating zero.
std::string sentenceOf(XMNmeaFormatter& f) {
    char buf[XMNmeaFormatter::kMaxSentenceLength];
    const int n = f.formMsg(buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
}

// Empty fields between commas are kept, so an index equals the field position in the sentence and
// index 0 is the header. An empty field after the last comma is not returned.
std::vector<std::string> splitFields(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string f;
    while (std::getline(ss, f, ',')) {
        out.push_back(f);
    }
    return out;
}

}  // namespace

TEST(XmNmea, GgaSentences) {
    XMNmeaGGAFormatter gga;
    EXPECT_EQ(sentenceOf(gga), "$GPGGA,000000.00,,,,,0,00,,,,,,,*48\r\n");
    // 45296789 ms is 12 h 34 min 56.789 s, which prints rounded to hundredths as 123456.79.
    gga.utcTime_msec = 45296789;
    // Degrees print as whole degrees followed by minutes: 55.5 becomes 5530 and N, -37.25 becomes
    // 03715 and W.
    gga.latitude_deg = 55.5;
    gga.longitude_deg = -37.25;
    gga.solutionType = 4;
    gga.numOfSatellites = 12;
    gga.hdop = 0.8;
    gga.altitude_m = 123.4567;
    EXPECT_EQ(sentenceOf(gga), "$GPGGA,123456.79,5530.0000000,N,03715.0000000,W,4,12,0.80,123.4567,M,0.0,M,0.0,0000*64\r\n");
    // 190 degrees east wraps to 170 degrees west.
    gga.longitude_deg = 190;
    EXPECT_NE(sentenceOf(gga).find(",17000.0000000,W,"), std::string::npos);
    // One second more than a day wraps to 000001.00; the time starts after the seven characters of
    // "$GPGGA,".
    gga.utcTime_msec = 86401000;
    EXPECT_EQ(sentenceOf(gga).substr(7, 10), "000001.00,");
    // Values that are not finite or too long leave their field empty and the sentence bounded.
    gga.altitude_m = 1e300;
    gga.hdop = std::numeric_limits<double>::quiet_NaN();
    gga.latitude_deg = std::numeric_limits<double>::infinity();
    const std::string bounded = sentenceOf(gga);
    // The hemisphere letter disappears together with the latitude, while the unit M stays although
    // the altitude is empty.
    EXPECT_NE(bounded.find(",,,17000.0000000,W,4,12,,,M,0.0,M,0.0,0000*"), std::string::npos) << bounded;
}

TEST(XmNmea, VtgAndAttitudeSentences) {
    XMNmeaVTGFormatter vtg;
    EXPECT_EQ(sentenceOf(vtg), "$GPVTG,,,,,,,,N*1C\r\n");
    // A negative course wraps into 0 to 360, so -90 prints as 270; 1 m/s prints as both 1.9438
    // knots and 3.6 km/h.
    vtg.trueCourse_deg = -90;
    vtg.magnCourse_deg = 10;
    vtg.horizontalSpeed_mps = 1;
    vtg.positioningMode = XMNmeaVTGFormatter::kAutonomous;
    EXPECT_EQ(sentenceOf(vtg), "$GPVTG,270.000,T,10.000,M,1.9438,N,3.6000,K,A*15\r\n");
    vtg.positioningMode = static_cast<XMNmeaVTGFormatter::VTGPositioningMode>(9);
    // The checksum and line end take the last five characters, so the two before them are the
    // comma and the mode letter.
    EXPECT_EQ(sentenceOf(vtg).substr(sentenceOf(vtg).size() - 7, 2), ",N");

    XMNmeaAttitudeFormatter att;
    att.attitudeDataType = XMNmeaAttitudeFormatter::kVHD;
    EXPECT_EQ(sentenceOf(att), "$PZEKR,VHD,000000.00,N,N,,,,,,,,,,,*0E\r\n");
    att.attitudeDataType = XMNmeaAttitudeFormatter::kV3D;
    att.utcTime_msec = 45296789;
    att.attitudeSolutionType = XMNmeaAttitudeFormatter::kX;
    att.positioningMode = static_cast<XMNmeaAttitudeFormatter::PositioningMode>(6);
    att.heading_deg = 123.456;
    att.roll_deg = 1.5;
    att.pitch_deg = -2.25;
    att.headingRms_deg = 0.1;
    att.rollRms_deg = 0.2;
    att.pitchRms_deg = 0.3;
    att.numOfGpsSats = 8;
    att.numOfGlonassSats = 6;
    att.numOfBeidouSats = 5;
    att.numOfGalileoSats = 4;
    att.numOfSbasSats = 1;
    EXPECT_EQ(sentenceOf(att), "$PZEKR,V3D,123456.79,X,R,123.456,1.500,-2.250,0.10,0.20,0.30,8,6,5,4,1*53\r\n");
    // init() puts the accuracy back to 1000 but keeps the data type and the header.
    att.init();
    EXPECT_EQ(att.headingRms_deg, 1000.0);
    EXPECT_EQ(att.attitudeDataType, XMNmeaAttitudeFormatter::kV3D);
    EXPECT_STREQ(att.header(), "$PZEKR");
    att.setHeader("$ABCDEFGHI");
    EXPECT_STREQ(att.header(), "$PZEKR") << "ten characters are refused";
    att.setHeader("$ABCDEFGH");
    EXPECT_STREQ(att.header(), "$ABCDEFGH");
}

TEST(XmNmea, GgaReproducesTheReceiversTimeAndPositionFields) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream in(data + "/nmea/nmea_mosaic_2020-09-18_all-sentences.nmea", std::ios::binary);
    ASSERT_TRUE(in);
    std::string line;
    int compared = 0;
    while (std::getline(in, line)) {
        if (line.rfind("$GPGGA,", 0) != 0) {
            continue;
        }
        // Cutting at the asterisk keeps the checksum out of the last field.
        const auto f = splitFields(line.substr(0, line.find('*')));
        ASSERT_GE(f.size(), 10u);
        XMNmeaGGAFormatter gga;
        const std::string& t = f[1];
        // Rounding matters because a product such as 56.79 * 1000 may land just below the whole
        // millisecond, and a plain cast would drop one.
        gga.utcTime_msec = static_cast<int>(std::lround(
            (std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(2, 2)) * 60 + std::stod(t.substr(4))) * 1000.0));
        // Latitude has two degree digits and longitude three; the rest is minutes, so 5530.0 gives
        // 55 + 30 / 60 = 55.5.
        const double lat = std::stoi(f[2].substr(0, 2)) + std::stod(f[2].substr(2)) / 60.0;
        const double lon = std::stoi(f[4].substr(0, 3)) + std::stod(f[4].substr(3)) / 60.0;
        gga.latitude_deg = f[3] == "S" ? -lat : lat;
        gga.longitude_deg = f[5] == "W" ? -lon : lon;
        gga.solutionType = std::stoi(f[6]);
        gga.numOfSatellites = std::stoi(f[7]);
        gga.hdop = std::stod(f[8]);
        gga.altitude_m = std::stod(f[9]);
        const auto mine = splitFields(sentenceOf(gga));
        // Fields 1 to 5 are time, latitude, N/S, longitude and E/W; the later fields are filled in
        // but not compared.
        for (int i = 1; i <= 5; ++i) {
            EXPECT_EQ(mine[i], f[i]) << line;
        }
        ++compared;
    }
    // The fixed count makes the test fail if the loop found no sentences, or fewer than expected.
    EXPECT_EQ(compared, 28);
}
