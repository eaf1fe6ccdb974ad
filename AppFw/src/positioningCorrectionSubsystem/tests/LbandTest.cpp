// The L-band correction service: the decoder library against a stream the service encoder makes,
// its environment and non-volatile file, the binding's satellite choice and the demodulator
// commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "gnsssim/LbandStream.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"
#include "positioningCorrectionSubsystem/lband/VeriposGnssReceiver.h"
#include "positioningCorrectionSubsystem/lband/wadiff/wadiff.h"
#include "positioningCorrectionSubsystem/tests/LbandFixture.h"

namespace {

using namespace gnsssim;
using lbandtest::Env;
using lbandtest::OpenDecoder;

// The library and the stream encoder are both held to fixed values here. The other tests pass data
// from one to the other, and a mistake the two shared would go unseen there.
TEST(LbandKnownAnswers, MaskSyncAndCheckWords) {
    // The mask is 8 rows of 63 bytes, one frame's length each, which is why the second row is
    // looked up at offset 63. The sync characters likewise repeat after eight.
    std::uint8_t mask[504];
    wadiff::descramblingMask(mask);
    const std::uint8_t row0[] = {0x48, 0x54, 0x89, 0x75, 0x18, 0x88, 0x31, 0x71};
    const std::uint8_t row1[] = {0xA5, 0x9D, 0x03, 0x7E};
    EXPECT_EQ(0, std::memcmp(mask, row0, sizeof row0));
    EXPECT_EQ(0, std::memcmp(mask + 63, row1, sizeof row1));
    const std::uint8_t sync[] = {0x34, 0xF1, 0xAF, 0xD3, 0xD5, 0x37, 0x44, 0xF4};
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(wadiff::syncCharacter(p), sync[p]) << p;
        EXPECT_EQ(lband::syncCharacter(p), sync[p]) << p;
    }
    for (std::size_t i = 0; i < 504; ++i)
        ASSERT_EQ(mask[i], lband::maskByte(i)) << i;
    // The last two bytes are the check word of the first six. Both functions are told to cover 48
    // bits, so the stored word does not enter its own calculation.
    const std::uint8_t six[] = {1, 2, 3, 4, 5, 6, 0x0E, 0xCC};
    EXPECT_EQ(wadiff::controlCrc(six, sizeof six, 0, 48), 0x0ECC);
    EXPECT_EQ(lband::checkWord(six, 48), 0x0ECC);
    const struct {
        std::vector<std::uint8_t> block;
        std::uint16_t check;
    } nv[] = {{{}, 0x0043}, {{0x43}, 0x0000}, {{0x01, 0x02}, 0x0040}, {std::vector<std::uint8_t>(512, 0), 0x0043}};
    // An empty block and 512 zero bytes both give 0x0043. A block of zeros followed by a zero
    // check word therefore does not match, and a blanked area is not taken for stored data.
    for (const auto& c : nv)
        EXPECT_EQ(wadiff::nvCheckWord(c.block.data(), c.block.size()), c.check) << c.block.size();
}

TEST(LbandRtcmWords, ParityChainsAcrossWords) {
    // Two words with previous parity 0, then one after a word ending in D30 = 1: the peer reader
    // finds every parity and the data back.
    std::uint8_t out[15];
    // Each call writes five bytes of six bits and returns the parity state that the next word
    // needs. Passing 0 again instead of p would break the chain: a word after a final bit of 1 has
    // its data inverted, and the reader could not match it.
    std::uint8_t p = wadiff::formatRtcmWord(0x66 << 16 | 0x0A << 8 | 0xB0, 0, out);
    p = wadiff::formatRtcmWord(0x123456, p, out + 5);
    wadiff::formatRtcmWord(0xFEDCBA, p, out + 10);
    std::vector<std::uint32_t> words;
    std::size_t errors = 0;
    ASSERT_TRUE(lband::readRtcm2Words(out, sizeof out, words, errors));
    EXPECT_EQ(words, (std::vector<std::uint32_t>{0x660AB0, 0x123456, 0xFEDCBA}));
    // The two top bits mark a byte as carrying data, so they must be 01 in each of the 15 bytes,
    // whatever the data are.
    for (std::uint8_t b : out)
        EXPECT_EQ(b & 0xC0, 0x40);
}

// ---- non-volatile file ----------------------------------------------------------------------------

class LbandNvFile : public lbandtest::RootFixture {};

// The sizes follow from offset plus length: 512 + 2 = 514, 514 + 162 = 676 and 676 + 24 = 700. The
// later write at offset 0 leaves 700 bytes, so a write changes its own range and neither truncates
// the image nor loses the blocks behind it.
TEST_F(LbandNvFile, WritesExtendReadsCutShort) {
    auto* e = LBAND::VeriposGnssReceiver::getInstance();
    const std::string path = e->nvFilePath();
    const std::uint8_t two[2] = {0xAB, 0xCD};
    EXPECT_EQ(e->wadenv_writeNvData(nullptr, 512, two, 2), 2);
    EXPECT_EQ(std::filesystem::file_size(path), 514u);
    std::vector<std::uint8_t> block(162, 0x11);
    EXPECT_EQ(e->wadenv_writeNvData(nullptr, 514, block.data(), 162), 162);
    EXPECT_EQ(std::filesystem::file_size(path), 676u);
    std::vector<std::uint8_t> pad(24, 0);
    e->wadenv_writeNvData(nullptr, 676, pad.data(), 24);
    EXPECT_EQ(e->wadenv_writeNvData(nullptr, 0, two, 2), 2);
    EXPECT_EQ(std::filesystem::file_size(path), 700u);
    std::uint8_t back[2] = {};
    EXPECT_EQ(e->wadenv_readNvData(nullptr, 512, back, 2), 2);
    EXPECT_EQ(back[0], 0xAB);
    // The side file must be gone once a write has succeeded.
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    // A 600-byte file: cut short, empty at its end, refused past it.
    std::filesystem::resize_file(path, 600);
    std::vector<std::uint8_t> in(162, 0);
    // The block would end at 676 but the file ends at 600, so 600 - 514 = 86 bytes come back. The
    // count is how a caller learns that a block is incomplete. Reading at the end, past the end or
    // from a missing file gives 0.
    EXPECT_EQ(e->wadenv_readNvData(nullptr, 514, in.data(), 162), 86);
    EXPECT_EQ(e->wadenv_readNvData(nullptr, 600, in.data(), 162), 0);
    EXPECT_EQ(e->wadenv_readNvData(nullptr, 601, in.data(), 162), 0);
    std::filesystem::remove(path);
    EXPECT_EQ(e->wadenv_readNvData(nullptr, 0, in.data(), 2), 0);
}

