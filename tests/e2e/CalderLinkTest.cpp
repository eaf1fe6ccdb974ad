// calder's receiver link against a real Brandel with the module simulator replaying a real log:
// login and a tagged reply, messages byte for byte as another terminal sees them, a refused
// password, a Brandel restart, the calder program's own start and stop, and the shipped
// definitions read and written through the link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <cjson/cJSON.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "AdvancedBasicField/CasterMonitor.h"
#include "AdvancedMessageTemplates/PositionProperty.h"
#include "BasicField/BasicField.h"
#include "BasicMessage/BasicMessage.h"
#include "BasicMessage/BasicMessageParser.h"
#include "BrandelHarness.h"
#include "ConfigurationManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "ImportExport/ImportExportManager.h"
#include "JSONRequest.h"
#include "HardValues.h"
#include "JsonText.h"
#include "LinkUnderTest.h"
#include "LogCapture.h"
#include "MessageManager.h"
#include "ParameterManager.h"
#include "Permission.h"
#include "PositionInTime/PositionInTimeManager.h"
#include "RecordingClient.h"
#include "SbfBlocks.h"
#include "StrangerPort.h"
#include "Template/Template.h"
#include "TemplateManager/TemplateManager.h"
#include "TerminalManager.h"
#include "TolkLineCheck.h"
#include "TolkSession.h"
#include "UserManagement.h"
#include "common.h"
#include "radio/AdapterConnection.h"

namespace {

using namespace std::chrono_literals;

// Brandel's frame checksum: rotate left by two and add each byte with exclusive or, rotate once more.
unsigned char frameChecksum(const std::string& bytes) {
    // The shift works on an int and the cast drops what went past eight bits: 0x81 becomes 0x206,
    // then 0x06, so the two top bits come back at the bottom.
    const auto rotl2 = [](unsigned char c) { return static_cast<unsigned char>((c << 2) | (c >> 6)); };
    unsigned char c = 0;
    for (const char b : bytes) {
        c = rotl2(c) ^ static_cast<unsigned char>(b);
    }
    // The closing rotation makes even a single byte differ from itself: for "A" (0x41) the loop
    // leaves 0x41 and this returns 0x05.
    return rotl2(c);
}

// Frames of one-byte-checksum messages cut off a terminal's output: identifier to bodies (payload
// and checksum, as the link's records carry them).
void cutFrames(std::string& buffer, std::map<std::string, std::vector<std::string>>& into) {
    // Five bytes are the frame header: two of identifier and three hex digits of length. Less than
    // that, or a frame cut short further down, stays in the buffer, so the caller can append more
    // input and call again.
    while (buffer.size() >= 5) {
        // Replies and errors are text ended by a line break, so they are dropped up to it instead
        // of being cut by their length. Without this branch the reply to an em line would land in
        // the map as a message called "RE".
        if (buffer.compare(0, 2, "RE") == 0 || buffer.compare(0, 2, "ER") == 0) {
            const auto end = buffer.find("\r\n");
            if (end == std::string::npos) return;
            buffer.erase(0, end + 2);
            continue;
        }
        // Line breaks left between frames would shift the header by a byte, so they go one at a
        // time before the next identifier is read.
        if (buffer[0] == '\r' || buffer[0] == '\n') {
            buffer.erase(0, 1);
            continue;
        }
        // The length is hexadecimal and counts the payload with its checksum: "01F" gives 31 bytes
        // of body.
        const std::size_t length = std::strtoul(buffer.substr(2, 3).c_str(), nullptr, 16);
        // One byte beyond the body belongs to the frame too: a length of 6 needs 5 + 6 + 1 = 12
        // bytes in the buffer. Until they are there nothing is taken off.
        if (buffer.size() < 5 + length + 1) return;
        into[buffer.substr(0, 2)].push_back(buffer.substr(5, length));
        buffer.erase(0, 5 + length + 1);
    }
}

// Gives each test its own directory, ports, simulator and Brandel, none shared with another test.
// The link is configured but not started here: a test calls startLink, or configures "under"
// itself, and then waits for the status it needs.
class CalderLinkTest : public ::testing::Test {
  protected:
    // The order matters: the ports are chosen first because the root is made with them, the
    // simulator must report ready before Brandel starts and connects to it, and Brandel must run
    // before a test starts the link.
    void SetUp() override {
        // Without the recorded log the macro marks the test skipped and leaves this function, so
        // the pointers below stay null. TearDown still runs then, and so does the rest of a
        // derived SetUp.
        ZEK_SHARED_DATA_OR_SKIP(data);
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        root = dir / "root";
        // Kept as a member so that a test can make the root a second time with the same ports and
        // password.
        rootOptions = {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                       std::to_string(sbfPort), "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                       "--tcp-port", std::to_string(tcpPort), "--tcp-password", "e2e-pw"};
        testsupport::makeRoot(root, rootOptions);
        // The simulator replays the recorded log, which is what lets tests compare the messages
        // they receive with the blocks of that same file.
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
                                  {"--pace", "1", "--replay", data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf",
                                   "--replay-streams"});
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    }

    // The link stops first, so it does not start reconnecting while Brandel goes down. The checks
    // on the pointers and on running() cover a skipped or failed SetUp and tests that have stopped
    // Brandel themselves.
    void TearDown() override {
        under.stop();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }

    // Extra settings are placed before the [log] heading and so belong to the [tolk] section; each
    // one has to bring its own line end, as "refused_retry_ms=1000\n" does. The two service ports
    // are picked anew at each call.
    std::string confText(const std::string& password, const std::string& tolkExtra = "") const {
        return fmt::format("[tolk]\nhost=127.0.0.1\nport={}\npasswd={}\ntimeout=5\nretry_min_ms=100\n"
                           "retry_max_ms=1000\n{}[log]\nconsole=true\nseverity=info\n[service]\nhttp_port={}\nws_port={}\n",
                           tcpPort, password, tolkExtra, testsupport::freeLoopbackPort(),
                           testsupport::freeLoopbackPort());
    }

    // Returns without waiting for a login. The configuration file is written before it is read,
    // and a test may pass a wrong password on purpose.
    void startLink(const std::string& password, const std::string& tolkExtra = "") {
        testsupport::writeFile(dir / "calder.conf", confText(password, tolkExtra));
        under.configure(dir / "calder.conf");
        under.start();
    }

    // Declared first and therefore destroyed last: the link, Brandel and the simulator, which are
    // declared below, are gone before the directory holding their files is removed.
    testsupport::TempDir dir{"calder-link"};
    std::string root;
    std::vector<std::string> rootOptions;
    // Brandel's terminal port, used by the link and by the terminals that tests open beside it.
    int tcpPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    LinkUnderTest under;
};

// Two terminals ask for the same messages, and the bodies that reach the link are looked up among
// the frames that the other terminal cut for itself.
TEST_F(CalderLinkTest, LogsInRepliesAndCarriesMessagesByteForByte) {
    startLink("e2e-pw");
    ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected && under.connected == 1; }, 60s))
        << under.status();

    // The tag has two parts: in "%41_1%" the 41 comes back as the client request id and the 1 as
    // the basic field id, which is how a reply finds its caller.
    EXPECT_EQ(under.link->pushRequest("%41_1%print,/par/com/c/id\r\n", false), ConnectionAdapter::eConnected);
    ASSERT_TRUE(waitFor([&] { return under.replyCount() != 0; }, 60s));
    const auto replies = under.replies();
    EXPECT_EQ(replies[0].sgsId, "RE");
    EXPECT_EQ(replies[0].sgsClientReqId, 41);
    EXPECT_EQ(replies[0].sgsBasicFieldId, 1);

    e2e::TcpLine other(tcpPort);
    ASSERT_TRUE(other.login("", "e2e-pw")) << other.received;
    // Both sides ask for each message at the same period, once through the link and once typed on
    // the plain terminal.
    for (const char* id : {"PV", "PG"}) {
        under.link->pushRequest(fmt::format("em,/cur/term,rvs/{}:1\r\n", id), false);
        other.send(fmt::format("em,/cur/term,rvs/{}:1\r\n", id));
    }
    std::map<std::string, std::vector<std::string>> seen;
    // The callback never reports that it is done, so reading goes on for the full 15 seconds while
    // the frames are cut off as they arrive.
    other.readFor(15s, [&] {
        cutFrames(other.received, seen);
        return false;
    });
    for (const char* id : {"PV", "PG"}) {
        // A message that never arrived gives an empty set here, because the map's index operator
        // makes the entry; the count of matches then fails the test.
        std::set<std::string> others(seen[id].begin(), seen[id].end());
        const auto records = under.messages(std::string("rvs/") + id);
        // Matches are counted rather than demanded of each record, since the two terminals start
        // and stop listening at different moments and see different ends of the stream.
        int matched = 0;
        for (const auto& record : records) {
            const std::string body = record.text();
            // Guards the next steps: back() and the shortened substr need at least the checksum
            // byte, and a message without any payload would prove nothing.
            ASSERT_GE(body.size(), 2u);
            // The checksum covers the identifier, the three length digits as received and the
            // payload, but not itself. That is why the last byte of the body is compared with a
            // sum over what stands before it.
            EXPECT_EQ(static_cast<unsigned char>(body.back()),
                      frameChecksum(id + record.sgsLenght + body.substr(0, body.size() - 1)))
                << id << " checksum";
            matched += others.count(body) != 0 ? 1 : 0;
        }
        EXPECT_GE(matched, 5) << id << ": " << records.size() << " records, " << others.size() << " frames seen";
    }
}

TEST_F(CalderLinkTest, AWrongPasswordIsRefusedAndARestartEndsConnectedAgain) {
    // The link starts with a password that Brandel refuses, so its first final state has to be the
    // refusal and not an endless retry that looks like a lost connection.
    startLink("not-it");
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::ePasswordIncorrect, 60s)) << under.status();
    // A new password (as the address endpoint gives it) is tried at once.
    under.link->setAddress("\"127.0.0.1\"", std::to_string(tcpPort), "e2e-pw");
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected, 60s)) << under.status();
    under.link->pushRequest("em,/cur/term,rvs/PV:1\r\n", false);
    // Two messages show that the stream is running before Brandel is taken away; otherwise the
    // replay checked at the end would have nothing to replay.
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/PV") >= 2; }, 60s));

    ASSERT_TRUE(brandel->stop().has_value());
    // The link has to notice the loss before Brandel comes back, so that the next login is a new
    // one and not the old status still standing.
    ASSERT_TRUE(waitFor([&] { return under.status() != ConnectionAdapter::eConnected; }, 30s));
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    // The refused attempt did not count as a connection: the login with the new password was the
    // first and the one after the restart is the second.
    ASSERT_TRUE(waitFor([&] { return under.connected == 2 && under.status() == ConnectionAdapter::eConnected; }, 60s))
        << under.status();
    // Counted after the reconnection, so the two further messages must come from the new session.
    // The test pushes no em line again; the link has to do that.
    const auto before = under.messageCount("rvs/PV");
    EXPECT_TRUE(waitFor([&] { return under.messageCount("rvs/PV") >= before + 2; }, 30s))
        << "the em line is replayed after the reconnection";
}

