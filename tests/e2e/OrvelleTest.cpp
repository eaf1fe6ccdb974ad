// orvelle as shipped: spawn-fcgi, nginx in front, and headless Chromium driving the general page.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include "OrvelleHarness.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "spc/SpcLib.h"

namespace {

std::string stored(const std::string& root, const std::string& key) {
    platform::setRootDirForTesting(root);
    cSpcLib spc(99);
    std::string value;
    const bool ok = spc.getPar(key, value) == 0;
    platform::setRootDirForTesting("");
    return ok ? value : "<missing>";
}

// The browser's run through the general page, as the driver reports it.
Json::Value drive(const OrvelleHarness& h, const std::string& chromium, const std::string& shots) {
    const std::string command = "/usr/bin/python3 '" + testsupport::sourceDir() +
                                "/tests/e2e/orvelle_browser.py' --chromium '" + chromium + "' --url '" + h.url() +
                                "' --password '" + h.password() + "' --shots '" + shots + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        text += buffer;
    if (pipe)
        ::pclose(pipe);
    Json::Value seen;
    Json::Reader().parse(text, seen);
    return seen;
}

class OrvelleProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string problem;
        if (!h.start(problem)) {
            if (testsupport::runningInCi())
                FAIL() << problem;
            GTEST_SKIP() << problem;
        }
    }
    OrvelleHarness h;
};

TEST_F(OrvelleProcessTest, LoginTokenAndStatusCallsThroughNginx) {
    EXPECT_EQ(h.request("GET", "/config/", {}, {}, false).status, 401);
    auto wrong = h.request("GET", "/config/", {}, {}, true, "not-the-password");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_NE(wrong.headers["www-authenticate"].find("Digest realm=\"Meshtra Configuration Tool\""),
              std::string::npos);
    const auto page = h.request("GET", "/config/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("General Device Configuration"), std::string::npos);
    // "/" leads to the pages, the browser files are served.
    auto top = h.request("GET", "/", {}, {}, false);
    EXPECT_EQ(top.status, 302);
    EXPECT_EQ(top.headers["location"], h.url() + "/config/");
    EXPECT_EQ(h.request("GET", "/media/js/jquery-1.7.2.min.js", {}, {}, false).status, 200);

    // A logged-in POST without the page's token changes nothing.
    const std::string before = stored(h.root(), "net/hostname");
    EXPECT_EQ(h.request("POST", "/config/", "_1=forged&_2=&_3=Save",
                        {{"Content-Type", "application/x-www-form-urlencoded"}})
                  .status,
              403);
    EXPECT_EQ(stored(h.root(), "net/hostname"), before);

    const auto status = h.rpc(R"({"method":"general_dynamic_status","params":[],"id":2})");
    EXPECT_EQ(status.status, 200);
    EXPECT_NE(status.body.find("\"processStatus\""), std::string::npos) << status.body;
    EXPECT_NE(h.rpc(R"({"method":"tail_syslog","params":["x"],"id":3})").body.find("Invalid parametres number"),
              std::string::npos);
    EXPECT_EQ(h.rpc(R"({"method":"tail_syslog","params":[],"id":4})", "text/plain").status, 415);
    EXPECT_EQ(h.request("POST", "/async/rpc", R"({"method":"tail_syslog","params":[],"id":5})",
                        {{"Content-Type", "application/json"}, {"Origin", "http://elsewhere.example"}})
                  .status,
              403);

    // A reload re-reads the settings in the same process.
    const std::string settings = h.root() + "/etc/orvelle/orvelle.js";
    std::string text = testsupport::readFile(settings);
    const std::string from = "\"window_text\": \"Stellan Quor Configuration\"";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(), "\"window_text\": \"Reloaded <Title>\"");
    testsupport::writeFile(settings, text);
    EXPECT_EQ(h.rpc(R"({"method":"reload","params":[],"id":6})").status, 200);
    bool reloaded = false;
    for (int i = 0; i < 300 && !reloaded; ++i) {
        reloaded = h.request("GET", "/config/").body.find("<title>Reloaded &lt;Title&gt;</title>") != std::string::npos;
        if (!reloaded)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(reloaded);
    EXPECT_FALSE(h.orvelle().wait(std::chrono::milliseconds(0)).has_value());  // the same process

    h.orvelle().signal(SIGTERM);
    const auto code = h.orvelle().wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

TEST_F(OrvelleProcessTest, GeneralPageInChromium) {
    std::string chromium;
    if (const char* setting = std::getenv("ZEK_CHROMIUM"))
        chromium = setting;
    if (chromium.empty())
        chromium = testsupport::findProgram("chromium");
    if (chromium.empty() || std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
        if (testsupport::runningInCi())
            FAIL() << "chromium or python3-websockets missing";
        GTEST_SKIP() << "chromium or python3-websockets missing";
    }
    // Process arguments are shown as text: a stand-in ps lists one with markup.
    testsupport::writeFile(h.root() + "/usr/bin/ps",
                           "#!/bin/sh\necho 'UID PID PPID C STIME TTY TIME CMD'\n"
                           "echo 'root 4242 1 0 00:00 ? 00:00:00 /usr/bin/logger <b id=x>'\n");
    std::filesystem::permissions(h.root() + "/usr/bin/ps", std::filesystem::perms(0755));
    const char* shotsSetting = std::getenv("ORVELLE_SCREENSHOTS");
    const std::string shots = shotsSetting ? shotsSetting : h.root();
    std::filesystem::create_directories(shots);

    const Json::Value seen = drive(h, chromium, shots);
    ASSERT_TRUE(seen.isObject()) << "the browser driver gave no report";
    EXPECT_EQ(seen["heading"].asString(), "General Device Configuration");
    EXPECT_EQ(seen["tabs"].asInt(), 0);
    EXPECT_EQ(seen["rpc_while_hidden"].asInt(), 0);
    EXPECT_EQ(seen["saved"].asString(), "Success: The form values were saved.");
    EXPECT_EQ(seen["too_long"].asString(), "Invalid values: The form values were not saved.");
    EXPECT_EQ(seen["too_long_error"].asString(), "Invalid length; minimum 1, maximum 64");
    EXPECT_EQ(stored(h.root(), "net/hostname"), "rover-e2e");  // the long name was not written
    EXPECT_EQ(stored(h.root(), "language"), "");
    EXPECT_TRUE(seen["status_shown"].asBool());
    EXPECT_GE(seen["rpc_while_shown"].asInt(), 1);
    EXPECT_TRUE(seen["markup_as_text"].asBool());
    EXPECT_FALSE(seen["markup_element"].asBool());
    EXPECT_TRUE(std::filesystem::exists(shots + "/general-config.png"));
    EXPECT_TRUE(std::filesystem::exists(shots + "/general-status.png"));
}

}  // namespace