// A FIFO or an endless device in the image's place (one aborted the receiver for want of memory)
// is set aside: the service reads nothing, and its next write makes a fresh image. A write past
// what a read takes is refused.
TEST_F(LbandNvFile, ADamagedImageIsSetAsideAndWritesStayWithinTheBound) {
    auto* e = LBAND::VeriposGnssReceiver::getInstance();
    const std::string path = e->nvFilePath();
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "/dev/zero");
        std::filesystem::remove(path);
        std::filesystem::remove_all(path + ".damaged");
        if (fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", path);
        }
        std::uint8_t in[16] = {};
        // Opening a FIFO for reading normally waits for a writer, so the call runs on a thread of
        // its own with a time limit. Otherwise a regression would hang the whole test program
        // instead of failing one test.
        auto read =
            std::async(std::launch::async, [&] { return e->wadenv_readNvData(nullptr, 0, in, sizeof in); });
        // A future from std::async waits in its destructor, so the test could not even leave after
        // a timeout while the read was stuck. Opening the FIFO's writing end lets the reader go on
        // first, and only then is the failure reported.
        if (read.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // fails rather than hangs
            read.get();
            FAIL() << "the read waited";  // so would the write, and an endless device be read whole
        }
        EXPECT_EQ(read.get(), 0);
        // symlink_status looks at the entry itself and does not follow it, so this checks that the
        // FIFO or the link was moved, not what the link points to.
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".damaged")));
        const std::uint8_t two[2] = {1, 2};
        // No image is left at this point. Two bytes at offset 10 create one of 12 bytes, so the
        // part before the offset is filled in.
        EXPECT_EQ(e->wadenv_writeNvData(nullptr, 10, two, 2), 2);
        EXPECT_EQ(std::filesystem::file_size(path), 12u);
    }
    const std::uint8_t two[2] = {1, 2};
    // This write would end at 65537, one byte past 64 KiB. It is refused with a return of 0, and
    // the 12-byte image stays as it was.
    EXPECT_EQ(e->wadenv_writeNvData(nullptr, 64 * 1024 - 1, two, 2), 0);
    EXPECT_EQ(std::filesystem::file_size(path), 12u);
    std::filesystem::remove_all(path + ".damaged");
}

// A FIFO or a link (to a file elsewhere) at the image's side file holds no write and is never
// written through: it goes aside, and the image is saved.
TEST_F(LbandNvFile, WhatStandsAtTheSideFileIsSetAside) {
    auto* e = LBAND::VeriposGnssReceiver::getInstance();
    const std::string path = e->nvFilePath();
    const std::string side = path + ".new";
    const std::string outside = path + ".outside";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        std::filesystem::remove_all(side);
        std::filesystem::remove_all(side + ".damaged");
        // The outside file is the witness: if the writer opened the side path through the link,
        // this text would be replaced.
        testsupport::writeFile(outside, "kept\n");
        if (link) {
            std::filesystem::create_symlink(outside, side);
        } else {
            ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
        }
        const std::uint8_t two[2] = {1, 2};
        auto wrote =
            std::async(std::launch::async, [&] { return e->wadenv_writeNvData(nullptr, 0, two, 2); });
        if (wrote.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            // A writer stuck on the FIFO goes on once a reader exists, and O_NONBLOCK lets this
            // open return at once. The descriptor is closed only after the writer has finished,
            // since writing to a FIFO without a reader raises SIGPIPE.
            const int reader = ::open(side.c_str(), O_RDONLY | O_NONBLOCK);
            wrote.get();
            ::close(reader);
            FAIL() << "the write waited";
        }
        EXPECT_EQ(wrote.get(), 2);
        EXPECT_EQ(testsupport::readFile(outside), "kept\n");
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(side + ".damaged")));
    }
    std::filesystem::remove_all(side + ".damaged");
    std::filesystem::remove(outside);
}

// ---- environment ----------------------------------------------------------------------------------

class LbandEnvironment : public lbandtest::RootFixture {};

TEST_F(LbandEnvironment, PositionsAndStations) {
    auto* e = LBAND::VeriposGnssReceiver::getInstance();
    wadenv_position_s p{};
    unsigned age = 0;
    // Before the first position the call returns 0 and reports an age of 100. After that it
    // returns 1, even once the fix is lost.
    EXPECT_EQ(e->wadenv_getPosition(nullptr, &p, &age), 0);
    EXPECT_EQ(age, 100u);
    // Angles are given in radians. 0.9 is 51.5662 degrees: 0.5662 * 60 = 33.97 minutes, and 0.97 *
    // 60 is just over 58 seconds. The negative longitude becomes a hemisphere letter with positive
    // parts. The altitude 45.9 is cut to 45, and the mode 0x44 is stored as fix type 4.
    e->setPosition(0x44, 12, 30, 15, 0.9, -0.05, 45.9, 18);
    ASSERT_EQ(e->wadenv_getPosition(nullptr, &p, &age), 1);
    EXPECT_EQ((std::vector<int>{p.lat_deg, p.lat_min, p.lat_sec, p.lat_hem, p.lon_deg, p.lon_min, p.lon_sec,
                                p.lon_hem, p.altitude, p.sv_num, p.fix_type}),
              (std::vector<int>{51, 33, 58, 'N', 2, 51, 53, 'W', 45, 18, 4}));
    ASSERT_TRUE(e->getLongitude());
    EXPECT_NEAR(*e->getLongitude(), -2.864789, 1e-5);
    e->setPosition(9, 1, 1, 1, 0.1, 0.1, 1.0, 4);  // refused: nothing changes
    EXPECT_EQ(e->position().fix_type, 4);
    // 10 deg 59' 59.9999996" carries into 11 deg.
    e->fillPosition(false, (10.0 + 59.0 / 60 + 59.9999996 / 3600) / 57.29577951308232);
    EXPECT_EQ(e->position().lat_deg, 11);
    EXPECT_EQ(e->position().lat_min, 0);
    // Mode 0 is accepted, unlike mode 9 above. It takes the longitude away, but the position call
    // still returns 1 and shows the loss as fix type 0.
    e->setPosition(0, 1, 1, 1, 0.1, 0.1, 1.0, 4);
    EXPECT_FALSE(e->getLongitude());
    EXPECT_EQ(e->wadenv_getPosition(nullptr, &p, &age), 1);
    EXPECT_EQ(p.fix_type, 0);

    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    // The return value counts the terminating zero: nine characters give 10, and an empty list
    // gives 1. A return of 0 means there was no such list or no room, and then the buffer is left
    // alone, which the 'x' proves.
    EXPECT_EQ(e->wadenv_getStations(nullptr, 1, buffer, 10), 10);
    EXPECT_STREQ(buffer, "0081+0082");
    EXPECT_EQ(e->wadenv_getStations(nullptr, 2, buffer, 10), 1);
    EXPECT_STREQ(buffer, "");
    buffer[0] = 'x';
    EXPECT_EQ(e->wadenv_getStations(nullptr, 3, buffer, 10), 0);
    EXPECT_EQ(e->wadenv_getStations(nullptr, 1, buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    // A list is cut to 200 characters, not refused.
    e->setStations(0, std::string(250, '1').data());
    EXPECT_EQ(std::strlen(e->getStations(0)), 200u);

    std::vector<std::pair<const unsigned char*, unsigned>> got;
    const unsigned char data[3] = {1, 2, 3};
    e->wadenv_sendRTCM1(nullptr, data, 3);  // no sink yet: dropped
    e->setRtcmDecoder([&](const unsigned char* d, unsigned n) { got.emplace_back(d, n); });
    // A call with length 0 still reaches the sink, which is why two entries are expected. The sink
    // is given the caller's own pointer and not a copy, so a sink that needs the bytes later must
    // copy them, as Capture does.
    e->wadenv_sendRTCM1(nullptr, data, 0);
    e->wadenv_sendRTCM1(nullptr, data, 3);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].first, data);
    EXPECT_EQ(got[1].second, 3u);
    // The lambda refers to a local vector, so the sink has to be cleared before the test body
    // ends. The reset in TearDown comes after that vector is gone.
    e->setRtcmDecoder(nullptr);
}

