// The recorded 1033 messages against gpsd's gpsdecode, their rebuilt frames read back by gpsdecode,
// and the MSM epoch time of recorded frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "correctionsSubsystem/rtcm3/Checksum.h"
#include "correctionsSubsystem/rtcm3/RTCMMessage1033Modifier.h"
#include "correctionsSubsystem/rtcm3/RTCMMsm3Header.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest(in);
}

unsigned u8(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// The CRC-valid frames of a stream, in order.
std::vector<std::string> framesOf(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // Six bytes are the smallest frame: three of header, no body, three of CRC.
    while (i + 6 <= bytes.size()) {
        if (u8(bytes, i) == 0xD3 && (u8(bytes, i + 1) & 0xFC) == 0) {
            // The body length is 10 bits, the low two of byte 1 and all of byte 2; the 6 adds
            // header and CRC. Bytes D3 00 13 give 19 + 6 = 25.
            const std::size_t len = ((u8(bytes, i + 1) & 3u) << 8 | u8(bytes, i + 2)) + 6;
            if (i + len <= bytes.size()) {
                const unsigned crc = u8(bytes, i + len - 3) << 16 | u8(bytes, i + len - 2) << 8 | u8(bytes, i + len - 1);
                // The CRC covers everything before its own three bytes, the header included.
                if (RTCMv3::checksum(bytes.data() + i, static_cast<unsigned>(len - 3)) == crc) {
                    out.push_back(bytes.substr(i, len));
                    i += len;
                    continue;
                }
            }
        }
        // A failed candidate costs one byte, not its claimed length, so a real frame that starts
        // inside a false one is still found.
        ++i;
    }
    return out;
}

// The number is the first 12 bits of the body: 1033 is 0x409, so byte 3 is 0x40 and the high half
// of byte 4 is 9. Index 4 exists even in a 6-byte frame.
unsigned messageNumber(const std::string& f) { return u8(f, 3) << 4 | u8(f, 4) >> 4; }

std::vector<std::string> framesOfType(const std::vector<std::string>& frames, unsigned number) {
    std::vector<std::string> out;
    for (const auto& f : frames) {
        if (messageNumber(f) == number) out.push_back(f);
    }
    return out;
}

// A field of one gpsdecode output line, picked out by pattern (the texts hold no quotes).
std::string textField(const std::string& line, const std::string& key) {
    // The pattern is the key plus four characters (three quotes and a colon), which is the offset
    // added below. An absent key gives a marker text, so it can't pass for an empty field.
    const auto at = line.find("\"" + key + "\":\"");
    if (at == std::string::npos) return "<missing>";
    const auto from = at + key.size() + 4;
    return line.substr(from, line.find('"', from) - from);
}
int numberField(const std::string& line, const std::string& key) {
    const auto at = line.find("\"" + key + "\":");
    // Atoi stops at the comma or brace after the number; -1 marks an absent key.
    return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + key.size() + 3);
}

std::vector<std::string> lines1033(std::istream& in) {
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("\"type\":1033") != std::string::npos) out.push_back(line);
    }
    return out;
}

// The count applies to both sides: the 1033 frames found in the file and the 1033 lines in its
// reference.
struct Recorded {
    const char* file;
    const char* reference;
    std::size_t count;
};

const Recorded kRecorded[] = {
    {"rtcm3/rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01.rtcm3",
     "rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01.gpsdecode.json", 8},
    {"rtcm3/rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25.rtcm3",
     "rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25.gpsdecode.json", 6},
    {"rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3",
     "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.gpsdecode.json", 7},
    {"rtcm3/rtcm3_one-of-each-type_USCL00CHL0.rtcm3", "rtcm3_one-of-each-type_USCL00CHL0.gpsdecode.json", 1},
};

// gpsdecode keeps 13 characters of the firmware text.
std::string firstChars(std::string_view s, std::size_t n = 13) { return std::string(s.substr(0, n)); }

const std::string kType = "ZEK STELLAN_QUOR";
// At 17 characters this is longer than the 13 that gpsdecode keeps, so the cut really happens in
// the rebuilt frames too.
const std::string kFirmware = "1.0.0+build-check";
const std::string kSerial = "3917A0042";

}  // namespace

