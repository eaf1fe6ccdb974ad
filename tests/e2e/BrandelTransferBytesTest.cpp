// The bytes of a transfer on every kind of terminal of a running Brandel (a logged-in TCP
// terminal, the loopback terminal, a serial line and the USB device port on pseudo-terminals, a
// phone on the Bluetooth SPP channel): a put sent in one write with its command line stores the
// client's bytes as they are and a get returns them so; a refused put's rest never runs as
// commands, nor does one whose transfer server cannot be reached; a transfer lasts no longer than
// its client, a stop of Brandel or another terminal's set of the port's mode.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "BtRemote.h"
#include "StrangerPort.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using e2e::waitFor;

// A phone's channel on the Bluetooth stand-in.
class BtLine : public e2e::Reader {
  public:
    BtLine(e2e::BtRemote& remote, std::uint16_t cid) : _remote(remote), _cid(cid) {}
    void send(const std::string& text) { _remote.send(_cid, text); }

  private:
    void readSome() override {
        const std::string got = _remote.read(_cid);
        if (got.empty())
            std::this_thread::sleep_for(20ms);
        received += got;
    }
    e2e::BtRemote& _remote;
    std::uint16_t _cid;
};

// At most the first 300 bytes, with those that are not printable as \xHH.
std::string shown(const std::string& bytes) {
    std::string out;
    for (const char c : bytes.substr(0, 300)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
            out.push_back(c);
        } else {
            static const char* const digits = "0123456789ABCDEF";
            out += std::string("\\x") + digits[u >> 4] + digits[u & 15];
        }
    }
    return bytes.size() > 300 ? out + "..." : out;
}

struct Terminal {
    std::string name;
    e2e::Reader* reader;
    std::function<void(const std::string&)> send;
    // The port's settings in TOLK ("/par/dev/ser/a"); empty for the TCP terminals, named at login.
    std::string settings = {};
};

// Random bytes led by what a command line loses: line ends, a bare CR, the command escape, a
// command, and NULs at the end.
std::string fileBytes(std::size_t size, unsigned seed) {
    std::string bytes = "\r\n\rA" + std::string(128, '\x02') + std::string(128, '\x01') +
                        "%inj%set,/par/com/c/id,injected\r\n";
    std::mt19937 random(seed);
    while (bytes.size() < size - 2)
        bytes.push_back(static_cast<char>(random() & 0xFF));
    return bytes + std::string(2, '\0');
}

class BrandelTransferBytesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        loopPort = testsupport::freeLoopbackPort();
        btPort = testsupport::freeLoopbackPort();
        std::vector<std::string> options{"--no-module",
                                         "--shell-port",
                                         std::to_string(testsupport::freeLoopbackPort()),
                                         "--tcp-port",
                                         std::to_string(tcpPort),
                                         "--tcp-loop-port",
                                         std::to_string(loopPort),
                                         "--tcp-password",
                                         "e2e-pw",
                                         "--bt-remote-port",
                                         std::to_string(btPort)};
        const std::vector<std::string> more = moreOptions();
        options.insert(options.end(), more.begin(), more.end());
        testsupport::makeRoot(root, options);
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // Serial line a and the USB device port on pseudo-terminals, the USB cable plugged in.
        serial = std::make_unique<e2e::PtyLine>(root + "/dev/ttyS1");
        usb = std::make_unique<e2e::PtyLine>(root + "/dev/ttyGS0");
        const std::string tolk = brandel->config("TolkConfig.xml");
        std::string text = testsupport::readFile(tolk);
        for (const auto& [kind, device] : {std::pair{"ser", "/dev/ttyS1"}, std::pair{"usb", "/dev/ttyGS0"}}) {
            const std::regex empty(std::string("(<") + kind + ">\\s*<a>[\\s\\S]*?<addr>)(</addr>)");
            ASSERT_TRUE(std::regex_search(text, empty)) << kind;
            text = std::regex_replace(text, empty, std::string("$1") + device + "$2",
                                      std::regex_constants::format_first_only);
        }
        editSettings(text);
        testsupport::writeFile(tolk, text);
        testsupport::writeFile(root + "/sys/class/net/usb0/operstate", "up\n");
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        ASSERT_NO_FATAL_FAILURE(connectClients());
        // Every terminal answers before the transfers begin (the USB port opens on the cable).
        for (auto& t : terminals)
            ASSERT_TRUE(backInCommandMode(t)) << t.name << "\n" << brandel->output();
    }

    // The clients of the TCP terminals and the phone; the host lines are the pseudo-terminals'.
    void connectClients() {
        tcp = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(tcp->login("", "e2e-pw")) << tcp->received << brandel->output();
        loop = std::make_unique<e2e::TcpLine>(loopPort);
        const std::string state = e2e::stateOnceReady(*tcp);
        ASSERT_NE(state.find(" ready"), std::string::npos) << state;
        remote = std::make_unique<e2e::BtRemote>(btPort);
        const auto cid = e2e::connectWhenServed(*remote, "11:22:33:44:55:66", 1, 30s);
        ASSERT_TRUE(cid.has_value()) << remote->lastError;
        btCid = *cid;
        bt = std::make_unique<BtLine>(*remote, *cid);

        terminals = {
            {"tcp", tcp.get(), [this](const std::string& b) { tcp->send(b); }},
            {"loopback", loop.get(), [this](const std::string& b) { loop->send(b); }},
            {"serial", serial.get(), [this](const std::string& b) { serial->send(b); }, "/par/dev/ser/a"},
            {"usb", usb.get(), [this](const std::string& b) { usb->send(b); }, "/par/dev/usb/a"},
            {"bluetooth", bt.get(), [this](const std::string& b) { bt->send(b); }, "/par/dev/btsp/a"}};
    }

    // Brandel started again on its root after it ended; the host lines stay as they were.
    void restart() {
        terminals.clear();
        bt.reset();
        remote.reset();
        tcp.reset();
        loop.reset();
        serial->received.clear();
        usb->received.clear();
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        ASSERT_NO_FATAL_FAILURE(connectClients());
    }

    // The terminals of hosts that cannot close their link: the serial line and the USB port.
    std::vector<Terminal*> hostLines() { return {&terminals[2], &terminals[3]}; }

    virtual std::vector<std::string> moreOptions() { return {}; }
    // The settings file before the start.
    virtual void editSettings(std::string&) {}

    void TearDown() override {
        bt.reset();
        remote.reset();
        tcp.reset();
        loop.reset();
        if (brandel && brandel->running()) {
            const auto status = brandel->stop();
            EXPECT_EQ(status, SIGTERM) << brandel->output();
        }
    }

    // Until the terminal answers a command: a line sent while a transfer still runs belongs to it,
    // and after a refused put so does each line until the put's time-out has passed without one.
    // What came before the answer goes to `before`; `received` is empty then.
    bool backInCommandMode(Terminal& t, std::string* before = nullptr) {
        const std::string reply = "RE01B%p%={copy command response}\r\n";
        auto& received = t.reader->received;
        for (auto until = std::chrono::steady_clock::now() + 120s;
             std::chrono::steady_clock::now() < until;) {
            t.send("%p%copy\r\n");
            t.reader->readFor(8s, [&] { return received.find(reply) != std::string::npos; });
            const auto at = received.find(reply);
            if (at != std::string::npos) {
                if (before)
                    *before = received.substr(0, at);
                received.clear();
                return true;
            }
        }
        return false;
    }

    // A put (`command`, tagged %r%) of a file of command lines that is not stored: the client reads
    // the reply and then `told`, goes on with its file as one that has not heard yet would, and
    // none of its lines runs (`setting` is what the injected line would change).
    void putCommandLines(Terminal& t, const std::string& command, const std::string& told,
                         const std::string& setting) {
        const std::string lines =
            "%i1%print,/par/com/c/id\r\n%inj%set,/par/com/c/id,injected\r\n%i3%copy\r\n";
        t.reader->received.clear();
        t.send("%r%" + command + "\r\n" + lines);
        ASSERT_TRUE(t.reader->readUntil(told, 60s)) << shown(t.reader->received);
        for (int i = 0; i < 5; ++i) {
            t.send(lines);
            t.reader->readFor(200ms);
        }
        std::string said;
        ASSERT_TRUE(backInCommandMode(t, &said));
        EXPECT_EQ(shown(said), shown("RE003%r%\r\n" + told))
            << "the refusal first, then no reply to the file";
        EXPECT_EQ(ask("%c%print,/par/com/c/id"), setting);
    }

    std::string dtpFolder() const { return root + "/home/root/dtp"; }
    // The puts the server holds: each writes a temporary of its own.
    std::size_t temporaries() const {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(dtpFolder()))
            n += e.path().filename().string().find(".dtp-part") != std::string::npos;
        return n;
    }
    bool noTemporaries() const { return temporaries() == 0; }
    // Starts a put of `name` on the terminal, its client sending a first part and then nothing;
    // true once the server holds it.
    bool startPut(Terminal& t, const std::string& name, std::size_t held) {
        t.reader->received.clear();
        t.send("%k%put," + name + ":{300,4096}\r\n" + std::string(50, 'x'));
        return t.reader->readUntil("RE003%k%\r\n", 60s) &&
               waitFor([&] { return temporaries() == held; }, 60s);
    }
    // A put of a file of random bytes in one write with its command, stored as sent, and a get of
    // it that returns it byte for byte; the terminal is in command mode again after each.
    void putAndGetWhole(Terminal& t, unsigned seed) {
        const std::string file = fileBytes(100000, seed);
        const std::string name = "/" + t.name + ".bin";
        const std::string stored = dtpFolder() + name;
        fs::remove(stored);
        t.reader->received.clear();
        t.send("%u%put," + name + ":{5,4096}\r\n" + file);
        ASSERT_TRUE(t.reader->readUntil("RE003%u%\r\n", 60s)) << shown(t.reader->received);
        // A stored put says nothing: its end is the file in place, once the client is quiet.
        EXPECT_TRUE(waitFor([&] { return fs::exists(stored) && noTemporaries(); }, 120s));
        const std::string got = testsupport::readFile(stored);
        EXPECT_EQ(got.size(), file.size());
        EXPECT_TRUE(got == file) << "the first byte that differs: "
                                 << std::mismatch(got.begin(), got.end(), file.begin(), file.end()).first -
                                        got.begin();
        std::string said;
        ASSERT_TRUE(backInCommandMode(t, &said));
        EXPECT_EQ(shown(said), shown("RE003%u%\r\n")) << "nothing but the reply";

        t.reader->received.clear();
        t.send("%g%get," + name + ":{5,4096}\r\n");
        ASSERT_TRUE(t.reader->readUntil("RE003%g%\r\n", 60s)) << shown(t.reader->received);
        t.reader->received.erase(0, t.reader->received.find("RE003%g%\r\n") + 10);
        // As many bytes as the receiver holds of it, whether or not they are the client's.
        t.reader->readFor(120s, [&] { return t.reader->received.size() >= got.size(); });
        std::string sent;
        ASSERT_TRUE(backInCommandMode(t, &sent));
        EXPECT_EQ(sent.size(), file.size()) << "a get adds no byte and loses none";
        EXPECT_TRUE(sent == file) << "the first byte that differs: "
                                  << std::mismatch(sent.begin(), sent.end(), file.begin(), file.end()).first -
                                         sent.begin();
    }

    std::string ask(const std::string& command) { return e2e::ask(*tcp, command); }

    testsupport::TempDir dir{"brandel-transfer-bytes"};
    std::string root;
    int tcpPort = 0;
    int loopPort = 0;
    int btPort = 0;
    std::uint16_t btCid = 0;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> tcp;
    std::unique_ptr<e2e::TcpLine> loop;
    std::unique_ptr<e2e::PtyLine> serial;
    std::unique_ptr<e2e::PtyLine> usb;
    std::unique_ptr<e2e::BtRemote> remote;
    std::unique_ptr<BtLine> bt;
    std::vector<Terminal> terminals;
};

TEST_F(BrandelTransferBytesTest, APutInOneWriteWithItsCommandIsStoredAndGotByteForByte) {
    const std::string setting = ask("%c%print,/par/com/c/id");
    unsigned seed = 1;
    for (auto& t : terminals) {
        SCOPED_TRACE(t.name);
        ASSERT_NO_FATAL_FAILURE(putAndGetWhole(t, seed++));
    }
    EXPECT_EQ(ask("%c%print,/par/com/c/id"), setting);
}

// A FIFO in the transfer folder (any account that may write there can put one): a get of it is
// answered with a line at once on every terminal and holds no transfer, so after more of them
// than may run at once every terminal still puts and gets a file whole.
TEST_F(BrandelTransferBytesTest, GetsOfAFifoHoldNoTransferAndEveryTerminalStillTransfers) {
    ASSERT_EQ(::mkfifo((dtpFolder() + "/pipe").c_str(), 0666), 0);
    for (std::size_t i = 0; i < 10; ++i) {
        Terminal& t = terminals[i % terminals.size()];
        SCOPED_TRACE(t.name + ", get " + std::to_string(i));
        t.reader->received.clear();
        t.send("%f%get,/pipe:{5,4096}\r\n");
        ASSERT_TRUE(t.reader->readUntil("RE003%f%\r\nERROR: file name refused\r\n", 60s))
            << shown(t.reader->received);
        ASSERT_TRUE(backInCommandMode(t));
    }
    unsigned seed = 100;
    for (auto& t : terminals) {
        SCOPED_TRACE(t.name);
        ASSERT_NO_FATAL_FAILURE(putAndGetWhole(t, seed++));
    }
}

