// The recorded NMEA sentences of a module between receiver messages made by the messages
// library: each message found once with its checksum checked, each sentence one foreign line.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "correctionsSubsystem/rvf/RVFParser.h"
#include "correctionsSubsystem/rvf/RvsMsgFilter.h"
#include "zekMessages/ZekFrame.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace {

// Builds a byte stream in which receiver messages alternate with recorded NMEA sentences, parses
// it under four feeding modes and checks that everything arrives once and in order. buildRvf
// writes the stream together with the lists of what must come out; this recorder collects what
// does come out, through the message handler, the two epoch callbacks and the foreign-line
// callback. Epoch messages are expected through their callbacks and not in the message list. Each
// mode uses a new recorder, filter and parser.
struct RvfRecorder : RvsMsgClient, RvsUnknownMsgClient {
    std::vector<std::string> messages, lines;
    std::vector<int> starts, ends;
    void startOfEpoch(int t) override { starts.push_back(t); }
    void endOfEpoch(int t) override { ends.push_back(t); }
    bool foreign(const char* data, int length, int) override {
        lines.emplace_back(data, static_cast<std::size_t>(length));
        return true;
    }
    // The handler is a plain function that gets its client as a base pointer. The cast holds
    // because the test registers this function together with an RvfRecorder.
    static bool take(RvsMsgClient* c, const RVFMessage& m) {
        // The stored frame is the five-character header, two for the id and three for the length,
        // plus the body. For "rA008" that is 5 + 8 = 13 bytes.
        static_cast<RvfRecorder*>(c)->messages.emplace_back(m.data, static_cast<std::size_t>(5 + m.length));
        return true;
    }
};

// The frame without the line end the builders append.
std::string rvfFrameOf(std::string built) {
    if (!built.empty() && built.back() == '\n')
        built.pop_back();
    return built;
}

// The bytes to parse and the expected results, kept as separate lists because the callbacks
// deliver them separately. Order is therefore checked within each list, not between them.
struct RvfStream {
    std::string bytes;
    std::vector<std::string> messages, sentences;
    std::vector<int> starts, ends;
};

RvfStream buildRvf(const std::string& nmea) {
    RvfStream s;
    for (std::size_t at = 0; at < nmea.size();) {
        const auto end = nmea.find("\r\n", at);
        // The line end stays part of the sentence, since the recorder is expected to receive it as
        // well.
        s.sentences.push_back(nmea.substr(at, end + 2 - at));
        at = end + 2;
    }
    for (std::size_t i = 0; i < s.sentences.size(); ++i) {
        const auto t = static_cast<std::uint32_t>(45096000 + 100 * i);
        // Seven kinds of message take turns, one before each sentence. 1372 sentences make 196
        // full rounds; cases 1 to 4 fill the message list, giving 4 * 196 = 784.
        switch (i % 7) {
            case 0: {
                TOLK::RcvTimeZekMsg m;
                m.data.timeOfDay = t;
                m.generateZekMessage();
                s.bytes += m.zekMsg;
                // The time message opens an epoch, so its time is expected from startOfEpoch and
                // not from a handler.
                s.starts.push_back(static_cast<int>(t));
                break;
            }
            case 1: {
                TOLK::RcvDateZekMsg m;
                m.data.year = 2020;
                m.data.month = 9;
                m.data.day = 18;
                m.generateZekMessage();
                s.bytes += m.zekMsg;
                s.messages.push_back(rvfFrameOf(m.zekMsg));
                break;
            }
            case 2: {
                TOLK::GPSTimeZekMsg m;
                m.data.tow = t;
                m.data.week = 2123;
                m.generateZekMessage();
                s.bytes += m.zekMsg;
                s.messages.push_back(rvfFrameOf(m.zekMsg));
                break;
            }
            case 3: {
                TOLK::PMZekMsg m;
                // The index in the body makes each of these messages different, so a lost or
                // swapped one shows up in the comparison.
                m.setBody("par/pos/elm " + std::to_string(i));
                m.generateZekMessage();
                s.bytes += m.zekMsg;
                s.messages.push_back(rvfFrameOf(m.zekMsg));
                break;
            }
            case 4: {
                // CRC-16 form, by hand: the library builds none of this kind.
                std::string ra = "rA008";
                TOLK::putU32(ra, t);
                TOLK::putU16(ra, static_cast<std::uint16_t>(i));
                // The checksum covers the header as well as the body, so it is computed before its
                // own two bytes are appended. The length 008 counts them: 4 for the time, 2 for
                // the index and 2 for the checksum.
                const std::uint16_t crc = TOLK::tolkChecksum16(ra);
                TOLK::putU16(ra, crc);
                s.bytes += ra + "\n";
                s.messages.push_back(ra);
                break;
            }
            case 5: {
                TOLK::EpochTimeZekMsg m;
                m.data.time = t;
                m.generateZekMessage();
                s.bytes += m.zekMsg;
                // The epoch time message is expected to end the epoch with its own time.
                s.ends.push_back(static_cast<int>(t));
                break;
            }
            default: {
                TOLK::EpochEndZekMsg m;
                m.generateZekMessage();
                s.bytes += m.zekMsg;
                // This message is given no time, and the end is then reported as -1.
                s.ends.push_back(-1);
                break;
            }
        }
        s.bytes += s.sentences[i];
    }
    return s;
}

