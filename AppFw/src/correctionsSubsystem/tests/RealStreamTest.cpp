// Real recorded streams: frame counts and message types against the data folder's inventories,
// message lists against gpsd's gpsdecode output, and the SSR messages reaching the client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RecordingRtcm3Client.h"
#include "TestSupport.h"

namespace {

// Runs each recorded RTCM 3 stream through a decoder harness and checks what the client receives.
// The inventories table drives the first two tests: one compares frame totals and counts per type,
// the other compares type and length frame by frame where a reference output is named. The third
// test looks inside the correction records of three SSR streams. Every stream gets its own
// harness, because the statuses and error counters accumulate over its lifetime.
std::vector<unsigned char> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest<std::vector<unsigned char>>(in);
}

// Feeds the file in uneven pieces, as a port would deliver it.
void feedFile(Rtcm3Harness& h, const std::vector<unsigned char>& bytes) {
    std::size_t i = 0;
    int step = 1;
    while (i < bytes.size()) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(step), bytes.size() - i);
        h.front.putData(bytes.data() + i, static_cast<int>(n));
        i += n;
        // The steps run 1, 8, 57, 400, 1270, 1236 and so on, the same on each run. The added 1
        // keeps a step between 1 and 1531, so the loop always moves forward.
        step = step * 7 % 1531 + 1;
    }
}

// The result holds only types that occurred, so comparing it with an inventory also fails on a
// type that was not expected.
std::map<int, int> typeCounts(const RecordingRtcm3Client& c) {
    std::map<int, int> out;
    for (const auto& s : c.statuses) {
        ++out[s.messageType];
    }
    return out;
}

// The counts in types add up to frames: for the first legacy stream, 83 + 8 + 8 + 84 + 8 + 8 =
// 199. A new row should keep this, since both are checked against the same statuses.
struct Inventory {
    const char* file;
    int frames;
    // Message number to the number of frames of that type.
    std::map<int, int> types;
    const char* gpsdecode;  // reference output, or null
};

const std::vector<Inventory>& inventories() {
    // Built once, on the first call, and shared by the tests. The paths are relative to the data
    // folder, while the reference names are relative to its reference folder. The chunked NTRIP
    // row expects the same counts as the plain MSM7 stream, so the transfer framing between the
    // data must not cost a frame.
    static const std::vector<Inventory> all = {
        {"rtcm3/rtcm3_1023_residuals-grid.rtcm3", 1, {{1023, 1}}, nullptr},
        {"rtcm3/rtcm3_1230_glonass-biases.rtcm3", 5, {{1230, 5}}, nullptr},
        {"rtcm3/rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01.rtcm3",
         199,
         {{1004, 83}, {1006, 8}, {1008, 8}, {1012, 84}, {1013, 8}, {1033, 8}},
         "rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01.gpsdecode.json"},
        {"rtcm3/rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25.rtcm3",
         100,
         {{1004, 33}, {1006, 8}, {1008, 6}, {1012, 33}, {1013, 7}, {1029, 1}, {1033, 6}, {1230, 6}},
         "rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25.gpsdecode.json"},
        {"rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3",
         292,
         {{1006, 7}, {1013, 1}, {1019, 33}, {1020, 33}, {1033, 7}, {1042, 33}, {1046, 33}, {1077, 33},
          {1087, 33}, {1097, 33}, {1127, 32}, {1230, 7}, {4094, 7}},
         "rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.gpsdecode.json"},
        {"rtcm3/rtcm3_one-of-each-type_USCL00CHL0.rtcm3",
         35,
         {{1001, 1}, {1002, 1}, {1003, 1}, {1004, 1}, {1005, 1}, {1006, 1}, {1007, 1}, {1008, 1}, {1009, 1},
          {1010, 1}, {1011, 1}, {1012, 1}, {1013, 1}, {1019, 1}, {1020, 1}, {1029, 1}, {1033, 1}, {1042, 1},
          {1045, 1}, {1046, 1}, {1076, 1}, {1077, 1}, {1086, 1}, {1087, 1}, {1096, 1}, {1097, 1}, {1106, 1},
          {1107, 1}, {1116, 1}, {1117, 1}, {1126, 1}, {1127, 1}, {1136, 1}, {1137, 1}, {1230, 1}},
         "rtcm3_one-of-each-type_USCL00CHL0.gpsdecode.json"},
        {"rtcm3/rtcm3_standard-examples_1029-1005.rtcm3", 2, {{1005, 1}, {1029, 1}},
         "rtcm3_standard-examples_1029-1005.gpsdecode.json"},
        {"rtcm3-ssr/ssr_1057-1065-1240-1242_crs-1300-1302_ntrip.rtcm3",
         72,
         {{1057, 7}, {1058, 7}, {1059, 7}, {1063, 7}, {1064, 7}, {1065, 7}, {1240, 6}, {1241, 6}, {1242, 6},
          {1300, 6}, {1302, 6}},
         nullptr},
        {"rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3",
         7537,
         {{1019, 3407}, {1046, 2672}, {1059, 364}, {1060, 365}, {1242, 365}, {1243, 364}},
         nullptr},
        {"rtcm3-ssr/ssr_igs-4076_ntrip.rtcm3", 11, {{4076, 11}}, nullptr},
        {"ntrip/ntrip_http-chunked_rtcm3-msm7_station25_2024-08-18.bin",
         292,
         {{1006, 7}, {1013, 1}, {1019, 33}, {1020, 33}, {1033, 7}, {1042, 33}, {1046, 33}, {1077, 33},
          {1087, 33}, {1097, 33}, {1127, 32}, {1230, 7}, {4094, 7}},
         nullptr},
    };
    return all;
}