// The loopback terminal holds a put of one name; every other terminal puts that name too, with a
// file of command lines: each is told "being written" first, and none of its lines runs, however
// long it goes on sending.
TEST_F(BrandelTransferBytesTest, ARefusedPutsCommandLinesNeverRun) {
    const std::string setting = ask("%c%print,/par/com/c/id");
    ASSERT_EQ(setting.find("injected"), std::string::npos);
    loop->received.clear();
    loop->send("%h%put,/held.bin:{300,4096}\r\n");
    ASSERT_TRUE(loop->readUntil("RE003%h%\r\n", 60s)) << loop->received;
    // The reply leaves before the server has read the line: on a loaded machine another
    // terminal's put of the name could come first.
    ASSERT_TRUE(waitFor([&] { return temporaries() == 1; }, 60s)) << "the server holds the put";
    const std::string busy = "ERROR: the file is being written by another transfer\r\n";
    for (auto& t : terminals) {
        if (t.reader == loop.get())
            continue;
        SCOPED_TRACE(t.name);
        putCommandLines(t, "put,/held.bin:{4,4096}", busy, setting);
    }
    // The held put ends with its client's connection and stores what it sent: nothing.
    loop.reset();
    EXPECT_TRUE(waitFor([&] { return fs::exists(dtpFolder() + "/held.bin") && noTemporaries(); }, 60s));
    EXPECT_EQ(fs::file_size(dtpFolder() + "/held.bin"), 0u);
}

// A put that its command refuses, for each reason it has, on every terminal: the 20 set lines of
// its file, in the put's own write and again as 20 writes half a second apart, run none of them,
// and once the client has been quiet (three times the put's time-out of 1 s, or the fast 2 s when
// it named none that can be read) its next command is answered at once.
TEST_F(BrandelTransferBytesTest, APutThatItsCommandRefusesRunsNoneOfItsFile) {
    const std::string vname = ask("%c%print,/par/com/c/vname");
    ASSERT_EQ(vname.rfind("RE", 0), 0u) << vname;
    const auto lines = [](const Terminal& t, int i) {
        return fmt::format("%s{}%set,/par/com/c/vname,{}{}\r\n", i, t.name, i);
    };
    const std::string answer = "RE01B%p%={copy command response}\r\n";
    // Every terminal's client is quiet now: its next command is answered, and all it read before
    // is the refusal alone.
    const auto answeredAfterQuiet = [&](const std::string& why) {
        std::this_thread::sleep_for(6s);
        for (auto& t : terminals) {
            t.send("%p%copy\r\n");
            ASSERT_TRUE(t.reader->readUntil(answer, 60s))
                << t.name << ", " << why << ": " << shown(t.reader->received);
            const std::string said = t.reader->received.substr(0, t.reader->received.find(answer));
            EXPECT_EQ(said.rfind("ER", 0), 0u) << t.name << ", " << why << ": " << shown(said);
            EXPECT_EQ(said.find("\r\n"), said.size() - 2) << t.name << ", " << why << ": " << shown(said);
            t.reader->received.clear();
        }
        EXPECT_EQ(ask("%c%print,/par/com/c/vname"), vname) << why;
    };
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"a block size of 0", "put,/f.txt:{1,0}"},
        {"a block size beyond par.dtp.maxbs", "put,/f.txt:{1,4097}"},
        {"a time-out beyond 32 bits", "put,/f.txt:{4294967296,512}"},
        {"an offset beyond 32 bits", "put,/f.txt:{1,512},4294967296"},
        {"a time-out that is no number", "put,/f.txt:{x,512}"},
        {"options that are no list", "put,/f.txt:5"},
        {"a name that leaves its folder", "put,/../f.txt:{1,512}"},
        {"a line cut inside its options", "put,/f.txt:{1,512"},
        {"a wrong checksum", "put,/f.txt:{1,512}@00"}};
    for (const auto& [why, put] : refusals) {
        for (auto& t : terminals) {
            std::string file;
            for (int i = 0; i < 20; ++i)
                file += lines(t, i);
            t.reader->received.clear();
            t.send("%r%" + put + "\r\n" + file);
        }
        ASSERT_NO_FATAL_FAILURE(answeredAfterQuiet(why + " in one write"));
    }
    // The file a line a write, each terminal with a refusal of its own.
    for (std::size_t n = 0; n < terminals.size(); ++n) {
        terminals[n].reader->received.clear();
        terminals[n].send("%r%" + refusals[n % refusals.size()].second + "\r\n");
    }
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(500ms);
        for (auto& t : terminals)
            t.send(lines(t, i));
    }
    ASSERT_NO_FATAL_FAILURE(answeredAfterQuiet("20 writes 0.5 s apart"));
    EXPECT_FALSE(fs::exists(dtpFolder() + "/f.txt"));
}

// The next host of a line starts on an empty line: what the last one left unfinished goes when the
// USB cable is pulled and plugged in again, when the USB host's serial adapter is, and when that
// line is lost and opened again (a new pseudo-terminal at its place); the next host's first command
// is answered as it sent it.
TEST_F(BrandelTransferBytesTest, TheNextHostOfALineStartsOnAnEmptyLine) {
    const auto count = [&](const std::string& line) {
        std::size_t n = 0;
        const std::string out = brandel->output();
        for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1))
            ++n;
        return n;
    };
    const auto leaveALine = [&](Terminal& t) {
        t.reader->received.clear();
        t.send("%w%copy\r\n%x%set,/par/com/c/vname,LEFT");
        ASSERT_TRUE(t.reader->readUntil("%w%", 60s)) << shown(t.reader->received);
        t.reader->received.clear();
    };
    Terminal& usbTerminal = terminals[3];
    ASSERT_NO_FATAL_FAILURE(leaveALine(usbTerminal));
    // The cable pulled: the port closes, and its cancelled read is said. What the next host sends
    // once the cable is back waits in the line until the port reads it.
    const std::size_t closes = count("Read from port '/dev/ttyGS0' error");
    testsupport::writeFile(root + "/sys/class/net/usb0/operstate", "down\n");
    ASSERT_TRUE(waitFor([&] { return count("Read from port '/dev/ttyGS0' error") > closes; }, 60s))
        << brandel->output();
    testsupport::writeFile(root + "/sys/class/net/usb0/operstate", "up\n");
    usbTerminal.send("%u%set,/par/com/c/vname,usb\r\n");
    EXPECT_TRUE(usbTerminal.reader->readUntil("\r\n", 60s));
    EXPECT_EQ(shown(usbTerminal.reader->received), shown("RE003%u%\r\n"));
    EXPECT_NE(ask("%c%print,/par/com/c/vname").find(" usb\r\n"), std::string::npos);

    // A serial adapter on the USB host port, plugged in once the receiver runs.
    const std::string link = root + "/dev/ttyUSB0";
    const std::string adapter = root + "/sys/class/tty/ttyUSB0/dev";
    auto host = std::make_unique<e2e::PtyLine>(link);
    fs::create_directories(fs::path(adapter).parent_path());
    testsupport::writeFile(adapter, "188:0\n");
    Terminal usbHost{"usb host", host.get(), [&](const std::string& b) { host->send(b); }};
    ASSERT_TRUE(backInCommandMode(usbHost)) << brandel->output();
    // A line of ours once the receiver has set it up (no echo).
    const auto setUp = [&] {
        const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios mode{};
        const bool set = fd >= 0 && ::tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ECHO) == 0;
        if (fd >= 0)
            ::close(fd);
        return set;
    };
    // The adapter pulled (the port closes) and plugged in again, then the line lost (a new one at
    // its place, which the port opens again).
    for (const bool unplugged : {true, false}) {
        SCOPED_TRACE(unplugged ? "the adapter pulled" : "the line lost");
        ASSERT_NO_FATAL_FAILURE(leaveALine(usbHost));
        if (unplugged) {
            fs::remove(adapter);
            ASSERT_TRUE(waitFor(
                [&] { return ask("%c%print,/par/dev/usbh/a/connected").find("off") != std::string::npos; },
                60s));
            testsupport::writeFile(adapter, "188:0\n");
        } else {
            host.reset();
            fs::remove(link);
            host = std::make_unique<e2e::PtyLine>(link);
            usbHost.reader = host.get();
            ASSERT_TRUE(waitFor(setUp, 60s)) << brandel->output();
        }
        const std::string value = unplugged ? "adapter" : "line";
        host->send("%h%set,/par/com/c/vname," + value + "\r\n");
        EXPECT_TRUE(host->readUntil("\r\n", 60s));
        EXPECT_EQ(shown(host->received), shown("RE003%h%\r\n"));
        EXPECT_NE(ask("%c%print,/par/com/c/vname").find(" " + value + "\r\n"), std::string::npos);
    }
}