TEST_F(CalderLinkTest, AReceiverThatLostItsPasswordGetsItFromMakeRootAndTheRefusedLinkTriesAgain) {
    // The receiver saves an emptied password as an empty element.
    ASSERT_TRUE(brandel->stop().has_value());
    const std::string tolk = root + "/home/root/config/TolkConfig.xml";
    std::string text = testsupport::readFile(tolk);
    // Each search starts where the last one ended, which picks the password of the tcp element
    // inside net and not another pass element. A search that starts from npos finds nothing, so a
    // failure early in the chain carries through to the assertion.
    const auto tcp = text.find("<tcp>", text.find("<net>"));
    const auto open = text.find("<pass>", tcp);
    const auto close = text.find("</pass>", open);
    ASSERT_TRUE(tcp != std::string::npos && open != std::string::npos && close != std::string::npos);
    // The 7 is the length of "</pass>". For "<pass>abc</pass>" the opening is at 0 and the closing
    // at 9, so 9 + 7 - 0 = 16 characters are replaced, which is the whole element.
    text.replace(open, close + 7 - open, "<pass/>");
    testsupport::writeFile(tolk, text);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();

    // The extra setting keeps the pause after a refusal to a second, so the last wait of this test
    // has room for many tries.
    startLink("e2e-pw", "refused_retry_ms=1000\n");
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::ePasswordIncorrect, 60s)) << under.status();

    // What run.sh does at its next start: the root made again over the saved files.
    ASSERT_TRUE(brandel->stop().has_value());
    // The same options mean the same terminal port and password as before, so the address that the
    // running link holds is still the right one.
    testsupport::makeRoot(root, rootOptions);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    // A plain terminal tries the password first. When the link's wait fails later, this tells a
    // receiver that lost its password from a link that stopped trying.
    e2e::TcpLine line(tcpPort);
    EXPECT_TRUE(line.login("", "e2e-pw")) << line.received;
    // No new password reached the link: it logs in by trying again on its own.
    EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eConnected, 60s)) << under.status();
}

// A port of ours that hands each connection on to another (Brandel's terminal): what holds a
// dialer's port once another account has let it go.
class OurForward {
  public:
    // Takes the port, then starts one thread that accepts, and that thread starts a relay thread
    // for each connection. Check "bound" after construction: a port that could not be taken is
    // reported there and not by an exception.
    OurForward(int port, int target) : target(target) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        // Binding is repeated for up to 30 seconds because the former holder may still be letting
        // go of the port. If it never succeeds, listen is not called, accept fails at once and the
        // thread ends, so the destructor can still join it.
        bound =
            waitFor([&] { return ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0; }, 30s) &&
            ::listen(listener, 8) == 0;
        accepter = std::thread([this] {
            for (;;) {
                // Blocks until a client comes. The shutdown of the listener in the destructor
                // makes it fail, and that failure is what ends the thread.
                const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    return;
                const int b = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(static_cast<std::uint16_t>(this->target));
                // When the target takes no connection the client's socket is closed as well, so
                // the dialer sees its connection end and can try again. The forward itself goes on
                // accepting.
                if (::connect(b, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                    ::close(c);
                    ::close(b);
                    continue;
                }
                // The two lists are also used by the destructor. The lock is held to the end of
                // this round, so a pair of sockets and its relay are entered together.
                std::lock_guard<std::mutex> g(mutex);
                fds.push_back(c);
                fds.push_back(b);
                // The two descriptors are captured by value, as the variables of this round are
                // gone when the relay runs.
                relays.emplace_back([c, b] {
                    pollfd p[2] = {{c, POLLIN, 0}, {b, POLLIN, 0}};
                    char buffer[4096];
                    // There is no timeout: the relay sleeps until one side has data or ends. The
                    // destructor wakes it by shutting the sockets down, which makes them readable
                    // with nothing to read.
                    while (::poll(p, 2, -1) > 0) {
                        for (int i = 0; i < 2; ++i) {
                            // Nonzero covers hang-ups and errors as well as data. In those cases
                            // the read below returns zero or less and the relay ends.
                            if (p[i].revents == 0)
                                continue;
                            // Bytes read from side i go to side 1 - i, so one loop serves both
                            // directions. A closed side or a send that takes less than was read
                            // ends the whole relay, because passing on a stream with a gap would
                            // falsify it.
                            const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                            if (n <= 0 ||
                                ::send(p[1 - i].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                                return;
                        }
                    }
                });
            }
        });
    }
    // The accepting thread is stopped and joined first, so no relay can be added while the lists
    // are walked. Then the sockets are shut down to wake the relays, the relays are joined, and
    // the descriptors are closed last.
    ~OurForward() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        accepter.join();
        std::lock_guard<std::mutex> g(mutex);
        for (const int fd : fds)
            ::shutdown(fd, SHUT_RDWR);
        for (auto& t : relays)
            t.join();
        // Closed here and not by the relays: a descriptor closed while its relay still polled it
        // could be given out again for something else, and the relay would then read from that.
        for (const int fd : fds)
            ::close(fd);
    }
    // True once the port is bound and listening. It is set in the constructor before the thread
    // starts and does not change afterwards.
    bool bound = false;

  private:
    int target;
    int listener = -1;
    std::thread accepter;
    std::mutex mutex;
    // Holds both ends of each relayed connection, the client's and then the target's, until the
    // destructor closes them.
    std::vector<int> fds;
    std::vector<std::thread> relays;
};

// Every dialer of calder at a port another account holds (listening on all addresses, with a
// login prompt to draw the password): the receiver link, the downloads' terminal session, the
// radio's link and the caster monitor send it no byte and answer their errors; once the account
// lets go and ours holds the port, each serves, the link within its back-off.
TEST_F(CalderLinkTest, NoDialerSendsAByteToAnotherAccountsPortAndEachServesOnceItLetsGo) {
    // Holding a port under another account is not possible on each machine. In CI that counts as a
    // failure, so the check cannot drop out unnoticed; elsewhere the test is skipped with the
    // reason.
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    const int port = testsupport::freeLoopbackPort();
    const std::string portText = std::to_string(port);
    testsupport::StrangerPort stranger;
    std::string problem;
    ASSERT_TRUE(stranger.start("0.0.0.0", port, problem, "Login: \r\nPassword: ")) << problem;
    // Written out here instead of through confText, because the link must dial the stranger's port
    // and not Brandel's.
    testsupport::writeFile(
        dir / "calder.conf",
        fmt::format("[tolk]\nhost=127.0.0.1\nport={}\npasswd=e2e-pw\ntimeout=5\nretry_min_ms=100\n"
                    "retry_max_ms=1000\n[log]\nconsole=true\nseverity=info\n",
                    port));
    under.configure(dir / "calder.conf");
    under.start();
    // Three connections mean that the link dialed, left without a login and came back at least
    // twice, so the byte count below covers its retries too.
    ASSERT_TRUE(waitFor([&] { return stranger.count().connections >= 3; }, 60s)) << "the link tried again";
    EXPECT_NE(under.status(), ConnectionAdapter::eConnected);
    EXPECT_EQ(under.connected, 0);
    EXPECT_NE(under.link->pushRequest("%41_1%print,/par/com/c/id\r\n", true), ConnectionAdapter::eConnected);

    using std::chrono::milliseconds;
    const std::vector<std::string> query = {"%9%print,/par/com/c/id\r\n"};
    // The short limits suit a session that should end in nothing: it must give no answer instead
    // of waiting for the prompt to lead somewhere.
    EXPECT_FALSE(zek::rweb::tolkSession("127.0.0.1", portText, "e2e-pw", query, milliseconds(500),
                                        milliseconds(5000)));
    EXPECT_THROW(AdapterConnection("tcp:127.0.0.1:" + portText, milliseconds(500)), std::runtime_error);
    ntrip::caster::monitor::HttpClient caster;
    std::string page;
    EXPECT_NE(caster.getURL("http://127.0.0.1:" + portText + "/admin?mode=stats", page), 0);
    const auto count = stranger.count();
    // Six is the three tries of the link and one each from the terminal session, the radio's link
    // and the caster monitor. It proves that each of them really reached the port, without which
    // zero bytes would mean little.
    EXPECT_GE(count.connections, 6u);
    EXPECT_EQ(count.bytes, 0u) << "a dialer sent the account bytes (a login, a password, a request)";

    stranger.stop();
    // The same port number now belongs to this process and leads to Brandel's real terminal.
    // Nothing is configured again, so each dialer has to find the change by itself.
    OurForward ours(port, tcpPort);
    ASSERT_TRUE(ours.bound);
    // The count of one also shows that none of the earlier tries was taken for a login.
    EXPECT_TRUE(
        waitFor([&] { return under.status() == ConnectionAdapter::eConnected && under.connected == 1; }, 60s))
        << under.status();
    const auto answer = zek::rweb::tolkSession("127.0.0.1", portText, "e2e-pw", query, milliseconds(1000),
                                               milliseconds(20000));
    ASSERT_TRUE(answer.has_value());
    // The tag sent with the query stands in the reply, which shows that the text is Brandel's
    // answer to this line and not just a prompt or a greeting.
    EXPECT_NE(answer->find("%9%"), std::string::npos) << *answer;
    EXPECT_NO_THROW(AdapterConnection("tcp:127.0.0.1:" + portText, milliseconds(500)));
}

TEST_F(CalderLinkTest, TheProgramLogsInAndEndsWithZeroOnSigterm) {
    testsupport::writeFile(dir / "calder.conf", confText("e2e-pw"));
    // Runs the built program as a child, with the same configuration that the in-process link gets
    // in the other tests.
    testsupport::ChildProcess calder({CALDER_PATH, "--config", dir / "calder.conf"}, {}, dir.path());
    ASSERT_TRUE(calder.waitForOutput("Receiver link logged in", 60s)) << calder.out() << calder.err();
    calder.signal(SIGTERM);
    // Zero means that the program handled the signal and ended by itself; a process killed by
    // SIGTERM would not report an exit code of zero.
    EXPECT_EQ(calder.wait(30s), 0) << calder.out() << calder.err();
    EXPECT_EQ(calder.out().find("e2e-pw"), std::string::npos) << "the terminal password is never logged";
}

// The shipped definitions, as make-root placed them, against the same Brandel: every field read
// as the web API will read it and rendered as its type, and a write round trip of each writable
// type with the original value put back.
class CalderObjectModelTest : public CalderLinkTest {
  protected:
    void SetUp() override {
        CalderLinkTest::SetUp();
        // The base's skip or fatal assertion leaves only the base's SetUp, so it has to be asked
        // for here. Going on would start a link to a Brandel that is not there.
        if (IsSkipped() || HasFatalFailure()) return;
        startLink("e2e-pw");
        ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected; }, 60s)) << under.status();
        auto& manager = TemplateManager::getInstance();
        // Set as soon as the manager exists, so TearDown clears it even when one of the assertions
        // below ends SetUp early.
        madeTemplates = true;
        // The manager is one object for the whole test program, so the fields of an earlier test
        // may still be in it.
        manager.basicFields().clear();
        ASSERT_GT(TemplateManager::loadFieldDefinitions(root + "/home/root/application/etc/calder/basic_fields",
                                                        manager.basicFields(), 0),
                  0);
        manager.loadCustomSignalBasicFields();
    }

    void TearDown() override {
        // A skipped test made no template manager: one made here would outlive the log it writes
        // to at the program's exit.
        if (madeTemplates)
            TemplateManager::getInstance().basicFields().clear();
        CalderLinkTest::TearDown();
    }

    // Sends the object's lines for the command, tagged, and gives the replies in line order. A long
    // reply comes as several records under one tag: a tagged line sent after them closes them.
    std::vector<ReceiverResponse::Response> run(TBasicObject& object, TBasicObject::ECommandType command,
                                                const std::string& value = {}, const std::string& body = {}) {
        // Both are filled by the call. An error text fails the test without stopping it, and
        // whatever lines were made are still sent.
        std::string tag;
        std::string err;
        const auto lines = object.getTOLKString(command, object.getName(), value, body, tag, err, "", "", "");
        EXPECT_TRUE(err.empty()) << object.getName() << ": " << err;
        return send(lines, object.getName());
    }

    // Each line is tagged with the call's number and its own index. The first call of a test takes
    // 101 and sends "%101_0%", "%101_1%" and so on, then closes with "%102_0%". Replies are sorted
    // out by these numbers, so other traffic on the link does not disturb them.
    std::vector<ReceiverResponse::Response> send(const std::vector<std::string>& lines, const std::string& what) {
        const int uid = ++nextUid;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            under.link->pushRequest(fmt::format("%{}_{}%{}", uid, i, lines[i]), false);
        }
        // The receiver works its lines off in order, so the reply to this extra print means that
        // the replies to the lines before it are complete. Waiting for a count of records would
        // not do, as one line may bring several.
        const int closing = ++nextUid;
        under.link->pushRequest(fmt::format("%{}_0%print,/par/pos/elm\r\n", closing), false);
        std::vector<ReceiverResponse::Response> mine;
        EXPECT_TRUE(waitFor(
            [&] {
                for (const auto& r : under.replies()) {
                    if (r.sgsClientReqId == closing) return true;
                }
                return false;
            },
            30s));
        for (const auto& r : under.replies()) {
            // Replies of earlier calls stay in the list, and the closing line has a number of its
            // own; both are passed over here.
            if (r.sgsClientReqId != uid) continue;
            // Neighbouring records with the same index are parts of one long reply: their data is
            // joined to the first, so the caller sees one entry for each line sent.
            if (!mine.empty() && mine.back().sgsBasicFieldId == r.sgsBasicFieldId) {
                mine.back().data.insert(mine.back().data.end(), r.data.begin(), r.data.end());
            } else {
                mine.push_back(r);
            }
        }
        // Fewer entries mean that a line went unanswered, more that the parts of a reply did not
        // come together. The check is not fatal, so a caller has to look at the size before it
        // uses an index.
        EXPECT_EQ(mine.size(), lines.size()) << what << ": " << (lines.empty() ? "" : lines[0]);
        return mine;
    }

    // Reads the object and stores its reply as the request layer will: "ER" 3 marks it unsupported.
    std::string read(TBasicObject& object) {
        // Fields defined with the list command are read with it and the others with print.
        const auto command = object.getRequest() == TBasicObject::ectList ? TBasicObject::ectList : TBasicObject::ectPrint;
        return store(object, run(object, command));
    }

    // Returns the reply as its identifier and text, such as "RE 10", for the tests to look at, and
    // leaves the value in the object for jsonText to render. An error other than 3 changes nothing
    // in the object.
    static std::string store(TBasicObject& object, const std::vector<ReceiverResponse::Response>& replies) {
        // An object is read with one line, so another number of replies means that there is no
        // answer to store.
        if (replies.size() != 1) return "none";
        if (replies[0].sgsId == "RE") {
            object.setSupported(true);
            object.setValue(replies[0].text());
        } else if (replies[0].text().rfind("{3,", 0) == 0) {
            object.setSupported(false);
        }
        return replies[0].sgsId + " " + replies[0].text();
    }

    // The last number taken. Each send uses two, one for its lines and one for the closing print.
    int nextUid = 100;
    bool madeTemplates = false;
};

