// The radio modem manager and its port saver: a scripted peer plays Brandel's loopback terminal
// (replies to the saver's queries, the bridge that echoes into the stand-in radio's pty and back,
// the escape that ends it), against the shipped radio definitions and templates.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "CModemManager.h"
#include "ClientRequest.h"
#include "Configurator.h"
#include "JSONRequest.h"
#include "PortSaver.h"
#include "QuietLink.h"
#include "RecordingClient.h"
#include "TemplateManager/TemplateManager.h"
#include "TestSupport.h"
#include "config/config.h"
#include "radiosim/RadioSim.h"

namespace {

using namespace std::chrono_literals;

// Drives CModemManager and PortSaver over a real loopback socket and a pty, and compares the JSON
// answers with the bytes that reached each end. TerminalPeer listens on a port of the kernel's
// choice and, once bridged, relays between the manager and the RadioSim's pty; the fixture writes
// that port into the configuration before a manager is made. A request goes through call(), which
// queues it, drains the worker and hands back the client for first() to read. The Configurator is
// one object for the whole process, so each test sets it up anew and clears it at its end.
// Conditions met on another thread are polled for, up to 30 seconds.
bool radioEventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Brandel's loopback terminal as the manager meets it: TOLK lines answered in command mode; after
// the bridge's last line every byte goes to the radio and the radio's bytes come back, until
// "#OFF#".
class TerminalPeer {
  public:
    // The socket listens before the thread starts, so a manager that connects early waits in the
    // backlog and is not refused. The constructor reads the port back so that the fixture can
    // write it into the configuration.
    explicit TerminalPeer(const std::string& radioPath) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port stays zero, which makes the kernel pick a free one; getsockname then tells
        // which, and tests running side by side do not collide.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // O_NOCTTY keeps the pty from becoming the test process's controlling terminal, and
        // O_NONBLOCK keeps a read or write on it from stalling the only thread that serves the
        // peer.
        radio = ::open(radioPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        ::pipe2(wake, O_CLOEXEC);
        // Started last, since the loop polls the listener, the radio and the wake pipe from its
        // first pass.
        runner = std::thread([this] { loop(); });
    }
    // A byte in the wake pipe ends the poll, which has no time-out of its own. The join comes
    // before the closes: the loop changes the client descriptor itself, and it must not poll
    // numbers that are closed or already reused.
    ~TerminalPeer() {
        ::write(wake[1], "x", 1);
        runner.join();
        for (int fd : {listener, client, radio, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
    }
    // Every byte the manager sent, and waiting for a text among them.
    std::string received() {
        // Returns a copy under the lock, as the peer's thread appends to the text while a test
        // looks at it.
        std::lock_guard<std::mutex> g(lock);
        return got;
    }
    bool waitReceived(const std::string& text) {
        return radioEventually([&] { return received().find(text) != std::string::npos; });
    }
    // Forgets only the recorded text. The bridge state and a half-read line stay, so a test can
    // call it in the middle of a connection to look at what comes next.
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        got.clear();
    }
    // Asked from the test's thread while the peer's thread switches it, hence the atomic.
    bool bridged() { return echo.load(); }

    int port = 0;
    // The answers to the saver's two queries. The outputs are split over two reply frames, so
    // nmea/RMC is restored at disconnect only if the frames were joined before parsing.
    std::string imode = "rvs";
    std::string outputs = "RE04C%%/par/out/dev/modem/a={rvs/PG={1.00,0.00,0,0x0},nmea/GGA={1.00,0.00,0,0x0},\r\n"
                          "RE01E%% nmea/RMC={1.00,0.00,0,0x0}}\r\n";

  private:
    // Without a client the bytes are dropped. MSG_NOSIGNAL turns a write to a closed connection
    // into an error return; otherwise SIGPIPE would end the whole test process.
    void send(const std::string& bytes) {
        if (client >= 0) ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // rfind with position 0 is a prefix test. The two queries come before the general case, which
    // would otherwise acknowledge them without a value. A line without "%%", such as "#OFF#" in
    // command mode or an empty one, gets no reply.
    void commandLine(const std::string& line) {
        if (line.rfind("%%print,/par/", 0) == 0 && line.find("/imode:on") != std::string::npos) {
            send("RE01C%%/par/dev/modem/a/imode=" + imode + "\r\n");
        } else if (line.rfind("%%print,/par/out/", 0) == 0) {
            send(outputs);
        } else if (line.rfind("%%", 0) == 0) {
            send("RE002%%\r\n");
            // The line must match in full, so setting the same echo to /dev/null does not open the
            // bridge. The flag turns after the acknowledgement is sent, and the bytes that follow
            // this line go to the radio, even those of the same chunk.
            if (line == "%%set,cur/term/echo,/dev/modem/a") echo = true;
        }
    }
    // Works byte by byte because one received chunk may hold the end of a command and the first
    // bridged bytes, or the escape and the commands after it. What is unfinished stays in line or
    // pendingEcho until the next chunk, so it does not matter where TCP splits the text.
    void fromManager(const std::string& bytes) {
        {
            std::lock_guard<std::mutex> g(lock);
            got += bytes;
        }
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (echo) {
                pendingEcho += bytes[i];
                const auto off = pendingEcho.find("#OFF#");
                // The escape itself is not passed to the radio. Both buffers start empty again,
                // and the rest of the chunk is read as commands: the "\r\n" after "#OFF#" becomes
                // an empty line, which is ignored.
                if (off != std::string::npos) {
                    echo = false;
                    line.clear();
                    pendingEcho.clear();
                    continue;
                }
                // Bytes that may still begin the escape wait; the others go to the radio.
                std::size_t keep = 0;
                // Finds the longest end of the pending bytes that begins the escape; a longer
                // match overwrites a shorter one. With "#O" pending, a "K" gives "#OK", which
                // matches nowhere, so all three bytes go out. A "#" gives "#O#", so "#O" goes out
                // and the last "#" waits.
                for (std::size_t k = 1; k <= std::min<std::size_t>(4, pendingEcho.size()); ++k)
                    if (std::string("#OFF#").compare(0, k, pendingEcho, pendingEcho.size() - k, k) == 0) keep = k;
                const std::string out = pendingEcho.substr(0, pendingEcho.size() - keep);
                if (!out.empty() && radio >= 0) ::write(radio, out.data(), out.size());
                pendingEcho.erase(0, pendingEcho.size() - keep);
                continue;
            }
            // A line ends at the line feed and loses one carriage return before it, so commandLine
            // can compare texts without their ending.
            if (bytes[i] == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                commandLine(line);
                line.clear();
            } else {
                line += bytes[i];
            }
        }
    }
    void loop() {
        char buffer[1024];
        for (;;) {
            // Built anew on each pass because client changes. poll skips an entry whose descriptor
            // is negative, so a missing client or radio needs no case of its own.
            pollfd fds[4] = {{wake[0], POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}, {radio, POLLIN, 0}};
            // An interrupted poll is simply tried again.
            if (::poll(fds, 4, -1) < 0) continue;
            if (fds[0].revents) return;
            if (fds[1].revents & POLLIN) {
                // One client at a time: a new connection replaces the old one and starts in
                // command mode, as a bridge belongs to the connection that asked for it.
                if (client >= 0) ::close(client);
                client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                echo = false;
            }
            // A hang-up is let through as well, so that recv reports the end and the client goes
            // back to -1. Left in the set, a closed connection would wake the poll without end.
            if (client >= 0 && (fds[2].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ::close(client);
                    client = -1;
                } else {
                    fromManager(std::string(buffer, static_cast<std::size_t>(n)));
                }
            }
            if (radio >= 0 && (fds[3].revents & POLLIN)) {
                const ssize_t n = ::read(radio, buffer, sizeof buffer);
                // The radio is read even when nothing is bridged, and those bytes are dropped.
                // Left in the pty, they would keep waking the poll and show up as answers on the
                // next bridge.
                if (n > 0 && echo) send(std::string(buffer, static_cast<std::size_t>(n)));
            }
        }
    }

    // -1 means not open: poll passes over it, and the destructor does not close it.
    int listener = -1, client = -1, radio = -1;
    int wake[2] = {-1, -1};
    std::atomic<bool> echo{false};
    // Touched by the peer's thread alone and so outside the lock; got is the text shared with the
    // tests.
    std::string line, pendingEcho;
    std::mutex lock;
    std::string got;
    std::thread runner;
};

// Compared as a whole text, so the order of the keys and the lack of blanks count too.
const std::string kModemSuccess = R"([{"message":"Success","details":"","code":"200"}])";

class ModemManager : public ::testing::Test {
  protected:
    // Each step needs the one before: the simulator makes the pty, the peer opens it and gets a
    // port, the configuration names that port, and the templates are loaded with the configuration
    // in place. The manager is left to each test, which may first change the model or the
    // settings.
    void SetUp() override {
        // Taken from the path of this source file at compile time, so the tests need the source
        // tree where it was built.
        const auto etc = std::filesystem::path(__FILE__).parent_path().parent_path() / "etc";
        std::filesystem::create_directories(dir / "config");
        testsupport::writeFile(dir / "config/none.toml", "[peripheral]\nradio = \"SATEL TR489\"\n");
        sim = std::make_unique<radiosim::RadioSim>(radiosim::Model::satel, dir / "ttyRadio");
        peer = std::make_unique<TerminalPeer>(sim->slavePath());
        writeConfig(etc, peer->port);
        templates = std::make_unique<TemplateManager>();
        ASSERT_TRUE(templates->isInitialized());
    }
    // The radio text lands inside the [radio] section, between the reply time-out and [update]. It
    // must therefore hold whole lines with their line ends, such as "queue_timeout_ms = 500\n".
    void writeConfig(const std::filesystem::path& etc, int modemPort, const std::string& radio = "") {
        testsupport::writeFile(dir / "calder.conf",
                               "[folders]\nroot = " + etc.string() + "\nrcv_config = " + (dir / "config") +
                                   "\nbasic_modem = basic_modem\nmodem_templates = modem_templates\n"
                                   "[tolk]\nmodem_port = " +
                                   std::to_string(modemPort) + "\n[radio]\nreply_timeout_ms = 1000\n" +
                                   radio + "[update]\nfolder = " + (dir / "update") + "\n");
        config = std::make_unique<zek::config>();
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config->init(3, argv, true);
        // Values cached from an earlier configuration are dropped first; a test that writes a
        // second file would otherwise go on with the first one's port.
        Configurator::instance().clear();
        Configurator::instance().set_config(config.get());
    }
    // The manager goes first, as it was made with both the templates and the link. The
    // Configurator lets go of the configuration here, before the fixture's destruction frees it.
    // One test calls this halfway and it then runs again at the end, so each step must bear being
    // repeated; peer and simulator are left standing for that test.
    void TearDown() override {
        manager.reset();
        link.stop();
        templates.reset();
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
    }
    // The model name picks the radio driver, independently of the model the simulator plays; a
    // test that wants them to agree has to set both.
    CModemManager& make(const std::string& model = "SATELTR489") {
        manager = std::make_unique<CModemManager>(*templates, &link, model);
        return *manager;
    }
    // One request through the worker; the client's answers after it has run.
    std::shared_ptr<RecordingClient> call(const std::string& method, const std::string& url,
                                          const std::string& body = "", const std::string& session = "S1",
                                          const std::string& group = "admin") {
        auto client = std::make_shared<RecordingClient>(UserInfo(group, session));
        auto request = std::make_shared<ClientRequest>(std::make_shared<JSONRequest>(url, method, body), client);
        // Set before the request is queued, because the worker may take it up at once.
        request->setIOService(link.getIOService());
        EXPECT_TRUE(manager->addClientRequest(request));
        // Returns when the worker has run what was queued. Later answers, such as those of a
        // periodic request's timer, may still come after this.
        manager->drainWorker();
        return client;
    }
    // The first answer's (code, message or body, details).
    static std::tuple<int, std::string, std::string> first(const std::shared_ptr<RecordingClient>& c) {
        // Code 0 is no HTTP status, so a missing answer fails the comparison with a readable text
        // instead of reading an empty list. The long channel list test also uses it to tell that
        // no answer came.
        if (!c->waitCount(1)) return {0, "no answer", ""};
        std::lock_guard<std::mutex> g(c->lock);
        return {c->answers[0].code, c->answers[0].text, c->answers[0].details};
    }
    // Writes into update/mcf below the configured update folder, the place from which applyMcf
    // takes a file, and returns the full path for the request's body.
    std::string mcf(const std::string& name, const std::string& text) {
        const std::filesystem::path folder = dir / "update/mcf";
        std::filesystem::create_directories(folder);
        testsupport::writeFile(folder / name, text);
        return (folder / name).string();
    }
    // An ASSERT in here leaves only this helper: the failure is recorded, but the calling test
    // goes on.
    void connect() {
        ASSERT_EQ(first(call("POST", "/config/modem/connect", R"({"path":"dev/modem/a"})")),
                  std::make_tuple(200, kModemSuccess, std::string()));
        ASSERT_TRUE(manager->connected());
    }

