// Real corrections through the L-band service and back: a recorded RTCM 2 stream becomes the
// service's compressed and raw messages, the decoder turns them into RTCM 2 again, and gpsd's
// decoder reads that as it reads the recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "TestSupport.h"
#include "gnsssim/LbandStream.h"
#include "positioningCorrectionSubsystem/tests/LbandFixture.h"

namespace {

using namespace gnsssim;
using lbandtest::Env;
using lbandtest::OpenDecoder;

// Each row lists the data bits, numbered 1 to 24 from the first one sent, that enter one of the
// six parity bits closing a 30-bit word. RTCM 2 uses the GPS word parity, so the order of the rows
// is the order in which the parity bits are sent.
const std::vector<std::vector<int>> kParity = {
    {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23},     {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24},
    {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22},     {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23},
    {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24},
};

// The data of the 30-bit word at bit i of the stream, when its parity holds.
bool wordAt(const std::vector<std::uint8_t>& bits, std::size_t i, std::uint32_t& data) {
    // The two bits before the word are part of its parity, so a word cannot be checked at bit 0 or
    // 1 of the stream.
    if (i < 2 || i + 30 > bits.size())
        return false;
    const unsigned d29 = bits[i - 2], d30 = bits[i - 1];
    std::uint32_t d = 0;
    // A word that follows a last bit of 1 is sent with its data bits inverted. The exclusive or
    // undoes that: with d30 = 1 a received 0 becomes 1. The parity below is then taken over the
    // restored data.
    for (int k = 0; k < 24; ++k)
        d = (d << 1) | (bits[i + k] ^ d30);
    for (int p = 0; p < 6; ++p) {
        // Parity bits 1, 3 and 6 start from the second-last bit of the previous word, the others
        // from its last bit. Data bit k sits at shift 24 - k, so bit 1 is the top one of the 24.
        unsigned v = (p == 0 || p == 2 || p == 5) ? d29 : d30;
        for (int k : kParity[p])
            v ^= (d >> (24 - k)) & 1u;
        if (v != bits[i + 24 + p])
            return false;
    }
    data = d;
    return true;
}

// The messages of a recorded RTCM 2 stream, as their 24-bit words.
std::vector<std::vector<std::uint32_t>> rtcm2Messages(const std::string& bytes) {
    std::vector<std::uint8_t> bits;
    for (unsigned char b : bytes) {
        // Only bytes whose top two bits are 01 carry stream data, six bits each with the lowest
        // first: 0x41 gives 1, 0, 0, 0, 0, 0. Other bytes are skipped and leave no gap in the bit
        // sequence.
        if ((b & 0xC0) != 0x40)
            continue;
        for (int k = 0; k < 6; ++k)
            bits.push_back((b >> k) & 1u);
    }
    std::vector<std::vector<std::uint32_t>> out;
    // The search slides bit by bit until two words in a row hold their parity and the first begins
    // with the preamble. It starts at bit 2 because wordAt needs two earlier bits.
    for (std::size_t i = 2; i + 60 <= bits.size();) {
        std::uint32_t w0 = 0, w1 = 0;
        if (!wordAt(bits, i, w0) || (w0 >> 16) != 0x66 || !wordAt(bits, i + 30, w1)) {
            ++i;
            continue;
        }
        const std::size_t n = 2 + ((w1 >> 3) & 0x1F);
        std::vector<std::uint32_t> words = {w0, w1};
        for (std::size_t k = 2; k < n; ++k) {
            std::uint32_t w = 0;
            if (!wordAt(bits, i + 30 * k, w))
                break;
            words.push_back(w);
        }
        // A message with a bad word is dropped whole, and the search moves on by one bit instead
        // of by the claimed length, since that length may itself be a chance match. Only a
        // complete message is jumped over, 30 bits per word.
        if (words.size() != n) {
            ++i;
            continue;
        }
        out.push_back(words);
        i += 30 * n;
    }
    return out;
}

// Bits count from the top of the first word and run on across word borders. From bit 20 with a
// count of 8, the result is the low four bits of word 0 followed by the top four of word 1. The
// caller must keep the range inside the words, because nothing here checks it.
std::uint32_t bitsOf(const std::vector<std::uint32_t>& words, std::size_t from, unsigned count) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < count; ++k) {
        const std::size_t bit = from + k;
        v = (v << 1) | ((words[bit / 24] >> (23 - bit % 24)) & 1u);
    }
    return v;
}

