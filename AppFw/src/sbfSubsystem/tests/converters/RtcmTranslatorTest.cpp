// The RTCM 3 field getters: their positions, their bounds on short or lying payloads, and the
// 1033 and 1006 fields of every real stream against gpsdecode.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "RtcmTestFrames.h"

namespace rtcmgettest {

using rtcmtest::Bytes;
using rtcmtest::frameOf;
using rtcmtest::jsonField;
using rtcmtest::payload1033;
using RT = RtcmTranslator;

TEST(RtcmTranslator, FieldsSitWhereTheFormatPutsThem) {
    // The length is the low 10 bits of bytes 1 and 2, so 0x03 and 0xFF give the maximum of 1023.
    const Bytes frame{0xD3, 0x03, 0xFF};
    EXPECT_EQ(RT::getRTCMLengthFromRTCMv3(frame.data(), frame.size()), 1023);
    // Message number and station are 12 bits each: 0x3E9 is 1001 and 0x005 is 5. The station
    // getter is named after 1033, but it reads bits that other messages place identically, as 1001
    // does here.
    const Bytes head{0x3E, 0x90, 0x05};
    EXPECT_EQ(RT::getRTCMNameFromRTCMv3(head.data(), head.size()), 1001u);
    EXPECT_EQ(RT::getReferenceStationIdentifierFromRTCM1033(head.data(), head.size()), 5u);

    // N = 0 and M = 0: setup id at byte 4, M at 5, I at 6; an empty firmware is two quotes.
    const Bytes empty{0x40, 0x90, 0x05, 0, 7, 0, 2, 'A', 'B', 0};
    EXPECT_TRUE(RT::fits1033(empty.data(), empty.size()));
    EXPECT_EQ(RT::getAntennaSetupIDFromRTCM1033(empty.data(), empty.size(), 0), 7);
    EXPECT_EQ(RT::getAntennaSerialNumberCounterFromRTCM1033(empty.data(), empty.size(), 0), 0);
    EXPECT_EQ(RT::getReceiverTypeDescriptorCounterFromRTCM1033(empty.data(), empty.size(), 0, 0), 2);
    EXPECT_EQ(RT::getReceiverTypeDescriptorFromRTCM1033(empty.data(), empty.size(), 0, 0, 2), "AB");
    EXPECT_EQ(RT::getFirmwareVersionFromRTCM1033(empty.data(), empty.size(), 0, 0, 2, 0), "\"\"");

    // With N = 7, M = 8 and I = 13 the counters sit at bytes 3, 12, 21 and 35 of the payload.
    const auto p = payload1033(25, "LEIAR10", "21204005", "TRIMBLE ALLOY", "Nav 6.23");
    EXPECT_TRUE(RT::fits1033(p.data(), p.size()));
    // The counters have to be read in this order. Each text shifts what follows it, so a getter
    // needs the lengths of the texts before its own field to find its place.
    const auto n = RT::getAntennaDescriptorCounterFromRTCM1033(p.data(), p.size());
    const auto m = RT::getAntennaSerialNumberCounterFromRTCM1033(p.data(), p.size(), n);
    const auto i = RT::getReceiverTypeDescriptorCounterFromRTCM1033(p.data(), p.size(), n, m);
    const auto j = RT::getFirmwareVersionCounterFromRTCM1033(p.data(), p.size(), n, m, i);
    EXPECT_EQ(RT::getAntennaDescriptorFromRTCM1033(p.data(), p.size(), n), "LEIAR10");
    EXPECT_EQ(RT::getAntennaSetupIDFromRTCM1033(p.data(), p.size(), n), 3);
    EXPECT_EQ(RT::getAntennaSerialNumberFromRTCM1033(p.data(), p.size(), n, m), "21204005");
    EXPECT_EQ(RT::getReceiverTypeDescriptorFromRTCM1033(p.data(), p.size(), n, m, i), "TRIMBLE ALLOY");
    EXPECT_EQ(RT::getFirmwareVersionFromRTCM1033(p.data(), p.size(), n, m, i, j), "\"Nav 6.23\"");

    Bytes h1006(21, 0);
    // The height fills the last two bytes of a 1006 in steps of 0.0001 m: 0x3A98 is 15000, hence
    // 1.5 m.
    h1006[19] = 0x3A;
    h1006[20] = 0x98;
    EXPECT_FLOAT_EQ(RT::getAntennaHeightFromRTCM1006(h1006.data(), h1006.size()), 1.5f);
    EXPECT_FLOAT_EQ(RT::getAntennaHeightFromRTCM1006(h1006.data(), 20), 0.0f);  // height not inside

    // 1032: physical station 4095 in bits 24..35, X with its top bit set, Y = +1.
    Bytes p1032(20, 0);
    // Bits 24 to 35 are the whole of byte 3 and the upper half of byte 4, so twelve ones give
    // 4095.
    p1032[3] = 0xFF;
    p1032[4] = 0xF0;
    p1032[5] = 0x20;  // bit 42 is the top bit of X
    p1032[14] = 0x04;  // bit 117, the last bit of Y
    EXPECT_EQ(RT::getPhysicalReferenceStationIDFromRTCM1032(p1032.data(), p1032.size()), "4095");
    EXPECT_LT(RT::getPhysicalReferenceStationARPXFromRTCM1032(p1032.data(), p1032.size()), 0.0);
    // One raw step comes back as 1.0, so the coordinate getters return the field unscaled, not in
    // metres.
    EXPECT_EQ(RT::getPhysicalReferenceStationARPYFromRTCM1032(p1032.data(), p1032.size()), 1.0);
    // Four bytes end at bit 31, before the station field does, and the getter answers with an
    // empty text.
    EXPECT_EQ(RT::getPhysicalReferenceStationIDFromRTCM1032(p1032.data(), 4), "");

    // 0xFFB is 4091 and 0x019 is station 25. The letter 'd' at byte 3 selects the text form and
    // byte 5 counts its characters; another letter there gives an empty text.
    const Bytes t4091{0xFF, 0xB0, 0x19, 'd', 0, 3, 'a', 'b', 'c'};
    EXPECT_EQ(RT::getTextFromRTCM4091(t4091.data(), t4091.size()), "abc");
    EXPECT_EQ(RT::getReferenceStationIDFromRTCM4091(t4091.data(), t4091.size()), 25u);
    Bytes notD = t4091;
    notD[3] = 'e';
    EXPECT_EQ(RT::getTextFromRTCM4091(notD.data(), notD.size()), "");
}

// Frames and counters that lie: nothing is read past the bytes given, and the checks refuse them.
TEST(RtcmTranslator, MalformedFramesAndCountersAreRefused) {
    const auto good = frameOf(payload1033(25, "ANT", "1", "RCV", "FW"));
    // Shows that the untouched frame is accepted, so the refusals below come from the changed
    // bytes.
    ASSERT_TRUE(RT::checkedFrameLength(good.data(), good.size()));
    struct Case {
        const char* name;
        std::size_t at;
        unsigned char value;
    };
    // The payload has 17 bytes and the frame 23. A length byte of 0xFF claims 255, far more than
    // is there. Byte 10 is the setup id inside the payload, where any value is well formed, so
    // only the CRC can reveal that change.
    const Case frames[] = {{"preamble", 0, 0xD2}, {"reserved bits", 1, 0x04}, {"length past the end", 2, 0xFF},
                           {"CRC", 10, 'x'}};
    for (const auto& c : frames) {
        auto f = good;
        f[c.at] = c.value;
        EXPECT_FALSE(RT::checkedFrameLength(f.data(), f.size())) << c.name;
    }
    EXPECT_FALSE(RT::checkedFrameLength(good.data(), good.size() - 1)) << "CRC cut off";
    EXPECT_FALSE(RT::checkedFrameLength(good.data(), 2)) << "header cut off";

    // Each 1033 counter in turn claims more than is left; the payload is copied so that ASan sees
    // any read past it.
    const auto p = payload1033(25, "ANT", "1", "RCV", "FW");
    const std::size_t counters[] = {3, 8, 10, 14};  // N, M, I, J
    for (std::size_t at : counters) {
        // One too many is the hardest case to notice, because the later counters are then read
        // from text. N = 4 instead of 3 moves M to byte 9, the character '1', which counts as 49
        // and overruns the 17 bytes. 255 covers the largest claim.
        for (unsigned char v : {static_cast<unsigned char>(p[at] + 1), static_cast<unsigned char>(255)}) {
            auto bad = p;
            bad[at] = v;
            std::unique_ptr<unsigned char[]> exact(new unsigned char[bad.size()]);
            std::copy(bad.begin(), bad.end(), exact.get());
            const auto* q = exact.get();
            const std::size_t len = bad.size();
            EXPECT_FALSE(RT::fits1033(q, len)) << "counter at " << at << " = " << int(v);
            // The getters are called although fits1033 has refused the payload, and the doubtful
            // counters are passed on. What they return does not matter here, only that they stay
            // inside the buffer.
            const auto n = RT::getAntennaDescriptorCounterFromRTCM1033(q, len);
            const auto m = RT::getAntennaSerialNumberCounterFromRTCM1033(q, len, n);
            const auto i = RT::getReceiverTypeDescriptorCounterFromRTCM1033(q, len, n, m);
            const auto j = RT::getFirmwareVersionCounterFromRTCM1033(q, len, n, m, i);
            (void)RT::getAntennaDescriptorFromRTCM1033(q, len, n);
            (void)RT::getAntennaSerialNumberFromRTCM1033(q, len, n, m);
            (void)RT::getReceiverTypeDescriptorFromRTCM1033(q, len, n, m, i);
            (void)RT::getFirmwareVersionFromRTCM1033(q, len, n, m, i, j);
        }
    }
    // The last text ends exactly at the payload's end, so every shorter length, from 0 up to one
    // byte less, cuts into a field.
    for (std::size_t len = 0; len < p.size(); ++len)
        EXPECT_FALSE(RT::fits1033(p.data(), len)) << "cut at " << len;

    const Bytes t4091{0xFF, 0xB0, 0x19, 'd', 0, 4, 'a', 'b', 'c'};  // counts one byte too many
    EXPECT_FALSE(RT::fits4091(t4091.data(), t4091.size()));
    EXPECT_EQ(RT::getTextFromRTCM4091(t4091.data(), t4091.size()), "");
    // Asking for 1000 payload bytes from a 23-byte frame gives a null pointer, not one that runs
    // past the data.
    EXPECT_EQ(RT::getRTCMDataFromRTCMv3(good.data(), good.size(), 1000), nullptr);
}

TEST(RtcmTranslator, BaseTextsAreCleanedForMessagesAndLogs) {
    EXPECT_EQ(cleanBaseText("LEIAR10         NONE"), "LEIAR10         NONE");
    // Quotes, braces, control characters and bytes above ASCII each become one underscore, so the
    // length stays at 12. A comma survives unless the second argument asks for its replacement,
    // which matters where commas separate fields.
    EXPECT_EQ(cleanBaseText(std::string("a\"b{c}d\x01\x7F\xC3,e", 12)), "a_b_c_d___,e");
    EXPECT_EQ(cleanBaseText("a,b", true), "a_b");
}

using Row1033 = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;

TEST(RtcmTranslatorRealData, DescriptorsAndAntennaHeightsAgreeWithGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // Sets, because base stations repeat these messages: repeats collapse and the order of the
    // streams plays no part in the comparison.
    std::set<Row1033> ours, theirs;
    std::set<std::pair<std::string, std::string>> ourHeights, theirHeights;
    for (const char* name : rtcmtest::kRtcm3Streams) {
        std::ifstream in(data + "/rtcm3/" + name + ".rtcm3", std::ios::binary);
        const auto bytes = testsupport::readRest<Bytes>(in);
        ASSERT_FALSE(bytes.empty()) << name;
        for (std::size_t at = 0; at < bytes.size();) {
            const auto len = RT::checkedFrameLength(bytes.data() + at, bytes.size() - at);
            if (!len) {
                // Without a valid frame here the search moves by one byte, so it finds the next
                // frame after foreign or damaged data. A valid frame is skipped whole, with its 3
                // header and 3 CRC bytes.
                ++at;
                continue;
            }
            const unsigned char* p = bytes.data() + at + 3;
            const unsigned type = RT::getRTCMNameFromRTCMv3(p, *len);
            // The check comes before the getters, so that the counters passed from one to the next
            // are known to fit the payload.
            if (type == 1033 && RT::fits1033(p, *len)) {
                const auto n = RT::getAntennaDescriptorCounterFromRTCM1033(p, *len);
                const auto m = RT::getAntennaSerialNumberCounterFromRTCM1033(p, *len, n);
                const auto i = RT::getReceiverTypeDescriptorCounterFromRTCM1033(p, *len, n, m);
                const auto j = RT::getFirmwareVersionCounterFromRTCM1033(p, *len, n, m, i);
                auto fw = RT::getFirmwareVersionFromRTCM1033(p, *len, n, m, i, j);
                // The getter wraps the firmware in quotes, so the first and last characters are
                // dropped before cutting; an empty firmware, two quotes, becomes an empty text.
                fw = fw.substr(1, fw.size() - 2).substr(0, 13);  // gpsdecode cuts it at 13
                ours.emplace(std::to_string(RT::getReferenceStationIdentifierFromRTCM1033(p, *len)),
                             RT::getAntennaDescriptorFromRTCM1033(p, *len, n),
                             std::to_string(RT::getAntennaSetupIDFromRTCM1033(p, *len, n)),
                             RT::getAntennaSerialNumberFromRTCM1033(p, *len, n, m),
                             RT::getReceiverTypeDescriptorFromRTCM1033(p, *len, n, m, i), fw);
            } else if (type == 1006 && RT::fits1006(*len)) {
                // Heights are compared as text, so they are printed with four decimals, the
                // resolution of the field.
                char h[16];
                std::snprintf(h, sizeof h, "%.4f", RT::getAntennaHeightFromRTCM1006(p, *len));
                ourHeights.emplace(std::to_string(RT::getReferenceStationIdentifierFromRTCM1033(p, *len)), h);
            }
            at += *len + 6u;
        }
        std::ifstream ref(data + "/reference/" + name + ".gpsdecode.json");
        for (std::string line; std::getline(ref, line);) {
            const auto type = jsonField(line, "type");
            if (type == "1033")
                theirs.emplace(jsonField(line, "station_id"), jsonField(line, "desc"), jsonField(line, "setup_id"),
                               jsonField(line, "serial"), jsonField(line, "receiver"), jsonField(line, "firmware"));
            else if (type == "1006")
                theirHeights.emplace(jsonField(line, "station_id"), jsonField(line, "h"));
        }
    }
    // Pins the number of distinct reference rows; a reference file that cannot be opened yields no
    // lines, and two empty sets would otherwise count as agreement.
    EXPECT_EQ(theirs.size(), 4u);
    EXPECT_EQ(ours, theirs);
    EXPECT_GE(theirHeights.size(), 3u);
    EXPECT_EQ(ourHeights, theirHeights);
}

}  // namespace rtcmgettest