TEST_F(CalderObjectModelTest, EveryShippedFieldReadsAndRendersAsItsType) {
    // These paths are allowed to be unsupported and not required to be: a path from this list that
    // Brandel does answer goes through the type checks like the others.
    const std::set<std::string> lockLists{"Receiver/Satellites/Lock/GPS/L1C", "Receiver/Satellites/Lock/GPS/L5",
                                          "Receiver/Satellites/Lock/Galileo/E6", "Receiver/Satellites/Lock/QZSS/L1C",
                                          "Receiver/Satellites/Lock/QZSS/L5",   "Receiver/Satellites/Lock/GPS/L1CD",
                                          "Receiver/Satellites/Lock/GPS/L5Q",   "Receiver/Satellites/Lock/Galileo/E6B",
                                          "Receiver/Satellites/Lock/QZSS/L1CD", "Receiver/Satellites/Lock/QZSS/L5Q"};
    int read = 0;
    for (auto& [key, object] : TemplateManager::getInstance().basicFields()) {
        // Event fields are never read: the web API answers them from what it wrote.
        if (object->getRequest() == TBasicObject::ectEvent) continue;
        // The counter above has the same name as the method, hence the "this->".
        const std::string reply = this->read(*object);
        ++read;
        const std::string rendered = jsonText(*object);
        SCOPED_TRACE(key + ": " + reply + " -> " + rendered);
        // Error 3 has already made store() mark the field unsupported, and such a field has to
        // render as null instead of an old or empty value.
        if (reply.rfind("ER {3,", 0) == 0) {
            EXPECT_TRUE(lockLists.count(key)) << "a path Brandel lacks";
            EXPECT_EQ(rendered, "null");
            continue;
        }
        if (key == "Receiver/Ntrip/SourceTable" && reply.rfind("ER {51,", 0) == 0) {
            // No caster answers here: the print says so, and there is nothing to render.
            EXPECT_EQ(rendered, "null");
            continue;
        }
        // From here on any other error fails the test and ends it, as the checks below need a
        // value.
        ASSERT_EQ(reply.substr(0, 2), "RE");
        if (reply == "RE ") {
            // Nothing to show (no caster table here): nothing to render.
            EXPECT_EQ(rendered, "null");
            continue;
        }
        auto* field = dynamic_cast<BasicField*>(object.get());
        // An object that is no BasicField has no type to ask for; it is expected to render as true
        // or false.
        const std::string type = field != nullptr ? field->getType() : "hidden";
        // The first character is enough to tell the JSON kinds apart. The question mark stands for
        // an empty rendering and fits none of the branches.
        char kind = rendered.empty() ? '?' : rendered[0];
        // A number begins with a digit or a minus sign, so a value put in quotes by mistake fails
        // here.
        if (type == "Integer" || type == "Float") {
            EXPECT_TRUE(kind == '-' || (kind >= '0' && kind <= '9'));
        } else if (type == "Boolean" || type == "hidden") {
            EXPECT_TRUE(rendered == "true" || rendered == "false");
        } else if (type == "List" || type == "Object") {
            EXPECT_EQ(kind, '{');
        } else if (type.size() > 1 && (type[0] == '[' || type == "Array") && type != "[Message") {
            EXPECT_EQ(kind, '[');
        } else {
            EXPECT_EQ(kind, '"');
        }
    }
    // A lower limit on the fields read, so the test cannot pass on an empty or nearly empty set of
    // definitions.
    EXPECT_GE(read, 30);
}

TEST_F(CalderObjectModelTest, AWriteOfEachWritableTypeRoundTrips) {
    // The value is what a client would send as JSON and the other text what a later read must
    // render. They differ for an object: its members go out as receiver, name, antenna and come
    // back in the order name, antenna, receiver.
    struct Case {
        const char* key;
        const char* value;
        const char* expect;
    } cases[] = {
        {"Receiver/Position/ElevationMask", "12", "12"},
        {"Receiver/Base/SentryBorder", "0.75", "0.75"},
        {"Receiver/Position/SbasCorrections", "true", "true"},
        {"Receiver/Ntrip/Mountpoint", "\"MOUNT1\"", "\"MOUNT1\""},
        {"Receiver/Base/CmrDescriptionParts", "{\"receiver\":\"Quor\",\"name\":\"BASE1\",\"antenna\":\"ANT\"}",
         "{\"name\":\"BASE1\",\"antenna\":\"ANT\",\"receiver\":\"Quor\"}"},
        {"Receiver/Satellites/Lock/GPS/L5Q", "true", "true"},
        // The list as read, its first element turned over.
        {"Receiver/Position/GpsSatellites", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto object = TemplateManager::getInstance().getBasicField(c.key);
        ASSERT_TRUE(object);
        // Reading first fetches the receiver's present value, which is kept as the original and
        // written back at the end.
        ASSERT_EQ(read(*object).substr(0, 2), "RE");
        const std::string original = jsonText(*object);
        std::string value = c.value;
        std::string expect = c.expect;
        if (value.empty()) {
            // The list case needs a first element that is on, because the next step replaces
            // exactly those six characters: "[true,true]" becomes "[false," and "true]", so
            // "[false,true]".
            ASSERT_EQ(original.rfind("[true,", 0), 0U) << original;
            value = expect = "[false," + original.substr(6);
        }
        const auto written = run(*object, TBasicObject::ectSet, value, "{}");
        ASSERT_EQ(written.size(), 1U);
        EXPECT_EQ(written[0].sgsId, "RE") << written[0].text();
        // Rendering shows what the object has stored, so the new value has to be read from the
        // receiver again before it is compared.
        ASSERT_EQ(read(*object).substr(0, 2), "RE");
        EXPECT_EQ(jsonText(*object), expect);
        // Back as it was.
        const auto restored = run(*object, TBasicObject::ectSet, original, "{}");
        ASSERT_EQ(restored.size(), 1U);
        EXPECT_EQ(restored[0].sgsId, "RE") << restored[0].text();
        read(*object);
        EXPECT_EQ(jsonText(*object), original);
    }
}

// The shipped templates through the real template manager, reading make-root's files, against the
// same Brandel: what a web read and write of each template sends and renders.
class CalderTemplateTest : public CalderObjectModelTest {
  protected:
    // Calls the link fixture's SetUp and passes over that of its direct base, which loads the
    // field definitions by hand; here the template manager loads its own from the configured
    // paths.
    void SetUp() override {
        CalderLinkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // make-root's own settings: its paths into the root and the terminal it logs in to.
        under.configure(root + "/etc/calder/calder.conf");
        under.start();
        ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected; }, 60s)) << under.status();
        // Made anew after the configuration was read, because an instance left from an earlier
        // test would hold the paths and templates of another root.
        TemplateManager::resetInstance();
        ASSERT_TRUE(TemplateManager::getInstance().isInitialized());
    }

    // The manager is dropped before the link and the directory its definitions came from. As in
    // SetUp, the direct base is passed over.
    void TearDown() override {
        TemplateManager::resetInstance();
        CalderLinkTest::TearDown();
    }

    // One object of a template together with its member path in the rendering and the reply it
    // got. The reply begins with "none" when no line was sent, followed by the reason.
    struct Read {
        std::shared_ptr<TBasicObject> object;
        std::string path;
        std::string reply;
    };

    // A read of the template for the group as the request layer makes it: the objects the group
    // may read, their lines tagged and sent, the replies stored in the objects.
    std::vector<Read> get(Template& t, std::uint16_t group, std::vector<std::string>& errors) {
        // Each entry pairs an object with two texts: the first is the value to write and the
        // second the path of the member in the template's JSON.
        TBasicObjectsList collected;
        bool taken = false;
        const auto request = std::make_shared<JSONRequest>(t.getName(false), "GET", "");
        t.getAllBasicObjects(collected, t.getPropertiesList(), "", errors, taken, request, group, nullptr);
        std::vector<Read> out;
        for (const auto& [object, texts] : collected) {
            std::string text1;
            std::string text2;
            // The value is handed on for a read as well. An object that yields no line is kept in
            // the result with the reason, so callers can tell it from one that was refused by the
            // receiver.
            const auto lines = t.getTOLK(object, Permission::eptGet, texts.first, "", text1, text2, "", "");
            if (lines.empty()) {
                out.push_back({object, texts.second, "none " + text2});
                continue;
            }
            out.push_back({object, texts.second, store(*object, send(lines, t.getName(false)))});
        }
        return out;
    }

    static std::string render(Template& t, std::uint16_t group) {
        TDocument doc;
        // Rendering takes the template's own mutex, as the same template object is handed out by
        // the manager to whoever asks for it.
        std::lock_guard<std::mutex> guard(t.renderMutex());
        return t.getJSON(doc, group);
    }

    // The member at a collected path ("cmr/whole") of a rendering, or nothing.
    static const TValue* member(const TValue& root, const std::string& path) {
        // Goes down one name at a time: "cmr/whole" looks up "cmr" and then "whole" inside it. The
        // result points into the given document and is valid as long as that is.
        const TValue* at = &root;
        std::size_t from = 0;
        while (from <= path.size()) {
            const auto slash = path.find('/', from);
            const std::string name = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            // The object check has to come first, since RapidJSON may only be asked for a member
            // of an object. A path that goes on below a plain value therefore gives nothing.
            if (!at->IsObject() || !at->HasMember(name.c_str())) return nullptr;
            at = &(*at)[name.c_str()];
            if (slash == std::string::npos) break;
            from = slash + 1;
        }
        return at;
    }

    // True when the template renders its one entry's content without a member around it.
    static bool plain(Template& t) {
        const auto entries = t.getPropertiesList();
        const std::string name = t.getName(false);
        // The last part of the template's name decides: "/par/outputs/tcpOutput" counts as plain
        // when its single entry is called "tcpOutput". A name without a slash is compared whole,
        // because npos + 1 is 0.
        return entries.size() == 1 && entries[0]->getName() == name.substr(name.rfind('/') + 1);
    }

    // A reply of "RE" alone is not enough: an empty one renders as null, and there is then no
    // value to look for in the template's JSON.
    static bool answered(const Read& r) { return r.reply.rfind("RE", 0) == 0 && jsonText(*r.object) != "null"; }
};

