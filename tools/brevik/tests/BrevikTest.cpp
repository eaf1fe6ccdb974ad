/*
 * Runs brevik::run against two pseudo-terminal peers, one for the radio and one for the receiver
 * port, linked as devices under a temporary root. BootLoader answers what arrives on the radio
 * side, and the tests then compare the loader's messages, its exit status and the bytes both peers
 * received. writeFirmware must come before a run that reaches the data frames, because it also
 * tells BootLoader how many to expect. BootLoader keeps its state between runs, so a second load
 * within a test needs a fresh one.
 */
#include "brevik/Brevik.h"

#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "PtyPeer.h"
#include "TestSupport.h"
#include "platform/RootPath.h"

namespace {

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
const std::string kFinal = std::string("\x50\x55\xAA\x55\xAA\xB2", 6);

// The radio's boot loader: the menu commands as text lines, then the one-byte commands, the erase
// frames, `blocks` data frames and the final frame, each acknowledged.
struct BootLoader {
    std::size_t blocks = 0;
    // -1 matches no block, as block numbers are read as 0 to 255.
    int nakEraseBlock = -1;
    enum { kMenu, kCommands, kFrames } state = kMenu;
    std::size_t framesSeen = 0;

    // Takes complete messages off the front of pending and returns the answers to them. An
    // incomplete message stays in pending, so input may arrive split at any point. Frame contents
    // are not checked here; the tests do that on the received bytes.
    std::string answer(std::string& pending) {
        std::string out;
        for (;;) {
            if (state == kMenu) {
                const auto end = pending.find("\r\n");
                if (end == std::string::npos) {
                    return out;
                }
                // A line that is neither menu command, such as "++++", is consumed without an
                // answer.
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                if (line == "SL%P=1") {
                    out += "\r\nEnter selection >";
                } else if (line == "SLFLOEM") {
                    out += "H8_OEM22\r\n";
                    state = kCommands;
                }
            } else if (state == kCommands) {
                if (pending.empty()) {
                    return out;
                }
                const char c = pending[0];
                // Erase frames are the only commands of four bytes; the others are a single byte.
                if (c == 0x58) {
                    if (pending.size() < 4) {
                        return out;
                    }
                    // Without the cast, the 0xFF that ends the erase could become -1 where char is
                    // signed, equal the default nakEraseBlock and be refused.
                    const int block = static_cast<unsigned char>(pending[2]);
                    out += block == nakEraseBlock ? kNak : kAck;
                    pending.erase(0, 4);
                } else {
                    out += kAck;
                    pending.erase(0, 1);
                    if (c == 0x43) {
                        state = kFrames;
                    }
                }
            } else {
                // Only the count tells a data frame from the final one, as both start with 0x50.
                // With two blocks, 134 bytes are awaited twice and then 6; with none, the 6 come
                // first.
                const std::size_t need = framesSeen < blocks ? brevik::kBlockSize + 2 : kFinal.size();
                if (pending.size() < need) {
                    return out;
                }
                pending.erase(0, need);
                ++framesSeen;
                out += kAck;
            }
        }
    }
};

// The pattern runs through all 256 byte values, so bytes that a terminal in line mode would alter
// are sent too. Neighbouring blocks differ: block 0 starts with 3, block 1 with (132 * 7 + 3) mod
// 256 = 159, so a swapped or repeated block shows up.
std::string firmware(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    return bytes;
}

// Keeps the newline on each line and drops a tail without one: "a\nb\nc" gives "a\n" and "b\n".
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start + 1));
    }
    return lines;
}

