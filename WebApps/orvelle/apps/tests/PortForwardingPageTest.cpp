/*
 * Posts forms to the port forwarding page through a service inside the test process and checks the
 * HTML, the stored parameters and the runs of the NAT script. The fixture moves the platform root
 * to a temporary directory that holds a script which only records its arguments, and a list of
 * ports the board uses itself. A stored change should run the script and a refused one should not,
 * so most steps look at the page, then the store, then the record. The last test repeats the
 * changes in a child process whose disk is full.
 */
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TmpfsChild.h"
#include "apps/Startup.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "util/Spc.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
namespace fs = std::filesystem;

class OrvellePortForwardingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        fs::create_directories(dir.path() + "/etc");
        testsupport::writeFile(dir.path() + "/etc/nat_setup.sh",
                               "#!/bin/sh\necho \"$*\" >> \"" + dir.path() + "/nat-calls\"\n");
        // The execute bit lets the script be started directly as a program; a newly written file
        // does not normally have it.
        fs::permissions(dir.path() + "/etc/nat_setup.sh", fs::perms::owner_all);
        fs::create_directories(dir.path() + "/etc/zek");
        // Protocol, port, then the owner as free text to the end of the line: "calder: HTTP", with
        // its colon and space, must come back whole in the refusal.
        testsupport::writeFile(dir.path() + "/etc/zek/ports", "tcp 18080 nginx\ntcp 19003 calder: HTTP\n");
        service.mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
    }
    void TearDown() override { platform::setRootDirForTesting(""); }

    // Sends one request straight to the service and returns the body. The context is new for each
    // call, so a form has to bring its own state, such as rowId and editing, in the values.
    std::string page(const std::string& method, fw::FormValues values = {}) {
        fw::Context c;
        c.request.method = method;
        c.request.path = "/config/network/port_forwarding";
        c.request.environment["REQUEST_URI"] = c.request.path;
        c.request.post = std::move(values);
        service.handle(c, &apps);
        return c.response.body;
    }
    // Returns the recorded script calls, one line of arguments per run, and removes the record, so
    // the next call covers only later runs. No file means that the script did not run, which gives
    // an empty string.
    std::string natCalls() {
        const std::string path = dir.path() + "/nat-calls";
        std::string calls = fs::exists(path) ? testsupport::readFile(path) : std::string();
        fs::remove(path);
        return calls;
    }
    static fw::FormValues rule(const std::string& protocol, const std::string& source, const std::string& ip,
                               const std::string& port) {
        return {{"protocol", protocol}, {"sourcePort", source}, {"destinationIP", ip}, {"destinationPort", port}};
    }
    // Appends and does not replace: a name present in both lists would be sent twice. The first
    // list is a copy, so shared lists such as old stay as they are.
    static fw::FormValues with(fw::FormValues values, const fw::FormValues& more) {
        values.insert(values.end(), more.begin(), more.end());
        return values;
    }
    static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    testsupport::TempDir dir{"orvelle-forwarding"};
    fw::Service service{fw::Settings::fromText(
        R"({"service": {"api": "fastcgi"}, "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"}, "media_root": "media"}})")};
    // Declared last and so destroyed first, while the service and the directory still exist.
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
};