TEST_F(CalderTemplateTest, EveryShippedParameterTemplateReadsForAdminAndGuestAsItsRightsSay) {
    auto& manager = TemplateManager::getInstance();
    const auto names = manager.getParameterTemplatesNames("", false);
    // A lower limit, so a directory that was not found or only half loaded does not pass as a
    // short run.
    ASSERT_GE(names.size(), 60U);
    int checked = 0;
    int members = 0;
    int guestMembers = 0;
    for (const auto& name : names) {
        const auto t = manager.getTemplate(name);
        ASSERT_TRUE(t) << name;
        // Radio modem settings go to the modem, not to the receiver's terminal.
        if (t->getType() != Template::ettParameter) continue;
        SCOPED_TRACE(name);
        std::vector<std::string> errors;
        const auto reads = get(*t, Permission::epgAdmin, errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        const std::string adminText = render(*t, Permission::epgAdmin);
        TDocument admin;
        // The text may be empty when nothing was answered, and parsing then fails. The error is
        // looked at only once there is an answered value to find.
        admin.Parse(adminText.c_str());
        if (plain(*t)) {
            if (answered(reads.at(0))) {
                // A plain template has no member to look up, so its whole text must equal the
                // rendering of its one object.
                EXPECT_EQ(adminText, jsonText(*reads[0].object));
            }
        } else {
            for (const auto& r : reads) {
                if (!answered(r)) continue;
                ASSERT_FALSE(admin.HasParseError()) << adminText;
                const TValue* v = member(admin, r.path);
                ASSERT_TRUE(v) << r.path << " in " << adminText;
                // Both sides go through the same renderer, so a difference lies in the value and
                // not in blanks or number format.
                EXPECT_EQ(jsonText(*v), jsonText(*r.object)) << r.path;
                ++members;
            }
        }
        // Guest: exactly what its rights let it read, nothing else.
        std::vector<std::string> refused;
        std::set<std::string> granted;
        TBasicObjectsList collected;
        bool taken = false;
        const auto request = std::make_shared<JSONRequest>(name, "GET", "");
        // Nothing is sent for the guest. The objects still hold what the admin's read stored, and
        // this call only finds out which paths the guest's rights let through.
        t->getAllBasicObjects(collected, t->getPropertiesList(), "", refused, taken, request, Permission::epgGuest,
                              nullptr);
        for (const auto& [object, texts] : collected) granted.insert(texts.second);
        const std::string guestText = render(*t, Permission::epgGuest);
        TDocument guest;
        guest.Parse(guestText.c_str());
        for (const auto& r : reads) {
            if (!answered(r) || plain(*t)) continue;
            // An empty text is no JSON, so it is ruled out before the document is searched.
            const bool shown = !guestText.empty() && member(guest, r.path) != nullptr;
            // Checks both directions: a granted member has to be shown, and one that is not
            // granted must not be, even though its value is known from the admin's read.
            EXPECT_EQ(shown, granted.count(r.path) != 0) << r.path << " for guest: " << guestText;
            guestMembers += shown ? 1 : 0;
        }
        if (granted.empty()) {
            EXPECT_EQ(guestText, "") << "guest may read nothing here";
        }
        ++checked;
    }
    // These limits keep the loop from passing without work: without them a run where no member was
    // answered would raise no complaint.
    EXPECT_GE(members, 25);
    EXPECT_GE(guestMembers, 8);
    EXPECT_GE(checked, 60);
}

TEST_F(CalderTemplateTest, AdminsReadingPostedBackIsAnsweredLineByLineAndReadsTheSame) {
    auto& manager = TemplateManager::getInstance();
    // The file is read for its keys only: each top-level name is a template, which is then taken
    // from the manager.
    cJSON* file = cJSON_Parse(testsupport::readFile(root + "/home/root/application/etc/calder/templates/receiver.json").c_str());
    ASSERT_TRUE(file);
    int posted = 0;
    int lines = 0;
    for (cJSON* entry = file->child; entry != nullptr; entry = entry->next) {
        const std::string name = entry->string;
        SCOPED_TRACE(name);
        const auto t = manager.getTemplate(name);
        ASSERT_TRUE(t);
        std::vector<std::string> errors;
        const auto reads = get(*t, Permission::epgAdmin, errors);
        // The admin's rendering is the body that will be posted back, as a client does that reads,
        // edits and saves.
        const std::string before = render(*t, Permission::epgAdmin);
        cJSON* body = cJSON_Parse(before.c_str());
        // No JSON means that nothing was rendered, so there is nothing to post for this template.
        if (body == nullptr) continue;
        // Written back without the fields the receiver only reports, and without the outputs whose
        // read (the receiver's text) is not what their write takes (a message list, a set list, a
        // file name): ports, message set lists, the current port and log files.
        const std::set<int> readIsNoWrite{0, 1, 4, 5};
        for (const auto& r : reads) {
            if (r.object->getReadOnly() != "True" && readIsNoWrite.count(r.object->getAlt()) == 0) continue;
            cJSON* parent = body;
            std::string path = r.path;
            // Walks down to the object that holds the last name: for "cmr/whole" the parent
            // becomes "cmr" and the path is cut to "whole". A name that is absent makes the parent
            // null and ends the walk.
            for (auto slash = path.find('/'); slash != std::string::npos && parent; slash = path.find('/')) {
                parent = cJSON_GetObjectItemCaseSensitive(parent, path.substr(0, slash).c_str());
                path.erase(0, slash + 1);
            }
            if (parent) cJSON_DeleteItemFromObjectCaseSensitive(parent, path.c_str());
        }
        // cJSON hands over the printed text, which has to be given back with its own free function
        // once it is copied.
        char* printed = cJSON_PrintUnformatted(body);
        const std::string bodyText = printed;
        cJSON_free(printed);
        TBasicObjectsList collected;
        bool taken = false;
        const auto request = std::make_shared<JSONRequest>(name, "POST", bodyText);
        // The parsed body goes along here, where a read passes null. It is needed for the
        // collecting alone; the steps after it work with its printed text, so it can be deleted
        // right away.
        t->getAllBasicObjects(collected, t->getPropertiesList(), "", errors, taken, request, Permission::epgAdmin, body);
        cJSON_Delete(body);
        // Admin may only read this one, or it holds nothing the receiver takes.
        if (collected.empty()) continue;
        EXPECT_TRUE(errors.empty()) << errors.front();
        std::map<std::string, std::string> written;
        for (const auto& [object, texts] : collected) {
            std::string text1;
            std::string text2;
            const auto out = t->getTOLK(object, Permission::eptPost, texts.first, bodyText, text1, text2, "", "");
            // An empty result means that the template refuses to write a value that it rendered
            // itself.
            EXPECT_FALSE(out.empty()) << texts.second << " = " << texts.first << ": " << text2;
            const auto replies = send(out, texts.second);
            for (const auto& reply : replies) {
                EXPECT_EQ(reply.sgsId, "RE") << texts.second << ": " << out[0] << " " << reply.text();
                ++lines;
            }
            // Remembers what was sent under each path, so the new reading can be compared value by
            // value.
            written[texts.second] = texts.first;
        }
        get(*t, Permission::epgAdmin, errors);
        const std::string after = render(*t, Permission::epgAdmin);
        TDocument doc;
        doc.Parse(after.c_str());
        ASSERT_FALSE(doc.HasParseError()) << after;
        for (const auto& [path, value] : written) {
            const TValue* v = member(doc, path);
            ASSERT_TRUE(v) << path << " in " << after;
            TDocument sent;
            sent.Parse(value.c_str());
            // The sent text is parsed and rendered again before it is compared, so spacing and
            // number format cannot make a difference.
            EXPECT_EQ(jsonText(*v), jsonText(sent)) << path;
        }
        ++posted;
    }
    cJSON_Delete(file);
    // Both counts guard against a loop in which each template was skipped for having no body or
    // nothing to write.
    EXPECT_GE(posted, 4);
    EXPECT_GE(lines, 10);
}

TEST_F(CalderTemplateTest, AMessageSetWrittenToAPortIsReadBackByItsName) {
    auto& manager = TemplateManager::getInstance();
    auto output = manager.getBasicField("Receiver/Outputs/TcpOutput");
    ASSERT_TRUE(output);
    const auto t = manager.getTemplate("/par/outputs/tcpOutput");
    ASSERT_TRUE(t);
    // Sends a value through the template as a web write would, and gives back the lines it
    // produced so that a test can check them literally.
    const auto write = [&](const std::string& value) {
        std::string text1;
        std::string text2;
        const auto lines = t->getTOLK(output, Permission::eptPost, value, value, text1, text2, "", "");
        EXPECT_TRUE(text2.empty()) << text2;
        for (const auto& reply : send(lines, value)) {
            EXPECT_EQ(reply.sgsId, "RE") << reply.text();
        }
        return lines;
    };
    // The read fills the object with the receiver's present list of messages; the rendering then
    // has to turn that list back into the name of a set.
    const auto readName = [&] {
        std::vector<std::string> errors;
        const auto reads = get(*t, Permission::epgAdmin, errors);
        EXPECT_EQ(reads.size(), 1U);
        return render(*t, Permission::epgAdmin);
    };

    // Writing a set first clears the port with dm and then asks for its messages one by one.
    // Without the dm the messages of the former set would stay on and the port would match no set
    // when it is read.
    const auto lines = write("\"Satellites\"");
    EXPECT_EQ(lines, (std::vector<std::string>{"dm,/dev/tcp/a\r\n", "em,dev/tcp/a,rvs/EL:1.000000\r\n",
                                               "em,dev/tcp/a,rvs/AZ:1.000000\r\n"}));
    EXPECT_EQ(readName(), "\"Satellites\"");

    // One message added behind the template's back makes the port differ from each known set, and
    // the read must say so instead of keeping the name last written.
    const auto more = send({"em,/dev/tcp/a,rvs/PV:1\r\n"}, "one more");
    ASSERT_EQ(more.size(), 1U);
    EXPECT_EQ(more[0].sgsId, "RE") << more[0].text();
    EXPECT_EQ(readName(), "\"User Defined\"");

    // The set without messages is just the clearing line.
    EXPECT_EQ(write("\"None\""), std::vector<std::string>{"dm,/dev/tcp/a\r\n"});
    EXPECT_EQ(readName(), "\"None\"");

    // A name that is no set sends nothing.
    std::string text1;
    std::string text2;
    EXPECT_TRUE(t->getTOLK(output, Permission::eptPost, "\"Nothing\"", "\"Nothing\"", text1, text2, "", "").empty());
    EXPECT_EQ(text2, "Output message set not found");
}

// The satellite index Brandel gives an SBF SVID (GLONASS aside, which SI carries as FreqNr + 37).
int satelliteIndex(int svid) {
    // Each range is moved by a fixed amount: 63 gives 62, 141 gives 203, 178 gives 107 and 198
    // gives 141. An SVID outside the ranges is its own index, so 12 stays 12.
    if (svid == 62) return 70;
    if (svid >= 63 && svid <= 68) return svid - 1;
    if (svid >= 141 && svid <= 177) return svid + 62;
    if (svid >= 178 && svid <= 180) return svid - 71;
    if (svid >= 181 && svid <= 187) return svid + 12;
    if (svid >= 191 && svid <= 197) return svid - 22;
    if (svid >= 198 && svid <= 215) return svid - 57;
    if (svid >= 216 && svid <= 222) return svid - 40;
    if (svid >= 223 && svid <= 232) return svid - 113;
    if (svid >= 233 && svid <= 240) return svid + 12;
    if (svid >= 241 && svid <= 245) return svid - 1;
    return svid;
}

struct ChannelSat {
    int index;  // as SI carries it
    // Tells which satellites took their index from the frequency number; the test counts them to
    // see that this case occurred.
    bool glonass;
    int elevation;  // as EL carries it
    int azimuth;    // as AZ carries it
};

// The satellites of every ChannelStatus block of an SBF file, decoded here from the block layout.
std::vector<std::vector<ChannelSat>> channelStatusBlocks(const std::string& file) {
    const std::string bytes = testsupport::readFile(file);
    // A char may be negative, so a byte such as 0xAD is turned into 173 before it is used in
    // arithmetic.
    const auto u8 = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    // Low byte first: the bytes AD 0F give 0x0FAD, which is 4013, the number of the ChannelStatus
    // block.
    const auto u16 = [&](std::size_t at) { return u8(at) | u8(at + 1) << 8; };
    std::vector<std::vector<ChannelSat>> blocks;
    // Goes through the file byte by byte until a block header fits. The limit of eight bytes
    // leaves room for the length field that is read next.
    for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
        if (bytes[at] != '$' || bytes[at + 1] != '@') continue;
        const std::size_t length = u16(at + 6);
        // The block number is in the low 13 bits of the identifier and the revision in the three
        // above, hence the mask. A length too small for the fixed part or past the end of the file
        // means that the two sync characters were met by chance; the search then goes on with the
        // next byte.
        if (length < 20 || at + length > bytes.size() || (u16(at + 4) & 0x1fff) != 4013) continue;
        // The fixed part tells how many satellites follow and how long the two kinds of sub-blocks
        // are. The lengths are taken from the file because they may grow with a revision of the
        // block.
        const std::size_t n = u8(at + 14);
        const std::size_t sb1 = u8(at + 15);
        const std::size_t sb2 = u8(at + 16);
        std::vector<ChannelSat> sats;
        // The first satellite sub-block starts right after the 20 bytes of the fixed part.
        std::size_t p = at + 20;
        // The loop ends at the block's end even if the count promises more. Ten bytes are the
        // least a sub-block needs, since the byte at offset 9 is read below.
        for (std::size_t i = 0; i < n && p + sb1 <= at + length && sb1 >= 10; ++i) {
            const int svid = u8(p);
            const int freqNr = u8(p + 1);
            // The azimuth is in the low nine bits; the rest of the word means something else.
            const int azimuth = u16(p + 4) & 0x1ff;
            const int elevation = static_cast<signed char>(bytes[p + 8]);
            // These satellites are numbered by slot in SBF but reported by frequency number in SI:
            // a FreqNr of 8 gives 45, whatever the slot is.
            const bool glonass = (svid >= 38 && svid <= 68);
            // Brings the values to the form of EL and AZ: an elevation of -128, which means none,
            // becomes 127; an azimuth of 511, also none, becomes 255; others are halved to fit a
            // byte, so 250 degrees become 125.
            sats.push_back({glonass ? freqNr + 37 : satelliteIndex(svid), glonass, elevation == -128 ? 127 : elevation,
                            azimuth == 511 ? 255 : azimuth / 2});
            // A satellite is followed by its channel states, whose number is at offset 9. With
            // lengths of 12 and 8 and two states, the next satellite starts 12 + 2 * 8 = 28 bytes
            // on.
            p += sb1 + static_cast<std::size_t>(u8(p + 9)) * sb2;
        }
        blocks.push_back(std::move(sats));
        // One less than the length, because the loop adds one: the search continues at the first
        // byte after this block.
        at += length - 1;
    }
    return blocks;
}

