// calder's receiver link against a real Brandel with the module simulator replaying a real log:
// login and a tagged reply, messages byte for byte as another terminal sees them, a refused
// password, a Brandel restart, and the calder program's own start and stop.
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "LinkUnderTest.h"

namespace {

using namespace std::chrono_literals;

// Brandel's frame checksum: rotate left by two and add each byte with exclusive or, rotate once more.
unsigned char frameChecksum(const std::string& bytes) {
    const auto rotl2 = [](unsigned char c) { return static_cast<unsigned char>((c << 2) | (c >> 6)); };
    unsigned char c = 0;
    for (const char b : bytes) {
        c = rotl2(c) ^ static_cast<unsigned char>(b);
    }
    return rotl2(c);
}

// Frames of one-byte-checksum messages cut off a terminal's output: identifier to bodies (payload
// and checksum, as the link's records carry them).
void cutFrames(std::string& buffer, std::map<std::string, std::vector<std::string>>& into) {
    while (buffer.size() >= 5) {
        if (buffer.compare(0, 2, "RE") == 0 || buffer.compare(0, 2, "ER") == 0) {
            const auto end = buffer.find("\r\n");
            if (end == std::string::npos) return;
            buffer.erase(0, end + 2);
            continue;
        }
        if (buffer[0] == '\r' || buffer[0] == '\n') {
            buffer.erase(0, 1);
            continue;
        }
        const std::size_t length = std::strtoul(buffer.substr(2, 3).c_str(), nullptr, 16);
        if (buffer.size() < 5 + length + 1) return;
        into[buffer.substr(0, 2)].push_back(buffer.substr(5, length));
        buffer.erase(0, 5 + length + 1);
    }
}

class CalderLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEK_SHARED_DATA_OR_SKIP(data);
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        root = dir / "root";
        rootOptions = {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                       std::to_string(sbfPort), "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                       "--tcp-port", std::to_string(tcpPort), "--tcp-password", "e2e-pw"};
        testsupport::makeRoot(root, rootOptions);
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
                                  {"--pace", "1", "--replay", data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf",
                                   "--replay-streams"});
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    }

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

    std::string confText(const std::string& password, const std::string& tolkExtra = "") const {
        return fmt::format("[tolk]\nhost=127.0.0.1\nport={}\npasswd={}\ntimeout=5\nretry_min_ms=100\n"
                           "retry_max_ms=1000\n{}[log]\nconsole=true\nseverity=info\n",
                           tcpPort, password, tolkExtra);
    }

    void startLink(const std::string& password, const std::string& tolkExtra = "") {
        testsupport::writeFile(dir / "calder.conf", confText(password, tolkExtra));
        under.configure(dir / "calder.conf");
        under.start();
    }

    testsupport::TempDir dir{"calder-link"};
    std::string root;
    std::vector<std::string> rootOptions;
    int tcpPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    LinkUnderTest under;
};

TEST_F(CalderLinkTest, LogsInRepliesAndCarriesMessagesByteForByte) {
    startLink("e2e-pw");
    ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected && under.connected == 1; }, 60s))
        << under.status();

    EXPECT_EQ(under.link->pushRequest("%41_1%print,/par/com/c/id\r\n", false), ConnectionAdapter::eConnected);
    ASSERT_TRUE(waitFor([&] { return under.replyCount() != 0; }, 60s));
    const auto replies = under.replies();
    EXPECT_EQ(replies[0].sgsId, "RE");
    EXPECT_EQ(replies[0].sgsClientReqId, 41);
    EXPECT_EQ(replies[0].sgsBasicFieldId, 1);

    e2e::TcpLine other(tcpPort);
    ASSERT_TRUE(other.login("", "e2e-pw")) << other.received;
    for (const char* id : {"PV", "PG"}) {
        under.link->pushRequest(fmt::format("em,/cur/term,rvs/{}:1\r\n", id), false);
        other.send(fmt::format("em,/cur/term,rvs/{}:1\r\n", id));
    }
    std::map<std::string, std::vector<std::string>> seen;
    other.readFor(15s, [&] {
        cutFrames(other.received, seen);
        return false;
    });
    for (const char* id : {"PV", "PG"}) {
        std::set<std::string> others(seen[id].begin(), seen[id].end());
        const auto records = under.messages(std::string("rvs/") + id);
        int matched = 0;
        for (const auto& record : records) {
            const std::string body = record.text();
            ASSERT_GE(body.size(), 2u);
            EXPECT_EQ(static_cast<unsigned char>(body.back()),
                      frameChecksum(id + record.sgsLenght + body.substr(0, body.size() - 1)))
                << id << " checksum";
            matched += others.count(body) != 0 ? 1 : 0;
        }
        EXPECT_GE(matched, 5) << id << ": " << records.size() << " records, " << others.size() << " frames seen";
    }
}

