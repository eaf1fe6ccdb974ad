/*
 * Sends requests for /config/network/meshtra3d to a service held in the test process and checks
 * the returned HTML, the stored settings and the commands the page ran. A temporary directory
 * serves as the root, and a shell script at /usr/bin/kestrin in it writes down its arguments, so
 * the test can compare whole command lines. The test is one long sequence: what an early POST
 * stores is the starting point of later steps and of the final GET, so its steps cannot be
 * reordered freely.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "apps/Startup.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "util/Spc.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
namespace fs = std::filesystem;

class OrvelleMeshtra3DTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        const std::string kestrin = dir.path() + "/usr/bin/kestrin";
        fs::create_directories(dir.path() + "/usr/bin");
        // The script writes every argument in brackets and ends the call with a newline, so a call
        // with --remove and dorvd is logged as "[--remove][dorvd]". The brackets show where
        // arguments begin and end: "/usr/bin/dorvd --init --no-datalog" has to arrive as one
        // argument, not three.
        testsupport::writeFile(kestrin, "#!/bin/sh\nfor a; do printf '[%s]' \"$a\"; done >> \"" + dir.path() +
                                            "/kestrin-calls\"\necho >> \"" + dir.path() + "/kestrin-calls\"\n");
        fs::permissions(kestrin, fs::perms::owner_all);
        service.mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
    }
    // The root is process-wide state that outlives the fixture, so it is put back for the tests
    // that follow.
    void TearDown() override { platform::setRootDirForTesting(""); }
    static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string page(const std::string& method, fw::FormValues values = {}) {
        fw::Context c;
        c.request.method = method;
        c.request.path = "/config/network/meshtra3d";
        c.request.environment["REQUEST_URI"] = c.request.path;
        c.request.post = std::move(values);
        service.handle(c, &apps);
        return c.response.body;
    }
    // Reading also deletes the log, so a call returns just what was run since the previous call,
    // and an empty string when nothing was.
    std::string calls() {
        const std::string path = dir.path() + "/kestrin-calls";
        std::string text = fs::exists(path) ? testsupport::readFile(path) : std::string();
        fs::remove(path);
        return text;
    }

    testsupport::TempDir dir{"orvelle-meshtra3d"};
    fw::Service service{fw::Settings::fromText(
        R"({"service": {"api": "fastcgi"}, "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"}, "media_root": "media"}})")};
    // Destroyed before the service and the directory, since members go in reverse order of
    // declaration.
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
};

TEST_F(OrvelleMeshtra3DTest, FlagChangesAddAndRemoveTheAgentAndChannelsStoreTheirServers) {
    const std::string empty = page("GET");
    EXPECT_TRUE(holds(empty, "<h2 id=\"config_page_title\">Meshtra3D Server Configuration</h2>"));
    EXPECT_TRUE(holds(empty, "name=\"port\" id=\"cfg_m3d_port\" value=\"0\" disabled=\"disabled\""));
    EXPECT_TRUE(holds(empty, "name=\"cellular\" id=\"cfg_m3d_save\" value=\"Save\" disabled=\"disabled\""));
    EXPECT_FALSE(holds(empty, "checked"));

    const std::string add = "[--add][dorvd][--cmd][/usr/bin/dorvd --init --no-datalog]\n";
    struct Switch {
        const char* what;
        bool tick;
        const char* stored;
        std::string calls;
    };
    // The rows build on each other: the agent is added or removed when the flag changes, so "on
    // again" and "off again" expect no command although the form is saved.
    for (const Switch& s : std::vector<Switch>{{"missing to on", true, "yes", add},
                                               {"on again", true, "yes", ""},
                                               {"on to off", false, "no", "[--remove][dorvd]\n"},
                                               {"off again", false, "no", ""},
                                               {"off to on", true, "yes", add}}) {
        fw::FormValues values = {{"configuration", "Save"}};
        // A browser leaves an unticked box out of the form, so "off" is posted by omitting the
        // field.
        if (s.tick)
            values.push_back({"enabled", "y"});
        const std::string shown = page("POST", values);
        EXPECT_EQ(calls(), s.calls) << s.what;
        EXPECT_EQ(util::Spc::GetString("dorv/enabled"), s.stored) << s.what;
        EXPECT_TRUE(holds(shown, "form_result_msg\">Success: The form values were saved.")) << s.what;
    }

    struct Save {
        const char* what;
        fw::FormValues values;
        const char* message;
        int tab;
    };
    const char* invalid = "Invalid values: The form values were not saved.";
    // The ports sit on both sides of the range 1 to 65535. The "save" row has a valid server and
    // port, so the button's value alone gets it refused, and the page opens on tab 0.
    for (const Save& s : std::vector<Save>{
             {"port 0", {{"cellular", "Save"}, {"server", "c.example"}, {"port", "0"}}, invalid, 2},
             {"port 65536", {{"cellular", "Save"}, {"server", "c.example"}, {"port", "65536"}}, invalid, 2},
             {"no server", {{"mesh", "Save"}, {"server", ""}, {"port", "80"}}, invalid, 1},
             {"no known button", {{"cellular", "save"}, {"server", "c.example"}, {"port", "1"}}, invalid, 0},
             {"port 65535", {{"cellular", "Save"}, {"server", "c.example"}, {"port", "65535"}},
              "Success: The form values were saved.", 2},
             {"port 1", {{"openvpn", "Save"}, {"server", "10.8.0.1"}, {"port", "1"}}, "Success: The form values were saved.", 3},
         }) {
        const std::string shown = page("POST", s.values);
        EXPECT_TRUE(holds(shown, s.message)) << s.what;
        EXPECT_TRUE(holds(shown, "tabs({ active: " + std::to_string(s.tab))) << s.what;
    }
    EXPECT_TRUE(holds(page("POST", {{"mesh", "Save"}, {"server", ""}, {"port", "80"}}), "This field is required"));
    EXPECT_TRUE(holds(page("POST", {{"mesh", "Save"}, {"server", "m"}, {"port", "0"}}),
                      "Invalid range;  minimum 1, maximum 65535"));
    // Every mesh save above was refused, so none may have left a key behind.
    EXPECT_FALSE(util::Spc::Exists("dorv/mesh/server"));
    EXPECT_EQ(util::Spc::GetString("dorv/cellular/server"), "c.example");
    EXPECT_EQ(util::Spc::GetInt("dorv/cellular/ipport"), 65535);
    EXPECT_EQ(util::Spc::GetInt("dorv/openvpn/ipport"), 1);
    const std::string shown = page("GET");
    EXPECT_TRUE(holds(shown, "name=\"server\" id=\"cfg_m3d_server\" value=\"c.example\" />"));
    // Still ticked, because the last row of the switch table turned the flag on.
    EXPECT_TRUE(holds(shown, "id=\"cfg_meshtra3d_enabled\" value=\"y\" checked=\"checked\""));
    EXPECT_TRUE(holds(shown, "method: 'meshtra3d_status'"));
}

}  // namespace