std::vector<int> sliced(BasicMessage& message, const std::string& body, const std::string& member) {
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    // The link's records keep the checksum byte at the end. Left on, it would be sliced as one
    // more satellite.
    if (message.getChecksum() && !bytes.empty()) bytes.pop_back();
    message.setValue(bytes);
    TDocument doc;
    TValue v;
    message.getRapidJsonValue(doc, v);
    std::vector<int> out;
    // A message that does not render to an object with this array gives an empty list, which the
    // caller treats as an epoch that cannot be compared.
    if (v.IsObject() && v.HasMember(member.c_str()) && v[member.c_str()].IsArray()) {
        for (const auto& e : v[member.c_str()].GetArray()) out.push_back(e.GetInt());
    }
    return out;
}

TEST_F(CalderLinkTest, ShippedSatelliteMessagesSliceAsTheChannelStatusOfTheirEpoch) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    TBasicObjectMap definitions;
    ASSERT_TRUE(BasicMessageParser::loadBasicMessages(root + "/home/root/application/etc/calder/basic_messages",
                                                      definitions));
    // A key that was not loaded gives a null pointer here, and the assertion below stops the test
    // before it is used.
    auto el = std::dynamic_pointer_cast<BasicMessage>(definitions["Messages/SatelliteData/rvs/EL"]);
    auto az = std::dynamic_pointer_cast<BasicMessage>(definitions["Messages/SatelliteData/rvs/AZ"]);
    ASSERT_TRUE(el && az);
    // The SI message is described by hand, as an array of unsigned bytes with a checksum; the two
    // under test come from the shipped definitions.
    BasicMessage si;
    si.addParameter(basic_message_param_funcs::makeParameter("si", "[u1", true, -1));
    si.setChecksum(true);

    startLink("e2e-pw");
    ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected; }, 60s)) << under.status();
    for (const char* id : {"SI", "EL", "AZ"}) {
        under.link->pushRequest(fmt::format("em,/cur/term,rvs/{}:1\r\n", id), false);
    }
    // The log is replayed at its own pace, so forty epochs at one a second take most of a minute
    // and the limit leaves room beyond that.
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/AZ") >= 40; }, 180s)) << under.messageCount("rvs/AZ");

    const auto blocks = channelStatusBlocks(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    ASSERT_GE(blocks.size(), 40U);
    // Each epoch's three messages come one after the other; an epoch agrees with a block when every
    // satellite SI lists is in it with that elevation and azimuth.
    std::vector<int> indices;
    std::vector<int> elevations;
    int epochs = 0;
    int agreed = 0;
    int glonassSeen = 0;
    for (const auto& m : under.messages()) {
        if (m.sgsId == "rvs/SI") {
            // SI opens an epoch. Clearing the elevations with it keeps those of an earlier epoch
            // from being paired with the new list of satellites.
            indices = sliced(si, m.text(), "si");
            elevations.clear();
        } else if (m.sgsId == "rvs/EL") {
            elevations = sliced(*el, m.text(), "elev");
        } else if (m.sgsId == "rvs/AZ" && !indices.empty() && elevations.size() == indices.size()) {
            const auto azimuths = sliced(*az, m.text(), "azim");
            // The three lists run in parallel, one entry for each satellite. Where a message was
            // lost or cut, their sizes differ and the epoch is not counted.
            if (azimuths.size() != indices.size()) continue;
            ++epochs;
            for (const auto& block : blocks) {
                // A block agrees when each listed satellite is in it. The block may hold more
                // satellites than SI lists; those do not matter.
                bool all = true;
                int glonass = 0;
                for (std::size_t k = 0; k < indices.size() && all; ++k) {
                    bool found = false;
                    for (const auto& sat : block) {
                        // Index, elevation and azimuth have to fit in the same entry, so a value
                        // sliced one place off is found out.
                        if (sat.index == indices[k] && sat.elevation == elevations[k] && sat.azimuth == azimuths[k]) {
                            found = true;
                            glonass += sat.glonass ? 1 : 0;
                        }
                    }
                    all = found;
                }
                if (all) {
                    ++agreed;
                    glonassSeen = std::max(glonassSeen, glonass);
                    // The log shows between 18 and 20 satellites in these epochs. The limits catch
                    // a list cut short that would agree with a block all the same.
                    EXPECT_GE(indices.size(), 18U);
                    EXPECT_LE(indices.size(), 20U);
                    break;
                }
            }
            // Each list of satellites is used once; an AZ message without a new SI before it is
            // passed over.
            indices.clear();
        }
    }
    EXPECT_GE(agreed, 30) << epochs << " epochs";
    // Three epochs may miss, but no more, so the test does not pass by comparing only the
    // convenient ones.
    EXPECT_GE(agreed, epochs - 3) << "epochs whose satellites agree with no block of the log";
    // Shows that the GLONASS numbering was really put to the test: with none in view, a wrong
    // index for them would go unseen.
    EXPECT_EQ(glonassSeen, 3);
}

}  // namespace

namespace {

// The request spine on the link: the dispatcher with the parameter, message, terminal and import
// and export managers, driven through callback interfaces.
class CalderDispatchTest : public CalderTemplateTest {
  protected:
    void SetUp() override {
        CalderTemplateTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        auto& templates = TemplateManager::getInstance();
        // The dispatcher works on the link and the template manager that the base fixture made, so
        // both have to be there first and have to outlive it.
        spine = std::make_unique<Dispatcher>(under.link.get(), &templates);
        ASSERT_TRUE(spine->isInitialized());
        // The managers are handed over as plain pointers and the fixture keeps none of them: they
        // go when TearDown resets the dispatcher. The import and export manager also gets the
        // dispatcher itself.
        spine->addManager(Template::ettMessage, new CMessageManager(templates, under.link.get()));
        spine->addManager(Template::ettImportExport, new CImportExportManager(templates, under.link.get(), spine.get()));
        spine->addManager(Template::ettParameter, new CParameterManager(templates, under.link.get()));
        spine->addManager(Template::ettStdTerminal, new CStandardTerminalManager(templates, under.link.get()));
        // The same session id is given by client() below, so the requests of these tests belong to
        // a registered admin.
        UserManagement::instance()->registerSession("E2E");
        // A changed administrator password: nothing is refused for the default one.
        std::string passwordFile;
        Configurator::instance().get_string("files.password_location", passwordFile, "");
        ASSERT_FALSE(passwordFile.empty());
        // The file holds the MD5 of the password in hex. Any hash other than the default one ends
        // the state in which requests are refused until the password is changed.
        testsupport::writeFile(passwordFile, zek::md5HashHex("e2e-changed"));
        ASSERT_FALSE(Configurator::instance().is_password_default());
    }
    void TearDown() override {
        // As calder stops: the link's thread runs the requests' finish slots, so it ends before
        // the managers they call into are deleted.
        under.stop();
        // Null when SetUp was skipped or failed before the dispatcher was made.
        if (spine) spine->stopDispatcher();
        spine.reset();
        UserManagement::instance()->removeSession("E2E");
        CalderTemplateTest::TearDown();
    }

