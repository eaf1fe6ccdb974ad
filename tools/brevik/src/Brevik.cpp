/*
 * Loads a firmware file into a modem over a serial port, with an optional second port to the
 * receiver. run checks the arguments and takes one Loader through openFirmware, openRadio, prepare
 * and bootSequence in that order; a step that fails ends the run with status 1. bootSequence
 * erases the flash, sends the file as checksummed frames and asks for the final confirmation. The
 * steps share the open descriptors and a single reply buffer, which exchange refills for each
 * request and its callers inspect before the next one.
 */
#include "brevik/Brevik.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "zek_util/Daemon.h"

namespace brevik {

namespace {

using std::chrono::milliseconds;

constexpr std::uint8_t kAck = 0x06;
const char* const kUsage = "Usage: brevik <portname> <fw_filename> [tolk_port]\n";
const char* const kBootMenu = "Enter selection >";
const char* const kOemReply = "H8_OEM22";
// Two settings on one line; kPowerOff addresses the same two in reverse order. writeBlocks sends
// this line before the first frame and kPowerOff after the last frame is acknowledged.
const char* const kPowerOn = "set,/par/pwr/raw,D00100;set,pwr/debug,a50512\n";
const char* const kPowerOff = "set,pwr/debug,a50500;set,/par/pwr/raw,D00000\n";

// Termios takes speed constants, not plain numbers. Any rate other than 38400 becomes B115200, so
// a third rate needs its own case here.
speed_t speedOf(int rate) {
    return rate == 38400 ? B38400 : B115200;
}

// Owns the descriptors of one load, with -1 for one that is not open. prepare needs _radio open;
// bootSequence needs the boot loader entered by prepare and _blocks set by openFirmware.
class Loader {
  public:
    Loader(std::FILE* err, std::string radioName, std::string tolkName)
        : _err(err), _radioName(std::move(radioName)), _tolkName(std::move(tolkName)) {}
    ~Loader() {
        for (int fd : {_radio, _tolk, _firmware}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // A copy would hold the same descriptors, and both destructors would close them.
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    // Opened once, before a byte goes anywhere: a file of the wrong size is refused while the modem
    // still holds its firmware, and the blocks come from this same file.
    bool openFirmware(const std::string& name) {
        _firmware = platform::openRegularFile(platform::rooted(name));
        if (_firmware < 0) {
            std::fprintf(_err, "write_flash: ERROR: cannot open %s, %s\n", name.c_str(),
                         std::strerror(errno));
            std::fputs("\n", _err);
            return false;
        }
        struct stat info {};
        if (::fstat(_firmware, &info) != 0) {
            std::fputs("\n", _err);
            return false;
        }
        // The size must be 2 + n * 132. For example, 398 bytes give (398 - 2) / 132 = 3 blocks,
        // while 399 leave a remainder of 1 and are refused. Exactly 2 bytes pass with zero blocks.
        if (info.st_size < 2 || (info.st_size - 2) % static_cast<off_t>(kBlockSize) != 0) {
            std::fputs("write_flash: ERROR: fw-file size is not multiple BLOCK_SIZE\n", _err);
            std::fputs("\n", _err);
            return false;
        }
        _blocks = static_cast<std::size_t>((info.st_size - 2) / static_cast<off_t>(kBlockSize));
        return true;
    }

    // Also serves as the rate change when there is no receiver port: setRate calls it again, and
    // the old descriptor is closed before the device is opened anew.
    bool openRadio(int rate) {
        if (_radio >= 0) {
            ::close(_radio);
        }
        // O_NONBLOCK keeps the open itself from waiting for a carrier signal.
        _radio = platform::openDevice(platform::rooted(_radioName), O_RDWR | O_NONBLOCK);
        if (_radio < 0) {
            std::fprintf(_err, "open: %s\n", std::strerror(errno));
            return false;
        }
        // Reads must block from here on, or the VTIME timeout below would not apply: a read
        // without data would fail at once, and exchange would take that for a read error.
        const int flags = ::fcntl(_radio, F_GETFL);
        ::fcntl(_radio, F_SETFL, flags & ~O_NONBLOCK);
        termios tio{};
        ::tcgetattr(_radio, &tio);
        // Raw mode, since the frames carry arbitrary bytes. Line editing, echo, CR/LF translation
        // or software flow control would change or swallow some of them: with ICRNL, a received
        // 0x0D would turn into 0x0A.
        tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHOE | ISIG);
        tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tio.c_iflag &= ~static_cast<tcflag_t>(INLCR | ICRNL | IGNCR | IXON | IXOFF | IXANY);
        tio.c_iflag |= IGNBRK;
        tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= CS8 | CREAD | CLOCAL;
        // With VMIN 0 a read returns as soon as a byte is there, or 0 on timeout. exchange counts
        // that 0 as no answer yet, and prepare as the end of the waiting input.
        tio.c_cc[VMIN] = 0;
        tio.c_cc[VTIME] = 2;  // a read gives up after 0.2 s without data
        ::cfsetspeed(&tio, speedOf(rate));
        ::tcsetattr(_radio, TCSANOW, &tio);
        return true;
    }

    // Opens the receiver port if one was named, empties the radio port's input, and leaves the
    // modem in its boot loader with the link at 38400. The receiver port comes first, so a bad
    // name fails before anything is written to the radio.
    bool prepare() {
        if (!_tolkName.empty()) {
            _tolk = platform::openDevice(platform::rooted(_tolkName), O_RDWR | O_NONBLOCK);
            if (_tolk < 0) {
                std::fprintf(_err, "prepare_modem: open %s, %s\n", _tolkName.c_str(), std::strerror(errno));
                return false;
            }
        }
        char chunk[257];
        ssize_t n;
        // A full read of 256 bytes means more may be waiting. Only the last read stays in chunk,
        // so the menu search and the reported count cover that one alone; the 257th byte holds the
        // terminator strstr needs.
        do {
            n = ::read(_radio, chunk, 256);
        } while (n == 256);
        const ssize_t last = n < 0 ? 0 : n;
        chunk[last] = '\0';
        std::fprintf(_err, "cleared port %d bytes\n", static_cast<int>(last));
        // The order depends on the modem's state: if the menu is already showing, the rate changes
        // before the menu commands are sent; otherwise they go out at the current rate and the
        // change follows.
        if (std::strstr(chunk, kBootMenu) != nullptr) {
            std::fputs("It is a program mode\n", _err);
            return setRate(38400) && enterBootLoader();
        }
        return enterBootLoader() && setRate(38400);
    }

    // Runs the boot loader's dialogue, where a step starts only after the one before it was
    // acknowledged with 0x06. An early return leaves the rate at 38400, as only the successful end
    // restores 115200.
    bool bootSequence() {
        std::fputs("sleeping 200 ms\n", _err);
        pause(milliseconds(200));
        std::fputs("sending 0x05...\n", _err);
        if (!command({0x05}, milliseconds(100), "Error: no '0x06' in response on command 0x05\n")) {
            return false;
        }
        std::fputs("sending 0x48...\n", _err);
        if (!command({0x48}, milliseconds(100), "Error: no '0x06' in response on command 0x48\n")) {
            return false;
        }
        std::fputs("start erase_procedure\n", _err);
        // One frame per block: 0x58, 0x01, the block number and the checksum. For block 7 the
        // first three sum to 0x60, so the last byte is 0xA0.
        for (int block = 0; block < 16; ++block) {
            std::vector<std::uint8_t> erase = {0x58, 0x01, static_cast<std::uint8_t>(block)};
            erase.push_back(checksumFor(erase.data(), erase.size()));
            if (!exchange(erase, milliseconds(0))) {
                return false;
            }
            std::fprintf(_err, "erase_procedure: [%d] resp=0x%x\r", block, first());
            if (first() != kAck) {
                std::fprintf(_err, "ERROR: resp[0]=0x%x\n", first());
                return false;
            }
        }
        std::fputs("\n", _err);
        std::fputs("All blocks are cleaned\n", _err);
        // The same frame layout with 0xFF as the block number, its checksum written out: 0x58 +
        // 0x01 + 0xFF = 0x158, and 0x58 + 0xA8 = 0x100.
        if (!command({0x58, 0x01, 0xFF, 0xA8}, milliseconds(200),
                     "Error: no '0x06' in response on finish erase\n")) {
            return false;
        }
        std::fputs("sending 0x43...\n", _err);
        if (!command({0x43}, milliseconds(100), "Error: no '0x06' in response on command 0x43\n")) {
            return false;
        }
        std::fputs("start writing flash...\n", _err);
        if (!writeFlash()) {
            std::fputs("error during flash", _err);
            return false;
        }
        std::fputs("sending 0x50, 0x55, 0xAA, 0x55, 0xAA, 0xB2...\n", _err);
        // The pause comes before each of up to three reads, so the modem gets more time for this
        // answer than for the earlier ones.
        if (!exchange({0x50, 0x55, 0xAA, 0x55, 0xAA, 0xB2}, milliseconds(1000))) {
            std::fputs("error during flash", _err);
            return false;
        }
        std::fprintf(_err, "got 0x%x\n", first());
        if (first() != kAck) {
            std::fputs("ERROR: Satel modem NOT updated\n", _err);
            return false;
        }
        std::fputs("Satel modem updated successfully\n", _err);
        // The modem has already confirmed the update, so the outcome of this rate change does not
        // alter the result.
        setRate(115200);
        return true;
    }

  private:
    static void pause(milliseconds real) { std::this_thread::sleep_for(zek_util::helperWait(real)); }

    // The cast keeps a reply byte of 0x80 or above from being sign-extended: 0xFC would otherwise
    // print as 0xfffffffc.
    unsigned first() const { return static_cast<unsigned char>(_reply[0]); }

    // Writes the bytes and takes the first answer of up to three reads, each after the pause.
    // False on a write or read error; an empty reply leaves its first byte 0.
    bool exchange(const std::vector<std::uint8_t>& bytes, milliseconds pauseBefore) {
        if (::write(_radio, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::fprintf(_err, "\t send_get_AT_cmd: write error: %s\n", std::strerror(errno));
            return false;
        }
        // Without this, a request that gets no answer would leave the previous reply in place, and
        // an old 0x06 would pass for its acknowledgement.
        std::memset(_reply, 0, sizeof _reply);
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (pauseBefore.count() > 0) {
                pause(pauseBefore);
            }
            // One byte is held back for the terminator, because enterBootLoader searches the reply
            // as text.
            const ssize_t n = ::read(_radio, _reply, sizeof _reply - 1);
            if (n < 0) {
                std::fprintf(_err, "\t send_get_AT_cmd: read error: %s\n", std::strerror(errno));
                return false;
            }
            if (n > 0) {
                _reply[n] = '\0';
                break;
            }
        }
        return true;
    }

    bool exchangeText(const char* text, milliseconds pauseBefore) {
        return exchange(std::vector<std::uint8_t>(text, text + std::strlen(text)), pauseBefore);
    }

    // A boot-loader command that must be acknowledged.
    bool command(const std::vector<std::uint8_t>& bytes, milliseconds pauseBefore, const char* noAck) {
        if (!exchange(bytes, pauseBefore)) {
            return false;
        }
        if (first() != kAck) {
            std::fputs(noAck, _err);
            return false;
        }
        return true;
    }

    // Sends the escape line, then two menu commands, and succeeds only if the first brings the
    // menu prompt and the second the kOemReply text. Both are searched for anywhere in the reply,
    // as the prompt follows a line break.
    bool enterBootLoader() {
        std::fprintf(_err, "Prepare: writing %s", "++++\r\n");
        // A failed write here is only reported; the menu check further down decides whether the
        // modem can be used.
        if (::write(_radio, "++++\r\n", 6) != 6) {
            std::fprintf(_err, "Prepare: writing ++++: write error: %s\n", std::strerror(errno));
        }
        std::fputs("Prepare: try to write SL%P=1...\n", _err);
        pause(milliseconds(1000));
        if (!exchangeText("SL%P=1\r\n", milliseconds(200))) {
            std::fprintf(_err, "Prepare: no '%s' in response\n", kBootMenu);
            return false;
        }
        if (std::strstr(_reply, kBootMenu) == nullptr) {
            return false;
        }
        std::fputs("Prepare: try to write SLFLOEM...\n", _err);
        if (!exchangeText("SLFLOEM\r\n", milliseconds(200))) {
            std::fprintf(_err, "Prepare: cannot send %s\n", kOemReply);
            return false;
        }
        if (std::strstr(_reply, kOemReply) == nullptr) {
            std::fprintf(_err, "Prepare: NO response %s\n", _reply);
            return false;
        }
        std::fprintf(_err, "Prepare: got response %s\n", _reply);
        return true;
    }

    // The receiver moves its port B to the rate; without it, the radio port is reopened at the rate.
    bool setRate(int rate) {
        if (_tolk >= 0) {
            std::fprintf(_err, "set rate %d\n", rate);
            if (!tolk("set,dev/ser/b/rate," + std::to_string(rate) + "\n")) {
                std::fputs("set_rate: cannot set rate, return 1\n", _err);
                return false;
            }
            return true;
        }
        std::fputs("set_rate: no tolk_fd, reopen modem port\n", _err);
        if (!openRadio(rate)) {
            std::fprintf(_err, "set_rate: cannot open file %s\n", _radioName.c_str());
            return false;
        }
        return true;
    }

    // True without a receiver port, so writeBlocks can call it unconditionally. setRate acts on a
    // failed write, while writeBlocks ignores it: a lost progress line does not stop the flashing.
    bool tolk(const std::string& line) {
        if (_tolk < 0) {
            return true;
        }
        return ::write(_tolk, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    bool writeFlash() {
        const bool ok = writeBlocks();
        std::fputs("\n", _err);
        ::close(_firmware);
        // Keeps the destructor from closing the same descriptor number a second time.
        _firmware = -1;
        return ok;
    }

    bool writeBlocks() {
        tolk(kPowerOn);
        unsigned shown = 0;
        // 134 bytes: 0x50, the 132 data bytes and a checksum that covers the 0x50 too.
        std::vector<std::uint8_t> frame(kBlockSize + 2);
        for (std::size_t block = 0; block < _blocks; ++block) {
            frame[0] = 0x50;
            std::size_t got = 0;
            // A read may return fewer bytes than asked for, so the block is filled piece by piece.
            // An end of file inside a block fails the load rather than sending a partly filled
            // frame.
            while (got < kBlockSize) {
                const ssize_t n = ::read(_firmware, frame.data() + 1 + got, kBlockSize - got);
                if (n <= 0) {
                    return false;
                }
                got += static_cast<std::size_t>(n);
            }
            frame[kBlockSize + 1] = checksumFor(frame.data(), kBlockSize + 1);
            // Rounded down: three blocks give 0, 33 and 66. The 0 equals the initial value of
            // shown and is not reported, and 100 cannot occur inside the loop, so it is sent after
            // it. With zero blocks the division is never reached.
            const auto progress = static_cast<unsigned>(block * 100 / _blocks);
            if (progress != shown) {
                tolk("set,dev/core/b," + std::to_string(progress) + "%\n");
                std::fprintf(_err, "progress=%u%%\r", progress);
            }
            if (!exchange(frame, milliseconds(0))) {
                return false;
            }
            if (first() != kAck) {
                std::fprintf(_err, "write_flash: ERROR: resp[0]=0x%x\n", first());
                return false;
            }
            shown = progress;
        }
        tolk("set,dev/core/b,100%\n");
        tolk(kPowerOff);
        std::fputs("progress=100%\n", _err);
        return true;
    }

    std::FILE* _err;
    std::string _radioName;
    std::string _tolkName;
    int _radio = -1;
    int _tolk = -1;
    int _firmware = -1;
    std::size_t _blocks = 0;
    char _reply[257] = {};
};

}  // namespace

// The inverse of the low byte of the sum. If that byte is already 0, as for no bytes at all, 0x100
// is cut to 0 by the cast.
std::uint8_t checksumFor(const std::uint8_t* bytes, std::size_t count) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

int run(const std::vector<std::string>& args, std::FILE* err) {
    if (args.size() < 2) {
        std::fputs(kUsage, err);
        return 1;
    }
    const std::string& port = args[0];
    // Checked ahead of the Loader so that a mistyped port name gets the usage text; a port that
    // exists but cannot be opened is reported further down without it.
    if (::access(platform::rooted(port).c_str(), F_OK) != 0) {
        std::fprintf(err, "ERROR: port %s not found\n", port.c_str());
        std::fputs(kUsage, err);
        return 1;
    }
    // An empty third name stands for no receiver port; prepare and setRate choose their path by
    // it.
    Loader loader(err, port, args.size() > 2 ? args[2] : std::string());
    if (!loader.openFirmware(args[1])) {
        return 1;
    }
    if (!loader.openRadio(115200)) {
        std::fprintf(err, "ERROR: cannot open file %s\n", port.c_str());
        return 1;
    }
    if (!loader.prepare()) {
        std::fputs("Error during prepare modem\n", err);
        return 1;
    }
    return loader.bootSequence() ? 0 : 1;
}

}  // namespace brevik