// How the firmware updater follows the loader's output: chunks (one per message) are read for
// "progress=" and its number until 100, and success needs the success text in that chunk or in
// one of the next ten.
bool updaterSeesSuccess(const std::string& output) {
    std::vector<std::string> chunks;
    std::size_t start = 0;
    for (std::size_t i = 0; i < output.size(); ++i) {
        // The loader ends its progress messages with '\r', so both characters close a chunk. Text
        // after the last of them is left out.
        if (output[i] == '\n' || output[i] == '\r') {
            chunks.push_back(output.substr(start, i + 1 - start));
            start = i + 1;
        }
    }
    std::size_t next = 0;
    long last = 0;
    while (next < chunks.size()) {
        if (last <= 99) {
            const std::string& chunk = chunks[next++];
            const auto marker = chunk.find("progress=");
            // The 9 skips "progress=", and strtol stops at the percent sign, so "progress=33%"
            // gives 33. A chunk without the marker sets the number back to 0.
            last = marker == std::string::npos ? 0 : std::strtol(chunk.c_str() + marker + 9, nullptr, 10);
            if (last == 100 && chunk.find("Satel modem updated successfully") != std::string::npos) {
                return true;
            }
        }
        for (int read = 0; read < 10 && next < chunks.size(); ++read) {
            if (chunks[next++].find("Satel modem updated successfully") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// Redirects device paths into a temporary directory and wires BootLoader to the radio peer, so a
// test can name /dev/ttyRadio and /dev/ttyTolk as on the real system.
class BrevikTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(_root.path());
        _radio.linkAs(_root / "dev/ttyRadio");
        _tolk.linkAs(_root / "dev/ttyTolk");
        _radio.respond([this](std::string& pending) { return _loader.answer(pending); });
    }
    void TearDown() override { platform::setRootDirForTesting(""); }

    std::string writeFirmware(std::size_t size) {
        _image = firmware(size);
        testsupport::writeFile(_root / "tmp_radio_fw", _image);
        // The same count the loader derives from the file size. The guard matters because size is
        // unsigned: 1 - 2 would wrap to a huge number.
        _loader.blocks = size < 2 ? 0 : (size - 2) / brevik::kBlockSize;
        return _root / "tmp_radio_fw";
    }
    int run(const std::vector<std::string>& args) {
        // -1 is a value brevik::run never returns, so it cannot be mistaken for a result.
        int status = -1;
        _output = helpertest::captured([&](std::FILE* err) { return brevik::run(args, err); }, status);
        return status;
    }
    // The receiver port's lines once the last one of a successful load has come.
    std::vector<std::string> tolkLines() const {
        // Waits for the line bootSequence sends last, as bytes may still be on their way to the
        // peer when run returns. After a failed load that line never comes, so such tests read
        // _tolk.received() directly.
        EXPECT_TRUE(_tolk.waitReceived("set,dev/ser/b/rate,115200\n"));
        return linesOf(_tolk.received());
    }
    // What reached the radio after the boot loader's menu.
    std::string binary() const {
        const std::string all = _radio.received();
        const auto at = all.find("SLFLOEM\r\n");
        // 9 is the length of "SLFLOEM\r\n", so the result starts at the 0x05 command. It is empty
        // if the menu stage was never finished.
        return at == std::string::npos ? std::string() : all.substr(at + 9);
    }
    // The speed belongs to the terminal, not to a descriptor, so what the loader set can still be
    // read here after it closed its own.
    speed_t radioSpeed() const {
        termios tio{};
        ::tcgetattr(_radio.slaveFd(), &tio);
        return ::cfgetospeed(&tio);
    }

    // Members are destroyed in reverse order: the directory outlives the peers linked into it, and
    // _loader outlives _radio, whose responder refers to it.
    testsupport::TempDir _root{"brevik"};
    BootLoader _loader;
    helpertest::PtyPeer _radio;
    helpertest::PtyPeer _tolk;
    std::string _image;
    std::string _output;
};

// Follows one complete load of three blocks and checks the order and content of what went out on
// both ports.
TEST_F(BrevikTest, LoadsTheFirmwareThroughTheReceiverPort) {
    const std::string file = writeFirmware(3 * brevik::kBlockSize + 2);
    ASSERT_EQ(run({"/dev/ttyRadio", file, "/dev/ttyTolk"}), 0) << _output;
    EXPECT_TRUE(updaterSeesSuccess(_output)) << _output;

    EXPECT_EQ(tolkLines(),
              std::vector<std::string>(
                  {"set,dev/ser/b/rate,38400\n", "set,/par/pwr/raw,D00100;set,pwr/debug,a50512\n",
                   "set,dev/core/b,33%\n", "set,dev/core/b,66%\n", "set,dev/core/b,100%\n",
                   "set,pwr/debug,a50500;set,/par/pwr/raw,D00000\n", "set,dev/ser/b/rate,115200\n"}));
    EXPECT_EQ(_radio.received().substr(0, 23), "++++\r\nSL%P=1\r\nSLFLOEM\r\n");

    // 0x05, 0x48, sixteen erase frames, the end of the erase, 0x43, the blocks, the final frame.
    const std::string sent = binary();
    // 2 + 64 + 4 + 1 + 402 + 6 = 479 bytes. The offsets below follow from it: erase frames from 2,
    // the end of the erase at 66, 0x43 at 70, data frames from 71.
    ASSERT_EQ(sent.size(), 2 + 16 * 4 + 4 + 1 + 3 * 134 + 6);
    EXPECT_EQ(sent.substr(0, 2), "\x05\x48");
    // Holds for a frame with its checksum included: for erase block 7, 0x58 + 0x01 + 0x07 + 0xA0 =
    // 0x100.
    auto sumsToZero = [](const std::string& frame) {
        unsigned sum = 0;
        for (unsigned char c : frame) {
            sum += c;
        }
        return sum % 256 == 0;
    };
    for (int block = 0; block < 16; ++block) {
        const std::string erase = sent.substr(2 + 4 * block, 4);
        // The block number is appended as a char, so the zero byte of block 0 is kept; inside the
        // literal it would end the string.
        EXPECT_EQ(erase.substr(0, 3), std::string("\x58\x01") + static_cast<char>(block));
        EXPECT_TRUE(sumsToZero(erase)) << block;
    }
    EXPECT_EQ(sent.substr(66, 5), std::string("\x58\x01\xFF\xA8\x43", 5));
    for (std::size_t block = 0; block < 3; ++block) {
        const std::string frame = sent.substr(71 + block * 134, 134);
        EXPECT_EQ(frame[0], 0x50);
        EXPECT_EQ(frame.substr(1, 132), _image.substr(block * 132, 132));
        EXPECT_TRUE(sumsToZero(frame)) << block;
    }
    EXPECT_EQ(sent.substr(71 + 3 * 134), kFinal);
    EXPECT_NE(_output.find("got 0x6\nSatel modem updated successfully\nset rate 115200\n"),
              std::string::npos);
}

// With 250 blocks, 2.5 of them share a percentage. Blocks 0 to 2 give 0, block 3 gives 1 and block
// 249 gives 99, which makes 99 changes plus the closing 100.
TEST_F(BrevikTest, ProgressGoesOutOnlyWhenThePercentageChanges) {
    const std::string file = writeFirmware(250 * brevik::kBlockSize + 2);
    ASSERT_EQ(run({"/dev/ttyRadio", file, "/dev/ttyTolk"}), 0) << _output.substr(0, 2000);
    std::vector<std::string> progress;
    for (const auto& line : tolkLines()) {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (line.rfind("set,dev/core/b,", 0) == 0) {
            progress.push_back(line);
        }
    }
    ASSERT_EQ(progress.size(), 100u);
    for (unsigned p = 1; p <= 100; ++p) {
        EXPECT_EQ(progress[p - 1], "set,dev/core/b," + std::to_string(p) + "%\n");
    }
    EXPECT_NE(_output.find("progress=1%\rprogress=2%\r"), std::string::npos);
    // The 100 is printed once, after the loop, and ends with a newline rather than '\r'.
    EXPECT_EQ(_output.find("progress=100%\r"), std::string::npos);
    EXPECT_NE(_output.find("progress=99%\rprogress=100%\n"), std::string::npos);
    EXPECT_TRUE(updaterSeesSuccess(_output));
}

TEST_F(BrevikTest, ATwoByteFileHasNoBlock) {
    const std::string file = writeFirmware(2);
    ASSERT_EQ(run({"/dev/ttyRadio", file, "/dev/ttyTolk"}), 0) << _output;
    // From offset 66 the final frame follows 0x43 directly, with no data frame between them.
    EXPECT_EQ(binary().substr(66), std::string("\x58\x01\xFF\xA8\x43", 5) + kFinal);
    EXPECT_EQ(tolkLines(),
              std::vector<std::string>(
                  {"set,dev/ser/b/rate,38400\n", "set,/par/pwr/raw,D00100;set,pwr/debug,a50512\n",
                   "set,dev/core/b,100%\n", "set,pwr/debug,a50500;set,/par/pwr/raw,D00000\n",
                   "set,dev/ser/b/rate,115200\n"}));
    EXPECT_TRUE(updaterSeesSuccess(_output));
}

TEST_F(BrevikTest, AWrongSizeIsRefusedBeforeAnyByteGoesOut) {
    // 0 and 1 are shorter than the two trailing bytes; 3, 133 and 267 leave remainders of 1, 131
    // and 1 after those two are taken off.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3}, brevik::kBlockSize + 1,
                             2 * brevik::kBlockSize + 3}) {
        const std::string file = writeFirmware(size);
        EXPECT_EQ(run({"/dev/ttyRadio", file, "/dev/ttyTolk"}), 1) << size;
        EXPECT_EQ(_output, "write_flash: ERROR: fw-file size is not multiple BLOCK_SIZE\n\n") << size;
        EXPECT_FALSE(updaterSeesSuccess(_output));
    }
    EXPECT_EQ(run({"/dev/ttyRadio", _root / "missing_fw", "/dev/ttyTolk"}), 1);
    EXPECT_EQ(_output, "write_flash: ERROR: cannot open " + (_root / "missing_fw") +
                           ", No such file or directory\n\n");
    ::usleep(100000);
    // The short sleep above gives bytes sent by mistake time to arrive, so the empty result means
    // something.
    EXPECT_EQ(_radio.received(), "");
    EXPECT_EQ(_tolk.received(), "");
}

