/*
 * Runs the receiver as a child process against a simulated MCU and talks to it over TCP terminals
 * and pseudo-terminals. BrandelUnderTest owns the simulator and the child: launch() builds the
 * command line and environment from the root, and stop() ends the child by signal. Reader holds
 * the waiting loops, which append to `received` through the readSome() of TcpLine or PtyLine and
 * check the deadline between reads. The text helpers then search and cut that shared buffer, so a
 * caller that needs a fresh match has to take the old text off first. ask() and askBefore() build
 * on this to find where one command's answer ends.
 */
#include "BrandelHarness.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

namespace e2e {

using namespace std::chrono_literals;

bool insertAfter(const std::string& path, const std::string& anchor, const std::string& text) {
    std::string content = testsupport::readFile(path);
    const auto at = content.find(anchor);
    if (at == std::string::npos) {
        return false;
    }
    // The text goes directly behind the anchor: an anchor of 3 characters found at 10 puts it at
    // 13. Without a match the file is not rewritten.
    content.insert(at + anchor.size(), text);
    testsupport::writeFile(path, content);
    return true;
}

BrandelUnderTest::BrandelUnderTest(std::string root) : _root(std::move(root)) {
    // Uses _root because the parameter has been moved from. The server starts here, so it is up
    // before launch() can spawn a receiver that uses these device paths.
    _mcuServer =
        std::make_unique<mcusim::SimulatorServer>(mcu, _root + "/dev/spidev1.0", _root + "/dev/i2c-1");
    _mcuServer->start();
}

// May block for as long as stop() does with its default limit: up to 30 s after SIGTERM and
// another 10 s after SIGKILL.
BrandelUnderTest::~BrandelUnderTest() {
    if (_process) {
        stop();
    }
}

std::string BrandelUnderTest::config(const std::string& file) const {
    const std::string folder = _root + "/home/root/config";
    return file.empty() ? folder : folder + "/" + file;
}

std::vector<std::string> BrandelUnderTest::args(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {BRANDEL_PATH,
                                     "--config",
                                     config("AppFwConfig.xml"),
                                     "--tolkConfig",
                                     config("TolkConfig.xml"),
                                     "--tolkPersistConfig",
                                     config("TolkPersistConfig.xml")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

std::map<std::string, std::string> BrandelUnderTest::env() const {
    std::map<std::string, std::string> vars = {
        {"ZEK_ROOT", _root}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"ZEK_MCU_WAIT_SCALE", "0"}};
    // Assignment lets extraEnv win over the defaults above. It is read at launch, so a change made
    // later does not reach a process that already runs.
    for (const auto& [name, value] : extraEnv) {
        vars[name] = value;
    }
    return vars;
}

// On false the child is left in place, so output() can still tell why the set-up did not complete.
bool BrandelUnderTest::start(const std::string& workDir, const std::vector<std::string>& extra) {
    launch(workDir, extra);
    return _process->waitForOutput("Main setup complete time", 60s);
}

void BrandelUnderTest::launch(const std::string& workDir, const std::vector<std::string>& extra) {
    // The new process is created before the assignment releases an earlier one, so call stop()
    // first when the two must not overlap.
    _process = std::make_unique<testsupport::ChildProcess>(args(extra), env(), workDir);
}

std::optional<int> BrandelUnderTest::stop(std::chrono::milliseconds limit) {
    if (!_process) {
        return std::nullopt;
    }
    _process->signal(SIGTERM);
    const auto status = _process->wait(limit);
    // After SIGKILL the second wait reaps the child, but its status is dropped: the caller still
    // gets nullopt, which tells a forced end from an orderly one.
    if (!status) {
        _process->signal(SIGKILL);
        _process->wait(10s);
    }
    return status;
}

std::string BrandelUnderTest::output() const {
    return _process ? _process->out() + _process->err() : std::string();
}

std::string BrandelUnderTest::whyConnectionEnded(std::chrono::milliseconds wait) {
    if (!_process) {
        return "the receiver was never started\n";
    }
    const auto tail = [](const std::string& text, std::size_t size) {
        return text.size() > size ? text.substr(text.size() - size) : text;
    };
    std::string why;
    if (const std::optional<int> status = _process->wait(wait)) {
        why = "the receiver ended with status " + std::to_string(*status);
        // A status above 128 stands for a signal: 139 gives 139 - 128 = 11, a segmentation fault.
        // 128 itself and lower values are printed as plain numbers.
        if (*status > 128) {
            why += std::string(" (") + ::strsignal(*status - 128) + ")";
        }
        why += "\n";
    } else {
        why = "the receiver still runs\n";
    }
    // The log's end is mostly the module's blocks: the terminals' own lines are picked out.
    const std::string log = _process->err();
    // The whole log is searched before tail() shortens anything, so terminal lines older than the
    // last 6000 characters of the log are still shown.
    std::istringstream lines(log);
    std::string tcp;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("] [TCPConnection") != std::string::npos) {
            tcp += line + "\n";
        }
    }
    return why + "its lines about the TCP terminals:\n" + tail(tcp, 6000) + "the end of its output:\n" +
           tail(_process->out(), 2000) + "\nthe end of its log:\n" + tail(log, 6000);
}