TEST_F(CalderLinkTest, AWrongPasswordIsRefusedAndARestartEndsConnectedAgain) {
    startLink("not-it");
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::ePasswordIncorrect, 60s)) << under.status();
    // A new password (as the address endpoint gives it) is tried at once.
    under.link->setAddress("\"127.0.0.1\"", std::to_string(tcpPort), "e2e-pw");
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected, 60s)) << under.status();
    under.link->pushRequest("em,/cur/term,rvs/PV:1\r\n", false);
    ASSERT_TRUE(waitFor([&] { return under.messageCount("rvs/PV") >= 2; }, 60s));

    ASSERT_TRUE(brandel->stop().has_value());
    ASSERT_TRUE(waitFor([&] { return under.status() != ConnectionAdapter::eConnected; }, 30s));
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    ASSERT_TRUE(waitFor([&] { return under.connected == 2 && under.status() == ConnectionAdapter::eConnected; }, 60s))
        << under.status();
    const auto before = under.messageCount("rvs/PV");
    EXPECT_TRUE(waitFor([&] { return under.messageCount("rvs/PV") >= before + 2; }, 30s))
        << "the em line is replayed after the reconnection";
}

TEST_F(CalderLinkTest, AReceiverThatLostItsPasswordGetsItFromMakeRootAndTheRefusedLinkTriesAgain) {
    // The receiver saves an emptied password as an empty element.
    ASSERT_TRUE(brandel->stop().has_value());
    const std::string tolk = root + "/home/root/config/TolkConfig.xml";
    std::string text = testsupport::readFile(tolk);
    const auto tcp = text.find("<tcp>", text.find("<net>"));
    const auto open = text.find("<pass>", tcp);
    const auto close = text.find("</pass>", open);
    ASSERT_TRUE(tcp != std::string::npos && open != std::string::npos && close != std::string::npos);
    text.replace(open, close + 7 - open, "<pass/>");
    testsupport::writeFile(tolk, text);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();

    startLink("e2e-pw", "refused_retry_ms=1000\n");
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::ePasswordIncorrect, 60s)) << under.status();

    // What run.sh does at its next start: the root made again over the saved files.
    ASSERT_TRUE(brandel->stop().has_value());
    testsupport::makeRoot(root, rootOptions);
    ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    e2e::TcpLine line(tcpPort);
    EXPECT_TRUE(line.login("", "e2e-pw")) << line.received;
    // No new password reached the link: it logs in by trying again on its own.
    EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eConnected, 60s)) << under.status();
}

TEST_F(CalderLinkTest, TheProgramLogsInAndEndsWithZeroOnSigterm) {
    testsupport::writeFile(dir / "calder.conf", confText("e2e-pw"));
    testsupport::ChildProcess calder({CALDER_PATH, "--config", dir / "calder.conf"}, {}, dir.path());
    ASSERT_TRUE(calder.waitForOutput("Receiver link logged in", 60s)) << calder.out() << calder.err();
    calder.signal(SIGTERM);
    EXPECT_EQ(calder.wait(30s), 0) << calder.out() << calder.err();
    EXPECT_EQ(calder.out().find("e2e-pw"), std::string::npos) << "the terminal password is never logged";
}

}  // namespace
