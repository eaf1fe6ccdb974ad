/*
 * Checks the GGA and ZDA encoders by whole sentences and by single fields, including absent
 * values, rounding up to 60 and buffers that are too small. The helpers build a sample record,
 * encode it and split the result at its commas, with the sentence name as field 0. The last test
 * goes the other way round: it parses recorded sentences into records, encodes them again and
 * compares the fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "nexus/formats/nmea/nmea-encode.h"

using nexus::formats::nmea::DataGGA;
using nexus::formats::nmea::DataZDA;
using nexus::formats::nmea::encode;

namespace {

constexpr double kRadPerDeg = 3.14159265358979323846 / 180.0;

DataGGA sampleGga() {
    DataGGA g{};
    // 12 * 3600 + 31 * 60 + 36, printed as 123136.00.
    g.utc = 45096.0f;
    g.latitude = (11 + 18.6630721 / 60) * kRadPerDeg;
    g.longitude = (75 + 48.1227275 / 60) * kRadPerDeg;
    g.qualityIndicator = 1;
    g.satellitesInUse = 15;
    g.hdop = 0.8f;
    g.altitude = 8.7697;
    g.geoidSeparation = 12.5f;
    g.ageOfDifferentialData = -1;
    g.referenceStationId = -1;
    return g;
}

std::string encoded(const DataGGA& g) {
    char buf[128];
    const int n = encode(buf, sizeof buf, g);
    // A sentence that did not fit would pass here too, with length 0 and an empty text; the
    // callers' comparisons have to notice it.
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    return buf;
}

std::vector<std::string> fields(const std::string& sentence) {
    std::vector<std::string> out;
    std::stringstream ss(sentence.substr(0, sentence.find('*')));
    std::string f;
    while (std::getline(ss, f, ',')) out.push_back(f);
    // getline yields nothing after a final comma, so an empty last field is added by hand;
    // otherwise a GGA without a station id would give 14 entries instead of 15.
    if (!sentence.empty() && sentence[sentence.find('*') - 1] == ',') out.push_back("");
    return out;
}

}  // namespace

TEST(NmeaEncode, GgaFieldsAndTheirAbsentForms) {
    EXPECT_EQ(encoded(sampleGga()), "$GPGGA,123136.00,1118.6630721,N,07548.1227275,E,1,15,0.8,8.7697,M,12.500,M,,*53");

    DataGGA g = sampleGga();
    g.qualityIndicator = 0;  // no fix: the fixed empty sentence, whatever else the record holds
    EXPECT_EQ(encoded(g), "$GPGGA,,,,,,,,,,,,,,*56");
    EXPECT_EQ(encoded(g).size(), 23u);

    g = sampleGga();
    g.utc = 3661.5f;
    // 0.5 rad is 28.6478898 degrees, hence 28 degrees and 38.8733854 minutes, with the sign turned
    // into S.
    g.latitude = -0.5;
    g.longitude = -2.0;
    g.hdop = -1;
    g.geoidSeparation = std::nanf("");
    g.ageOfDifferentialData = 2.5f;
    g.referenceStationId = 17;
    const auto f = fields(encoded(g));
    ASSERT_EQ(f.size(), 15u);
    EXPECT_EQ(f[1], "010101.50");
    EXPECT_EQ(f[2], "2838.8733854");
    EXPECT_EQ(f[3], "S");
    EXPECT_EQ(f[4], "11435.4935416");
    EXPECT_EQ(f[5], "W");
    EXPECT_EQ(f[8], "");    // HDOP not available
    EXPECT_EQ(f[11], "");   // geoid separation not available
    EXPECT_EQ(f[12], "");
    EXPECT_EQ(f[13], "2.5");
    EXPECT_EQ(f[14], "  17");
    // Below the ellipsoid the separation is negative, and still written.
    g.geoidSeparation = -91.7608f;
    EXPECT_EQ(fields(encoded(g))[11], "-91.761");
}

TEST(NmeaEncode, ChecksumCoversTheTextBetweenDollarAndStar) {
    const std::string s = encoded(sampleGga());
    unsigned x = 0;
    // Computed without xor8, so that a mistake in it would show here.
    for (std::size_t i = 1; i < s.find('*'); ++i) x ^= static_cast<unsigned char>(s[i]);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", x);
    EXPECT_EQ(s.substr(s.size() - 2), digits);
    EXPECT_EQ(s.find_first_of("abcdef", s.find('*')), std::string::npos);
}

TEST(NmeaEncode, RoundingToSixtyCarries) {
    DataGGA g = sampleGga();
    g.utc = 3599.999f;                                // 00:59:59.999 -> 01:00:00.00
    g.latitude = (10 + 59.99999999 / 60) * kRadPerDeg;  // minutes print as 60.0000000
    // Only the magnitude is rounded, so 179 carries up to 180 while the direction stays W.
    g.longitude = -(179 + 59.999999996 / 60) * kRadPerDeg;
    const auto f = fields(encoded(g));
    EXPECT_EQ(f[1], "010000.00");
    EXPECT_EQ(f[2], "1100.0000000");
    EXPECT_EQ(f[4], "18000.0000000");
    EXPECT_EQ(f[5], "W");
    DataZDA z{86399.999f, 31, 12, 2020, 0, 0};  // the float is 86400: the end of the day
    char buf[64];
    ASSERT_GT(encode(buf, sizeof buf, z), 0);
    // Hour 24 is reduced modulo 24 here; the seconds are exactly 0, so the carry for 60.00 plays
    // no part.
    EXPECT_EQ(fields(buf)[1], "000000.00");
}

TEST(NmeaEncode, ZdaAndBuffersThatAreTooSmall) {
    const DataZDA z{45096.0f, 18, 9, 2020, -3, 30};
    char buf[128];
    const int n = encode(buf, sizeof buf, z);
    // The width of two includes the sign, so the offset -3 stays as it is while month 9 becomes
    // 09.
    EXPECT_STREQ(buf, "$GPZDA,123136.00,18,09,2020,-3,30*7F");
    EXPECT_EQ(n, 36);
    // One byte short of the terminator: nothing rather than a cut sentence.
    std::memset(buf, 'x', sizeof buf);
    // With 36 bytes the first 33 characters fit, but the three of *7F find only three bytes left
    // and need a fourth for the terminator.
    EXPECT_EQ(encode(buf, n, z), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(encode(buf, n + 1, z), n);
    const std::string gga = encoded(sampleGga());
    // No room at all, room for the terminator only, a cut inside the time field, and one byte
    // short at the checksum.
    for (int size : {0, 1, 10, static_cast<int>(gga.size())}) {
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(encode(buf, size, sampleGga()), 0) << size;
        // With size 0 encode may not touch the buffer, so there is no terminator to look for.
        if (size > 0) {
            EXPECT_EQ(buf[0], 0);
        }
    }
    EXPECT_EQ(encode(buf, static_cast<int>(gga.size()) + 1, sampleGga()), static_cast<int>(gga.size()));
}

// Sentences encoded from the values of a real receiver's GGA and ZDA reproduce its fields.
TEST(NmeaEncode, ReproducesARealReceiversSentences) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream in(data + "/nmea/nmea_mosaic_2020-09-18_all-sentences.nmea");
    ASSERT_TRUE(in);
    std::string line;
    int gga = 0, zda = 0;
    char buf[128];
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto f = fields(line);
        const auto utcOf = [](const std::string& t) {
            // Reads hhmmss.ss: 123136.00 gives 12 * 3600 + 31 * 60 + 36.00 = 45096.
            return static_cast<float>(std::stoi(t.substr(0, 2)) * 3600 + std::stoi(t.substr(2, 2)) * 60 +
                                      std::stod(t.substr(4)));
        };
        // Sentences without a latitude are passed over; the size is tested first, so that f[2]
        // exists when it is read.
        if (f[0] == "$GPGGA" && f.size() >= 15 && !f[2].empty()) {
            DataGGA g{};
            g.utc = utcOf(f[1]);
            g.latitude = (std::stoi(f[2].substr(0, 2)) + std::stod(f[2].substr(2)) / 60) * kRadPerDeg *
                         (f[3] == "S" ? -1 : 1);
            // Longitude has three digits of degrees where latitude has two: 07548.1227275 is 75 +
            // 48.1227275 / 60.
            g.longitude = (std::stoi(f[4].substr(0, 3)) + std::stod(f[4].substr(3)) / 60) * kRadPerDeg *
                          (f[5] == "W" ? -1 : 1);
            g.qualityIndicator = static_cast<std::uint8_t>(std::stoi(f[6]));
            g.satellitesInUse = static_cast<std::uint8_t>(std::stoi(f[7]));
            g.hdop = std::stof(f[8]);
            g.altitude = std::stod(f[9]);
            g.geoidSeparation = std::stof(f[11]);
            g.ageOfDifferentialData = f[13].empty() ? -1.0f : std::stof(f[13]);
            g.referenceStationId = -1;
            ASSERT_GT(encode(buf, sizeof buf, g), 0);
            const auto ours = fields(buf);
            // Field 11 is left out because it is compared separately below, and 14 because the
            // station id is set to absent above.
            for (int i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12}) EXPECT_EQ(ours[i], f[i]) << line << "\n" << buf;
            char sep[16];
            // Brings the recorded separation to the three decimals encode writes, so a different
            // number of digits in the log does not matter.
            std::snprintf(sep, sizeof sep, "%.3f", std::stod(f[11]));
            EXPECT_EQ(ours[11], sep);
            ++gga;
        }
        if (f[0] == "$GPZDA" && f.size() >= 5) {
            // The time zone is set to 0 and not compared; only time and date come from the log.
            const DataZDA z{utcOf(f[1]), static_cast<std::uint8_t>(std::stoi(f[2])),
                            static_cast<std::uint8_t>(std::stoi(f[3])), static_cast<std::uint16_t>(std::stoi(f[4])), 0,
                            0};
            ASSERT_GT(encode(buf, sizeof buf, z), 0);
            const auto ours = fields(buf);
            for (int i : {1, 2, 3, 4}) EXPECT_EQ(ours[i], f[i]) << line << "\n" << buf;
            ++zda;
        }
    }
    EXPECT_EQ(gga, 28);
    EXPECT_EQ(zda, 28);
}