// ---- decoder: open, frames, messages --------------------------------------------------------------

class LbandDecoder : public lbandtest::RootFixture {};

TEST_F(LbandDecoder, OpensOnItsDefaultsAndRestoresThem) {
    alignas(16) static unsigned char area[65536];
    // A work area one byte too small is refused, and the size variable then holds what is needed.
    // A caller can use this to ask for the size and try again.
    std::size_t size = wadiff_stateSize() - 1;
    EXPECT_EQ(wadiff_open(nullptr, area, &size), nullptr);
    EXPECT_EQ(size, wadiff_stateSize());
    {
        OpenDecoder d;
        beamTable_s t{};
        wadiff_getBeamTable(d.h, &t);
        // The name field is read with its fixed width of 8, so the check does not depend on a
        // terminating zero inside the field.
        EXPECT_STREQ(std::string(t.row[0].name, 8).c_str(), "AORE");
        EXPECT_EQ(t.row[5].frequency, 1545835000u);
        EXPECT_EQ(t.row[14].access, 1);
        EXPECT_EQ(t.row[15].access, 0);
        char version[8] = {};
        // The text has six characters and needs seven bytes with its terminator. With room for
        // six, the length is still returned but nothing is written, so a return of 6 alone does
        // not mean that the buffer was filled.
        EXPECT_EQ(wadiff_getVersion(d.h, version, 6), 6);
        EXPECT_STREQ(version, "");
        EXPECT_EQ(wadiff_getVersion(d.h, version, 7), 6);
        EXPECT_STREQ(version, "07.300");
    }
    const std::string nv = testsupport::readFile(LBAND::VeriposGnssReceiver::getInstance()->nvFilePath());
    // The image is the 512-byte beam table, its check word at 512, the 162-byte station list at
    // 514 and its check word at 676: 512 + 2 + 162 + 2 = 678. Check words are stored low byte
    // first.
    ASSERT_EQ(nv.size(), 678u);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(nv.data());
    EXPECT_EQ(bytes[512] | bytes[513] << 8, wadiff::nvCheckWord(bytes, 512));
    EXPECT_EQ(bytes[676] | bytes[677] << 8, wadiff::nvCheckWord(bytes + 514, 162));
    // A beam table whose check word is one bit off is replaced by the defaults.
    std::string damaged = nv;
    damaged[512] = static_cast<char>(damaged[512] ^ 1);
    // This second change serves as a marker. The name must still begin with 'A' after the next
    // start, which it does only if the table came from the defaults.
    damaged[8] = 'Z';
    testsupport::writeFile(LBAND::VeriposGnssReceiver::getInstance()->nvFilePath(), damaged);
    OpenDecoder again;
    beamTable_s t{};
    wadiff_getBeamTable(again.h, &t);
    EXPECT_EQ(t.row[0].name[0], 'A');
}

// A power cut between a block and its check word (two writes) leaves the new block beside the old
// word: the next start keeps the other block, rebuilds that one from its defaults with one line,
// and saves it whole again.
TEST_F(LbandDecoder, AStartAfterACutBetweenABlockAndItsCheckWordRebuildsThatBlockOnly) {
    // A log channel that keeps its messages in memory, so a test can count those containing a
    // given text. Both methods take the lock because a logger may be used from several threads.
    struct Lines : Poco::Channel {
        void log(const Poco::Message& m) override {
            std::lock_guard<std::mutex> lock(mutex);
            text.push_back(m.getText());
        }
        std::size_t holding(const std::string& part) {
            std::lock_guard<std::mutex> lock(mutex);
            return static_cast<std::size_t>(
                std::count_if(text.begin(), text.end(),
                              [&](const std::string& t) { return t.find(part) != std::string::npos; }));
        }
        std::mutex mutex;
        std::vector<std::string> text;
    };
    // Each row names the block to be cut, the message that must appear exactly once and the
    // message for the other block, which must not appear.
    const struct {
        unsigned address, length;
        const char* rebuilt;
        const char* kept;
    } cuts[] = {{wadiff::kNvStations, wadiff::kStationListBytes, "Unable to restore Station List",
                 "Unable to restore satellite Beam Table"},
                {wadiff::kNvBeamTable, wadiff::kBeamTableBytes, "Unable to restore satellite Beam Table",
                 "Unable to restore Station List"}};
    // The logger is shared by the whole process, so its level and channel are saved here and put
    // back right after the start under test. The Ptr holds a reference that keeps the original
    // channel alive while another one is set.
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("VeriposGnssReceiver");
    const int level = logger.getLevel();
    Poco::Channel::Ptr channel = logger.getChannel();
    for (const auto& cut : cuts) {
        std::filesystem::remove(LBAND::VeriposGnssReceiver::getInstance()->nvFilePath());
        { OpenDecoder fresh; }
        const std::string good =
            testsupport::readFile(LBAND::VeriposGnssReceiver::getInstance()->nvFilePath());
        ASSERT_EQ(good.size(), 678u);
        // The first of the two writes of a changed block, and no more.
        std::vector<std::uint8_t> block(good.begin() + cut.address, good.begin() + cut.address + cut.length);
        // Changing a byte is what makes the block disagree with the check word already stored.
        // Writing the same block back would leave a valid image and test nothing.
        block[2] = static_cast<std::uint8_t>(block[2] ^ 0x64);
        ASSERT_EQ(LBAND::VeriposGnssReceiver::getInstance()->wadenv_writeNvData(nullptr, cut.address,
                                                                                block.data(), cut.length),
                  static_cast<int>(cut.length));

        // The AutoPtr takes over the first reference and the logger adds its own, so the captured
        // lines can still be read after the logger has its old channel back.
        Poco::AutoPtr<Lines> lines(new Lines);
        logger.setChannel(lines);
        logger.setLevel(Poco::Message::PRIO_DEBUG);
        { OpenDecoder again; }
        logger.setChannel(channel);
        logger.setLevel(level);
        EXPECT_EQ(lines->holding(cut.rebuilt), 1u) << cut.rebuilt;
        EXPECT_EQ(lines->holding(cut.kept), 0u) << cut.kept;
        const std::string after =
            testsupport::readFile(LBAND::VeriposGnssReceiver::getInstance()->nvFilePath());
        EXPECT_TRUE(after == good) << "the defaults again, whole, with their check words: " << cut.rebuilt;
    }
}

