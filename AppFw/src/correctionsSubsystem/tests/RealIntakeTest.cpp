// The correction intake over a loopback link, fed the recorded RTCM 3 and RTCM 2 streams in
// random pieces: what reaches the centres against the inventories and gpsdecode.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Poco/NObserver.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>

#include "CentreRecorder.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/CorrectionFramer.h"
#include "correctionsSubsystem/TcpMessageReader.h"
#include "correctionsSubsystem/rtcm3/Checksum.h"
#include "correctionsSubsystem/rtcm3/RTCMMessage1033Modifier.h"
#include "notification/NotificationCenter.h"

namespace {

std::string readStream(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest(in);
}

// Every CRC-valid RTCM 3 frame of a stream, found by a plain scan; the bytes outside them.
struct Rtcm3Scan {
    std::vector<std::string> frames;
    // The offset of the first valid frame, npos if there is none, and the number of bytes that
    // belong to no valid frame.
    std::size_t firstAt = std::string::npos, outside = 0;
};
// Finds the expected frames without the framer under test, so its frame and byte counts can be
// compared with the reader's.
Rtcm3Scan scanRtcm3(const std::string& s) {
    Rtcm3Scan out;
    for (std::size_t i = 0; i < s.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
        // The order matters: the bounds check comes before bytes 1 and 2 are read, since the
        // marker may be the last byte of the stream.
        if (p[0] == 0xD3 && i + 3 <= s.size() && (p[1] & 0xFC) == 0) {
            const std::size_t len = (std::size_t{p[1] & 3u} << 8 | p[2]) + 6;
            if (i + len <= s.size() &&
                RTCMv3::checksum(p, static_cast<unsigned>(len - 3)) ==
                    (unsigned{p[len - 3]} << 16 | unsigned{p[len - 2]} << 8 | p[len - 1])) {
                if (out.firstAt == std::string::npos)
                    out.firstAt = i;
                out.frames.push_back(s.substr(i, len));
                i += len;
                continue;
            }
        }
        // A rejected marker counts as one outside byte and the scan resumes right after it, so a
        // frame hidden in a false candidate isn't lost.
        ++out.outside;
        ++i;
    }
    return out;
}

// The first 12 bits of the body: 1077 is 0x435, from byte 3 = 0x43 and a high half of 5 in byte 4.
unsigned numberOf(const std::string& f) {
    return static_cast<unsigned char>(f[3]) << 4 | static_cast<unsigned char>(f[4]) >> 4;
}

// Plays each stream on its own connection in random pieces of 1 to 1500 bytes; the reader
// reconnects for the next.
struct Intake {
    // All three centres are recorded for every stream, so a frame posted under the wrong format
    // shows up as well. One Intake serves several streams, and take() is called after a play to
    // collect what that one posted.
    CentreRecorder<RTCMv3::Notification, eMsgType::RTCMv3> rtcm3;
    CentreRecorder<RTCMv2::Notification, eMsgType::RTCMv2> rtcm2;
    CentreRecorder<CMR::Notification, eMsgType::CMR> cmr;