TEST_F(OrvellePortForwardingTest, AddEditSaveDeleteAgainstPresetAndUserRules) {
    // With no user rules the add row is row 0, and the presets are listed all the same.
    const std::string empty = page("GET");
    EXPECT_TRUE(holds(empty, "<h2 id=\"config_page_title\">Port Forwarding</h2>"));
    EXPECT_TRUE(holds(empty, "<tr id=\"row_0\" class=\"forwarding_form_row\"><input type=\"hidden\" name=\"rowId\" value=\"0\" />"));
    EXPECT_TRUE(holds(empty, "<td>TCP</td><td>8800</td><td>:</td><td>192.168.0.20</td><td>80</td>"));

    const std::string refused = "Port forward rule not added. ";
    // The message is searched for in the page as sent, so an apostrophe has to be written in its
    // HTML-escaped form.
    struct Add {
        const char* what;
        fw::FormValues values;
        std::string message;
    };
    // The cases share one store, so their order matters. Three rules are stored before TCP 22 is
    // tried again, which makes the add row number 3 and gives the duplicate something to clash
    // with. 4294967296 is 2 to the power of 32 and would become 0 if cut to 32 bits, so it has to
    // be refused before any narrowing.
    for (const Add& a : std::vector<Add>{
             {"TCP 8002 is a preset", rule("tcp", "8002", "10.0.0.2", "1"),
              refused + "Preset rule exists with same protocol and source port."},
             {"UDP 8002 is not", rule("udp", "8002", "10.0.0.2", "8002"),
              "Success: The form values were saved."},
             {"TCP 22", rule("tcp", "22", "10.0.0.3", "2222"), "Success: The form values were saved."},
             {"UDP 53", rule("udp", "53", "10.0.0.4", "53"), "Success: The form values were saved."},
             {"TCP 22 again from the add row", with(rule("tcp", "22", "10.0.0.9", "9"), {{"rowId", "3"}}),
              refused + "User rule exists with same protocol and source port."},
             {"no address", rule("tcp", "23", "", "23"), "Invalid values: The form values were not saved."},
             {"port beyond 32 bits", rule("tcp", "4294967296", "10.0.0.1", "1"),
              "Invalid values: The form values were not saved."},
             // The board's own ports stay its own: a forward there would take its clients elsewhere.
             {"TCP 18080 is nginx's", rule("tcp", "18080", "10.0.0.7", "80"),
              refused + "Port 18080 is one of the board&#39;s own (nginx)."},
             {"TCP 19003 is calder's", rule("tcp", "19003", "10.0.0.7", "80"),
              refused + "Port 19003 is one of the board&#39;s own (calder: HTTP)."},
             {"UDP 18080 is not", rule("udp", "18080", "10.0.0.7", "80"),
              "Success: The form values were saved."}}) {
        // The expected message also decides the script check: one run for a stored rule, none for
        // a refused one.
        const bool ok = holds(a.message, "Success");
        EXPECT_TRUE(holds(page("POST", with(a.values, {{"add", "Add Row"}})), a.message)) << a.what;
        EXPECT_EQ(natCalls(), ok ? "web_forwarding\n" : "") << a.what;
    }
    // The port is padded to five digits in the key, so 22 becomes 00022. That has room for 65535
    // and makes the text order of the keys equal to the order of the ports.
    EXPECT_EQ(util::Spc::GetString("net/portfwd/tcp/00022/d_ip"), "10.0.0.3");
    EXPECT_EQ(util::Spc::GetString("net/portfwd/tcp/00022/d_port"), "2222");

    // TCP before UDP, by port: TCP 22 is row 0, UDP 53 row 1, UDP 8002 row 2.
    const std::string listed = page("GET");
    // The rules were added as UDP 8002, TCP 22, UDP 53, so the order of these offsets shows
    // sorting and not the order of entry.
    EXPECT_LT(listed.find("value=\"10.0.0.3\""), listed.find("value=\"10.0.0.4\""));
    EXPECT_LT(listed.find("value=\"10.0.0.4\""), listed.find("name=\"destinationIP\" value=\"10.0.0.2\""));

    // Edit opens row 0 with the edit widgets; cancel closes it; neither runs the script.
    const std::string open = page("POST", with(rule("tcp", "22", "10.0.0.3", "2222"),
                                               {{"editing", "false"}, {"rowId", "0"}, {"edit", "Edit"}}));
    EXPECT_TRUE(holds(open, "id=\"cfg_pfw_save\""));
    // The hidden old values tell a later save which rule it replaces, as the visible port may have
    // been changed by then.
    EXPECT_TRUE(holds(open, "<input type=\"hidden\" name=\"sourcePortOld\" value=\"22\" />"));
    EXPECT_FALSE(holds(page("POST", {{"editing", "true"}, {"rowId", "0"}, {"cancel", "Cancel"}}), "id=\"cfg_pfw_save\""));
    // A rowId that is not wholly a number opens no row, even with editing set to true.
    EXPECT_FALSE(holds(page("POST", {{"editing", "true"}, {"rowId", "x0"}}), "id=\"cfg_pfw_save\""));
    EXPECT_EQ(natCalls(), "");

    const fw::FormValues old = {{"protocolOld", "tcp"}, {"sourcePortOld", "22"}, {"destinationIPOld", "10.0.0.3"},
                                {"destinationPortOld", "2222"}, {"editing", "true"}, {"rowId", "0"}, {"save", "Save"}};
    // Saved with a new destination: the same key, new values.
    EXPECT_TRUE(holds(page("POST", with(rule("tcp", "22", "10.0.0.5", "22"), old)), "Success: The form values were saved."));
    EXPECT_EQ(util::Spc::GetString("net/portfwd/tcp/00022/d_ip"), "10.0.0.5");
    EXPECT_EQ(util::Spc::GetString("net/portfwd/tcp/00022/d_port"), "22");
    EXPECT_EQ(natCalls(), "web_forwarding\n");
    // Saved onto another user rule's key: refused, the row shows its old values.
    const std::string clash = page("POST", with(rule("udp", "53", "10.0.0.6", "1"), old));
    EXPECT_TRUE(holds(clash, refused + "User rule exists with same protocol and source port."));
    EXPECT_TRUE(holds(clash, "id=\"cfg_pfw_src_port\" value=\"22\""));
    // A new source port moves the rule: the old keys go.
    EXPECT_TRUE(holds(page("POST", with(rule("tcp", "2022", "10.0.0.5", "22"), old)), "Success"));
    EXPECT_FALSE(util::Spc::Exists("net/portfwd/tcp/00022/d_ip"));
    EXPECT_EQ(util::Spc::GetString("net/portfwd/tcp/02022/d_ip"), "10.0.0.5");
    // Drops the record of the move, so the count after the deletes starts from nothing.
    natCalls();

    // Delete row 1 (UDP 53): both keys go; a row number that is not one deletes nothing.
    page("POST", {{"editing", "false"}, {"rowId", "1x"}, {"delete", "Delete"}});
    // A lenient parser would read "1x" as 1 and delete this rule.
    EXPECT_TRUE(util::Spc::Exists("net/portfwd/udp/00053/d_ip"));
    page("POST", {{"editing", "false"}, {"rowId", "1"}, {"delete", "Delete"}});
    EXPECT_FALSE(util::Spc::Exists("net/portfwd/udp/00053/d_ip"));
    EXPECT_FALSE(util::Spc::Exists("net/portfwd/udp/00053/d_port"));
    // Two lines for two delete posts: the script also ran for the one that removed nothing.
    EXPECT_EQ(natCalls(), "web_forwarding\nweb_forwarding\n");
}