// (type, length) of every line of gpsdecode's output; some lines are not valid JSON, so the two
// fields are picked out by pattern.
int numberAfter(const std::string& line, const char* key) {
    const auto at = line.find(key);
    if (at == std::string::npos) {
        // No type or length is negative, so -1 is free to mean that the key is absent.
        return -1;
    }
    return std::atoi(line.c_str() + at + std::char_traits<char>::length(key));
}

std::vector<std::pair<int, int>> gpsdecodeFrames(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::pair<int, int>> out;
    std::string line;
    while (std::getline(in, line)) {
        const int type = numberAfter(line, "\"type\":");
        const int length = numberAfter(line, "\"length\":");
        // A line without both fields is dropped, so only lines that describe a message enter the
        // list.
        if (type >= 0 && length >= 0) {
            out.emplace_back(type, length);
        }
    }
    return out;
}

}  // namespace

TEST(RealRtcm3Streams, FrameCountsAndTypesMatchTheInventories) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    int compared = 0;
    for (const auto& inv : inventories()) {
        SCOPED_TRACE(inv.file);
        const auto bytes = readBytes(data + "/" + inv.file);
        ASSERT_FALSE(bytes.empty());
        Rtcm3Harness h;
        feedFile(h, bytes);
        // The total is checked apart from the counts per type, which shows at once whether frames
        // are missing or only sorted differently.
        EXPECT_EQ(static_cast<int>(h.client.statuses.size()), inv.frames);
        EXPECT_EQ(typeCounts(h.client), inv.types);
        EXPECT_EQ(h.kernel.decodeErrors(), 0u);
        compared += static_cast<int>(h.client.statuses.size());
    }
    // The inventories add up to 8546 frames, so the limit leaves little room for a stream that was
    // not read.
    EXPECT_GE(compared, 8500);
}