    // Members are destroyed in reverse order: the manager before the link, the peer before the
    // simulator whose pty it holds open, and the folder after everything that has files in it.
    testsupport::TempDir dir{"modem-manager"};
    std::unique_ptr<zek::config> config;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<radiosim::RadioSim> sim;
    std::unique_ptr<TerminalPeer> peer;
    QuietLink link;
    std::unique_ptr<CModemManager> manager;
};

// Two channels whose numbers count from 1, while the radio's lines index them from 0: channel 1 is
// expected as "I0,N1" and channel 2 as "I1,N2".
const std::string kMcfChannels = R"(<MCF Version="1.1"><CallSign>BASE1</CallSign><Channels>
    <Channel Number="1" TXFrequency="438125000" RXFrequency="438125000" Spacing="12500" Power="1000"/>
    <Channel Number="2" TXFrequency="438150000" RXFrequency="438150000" Spacing="12500" Power="500"/>
    </Channels></MCF>)";

}  // namespace

// Drives the saver without a socket: a function takes the place of the connection, notes each line
// and returns the row's reply. Saving and restoring are compared separately, line by line.
TEST(PortSaverReplies, InputModesAndOutputListsAreSavedAndRestored) {
    struct Row {
        std::string imodeReply, outputsReply;
        bool imodeOk, outputsOk;
        std::vector<std::string> restore;  // every line the restore sends
    };
    const std::string head = "RE04C%%/par/out/dev/modem/a=";
    // The first three rows show the fallback for the input mode: rvs is restored as read, while an
    // unknown mode and an empty reply both make the save fail and restore cmd.
    const std::vector<Row> rows = {
        {"RE01C%%/par/dev/modem/a/imode=rvs\r\n", head + "{}\r\n", true, true, {"%%set,/par/dev/modem/a/imode,rvs\r\n"}},
        {"RE01C%%/par/dev/modem/a/imode=fast\r\n", head + "{}\r\n", false, true, {"%%set,/par/dev/modem/a/imode,cmd\r\n"}},
        {"", "", false, false, {"%%set,/par/dev/modem/a/imode,cmd\r\n"}},
        // Three outputs joined by commas, the reply wrapped into a second frame: every one comes back.
        {"RE01C%%/par/dev/modem/a/imode=echo\r\n",
         head + "{rvs/PG={1.00,0.00,0,0x0},nmea/GGA={1.00,0.00,0,0x0},\r\nRE01E%% nmea/RMC={0.50,0.00,0,0x0}}\r\n", true,
         true,
         {"%%set,/par/dev/modem/a/imode,echo\r\n", "%%em,dev/modem/a,rvs/PG:{1.00,0.00,0,0x0}\r\n",
          "%%em,dev/modem/a,nmea/GGA:{1.00,0.00,0,0x0}\r\n", "%%em,dev/modem/a,nmea/RMC:{0.50,0.00,0,0x0}\r\n"}},
        // Entries separated by blanks; a piece without braces gives none.
        {"RE01C%%/par/dev/modem/a/imode=cmd\r\n", head + "{rvs/PV={1.00,0.00,0,0x0} junk rvs/PG={2.00,0.00,0,0x0}}\r\n",
         true, true,
         {"%%set,/par/dev/modem/a/imode,cmd\r\n", "%%em,dev/modem/a,rvs/PV:{1.00,0.00,0,0x0}\r\n",
          "%%em,dev/modem/a,rvs/PG:{2.00,0.00,0,0x0}\r\n"}},
        {"RE01C%%/par/dev/modem/a/imode=cmd\r\n", head + "{a,b}\r\n", true, true, {"%%set,/par/dev/modem/a/imode,cmd\r\n"}},
    };
    for (const auto& row : rows) {
        PortSaver saver;
        std::vector<std::string> sent;
        saver.m_portName = "dev/modem/a";
        // Left over as if from an earlier save. A reply with a brace must drop it, even the empty
        // "{}"; only the row with empty replies expects it back, rewritten from "stale={x}" to
        // "stale:{x}".
        saver.m_msgs = {"stale={x}"};
        saver.m_sender = [&](const std::string& line) {
            sent.push_back(line);
            // Only the mode query contains "imode:on"; the lines of the restore do not, so they
            // get the outputs reply.
            return line.find("imode:on") != std::string::npos ? row.imodeReply : row.outputsReply;
        };
        EXPECT_EQ(saver.saveImode(), row.imodeOk) << row.imodeReply;
        EXPECT_EQ(saver.saveMsgs(), row.outputsOk) << row.outputsReply;
        // Exactly these two queries in this order. The port name goes in behind "/par/" and
        // "/par/out/", which is why it must not begin with a slash itself.
        EXPECT_EQ(sent, (std::vector<std::string>{"%%print,/par/dev/modem/a/imode:on\r\n",
                                                  "%%print,/par/out/dev/modem/a:on\r\n"}));
        // Emptied so that the next comparison sees the restore's lines alone.
        sent.clear();
        saver.restoreSettings();
        auto expected = row.restore;
        // A reply without "{" keeps what an earlier save recorded.
        if (!row.outputsOk) expected.push_back("%%em,dev/modem/a,stale:{x}\r\n");
        EXPECT_EQ(sent, expected) << row.outputsReply;
    }
}