TEST(Real1033, RecordedMessagesParseAsGpsdecodeReadsThem) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::size_t compared = 0;
    for (const auto& r : kRecorded) {
        SCOPED_TRACE(r.file);
        const auto frames = framesOfType(framesOf(readFile(data + "/" + r.file)), 1033);
        std::ifstream ref(data + "/reference/" + r.reference);
        const auto lines = lines1033(ref);
        // Frames and reference lines are paired by index, so both counts must hold before the loop
        // reads lines[i].
        ASSERT_EQ(frames.size(), r.count);
        ASSERT_EQ(lines.size(), r.count);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            RTCMMessage1033Modifier m(frames[i]);
            ASSERT_TRUE(m.valid());
            EXPECT_EQ(m.getMsgSize(), frames[i].size());
            // The length gpsdecode reports is the body alone, without the 6 bytes of header and
            // CRC.
            EXPECT_EQ(static_cast<int>(m.getMsgSize() - 6), numberField(lines[i], "length"));
            EXPECT_EQ(static_cast<int>(m.stationId()), numberField(lines[i], "station_id"));
            EXPECT_EQ(m.antennaDescriptor(), textField(lines[i], "desc"));
            EXPECT_EQ(static_cast<int>(m.antennaSetupId()), numberField(lines[i], "setup_id"));
            EXPECT_EQ(m.antennaSerialNumber(), textField(lines[i], "serial"));
            EXPECT_EQ(m.receiverTypeDescriptor(), textField(lines[i], "receiver"));
            EXPECT_EQ(firstChars(m.firmwareVersion()), textField(lines[i], "firmware"));
            ++compared;
        }
    }
    // The sum of the table's counts, 8 + 6 + 7 + 1.
    EXPECT_EQ(compared, 22u);
}

TEST(Real1033, RebuiltFramesCheckAndGpsdecodeReadsOurReceiver) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    PROGRAM_OR_SKIP(gpsdecode, "gpsdecode");
    testsupport::TempDir dir("rebuilt1033");
    const std::string path = dir / "rebuilt.rtcm3";
    std::vector<std::string> received;
    {
        // The stream lives only in this block; leaving it flushes and closes the file before
        // gpsdecode opens it.
        std::ofstream out(path, std::ios::binary);
        for (const auto& r : kRecorded) {
            for (const auto& f : framesOfType(framesOf(readFile(data + "/" + r.file)), 1033)) {
                RTCMMessage1033Modifier m(f);
                ASSERT_TRUE(m.valid());
                const std::string rebuilt = m.buildZekVersion(kType, kFirmware, kSerial);
                // The scan must return exactly one frame equal to the whole string. A wrong length
                // field would look for the CRC in the wrong place, and surplus bytes would leave
                // the found frame shorter than the input.
                ASSERT_EQ(framesOf(rebuilt), std::vector<std::string>{rebuilt}) << "CRC or length does not check";
                EXPECT_EQ((u8(rebuilt, 1) << 8 | u8(rebuilt, 2)), rebuilt.size() - 6);

                RTCMMessage1033Modifier back(rebuilt);
                ASSERT_TRUE(back.valid());
                EXPECT_EQ(back.receiverSerialNumber(), kSerial);
                EXPECT_EQ(back.stationId(), m.stationId());
                // Kept in the order of writing, so that output line i below belongs to
                // received[i].
                received.push_back(f);
                out << rebuilt;
            }
        }
    }
    ASSERT_EQ(received.size(), 22u);

    FILE* p = ::popen((gpsdecode + " -j < " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string output;
    char buf[4096];
    // Reads until end of file, so the output is complete before the pipe is closed.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
    ::pclose(p);
    std::istringstream in(output);
    const auto lines = lines1033(in);
    ASSERT_EQ(lines.size(), received.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The recorded message is the reference here: antenna and station fields must survive the
        // rebuild, while the receiver texts are replaced by ours.
        RTCMMessage1033Modifier m(received[i]);
        EXPECT_EQ(textField(lines[i], "receiver"), kType);
        // gpsdecode cuts the firmware text (13 characters of the recorded ones): a prefix of ours.
        const std::string firmware = textField(lines[i], "firmware");
        // Without this lower bound an empty or very short text would pass the prefix comparison
        // below.
        EXPECT_GE(firmware.size(), 13u);
        EXPECT_EQ(kFirmware.substr(0, firmware.size()), firmware);
        EXPECT_EQ(textField(lines[i], "desc"), m.antennaDescriptor());
        EXPECT_EQ(numberField(lines[i], "setup_id"), static_cast<int>(m.antennaSetupId()));
        EXPECT_EQ(textField(lines[i], "serial"), m.antennaSerialNumber());
        EXPECT_EQ(numberField(lines[i], "station_id"), static_cast<int>(m.stationId()));
    }
}

TEST(RealMsmHeader, EpochTimesOfStation25) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto frames = framesOf(readFile(data + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3"));
    const auto gps = framesOfType(frames, 1077);
    const auto glonass = framesOfType(frames, 1087);
    ASSERT_EQ(gps.size(), 33u);
    ASSERT_EQ(glonass.size(), 33u);
    // GPS counts milliseconds of the week: 76 465 s is 21:14:25 on Sunday. Less 18 leap seconds
    // and plus the 3 hours of GLONASS time this is 00:14:07 on Monday, the 847 s and day 1
    // expected below, so the two values confirm each other.
    EXPECT_EQ(RTCMMsm3Header(gps.front()).epochTime, 76'465'000u);
    // GLONASS: day of week 1 in the top 3 bits, then the time of day, 847 000 ms.
    EXPECT_EQ(RTCMMsm3Header(glonass.front()).epochTime, 135'064'728u);
    // The field has 30 bits, the lower 27 for the time of day: 1 x 2^27 + 847 000 = 135 064 728.
    EXPECT_EQ(RTCMMsm3Header(glonass.front()).epochTime >> 27, 1u);
}