// A put refused with a time-out of years, by its command and by the server: what its client sends
// is the file's for as long as it has not been quiet that long, far beyond the fast time-out. A
// serial or USB host, which cannot close its link, and the phone get their terminal back when
// another terminal sets the port's mode; a TCP client when it connects again.
TEST_F(BrandelTransferBytesTest, ARefusedPutWithATimeOutOfYearsHoldsItsTerminalUntilFreed) {
    e2e::TcpLine other(tcpPort);
    ASSERT_TRUE(other.login("", "e2e-pw")) << other.received;
    const std::string id = e2e::ask(other, "%c%print,/par/com/c/id");
    const std::string file = "%s%set,/par/com/c/id,YEARS\r\n";
    // All five at once: on a loaded machine the server may still be looking at one of them when
    // another comes, which it refuses as the name's other transfer instead.
    const std::vector<std::string> serverRefusals = {
        "ERROR: the offset lies past the end of the file\r\n",
        "ERROR: the file is being written by another transfer\r\n"};
    for (const bool byServer : {false, true}) {
        SCOPED_TRACE(byServer ? "refused by the server" : "refused by its command");
        for (auto& t : terminals) {
            t.reader->received.clear();
            t.send(std::string(byServer ? "%n%put,/nofile.bin:{4294967295,4096},5"
                                        : "%n%put,/f.txt:{4294967295,0}") +
                   "\r\n" + file);
        }
        std::map<std::string, std::string> told;
        for (auto& t : terminals) {
            SCOPED_TRACE(t.name);
            t.reader->readFor(60s, [&] {
                const std::string& got = t.reader->received;
                if (!byServer)
                    return got.find("%n%") != std::string::npos && got.size() > 2 &&
                           got.compare(got.size() - 2, 2, "\r\n") == 0;
                for (const std::string& r : serverRefusals)
                    if (got.find(r) != std::string::npos)
                        return true;
                return false;
            });
            told[t.name] = t.reader->received;
            ASSERT_EQ(told[t.name].rfind(byServer ? "RE003%n%\r\nERROR" : "ER", 0), 0u)
                << shown(told[t.name]);
        }
        // Quiet for longer than the fast time-out (2 s): a command now is still the file's.
        std::this_thread::sleep_for(4s);
        for (auto& t : terminals) {
            t.send("%p%copy\r\n" + file);
            t.reader->readFor(3s);
            EXPECT_EQ(shown(t.reader->received), shown(told[t.name])) << t.name << ": heard while held";
        }
        // The hosts and the phone by another terminal's set of their mode.
        for (Terminal* t : {&terminals[2], &terminals[3], &terminals[4]}) {
            SCOPED_TRACE(t->name);
            EXPECT_EQ(e2e::ask(other, "%e%set," + t->settings + "/imode,cmd"), "RE003%e%\r\n");
            std::string said;
            ASSERT_TRUE(backInCommandMode(*t, &said));
            EXPECT_EQ(shown(said), shown(told[t->name]));
        }
        // The TCP clients by connecting again.
        tcp.reset();
        loop.reset();
        tcp = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(tcp->login("", "e2e-pw")) << tcp->received;
        loop = std::make_unique<e2e::TcpLine>(loopPort);
        terminals[0].reader = tcp.get();
        terminals[1].reader = loop.get();
        for (Terminal* t : {&terminals[0], &terminals[1]}) {
            std::string said;
            ASSERT_TRUE(backInCommandMode(*t, &said)) << t->name;
            EXPECT_EQ(shown(said), "") << t->name;
        }
        EXPECT_EQ(e2e::ask(other, "%c%print,/par/com/c/id"), id) << "no line of a file ran";
    }
    EXPECT_FALSE(fs::exists(dtpFolder() + "/nofile.bin"));
    EXPECT_FALSE(fs::exists(dtpFolder() + "/f.txt"));
}

// A put running on the serial line and on the USB port when Brandel is killed, and again when it
// is stopped: the settings on disk hold the transfer's line, yet the next start resumes neither
// put; both files are as they were and both terminals answer.
TEST_F(BrandelTransferBytesTest, AStartResumesNoTransferThatAStopCut) {
    const std::string settings = brandel->config("TolkConfig.xml");
    for (const int sig : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(sig == SIGKILL ? "killed" : "stopped");
        std::map<std::string, std::string> kept;
        for (Terminal* t : hostLines()) {
            const std::string name = "/" + t->name + ".keep";
            kept[name] = fileBytes(5000, static_cast<unsigned>(sig) + static_cast<unsigned>(kept.size()));
            testsupport::writeFile(dtpFolder() + name, kept[name]);
            ASSERT_TRUE(startPut(*t, name, kept.size())) << shown(t->reader->received);
        }
        // Any set saves the settings as they are, the transfers' lines included.
        EXPECT_EQ(ask("%s%set,/par/com/c/id,kept"), "RE003%s%\r\n");
        const auto linesStored = [&] {
            const std::string text = testsupport::readFile(settings);
            return text.find(":/serial.keep:") != std::string::npos &&
                   text.find(":/usb.keep:") != std::string::npos;
        };
        ASSERT_TRUE(waitFor(linesStored, 60s)) << "the flush wrote the settings";
        if (sig == SIGKILL) {
            brandel->process().signal(SIGKILL);
            ASSERT_EQ(brandel->process().wait(30s), 128 + SIGKILL);
        } else {
            ASSERT_EQ(brandel->stop(), SIGTERM) << brandel->output();
            ASSERT_TRUE(linesStored());
        }
        ASSERT_NO_FATAL_FAILURE(restart());
        for (Terminal* t : hostLines()) {
            SCOPED_TRACE(t->name);
            std::string said;
            ASSERT_TRUE(backInCommandMode(*t, &said)) << brandel->output();
            EXPECT_EQ(shown(said), "") << "no transfer ran";
            EXPECT_EQ(ask("%m%print," + t->settings + "/imode"), "RE007%m% cmd\r\n");
        }
        EXPECT_TRUE(waitFor([&] { return noTemporaries(); }, 60s));
        for (const auto& [name, bytes] : kept)
            EXPECT_TRUE(testsupport::readFile(dtpFolder() + name) == bytes) << name;
    }
}