TEST(ModemManagerChecks, PortNamesAndRadioCommands) {
    // A port name becomes part of a command line, so a semicolon or a line break, which could
    // start a second command, is refused. So are capitals, a slash at either end and a doubled
    // one. The length limit is tested on both sides: 32 characters pass, 33 do not.
    for (const auto& [name, ok] : std::vector<std::pair<std::string, bool>>{
             {"dev/modem/a", true}, {"dev/ser/b", true}, {"tcp_j", true}, {"", false}, {"/dev/modem/a", false},
             {"dev/modem/a/", false}, {"dev//modem", false}, {"dev/modem/a;set,/par/x,1", false},
             {"dev/modem/a\r\nset", false}, {"Dev/modem", false}, {std::string(33, 'a'), false},
             {std::string(32, 'a'), true}}) {
        EXPECT_EQ(CModemManager::validPortName(name), ok) << name;
    }
    // The words that end a bridge are refused wherever they stand in the text. One "\r\n" is
    // allowed, at the end only: a second command behind it, a lone line feed, a control character
    // or 0x7f makes the text unfit, while a bare "\r\n" passes.
    for (const auto& [command, ok] : std::vector<std::pair<std::string, bool>>{
             {"SL@P=500\r\n", true}, {"SL#A=0001,0002,0003,0004", true}, {"SL#A=1,#OFF#,2,3\r\n", false},
             {"LINK CHAN !QUIT!", false}, {"SL@C=1,15,#MOFF#", false}, {"SL@P=5\r\nSL*R>\r\n", false},
             {"SL@P=5\n", false}, {std::string("SL\x01", 3), false}, {"SL\x7f", false}, {"\r\n", true}}) {
        EXPECT_EQ(CModemManager::safeRadioCommand(command), ok) << command;
    }
}