// Writes to the store directly, because the form would refuse some of these states, such as a rule
// without an address.
TEST_F(OrvellePortForwardingTest, StoredRulesAndTheVncPreset) {
    util::Spc::Set("net/portfwd/tcp/00080/d_ip", "10.1.1.1");  // no d_port: port 0
    util::Spc::Set("net/portfwd/udp/00099/d_ip", "");          // empty: skipped
    util::Spc::Set("net/portfwd/udp/00098/d_port", 0);         // integer 0: skipped
    util::Spc::Set("net/vnc/port", 8002);
    util::Spc::Set("net/vnc/ipaddr", "10.9.9.9");
    const std::string shown = page("GET");
    // The key holds 00080, but the page shows the port without its padding.
    EXPECT_TRUE(holds(shown, "80<input type=\"hidden\" name=\"sourcePort\" value=\"80\" /></td><td>:</td><td>10.1.1.1"));
    EXPECT_TRUE(holds(shown, "0<input type=\"hidden\" name=\"destinationPort\" value=\"0\" />"));
    EXPECT_FALSE(holds(shown, "value=\"99\""));
    EXPECT_FALSE(holds(shown, "value=\"98\""));
    // The fixed 8002 preset replaced the one made from the VNC keys.
    EXPECT_TRUE(holds(shown, "<td>TCP</td><td>8002</td><td>:</td><td>192.168.0.100</td><td>8002</td>"));
    EXPECT_FALSE(holds(shown, "10.9.9.9"));
    util::Spc::Set("net/vnc/port", 5900);
    // On port 5900 the VNC preset no longer meets the fixed one, so it appears, with the same port
    // on both sides. The page picks up the changed key on the next request.
    EXPECT_TRUE(holds(page("GET"), "<td>TCP</td><td>5900</td><td>:</td><td>10.9.9.9</td><td>5900</td>"));
}