// A put running on the serial line, the USB port and the Bluetooth SPP channel, ended from the TCP
// terminal by setting the port's mode: the file stays as it was, the client is told, and its
// terminal answers once the client is quiet. A put whose phone goes ends with it: the next phone
// finds the terminal answering.
TEST_F(BrandelTransferBytesTest, AnotherTerminalOrAGoneLinkEndsAPortsTransfer) {
    const std::string ended = "ERROR: the transfer was ended on the receiver\r\n";
    const std::string before = fileBytes(5000, 9);
    for (Terminal* t : {&terminals[2], &terminals[3], &terminals[4]}) {
        SCOPED_TRACE(t->name);
        const std::string name = "/" + t->name + ".keep";
        testsupport::writeFile(dtpFolder() + name, before);
        ASSERT_TRUE(startPut(*t, name, 1)) << shown(t->reader->received);
        EXPECT_EQ(ask("%e%set," + t->settings + "/imode,cmd"), "RE003%e%\r\n");
        ASSERT_TRUE(t->reader->readUntil(ended, 60s)) << shown(t->reader->received);
        std::string said;
        ASSERT_TRUE(backInCommandMode(*t, &said));
        EXPECT_EQ(shown(said), shown("RE003%k%\r\n" + ended));
        EXPECT_TRUE(waitFor([&] { return noTemporaries(); }, 60s));
        EXPECT_TRUE(testsupport::readFile(dtpFolder() + name) == before);
    }

    ASSERT_TRUE(startPut(terminals[4], "/phone.keep", 1));
    ASSERT_TRUE(remote->command("disconnect " + std::to_string(btCid)).has_value()) << remote->lastError;
    const auto next = e2e::connectWhenServed(*remote, "11:22:33:44:55:77", 1, 30s);
    ASSERT_TRUE(next.has_value()) << remote->lastError;
    BtLine phone(*remote, *next);
    Terminal t{"next phone", &phone, [&](const std::string& b) { phone.send(b); }};
    std::string said;
    ASSERT_TRUE(backInCommandMode(t, &said));
    EXPECT_EQ(shown(said), "");
    EXPECT_TRUE(waitFor([&] { return noTemporaries(); }, 60s));
    EXPECT_FALSE(fs::exists(dtpFolder() + "/phone.keep")) << "the cut put stored nothing";
}

// A get to a host that has stopped reading, on the serial line and the USB port: another terminal's
// set of the port's mode ends it at once, not after the minute the relay waits for a reader; the
// host reads the ended line after the file's first bytes, and its terminal answers again.
TEST_F(BrandelTransferBytesTest, AnotherTerminalEndsAGetToAHostThatStoppedReading) {
    const std::string ended = "ERROR: the transfer was ended on the receiver\r\n";
    const std::string file = fileBytes(4 * 1024 * 1024, 11);
    testsupport::writeFile(dtpFolder() + "/big.bin", file);
    for (Terminal* t : hostLines()) {
        SCOPED_TRACE(t->name);
        auto& line = static_cast<e2e::PtyLine&>(*t->reader);
        line.received.clear();
        const std::size_t stallsBefore = brandel->output().size();
        t->send("%g%get,/big.bin:{5,4096}\r\n");
        // The port's writer has filled what the host leaves unread (a serial line says its stall),
        // so the relay waits for room.
        ASSERT_TRUE(waitFor(
            [&] {
                return t->name == "usb"
                           ? line.pending() >= 4000
                           : brandel->output().find("has not moved", stallsBefore) != std::string::npos;
            },
            60s))
            << line.pending();
        EXPECT_EQ(ask("%e%set," + t->settings + "/imode,cmd"), "RE003%e%\r\n");
        // The host still reads nothing: only the end of the transfer ends the relay's wait (which
        // the stall limit would end after a minute), and it drops the transfer's line.
        EXPECT_TRUE(waitFor(
            [&] { return ask("%d%print," + t->settings + "/dtp").find("big.bin") == std::string::npos; },
            30s))
            << "the transfer runs on";
        ASSERT_TRUE(line.readUntilQuiet(ended, 30s)) << shown(line.received);
        ASSERT_GT(line.received.size(), 10 + ended.size()) << shown(line.received);
        EXPECT_EQ(shown(line.received.substr(line.received.size() - ended.size())), shown(ended));
        EXPECT_EQ(line.received.substr(0, 10), "RE003%g%\r\n");
        const std::string sent = line.received.substr(10, line.received.size() - 10 - ended.size());
        EXPECT_TRUE(file.compare(0, sent.size(), sent) == 0) << "what came first is the file's start";
        line.received.clear();
        std::string said;
        ASSERT_TRUE(backInCommandMode(*t, &said));
        EXPECT_EQ(shown(said), "");
    }
}

// A get of a file four times the SPP link's send buffer to a phone that takes a few frames at a
// time: the relay waits for the phone, so it gets the file byte for byte.
TEST_F(BrandelTransferBytesTest, APhoneThatReadsSlowlyGetsAFileBiggerThanItsSendBufferWhole) {
    const std::string file = fileBytes(4 * 1024 * 1024, 12);
    testsupport::writeFile(dtpFolder() + "/big.bin", file);
    const std::string reply = "RE003%g%\r\n";
    ASSERT_TRUE(remote->command("rfcomm-stall on").has_value()) << remote->lastError;
    bt->received.clear();
    bt->send("%g%get,/big.bin:{5,4096}\r\n");
    // A phone that takes 16 frames a round: far slower than the relay could send.
    for (auto last = std::chrono::steady_clock::now();
         bt->received.size() < reply.size() + file.size() && std::chrono::steady_clock::now() - last < 60s;) {
        ASSERT_TRUE(remote->command("rfcomm-credits 16").has_value()) << remote->lastError;
        const std::size_t before = bt->received.size();
        bt->readFor(100ms, [&] { return bt->received.size() > before; });
        if (bt->received.size() > before)
            last = std::chrono::steady_clock::now();
    }
    ASSERT_TRUE(remote->command("rfcomm-stall off").has_value()) << remote->lastError;
    ASSERT_EQ(bt->received.size(), reply.size() + file.size()) << "the phone stopped getting bytes";
    EXPECT_EQ(bt->received.substr(0, reply.size()), reply);
    EXPECT_TRUE(bt->received.compare(reply.size(), file.size(), file) == 0)
        << "the first byte that differs: "
        << std::mismatch(file.begin(), file.end(),
                         bt->received.begin() + static_cast<std::ptrdiff_t>(reply.size()))
                   .first -
               file.begin();
    bt->received.clear();
    std::string said;
    ASSERT_TRUE(backInCommandMode(terminals[4], &said));
    EXPECT_EQ(shown(said), "");
    EXPECT_EQ(brandel->output().find("Bluetooth serial send buffer"), std::string::npos) << "nothing dropped";
}