    // Collects what a request answers. The callbacks may run on the link's thread while the test
    // looks at the list, so each access takes the lock.
    struct Answers {
        std::mutex lock;
        // The first text is the answer or the error's message, the second the error's details,
        // which the tests expect empty on success, and the third the request's address in the
        // time-out test.
        std::vector<std::array<std::string, 3>> got;
        std::size_t size() {
            std::lock_guard<std::mutex> guard(lock);
            return got.size();
        }
        // Returns a copy made under the lock, since an answer that arrives later may move the
        // entries.
        std::array<std::string, 3> at(std::size_t i) {
            std::lock_guard<std::mutex> guard(lock);
            return got.at(i);
        }
    };
    std::shared_ptr<IReceiveInterface> client(Answers& answers) {
        // The callback keeps a reference, so the Answers object has to live until the request has
        // given its last answer.
        return std::make_shared<CCallbackInterface>(
            UserInfo("admin", "E2E"), [&answers](const std::string& a, const std::string& b, const std::string& c) {
                std::lock_guard<std::mutex> guard(answers.lock);
                answers.got.push_back({a, b, c});
                return true;
            });
    }
    // One call and its first answer; `refusable` when the dispatcher may refuse it at once.
    std::array<std::string, 3> call(const std::string& method, const std::string& url, const std::string& body,
                                    bool refusable = false) {
        // Waits for the first answer before it returns, which keeps the local list alive for a
        // request that answers once.
        Answers answers;
        const bool taken = spine->newJsonRequest(std::make_shared<JSONRequest>(url, method, body), client(answers), false);
        // A request that is refused at once must still get an answer; "refusable" only allows the
        // return value to be false.
        EXPECT_TRUE(taken || refusable);
        EXPECT_TRUE(waitFor([&] { return answers.size() >= 1; }, 60s)) << url;
        return answers.size() ? answers.at(0) : std::array<std::string, 3>{};
    }
    // The receiver's own reply to a print on a terminal of our own, its frames joined as the
    // internal terminal joins them: without headers, tags and the blanks after them.
    std::string printed(const std::string& path, e2e::TcpLine* on = nullptr) {
        // Opens a terminal for this one print unless the caller brings its own. Tests that print
        // many times pass theirs and save a login for each.
        std::unique_ptr<e2e::TcpLine> own;
        if (on == nullptr) {
            own = std::make_unique<e2e::TcpLine>(tcpPort);
            EXPECT_TRUE(own->login("", "e2e-pw")) << own->received;
            on = own.get();
        }
        e2e::TcpLine& line = *on;
        // A second command with a tag of its own follows the print. Its answer, "%end% on", marks
        // the end of the first reply, however many frames that takes.
        line.send("%p%print," + path + "\r\n%end%print,/par/power\r\n");
        const std::string answer = line.take("%end% on\r\n", 60s);
        std::string joined;
        std::size_t start = 0;
        for (auto end = answer.find("\r\n"); end != std::string::npos;
             start = end + 2, end = answer.find("\r\n", start)) {
            const std::string frame = answer.substr(start, end - start);
            // A frame starts with "RE" and three length digits, so the tag is at offset 5 and the
            // text after "%p%" at offset 8. Frames with another tag, such as the closing one, are
            // left out.
            if (frame.rfind("RE", 0) != 0 || frame.compare(5, 3, "%p%") != 0)
                continue;
            const auto body = frame.find_first_not_of(' ', 8);
            if (body != std::string::npos)
                joined += frame.substr(body);
        }
        return joined;
    }
    // The items of a brace list, "{a,b}" giving a and b.
    static std::vector<std::string> items(std::string list) {
        std::vector<std::string> out;
        // Text that is no brace list gives no items, so a size check in the caller fails instead
        // of a wrong item being compared. "{}" is different: it gives one empty item.
        if (list.size() < 2 || list.front() != '{' || list.back() != '}')
            return out;
        list = list.substr(1, list.size() - 2);
        std::size_t start = 0;
        for (;;) {
            const auto comma = list.find(',', start);
            out.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos)
                return out;
            start = comma + 1;
        }
    }

    // Reads through the link with a line of its own, past the templates and their cache, so it
    // shows what the receiver holds. Blanks and quotes around the value are taken off: a reply of
    // "MOUNT7" in quotes gives the bare MOUNT7. Anything but one reply gives an empty text.
    std::string brandelValue(const std::string& path) {
        const auto replies = send({"print," + path + "\r\n"}, path);
        std::string text = replies.size() == 1 ? replies[0].text() : std::string();
        text.erase(0, text.find_first_not_of(" \""));
        text.erase(text.find_last_not_of(" \"") + 1);
        return text;
    }

    std::unique_ptr<Dispatcher> spine;
};

}  // namespace

TEST_F(CalderDispatchTest, AParameterTemplateReadsAndAWriteIsReadBack) {
    // The receiver's own value is taken first, since the test must work with either setting and
    // put it back at the end.
    const std::string before = brandelValue("/par/pos/cd/src/sbas");
    ASSERT_TRUE(before == "on" || before == "off") << before;
    const auto read = call("GET", "/api/v2/par/position", "");
    ASSERT_EQ(read[1], "") << read[0];
    const std::string was = before == "on" ? "true" : "false";
    EXPECT_NE(read[0].find("\"sbasCorrections\":" + was), std::string::npos) << read[0];

    const std::string next = before == "on" ? "false" : "true";
    const auto written = call("POST", "/api/v2/par/position", R"({"sbasCorrections":)" + next + "}");
    EXPECT_EQ(written[0], R"([{"message":"Success","details":"","code":"200"}])") << written[1];
    EXPECT_EQ(brandelValue("/par/pos/cd/src/sbas"), before == "on" ? "off" : "on");
    // Without this the next read could be answered from the cache and would not show what the
    // receiver took.
    TemplateManager::getInstance().cleanCache();
    const auto again = call("GET", "/api/v2/par/position", "");
    EXPECT_NE(again[0].find("\"sbasCorrections\":" + next), std::string::npos) << again[0];
    call("POST", "/api/v2/par/position", R"({"sbasCorrections":)" + was + "}");
    EXPECT_EQ(brandelValue("/par/pos/cd/src/sbas"), before);
}

// A read of several values answers those it has: with no caster to give a source table, the
// mount point is answered and the table's error stands beside it.
TEST_F(CalderDispatchTest, AReadAnswersTheValuesItHasAndTheErrorsBeside) {
    {
        // The block closes this terminal before the API is used. The mount point is set past the
        // API, so the value read later can only come from the receiver.
        e2e::TcpLine line(tcpPort);
        ASSERT_TRUE(line.login("", "e2e-pw")) << line.received;
        e2e::ask(line, "%t%set,/par/ntrip/caster/mountpt,MOUNT7");
    }
    ASSERT_EQ(brandelValue("/par/ntrip/caster/mountpt"), "MOUNT7");
    TemplateManager::getInstance().cleanCache();
    // The second read finds the cache as the first one left it and has to give the same answer,
    // with the error beside the value again.
    for (int read = 0; read < 2; ++read) {
        SCOPED_TRACE(read);
        const auto answer = call("GET", "/api/v2/par/ntrip", "");
        EXPECT_EQ(answer[1], "") << answer[0];
        // The value stands first in the answer, ahead of the list of errors.
        EXPECT_EQ(answer[0].rfind("{\"mountpoint\":", 0), 0u) << answer[0];
        EXPECT_NE(
            answer[0].find("\"errors\":[{\"message\":\"Cannot satisfy the request\",\"details\":\"TOLK "
                           "return error: unable to retrieve sourcetable: sourceTable\",\"code\":\"400\"}]}"),
            std::string::npos)
            << answer[0];
        EXPECT_NE(answer[0].find("\"mountpoint\":\"MOUNT7\""), std::string::npos) << answer[0];
    }
}

TEST_F(CalderDispatchTest, TerminalCallsEachGetTheirOwnReply) {
    Answers one;
    Answers two;
    // Both requests are handed over before either answer is awaited, so their replies are under
    // way together and could be mixed up.
    ASSERT_TRUE(spine->newJsonRequest(
        std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", R"("print,/par/rcv/ver")"), client(one),
        false));
    ASSERT_TRUE(spine->newJsonRequest(
        std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", R"("print,/par/pos/elm")"), client(two),
        false));
    ASSERT_TRUE(waitFor([&] { return one.size() == 1 && two.size() == 1; }, 60s));
    const std::string version = brandelValue("/par/rcv/ver");
    const std::string mask = brandelValue("/par/pos/elm");
    // The terminal answers its text as upper-case hex, two digits a byte: "10" is looked for as
    // "3130".
    const auto hex = [](const std::string& text) {
        std::string out;
        for (unsigned char c : text) out += fmt::format("{:02X}", c);
        return out;
    };
    EXPECT_EQ(one.at(0)[0].front(), '[');
    // A long reply comes as several frames: its start is in the first.
    const std::string start = version.substr(0, 16);
    EXPECT_NE(one.at(0)[0].find(hex(start)), std::string::npos) << one.at(0)[0] << " " << version;
    EXPECT_NE(two.at(0)[0].find(hex(mask)), std::string::npos) << two.at(0)[0] << " " << mask;
    // The version must not appear in the reply to the other command, which is the mix-up that this
    // test is after.
    EXPECT_EQ(two.at(0)[0].find(hex(start)), std::string::npos);
}

TEST_F(CalderDispatchTest, PositionMessagesAnswerOncePerCycleWithTheLogsGeodeticPositions) {
    Answers answers;
    ASSERT_TRUE(spine->newJsonRequest(
        std::make_shared<JSONRequest>("/api/v2/message/calder/position", "GET", R"({"period":1,"count":3})"),
        client(answers), false));
    // Beside it, a request whose template hands on each decoded PG.
    std::mutex lock;
    // Filled from the link's thread by the template's callback and read by the test at the end,
    // both under the lock above.
    std::vector<almanac_data::Position::_GEO> decoded;
    Answers pgAnswers;
    auto pg = std::make_shared<ClientRequest>(
        std::make_shared<JSONRequest>("/message/position/pg", "GET", R"({"period":1,"count":3})"), client(pgAnswers));
    // This request goes straight to the message manager and not through the dispatcher, so the
    // link's IO service has to be set on it by hand.
    pg->setIOService(under.link->getIOService());
    pg->setTemplate(PositionInTimeTemplate::constructTemplate("admin", [&](const almanac_data::Position::_GEO& p) {
        std::lock_guard<std::mutex> guard(lock);
        decoded.push_back(p);
    }));
    ASSERT_TRUE(spine->getManager(Template::ettMessage)->addClientRequest(pg));

    ASSERT_TRUE(waitFor([&] { return answers.size() >= 3 && pgAnswers.size() >= 3; }, 60s))
        << answers.size() << " " << pgAnswers.size();
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_NE(answers.at(i)[0].find("\"position\""), std::string::npos) << answers.at(i)[0];
    }
    // Once no request is pending, no further answer can arrive, so the exact count of three below
    // is final and not just the count so far.
    ASSERT_TRUE(waitFor([&] { return spine->getManager(Template::ettMessage)->pendingCount() == 0; }, 30s));
    EXPECT_EQ(answers.size(), 3u);
    EXPECT_EQ(pgAnswers.size(), 3u);

    ZEK_SHARED_DATA_OR_SKIP(data);
    // Block 4007 is the geodetic position of the SBF format, with latitude and longitude as
    // doubles in radians at offsets 16 and 24.
    const auto blocks = calderdecoders::sbfBlocks(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", 4007);
    ASSERT_FALSE(blocks.empty());
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GE(decoded.size(), 3u);
    for (const auto& p : decoded) {
        bool matched = false;
        for (const auto& b : blocks) {
            // A tolerance of 1e-12 radians is a few micrometres on the ground, so a match means
            // the same position and not a neighbouring one.
            matched = matched || (std::fabs(calderdecoders::field<double>(b.bytes, 16) - p.lat) < 1e-12 &&
                                  std::fabs(calderdecoders::field<double>(b.bytes, 24) - p.lon) < 1e-12);
        }
        EXPECT_TRUE(matched) << fmt::format("{:.15f} {:.15f}", p.lat, p.lon);
    }
}