// The states seen here are 0 after 30 seconds without bytes, 1 with bytes but no synchronisation,
// 2 when synchronised on the used beam and 3 when synchronised on another one. The test walks
// through them in the order 1, 3, 1, 2, 0 on one decoder, so each step depends on the one before.
TEST_F(LbandDecoder, SynchronisesOnFramesAndLosesSyncOnTwoMissingCharacters) {
    OpenDecoder d;
    lband::FrameEncoder encoder(1);
    const std::vector<std::uint8_t> noise(200, 0x00);
    wadiff_processData(d.h, noise.data(), static_cast<unsigned>(noise.size()));
    EXPECT_EQ(Env::status().state, 1u);
    const auto stream = encoder.bytes(63 * 6);
    wadiff_processData(d.h, stream.data(), static_cast<unsigned>(stream.size()));
    // Beam 1 is AORE, which is not the used beam (none is): synchronised on another beam.
    EXPECT_EQ(Env::status().state, 3u);
    beamTable_s t{};
    wadiff_getBeamTable(d.h, &t);
    // From here on beam 1 counts as the used one, which is why the same encoder leads to state 2
    // further down and not to 3 again.
    wadiff_setUsedBeam(d.h, &t.row[0]);
    auto more = encoder.bytes(63 * 4);
    // Two sync characters in a row go missing: the frame layer resets on the next byte.
    more[56] ^= 0xFF;
    more[63 + 56] ^= 0xFF;
    wadiff_processData(d.h, more.data(), static_cast<unsigned>(more.size()));
    EXPECT_EQ(Env::status().state, 1u);
    const auto after = encoder.bytes(63 * 4);
    wadiff_processData(d.h, after.data(), static_cast<unsigned>(after.size()));
    EXPECT_EQ(Env::status().state, 2u);
    // 30 s without bytes: state 0.
    LBAND::VeriposGnssReceiver::getInstance()->addMilliseconds(31000);
    // Time alone changes nothing that the test could see: the state is brought up to date by a
    // call, and one without bytes will do.
    wadiff_processData(d.h, nullptr, 0);
    EXPECT_EQ(Env::status().state, 0u);
}

TEST_F(LbandDecoder, RawAndCompressedMessagesBecomeRtcm2) {
    OpenDecoder d;
    Env::setStations("0100", "");
    lband::FrameEncoder encoder(1);
    encoder.idle(3);
    // One raw message without data words lists the station and outputs nothing.
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(3, 100, {})));
    lband::CompressedMessage m;
    m.station = 100;
    m.z = 1234;
    m.health = 0;
    // The values differ per satellite, so a mix-up shows: satellite 3 gets IODE 43 and correction
    // -369, satellite 17 gets 57 and -2091.
    for (unsigned prn : {3u, 17u}) {
        lband::CompressedSatellite s;
        s.number = prn;
        s.iode = 40 + prn;
        s.prc = -123 * static_cast<int>(prn);
        s.rrc = -5;
        m.satellites.push_back(s);
    }
    encoder.add(lband::longMessage(1, lband::compressedBody(m)));
    // Differences on top, without their IODE: the IODE stays.
    lband::CompressedMessage diff = m;
    diff.withMask = false;
    diff.fullZ = false;
    diff.z = 5;
    // These values only make sense on top of the full message before them, so the order of the two
    // is part of the test. For satellite 3 the correction becomes -369 + 7 = -362 and the range
    // rate -5 + 1 = -4, which is 0xFC in a byte. The Z-count is 1234 + 5 = 1239.
    for (auto& s : diff.satellites) {
        s.absolute = false;
        s.withIode = false;
        s.dprc = 7;
        s.drrc = 1;
    }
    encoder.add(lband::longMessage(1, lband::compressedBody(diff)));
    // The first data word holds a length of 1 in bits 3 to 7, matching the single word after it.
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(16, 100, {1u << 3, 0x414243})));
    Env::Capture out;
    const auto bytes = encoder.bytes(63 * 12);
    wadiff_processData(d.h, bytes.data(), static_cast<unsigned>(bytes.size()));
    const auto messages = out.messages();
    ASSERT_EQ(messages.size(), 3u) << out.parityErrors;
    EXPECT_EQ(out.parityErrors, 0u);
    // Type 1 of two satellites: 2 + 4 words, w = 4, satellite 3 then 17, 2 fill bytes.
    const auto& t1 = messages[0];
    ASSERT_EQ(t1.size(), 6u);
    EXPECT_EQ(t1[0] >> 10, (0x66u << 6) | 1u);
    EXPECT_EQ(t1[0] & 0x3FF, 100u);
    EXPECT_EQ(t1[1] >> 11, 1234u);
    EXPECT_EQ((t1[1] >> 3) & 0x1F, 4u);
    // The 40 bits of a satellite are one byte of scale, UDRE and number, two of correction, one of
    // range rate and one of IODE. The first satellite therefore ends in the middle byte of the
    // next word, and the second begins in its low byte. Two of them fill 80 of the 96 bits, which
    // leaves the two fill bytes checked at the end.
    EXPECT_EQ(t1[2] >> 16, 3u);
    EXPECT_EQ(static_cast<std::int16_t>(t1[2] & 0xFFFF), -369);
    EXPECT_EQ(t1[3] >> 16, 0xFBu);  // range-rate -5
    EXPECT_EQ((t1[3] >> 8) & 0xFF, 43u);
    EXPECT_EQ(t1[3] & 0xFF, 17u);
    EXPECT_EQ(t1[5] & 0xFFFF, 0xAAAAu);
    // The differences: Z-count reference + 5, corrections + 7 and + 1, sequence number 1.
    const auto& t2 = messages[1];
    EXPECT_EQ(t2[1] >> 11, 1239u);
    EXPECT_EQ((t2[1] >> 8) & 7, 1u);
    EXPECT_EQ(static_cast<std::int16_t>(t2[2] & 0xFFFF), -362);
    EXPECT_EQ(t2[3] >> 16, 0xFCu);
    EXPECT_EQ((t2[3] >> 8) & 0xFF, 43u);
    // The raw message: its first word built, its words copied.
    const auto& t16 = messages[2];
    ASSERT_EQ(t16.size(), 3u);
    EXPECT_EQ(t16[0] >> 10, (0x66u << 6) | 16u);
    EXPECT_EQ(t16[2], 0x414243u);
    // The sequence number runs on over all output, compressed or raw, so the third message carries
    // 2.
    EXPECT_EQ((t16[1] >> 8) & 7, 2u);
}