TEST_F(BrevikTest, ANakAtEraseBlockSevenStopsAt38400) {
    _loader.nakEraseBlock = 7;
    const std::string file = writeFirmware(2 * brevik::kBlockSize + 2);
    EXPECT_EQ(run({"/dev/ttyRadio", file, "/dev/ttyTolk"}), 1);
    EXPECT_NE(
        _output.find("erase_procedure: [6] resp=0x6\rerase_procedure: [7] resp=0x15\rERROR: resp[0]=0x15\n"),
        std::string::npos)
        << _output;
    EXPECT_EQ(_output.find("Satel modem"), std::string::npos);
    // 0x05, 0x48 and eight erase frames, blocks 0 to 7: nothing follows the refused one.
    EXPECT_EQ(binary().size(), 2u + 8 * 4);
    EXPECT_EQ(_tolk.received(), "set,dev/ser/b/rate,38400\n");
    EXPECT_FALSE(updaterSeesSuccess(_output));
}

TEST_F(BrevikTest, ABootMenuAlreadyShownSwitchesSpeedFirst) {
    const std::string file = writeFirmware(brevik::kBlockSize + 2);
    const std::string menu = "\r\nEnter selection >";
    // The menu waits in the radio port's input before the loader starts.
    _radio.send(menu);
    ASSERT_EQ(run({"/dev/ttyRadio", file, "/dev/ttyTolk"}), 0) << _output;
    // 19 is the length of the menu text including its leading line break.
    const auto programMode = _output.find("cleared port 19 bytes\nIt is a program mode\nset rate 38400\n");
    EXPECT_NE(programMode, std::string::npos) << _output;
    EXPECT_LT(programMode, _output.find("Prepare: writing ++++"));
}