TEST_F(CalderDispatchTest, PositionInTimeCollectsWhenEnabledAndPagesFromTheNewest) {
    // Built on the dispatcher's own message manager, which carries the position request that the
    // recorder makes.
    PositionInTimeManager recorder(TemplateManager::getInstance(), under.link.get(),
                                   dynamic_cast<CMessageManager*>(spine->getManager(Template::ettMessage)));
    Answers answers;
    // The handlers are called directly and leave their answer in the request, from where it is
    // returned; nothing goes through the client's callback.
    const auto handle = [&](const std::string& method, const std::string& url, const std::string& body,
                            const std::function<bool(PositionInTimeManager&, std::shared_ptr<ClientRequest>&)>& handler) {
        auto r = std::make_shared<ClientRequest>(std::make_shared<JSONRequest>(url, method, body), client(answers));
        r->setIOService(under.link->getIOService());
        EXPECT_TRUE(handler(recorder, r)) << method << " " << url;
        return r->getResult();
    };
    const auto cache = [&](int page, int size) {
        std::shared_ptr<ClientRequest> r = std::make_shared<ClientRequest>(
            std::make_shared<JSONRequest>("/config/positionInTime/cache", "GET", ""), client(answers));
        r->setIOService(under.link->getIOService());
        EXPECT_TRUE(recorder.handleCachePagination(r, page, size));
        return r->getResult();
    };
    // The stored positions as their JSON texts, in the answer's order.
    const auto items = [](const std::string& json) {
        std::vector<std::string> out;
        // A text that does not parse gives a null root, for which the loop does not run and the
        // delete does nothing.
        cJSON* root = cJSON_Parse(json.c_str());
        for (const cJSON* item = root ? root->child : nullptr; item; item = item->next) {
            out.push_back(zek::cJSON_Compact(item));
        }
        cJSON_Delete(root);
        return out;
    };
    const std::string base = "/config/positionInTime";
    handle("POST", base + "/enable", "true", &PositionInTimeManager::handleEnable);
    // The positions belong to the session, and the link's thread adds to them, so even their
    // number is read under the store's lock.
    const auto stored = [&] {
        const auto store = recorder.getUserDataPtr("E2E");
        std::lock_guard<std::mutex> guard(store->m_dataMutex);
        return store->m_positions->size();
    };
    ASSERT_TRUE(waitFor([&] { return stored() >= 5; }, 60s)) << stored();
    handle("POST", base + "/enable", "false", &PositionInTimeManager::handleEnable);
    // The store must have stopped growing, or the page comparisons below would be made against a
    // list that has moved on.
    ASSERT_TRUE(waitFor([&] { return spine->getManager(Template::ettMessage)->pendingCount() == 0; }, 30s));

    const auto all = items(handle("GET", base + "/cache", "", &PositionInTimeManager::handleCache));
    ASSERT_GE(all.size(), 5u);
    for (const auto& one : all) {
        EXPECT_NE(one.find(R"("latitude":{"orient":")"), std::string::npos) << one;
        EXPECT_EQ(one.find(R"("solutionType":"INVALID")"), std::string::npos) << one;
    }
    // The whole cache comes oldest first, the pages newest first. With five positions, page 1 of
    // size 2 holds the fifth and fourth and page 2 the third and second; page 3 would have just
    // the first left, is not filled and gives the newest two again.
    const std::size_t n = all.size();
    const std::vector<std::string> newestTwo{all[n - 1], all[n - 2]};
    EXPECT_EQ(items(cache(1, 2)), newestTwo);
    EXPECT_EQ(items(cache(2, 2)), (std::vector<std::string>{all[n - 3], all[n - 4]}));
    EXPECT_EQ(items(cache(static_cast<int>(n / 2) + 1, 2)), newestTwo) << "a page not filled gives the newest";
    // The stream address gives the one newest position, in a list like the others.
    EXPECT_EQ(items(handle("GET", base + "/stream", "", &PositionInTimeManager::handleStream)),
              std::vector<std::string>{all[n - 1]});
    const auto settings = handle("GET", base, "", &PositionInTimeManager::handlePositionInTime);
    EXPECT_EQ(settings.rfind(R"({"enable":false,"period":1000,"cacheSize":3600,"cache":[)", 0), 0u) << settings;
    // The internal requests' answers go nowhere.
    EXPECT_EQ(answers.size(), 0u);
}

TEST_F(CalderDispatchTest, AReconnectionIssuesTheConnectionHandlersFourRequestsAgain) {
    // The antenna templates are not shipped yet: stand-ins of the internal session read a field.
    auto& templates = TemplateManager::getInstance();
    for (const char* name : {"/receiver/antennadatabase", "/receiver/settings/advancedpositioning/antenna"}) {
        // The doubled braces are fmt's way to write a brace. What is registered is a template
        // under the "/vvkk" prefix with one field that the receiver can answer.
        ASSERT_TRUE(templates.addParameterTemplate(
            fmt::format(R"({{"/vvkk{}":{{"description":"stand-in","x-permission":{{"admin":["GET"]}},)"
                        R"("properties":{{"model":{{"field":"#/basic/Receiver/Information/Model"}}}}}}}})",
                        name),
            Permission::epgAdmin, "vvkk"))
            << name;
    }
    ASSERT_TRUE(brandel->stop().has_value());
    ASSERT_TRUE(waitFor([&] { return under.status() != ConnectionAdapter::eConnected; }, 30s));
    const int first = 900000;
    // Sets the next request number to a known value, far from those used so far, so the requests
    // made by the reconnection can be told by their numbers.
    IRequestManager::setNextUid(first);
    const int connections = under.connected;
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    ASSERT_TRUE(waitFor([&] { return under.connected > connections && under.status() == ConnectionAdapter::eConnected; },
                        60s))
        << under.status();
    // Two message requests, then the two parameter reads, whose tagged lines Brandel answers.
    const auto answered = [&](int uid) {
        for (const auto& r : under.replies()) {
            if (r.sgsClientReqId == uid) return true;
        }
        return false;
    };
    // The first two numbers went to the message requests; the third and fourth are the parameter
    // reads, whose replies carry them as tags.
    EXPECT_TRUE(waitFor([&] { return answered(first + 2) && answered(first + 3); }, 60s));
    // Taking one more number shows how many were used: a fifth request, or a fourth that was never
    // made, would give another value than 900004.
    EXPECT_EQ(spine->getManager(Template::ettParameter)->generateUID(), first + 4) << "four requests took a uid";
}

// What the terminal route sends is what a terminal of the receiver's own would be sent: every
// value prints back as the same command typed on the loopback terminal leaves it, or the route
// refuses it; a batch around a failing command answers one reply per command.
TEST_F(CalderDispatchTest, TerminalCommandsReachTheReceiverAsSent) {
    const std::string path = "/par/bt/svc/a/comment";
    e2e::TcpLine own(tcpPort);
    ASSERT_TRUE(own.login("", "e2e-pw")) << own.received;
    // Returns only when the closing print has been answered, so the command before it has been
    // worked off by the receiver.
    const auto typed = [&](const std::string& command) {
        own.send(command + "\r\n%end%print,/par/power\r\n");
        own.take("%end% on\r\n", 60s);
    };
    const auto json = [](const std::string& text) {
        std::string out = "\"";
        // Escapes what JSON demands and passes the other bytes on unchanged, including those that
        // are not valid UTF-8; such a body must then be refused and not silently altered.
        for (unsigned char c : text) {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20) {
                out += fmt::format("\\u{:04x}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
        return out + "\"";
    };
    const auto quoted = [](const std::string& value) {
        return "\"" + zek::calder::tolk::quoteText(value) + "\"";
    };
    auto values = testsupport::hardValues(false);
    for (const char* extra : {";", "%", "a;b %c% [d]", "x%y", "[z]", "put,/x:{1,2}"}) {
        values.push_back({extra, extra, true});
    }
    // Commands whose value goes unquoted, and a batch joined by ';' in one text.
    const std::pair<std::string, std::string> plain[] = {{"blanks", "a b c"}, {"brackets", "[a]b"}};
    int refused = 0;
    for (std::size_t index = 0; index < values.size(); ++index) {
        const auto& value = values[index];
        SCOPED_TRACE(value.name);
        const std::string command = "set," + path + "," + quoted(value.bytes);
        // Batches of 2 to 20 commands, the failing one and the set at places that move along.
        const std::size_t size = 2 + index % 19;
        std::vector<std::string> batch(size, json("print," + path));
        const std::size_t failing = (index * 7) % size;
        batch[failing] = json("print,/par/none");
        // The step from the failing command is between 1 and size - 1, so the set never lands on
        // it. For index 5 the batch has 7 commands, the failing one is at 0 and the set at (0 + 1
        // + 5) % 7 = 6.
        batch[(failing + 1 + index % (size - 1)) % size] = json(command);
        std::string body = "[";
        for (const auto& one : batch) body += (body.size() > 1 ? "," : "") + one;
        body += "]";
        // A known value is put there first, so a set that was not carried out shows as "before"
        // and not as a leftover of the round before.
        typed("set," + path + ",before");
        const auto answer = call("POST", "/api/v2/receiver/terminal", body, true);
        const std::string routed = printed(path, &own);
        // The same start and the same command, now typed on the plain terminal: what that leaves
        // is the measure for the route.
        typed("set," + path + ",before");
        typed(command);
        const std::string direct = printed(path, &own);
        // A batch that was run answers a JSON array, even with a failing command in it. Any other
        // beginning means that the route turned the whole body down.
        if (answer[0].rfind('[', 0) != 0) {
            // Refused whole: nothing of it ran.
            EXPECT_EQ(routed, "before") << answer[0] << answer[1];
            ++refused;
            continue;
        }
        EXPECT_EQ(routed, direct);
        cJSON* replies = cJSON_Parse(answer[0].c_str());
        ASSERT_NE(replies, nullptr) << answer[0];
        // The failing command has to have its reply too; if it broke off the batch, or took the
        // place of another reply, the number would be off.
        EXPECT_EQ(cJSON_GetArraySize(replies), static_cast<int>(size)) << answer[0];
        cJSON_Delete(replies);
    }
    // The control characters, NUL and the bytes JSON cannot carry: refused, not changed.
    EXPECT_GE(refused, 32);
    for (const auto& [name, value] : plain) {
        SCOPED_TRACE(name);
        typed("set," + path + ",before");
        // Three commands in one text, the first of which fails. The semicolons separate them, and
        // the two behind the failing one still have to run.
        const auto answer = call("POST", "/api/v2/receiver/terminal",
                                 json("print,/par/none;set," + path + "," + value + ";print," + path));
        const std::string routed = printed(path, &own);
        typed("set," + path + "," + value);
        EXPECT_EQ(routed, printed(path, &own)) << answer[0];
        cJSON* replies = cJSON_Parse(answer[0].c_str());
        ASSERT_NE(replies, nullptr) << answer[0];
        EXPECT_EQ(cJSON_GetArraySize(replies), 3) << answer[0];
        cJSON_Delete(replies);
    }
}

TEST_F(CalderDispatchTest, AStandardTerminalRequestThatBrandelLeavesUnansweredTimesOut) {
    Answers answers;
    // A stopped Brandel keeps its connection and reads nothing.
    ASSERT_EQ(::kill(brandel->process().pid(), SIGSTOP), 0);
    const auto sent = std::chrono::steady_clock::now();
    // The result is kept and checked later: an assertion here would leave the test before Brandel
    // is continued and leave a frozen process for TearDown to stop.
    const bool handed = spine->newJsonRequest(
        std::make_shared<JSONRequest>("/api/v2/receiver/terminal", "POST", R"("print,/par/rcv/ver")"), client(answers),
        false);
    const bool timedOut = waitFor([&] { return answers.size() >= 1; }, 90s);
    const auto waited = std::chrono::steady_clock::now() - sent;
    ::kill(brandel->process().pid(), SIGCONT);
    ASSERT_TRUE(handed);
    ASSERT_TRUE(timedOut);
    // The receiver said nothing: the terminal answers a time-out error, not an empty success.
    EXPECT_EQ(answers.at(0), (std::array<std::string, 3>{"Timeout", "", "/api/v2/receiver/terminal"}));
    // The lower limit shows that the answer came from the time-out and not from an error found at
    // once.
    EXPECT_GE(waited, 15s) << "answered before its time-out";
    // Brandel's late reply to it answers nobody; the next call gets its own. The link may have
    // given the silent terminal up meanwhile and logs in again.
    ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected; }, 60s)) << under.status();
    // A resumed Brandel on a loaded machine may first work off what piled up while it was stopped:
    // a call of its own time-out is asked again, never answered by the late reply.
    std::array<std::string, 3> next;
    // Asks again for up to two minutes as long as the answer is a time-out; any other answer ends
    // the loop and is judged below.
    for (const auto end = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < end;) {
        next = call("POST", "/api/v2/receiver/terminal", R"("print,/par/pos/elm")");
        if (next[0] != "Timeout")
            break;
    }
    EXPECT_EQ(next[0].front(), '[') << next[0];
    // The first request was answered once, with its time-out. The late reply must not have added a
    // second answer.
    EXPECT_EQ(answers.size(), 1u);
}