TEST_F(LbandDecoder, CompressedMessagesItRefuses) {
    OpenDecoder d;
    Env::setStations("0100", "");
    lband::FrameEncoder encoder(1);
    encoder.idle(3);
    // Station 100 is listed and selected first. Without that, the messages for it below would give
    // no output anyway, and the test would show nothing about the reason for each refusal.
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(3, 100, {})));
    // This one has to come before the others: it carries only a difference to a Z-count the
    // decoder has not yet seen, and an accepted full message would supply that reference.
    lband::CompressedMessage diffOnly;
    diffOnly.station = 100;
    diffOnly.fullZ = false;
    diffOnly.satellites.push_back(lband::CompressedSatellite{5});
    encoder.add(lband::longMessage(1, lband::compressedBody(diffOnly)));  // no reference Z-count yet
    lband::CompressedMessage m;
    m.station = 100;
    // The 5-bit length field of RTCM 2 allows 31 data words, or 744 bits. Eighteen satellites need
    // 720 bits and still fit, while nineteen need 760 and cannot be sent in one message.
    for (unsigned prn = 1; prn <= 19; ++prn)
        m.satellites.push_back(lband::CompressedSatellite{prn});
    encoder.add(lband::longMessage(1, lband::compressedBody(m)));  // 19 satellites
    lband::CompressedMessage cut;
    cut.station = 100;
    cut.satellites.push_back(lband::CompressedSatellite{6});
    lband::Bits body = lband::compressedBody(cut);
    // Four bits are taken off the end, so the last satellite's block starts properly but does not
    // finish.
    body.resize(body.size() - 4);
    encoder.add(lband::longMessage(1, body));  // its last block cut short
    lband::CompressedMessage other = cut;
    other.station = 200;  // not listed
    encoder.add(lband::longMessage(1, lband::compressedBody(other)));
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(64, 100, {1})));      // type above 63
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(3, 100, {1}, 1)));    // form 1
    Env::Capture out;
    const auto bytes = encoder.bytes(63 * 16);
    wadiff_processData(d.h, bytes.data(), static_cast<unsigned>(bytes.size()));
    EXPECT_TRUE(out.messages().empty());
}

TEST_F(LbandDecoder, UnitControlMessagesWithinTheirLimits) {
    OpenDecoder d;
    lband::FrameEncoder encoder(1);
    encoder.idle(3);
    const std::uint32_t serial = LBAND::VeriposGnssReceiver::getInstance()->serialNumber();
    // Names only: rows 0 to 2 renamed with regions A to C, the rest cleared, frequencies kept.
    const int updates = Env::beamTableUpdates();
    encoder.add(lband::longMessage(3, lband::beamTableUpdate({"ABCD", "EFGH", "IJKL"}, {}, {}, {})));
    Env::feed(d.h, encoder, 8);
    beamTable_s t{};
    EXPECT_EQ(Env::status().changeFlags & 1, 1);
    EXPECT_EQ(Env::beamTableUpdates(), updates + 1);
    wadiff_getBeamTable(d.h, &t);
    EXPECT_EQ(std::string(t.row[2].name, 4), "IJKL");
    EXPECT_EQ(t.row[2].regionId[0], 'C');
    EXPECT_EQ(t.row[3].name[0], 0);
    EXPECT_EQ(t.row[3].frequency, 1545905000u);

    // The cases run in order on one decoder, and each is judged by the name row 0 has afterwards.
    // The first three must leave ABCD in place, so only the last may change it, which also shows
    // that the decoder still takes a good message after the refusals.
    const struct {
        const char* what;
        lband::Bits body;
        const char* row0;  // the name of row 0 afterwards
    } cases[] = {
        {"frequency 1 Hz above the band refuses the names with it",
         lband::beamTableUpdate({"NOPE"}, {1559000001u}, {}, {}), "ABCD"},
        {"another unit's message is ignored", lband::beamTableUpdate({"OTHR"}, {}, {}, {}, serial + 1), "ABCD"},
        {"unit 16000000 is out of range", lband::beamTableUpdate({"OUTR"}, {}, {}, {}, 16000000u), "ABCD"},
        {"rates and longitudes", lband::beamTableUpdate({"AORE"}, {1545855000u}, {2400, 600}, {-29.5}), "AORE"},
    };
    for (const auto& c : cases) {
        encoder.add(lband::longMessage(3, c.body));
        Env::feed(d.h, encoder, 8);
        wadiff_getBeamTable(d.h, &t);
        EXPECT_EQ(std::string(t.row[0].name, strnlen(t.row[0].name, 8)), c.row0) << c.what;
    }
    // A section that is present covers rows beyond those it lists: one frequency was sent, and row
    // 1 now reads 0. A section that is absent leaves its column alone, as the names-only message
    // above did with the frequencies.
    EXPECT_EQ(t.row[0].dataRate, 2400u);
    EXPECT_EQ(t.row[1].dataRate, 600u);
    EXPECT_EQ(t.row[2].dataRate, 1200u);
    EXPECT_FLOAT_EQ(t.row[0].longitude, -29.5f);
    EXPECT_FLOAT_EQ(t.row[1].longitude, 0.0f);
    EXPECT_EQ(t.row[1].frequency, 0u);

    // A section whose elements run past the message's end refuses the whole message.
    lband::Bits overrun = lband::unitControlBody(0, 3, 0x80, {{64, {}}});
    // Claim three names where none follows.
    overrun[6 + 40 + 7] = 1;
    overrun[6 + 40 + 6] = 1;
    // The check word no longer fits the changed body, so the last 16 bits are dropped and a new
    // word is calculated over everything after the 6 leading bits. The message then has to be
    // refused for its count and not merely for a wrong check word.
    lband::Bits fixed(overrun.begin(), overrun.end() - 16);
    lband::Bits inner(fixed.begin() + 6, fixed.end());
    lband::put(fixed, lband::checkWord(inner), 16);
    encoder.add(lband::longMessage(3, fixed));
    Env::feed(d.h, encoder, 8);
    wadiff_getBeamTable(d.h, &t);
    EXPECT_EQ(std::string(t.row[0].name, 4), "AORE");

    // Texts: type 4 takes at most 129 characters, type 11 130.
    const std::vector<std::uint32_t> text130(130, 'a');
    encoder.add(lband::longMessage(3, lband::unitControlBody(0, 4, 0x80, {{8, text130}})));
    Env::feed(d.h, encoder, 8);
    EXPECT_EQ(Env::textMessages(), 0);
    encoder.add(lband::longMessage(3, lband::unitControlBody(0, 11, 0x80, {{8, text130}})));
    Env::feed(d.h, encoder, 8);
    EXPECT_EQ(Env::textMessages(), 1);
}