    TcpMessageReader::Counters play(const std::string& stream, unsigned seed) {
        // Port 0 lets the system choose a free port. The socket already listens when the reader
        // starts, so its first attempt can succeed.
        Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
        TcpMessageReader reader("127.0.0.1", server.address().port());
        reader.setReconnectDelays(std::chrono::milliseconds(10), std::chrono::milliseconds(10));
        reader.start();
        std::mt19937 random(seed);
        {
            auto link = server.acceptConnection();
            for (std::size_t at = 0; at < stream.size();) {
                // Pieces of arbitrary size cut frames anywhere, even inside a header or a CRC, so
                // the framer has to carry partial frames from one read to the next. The fixed seed
                // makes a failure repeatable.
                const std::size_t n = std::min<std::size_t>(stream.size() - at, 1 + random() % 1500);
                const int sent = link.sendBytes(stream.data() + at, static_cast<int>(n));
                // A send may take fewer bytes than offered; the position moves by what was really
                // sent.
                at += static_cast<std::size_t>(std::max(sent, 0));
            }
            // No second connection: the reader's reconnect is refused from here on.
            server.close();
            link.shutdownSend();
            // The reader has read everything once it closes its end.
            char c;
            // Zero bytes means the reader closed its end. A reader that never does so ends the
            // wait with a timeout exception after 20 s instead of blocking the test for good.
            link.setReceiveTimeout(Poco::Timespan(20, 0));
            EXPECT_EQ(link.receiveBytes(&c, 1), 0);
        }
        // The counters are taken after the reader has stopped, when no more input can change them.
        reader.stop();
        return reader.counters();
    }
};

TEST(RealIntake, Rtcm3StreamsReachTheCentreFrameByFrameWith1033Rewritten) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    struct File {
        const char* name;
        // For each file: the CRC-valid frames, those with a notification type, the offset of the
        // first frame, and the bytes outside frames. In the first file 7 of the 292 frames have no
        // type, and all 420 outside bytes lie before the first frame.
        std::size_t valid, withType, firstAt, outside;
    } files[] = {
        {"rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3", 292, 285, 420, 420},
        {"rtcm3_legacy-1004-1012_GRAS0-netr5_2011-03-01.rtcm3", 199, 199, 102, 103},
        {"rtcm3_legacy-1004-1012_ORGN-BNDM_2020-01-25.rtcm3", 100, 100, 0, 34},
        {"rtcm3_one-of-each-type_USCL00CHL0.rtcm3", 35, 35, 0, 0},
        {"rtcm3_standard-examples_1029-1005.rtcm3", 2, 2, 0, 2},
        {"rtcm3_1230_glonass-biases.rtcm3", 5, 5, 0, 0},
        {"rtcm3_1023_residuals-grid.rtcm3", 1, 1, 0, 0},
    };
    Intake intake;
    unsigned seed = 1;
    std::size_t compared = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string stream = readStream(data + "/rtcm3/" + f.name);
        const Rtcm3Scan scan = scanRtcm3(stream);
        ASSERT_EQ(scan.frames.size(), f.valid);
        EXPECT_EQ(scan.firstAt, f.firstAt);
        EXPECT_EQ(scan.outside, f.outside);
        std::vector<std::string> expected;
        for (const auto& frame : scan.frames) {
            // Type 0 marks a message number that isn't posted, so the frame is left out of the
            // expected list but still counts as framed.
            if (RTCMv3::NotificationPublisher::typeOf(numberOf(frame)) == 0)
                continue;
            if (numberOf(frame) == 1033) {
                RTCMMessage1033Modifier m(frame);
                // A 1033 frame is expected with the receiver texts replaced, built by the same
                // modifier from the recorded frame.
                expected.push_back(m.buildZekVersion(
                    "ZEK STELLAN_QUOR", RTCMv3::NotificationPublisher::firmwareVersion(), "N/A"));
            } else {
                expected.push_back(frame);
            }
        }
        ASSERT_EQ(expected.size(), f.withType);
        // A new seed for each file gives each one its own pattern of pieces.
        const auto counters = intake.play(stream, seed++);
        const auto posted = intake.rtcm3.take();
        ASSERT_EQ(posted.size(), expected.size());
        for (std::size_t i = 0; i < posted.size(); ++i) {
            // Posting must keep both the bytes and the stream order; the first difference ends the
            // test.
            ASSERT_EQ(posted[i].second, expected[i]) << "frame " << i;
            EXPECT_EQ(posted[i].first, RTCMv3::NotificationPublisher::typeOf(numberOf(expected[i])));
            ++compared;
        }
        // Frames without a type are counted here too, so this is the valid count and not the
        // number posted.
        EXPECT_EQ(counters.framing.frames, f.valid);
        EXPECT_EQ(counters.framing.badBytes, f.outside);
        EXPECT_EQ(counters.connections, 1u) << "no reconnect";
        EXPECT_TRUE(intake.rtcm2.take().empty()) << "no false RTCM 2 frame";
        EXPECT_TRUE(intake.cmr.take().empty()) << "no false CMR frame";
    }
    // The sum of the withType column: 285 + 199 + 100 + 35 + 2 + 5 + 1.
    EXPECT_EQ(compared, 627u);
}

struct Rtcm2Header {
    int type, station, zcount, seq, length, health;
};
// Unpacks bytes 1 to 5 of the six header bytes: 6 bits of type, 10 of station, 13 of Z-count, 3 of
// sequence, 5 of length and 3 of health. A byte 1 of 0x4A gives type 18 and station bits 2 << 8.
// The posted data must hold at least those six bytes.
Rtcm2Header headerOf(const std::string& d) {
    const auto b = [&](int i) {
        return static_cast<int>(static_cast<unsigned char>(d[static_cast<std::size_t>(i)]));
    };
    return {b(1) >> 2, (b(1) & 3) << 8 | b(2), b(3) << 5 | b(4) >> 3, b(4) & 7, b(5) >> 3, b(5) & 7};
}

std::map<int, int> typeCounts(const std::vector<std::pair<int, std::string>>& posted) {
    std::map<int, int> counts;
    for (const auto& p : posted)
        ++counts[headerOf(p.second).type];
    return counts;
}

