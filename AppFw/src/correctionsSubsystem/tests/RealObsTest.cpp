// Observation and station messages of real streams against convbin's RINEX and gpsdecode's JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "RecordingRtcm3Client.h"
#include "RinexReference.h"
#include "TestSupport.h"

namespace {

// Decodes recorded RTCM 3 streams through an ObsHarness and holds the results against reference
// files, with one test comparing two messages of the same station. Observation records are first
// rebuilt by fullObservations into absolute values keyed by time, satellite and signal;
// compareWithConvbin then walks the reference and looks each value up in that map. The station
// test instead walks gpsdecode's lines and the client's lists in step, so there the order of
// messages matters. Exact counts of compared values sit beside the tolerances, so a comparison
// that silently skips data also fails.
constexpr double kC = 299792458.0;
// One light-millisecond is 299792.458 m, the unit in which the whole-millisecond part of a
// pseudorange is counted.
constexpr double kLightMsM = kC / 1000.0;

// Remembers which frame each observation record came from.
class ObsClient : public RecordingRtcm3Client {
  public:
    // The base class stores the record first; the index is then added at the same position, so
    // frameOf[i] belongs to observations[i].
    void updateRtkData(const RTCM3_Decoder::RawData& r, tRcvPort port) override {
        RecordingRtcm3Client::updateRtkData(r, port);
        // The size is taken before the frame's own status has been appended, so it equals the
        // index that status will get. With 4 statuses stored, a record gets 4, the fifth entry.
        // Several records from one frame share the same index. If the status were reported before
        // the records, each index would point one frame too far.
        frameOf.push_back(static_cast<int>(statuses.size()));
    }
    std::vector<int> frameOf;
};

// The client is declared before the kernel because the kernel takes its address, and members are
// built in order of declaration. The constructor decodes the entire input in one putData call, so
// the client's lists are complete once the harness exists.
struct ObsHarness {
    ObsClient client;
    RTCM3_Decoder kernel{nullptr, &client};
    NAV_Decoder front;
    explicit ObsHarness(const std::vector<std::uint8_t>& bytes) {
        front.setDecoder(&kernel, RCV_PORT_DEFAULT);
        front.putData(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Resolves a record to its message number through frameOf. This works only after decoding,
    // when the status of the record's frame is in the list; at() throws if either index is out of
    // range.
    int messageOf(std::size_t record) const { return client.statuses.at(client.frameOf.at(record)).messageType; }
};

// The numbers are the decoder's own system codes and the letters are those RINEX puts before a
// satellite number. A code outside 0 to 6 gives '?', which matches no satellite in a reference
// file.
char systemLetter(int system) {
    switch (system) {
        case 0: return 'G';
        case 1: return 'R';
        case 2: return 'S';
        case 3: return 'E';
        case 4: return 'C';
        case 5: return 'J';
        case 6: return 'I';
        default: return '?';
    }
}

// RINEX band and attribute of an MSM signal id, by system.
std::string rinexSignal(int system, int id) {
    // The same id means different signals in different systems: id 2 is "1C" for GPS but "2I" for
    // BeiDou, so the system has to choose the table first.
    static const std::map<int, std::string> gps = {{2, "1C"},  {3, "1P"},  {4, "1W"},  {8, "2C"},  {9, "2P"},
                                                   {10, "2W"}, {15, "2S"}, {16, "2L"}, {17, "2X"}, {22, "5I"},
                                                   {23, "5Q"}, {24, "5X"}, {30, "1S"}, {31, "1L"}, {32, "1X"}};
    static const std::map<int, std::string> glo = {{2, "1C"}, {3, "1P"}, {8, "2C"}, {9, "2P"}};
    static const std::map<int, std::string> gal = {{2, "1C"},  {3, "1A"},  {4, "1B"},  {5, "1X"},  {6, "1Z"},
                                                   {8, "6C"},  {9, "6A"},  {10, "6B"}, {11, "6X"}, {12, "6Z"},
                                                   {14, "7I"}, {15, "7Q"}, {16, "7X"}, {18, "8I"}, {19, "8Q"},
                                                   {20, "8X"}, {22, "5I"}, {23, "5Q"}, {24, "5X"}};
    static const std::map<int, std::string> bds = {{2, "2I"},  {3, "2Q"},  {4, "2X"},  {8, "6I"}, {9, "6Q"},
                                                   {10, "6X"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}};
    const std::map<int, std::string>* table = system == 0 ? &gps : system == 1 ? &glo : system == 3 ? &gal
                                              : system == 4                    ? &bds
                                                                               : nullptr;
    if (table == nullptr || table->count(id) == 0) return "??";
    return table->at(id);
}

// Carrier frequency in Hz, used to turn metres into cycles. The band is the first character of the
// RINEX signal name, so '2' means 1227.60 MHz for GPS but 1561.098 MHz for BeiDou.
double frequency(int system, char band, int channel) {
    switch (system) {
        // Each GLONASS channel has its own carrier. Channel -7 in band 1 gives 1602 - 7 * 0.5625 =
        // 1598.0625 MHz; with the wrong channel the phase in cycles would be far outside the
        // bound.
        case 1: return band == '1' ? 1602e6 + channel * 0.5625e6 : 1246e6 + channel * 0.4375e6;
        case 4: return band == '2' ? 1561.098e6 : band == '7' ? 1207.14e6 : band == '6' ? 1268.52e6 : 1176.45e6;
        default:
            switch (band) {
                case '1': return 1575.42e6;
                case '2': return 1227.60e6;
                case '5': return 1176.45e6;
                case '6': return 1278.75e6;
                case '7': return 1207.14e6;
                default: return 1191.795e6;  // 8
            }
    }
}

// Time of day (ms, GPS time) of a record: BeiDou records are already in GPS time; GLONASS time of
// day is UTC + 3 h.
std::int64_t gpsTimeOfDay(const RTCM3_Decoder::RawData& raw, int leapSeconds) {
    std::int64_t t = raw.time;
    // Flag 2 marks a record in GLONASS time. Removing three hours gives UTC, and adding the leap
    // seconds gives GPS time.
    if (raw.flags & 2) t += -3 * 3600000LL + leapSeconds * 1000LL;
    // The remainder of a negative number is negative in C++, so a day is added before the second
    // remainder. GLONASS 01:00:00 with 18 leap seconds is 3600000 - 10800000 + 18000 = -7182000
    // ms, which becomes 79218000 ms, or 22:00:18 on the previous day.
    return ((t % 86400000) + 86400000) % 86400000;
}

// Code is in metres, phase in cycles and CNR in dB-Hz. The two flags separate an absent value from
// a real zero; the code needs no flag because an entry is created only for a signal that was
// decoded.
struct Values {
    double code = 0, phase = 0, cnr = 0;
    bool hasPhase = false, hasCnr = false;
};
using Ours = std::map<std::int64_t, std::map<std::string, std::map<std::string, Values>>>;

// Full pseudoranges, phases in cycles and CNR in dB-Hz, keyed like convbin's RINEX.
Ours fullObservations(const ObsClient& client, int leapSeconds) {
    Ours out;
    for (const auto& raw : client.observations) {
        // Messages of different systems for one epoch get the same key here, which merges them
        // into one entry as in the RINEX file.
        const std::int64_t tod = gpsTimeOfDay(*raw, leapSeconds);
        for (int i = 0; i < raw->satCount; ++i) {
            const auto& sat = raw->sats[i];
            // A satellite without signals has no first signal to read, so it must be skipped
            // before sigs is indexed.
            if (sat.signalCount == 0) continue;
            char name[8];
            std::snprintf(name, sizeof name, "%c%02d", systemLetter(sat.system), sat.svNumber);
            // The ambiguity counts steps of one light-millisecond, but of two for GLONASS. With a
            // pseudorange of 100000 m, 70 steps for GPS and 35 for GLONASS both give 100000 +
            // 20985472.06 = 21085472.06 m.
            const double modulus = sat.system == 1 ? 2 * kLightMsM : kLightMsM;
            const double first = raw->sigs[sat.firstSignal].pseudorange + sat.msAmbiguity * modulus;
            for (unsigned k = 0; k < sat.signalCount; ++k) {
                const auto& g = raw->sigs[sat.firstSignal + static_cast<int>(k)];
                const std::string sig = rinexSignal(sat.system, g.signalId);
                Values v;
                // Only the first signal holds a pseudorange of its own; the others hold their
                // difference to it. If the first is 21085472.06 m and the second signal stores
                // 3.50, the second code is 21085475.56 m.
                v.code = k == 0 ? first : first + g.pseudorange;
                if (g.valid & 2) {
                    v.hasPhase = true;
                    // The stored phase is in metres relative to the first pseudorange, for later
                    // signals too, so the full first value is added before dividing by the
                    // wavelength. One light-millisecond on GPS L1 makes 1575420 cycles.
                    v.phase = (g.phase + first) * frequency(sat.system, sig[0], sat.glnChannel) / kC;
                }
                v.hasCnr = g.cnr != 0;
                // The raw CNR counts quarters of a dB-Hz, so 180 means 45 dB-Hz. A raw zero means
                // no value and leaves hasCnr false.
                v.cnr = g.cnr * 0.25;
                // A second record with the same time, satellite and signal replaces the first.
                out[tod][name][sig] = v;
            }
        }
    }
    return out;
}

// The counts are per system letter and cover every value that was compared, including those out of
// bounds. The tests match them against fixed numbers, since an empty reference would otherwise
// pass with nothing missing.
struct Agreement {
    std::map<char, int> codes, phases, cnrs;
    int missing = 0;
};

// Every code, phase and CNR of convbin's file must be one of ours within the bounds.
Agreement compareWithConvbin(const Ours& ours, const convtest::RinexEpochs& ref, double phaseModulo) {
    Agreement a;
    for (const auto& [tod, sats] : ref) {
        for (const auto& [sat, codes] : sats) {
            for (const auto& [code, value] : codes) {
                const char kind = code[0];
                // A code such as "L1C" splits into the kind 'L' and the signal "1C". Other kinds,
                // such as Doppler, are passed over without being counted.
                if (kind != 'C' && kind != 'L' && kind != 'S') continue;
                const auto e = ours.find(tod);
                const Values* v = nullptr;
                if (e != ours.end() && e->second.count(sat) && e->second.at(sat).count(code.substr(1))) {
                    v = &e->second.at(sat).at(code.substr(1));
                }
                // An entry that lacks the requested phase or CNR is reported as missing rather
                // than compared with its default zero.
                if (v == nullptr || (kind == 'L' && !v->hasPhase) || (kind == 'S' && !v->hasCnr)) {
                    ADD_FAILURE() << "no value for " << sat << " " << code << " at " << tod;
                    ++a.missing;
                    continue;
                }
                if (kind == 'C') {
                    EXPECT_NEAR(v->code, value, 0.001) << sat << " " << code << " at " << tod;
                    ++a.codes[sat[0]];
                } else if (kind == 'L') {
                    double d = v->phase - value;
                    // The remainder is taken to the nearest multiple, so it lies between -750 and
                    // 750 for a modulus of 1500. A difference of 2999.9995 cycles becomes -0.0005
                    // and passes.
                    if (phaseModulo > 0) d = std::remainder(d, phaseModulo);
                    EXPECT_NEAR(d, 0.0, 0.001) << sat << " " << code << " at " << tod;
                    ++a.phases[sat[0]];
                } else {
                    // The bound is one step of the raw CNR.
                    EXPECT_NEAR(v->cnr, value, 0.25) << sat << " " << code << " at " << tod;
                    ++a.cnrs[sat[0]];
                }
            }
        }
    }
    return a;
}

}  // namespace

TEST(RealRtcm3Observations, Msm7MatchesConvbin) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string name = "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18";
    ObsHarness h(convtest::readBytes(data + "/rtcm3/" + name + ".rtcm3"));
    EXPECT_EQ(h.kernel.decodeErrors(), 0u);
    // GPS, GLONASS and Galileo have 33 records each and BeiDou 32, together 131. The loop below
    // relies on messageOf finding a status for each of them.
    ASSERT_EQ(h.client.observations.size(), 33u * 3 + 32u);
    // The epoch's BeiDou message comes first; only the GPS message closes the epoch.
    for (std::size_t i = 0; i < h.client.observations.size(); ++i) {
        const int m = h.messageOf(i);
        // Flag 1 says that more messages of the same epoch follow, so it must be clear on 1077 and
        // set on the other three.
        EXPECT_EQ(h.client.observations[i]->flags & 1, m == 1077 ? 0 : 1) << m;
        EXPECT_EQ(h.client.observations[i]->flags & 0xC0, 0xC0);
    }
    const auto ref = convtest::readRinex(data + "/reference/" + name + ".convbin.obs");
    ASSERT_EQ(ref.size(), 33u);
    // These phases are compared without a modulus, so a whole-cycle offset would fail.
    const Agreement a = compareWithConvbin(fullObservations(h.client, 18), ref, 0);
    EXPECT_EQ(a.missing, 0);
    // The same totals must hold for codes, phases and CNRs. GPS has 1023 values over 33 epochs, 31
    // per epoch on average, and BeiDou 640 over its 32 messages, 20 on average.
    const std::map<char, int> expected = {{'C', 640}, {'E', 924}, {'G', 1023}, {'R', 1056}};
    EXPECT_EQ(a.codes, expected);
    EXPECT_EQ(a.phases, expected);
    EXPECT_EQ(a.cnrs, expected);
}

TEST(RealRtcm3Observations, LegacyMatchesConvbin) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    struct Case {
        const char* name;
        int leapSeconds;
        int gps, glonass;
    };
    // The offset between GPS time and UTC was 15 s in 2011 and 18 s in 2020. An offset wrong by
    // one second would move the GLONASS records to keys 1000 ms away, and their values would be
    // reported as missing.
    const Case cases[] = {{"rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01", 15, 1905, 1260},
                          {"rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25", 18, 594, 561}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObsHarness h(convtest::readBytes(data + "/rtcm3/" + c.name + ".rtcm3"));
        EXPECT_EQ(h.kernel.decodeErrors(), 0u);
        const auto ref = convtest::readRinex(data + "/reference/" + std::string(c.name) + ".convbin.obs");
        // convbin carries phases across 1500-cycle roll-overs of the legacy field.
        const Agreement a = compareWithConvbin(fullObservations(h.client, c.leapSeconds), ref, 1500);
        EXPECT_EQ(a.missing, 0);
        const std::map<char, int> expected = {{'G', c.gps}, {'R', c.glonass}};
        EXPECT_EQ(a.codes, expected);
        EXPECT_EQ(a.phases, expected);
        for (const auto& raw : h.client.observations) {
            EXPECT_EQ(raw->flags & 0xC0, 0x40);
        }
    }
}