// An echo a TCP terminal's client switched on for itself on the serial line (as the web server's
// radio session does), and Brandel killed: the next start drops it, the serial line answers and the
// terminal's next client gets none of its bytes; a copy between fixed ports stays.
TEST_F(BrandelTransferBytesTest, AStartDropsAnEchoTowardsATcpTerminalThatAKillCut) {
    EXPECT_EQ(ask("%a%set,/par/dev/ser/a/echo,/cur/term"), "RE003%a%\r\n");
    EXPECT_EQ(ask("%b%set,/par/dev/ser/a/imode,echo"), "RE003%b%\r\n");
    EXPECT_EQ(ask("%c%set,/par/dev/usb/a/dup,/dev/ser/a"), "RE003%c%\r\n");
    serial->send("from the host\r\n");
    ASSERT_TRUE(tcp->readUntil("from the host", 60s)) << shown(tcp->received);
    const std::string settings = brandel->config("TolkConfig.xml");
    ASSERT_TRUE(waitFor(
        [&] { return testsupport::readFile(settings).find("<echo>/dev/tcp/") != std::string::npos; }, 60s))
        << "the settings on disk hold the echo";
    brandel->process().signal(SIGKILL);
    ASSERT_EQ(brandel->process().wait(30s), 128 + SIGKILL);
    ASSERT_NO_FATAL_FAILURE(restart());
    std::string said;
    ASSERT_TRUE(backInCommandMode(terminals[2], &said)) << brandel->output();
    EXPECT_EQ(shown(said), "");
    EXPECT_EQ(ask("%m%print,/par/dev/ser/a/imode"), "RE007%m% cmd\r\n");
    EXPECT_NE(ask("%m%print,/par/dev/ser/a/echo").find("/dev/null"), std::string::npos);
    EXPECT_NE(ask("%m%print,/par/dev/usb/a/dup").find("/dev/ser/a"), std::string::npos)
        << "the fixed copy stays";
    EXPECT_NE(brandel->output().find("par.dev.ser.a: the echo towards /dev/tcp/"), std::string::npos)
        << brandel->output();
    tcp->received.clear();
    serial->send("after the start\r\n");
    ASSERT_TRUE(backInCommandMode(terminals[2])) << "the serial line takes commands";
    EXPECT_EQ(tcp->received.find("after the start"), std::string::npos);
    EXPECT_EQ(ask("%c%set,/par/dev/usb/a/dup,/dev/null"), "RE003%c%\r\n");
}

// Runs `work` on every terminal at once, each on a thread of its own (and on `more`), while the main
// thread drains `sinks`; what went wrong, terminal by terminal.
std::string onEachAtOnce(std::vector<Terminal*> which, const std::function<std::string(Terminal&)>& work,
                         const std::vector<e2e::Reader*>& sinks = {}) {
    std::vector<std::string> failures(which.size());
    std::vector<std::thread> threads;
    std::atomic<std::size_t> running{which.size()};
    for (std::size_t i = 0; i < which.size(); ++i) {
        threads.emplace_back([&, i] {
            failures[i] = work(*which[i]);
            --running;
        });
    }
    while (running.load() > 0) {
        if (sinks.empty())
            std::this_thread::sleep_for(100ms);
        for (e2e::Reader* sink : sinks) {
            sink->readFor(50ms);
            sink->received.clear();
        }
    }
    for (auto& thread : threads)
        thread.join();
    std::string all;
    for (std::size_t i = 0; i < which.size(); ++i)
        if (!failures[i].empty())
            all += which[i]->name + ": " + failures[i] + "\n";
    return all;
}

// One command line, tagged %m%, and its reply; `framing` leads the line when the port reads frames.
bool answers(Terminal& t, const std::string& line, const std::string& framing = "") {
    t.reader->received.clear();
    t.send(framing + "%m%" + line + "\r\n");
    const bool ok = t.reader->readUntil("RE003%m%\r\n", 60s);
    t.reader->received.clear();
    return ok;
}

// The terminal's client asks again every few seconds until it is answered (what it sent while its
// put had not ended was the put's); what came before the answer goes to `said`.
bool answeredSoon(Terminal& t, std::string& said, const std::string& framing = "") {
    const std::string reply = "RE01B%p%={copy command response}\r\n";
    for (auto until = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < until;) {
        t.send(framing + "%p%copy\r\n");
        t.reader->readFor(3s, [&] { return t.reader->received.find(reply) != std::string::npos; });
        const auto at = t.reader->received.find(reply);
        if (at != std::string::npos) {
            said = t.reader->received.substr(0, at);
            t.reader->received.clear();
            return true;
        }
    }
    return false;
}

