#include <algorithm>
#include <chrono>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "ephemeris/Crc24q.h"
#include "mosaicCorrectionsSubsystem/CorrectionAgents.h"
#include "platform/Clock.h"

namespace {

struct Sent {
    eMsgType type;
    std::string bytes;
};

class RecordingCorrections : public MosaicCorrectionsIF {
  public:
    void processCorrectionMessage(std::string_view m) override {
        sent.push_back({eMsgType::NONE, std::string(m)});
    }
    void setMosaicDecoder(eMsgType) override {}
    void clearErrorCount() override { errors = 0; }
    void incrementErrorCount() override { ++errors; }
    std::int32_t getErrorCount() override { return errors; }
    void sendCorrection(eMsgType type, std::string_view m) override {
        if (refuse)
            throw std::runtime_error("Mosaic sendMsg failed with 1 error code");
        sent.push_back({type, std::string(m)});
    }
    std::vector<Sent> sent;
    std::int32_t errors = 0;
    bool refuse = false;
};

class RecordingPositioning : public CorrectionsPositioningIF {
  public:
    std::string unpackEncryptedRTCM(std::string_view frame) override {
        return unpacked.count(std::string(frame)) ? unpacked[std::string(frame)] : "";
    }
    void rtcm3MessageReceived() override { ++received; }
    void decodeRvs(ConnectionPORTS port, std::string_view bytes) override {
        calls.push_back("decode " + std::to_string(port) + " " + std::string(bytes));
    }
    void resetRvsDecoderStatus(bool on, ConnectionPORTS port) override {
        calls.push_back(std::string(on ? "on " : "off ") + std::to_string(port));
    }
    std::map<std::string, std::string> unpacked;
    int received = 0;
    std::vector<std::string> calls;
};

// A frame around `payload`, with a correct CRC unless `badCrc`.
std::string frame(const std::string& payload, bool badCrc = false) {
    std::string f;
    f += static_cast<char>(0xD3);
    f += static_cast<char>((payload.size() >> 8) & 0x03);
    f += static_cast<char>(payload.size() & 0xFF);
    f += payload;
    unsigned crc = crc24q(0, f.data(), static_cast<unsigned>(f.size()) * 8);
    if (badCrc)
        crc ^= 1;
    f += static_cast<char>((crc >> 16) & 0xFF);
    f += static_cast<char>((crc >> 8) & 0xFF);
    f += static_cast<char>(crc & 0xFF);
    return f;
}

// A payload beginning with message number `number` (12 bits).
std::string msg(unsigned number, std::size_t size = 20) {
    std::string p(size, '\x5A');
    p[0] = static_cast<char>(number >> 4);
    p[1] = static_cast<char>((number & 0x0F) << 4);
    return p;
}

// What was sent, one piece per RTCM 3 frame: a write of several whole frames is cut at their
// lengths, so a write that ends inside a frame shows as a short last piece.
std::vector<std::string> bytesOf(const std::vector<Sent>& sent) {
    std::vector<std::string> out;
    for (const auto& s : sent) {
        std::size_t p = 0;
        while (p < s.bytes.size()) {
            std::size_t n = s.bytes.size() - p;
            if (n >= 3 && static_cast<unsigned char>(s.bytes[p]) == 0xD3)
                n = std::min<std::size_t>(
                    n, ((static_cast<unsigned char>(s.bytes[p + 1]) & 3u) << 8 | static_cast<unsigned char>(s.bytes[p + 2])) + 6);
            out.push_back(s.bytes.substr(p, n));
            p += n;
        }
    }
    return out;
}

class AgentsTest : public ::testing::Test {
  protected:
    RecordingCorrections corrections;
    RecordingPositioning positioning;
};

TEST_F(AgentsTest, Rtcm3AgentCutsFramesFromChunks) {
    const std::string a = frame(msg(1005)), b = frame(msg(1077, 300)), empty = frame("");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
        int errors;
        int received;
        std::size_t left;
    };
    const std::vector<Case> cases = {
        {"two frames in one chunk", {a + b}, {a, b}, 0, 2, 0},
        {"frame split over two chunks", {b.substr(0, 100), b.substr(100)}, {b}, 0, 1, 0},
        {"junk before a frame", {"xy" + a}, {a}, 0, 1, 0},
        {"empty payload", {empty}, {empty}, 0, 1, 0},
        {"reserved bits set", {std::string("\xD3\xFC") + a}, {a}, 0, 1, 0},
        {"false preamble before the real one", {std::string("\xD3") + a}, {a}, 0, 1, 0},
        {"two bytes stay", {"ab"}, {}, 0, 0, 2},
        {"bad CRC", {frame(msg(1004), true)}, {}, 1, 1, 2},
        // A false preamble whose length reaches over good frames: they still get through, and
        // the run of resynchronisation counts once.
        {"good frames behind a false preamble",
         {std::string("\xD3\x00\x30", 3) + a + b + a},
         {a, b, a},
         1,
         2,
         0},
        {"two bad runs count twice",
         {frame(msg(1004), true) + a + frame(msg(1012), true) + b},
         {a, b},
         2,
         0,
         0},
    };
    for (const auto& c : cases) {
        RecordingCorrections rec;
        RecordingPositioning pos;
        RTCM3CorrectionsAgent agent(rec, pos);
        for (const auto& chunk : c.chunks)
            agent.processMsg(chunk);
        EXPECT_EQ(bytesOf(rec.sent), c.expected) << c.name;
        for (const auto& s : rec.sent)
            EXPECT_EQ(s.type, eMsgType::RTCMv3) << c.name;
        EXPECT_EQ(rec.errors, c.errors) << c.name;
        if (c.received != 0) {
            EXPECT_GE(pos.received, c.received) << c.name;
        }
        EXPECT_EQ(agent.buffered(), c.left) << c.name;
    }
}