// Text already in `received` succeeds at once, even with a zero limit or an ended source. The
// deadline is checked between reads, so the call can overrun it by one readSome().
bool Reader::readUntil(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received.find(text) == std::string::npos && !ended && std::chrono::steady_clock::now() < end) {
        readSome();
    }
    return received.find(text) != std::string::npos;
}

std::string Reader::take(const std::string& text, std::chrono::milliseconds limit) {
    if (!readUntil(text, limit)) {
        return received;
    }
    // With "abOKcd" and the text "OK", cut is 2 + 2 = 4: "abOK" is returned and "cd" stays for the
    // next call. After a time-out nothing is cut.
    const auto cut = received.find(text) + text.size();
    std::string head = received.substr(0, cut);
    received.erase(0, cut);
    return head;
}

bool Reader::readUntilQuiet(const std::string& text, std::chrono::milliseconds silence) {
    auto quietUntil = std::chrono::steady_clock::now() + silence;
    std::size_t size = received.size();
    while (received.find(text) == std::string::npos && !ended &&
           std::chrono::steady_clock::now() < quietUntil) {
        readSome();
        // Growth of the buffer is what counts as activity, and it moves the deadline. There is no
        // overall limit, so a source that keeps sending other text keeps this loop going.
        if (received.size() != size) {
            size = received.size();
            quietUntil = std::chrono::steady_clock::now() + silence;
        }
    }
    return received.find(text) != std::string::npos;
}

// `enough` is asked after a read, never before the first one, so a condition that already holds
// still costs one read.
void Reader::readFor(std::chrono::milliseconds time, const std::function<bool()>& enough) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (!ended && std::chrono::steady_clock::now() < end) {
        readSome();
        if (enough && enough()) {
            return;
        }
    }
}

bool Reader::waitEnded(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < end) {
        readSome();
    }
    return ended;
}

TcpLine::TcpLine(int port, const std::string& from) {
    if (!from.empty()) {
        // The bind has to come before connect, which would otherwise choose the local address
        // itself. Port 0 lets the system pick a free one.
        _socket.impl()->bind(Poco::Net::SocketAddress(from, 0), false);
    }
    _socket.connect(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)),
                    Poco::Timespan(5, 0));
    // The 200 ms receive time-out is what returns control to the Reader loops, so they can check
    // their deadlines while the server is silent.
    _socket.setReceiveTimeout(Poco::Timespan(0, 200000));
}

void TcpLine::send(const std::string& text) {
    _socket.sendBytes(text.data(), static_cast<int>(text.size()));
}

void TcpLine::sendLogin(const std::string& name, const std::string& password) {
    readUntil("Login: ");
    send(name + "\r\n");
    readUntil("Password: ");
    send(password + "\r\n");
}

bool TcpLine::login(const std::string& name, const std::string& password) {
    sendLogin(name, password);
    const std::string greeting = "%Logged in on ";
    if (!readUntil(greeting)) {
        return false;
    }
    // The search for the closing "%" starts behind the greeting's own leading one. The position
    // stays valid in the loop because readSome() only appends.
    const auto at = received.find(greeting) + greeting.size();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (received.find("%\r\n", at) == std::string::npos && !ended &&
           std::chrono::steady_clock::now() < end) {
        readSome();
    }
    const auto close = received.find("%\r\n", at);
    if (close == std::string::npos) {
        return false;
    }
    // The 3 is the length of "%\r\n", so the cut falls right behind the greeting's line end.
    received.erase(0, close + 3);
    return true;
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last question after the limit, so a condition that came true during the final sleep
    // still counts, and a zero limit asks once.
    return done();
}