TEST_F(BrevikTest, WithoutAReceiverPortTheRadioPortIsReopened) {
    _loader.nakEraseBlock = 3;
    const std::string file = writeFirmware(brevik::kBlockSize + 2);
    EXPECT_EQ(run({"/dev/ttyRadio", file}), 1);
    EXPECT_NE(_output.find("Prepare: got response H8_OEM22\r\n\nset_rate: no tolk_fd, reopen modem port\n"),
              std::string::npos)
        << _output;
    // The refusal at block 3 comes after prepare reopened the port at 38400, and nothing sets it
    // back.
    EXPECT_EQ(radioSpeed(), B38400);

    // The failed run left the old one in kCommands, where it would answer the menu lines byte by
    // byte with 0x06. The new one starts with blocks at 0, hence the next line.
    _loader = BootLoader{};
    _loader.blocks = 1;
    EXPECT_EQ(run({"/dev/ttyRadio", file}), 0) << _output;
    EXPECT_NE(_output.find("Satel modem updated successfully\nset_rate: no tolk_fd, reopen modem port\n"),
              std::string::npos);
    EXPECT_EQ(radioSpeed(), B115200);
    EXPECT_TRUE(updaterSeesSuccess(_output));
}

TEST_F(BrevikTest, UsageAndMissingPorts) {
    const std::string usage = "Usage: brevik <portname> <fw_filename> [tolk_port]\n";
    EXPECT_EQ(run({"/dev/ttyRadio"}), 1);
    EXPECT_EQ(_output, usage);
    const std::string file = writeFirmware(brevik::kBlockSize + 2);
    EXPECT_EQ(run({"/dev/ttyNone", file}), 1);
    EXPECT_EQ(_output, "ERROR: port /dev/ttyNone not found\n" + usage);
    EXPECT_EQ(run({"/dev/ttyRadio", file, "/dev/ttyNoTolk"}), 1);
    EXPECT_EQ(_output,
              "prepare_modem: open /dev/ttyNoTolk, No such file or directory\nError during prepare modem\n");
    // In the last case the radio port was already open, but prepare gave up on the receiver port
    // before writing to it.
    EXPECT_EQ(_radio.received(), "");
}

}  // namespace