TEST_F(AgentsTest, Rtcm3AgentRetriesAFrameTheModuleRefusedAndUnwrapsEncryptedOnes) {
    RTCM3CorrectionsAgent agent(corrections, positioning);
    const std::string a = frame(msg(1005));
    corrections.refuse = true;
    EXPECT_THROW(agent.processMsg(a), std::runtime_error);
    EXPECT_EQ(agent.buffered(), a.size());
    corrections.refuse = false;
    agent.processMsg("");
    EXPECT_EQ(bytesOf(corrections.sent), std::vector<std::string>{a});

    // A run of frames goes out in one write; refused, all of it stays and goes later in order.
    const std::string b = frame(msg(1077, 300));
    corrections.sent.clear();
    corrections.refuse = true;
    EXPECT_THROW(agent.processMsg(a + b + a), std::runtime_error);
    EXPECT_EQ(agent.buffered(), 2 * a.size() + b.size());
    corrections.refuse = false;
    agent.processMsg("");
    ASSERT_EQ(corrections.sent.size(), 1u);
    EXPECT_EQ(corrections.sent[0].bytes, a + b + a);
    EXPECT_EQ(agent.buffered(), 0u);

    // Bytes 6 and 7 little-endian 104: an encrypted frame.
    std::string secret = msg(4000, 20);
    secret[3] = 104;
    secret[4] = 0;
    const std::string wrapped = frame(secret), inner = frame(msg(1077, 40));
    ASSERT_TRUE(CorrectionsPositioningIF::isCrypMsg(wrapped));
    positioning.unpacked[wrapped] = inner;
    corrections.sent.clear();
    agent.processMsg(wrapped);
    EXPECT_EQ(bytesOf(corrections.sent), std::vector<std::string>{inner});
}

// A flood of preambles, and garbage with false candidates in it, costs counts and at most a log
// line a second, not one per byte; the frames behind them still pass.
TEST_F(AgentsTest, AFloodOfPreamblesIsCountedAndLoggedAtMostOnceASecond) {
    RTCM3CorrectionsAgent rtcm3(corrections, positioning);
    AutoCorrectionsAgent automatic(corrections, positioning);
    // After the agents have taken their loggers, which sets the loggers' channels and levels.
    testsupport::LogCapture rtcm3Log("RTCM3CorrectionsAgent");
    testsupport::LogCapture autoLog("AutoCorrectionsAgent");
    // Not the trace line of every byte dropped.
    Poco::Logger::get("RTCM3CorrectionsAgent").setLevel(Poco::Message::PRIO_WARNING);
    Poco::Logger::get("AutoCorrectionsAgent").setLevel(Poco::Message::PRIO_WARNING);
    const std::string flood(64 * 1024, '\xD3');
    std::mt19937 random(7);
    std::string garbage(64 * 1024, '\0');
    for (auto& c : garbage)
        c = static_cast<char>(random() % 4 == 0 ? 0xD3 : random());
    for (int i = 0; i < 16; ++i) {
        for (CorrectionsAgentBase* agent :
             {static_cast<CorrectionsAgentBase*>(&rtcm3), static_cast<CorrectionsAgentBase*>(&automatic)}) {
            agent->processMsg(i % 2 == 1 ? flood : garbage);  // the flood last
        }
    }
    const std::string good = frame(msg(1005));
    rtcm3.processMsg(std::string(8, '\xD3') + good);
    automatic.processMsg(good);
    EXPECT_GE(rtcm3.framingErrors(), 8u * 64 * 1024);
    EXPECT_GT(automatic.framingErrors(), 0u);
    // This runs in well under the seconds that would allow more lines; a slow machine may take
    // a few.
    EXPECT_GE(rtcm3Log.count("framing errors"), 1u);
    EXPECT_LE(rtcm3Log.count("framing errors"), 5u) << rtcm3Log.all().substr(0, 2000);
    EXPECT_LE(autoLog.count("framing errors"), 5u) << autoLog.all().substr(0, 2000);
    EXPECT_EQ(rtcm3Log.count("invalid length"), 0u);
    const auto pieces = bytesOf(corrections.sent);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces[pieces.size() - 2], good);
    EXPECT_EQ(pieces.back(), good);
}