// Lists longer than one reply frame: every entry as the receiver prints it, and a restore brings
// back all of them.
TEST_F(CalderDispatchTest, LongListsReadWholeAndARestoreRestoresEveryEntry) {
    const std::string satellites = printed("/par/pos/gps/sat");
    const auto receiver = items(satellites);
    // A short list would fit into one frame and would not test the joining of frames.
    ASSERT_GE(receiver.size(), 14u) << satellites;  // cut over frames by the receiver
    const auto booleans = [](const cJSON* array) {
        std::vector<std::string> out;
        for (const cJSON* item = array ? array->child : nullptr; item; item = item->next) {
            // Puts the JSON values in the receiver's own letters so the two lists can be compared
            // directly. An entry that is no boolean becomes a question mark and matches nothing.
            out.push_back(cJSON_IsTrue(item) ? "y" : cJSON_IsFalse(item) ? "n" : "?");
        }
        return out;
    };
    const auto read = call("GET", "/api/v2/par/position", "");
    ASSERT_EQ(read[1], "") << read[0];
    // Owns the parsed tree, so it is freed even when an assertion leaves the test early. The
    // pointers taken from it below are borrowed.
    const std::unique_ptr<cJSON, decltype(&cJSON_Delete)> tree(cJSON_Parse(read[0].c_str()), cJSON_Delete);
    const cJSON* position = tree.get();
    ASSERT_NE(position, nullptr) << read[0];
    EXPECT_EQ(booleans(cJSON_GetObjectItem(position, "gpsSatellites")), receiver) << read[0];
    // The navigation systems, member by member in the order the template names them.
    const std::vector<std::string> names{"gps", "gln", "galileo", "beidou", "qzss", "sbas"};
    const auto systems = items(printed("/par/pos/navsys"));
    ASSERT_EQ(systems.size(), names.size()) << printed("/par/pos/navsys");
    const cJSON* navigation = cJSON_GetObjectItem(position, "navigationSystems");
    for (std::size_t i = 0; i < names.size(); ++i) {
        // An entry written as name=value is cut down to its value; one without the sign stays
        // whole, since npos + 1 is 0.
        const std::string value = systems[i].substr(systems[i].find('=') + 1);
        const cJSON* member = cJSON_GetObjectItem(navigation, names[i].c_str());
        ASSERT_TRUE(cJSON_IsString(member)) << names[i] << " in " << read[0];
        EXPECT_EQ(member->valuestring, value) << names[i];
    }
    // The GLONASS channels, entry by entry.
    std::vector<std::string> channels;
    const cJSON* glonass = cJSON_GetObjectItem(position, "glonassChannels");
    for (const cJSON* item = glonass ? glonass->child : nullptr; item; item = item->next) {
        // An entry may be an object with a "channel" member or the bare value; both are brought to
        // the same text before the comparison.
        const cJSON* channel = cJSON_IsObject(item) ? cJSON_GetObjectItem(item, "channel") : item;
        if (cJSON_IsString(channel)) {
            channels.push_back(channel->valuestring);
        } else {
            // A number is compared by its printed form. The text belongs to the caller and is
            // freed after the copy.
            char* text = cJSON_PrintUnformatted(channel);
            channels.push_back(text ? text : "");
            cJSON_free(text);
        }
    }
    const auto fcn = items(printed("/par/pos/glo/fcn"));
    EXPECT_GE(fcn.size(), 14u);
    EXPECT_EQ(channels, fcn) << read[0];

    // Export, then switch the last satellite over: the import restores it.
    const auto exported = call("GET", "/api/v2/export", "");
    ASSERT_EQ(exported[1], "") << exported[0];
    std::string flipped = "[";
    for (std::size_t i = 0; i < receiver.size(); ++i) {
        // The second comparison is true for the last entry alone and turns it over: y,n,y becomes
        // true,false,false.
        const bool on = (receiver[i] == "y") != (i + 1 == receiver.size());
        flipped += std::string(i ? "," : "") + (on ? "true" : "false");
    }
    const auto written = call("POST", "/api/v2/par/position", R"({"gpsSatellites":)" + flipped + "]}");
    EXPECT_EQ(written[0], R"([{"message":"Success","details":"","code":"200"}])") << written[1];
    const auto changed = items(printed("/par/pos/gps/sat"));
    ASSERT_EQ(changed.size(), receiver.size());
    // Confirms that the receiver took the change; otherwise the import would have nothing to
    // restore and the last check would pass for no reason.
    EXPECT_NE(changed.back(), receiver.back());
    const auto imported = call("POST", "/api/v2/import", exported[0]);
    EXPECT_EQ(imported[1], "") << imported[0];
    EXPECT_EQ(printed("/par/pos/gps/sat"), satellites);
}

TEST_F(CalderDispatchTest, ExportThenImportLeavesBrandelsValuesAndAStoppedBrandelAnswers504) {
    const std::string before = brandelValue("/par/pos/elm");
    const auto exported = call("GET", "/api/v2/export", "");
    ASSERT_EQ(exported[1], "") << exported[0];
    ASSERT_EQ(exported[0].front(), '{') << exported[0];
    const auto imported = call("POST", "/api/v2/import", exported[0]);
    EXPECT_EQ(imported[1], "") << imported[0];
    // Importing what was just exported must not move a value.
    EXPECT_EQ(brandelValue("/par/pos/elm"), before);

    ASSERT_TRUE(brandel->stop().has_value());
    // Waits for the link to notice, so the import is answered for being offline and not left
    // hanging on a line that nobody answers.
    ASSERT_TRUE(waitFor([&] { return under.status() != ConnectionAdapter::eConnected; }, 30s));
    const auto offline = call("POST", "/api/v2/import", exported[0]);
    EXPECT_EQ(offline[0], "Cannot satisfy the request");
    EXPECT_NE(offline[1].find("TOLK"), std::string::npos) << offline[1];
}

namespace {

// The login side of the configuration API on the link: the dispatcher with the configuration
// manager, driven through a recording client that keeps the headers.
class CalderLoginTest : public CalderDispatchTest {
  protected:
    void SetUp() override {
        CalderDispatchTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // make-root's password again: the first login must change it.
        std::string passwordFile;
        Configurator::instance().get_string("files.password_location", passwordFile, "");
        // The base fixture stored the hash of a changed password; without the file the default one
        // counts again.
        std::filesystem::remove(passwordFile);
        // The session that the base registered goes as well, so the sessions in these tests come
        // from real logins.
        UserManagement::instance()->removeSession("E2E");
        auto* configuration = new CConfigurationManager(TemplateManager::getInstance(), under.link.get(), nullptr);
        // The manager needs the dispatcher, which did not yet exist as such for it in its
        // constructor call, where no pointer to it is given.
        configuration->setDispatcher(spine.get());
        ASSERT_TRUE(spine->addManager(Template::ettConfiguration, configuration));
    }
    void TearDown() override {
        CalderDispatchTest::TearDown();
        // The user store is one object for the whole program, so sessions left in it would show up
        // in the next test.
        UserManagement::instance()->clear();
    }
    // One call from a client at 192.0.2.7 and its first answer; the client keeps its headers.
    RecordingClient::Answer call(const std::string& method, const std::string& url, const std::string& body,
                                 const std::string& session = "", std::shared_ptr<RecordingClient> who = nullptr) {
        // Without a client of the caller's, a new one is made for the call. One that is passed in
        // can be asked for its headers afterwards, as login() does.
        if (!who) who = std::make_shared<RecordingClient>(UserInfo("admin", session));
        auto json = std::make_shared<JSONRequest>(url, method, body);
        json->addHeader("X-Remote-Addr", "192.0.2.7");
        // The return value is not looked at: refusals reach the client as an answer too, and the
        // tests judge them by code and details.
        spine->newJsonRequest(json, who, false);
        EXPECT_TRUE(who->waitCount(1)) << url;
        std::lock_guard<std::mutex> guard(who->lock);
        return who->answers.empty() ? RecordingClient::Answer{} : who->answers.front();
    }
    // Logs in as an unknown guest and gives the new session id from the cookie, or an empty text
    // when there is none.
    std::string login(const std::string& password) {
        auto who = std::make_shared<RecordingClient>(UserInfo("guest", ""));
        const auto got = call("POST", "/api/v2/openparams/doLogin",
                              R"({"user":"admin","password":")" + password + "\"}", "", who);
        EXPECT_EQ(got.code, 200) << got.details;
        std::lock_guard<std::mutex> guard(who->lock);
        const auto it = who->headers.find("Set-Cookie");
        if (it == who->headers.end()) return {};
        const auto at = it->second.find("token:");
        // The 6 is the length of "token:", and the 32 characters behind it are the session id.
        // What follows in the cookie is left out.
        return at == std::string::npos ? std::string() : it->second.substr(at + 6, 32);
    }
};

TEST_F(CalderLoginTest, LoginPasswordChangeSessionsAndLogout) {
    LogCapture log;
    std::string password;
    // The default password is taken from the configuration that came with the root, so the test
    // does not have to know it.
    Configurator::instance().get_string("params.admin_password", password, "");
    ASSERT_FALSE(password.empty());
    EXPECT_EQ(call("GET", "/api/v2/openparams/config/isPasswordDefault", "").text, "\"True\"");

    const std::string first = login(password);
    ASSERT_EQ(first.size(), 32U);
    // The default password lets nothing but its change through.
    EXPECT_EQ(call("GET", "/api/v2/config/sessions", "", first).details, "Please change the password");
    const std::string next = "e2e-new-password";
    // Sent in the session that logged in with the old password. That session stays valid, as the
    // calls that follow with it show.
    EXPECT_EQ(call("PUT", "/api/v2/config/settings/users",
                   R"({"admin":{"old":")" + password + R"(","new":")" + next + R"(","confirm":")" + next + "\"}}",
                   first)
                  .code,
              200);
    EXPECT_EQ(call("GET", "/api/v2/openparams/config/isPasswordDefault", "").text, "\"False\"");
    EXPECT_EQ(call("GET", "/api/v2/config/user", "", first).text, R"({"authorized":true,"group":"admin"})");

    const std::string second = login(next);
    ASSERT_EQ(second.size(), 32U);
    const std::string sessions = call("GET", "/api/v2/config/sessions", "", first).text;
    // Sessions are listed by a reference derived from the id. The id itself, which would let a
    // reader of the list act as that user, must not be in the text.
    EXPECT_NE(sessions.find(UserManagement::reference(first)), std::string::npos) << sessions;
    EXPECT_NE(sessions.find(UserManagement::reference(second)), std::string::npos) << sessions;
    EXPECT_EQ(sessions.find(first), std::string::npos);

    EXPECT_EQ(call("POST", "/api/v2/openparams/doLogout", "", first).code, 200);
    EXPECT_EQ(call("GET", "/api/v2/openparams/config/user", "", first).text, R"({"authorized":false})");

    // A store rebuilt from the users file keeps the live session only.
    UserManagement::instance()->clear();
    UserManagement::instance()->restoreUserFromFile();
    EXPECT_FALSE(UserManagement::instance()->isUserActive(first));
    EXPECT_TRUE(UserManagement::instance()->isUserActive(second));

    ASSERT_TRUE(brandel->stop().has_value());
    ASSERT_TRUE(waitFor([&] { return under.status() != ConnectionAdapter::eConnected; }, 30s));
    EXPECT_EQ(call("GET", "/api/v2/openparams/config/isPasswordDefault", "").text, "\"Not connected\"");

    // No log names a password, a token or a session id.
    std::string logs = log.text() + brandel->output();
    // Adds each file under the root with "/log" in its path to the captured log and Brandel's
    // output, so one search covers them together.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().string().find("/log") != std::string::npos) {
            logs += testsupport::readFile(entry.path().string());
        }
    }
    // Both passwords and both session ids are looked for, including the id that was logged out,
    // since a log could have kept it from the time when it was valid.
    for (const std::string& secret : {password, next, first, second}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << "a log holds " << secret;
    }
}

}  // namespace