TEST_F(LbandDecoder, StationTexts) {
    OpenDecoder d;
    lband::FrameEncoder encoder(1);
    encoder.idle(3);
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(3, 81, {})));
    encoder.add(lband::longMessage(3, lband::rawRtcmBody(3, 82, {})));
    Env::feed(d.h, encoder, 6);
    char list[80] = {};
    // A line is 31 characters with its line end, so two lines make 62, and 63 bytes are needed
    // with the terminator. One byte too few returns the length and writes nothing.
    EXPECT_EQ(wadiff_getStationList(d.h, list, 62), 62);
    EXPECT_EQ(list[0], 0);
    EXPECT_EQ(wadiff_getStationList(d.h, list, 63), 62);
    EXPECT_EQ(std::string(list), "VeriposReferenceStation, 0081\r\nVeriposReferenceStation, 0082\r\n");
    // The flags are read from the stored image and not from the decoder, so this also checks that
    // a new selection is saved at once. The list starts at 514, and the bytes at 4 and 8 belong to
    // the two stations in the order they were listed.
    const auto flags = [&] {
        std::uint8_t nv[162];
        LBAND::VeriposGnssReceiver::getInstance()->wadenv_readNvData(nullptr, 514, nv, 162);
        return std::vector<int>{nv[4] & 3, nv[8] & 3};
    };
    // A text is worked through from left to right: "all-0081" selects both and then takes one
    // away. Each text replaces the selection before it, so "0082" after "none" leaves just that
    // station. A number that is not listed, such as 0090, is passed over without spoiling the
    // rest.
    const struct {
        const char* text;
        std::vector<int> bits;
    } cases[] = {{"all", {1, 1}}, {"none", {0, 0}}, {"0082", {0, 1}}, {"all-0081", {0, 1}}, {"all+0081", {1, 1}},
                 {"0081+0082+0090", {1, 1}}, {"", {0, 0}}};
    for (const auto& c : cases) {
        wadiff_setStations(d.h, 1, c.text);
        EXPECT_EQ(flags(), c.bits) << c.text;
    }
    EXPECT_EQ(wadiff_setStations(d.h, 3, "all"), 0);
}

// ---- the binding: satellites and the demodulator commands ---------------------------------------

class LbandBinding : public lbandtest::RootFixture {};

TEST_F(LbandBinding, BestSatellitesByLongitudeAndByName) {
    LBAND::VeriposService service;
    service.start();
    ASSERT_TRUE(service.isEnabled());
    auto& dec = *service.getDecoderInterface();
    // The buffers hold 20 characters and a terminator. The callee gets no size, so every caller
    // has to bring this much room.
    char first[21] = {}, second[21] = {};
    EXPECT_FALSE(dec.getBestSatellites(first, second, nullptr, 0));  // no position yet
    auto* env = LBAND::VeriposGnssReceiver::getInstance();
    const struct {
        double lon;
        const char* first;
        const char* second;
    } cases[] = {{10, "25E", "AORE"}, {100, "IOR", "AORE"}, {136.98, "143.5E", "POR"}};
    for (const auto& c : cases) {
        // The table is in degrees and setPosition takes radians, hence the division.
        env->setPosition(1, 0, 0, 0, 0.5, c.lon / 57.29577951308232, 0, 8);
        ASSERT_TRUE(dec.getBestSatellites(first, second, nullptr, 0)) << c.lon;
        EXPECT_STREQ(first, c.first) << c.lon;
        EXPECT_STREQ(second, c.second) << c.lon;
    }
    // With the best satellite excluded, the one that was second for the same position moves up.
    const char* blacklist[] = {"143.5E"};
    ASSERT_TRUE(dec.getBestSatellites(first, second, blacklist, 1));
    EXPECT_STREQ(first, "POR");
    // Names are matched without regard to case. The parameter is a plain char pointer, so the test
    // passes an array instead of a literal.
    char aore[] = "aore";
    unsigned f = 0;
    LBAND::SymbolRateEnum rate = LBAND::SYMBOL_RATE_UNKNOWN;
    unsigned short sid = 0, scr = 0;
    ASSERT_TRUE(dec.getSatelliteParamsByName(aore, &f, &rate, &sid, &scr));
    EXPECT_EQ(f, 1545855000u);
    EXPECT_EQ(rate, LBAND::SYMBOL_RATE_2438);
    EXPECT_EQ(sid, 0x974C);
    EXPECT_EQ(scr, 0x1D2F);
    char sid08[] = "SID08";
    EXPECT_TRUE(dec.getSatelliteParamsByName(sid08, &f, &rate, &sid, &scr));
    float lon = 0;
    char name[21] = {};
    // Indexes count from 0: the eighth satellite is at 7, and rows without a usable entry are
    // refused.
    EXPECT_TRUE(dec.getSatelliteParamsByIndex(7, name, f, rate, sid, scr, lon));
    EXPECT_STREQ(name, "SID08");
    EXPECT_FALSE(dec.getSatelliteParamsByIndex(8, name, f, rate, sid, scr, lon));
    EXPECT_FALSE(dec.getSatelliteParamsByIndex(15, name, f, rate, sid, scr, lon));
    EXPECT_TRUE(service.getConfigInterface()->setBeam(16));
    EXPECT_FALSE(service.getConfigInterface()->setBeam(17));
    EXPECT_EQ(service.getVersionStr(), "07.300");
    const std::uint32_t status = service.getStatus();
    EXPECT_EQ(status & ((1u << 16) | (1u << 24) | (1u << 25)), (1u << 16) | (1u << 24) | (1u << 25));
    service.stop();
}