// A clock that moves only when told, and counts its reads.
class CountingClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override {
        ++reads;
        return at;
    }
    void sleepFor(std::chrono::milliseconds d) override { at += d; }
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
    std::size_t reads = 0;
};

// A read of preambles holds a framing error a byte: the clock is read once for the read, not
// once a byte, and the count goes out once its second has passed.
TEST_F(AgentsTest, AReadOfPreamblesReadsTheClockOnceAndTheCountOnceASecond) {
    CountingClock clock;
    platform::setClock(&clock);
    RTCM3CorrectionsAgent rtcm3(corrections, positioning);
    AutoCorrectionsAgent automatic(corrections, positioning);
    // After the agents have taken their loggers, which sets the loggers' channels and levels.
    testsupport::LogCapture log("RTCM3CorrectionsAgent");
    const std::string flood(64 * 1024, '\xD3');
    std::string crcs;  // candidates with a header but a wrong CRC: the automatic agent's errors
    for (int i = 0; i < 200; ++i)
        crcs += frame(msg(1005), true);
    rtcm3.processMsg(flood);
    automatic.processMsg(crcs);
    EXPECT_EQ(clock.reads, 2u);
    EXPECT_GT(automatic.framingErrors(), 0u);
    EXPECT_EQ(log.count("framing errors"), 1u) << log.all();

    clock.sleepFor(std::chrono::milliseconds(500));
    rtcm3.processMsg(flood);
    EXPECT_EQ(log.count("framing errors"), 1u);
    clock.sleepFor(std::chrono::milliseconds(600));
    rtcm3.processMsg(flood);
    EXPECT_EQ(clock.reads, 4u);
    EXPECT_EQ(log.count("framing errors"), 2u);
    EXPECT_EQ(log.count("(" + std::to_string(rtcm3.framingErrors()) + " errors since the start)"), 1u)
        << log.all();
    platform::setClock(nullptr);
}