TEST(RealRtcm3Observations, Msm6AndMsm7OfOneStationAgree) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    ObsHarness h(convtest::readBytes(data + "/rtcm3/rtcm3_one-of-each-type_USCL00CHL0.rtcm3"));
    EXPECT_EQ(h.kernel.decodeErrors(), 0u);
    std::map<int, const RTCM3_Decoder::RawData*> byMessage;
    for (std::size_t i = 0; i < h.client.observations.size(); ++i) {
        // The pointers stay valid because the client keeps owning the records and decoding has
        // finished. If a message number occurred twice, the later record would win.
        byMessage[h.messageOf(i)] = h.client.observations[i].get();
    }
    // QZSS and NavIC messages carry no satellites: the flag alone.
    ASSERT_EQ(h.client.multiFlags.size(), 4u);
    // The last of the four reports must have the flag cleared, so the epoch is closed even though
    // the closing message brings no observations.
    EXPECT_EQ(h.client.multiFlags.back(), std::make_pair(0, false));
    int compared = 0;
    for (int msm6 : {1076, 1086, 1096, 1106, 1126}) {
        SCOPED_TRACE(msm6);
        // The presence check has to come first, since operator[] on a missing key would insert a
        // null pointer that is then dereferenced.
        ASSERT_TRUE(byMessage.count(msm6) && byMessage.count(msm6 + 1));
        const auto& a = *byMessage[msm6];
        const auto& b = *byMessage[msm6 + 1];
        EXPECT_EQ(a.time, b.time);
        ASSERT_EQ(a.satCount, b.satCount);
        ASSERT_GT(a.satCount, 0);
        std::vector<double> firstDifference;
        for (int i = 0; i < a.satCount; ++i) {
            const auto& sa = a.sats[i];
            const auto& sb = b.sats[i];
            EXPECT_EQ(sa.svNumber, sb.svNumber);
            EXPECT_EQ(sa.system, sb.system);
            // The MSM6 record must show channel 0 for every satellite, GLONASS included; the MSM7
            // record is the one expected to bring channels, as checked further down.
            EXPECT_EQ(sa.glnChannel, 0);
            ASSERT_EQ(sa.signalCount, sb.signalCount);
            const double modulus = sa.system == 1 ? 2 * kLightMsM : kLightMsM;
            if (sa.signalCount > 0) {
                // Both pseudoranges are made absolute before subtracting. The raw values alone
                // could differ by a full modulus if the two fell on different sides of a
                // millisecond step.
                firstDifference.push_back(a.sigs[sa.firstSignal].pseudorange + sa.msAmbiguity * modulus -
                                          b.sigs[sb.firstSignal].pseudorange - sb.msAmbiguity * modulus);
            }
            for (unsigned k = 0; k < sa.signalCount; ++k) {
                const auto& ga = a.sigs[sa.firstSignal + static_cast<int>(k)];
                const auto& gb = b.sigs[sb.firstSignal + static_cast<int>(k)];
                EXPECT_EQ(ga.signalId, gb.signalId);
                EXPECT_EQ(ga.band, gb.band);
                EXPECT_EQ(ga.phaseShift, gb.phaseShift);
                EXPECT_EQ(ga.valid, gb.valid);
                EXPECT_EQ(ga.cnr, gb.cnr);
                // The first pseudorange is absolute and carries the offset between the messages,
                // so it is judged separately. Later pseudoranges and all phases are relative to
                // it, which cancels the offset and allows a bound of a millimetre.
                if (k > 0) {
                    EXPECT_NEAR(ga.pseudorange, gb.pseudorange, 0.001);
                }
                if (ga.valid & 2) {
                    EXPECT_NEAR(ga.phase, gb.phase, 0.001);
                }
                ++compared;
            }
        }
        // The two messages' first pseudoranges differ by about 107 745 m on every satellite, give or
        // take the station's smoothing (under half a metre).
        for (double d : firstDifference) EXPECT_NEAR(std::fabs(d), 107745.5, 1.0);
        if (msm6 == 1086) {
            int channels = 0;
            // Zero is a valid GLONASS channel, so single satellites may show it; the test asks
            // only that at least one channel in the MSM7 record is not zero.
            for (int i = 0; i < b.satCount; ++i) channels += b.sats[i].glnChannel != 0;
            EXPECT_GT(channels, 0);
        }
    }
    // A lower limit on the signals compared, so that satellites without signals cannot let the
    // loops pass empty.
    EXPECT_GE(compared, 80);
}