TEST(RealRtcm3Streams, MessageListsMatchGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    int compared = 0;
    for (const auto& inv : inventories()) {
        // Streams without a reference output are left to the inventory test.
        if (inv.gpsdecode == nullptr) {
            continue;
        }
        SCOPED_TRACE(inv.file);
        const auto ref = gpsdecodeFrames(data + "/reference/" + inv.gpsdecode);
        Rtcm3Harness h;
        feedFile(h, readBytes(data + "/" + inv.file));
        // The sizes must agree before the loop, because both lists are read with the same index.
        ASSERT_EQ(h.client.statuses.size(), ref.size());
        for (std::size_t i = 0; i < ref.size(); ++i) {
            EXPECT_EQ(h.client.statuses[i].messageType, ref[i].first) << "frame " << i;
            EXPECT_EQ(h.client.statuses[i].length, ref[i].second) << "frame " << i;
            ++compared;
        }
    }
    // 628 is the sum of the five streams that name a reference: 199 + 100 + 292 + 35 + 2.
    EXPECT_GE(compared, 628);
}

TEST(RealRtcm3Streams, SsrMessagesReachTheClient) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    {
        Rtcm3Harness h;
        feedFile(h, readBytes(data + "/rtcm3-ssr/ssr_1057-1065-1240-1242_crs-1300-1302_ntrip.rtcm3"));
        // Orbits and biases are reported per message; clocks once per finished set.
        EXPECT_EQ(h.client.orbits.size(), 7u + 7u + 6u);
        // Likewise 1059, 1065 and 1242, the code bias messages of GPS, GLONASS and Galileo.
        EXPECT_EQ(h.client.codeBiases.size(), 7u + 7u + 6u);
        EXPECT_GE(h.client.clocks.size(), 3u);
        int glonassSats = 0;
        for (const auto& o : h.client.orbits) {
            EXPECT_GT(o.rec.numSat, 0);
            for (int i = 0; i < o.rec.numSat; ++i) {
                // Corrections of a working service are well below 100 m.
                EXPECT_LT(std::abs(o.rec.sat[i].radial), 100.0);
                EXPECT_GE(o.rec.sat[i].sat, 1);
            }
            // System 1 is GLONASS; the sum shows that its orbits arrive with satellites and under
            // the right system.
            if (o.system == 1) glonassSats += o.rec.numSat;
        }
        EXPECT_GT(glonassSats, 0);
        // Every message of a standard stream fits the standard layout.
        EXPECT_EQ(h.kernel.decodeErrors(), 0u);
        // A refused message or a dropped set is counted apart from decode errors, so all three
        // counters have to be zero.
        EXPECT_EQ(h.kernel.ssrRefused(), 0u);
        EXPECT_EQ(h.kernel.ssrSetsDropped(), 0u);
    }
    {
        Rtcm3Harness h;
        feedFile(h, readBytes(data + "/rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3"));
        // 364 messages of type 1059 and 365 of type 1242.
        EXPECT_EQ(h.client.codeBiases.size(), 364u + 365u);
        // Each combined message ends its own set: 1060 x 365 and 1243 x 364.
        EXPECT_EQ(h.client.combined.size(), 365u + 364u);
        int sats = 0;
        for (const auto& c : h.client.combined) {
            // Just GPS and Galileo occur in this stream, as systems 0 and 3.
            EXPECT_TRUE(c.system == 0 || c.system == 3);
            for (int i = 0; i < c.rec.numSat; ++i) {
                EXPECT_LT(std::abs(c.rec.sat[i].c0), 1000.0);
                ++sats;
            }
        }
        // Ensures that the combined records really carry satellites; with empty records the bound
        // on c0 would not be tested at all.
        EXPECT_GT(sats, 5000);
        EXPECT_EQ(h.kernel.decodeErrors(), 0u);
        EXPECT_EQ(h.kernel.ssrRefused(), 0u);
        EXPECT_EQ(h.kernel.ssrSetsDropped(), 0u);
    }
    {
        // IGS-SSR 4076 is not one of ours: counted, nothing reported.
        Rtcm3Harness h;
        feedFile(h, readBytes(data + "/rtcm3-ssr/ssr_igs-4076_ntrip.rtcm3"));
        // The frames pass the framing and are counted as statuses, while the count of SSR reports
        // stays at zero.
        EXPECT_EQ(h.client.statuses.size(), 11u);
        EXPECT_EQ(h.client.ssrReports(), 0u);
    }
}