// A noisy radio link: every second frame's CRC broken. Each good frame ends the run of
// resynchronisation, yet the CRC errors of the stream are said once, counted while they go on
// and said with their count once the stream has run clean; every good frame still passes.
TEST_F(AgentsTest, CrcErrorsBetweenGoodFramesAreSaidOnceAStretch) {
    CountingClock clock;
    platform::setClock(&clock);
    struct Restore {
        ~Restore() { platform::setClock(nullptr); }
    } restore;
    RTCM3CorrectionsAgent agent(corrections, positioning);
    testsupport::LogCapture log("RTCM3CorrectionsAgent");
    const std::string good = frame(msg(1077, 120)), bad = frame(msg(1077, 120), true);
    constexpr int kPairs = 2000;  // at 10 a second: over three minutes
    for (int i = 0; i < kPairs; ++i) {
        agent.processMsg(good + bad);
        clock.sleepFor(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(corrections.sent.size(), static_cast<std::size_t>(kPairs));
    EXPECT_EQ(corrections.errors, kPairs);
    EXPECT_EQ(log.count("CRC error. Resynchronising after a 126-byte candidate."), 1u)
        << log.all().substr(0, 2000);
    // A reminder a minute while it lasts.
    EXPECT_EQ(log.count("CRC error ("), 3u) << log.all().substr(0, 2000);
    EXPECT_EQ(log.count("still going on"), 3u);

    // Clean for the merge time: the count of the whole stretch.
    for (int i = 0; i < 700; ++i) {
        agent.processMsg(good);
        clock.sleepFor(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(log.count("CRC error (" + std::to_string(kPairs) + " times since the first was logged)"), 1u)
        << log.all().substr(0, 2000);
    // Another stretch later is said again.
    agent.processMsg(bad + good);
    EXPECT_EQ(log.count("CRC error. Resynchronising"), 2u);
}

TEST_F(AgentsTest, Rtcm2AndCmrChunksPassUnchanged) {
    Rtcm2CorrectionsAgent rtcm2(corrections);
    CmrCorrectionsAgent cmr(corrections);
    rtcm2.processMsg("\x66\x40 any bytes");
    cmr.processMsg(std::string("\x02\x00\x93", 3));
    ASSERT_EQ(corrections.sent.size(), 2u);
    EXPECT_EQ(corrections.sent[0].type, eMsgType::RTCMv2);
    EXPECT_EQ(corrections.sent[0].bytes, "\x66\x40 any bytes");
    EXPECT_EQ(corrections.sent[1].type, eMsgType::CMR);
    EXPECT_EQ(corrections.sent[1].bytes, std::string("\x02\x00\x93", 3));
}

TEST_F(AgentsTest, AutoAgentPassesEveryCompleteFrameAndKeepsOneCandidate) {
    const std::string a = frame(msg(1005)), b = frame(msg(1077, 300));
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> expected;
        std::size_t left;
    };
    const std::vector<Case> cases = {
        {"no preamble", {"plain text without frames"}, {}, 0},
        {"junk then a frame", {"ab" + a}, {a}, 0},
        {"junk then an incomplete frame", {"ab" + b.substr(0, 50)}, {}, 50},
        {"three frames in one chunk", {a + b + a}, {a, b, a}, 0},
        {"reserved bits are no candidate", {std::string("\xD3\xFF\xFF") + a}, {a}, 0},
        {"frame split", {a + b.substr(0, 7), b.substr(7)}, {a, b}, 0},
        {"bad CRC skipped", {frame(msg(1004), true) + a}, {a}, 0},
    };
    for (const auto& c : cases) {
        RecordingCorrections rec;
        AutoCorrectionsAgent agent(rec, positioning);
        for (const auto& chunk : c.chunks)
            agent.processMsg(chunk);
        EXPECT_EQ(bytesOf(rec.sent), c.expected) << c.name;
        EXPECT_EQ(agent.buffered(), c.left) << c.name;
    }
}

TEST_F(AgentsTest, RealStreamPassesEveryFrameInOrderWhateverTheChunking) {
    ZEK_SHARED_DATA_OR_SKIP(dataDir);
    const std::string stream =
        testsupport::readFile(dataDir + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
    // The file's inventory: 292 frames after a partial one.
    RecordingCorrections whole;
    RTCM3CorrectionsAgent reference(whole, positioning);
    reference.processMsg(stream);
    ASSERT_EQ(bytesOf(whole.sent).size(), 292u);

    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        RecordingCorrections viaRtcm3, viaAuto;
        RTCM3CorrectionsAgent rtcm3(viaRtcm3, positioning);
        AutoCorrectionsAgent autoAgent(viaAuto, positioning);
        std::size_t pos = 0, maxLeft = 0;
        while (pos < stream.size()) {
            const std::size_t n = std::min<std::size_t>(stream.size() - pos, 1 + random() % 1500);
            rtcm3.processMsg(std::string_view(stream).substr(pos, n));
            autoAgent.processMsg(std::string_view(stream).substr(pos, n));
            maxLeft = std::max({maxLeft, rtcm3.buffered(), autoAgent.buffered()});
            pos += n;
        }
        EXPECT_EQ(bytesOf(viaRtcm3.sent), bytesOf(whole.sent));
        EXPECT_EQ(bytesOf(viaAuto.sent), bytesOf(whole.sent));
        EXPECT_LE(maxLeft, 1028u);
    }
}

TEST_F(AgentsTest, RvsAgentSwitchesTheOldPortOffBeforeTheNewOneOn) {
    RvsMessagesAgent agent(PORT_NONE, positioning);
    agent.setPort(static_cast<ConnectionPORTS>(3));
    agent.processMsg("abc");
    agent.turnOff();
    agent.turnOn();
    EXPECT_EQ(positioning.calls,
              (std::vector<std::string>{"off 0", "on 3", "decode 3 abc", "off 0", "on 3"}));
}

}  // namespace