TEST_F(ModemManager, ConnectReadSetApplyAndDisconnectThroughTheBridge) {
    make();
    EXPECT_EQ(first(call("GET", "/config/modem/isConnected")), std::make_tuple(200, std::string("\"false\""), std::string()));
    connect();
    const std::string sent = peer->received();
    // The order matters to the connection: an escape first, in case an old bridge still stands,
    // then the two queries while the port's settings are unchanged, then the lines that build the
    // bridge. From the first "+" on, the bytes are meant for the radio.
    std::vector<std::string> order = {"#OFF#\r\n", "%%print,/par/dev/modem/a/imode:on\r\n",
                                      "%%print,/par/out/dev/modem/a:on\r\n", "%%dm,dev/modem/a\r\n",
                                      "%%set,dev/modem/a/imode,none\r\n", "%%set,cur/term/imode,cmd\r\n",
                                      "%%set,dev/modem/a/echo,/dev/null\r\n", "%%set,cur/term/echo,/dev/null\r\n",
                                      "%%set,dev/modem/a/imode,echo\r\n", "%%set,cur/term/imode,echo\r\n",
                                      "%%set,dev/modem/a/echo,/cur/term\r\n", "%%set,cur/term/echo,/dev/modem/a\r\n",
                                      "+", "+", "+", "+", "\r\n", "SL+++\r\n", "SL%Z=3\r\n"};
    // Each piece is sought from the end of the one before. Other bytes may lie between them, but a
    // swapped or missing piece fails, and the four "+" entries need four separate plus signs.
    std::size_t at = 0;
    for (const auto& piece : order) {
        const auto found = sent.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in order in " << sent;
        at = found + piece.size();
    }
    EXPECT_EQ(first(call("GET", "/config/modem/isConnected")), std::make_tuple(200, std::string("\"true\""), std::string()));

    // The template's read renders the radio's answers.
    auto read = call("GET", "/modem/satel/uhf");
    const auto [code, body, details] = first(read);
    EXPECT_EQ(code, 200) << details;
    // Only parts of the page are checked, so further fields in the template do not break the test.
    // The values are the simulator's own, which shows that the page was filled from the radio's
    // answers.
    for (const char* part : {"\"power\":1000", "\"callSign\":\"ABC\"", "\"rx1\":\"0001\"", "\"tx2\":\"0004\"",
                             "\"number\":2", "\"txFrequency\":438.125", "\"manufacturer\":\"SATEL\""}) {
        EXPECT_NE(body.find(part), std::string::npos) << part << " in " << body;
    }
    sim->clearReceived();
    EXPECT_EQ(first(call("POST", "/modem/satel/uhf", R"({"power":500})")), std::make_tuple(200, kModemSuccess, std::string()));
    // Sought as one text, so the second line must follow the power setting directly.
    EXPECT_NE(sim->received().find("SL@P=500\r\nSL**>\r\n"), std::string::npos) << sim->received();

    // Client text that would end the bridge is not sent.
    sim->clearReceived();
    // The escape sits inside an otherwise plausible address list. The whole request is refused:
    // the radio gets nothing, not even the valid addresses, and the bridge still stands
    // afterwards.
    EXPECT_EQ(first(call("POST", "/modem/satel/uhf", R"({"addresses":"0001,#OFF#,0003,0004"})")),
              std::make_tuple(400, std::string("Cannot satisfy the request"), std::string("Wrong payload")));
    EXPECT_EQ(sim->received(), "");
    EXPECT_TRUE(peer->bridged());

    // The channel file of an upload is applied and removed; another file is refused and kept.
    const std::string upload = mcf("upload-1.mcf", kMcfChannels);
    EXPECT_EQ(first(call("POST", "/config/modem/applyMcf", R"({"path":")" + upload + "\"}")),
              std::make_tuple(200, kModemSuccess, std::string()));
    for (const char* line : {"SL$C=0\r\n", "SL$C=2\r\n", "SL$L=I0,N1,", "SL$L=I1,N2,", "SL@C=1,15,BASE1\r\n"})
        EXPECT_NE(sim->received().find(line), std::string::npos) << line << " in " << sim->received();
    // Removed only after success; the refusals test looks at files that must stay.
    EXPECT_FALSE(std::filesystem::exists(upload));

    // Disconnect: data mode, the escape, the break lines and the saved port back.
    peer->clear();
    EXPECT_EQ(first(call("POST", "/config/modem/disconnect")), std::make_tuple(200, kModemSuccess, std::string()));
    EXPECT_FALSE(manager->connected());
    // The answer to the client may come before the peer's thread has recorded the final bytes, so
    // the test waits for the last line of the restore before it takes the text.
    ASSERT_TRUE(peer->waitReceived("%%em,dev/modem/a,nmea/RMC:{1.00,0.00,0,0x0}\r\n")) << peer->received();
    // The last four pieces come from the peer's replies at connect: its mode rvs and its three
    // outputs, the third from the second frame.
    order = {"SL++O\r\n", "-", "-", "-", "\r\n", "ATO\r\n", "#OFF#\r\n", "%%set,cur/term/echo,/dev/null\r\n",
             "%%set,dev/modem/a/echo,/dev/null\r\n", "%%set,cur/term/imode,cmd\r\n", "\r\n",
             "%%set,/par/dev/modem/a/imode,rvs\r\n", "%%em,dev/modem/a,rvs/PG:{1.00,0.00,0,0x0}\r\n",
             "%%em,dev/modem/a,nmea/GGA:{1.00,0.00,0,0x0}\r\n", "%%em,dev/modem/a,nmea/RMC:{1.00,0.00,0,0x0}\r\n"};
    const std::string broke = peer->received();
    at = 0;
    for (const auto& piece : order) {
        const auto found = broke.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " in order in " << broke;
        at = found + piece.size();
    }
}

// Sent before any connect, the first rows are refused for the missing connection, even applyMcf
// with a path that would be refused anyway. The connect rows fail on the name: a second command
// behind a semicolon, a leading slash, a number instead of text, and no name at all.
TEST_F(ModemManager, RefusalsAnswerOnceAndSendNothing) {
    make();
    const auto refused = [](const std::string& details) {
        return std::make_tuple(400, std::string("Modem connection error"), details);
    };
    struct Row {
        std::string method, url, body;
        std::tuple<int, std::string, std::string> answer;
    };
    const std::vector<Row> rows = {
        {"POST", "/config/modem/reset", "", refused("Incorrect connection to modem")},
        {"POST", "/config/modem/disconnect", "", refused("Incorrect connection to modem")},
        {"POST", "/config/modem/applyMcf", R"({"path":"/x"})", refused("Incorrect connection to modem")},
        {"GET", "/modem/satel/uhf", "", refused("Incorrect connection to modem")},
        {"POST", "/config/modem/connect", R"({"path":"dev/modem/a;set,/par/dev/modem/a/imode,cmd"})",
         refused("Incorrect radio modem TOLK port name")},
        {"POST", "/config/modem/connect", R"({"path":"/dev/modem/a"})", refused("Incorrect radio modem TOLK port name")},
        {"POST", "/config/modem/connect", R"({"path":5})", refused("Incorrect radio modem TOLK port name")},
        // No name given and none kept.
        {"POST", "/config/modem/connect", "{}", refused("Incorrect radio modem TOLK port name")},
    };
    for (const auto& row : rows) {
        auto client = call(row.method, row.url, row.body);
        EXPECT_EQ(first(client), row.answer) << row.url << " " << row.body;
        // Draining the link and then the worker gives a second answer the chance to arrive before
        // the answers are counted.
        link.drain();
        manager->drainWorker();
        std::lock_guard<std::mutex> g(client->lock);
        EXPECT_EQ(client->answers.size(), 1u) << row.url;
    }
    // Bridging the port and the radio's settings are the administrator's.
    for (const char* group : {"user", "guest"}) {
        // The group is checked before the body or the connection state, so all four give 401
        // although nothing is connected. Asking isConnected stays open to a guest.
        for (const char* url : {"/config/modem/connect", "/config/modem/disconnect", "/config/modem/reset",
                                "/config/modem/applyMcf"}) {
            EXPECT_EQ(first(call("POST", url, R"({"path":"dev/modem/a"})", "S1", group)),
                      std::make_tuple(401, std::string("Cannot satisfy the request"),
                                      std::string("Invalid permission for: [user_permission] ") + url))
                << group << " " << url;
        }
    }
    EXPECT_EQ(std::get<1>(first(call("GET", "/config/modem/isConnected", "", "S1", "guest"))), "\"false\"");
    // No refusal above may have opened the port either, since a connect starts by sending an
    // escape and queries.
    EXPECT_EQ(peer->received(), "") << "nothing reaches the terminal";

    // The uploaded file is only an upload's own: a file elsewhere, a link or a folder stays.
    connect();
    const std::string outside = dir / "keep.mcf";
    testsupport::writeFile(outside, kMcfChannels);
    const std::string linked = dir / "update/mcf/link.mcf";
    std::filesystem::create_directories(dir / "update/mcf/sub");
    std::filesystem::create_symlink(outside, linked);
    sim->clearReceived();
    // The fourth path starts inside the upload folder but steps up twice, from update/mcf to the
    // temporary folder, and so names the same keep.mcf as the first. The link lies in the right
    // folder but points outside it. All get the same answer, which does not tell a client whether
    // the file exists.
    for (const std::string& path : {outside, linked, dir / "update/mcf/sub",
                                    dir / "update/mcf/../../keep.mcf", std::string()}) {
        EXPECT_EQ(first(call("POST", "/config/modem/applyMcf", R"({"path":")" + path + "\"}")),
                  std::make_tuple(400, std::string("File not found"), std::string("Can not apply the file")))
            << path;
    }
    // A body without "path" is treated like an empty path.
    EXPECT_EQ(first(call("POST", "/config/modem/applyMcf", R"({"file":"x"})")),
              std::make_tuple(400, std::string("File not found"), std::string("Can not apply the file")));
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::is_symlink(linked));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "update/mcf/sub"));
    EXPECT_EQ(sim->received(), "");
    // An answer other than "OK" stops the file; a call sign holding an escape is no command.
    sim->setReply("SL$C=2", "ERROR");
    EXPECT_EQ(first(call("POST", "/config/modem/applyMcf", R"({"path":")" + mcf("u2.mcf", kMcfChannels) + "\"}")),
              std::make_tuple(400, std::string("Internal command failed"), std::string("ERROR on SL$C=2\r\n")));
    // The channel lines follow the refused "SL$C=2", so none of them may have been sent.
    EXPECT_EQ(sim->received().find("SL$L="), std::string::npos);
}