// The service's stream of a recording: each station listed first, types 1 and 31 compressed with
// full Z-counts and absolute values, everything else raw.
lband::FrameEncoder serviceStream(const std::vector<std::vector<std::uint32_t>>& messages) {
    lband::FrameEncoder encoder(1);
    encoder.idle(3);
    // The set names each station once, however many messages it sent. An empty raw message for
    // each of them goes out first, so the decoder knows every station before its corrections
    // arrive.
    std::set<unsigned> stations;
    for (const auto& m : messages)
        stations.insert(m[0] & 0x3FF);
    for (unsigned s : stations)
        encoder.add(lband::longMessage(3, lband::rawRtcmBody(3, s, {})));
    for (const auto& m : messages) {
        const unsigned type = (m[0] >> 10) & 0x3F;
        const unsigned station = m[0] & 0x3FF;
        if (type == 1 || type == 31) {
            lband::CompressedMessage c;
            c.type = type;
            c.station = station;
            c.health = m[1] & 7;
            c.z = m[1] >> 11;
            const std::vector<std::uint32_t> data(m.begin() + 2, m.end());
            // A satellite takes 40 bits, so records straddle the 24-bit words. Two satellites are
            // 80 bits in 4 words of 96, and the 16 bits left over are too few for another pass.
            for (std::size_t at = 0; at + 40 <= data.size() * 24; at += 40) {
                lband::CompressedSatellite s;
                s.scale = bitsOf(data, at, 1);
                s.udre = bitsOf(data, at + 1, 2);
                s.number = bitsOf(data, at + 3, 5);
                // The 5-bit field cannot hold 32, which is sent as 0.
                if (s.number == 0)
                    s.number = 32;
                // The narrowing casts restore the sign of fields read as unsigned bits: 0xFE8F
                // becomes -369, and a range rate of 0xFB becomes -5.
                s.prc = static_cast<std::int16_t>(bitsOf(data, at + 8, 16));
                s.rrc = static_cast<std::int8_t>(bitsOf(data, at + 24, 8));
                s.iode = bitsOf(data, at + 32, 8);
                // Fill bytes after the last satellite.
                if (bitsOf(data, at, 8) == 0xAA && bitsOf(data, at + 8, 8) == 0xAA)
                    break;
                c.satellites.push_back(s);
            }
            std::sort(c.satellites.begin(), c.satellites.end(),
                      [](const auto& a, const auto& b) { return a.number < b.number; });
            encoder.add(lband::longMessage(1, lband::compressedBody(c)));
        } else {
            // The first word is left out of the copied data because its type and station are
            // passed separately. The second word goes along, as it holds the Z-count, length and
            // health.
            encoder.add(lband::longMessage(3, lband::rawRtcmBody(type, station, {m.begin() + 1, m.end()})));
        }
    }
    return encoder;
}

// A gpsdecode JSON line without its sequence number and with its satellites by ident.
std::string canonical(const std::string& line) {
    // The sequence number is the decoder's own count and satellites may come in another order, so
    // neither may decide the comparison. Poco keeps an object's keys sorted by default, which
    // makes the two texts comparable once the satellites are sorted by ident as well.
    Poco::JSON::Parser parser;
    auto object = parser.parse(line).extract<Poco::JSON::Object::Ptr>();
    object->remove("seqnum");
    object->remove("device");
    if (auto sats = object->getArray("satellites")) {
        std::vector<Poco::JSON::Object::Ptr> list;
        for (std::size_t i = 0; i < sats->size(); ++i)
            list.push_back(sats->getObject(static_cast<unsigned>(i)));
        std::sort(list.begin(), list.end(),
                  [](const Poco::JSON::Object::Ptr& a, const Poco::JSON::Object::Ptr& b) {
                      return a->getValue<int>("ident") < b->getValue<int>("ident");
                  });
        Poco::JSON::Array::Ptr sorted = new Poco::JSON::Array;
        for (const auto& s : list)
            sorted->add(s);
        object->set("satellites", sorted);
    }
    std::ostringstream out;
    object->stringify(out);
    return out.str();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty())
            out.push_back(l);
    return out;
}

class LbandRealData : public lbandtest::RootFixture {
  protected:
    std::vector<std::vector<std::uint32_t>> recording(const std::string& data) {
        return rtcm2Messages(testsupport::readFile(data + "/rtcm2/rtcm2_dgps-1-3-14-16-31_naujoks_2011-04-05.rtcm2"));
    }
    // The output bytes of the service stream, fed in pieces of 64 bytes.
    std::vector<std::uint8_t> decode(std::vector<std::uint8_t> stream, Env::Capture& out, OpenDecoder& d) {
        // Pieces of 64 bytes against frames of 63 move the frame border by one byte from piece to
        // piece, so the decoder has to carry partial frames between calls. The last piece is
        // whatever remains.
        for (std::size_t at = 0; at < stream.size(); at += 64)
            wadiff_processData(d.h, stream.data() + at,
                               static_cast<unsigned>(std::min<std::size_t>(64, stream.size() - at)));
        return out.bytes;
    }
};