TEST(RealRvf, NmeaSentencesBetweenReceiverMessages) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream in(data + "/nmea/nmea_mosaic_2020-09-18_all-sentences.nmea", std::ios::binary);
    const std::string nmea = testsupport::readRest(in);
    const RvfStream s = buildRvf(nmea);
    ASSERT_EQ(s.sentences.size(), 1372u);
    ASSERT_EQ(s.messages.size(), 784u);

    // The fixed seed makes the random pieces the same on each run, so a failure can be repeated.
    std::mt19937 random(3);
    // Mode 0 passes the whole stream at once, mode 1 single bytes, and modes 2 and 3 random
    // pieces. Mode 3 also leaves out the client for foreign lines, to show that messages are still
    // found without it.
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        const bool withUnknown = mode < 3;
        RvfRecorder r;
        RvsMsgFilter filter(256);
        for (const char* id : {"RD", "GT", "PM", "rA"}) {
            // The two id characters are packed into one number with the first in the high byte, so
            // "RD" becomes 0x5244.
            ASSERT_TRUE(
                filter.setHandler(static_cast<unsigned short>(id[0] << 8 | id[1]), &r, &RvfRecorder::take));
        }
        if (withUnknown)
            filter.setUnknownClient(&r);
        RVFParser parser(nullptr, 256, &filter);
        for (std::size_t at = 0; at < s.bytes.size();) {
            // Random pieces run from 1 to 300 bytes, so some are larger than the 256 passed to the
            // parser, and a piece may end inside a header, a body or a sentence.
            const std::size_t n = mode == 0 ? s.bytes.size() : mode == 1 ? 1 : 1 + random() % 300;
            const std::size_t take = std::min(n, s.bytes.size() - at);
            parser.process(s.bytes.data() + at, static_cast<int>(take));
            at += take;
        }
        EXPECT_EQ(r.messages.size(), s.messages.size());
        // Going only to the shorter length keeps the indexes valid when the sizes differ, and
        // still shows the first message that deviates.
        for (std::size_t i = 0; i < std::min(r.messages.size(), s.messages.size()); ++i) {
            ASSERT_EQ(r.messages[i], s.messages[i]) << "message " << i;
        }
        EXPECT_EQ(r.starts, s.starts);
        EXPECT_EQ(r.ends, s.ends);
        if (withUnknown) {
            EXPECT_EQ(r.lines.size(), s.sentences.size());
            for (std::size_t i = 0; i < std::min(r.lines.size(), s.sentences.size()); ++i) {
                ASSERT_EQ(r.lines[i], s.sentences[i]) << "line " << i;
            }
        } else {
            EXPECT_TRUE(r.lines.empty());
        }
    }
}

}  // namespace