PtyLine::PtyLine(const std::string& link) {
    char name[256];
    // The slave descriptor stays open for the object's lifetime. On Linux the master would
    // otherwise report a hang-up whenever the receiver has the device closed.
    if (::openpty(&_master, &_slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty");
    std::filesystem::create_symlink(name, link);
}

PtyLine::~PtyLine() {
    ::close(_master);
    ::close(_slave);
}

void PtyLine::send(const std::string& text) {
    // A write may accept part of the text, so the loop goes on from the first byte not yet taken.
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(_master, text.data() + at, text.size() - at);
        if (n <= 0)
            throw std::runtime_error("pty write failed");
        at += static_cast<std::size_t>(n);
    }
}

std::size_t PtyLine::pending() const {
    int n = 0;
    return ::ioctl(_master, FIONREAD, &n) == 0 && n > 0 ? static_cast<std::size_t>(n) : 0;
}

void PtyLine::readSome() {
    pollfd p{_master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) {
        char buffer[4096];
        // A readLimit of 10 reads at most 10 bytes; 0 or 5000 falls back to the buffer's 4096.
        const std::size_t most = readLimit > 0 && readLimit < sizeof buffer ? readLimit : sizeof buffer;
        const ssize_t n = ::read(_master, buffer, most);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    }
}

void TcpLine::readSome() {
    char buffer[4096];
    try {
        // Zero bytes mean that the peer closed the connection. A time-out only means silence and
        // leaves `ended` alone; its handler must stand before the one for Poco::Exception, its
        // base class.
        const int n = _socket.receiveBytes(buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;
        } else {
            received.append(buffer, static_cast<std::size_t>(n));
            bytesRead += static_cast<std::size_t>(n);
        }
    } catch (const Poco::TimeoutException&) {
    } catch (const Poco::Exception&) {
        ended = true;
    }
}

std::unique_ptr<testsupport::ChildProcess> startModuleSim(const std::string& simPath, const std::string& workDir,
                                                          int commandPort, int sbfPort, int controlPort,
                                                          const std::vector<std::string>& extra, int nmeaPort) {
    // Returns as soon as the process is created, without waiting for its ports to listen. A caller
    // that needs to know the NMEA port has to pass one, since the port chosen here is not handed
    // back.
    if (nmeaPort == 0) {
        nmeaPort = testsupport::freeLoopbackPort();
    }
    std::vector<std::string> argv{simPath, "--command-port", std::to_string(commandPort), "--sbf-port",
                                  std::to_string(sbfPort), "--nmea-port", std::to_string(nmeaPort),
                                  "--password1", "tivek", "--password2", "P4nd0rw1ck", "--control-port",
                                  std::to_string(controlPort)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<testsupport::ChildProcess>(argv, std::map<std::string, std::string>{}, workDir);
}

std::string ask(TcpLine& line, const std::string& command) {
    return askBefore(line, command, "copy", "={copy command response}\r\n");
}

std::string askBefore(TcpLine& line, const std::string& command, const std::string& markerCommand,
                      const std::string& markerAnswer) {
    static std::atomic<unsigned> calls{0};
    static const std::regex markerTag("%end[0-9]+%");
    // The counter is shared by all lines and atomic, so no two calls get the same tag, even from
    // different threads.
    const std::string tag = "%end" + std::to_string(++calls) + "%";
    line.send(command + "\r\n" + tag + markerCommand + "\r\n");
    const std::string end = tag + markerAnswer;
    if (!line.readUntilQuiet(end, 120s)) {
        ADD_FAILURE() << "the answer to " << command << " stopped coming before its end"
                      << (line.ended ? " (the connection ended)" : "") << "; " << line.received.size()
                      << " bytes came";
        // The swap empties `received`, so the next call starts without this remainder. Whatever
        // still arrives later is dropped there by its older tag.
        std::string partial;
        partial.swap(line.received);
        return partial;
    }
    std::string answer = line.take(end);
    // Without the marker's own frame: "RE" and the count stand before its tag.
    const std::size_t tagAt = answer.size() - end.size();
    // With an answer of 100 characters and an end of 30, tagAt is 70 and the text is cut from 65.
    // Shorter answers become empty instead of wrapping below zero.
    answer.erase(tagAt >= 5 ? tagAt - 5 : 0);
    // What an earlier call's answer left ends with that call's marker frame.
    std::size_t fresh = 0;
    // This call's own tag is already cut off, so any match belongs to an earlier call. The last
    // one wins, and the answer starts on the line after it.
    for (auto m = std::sregex_iterator(answer.begin(), answer.end(), markerTag); m != std::sregex_iterator();
         ++m) {
        const auto lineEnd = answer.find("\r\n", static_cast<std::size_t>(m->position()));
        fresh = lineEnd == std::string::npos ? answer.size() : lineEnd + 2;
    }
    return answer.substr(fresh);
}

std::vector<std::string> moduleCommands(const std::string& log) {
    std::vector<std::string> commands;
    const std::string marker = "sending cmd: ";
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const auto start = at + marker.size();
        // A last line without a newline is taken to the end of the log: npos minus start is still
        // larger than what remains, and substr stops at the end.
        commands.push_back(log.substr(start, log.find('\n', start) - start));
    }
    return commands;
}

}  // namespace e2e
