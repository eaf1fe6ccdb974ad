// print over a TCP terminal of Brandel: log in, read values, branches and the whole tree.
#include <signal.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "BrandelHarness.h"

namespace {

class BrandelPrintTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // One TCP terminal with a login; the clear password is hashed by the receiver.
        ASSERT_TRUE(e2e::insertAfter(brandel->config("TolkConfig.xml"), "<net>",
                                     "<tcp><port>" + std::to_string(tcpPort) +
                                         "</port><login>admin</login><pass>e2e-pw</pass></tcp>"));
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    }

    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }

    void login() {
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("admin", "e2e-pw")) << line->received << brandel->output();
    }

    // One command and its whole answer: the reply frames up to the marker command's reply.
    std::string ask(const std::string& command) {
        line->send(command + "\r\n%end%print,/par/power\r\n");
        std::string answer = line->take("%end% on\r\n");
        const auto marker = answer.rfind("RE");
        return marker == std::string::npos ? answer : answer.substr(0, marker);
    }

    testsupport::TempDir dir{"brandelprint"};
    int tcpPort = 0;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelPrintTest, PrintsValuesBranchesErrorsAndTheWholeTree) {
    login();
    EXPECT_EQ(ask("%a%print,/par/com/c/id"), "RE022%a% /dev/modem/a;SATEL|TR4+@115200\r\n");
    EXPECT_EQ(ask("%b%print,com/c/id:on"), "RE02F%b%/par/com/c/id=/dev/modem/a;SATEL|TR4+@115200\r\n");
    EXPECT_EQ(ask("%c%print,/par/rcvx"), "ER01B%c%{3,,wrong 1st parameter}\r\n");
    EXPECT_EQ(ask("%d%print,/par/stat:on"), "RE01F%d%/par/stat={fsinit={100,100}}\r\n");

    // The whole tree: every frame a reply of its own, the secret TCP password nowhere.
    const std::string all = ask("%e%print,/:on");
    EXPECT_EQ(all.rfind("RE", 0), 0u) << all;
    EXPECT_NE(all.find("par={UserID=1,"), std::string::npos) << all;
    EXPECT_NE(all.find("com={c={id=/dev/modem/a;SATEL|TR4+@115200}}"), std::string::npos) << all;
    EXPECT_EQ(all.find("ER"), std::string::npos) << all;
    EXPECT_EQ(all.find("e2e-pw"), std::string::npos);
    EXPECT_EQ(all.find("pass"), std::string::npos);
}

}  // namespace