// A refused put whose client paces its file within the put's own time-out, or starts it once it
// has read the reply: no line of it runs, and a command after the time-out of quiet is answered.
// Refused by its command on every terminal and by the server on every terminal (10 s); the 30-s
// put on a second TCP terminal beside them: every kind of terminal hands its bytes to the same
// drop at the port's input, which the 10-s puts cross on each kind.
TEST_F(BrandelTransferBytesTest, ARefusedPutsPacedFileRunsNoneOfItsLines) {
    e2e::TcpLine other(tcpPort);
    ASSERT_TRUE(other.login("", "e2e-pw")) << other.received;
    Terminal second{"second tcp", &other, [&](const std::string& b) { other.send(b); }};
    const std::string id = e2e::ask(other, "%c%print,/par/com/c/id");
    // A line of 20 bytes: two pieces.
    const std::string file = "set,/par/com/c/id,J\n";
    struct Paced {
        std::string name;
        std::string put;
        std::chrono::seconds start;  // from the refusal to the file's first byte
        std::chrono::seconds every;  // between its 10-byte pieces
        std::chrono::seconds quiet;  // the put's time-out
        bool byServer = false;
    };
    const auto run = [&](Terminal& t, const std::vector<Paced>& cases) -> std::string {
        for (const Paced& c : cases) {
            t.reader->received.clear();
            t.send("%r%" + c.put + "\r\n");
            const auto refused = [&] {
                const std::string& got = t.reader->received;
                return c.byServer ? got.find("ERROR: the offset lies past the end of the file\r\n") !=
                                        std::string::npos
                                  : got.find("%r%") != std::string::npos && got.size() > 2 &&
                                        got.compare(got.size() - 2, 2, "\r\n") == 0;
            };
            t.reader->readFor(60s, refused);
            const std::string told = t.reader->received;
            if (!refused())
                return c.name + ": no refusal: " + shown(told);
            std::this_thread::sleep_for(c.start);
            for (std::size_t at = 0; at < file.size(); at += 10) {
                if (at > 0)
                    std::this_thread::sleep_for(c.every);
                t.send(file.substr(at, 10));
            }
            // The client keeps the put's time-out of quiet, and a little more.
            std::this_thread::sleep_for(c.quiet + 1s);
            std::string said;
            if (!answeredSoon(t, said))
                return c.name + ": no answer after the quiet";
            if (said != told)
                return c.name + ": " + shown(said) + " said where only " + shown(told) + " should be";
        }
        return {};
    };
    std::vector<Terminal*> all;
    for (auto& t : terminals)
        all.push_back(&t);
    all.push_back(&second);
    const std::string failures = onEachAtOnce(all, [&](Terminal& t) {
        if (&t == &second)
            return run(t, {{"30 s, pieces every 20 s", "put,/f.txt:{30,0}", 0s, 20s, 30s}});
        const std::string nofile = "/nofile-" + std::to_string(&t - &terminals[0]) + ".bin";
        return run(
            t, {{"10 s, refused by its command, pieces every 5 s", "put,/f.txt:{10,0}", 0s, 5s, 10s},
                {"10 s, a name refused, its file 3 s after the line", "put,/../x.txt:{10,4096}", 3s, 0s, 10s},
                {"10 s, refused by the server, pieces every 5 s", "put," + nofile + ":{10,4096},5", 0s, 5s,
                 10s, true}});
    });
    EXPECT_EQ(failures, "");
    EXPECT_EQ(e2e::ask(other, "%c%print,/par/com/c/id"), id) << "no line of a file ran";
}

// Brandel with receiver-format specifications on every terminal under test (a line led by '#' is
// the port's own command input) and serial line b on a pseudo-terminal nobody reads, the echo
// target.
class BrandelTransferPathsTest : public BrandelTransferBytesTest {
  protected:
    void editSettings(std::string& text) override {
        sink = std::make_unique<e2e::PtyLine>(root + "/dev/ttyS2");
        const std::regex serialB("(<ser>[\\s\\S]*?<b>[\\s\\S]*?<addr>)(</addr>)");
        ASSERT_TRUE(std::regex_search(text, serialB));
        text = std::regex_replace(text, serialB, "$1/dev/ttyS2$2", std::regex_constants::format_first_only);
        const std::string specs =
            "<dtp></dtp><rvs><_0><mode>nscmd</mode><id>35</id><skip>on</skip><port></port></_0>"
            "<_1><mode>none</mode><id>-1</id><skip>off</skip><port></port></_1>"
            "<_2><mode>none</mode><id>-1</id><skip>off</skip><port></port></_2></rvs>";
        const std::regex block("<(ser|usb|tcp|btsp)>[\\s\\S]*?</\\1>");
        std::string out;
        std::size_t from = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator();
             ++it) {
            out += text.substr(from, static_cast<std::size_t>(it->position()) - from);
            out += std::regex_replace(it->str(), std::regex("<dtp></dtp>"), specs);
            from = static_cast<std::size_t>(it->position() + it->length());
        }
        text = out + text.substr(from);
    }
    std::unique_ptr<e2e::PtyLine> sink;
};

// Every input path of every terminal stops at a put's line: an accepted put and a refused one
// behind each escape of each data mode, in command mode and in echo mode behind each of its escapes, in echo mode
// waiting for a target, and inside receiver-format frames, each sent in one write with 20 set
// lines (and the escapes of every mode, outside frames) as its file. An accepted put stores those
// bytes exactly and says only its reply; a refused one stores nothing and leaves the file as it
// was; no line runs, and the next command is answered. The terminals run their cases at once.
TEST_F(BrandelTransferPathsTest, EveryInputPathOfEveryTerminalStopsAtAPutsLine) {
    e2e::TcpLine other(tcpPort);
    ASSERT_TRUE(other.login("", "e2e-pw")) << other.received;
    const std::string vname = e2e::ask(other, "%c%print,/par/com/c/vname");
    ASSERT_EQ(vname.rfind("RE", 0), 0u) << vname;
    struct Path {
        std::string name;
        std::vector<std::string> setUp;  // command lines that put the terminal on the path
        std::string lead;                // what the write starts with, before the put's line
        std::string framing = {};        // each line of the write is a frame that begins so
    };
    std::vector<Path> paths;
    const std::vector<std::pair<std::string, std::string>> escapes{
        {"!QUIT!", "!QUIT!"}, {"#OFF#", "#OFF#"},   {"#EOFF#", "#EOFF#"},
        {"#MOFF#", "#MOFF#"}, {"#POFF#", "#POFF#"}, {"128 bytes 0x01", std::string(128, '\x01')}};
    for (const char* mode : {"rtcm", "rtcm3", "cryp", "cmr", "auto", "rvs"})
        for (const auto& [name, escape] : escapes)
            paths.push_back({fmt::format("{} mode, behind {}", mode, name),
                             {fmt::format("set,/par/cur/term/imode,{}", mode)},
                             escape});
    // A client that believes its port still in a data mode (another terminal moved it) sends its
    // escape in command mode.
    for (const auto& [name, escape] : escapes)
        paths.push_back({"command mode, behind " + name, {"set,/par/cur/term/imode,cmd"}, escape});
    for (const auto& [name, escape] : escapes)
        paths.push_back({"echo mode, behind " + name,
                         {"set,/par/cur/term/imode,echo", "set,/par/cur/term/echo,/dev/ser/b"},
                         escape});
    paths.push_back({"echo mode waiting for a target",
                     {"set,/par/cur/term/imode,echo", "set,/par/cur/term/echo,/dev/null"},
                     ""});
    paths.push_back({"receiver-format frames", {"set,/par/cur/term/imode,rvs"}, "", "#"});
    // A set of RTCM 3 or automatic mode takes every other port out of those modes: one terminal at
    // a time is in them, until its escape has been read.
    std::mutex correctionsMode;
    const std::string filesEscapes = "#OFF#!QUIT!" + std::string(128, '\x01') + "\r\n";
    const std::string failures = onEachAtOnce(
        {&terminals[0], &terminals[1], &terminals[2], &terminals[3], &terminals[4]},
        [&](Terminal& t) -> std::string {
            const std::string keep = dtpFolder() + "/" + t.name + ".keep";
            testsupport::writeFile(keep, "a file as it was before the puts, 40 B\r\n");
            int step = 0;
            for (const Path& p : paths) {
                for (const bool accepted : {true, false}) {
                    const std::string what = p.name + (accepted ? ", accepted" : ", refused") + ": ";
                    // Each step's own: a store of an earlier one is not taken for this one's.
                    ++step;
                    std::string file;
                    for (int i = 0; i < 20; ++i)
                        file += p.framing +
                                fmt::format("%s{}%set,/par/com/c/vname,{}{}_{}\r\n", i, t.name, step, i);
                    if (p.framing.empty())
                        file += filesEscapes;
                    const std::string before = testsupport::readFile(keep);
                    std::unique_lock<std::mutex> exclusive(correctionsMode, std::defer_lock);
                    if (p.setUp.front().find("rtcm3") != std::string::npos ||
                        p.setUp.front().find("auto") != std::string::npos)
                        exclusive.lock();
                    for (const std::string& line : p.setUp)
                        if (!answers(t, line))
                            return what + "no answer to " + line;
                    t.reader->received.clear();
                    t.send(p.lead + p.framing + (accepted ? "%u%" : "%r%") + "put,/" + t.name + ".keep:{1," +
                           (accepted ? "512" : "0") + "}\r\n" + file);
                    if (!t.reader->readUntil(accepted ? "%u%" : "%r%", 60s) ||
                        !t.reader->readUntil("\r\n", 60s))
                        return what + "no reply: " + shown(t.reader->received);
                    if (exclusive.owns_lock())
                        exclusive.unlock();
                    const std::string told = t.reader->received;
                    bool framed = !p.framing.empty();
                    if (accepted) {
                        if (told != "RE003%u%\r\n")
                            return what + "replied " + shown(told);
                        // Stored once the client has been quiet for the put's time-out.
                        if (!waitFor([&] { return testsupport::readFile(keep) == file; }, 60s))
                            return what + "stored " + shown(testsupport::readFile(keep));
                        // A transfer ends in command mode, once the port has seen the server close:
                        // a command before that is dropped (answeredSoon asks again).
                        framed = false;
                        std::this_thread::sleep_for(300ms);
                    } else {
                        if (told.rfind("ER", 0) != 0)
                            return what + "replied " + shown(told);
                        // The client keeps the put's time-out of quiet.
                        std::this_thread::sleep_for(1500ms);
                    }
                    std::string said;
                    if (!answeredSoon(t, said, framed ? p.framing : ""))
                        return what + "no answer after the put";
                    if (said != told)
                        return what + "said " + shown(said) + " where only " + shown(told) + " should be";
                    if (!accepted && testsupport::readFile(keep) != before)
                        return what + "the file changed: " + shown(testsupport::readFile(keep));
                    if (!answers(t, "set,/par/cur/term/imode,cmd", framed ? p.framing : "") ||
                        !answers(t, "set,/par/cur/term/echo,/dev/null"))
                        return what + "no answer to the sets that end the path";
                }
            }
            return {};
        },
        {sink.get()});
    EXPECT_EQ(failures, "");
    EXPECT_EQ(e2e::ask(other, "%c%print,/par/com/c/vname"), vname) << "no set line of a file ran";
    EXPECT_TRUE(noTemporaries());
}