// Walks through the ways a connect can fail and what remains afterwards: a radio that does not
// answer, a port without a listener, and a model for which the bridge is all there is.
TEST_F(ModemManager, ConnectFailuresAndModelsWithoutADriver) {
    make();
    // A silent radio: the bridge stands, the radio never confirms its command mode.
    sim->setSilent(true);
    EXPECT_EQ(first(call("POST", "/config/modem/connect", R"({"path":"dev/modem/a"})")),
              std::make_tuple(400, std::string("Modem connection error"),
                              std::string("Failed set radio setting after daisy chain")));
    EXPECT_FALSE(manager->connected());
    // A later connect reuses the link and keeps the named port when none is given.
    sim->setSilent(false);
    peer->clear();
    // The port name from the failed connect was kept, so an empty body is enough now; in the
    // refusals test the same body fails because no name was given before.
    EXPECT_EQ(std::get<1>(first(call("POST", "/config/modem/connect", "{}"))), kModemSuccess);
    EXPECT_NE(peer->received().find("%%dm,dev/modem/a\r\n"), std::string::npos);

    // Nothing listens on the modem port.
    TearDown();
    const auto etc = std::filesystem::path(__FILE__).parent_path().parent_path() / "etc";
    // The peer still listens on its own port, so the configuration is pointed at a free one, where
    // the connection is refused.
    writeConfig(etc, testsupport::freeLoopbackPort());
    // TearDown dropped the templates along with the manager, and make() needs them.
    templates = std::make_unique<TemplateManager>();
    make("PavrinUHF");
    EXPECT_EQ(first(call("POST", "/config/modem/connect", R"({"path":"dev/modem/a"})")),
              std::make_tuple(400, std::string("Modem connection error"),
                              std::string("Can not connect to tcp port for radio modem")));
    // The maker's radio has no driver: the bridge alone decides, and no template read is sent.
    writeConfig(etc, peer->port);
    peer->clear();
    // The same manager now succeeds, which shows that the port is read from the configuration at
    // each connect and not kept from its construction.
    EXPECT_EQ(std::get<1>(first(call("POST", "/config/modem/connect", R"({"path":"dev/modem/a"})"))), kModemSuccess);
    EXPECT_EQ(first(call("GET", "/modem/radio")),
              std::make_tuple(400, std::string("Modem connection error"),
                              std::string("No radio driver for the model")));
    EXPECT_EQ(first(call("POST", "/config/modem/reset")),
              std::make_tuple(400, std::string("Modem connection error"), std::string("Can not reset modem.")));
}

