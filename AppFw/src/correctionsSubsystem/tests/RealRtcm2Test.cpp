// Real RTCM 2 streams against gpsd's gpsdecode: frame counts and header fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "correctionsSubsystem/rtcm2/RTCM_Decoder.h"

namespace {

// Decodes recorded RTCM 2 streams and compares the header of every reported frame with the
// reference. decodeFile pushes a file through the front decoder and the kernel and returns the
// statuses gathered by the recorder, while gpsdecodeHeaders picks the same header fields out of
// the JSON lines. compareFrom then pairs the two lists by position, so a lost or extra frame
// shifts all later pairs; the tests therefore assert both sizes first. The NTRIP log is checked
// against fixed numbers instead.
class StatusRecorder : public RTCM_Decoder_Client {
  public:
    void updateStatus(const RTCM_Decoder::RTCM_DEC_STATUS* s, tRcvPort) override { statuses.push_back(*s); }
    std::vector<RTCM_Decoder::RTCM_DEC_STATUS> statuses;
};

// The recorder is declared before the kernel that holds its address, so it also outlives it. Each
// call builds a new decoder chain, so no state carries over between files.
std::vector<RTCM_Decoder::RTCM_DEC_STATUS> decodeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const auto bytes = testsupport::readRest<std::vector<unsigned char>>(in);
    EXPECT_FALSE(bytes.empty()) << path;
    StatusRecorder client;
    RTCM_Decoder kernel(nullptr, &client);
    NAV_Decoder front;
    front.setDecoder(&kernel, RCV_PORT_DEFAULT);
    // Pieces of 37 bytes cut frames at arbitrary places, so the decoder has to keep a partial
    // frame between calls. A file of 100 bytes arrives as 37, 37 and 26.
    for (std::size_t i = 0; i < bytes.size(); i += 37) {
        front.putData(bytes.data() + i, static_cast<int>(std::min<std::size_t>(37, bytes.size() - i)));
    }
    return client.statuses;
}

// The member order matters, because gpsdecodeHeaders fills the struct by position.
struct RefHeader {
    int type, station, seq, length, health;
    double zcount;
};

double valueAfter(const std::string& line, const char* key) {
    const auto at = line.find(key);
    // The key is passed with its quotes and colon, so the number starts directly after it. An
    // absent key gives -1.
    return at == std::string::npos ? -1.0 : std::strtod(line.c_str() + at + std::char_traits<char>::length(key), nullptr);
}

std::vector<RefHeader> gpsdecodeHeaders(const std::string& path) {
    std::ifstream in(path);
    std::vector<RefHeader> out;
    std::string line;
    while (std::getline(in, line)) {
        // Lines of any other class are skipped, so the result has one entry per RTCM 2 message, in
        // file order.
        if (line.find("\"class\":\"RTCM2\"") == std::string::npos) continue;
        out.push_back({static_cast<int>(valueAfter(line, "\"type\":")), static_cast<int>(valueAfter(line, "\"station_id\":")),
                       static_cast<int>(valueAfter(line, "\"seqnum\":")), static_cast<int>(valueAfter(line, "\"length\":")),
                       static_cast<int>(valueAfter(line, "\"station_health\":")), valueAfter(line, "\"zcount\":")});
    }
    return out;
}

// Pairs ours[first + i] with ref[i] and stops at the end of the shorter list. The number of pairs
// is returned so that the caller can tell a full comparison from a shortened one.
int compareFrom(const std::vector<RTCM_Decoder::RTCM_DEC_STATUS>& ours, std::size_t first,
                const std::vector<RefHeader>& ref) {
    int compared = 0;
    for (std::size_t i = 0; i < ref.size() && first + i < ours.size(); ++i) {
        const auto& h = ours[first + i].header;
        SCOPED_TRACE(i);
        EXPECT_EQ(h.msgType, ref[i].type);
        EXPECT_EQ(h.refStation, ref[i].station);
        EXPECT_EQ(h.seqNo, ref[i].seq);
        EXPECT_EQ(h.length, ref[i].length);
        EXPECT_EQ(h.health, ref[i].health);
        // The raw Z-count runs in steps of 0.6 s, so 100 means 60.0 s. The bound is well below one
        // step, so a count that is off by one fails.
        EXPECT_NEAR(h.zCount * 0.6, ref[i].zcount, 0.051);
        ++compared;
    }
    return compared;
}

}  // namespace

TEST(RealRtcm2Streams, NaujoksFramesMatchGpsdecodeAfterItsFirstGap) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto ours = decodeFile(data + "/rtcm2/rtcm2_dgps-1-3-14-16-31_naujoks_2011-04-05.rtcm2");
    const auto ref = gpsdecodeHeaders(data + "/reference/rtcm2_dgps-1-3-14-16-31_naujoks_2011-04-05.gpsdecode.json");
    ASSERT_EQ(ref.size(), 88u);
    // gpsdecode misses the first four valid frames.
    ASSERT_EQ(ours.size(), 92u);
    // Skipping our first 4 frames leaves 92 - 4 = 88, exactly the length of the reference.
    EXPECT_EQ(compareFrom(ours, 4, ref), 88);
}

TEST(RealRtcm2Streams, Type9FramesAfterTextHeaderAndGarbage) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto ours = decodeFile(data + "/rtcm2/rtcm2_type9_dgpsip_sample.rtcm2");
    const auto ref = gpsdecodeHeaders(data + "/reference/rtcm2_type9_dgpsip_sample.gpsdecode.json");
    ASSERT_EQ(ref.size(), 131u);
    ASSERT_EQ(ours.size(), 131u);
    EXPECT_EQ(compareFrom(ours, 0, ref), 131);
}

TEST(RealRtcm2Streams, NtripV1ResponseCarriesRtcm2AfterItsHead) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto ours = decodeFile(data + "/ntrip/ntrip_v1-request-response_rtcm2.log");
    // The data folder lists 1x5, 3x1, 14x1, 31x5 (gpsdecode's view); the framer also finds the
    // first 31 and 1 before them, and the sequence numbers run without a gap through all 14.
    std::vector<int> counts(64, 0);
    ASSERT_EQ(ours.size(), 14u);
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // The sequence number has three bits and wraps after 7. The 14 frames must run 0 to 7 and
        // then 0 to 5, so this also fixes the first frame's number at 0.
        EXPECT_EQ(ours[i].header.seqNo, i % 8);
        EXPECT_EQ(ours[i].sequenceErrors, 0);
    }
    for (const auto& s : ours) {
        // The message type is a six-bit field, so 64 counters cover its range.
        ++counts[s.header.msgType];
        EXPECT_EQ(s.header.refStation, 688);
    }
    // The four counts add up to 6 + 1 + 1 + 6 = 14, which leaves no room for another type.
    EXPECT_EQ(counts[1], 6);
    EXPECT_EQ(counts[3], 1);
    EXPECT_EQ(counts[14], 1);
    EXPECT_EQ(counts[31], 6);
}