TEST(RealIntake, Rtcm2StreamsArePostedByTypeAndNaujoksHeadersMatchGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    Intake intake;

    const std::string naujoks = readStream(data + "/rtcm2/rtcm2_dgps-1-3-14-16-31_naujoks_2011-04-05.rtcm2");
    auto counters = intake.play(naujoks, 11);
    auto posted = intake.rtcm2.take();
    EXPECT_EQ(counters.framing.frames, 92u);
    EXPECT_EQ(counters.connections, 1u);
    // Three of the 92 frames are framed but not posted; type 14 is the one absent from the list of
    // types below.
    ASSERT_EQ(posted.size(), 89u);
    std::vector<int> types;
    for (const auto& [type, count] : typeCounts(posted))
        types.push_back(type);
    EXPECT_EQ(types, (std::vector<int>{1, 3, 16, 31}));
    // The headers as gpsdecode reads them; it misses the first four frames (one of them a type 14).
    std::ifstream ref(data + "/reference/rtcm2_dgps-1-3-14-16-31_naujoks_2011-04-05.gpsdecode.json");
    std::vector<Rtcm2Header> gpsdecode;
    for (std::string line; std::getline(ref, line);) {
        // The key carries its quotes and colon, so the number starts right behind it; -1 means the
        // key is absent.
        const auto value = [&](const char* key) {
            const auto at = line.find(key);
            return at == std::string::npos ? -1.0
                                           : std::strtod(line.c_str() + at + std::strlen(key), nullptr);
        };
        if (static_cast<int>(value("\"type\":")) == 14)
            continue;
        // The reference gives the Z-count in seconds, and one count is 0.6 s. The added 0.5
        // rounds: 740.4 s gives 1234 even if the division lands just below it.
        gpsdecode.push_back({static_cast<int>(value("\"type\":")), static_cast<int>(value("\"station_id\":")),
                             static_cast<int>(value("\"zcount\":") / 0.6 + 0.5),
                             static_cast<int>(value("\"seqnum\":")), static_cast<int>(value("\"length\":")),
                             static_cast<int>(value("\"station_health\":"))});
    }
    ASSERT_EQ(gpsdecode.size(), 86u);
    int compared = 0;
    for (std::size_t i = 0; i < gpsdecode.size(); ++i) {
        // Aligned from the end: of the four frames gpsdecode misses three were posted, so its
        // entry 0 matches our entry 89 - 86 = 3.
        const auto ours = headerOf(posted[posted.size() - gpsdecode.size() + i].second);
        const auto& theirs = gpsdecode[i];
        EXPECT_EQ(ours.type, theirs.type) << i;
        EXPECT_EQ(ours.station, theirs.station) << i;
        EXPECT_EQ(ours.zcount, theirs.zcount) << i;
        EXPECT_EQ(ours.seq, theirs.seq) << i;
        EXPECT_EQ(ours.length, theirs.length) << i;
        EXPECT_EQ(ours.health, theirs.health) << i;
        // Two header words and the data words carry 24 bits each once parity is removed: length 5
        // makes 6 + 15 = 21 bytes.
        EXPECT_EQ(posted[posted.size() - gpsdecode.size() + i].second.size(),
                  6u + 3u * static_cast<unsigned>(ours.length));
        ++compared;
    }
    EXPECT_EQ(compared, 86);

    // Not in the 6-of-8 byte form: nothing posted, and the link is kept.
    const std::string type9 = readStream(data + "/rtcm2/rtcm2_type9_dgpsip_sample.rtcm2");
    counters = intake.play(type9, 12);
    EXPECT_TRUE(intake.rtcm2.take().empty());
    EXPECT_EQ(counters.framing.frames, 0u);
    // All dropped but a last candidate still waiting for its words when the link ended.
    EXPECT_GT(counters.framing.badBytes, type9.size() - 165);
    EXPECT_EQ(counters.connections, 1u);

    const std::string testglo = readStream(data + "/rtcm2/rtcm2_rtk-18-19_gps-glo_testglo_2009-12-18.rtcm2");
    counters = intake.play(testglo, 13);
    posted = intake.rtcm2.take();
    EXPECT_EQ(counters.framing.frames, 1728u);
    EXPECT_EQ(counters.connections, 1u);
    ASSERT_EQ(posted.size(), 1728u);
    // The counts add up to 1728, so in this stream every frame found is also posted.
    EXPECT_EQ(typeCounts(posted), (std::map<int, int>{{1, 186}, {3, 18}, {18, 744}, {19, 744}, {22, 36}}));
    // These two centres weren't emptied before, so the check covers all three streams of this
    // test.
    EXPECT_TRUE(intake.rtcm3.take().empty());
    EXPECT_TRUE(intake.cmr.take().empty());
}

}  // namespace