TEST_F(LbandRealData, CorrectionsRoundTripThroughGpsdecode) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    PROGRAM_OR_SKIP(gpsdecode, "gpsdecode");
    // The recording's first three messages come before gpsdecode locks on it: the reference starts
    // with the fourth, and a locking peer drops the same from the output.
    const auto messages = recording(data);
    ASSERT_EQ(messages.size(), 91u);
    Env::setStations("0688+0652", "");
    OpenDecoder d;
    Env::Capture out;
    auto encoder = serviceStream(messages);
    // A frame carries 448 queued bits. The division rounds down, so one of the 8 extra frames may
    // be needed for the remainder, and at least seven more follow the last message. With 4500 bits
    // queued this gives 10 + 8 = 18 frames.
    const std::size_t frames = encoder.queuedBits() / 448 + 8;
    decode(encoder.bytes(63 * frames), out, d);
    // The first bytes after open use previous parity 0: the peer reader starts from there.
    const auto decoded = out.messages();
    EXPECT_EQ(out.parityErrors, 0u);
    ASSERT_EQ(decoded.size(), 91u);

    testsupport::TempDir dir("lbandrt");
    testsupport::writeFile(dir / "out.rtcm2", std::string(out.bytes.begin(), out.bytes.end()));
    // The shell is there for the input redirection only. With exec, gpsdecode takes its place, so
    // the exit status waited for is that of gpsdecode.
    testsupport::ChildProcess peer({"/bin/sh", "-c", "exec " + gpsdecode + " -j < " + (dir / "out.rtcm2")}, {},
                                   dir.path());
    ASSERT_EQ(peer.wait(std::chrono::seconds(60)), 0) << peer.err();
    const std::string json = peer.out();
    const auto got = lines(json);
    const auto want = lines(testsupport::readFile(
        data + "/reference/rtcm2_dgps-1-3-14-16-31_naujoks_2011-04-05.gpsdecode.json"));
    ASSERT_EQ(want.size(), 88u);
    ASSERT_GE(got.size(), want.size()) << json.substr(0, 2000);
    // The two lists are aligned at their ends. If gpsdecode prints 91 lines against 88 wanted, the
    // first 3 are passed over.
    const std::size_t skip = got.size() - want.size();
    std::size_t satellites = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(canonical(got[skip + i]), canonical(want[i])) << i;
        // Each satellite is an object of its own inside the line's outer one, hence the count of
        // opening braces less one. The total keeps the test from passing on messages that hold
        // hardly any corrections.
        satellites += std::count(want[i].begin(), want[i].end(), '{') - 1;
    }
    EXPECT_GE(satellites, 600u);
}

TEST_F(LbandRealData, DamagedFramesGiveNoOutputOfTheirOwn) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto messages = recording(data);
    ASSERT_FALSE(messages.empty());
    Env::setStations("0688+0652", "");
    auto clean = serviceStream(messages);
    const std::size_t frames = clean.queuedBits() / 448 + 8;
    const auto stream = clean.bytes(63 * frames);
    // The set comes from a run on the undamaged stream, not from the recording, so the damaged run
    // is measured against what this decoder gives. Its size of 91 also shows that the messages
    // stay distinct once their sequence numbers are masked out.
    std::set<std::vector<std::uint32_t>> good;
    {
        OpenDecoder d;
        Env::Capture out;
        decode(stream, out, d);
        for (auto m : out.messages()) {
            m[1] &= ~0x700u;  // sequence numbers differ between runs
            good.insert(m);
        }
    }
    ASSERT_EQ(good.size(), 91u);
    // One flipped bit in every tenth frame, two sync characters missing further on.
    std::vector<std::uint8_t> damaged = stream;
    // Frames 9, 19, 29 and so on lose one bit in byte 20. Byte 56 of a frame is its sync
    // character, and inverting it in two neighbouring frames makes the decoder lose its
    // synchronisation.
    for (std::size_t f = 9; f < frames; f += 10)
        damaged[63 * f + 20] ^= 0x08;
    damaged[63 * (frames / 2) + 56] ^= 0xFF;
    damaged[63 * (frames / 2 + 1) + 56] ^= 0xFF;
    OpenDecoder d;
    Env::Capture out;
    decode(damaged, out, d);
    const auto decoded = out.messages();
    EXPECT_EQ(out.parityErrors, 0u);
    // The bounds show that the damage cost some messages and that the decoder recovered between
    // the damaged places. A decoder that gave nothing at all would otherwise pass the loop below.
    EXPECT_GT(decoded.size(), 20u);
    EXPECT_LT(decoded.size(), 91u);
    for (auto m : decoded) {
        m[1] &= ~0x700u;
        EXPECT_TRUE(good.count(m)) << "a message no clean frame gave";
    }
    EXPECT_GE(Env::status().state, 2u);
    // A 30-second gap: state 0, and the stream picks up again.
    LBAND::VeriposGnssReceiver::getInstance()->addMilliseconds(31000);
    // The clock is moved on instead of waiting, and a call without bytes is enough for the decoder
    // to notice the gap.
    wadiff_processData(d.h, nullptr, 0);
    EXPECT_EQ(Env::status().state, 0u);
    decode(stream, out, d);
    EXPECT_GE(Env::status().state, 2u);
}

}  // namespace