TEST_F(ModemManager, PeriodicStopAndSingleAnswers) {
    make();
    connect();
    // A non-periodic read: one answer, and nothing pending once its finish has run.
    auto once = call("GET", "/modem/satel/fh");
    const auto [code, body, details] = first(once);
    EXPECT_EQ(code, 200);
    EXPECT_NE(body.find("\"type\":1"), std::string::npos) << body;
    // The finish runs on another thread, so the request may still be pending for a moment after
    // its answer is seen.
    EXPECT_TRUE(radioEventually([&] { return manager->pendingCount() == 0; }));
    link.drain();
    manager->drainWorker();
    {
        std::lock_guard<std::mutex> g(once->lock);
        EXPECT_EQ(once->answers.size(), 1u);
    }
    // A periodic read answers at its completion and at its timer, then is gone whatever its count.
    auto periodic = call("GET", "/modem/satel/fh", R"({"period":0.5,"count":5})");
    // The count of 5 would allow more answers at half-second steps. The exact count of 2 is
    // checked below, after nothing is pending and both queues are drained, when a third would have
    // arrived.
    ASSERT_TRUE(periodic->waitCount(2));
    EXPECT_TRUE(radioEventually([&] { return manager->pendingCount() == 0; }));
    link.drain();
    manager->drainWorker();
    {
        std::lock_guard<std::mutex> g(periodic->lock);
        EXPECT_EQ(periodic->answers.size(), 2u);
    }
    // A stop request that matches nothing.
    EXPECT_EQ(first(call("GET", "/modem/satel/fh", R"({"count":0})")),
              std::make_tuple(400, std::string("Cannot satisfy the request"), std::string("Client request not found")));
    EXPECT_EQ(first(call("GET", "/modem/none")),
              std::make_tuple(400, std::string("Cannot satisfy the request"), std::string("Invalid URL requested")));
    EXPECT_EQ(first(call("GET", "/modem/alinco")),
              std::make_tuple(400, std::string("Cannot satisfy the request"),
                              std::string("The fitted radio is not of this maker")));
    // Write-only and read-only objects.
    EXPECT_EQ(first(call("POST", "/modem/satel/uhf", R"({"callSign":"X"})")),
              std::make_tuple(405, std::string("Cannot satisfy the request"), std::string("Read only parameter: callSign")));
}