// The transfer port is taken by a socket that never listens: the server cannot start there, and
// each terminal's connection to it is refused.
class BrandelTransferNoServerTest : public BrandelTransferBytesTest {
  protected:
    std::vector<std::string> moreOptions() override {
        blocker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
        return {"--dtp-port", std::to_string(ntohs(address.sin_port))};
    }
    void TearDown() override {
        BrandelTransferBytesTest::TearDown();
        if (blocker >= 0)
            ::close(blocker);
    }
    int blocker = -1;
};

// Every terminal: a put of command lines is told first and none of its lines runs; a get is told
// and the terminal answers the next command.
TEST_F(BrandelTransferNoServerTest, APutThatCannotReachTheServerIsToldAndItsLinesNeverRun) {
    const std::string setting = ask("%c%print,/par/com/c/id");
    const std::string unreachable = "ERROR: the transfer server cannot be reached\r\n";
    for (auto& t : terminals) {
        SCOPED_TRACE(t.name);
        putCommandLines(t, "put,/x.bin:{3,4096}", unreachable, setting);

        t.send("%g%get,/x.bin:{3,4096}\r\n");
        ASSERT_TRUE(t.reader->readUntil(unreachable, 60s)) << shown(t.reader->received);
        std::string said;
        ASSERT_TRUE(backInCommandMode(t, &said));
        EXPECT_EQ(shown(said), shown("RE003%g%\r\n" + unreachable));
    }
    EXPECT_FALSE(fs::exists(dtpFolder() + "/x.bin"));
}

// Another account took the transfer port before the start (the server could not bind it): every
// terminal's put and get are refused as with no server, the account gets no connection and no byte
// of them (no file name, no file), nor does a client get the account's bytes as a file.
class BrandelTransferStrangerTest : public BrandelTransferBytesTest {
  protected:
    void SetUp() override {
        if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
            if (testsupport::runningInCi())
                FAIL() << why;
            GTEST_SKIP() << why;
        }
        BrandelTransferBytesTest::SetUp();
    }
    std::vector<std::string> moreOptions() override {
        std::string problem;
        // Both families: the server's 127.0.0.1 cannot be bound beside it.
        EXPECT_TRUE(stranger.start("::", 0, problem, kStrangersBytes)) << problem;
        return {"--dtp-port", std::to_string(stranger.port())};
    }
    static constexpr const char* kStrangersBytes = "THE ACCOUNT'S BYTES";
    testsupport::StrangerPort stranger;
};

TEST_F(BrandelTransferStrangerTest, EveryTerminalsTransferIsRefusedAndTheAccountGetsNoByte) {
    const std::string setting = ask("%c%print,/par/com/c/id");
    const std::string unreachable = "ERROR: the transfer server cannot be reached\r\n";
    for (auto& t : terminals) {
        SCOPED_TRACE(t.name);
        putCommandLines(t, "put,/x.bin:{3,4096}", unreachable, setting);

        t.send("%g%get,/x.bin:{3,4096}\r\n");
        ASSERT_TRUE(t.reader->readUntil(unreachable, 60s)) << shown(t.reader->received);
        std::string said;
        ASSERT_TRUE(backInCommandMode(t, &said));
        EXPECT_EQ(shown(said), shown("RE003%g%\r\n" + unreachable));
    }
    EXPECT_FALSE(fs::exists(dtpFolder() + "/x.bin"));
    // The relay dials no port its own server does not hold (the peer check behind it is the
    // relay's unit test's).
    const auto count = stranger.count();
    EXPECT_EQ(count.connections, 0u) << "a transfer dialled the account's port";
    EXPECT_EQ(count.bytes, 0u) << "the account got a transfer's bytes";
    EXPECT_NE(brandel->output().find("cannot be had"), std::string::npos) << brandel->output();
}

}  // namespace
