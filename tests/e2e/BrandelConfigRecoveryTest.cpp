// A cut TolkConfig.xml in a kept root, as run.sh meets it: make-root puts the new TCP password
// where Brandel will start from, and Brandel starts from the file its last save replaced.
#include <signal.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"

namespace {

TEST(BrandelConfigRecoveryTest, ACutTerminalFileStartsFromItsBackupWithThePrintedPassword) {
    testsupport::TempDir dir{"brandelrecovery"};
    const std::string root = dir / "root";
    const int tcpPort = testsupport::freeLoopbackPort();
    std::vector<std::string> options = {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                        "--tcp-port", std::to_string(tcpPort), "--tcp-password", "pw-one"};
    testsupport::makeRoot(root, options);
    const std::string tolk = root + "/home/root/config/TolkConfig.xml";
    const std::string backup = root + "/home/root/config/TolkConfig_bckp.xml";
    const auto cutAndRemake = [&](const std::string& password) {
        const std::string text = testsupport::readFile(tolk);
        testsupport::writeFile(tolk, text.substr(0, text.size() / 2));
        options.back() = password;
        testsupport::makeRoot(root, options);
    };
    // One run of Brandel: logged in with the password, the commands asked, stopped as run.sh does.
    const auto session = [&](const std::string& password, const std::function<void(e2e::TcpLine&)>& body) {
        e2e::BrandelUnderTest brandel(root);
        std::string out;
        if (!brandel.start(dir.path())) {
            ADD_FAILURE() << brandel.output();
            return out;
        }
        {
            e2e::TcpLine line(tcpPort);
            if (line.login("", password)) {
                body(line);
            } else {
                ADD_FAILURE() << "the password " << password << " was refused: " << line.received;
            }
        }
        EXPECT_EQ(brandel.stop(), SIGTERM);
        return brandel.output();
    };

    // Never saved by Brandel, so no backup yet: make-root makes it from the default.
    cutAndRemake("pw-two");
    ASSERT_TRUE(std::filesystem::exists(backup));
    std::string out = session("pw-two", [](e2e::TcpLine& line) {
        EXPECT_EQ(e2e::ask(line, "set,/par/pos/pd/nbeam/gain,12.5").find("ER"), std::string::npos);
    });
    EXPECT_NE(out.find("Started from " + backup + ": " + tolk + " could not be loaded"), std::string::npos) << out;
    // A run that changes nothing: every save of it replaces a file that holds the set value.
    session("pw-two", [](e2e::TcpLine&) {});

    cutAndRemake("pw-three");
    out = session("pw-three", [](e2e::TcpLine& line) {
        EXPECT_NE(e2e::ask(line, "print,/par/pos/pd/nbeam/gain").find("12.500"), std::string::npos);
    });
    EXPECT_NE(out.find("Started from " + backup), std::string::npos) << out;
}

}  // namespace