TEST_F(ModemManager, AlincoSwitchesUntilTheRadioConfirms) {
    // The old peer goes first because it holds the old simulator's pty open. The new one gets
    // another port, so the configuration has to be written again before the manager is made.
    peer.reset();
    sim = std::make_unique<radiosim::RadioSim>(radiosim::Model::xe9030ep, dir / "ttyRadio2");
    peer = std::make_unique<TerminalPeer>(sim->slavePath());
    writeConfig(std::filesystem::path(__FILE__).parent_path().parent_path() / "etc", peer->port);
    make("XE9030EP");
    // The first two switches get an empty reply and the third is confirmed, hence the three
    // counted below. A driver that gave up after one try, or went on after the confirmation, would
    // fail that count.
    sim->setReply("++++", "", 2);
    connect();
    EXPECT_TRUE(sim->commandMode());
    std::size_t switches = 0;
    const std::string got = sim->received();
    // Counts whole "++++\r\n" lines, so a longer run of plus signs is not counted more than once.
    for (auto at = got.find("++++\r\n"); at != std::string::npos; at = got.find("++++\r\n", at + 1)) ++switches;
    EXPECT_EQ(switches, 3u) << got;

    // The other maker's pages are refused, and nothing of them reaches the radio.
    sim->clearReceived();
    for (const char* url : {"/modem/satel/uhf", "/modem/satel/fh"}) {
        EXPECT_EQ(first(call("GET", url)),
                  std::make_tuple(400, std::string("Cannot satisfy the request"),
                                  std::string("The fitted radio is not of this maker")))
            << url;
    }
    EXPECT_EQ(sim->received(), "");
}

// A radio that falls silent, or answers later than the reply time-out, ends each request at its
// first exchange with an error: no field is filled from silence, and a request queued behind it
// waits for that one exchange only.
TEST_F(ModemManager, ASilentOrSlowRadioEndsEachRequestAtItsFirstExchange) {
    make();
    connect();
    // The time-out in the written configuration is 1000 ms. The silent rows cover both pages, the
    // slow one an answer that is late rather than missing.
    const struct {
        const char* url;
        bool silent;
        std::chrono::milliseconds delay;
    } rows[] = {
        {"/modem/satel/uhf", true, std::chrono::milliseconds(0)},
        {"/modem/satel/fh", true, std::chrono::milliseconds(0)},
        // Three times the time-out: its answer comes after the exchange gave up.
        {"/modem/satel/uhf", false, std::chrono::milliseconds(3000)},
    };
    for (const auto& row : rows) {
        sim->setSilent(row.silent);
        sim->setDelay(row.delay);
        peer->clear();
        std::vector<std::shared_ptr<RecordingClient>> clients;
        // Both requests are queued before the worker is drained, under sessions S0 and S1, so the
        // second waits behind the first.
        for (int i = 0; i < 2; ++i) {
            clients.push_back(std::make_shared<RecordingClient>(UserInfo("admin", "S" + std::to_string(i))));
            auto request = std::make_shared<ClientRequest>(std::make_shared<JSONRequest>(row.url, "GET", ""),
                                                           clients.back());
            request->setIOService(link.getIOService());
            ASSERT_TRUE(manager->addClientRequest(request));
        }
        manager->drainWorker();
        for (const auto& client : clients) {
            EXPECT_EQ(first(client), std::make_tuple(400, std::string("Modem connection error"),
                                                     std::string("Modem did not respond")))
                << row.url;
        }
        // Every line the manager wrote has reached the bridge once two have.
        const auto lines = [&] {
            const std::string sent = peer->received();
            return std::count(sent.begin(), sent.end(), '\n');
        };
        EXPECT_TRUE(radioEventually([&] { return lines() >= 2; }));
        // One line for each request: both gave up after their first exchange. A request that went
        // on through its template would have written more.
        EXPECT_EQ(lines(), 2) << row.url << ": " << peer->received();
    }
    // Answering again, the radio is read whole once its late answers are through: one that comes
    // during a later exchange cannot be told from that exchange's own.
    sim->setDelay(std::chrono::milliseconds(0));
    std::tuple<int, std::string, std::string> read;
    // Reads again until the page is right, as an answer from the slow row may still arrive and be
    // taken for that of a new exchange. Code 200 alone is not enough; the power must be the
    // simulator's 1000.
    EXPECT_TRUE(radioEventually([&] {
        read = first(call("GET", "/modem/satel/uhf"));
        return std::get<0>(read) == 200 && std::get<1>(read).find("\"power\":1000") != std::string::npos;
    })) << std::get<1>(read)
        << std::get<2>(read);
}