TEST_F(LbandBinding, InputBufferKeepsWhatFits) {
    Poco::Logger& log = Poco::Logger::get("LbandTest");
    LBAND::VeriposDecoder dec(log);
    std::vector<unsigned char> big(5000, 1);
    // The test holds the decoder's mutex across all the calls below. It is an ordinary std::mutex,
    // so these methods must not lock it themselves: the caller does, and can then store and
    // process as one step.
    std::lock_guard<std::mutex> lock(dec.lock());
    // Of 5000 bytes the first 4096 are kept and 904 are dropped. A full buffer takes nothing more
    // until processData has emptied it.
    dec.putData(big.data(), static_cast<unsigned>(big.size()));
    EXPECT_EQ(dec.pending(), 4096u);
    dec.putData(big.data(), 10);
    EXPECT_EQ(dec.pending(), 4096u);
    dec.processData();
    EXPECT_EQ(dec.pending(), 0u);
}

// A module that records the commands it is sent.
struct RecordingModule : MosaicControllerIF {
    // A return of 0 with no reply lines stands for a module that accepts everything, so the
    // receiver never takes an error path here.
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
        replies.clear();
        sent.push_back(command);
        return 0;
    }
    std::vector<std::string> sent;
};

// A decoder whose beam table holds AORE alone.
struct OneBeam : LBAND::IVeriposSatSelectorInterface {
    bool getBestSatellites(char* first, char* second, const char* const*, int) override {
        // Until the flag is set this behaves like a decoder without a position, which is how the
        // tests put off or allow an automatic choice.
        if (!positioned)
            return false;
        std::strcpy(first, "AORE");
        second[0] = 0;
        return true;
    }
    bool getSatelliteParamsByName(char* name, unsigned* f, LBAND::SymbolRateEnum* r, unsigned short* sid,
                                  unsigned short* scr) override {
        if (std::strcmp(name, "AORE") != 0)
            return false;
        *f = 1545855000;
        *r = LBAND::SYMBOL_RATE_2438;
        *sid = 0x974C;
        *scr = 0x1D2F;
        return true;
    }
    bool getSatelliteParamsByIndex(int, char*, unsigned&, LBAND::SymbolRateEnum&, unsigned short&, unsigned short&,
                                   float&) override {
        return false;
    }
    // Atomic because a test sets it while the position driver may be reading it on its own thread.
    std::atomic<bool> positioned{false};
};

TEST_F(LbandBinding, DemodulatorCommands) {
    ConfigUtil& c = ConfigUtil::getInstance();
    // Emptied keys make the receiver use its built-in symbol rate, service ID and scrambling
    // value, while the frequency still comes from the configuration.
    for (const char* key : {"par.lband.usersat.sid", "par.lband.usersat.scrv", "par.lband.usersat.srate"})
        c.setString(key, "", false);
    c.setString("par.lband.service", "none", false);
    c.setString("par.lband.sat", "user", false);
    OneBeam beams;
    RecordingModule module;
    LBAND::QuorLBandReceiver rx(beams);
    rx.setModuleInterface(&module);
    rx.startupInit();
    // Service none: the demodulator off, nothing tuned.
    EXPECT_EQ(module.sent, (std::vector<std::string>{"slsm, off, Inmarsat, User1, User2"}));
    module.sent.clear();
    char user[] = "user";
    rx.setServicePar(LBAND::SERVICE_NONE);
    ASSERT_TRUE(rx._setSatellitePar(user, false));
    // The user satellite's defaults (the keys hold no number).
    ASSERT_GE(module.sent.size(), 4u);
    EXPECT_EQ(module.sent[1], "slbb, User1, 1545000000, baud1200, , , Enabled");
    EXPECT_EQ(module.sent[2], "slcs, c685, 5c08, on");
    EXPECT_EQ(module.sent[3], "slsm, manual, Inmarsat, User1, User2");
    EXPECT_EQ(module.sent[4], "setSBFOutput,Stream11,IPS1,LBandTrackerStatus+LBandRaw,OnChange");
    rx.setServicePar(LBAND::SERVICE_TERRA);
    module.sent.clear();
    char aore[] = "AORE";
    ASSERT_TRUE(rx.setSatellitePar(aore));
    // The old beam is disabled and the demodulator switched off before the new beam is set up, and
    // manual mode is selected last, when frequency and scrambling are in place. The two codes are
    // sent as hexadecimal without a prefix, and the 2438 symbol rate goes out as baud1200.
    EXPECT_EQ(module.sent, (std::vector<std::string>{"slbb, User1, 1545000000, baud1200, , , Disabled",
                                                     "slsm, off, Inmarsat, User1, User2", "slbb, User1, 1545855000, baud1200, , , Enabled",
                                                     "slcs, 974c, 1d2f, on", "slsm, manual, Inmarsat, User1, User2"}));
    module.sent.clear();
    // Choosing the current satellite again succeeds without sending anything, so a repeated
    // request does not interrupt reception.
    EXPECT_TRUE(rx.setSatellitePar(aore));  // already chosen
    EXPECT_TRUE(module.sent.empty());
    char por[] = "POR";
    // An unknown name is refused before anything is changed, so the previous choice stays.
    EXPECT_FALSE(rx.setSatellitePar(por));
    EXPECT_STREQ(rx.getSatellitePar(), "AORE");
    // "auto" without a position and a check interval of 0: refused; with one, chosen.
    rx.setCheckInterval(0);
    char automatic[] = "auto";
    EXPECT_FALSE(rx.setSatellitePar(automatic));
    beams.positioned = true;
    EXPECT_TRUE(rx.setSatellitePar(automatic));
    char selected[21] = {};
    rx.getSelectedSat(selected);
    EXPECT_STREQ(selected, "AORE");
    module.sent.clear();
    rx.setServicePar(LBAND::SERVICE_NONE);
    EXPECT_EQ(module.sent.back(), "setSBFOutput,Stream11,IPS1,none,off");
}