namespace {

// Reads a string field by searching for its key, without parsing the JSON. An absent key gives
// "<absent>", which stays distinct from a field that is present but empty.
std::string stringAfter(const std::string& line, const std::string& key) {
    const auto at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "<absent>";
    std::string out;
    // The search pattern is the key plus four characters: two quotes, a colon and the opening
    // quote of the value. Copying stops at the next quote that is not escaped.
    for (std::size_t i = at + key.size() + 4; i < line.size() && line[i] != '"'; ++i) {
        // The backslash is dropped and the character after it kept as it is, so an escaped quote
        // does not end the value.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        out += line[i];
    }
    return out;
}

double numberAfterKey(const std::string& line, const std::string& key) {
    const auto at = line.find("\"" + key + "\":");
    // NAN compares unequal to everything, so a missing field fails each EXPECT_EQ and EXPECT_NEAR
    // it is used in.
    return at == std::string::npos ? NAN : std::atof(line.c_str() + at + key.size() + 3);
}

bool flagAfter(const std::string& line, const std::string& key) {
    // An absent key and a false value both give false.
    return line.find("\"" + key + "\":true") != std::string::npos;
}

}  // namespace

TEST(RealRtcm3Stations, StationAndDescriptorsMatchGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const char* names[] = {"rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01", "rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25",
                           "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18",
                           "rtcm3_one-of-each-type_USCL00CHL0", "rtcm3_standard-examples_1029-1005"};
    std::map<int, int> counted;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ObsHarness h(convtest::readBytes(data + "/rtcm3/" + name + ".rtcm3"));
        EXPECT_EQ(h.kernel.decodeErrors(), 0u);
        std::ifstream json(data + "/reference/" + name + ".gpsdecode.json");
        // Each index points to the next unread report of its kind. It advances with each matching
        // reference line, which pairs the nth line with the nth report and needs both sides in
        // stream order.
        std::size_t pos = 0, ant = 0, rcv = 0;
        std::string line;
        while (std::getline(json, line)) {
            const int type = static_cast<int>(numberAfterKey(line, "type"));
            if (type == 1005 || type == 1006) {
                ASSERT_LT(pos, h.client.refPositions.size());
                const auto& p = h.client.refPositions[pos++];
                EXPECT_EQ(p.refId, numberAfterKey(line, "station_id"));
                EXPECT_NEAR(p.x, numberAfterKey(line, "x"), 0.0001);
                EXPECT_NEAR(p.y, numberAfterKey(line, "y"), 0.0001);
                EXPECT_NEAR(p.z, numberAfterKey(line, "z"), 0.0001);
                // Only 1006 carries an antenna height, and flag 8 tells the client that the height
                // is present.
                if (type == 1006) {
                    EXPECT_NEAR(p.height, numberAfterKey(line, "h"), 0.0001);
                    EXPECT_TRUE(p.flags & 8);
                }
                // The system bits are compared with the system names found anywhere in the line:
                // bit 1 for GPS, bit 0 for GLONASS and bit 2 for Galileo.
                EXPECT_EQ((p.flags >> 1) & 1, line.find("\"GPS\"") != std::string::npos);
                EXPECT_EQ(p.flags & 1, line.find("\"GLONASS\"") != std::string::npos);
                EXPECT_EQ((p.flags >> 2) & 1, line.find("\"GALILEO\"") != std::string::npos);
                // gpsdecode's refstation is the reference-station indicator, sro the single oscillator.
                EXPECT_EQ((p.flags >> 4) & 1, flagAfter(line, "refstation"));
                EXPECT_EQ((p.indicatorBits >> 3) & 1, flagAfter(line, "sro"));
            } else if (type == 1007 || type == 1008 || type == 1033) {
                ASSERT_LT(ant, h.client.antennas.size());
                const auto& a = h.client.antennas[ant++];
                EXPECT_EQ(a.refId, numberAfterKey(line, "station_id"));
                EXPECT_EQ(std::string(a.descriptor), stringAfter(line, "desc"));
                EXPECT_EQ(a.setupId, numberAfterKey(line, "setup_id"));
                if (type != 1007) {
                    EXPECT_EQ(std::string(a.serial), stringAfter(line, "serial"));
                }
                // 1008 counts as having a serial even when it is empty, while 1033 does so only
                // when the text is not empty.
                EXPECT_EQ(a.hasSerial, type == 1008 || (type == 1033 && a.serial[0] != '\0'));
                // A 1033 is reported twice, as an antenna and as a receiver, so it advances both
                // indexes.
                if (type == 1033) {
                    ASSERT_LT(rcv, h.client.receivers.size());
                    EXPECT_EQ(h.client.receivers[rcv].first, stringAfter(line, "receiver"));
                    EXPECT_EQ(h.client.receivers[rcv].second, a.refId);
                    ++rcv;
                }
            } else {
                continue;
            }
            ++counted[type];
        }
        // Catches reports that have no line in the reference; the assertions inside the loop catch
        // the opposite case.
        EXPECT_EQ(pos, h.client.refPositions.size());
        EXPECT_EQ(ant, h.client.antennas.size());
    }
    // Summed over the five streams: the 24 messages of type 1006, for example, come as 8, 8, 7 and
    // 1 from the first four.
    const std::map<int, int> expected = {{1005, 2}, {1006, 24}, {1007, 1}, {1008, 15}, {1033, 22}};
    EXPECT_EQ(counted, expected);
}