TEST_F(ModemManager, ALongChannelListIsReadToItsBoundAndRequestsBehindItAreAnsweredInTime) {
    // Each channel costs a pause of 300 ms: 20 000 of them would hold the worker for 100 minutes.
    writeConfig(std::filesystem::path(__FILE__).parent_path().parent_path() / "etc", peer->port,
                "queue_timeout_ms = 500\n");
    make();
    connect();
    // Far above the bound of 100 channels that the read must keep to, whatever count the radio
    // reports.
    sim->setChannelCount(20000);
    peer->clear();
    auto list = std::make_shared<RecordingClient>(UserInfo("admin", "S1"));
    auto read =
        std::make_shared<ClientRequest>(std::make_shared<JSONRequest>("/modem/satel/uhf", "GET", ""), list);
    read->setIOService(link.getIOService());
    ASSERT_TRUE(manager->addClientRequest(read));
    // Seeing the first channel query proves that the worker is inside the list. Only then is the
    // second request queued, so it is certain to wait behind it.
    ASSERT_TRUE(peer->waitReceived("SL$L?0\r\n")) << peer->received();
    // Behind the list of 100 exchanges and their pauses: answered at its queue's time-out.
    auto behind = std::make_shared<RecordingClient>(UserInfo("admin", "S2"));
    auto state = std::make_shared<ClientRequest>(
        std::make_shared<JSONRequest>("/config/modem/isConnected", "GET", ""), behind);
    state->setIOService(link.getIOService());
    ASSERT_TRUE(manager->addClientRequest(state));
    // The list's pauses alone take 100 times 300 ms, or 30 seconds, while this request's queue
    // time-out is 500 ms. It must therefore be answered while the list is still being read, and
    // not by the worker's turn.
    EXPECT_EQ(first(behind),
              std::make_tuple(503, std::string("Cannot satisfy the request"),
                              std::string("Radio busy: an earlier radio request is still under way")));
    const auto [code, body, details] = first(list);
    // A list read without its bound ends at the radio's first silence, so that a failure is prompt.
    if (code == 0)
        sim->setSilent(true);
    manager->drainWorker();
    EXPECT_EQ(code, 200) << body << details;
    EXPECT_EQ(testsupport::occurrences(body, "\"number\":"), 100u) << body;
    const std::string sent = peer->received();
    // The queries count from 0, so 100 of them end at index 99 and a query for 100 would be one
    // too many.
    EXPECT_EQ(testsupport::occurrences(sent, "SL$L?"), 100u) << sent;
    EXPECT_EQ(sent.find("SL$L?100\r\n"), std::string::npos);
    {
        std::lock_guard<std::mutex> guard(behind->lock);
        // Checked after the worker has also passed this request: its turn must not add a second
        // answer to the 503.
        EXPECT_EQ(behind->answers.size(), 1u) << "answered once";
    }
}

TEST_F(ModemManager, FinishesArrivingWhileTheManagerGoesAreDropped) {
    // The link's thread may be inside a finish slot when the manager is destroyed.
    for (int round = 0; round < 30; ++round) {
        // A new manager and connection for each round; the race depends on timing, so one round
        // would seldom meet it.
        make();
        connect();
        auto client = std::make_shared<RecordingClient>(UserInfo("admin", "S1"));
        auto request = std::make_shared<ClientRequest>(
            std::make_shared<JSONRequest>("/modem/satel/fh", "GET", R"({"period":0.5,"count":5})"), client);
        request->setIOService(link.getIOService());
        ASSERT_TRUE(manager->addClientRequest(request));
        manager->drainWorker();
        // Makes sure that the manager still listens to this request. With no slot connected, the
        // signals below would reach nobody and the test would prove nothing.
        ASSERT_EQ(request->m_finishSignal.num_slots(), 1u);
        std::atomic<bool> stop{false};
        std::atomic<int> fired{0};
        // Fires the finish signal without a pause, in the place of the link's thread. The request
        // is held by the test as well, so the signal outlives the manager.
        std::thread finisher([&] {
            while (!stop) {
                request->m_finishSignal(request->getUid(), BasicClientRequest::enrTimerExpired);
                ++fired;
            }
        });
        while (fired < 10) std::this_thread::yield();
        // At least ten signals have gone through by now, so the destruction falls among running
        // ones. The thread is stopped only afterwards, so that signals also arrive once the
        // manager is gone.
        manager.reset();
        stop = true;
        finisher.join();
    }
}