TEST(OrvellePortForwardingDisk, AFullStoreAnswersASaveErrorAndKeepsTheRules) {
    // The name is a plain string that has to match the fixture and test below; renaming either
    // means changing it here too.
    tmpfschild::expectPassesOnASmallTmpfs("OrvellePortForwardingTest.DISABLED_FullStoreInTheChild");
}

// Runs only in the child that the test above starts: the root on a small tmpfs of its own.
TEST_F(OrvellePortForwardingTest, DISABLED_FullStoreInTheChild) {
    const char* mounted = std::getenv(tmpfschild::kDirVariable);
    // Has to stop the test here, since building a std::string from a null pointer is undefined.
    ASSERT_NE(mounted, nullptr) << "runs in the child only";
    const std::string root = mounted;
    platform::setRootDirForTesting(root);
    fs::create_directories(root + "/etc");
    // SetUp had put the script below dir, so the new root needs its own copy. The text of the
    // script still names the record file in dir, outside the small tmpfs, so natCalls() can tell
    // whether it ran even when the new root is full.
    fs::copy_file(dir.path() + "/etc/nat_setup.sh", root + "/etc/nat_setup.sh");
    const std::string saved = "Success: The form values were saved.";
    const std::string refused = "Save error: The form values were not saved.";
    // Both rules have to be stored while there is room: the cases below edit row 0 and delete row
    // 1, and would prove nothing without them.
    ASSERT_TRUE(
        holds(page("POST", with(rule("tcp", "22", "10.0.0.3", "2222"), {{"add", "Add Row"}})), saved));
    ASSERT_TRUE(holds(page("POST", with(rule("udp", "53", "10.0.0.4", "53"), {{"add", "Add Row"}})), saved));
    natCalls();
    const std::string store = root + "/var/lib/spc/parameters";
    // The whole file is kept, so the comparison after each post also catches a store that was cut
    // short or half written.
    const std::string before = testsupport::readFile(store);
    tmpfschild::fillUp(root + "/fill");

    const fw::FormValues old = {{"protocolOld", "tcp"},
                                {"sourcePortOld", "22"},
                                {"destinationIPOld", "10.0.0.3"},
                                {"destinationPortOld", "2222"},
                                {"editing", "true"},
                                {"rowId", "0"},
                                {"save", "Save"}};
    struct Post {
        const char* what;
        fw::FormValues values;
    };
    // Covers each way the page changes the store. Moving a rule is the delicate one, as old keys
    // go and new ones come, and a failure between the two must not lose the rule. Deleting is
    // refused as well, although it makes the data smaller. As no case may change the store, all
    // four start from the same two rules.
    for (const Post& p :
         std::vector<Post>{{"add", with(rule("tcp", "23", "10.0.0.5", "23"), {{"add", "Add Row"}})},
                           {"save in place", with(rule("tcp", "22", "10.0.0.6", "22"), old)},
                           {"save moved", with(rule("tcp", "2022", "10.0.0.6", "22"), old)},
                           {"delete", {{"editing", "false"}, {"rowId", "1"}, {"delete", "Delete"}}}}) {
        const std::string shown = page("POST", p.values);
        EXPECT_TRUE(holds(shown, refused)) << p.what;
        EXPECT_FALSE(holds(shown, saved)) << p.what;
        EXPECT_EQ(testsupport::readFile(store), before) << p.what;
        // The script must not run for a change that was not saved.
        EXPECT_EQ(natCalls(), "") << p.what;
        // The page lists what is stored: both rules, nothing new.
        EXPECT_TRUE(holds(shown, "name=\"destinationIP\" value=\"10.0.0.4\"")) << p.what;
        EXPECT_FALSE(holds(shown, "name=\"destinationIP\" value=\"10.0.0.5\"")) << p.what;
    }

    // With room again the same add is stored.
    fs::remove(root + "/fill");
    // The failed saves must leave nothing behind that blocks a later one.
    EXPECT_TRUE(holds(page("POST", with(rule("tcp", "23", "10.0.0.5", "23"), {{"add", "Add Row"}})), saved));
    EXPECT_EQ(util::Spc::GetString("net/portfwd/tcp/00023/d_ip"), "10.0.0.5");
    EXPECT_EQ(natCalls(), "web_forwarding\n");
}

}  // namespace