// A module that holds its replies back until released, as a slow or silent module does.
struct HeldModule : MosaicControllerIF {
    // The command is recorded and announced before the wait, so a test can see that it was sent
    // while the reply is still held back. One condition variable serves both directions, which is
    // why every change wakes all waiters.
    int sendMsg(const std::string& command, std::vector<std::string>& replies, bool) override {
        std::unique_lock<std::mutex> lock(mutex);
        sent.push_back(command);
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        replies.clear();
        return 0;
    }
    bool waitForSent(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return sent.size() >= n; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Reading and emptying happen under one lock, so no command sent in between is lost or seen
    // twice.
    std::vector<std::string> taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(sent, {});
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    std::vector<std::string> sent;
};

// Polls the driver's round counter and gives up after 30 seconds, so a driver that stands still
// becomes a failed assertion and not a hang.
bool waitForRounds(const LBAND::LBandPositionDriver& driver, std::uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (driver.rounds() < n) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST_F(LbandBinding, PositionsDriveTheChoiceOnAThreadOfTheirOwn) {
    ConfigUtil& c = ConfigUtil::getInstance();
    for (const char* key : {"par.lband.usersat.sid", "par.lband.usersat.scrv", "par.lband.usersat.srate"})
        c.setString(key, "", false);
    c.setString("par.lband.service", "terra", false);
    c.setString("par.lband.sat", "auto", false);
    c.setString("par.lband.checkinterval", "60", false);
    const std::string aore = "slbb, User1, 1545855000, baud1200, , , Enabled";
    {
        // The first valid position's start-up waits on the module there, not in the caller.
        OneBeam beams;
        HeldModule module;
        LBAND::QuorLBandReceiver rx(beams);
        rx.setModuleInterface(&module);
        rx.startupInit();  // no position yet: the user satellite
        module.taken();
        beams.positioned = true;
        // Set while no other thread uses the module, after start-up has had its replies. Set any
        // earlier, startupInit itself would wait for ever on this thread.
        module.hold = true;
        LBAND::LBandPositionDriver driver(rx);
        driver.start();
        driver.post(1000, true);
        // Once a command has arrived, the driver's thread is inside the module and stuck there.
        // Only then do the posts below prove that they return without waiting for it.
        ASSERT_TRUE(module.waitForSent(1));
        for (unsigned s = 1001; s < 1005; ++s)
            driver.post(s, false);  // returns while the module holds its reply
        module.release();
        // Four more seconds were posted but only a second round is awaited, so the driver is free
        // to handle several waiting positions in one round.
        ASSERT_TRUE(waitForRounds(driver, 2));
        const auto sent = module.taken();
        EXPECT_NE(std::find(sent.begin(), sent.end(), aore), sent.end());
        driver.stop();
    }
    // A fallback to the user satellite is chosen again at the check, more than the check interval
    // after the previous one, while positions come every second.
    OneBeam beams;
    RecordingModule module;
    LBAND::QuorLBandReceiver rx(beams);
    rx.setModuleInterface(&module);
    rx.startupInit();
    // Declared last, so it is destroyed before the receiver, the module and the beams that its
    // thread works with.
    LBAND::LBandPositionDriver driver(rx);
    driver.start();
    driver.post(2000, false);
    ASSERT_TRUE(waitForRounds(driver, 1));
    beams.positioned = true;
    // This module has no lock. Its list may be touched here only because the round has finished
    // and no new position has been posted, and the loop keeps to the same rule.
    module.sent.clear();
    for (unsigned s = 2001; s <= 2061; ++s) {
        driver.post(s, false);
        // The position at 2000 was round 1, so second s is round s - 1999: 2001 is the second and
        // 2061 the 62nd. At 2060 exactly 60 seconds have passed, which is not more than the
        // interval. At 2061 it is 61, and the satellite is chosen again.
        ASSERT_TRUE(waitForRounds(driver, s - 1999));
        if (s < 2061) {
            ASSERT_TRUE(module.sent.empty()) << s;
        }
    }
    EXPECT_NE(std::find(module.sent.begin(), module.sent.end(), aore), module.sent.end());
}

TEST_F(LbandBinding, SymbolRateTextsAndTheCheckRhythm) {
    ConfigUtil& c = ConfigUtil::getInstance();
    c.setString("par.lband.service", "none", false);
    // A name of 19 characters that fits no satellite. The receiver falls back to "auto" instead of
    // keeping it.
    c.setString("par.lband.sat", std::string(19, 'x'), false);
    const struct {
        const char* text;
        // A rate must match a known one exactly: 609 is close to 600 but leaves the field empty,
        // and the command is sent all the same.
        const char* baud;
    } rates[] = {{"4876", "baud2400"}, {"600", "baud1200"}, {"609", ""}};
    for (const auto& r : rates) {
        c.setString("par.lband.usersat.srate", r.text, false);
        c.setString("par.lband.usersat.sid", "12", false);
        c.setString("par.lband.usersat.scrv", "0x34", false);
        OneBeam beams;
        RecordingModule module;
        LBAND::QuorLBandReceiver rx(beams);
        rx.setModuleInterface(&module);
        rx.startupInit();
        EXPECT_STREQ(rx.getSatellitePar(), "auto");
        module.sent.clear();
        char user[] = "user";
        rx._setSatellitePar(user, false);
        ASSERT_GE(module.sent.size(), 3u);
        EXPECT_EQ(module.sent[1], std::string("slbb, User1, 1545000000, ") + r.baud + ", , , Enabled") << r.text;
        // Both codes are read as hexadecimal, with or without the 0x prefix, and padded with
        // blanks to four places.
        EXPECT_EQ(module.sent[2], "slcs,   12,   34, on");
    }
    // The periodic check runs only after a gap longer than max(interval, 15) s, also across the
    // week's end. Started before a position, the receiver waits on the user satellite; the first
    // check after one moves it to AORE.
    c.setString("par.lband.service", "terra", false);
    c.setString("par.lband.sat", "auto", false);
    c.setString("par.lband.usersat.srate", "600", false);
    c.setString("par.lband.checkinterval", "80", false);
    const std::string aore = "slbb, User1, 1545855000, baud1200, , , Enabled";
    // A week has 604800 seconds, so from 604790 to 10 it is 10 + 10 = 20 seconds, to 70 it is 80
    // and to 71 it is 81. With an interval of 80 only a gap of 81 starts the check. In the third
    // run the gap is counted from 10, and 91 - 10 = 81. The first second of a run merely starts
    // the count.
    const struct {
        std::vector<unsigned> seconds;
        bool checked;
    } runs[] = {
        {{604790, 10}, false},                             // 20 s across the week's end
        {{604790, 10, 90}, false},                         // then 80 s: not longer than the interval
        {{604790, 10, 91}, true},  {{604790, 70}, false},  // 80 s across the week's end
        {{604790, 71}, true},      {{5, 85}, false},      {{5, 86}, true},
    };
    for (const auto& run : runs) {
        OneBeam beams;
        RecordingModule module;
        LBAND::QuorLBandReceiver rx(beams);
        rx.setModuleInterface(&module);
        rx.startupInit();
        // Set after startupInit, so the receiver begins on the user satellite and a move to AORE
        // can only come from the check in searchLband.
        beams.positioned = true;
        module.sent.clear();
        for (unsigned s : run.seconds)
            rx.searchLband(s);
        const bool moved = std::find(module.sent.begin(), module.sent.end(), aore) != module.sent.end();
        EXPECT_EQ(moved, run.checked) << ::testing::PrintToString(run.seconds);
    }
}

}  // namespace
