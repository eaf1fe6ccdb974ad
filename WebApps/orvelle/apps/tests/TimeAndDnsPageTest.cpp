#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HardValues.h"
#include "TestSupport.h"
#include "apps/Startup.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
namespace fs = std::filesystem;

class OrvelleTimeAndDnsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        // The init script and chronyc record their arguments, in call order, in one file.
        for (const char* program : {"/etc/init.d/ntpd", "/usr/bin/chronyc"}) {
            const std::string path = dir.path() + program;
            fs::create_directories(fs::path(path).parent_path());
            testsupport::writeFile(path, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"" + dir.path() + "/calls\"\n");
            fs::permissions(path, fs::perms::owner_all);
        }
        service.mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
    }
    void TearDown() override { platform::setRootDirForTesting(""); }
    static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string page(const std::string& path, const std::string& method, fw::FormValues values = {}) {
        fw::Context c;
        c.request.method = method;
        c.request.path = "/config/network/" + path;
        c.request.environment["REQUEST_URI"] = c.request.path;
        c.request.post = std::move(values);
        service.handle(c, &apps);
        return c.response.body;
    }
    std::string calls() {
        const std::string path = dir.path() + "/calls";
        std::string text = fs::exists(path) ? testsupport::readFile(path) : std::string();
        fs::remove(path);
        return text;
    }

    testsupport::TempDir dir{"orvelle-time-dns"};
    fw::Service service{fw::Settings::fromText(
        R"({"service": {"api": "fastcgi"}, "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"}, "media_root": "media"}})")};
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
};

TEST_F(OrvelleTimeAndDnsTest, NtpSaveRestartsTheServiceAroundTheWritesAndJumpOnlyTellsChrony) {
    const std::string empty = page("ntp", "GET");
    EXPECT_TRUE(holds(empty, "<h2 id=\"config_page_title\">NTP Servers</h2>"));
    EXPECT_TRUE(holds(empty, "<input type=\"checkbox\" name=\"ntpdEnabled\" id=\"ntpd_enabled\""));
    EXPECT_FALSE(holds(empty, "checked"));
    EXPECT_TRUE(holds(empty, "<input type=\"text\" name=\"server3\" id=\"cfg_ntpd_server3\" value=\"\""));
    EXPECT_TRUE(holds(empty, "tabs({ active: 0"));
    EXPECT_TRUE(holds(empty, "href=\"#ntpd_status_tab\""));
    EXPECT_FALSE(holds(empty, "Success"));
    EXPECT_EQ(calls(), "");

    struct Post {
        const char* what;
        fw::FormValues values;
        std::string message;
        std::string calls;
        int tab;
    };
    util::Spc::Set("system/ntpd/servers/2", "stale.example");
    for (const Post& p : std::vector<Post>{
             {"no submit field", {{"server0", "ignored"}}, "", "", 0},
             {"another value", {{"submit", "Reboot"}, {"server0", "ignored"}}, "", "", 0},
             {"not UTF-8", {{"submit", "Save"}, {"server0", "\xff"}}, "Invalid values: The form values were not saved.", "", 0},
             {"only server 0", {{"submit", "Save"}, {"server0", "pool.ntp.org"}},
              "Success: The form values were saved.", "ntpd stop\nntpd start\n", 0},
             {"jump", {{"submit", "Jump system time"}, {"server0", "ignored"}}, "", "chronyc online\n", 1},
         }) {
        const std::string shown = page("ntp", "POST", p.values);
        EXPECT_EQ(calls(), p.calls) << p.what;
        EXPECT_EQ(holds(shown, "not saved") || holds(shown, "were saved"), !p.message.empty()) << p.what;
        if (!p.message.empty()) {
            EXPECT_TRUE(holds(shown, p.message)) << p.what;
        }
        EXPECT_TRUE(holds(shown, "tabs({ active: " + std::to_string(p.tab))) << p.what;
        // The form shows the store, not the post.
        EXPECT_FALSE(holds(shown, "value=\"ignored\"")) << p.what;
    }
    EXPECT_EQ(util::Spc::GetString("system/ntpd/enabled"), "no");
    EXPECT_EQ(util::Spc::GetString("system/ntpd/servers/0"), "pool.ntp.org");
    for (const char* key : {"system/ntpd/servers/1", "system/ntpd/servers/2", "system/ntpd/servers/3"}) {
        EXPECT_TRUE(util::Spc::Exists(key)) << key;
        EXPECT_EQ(util::Spc::GetString(key), "") << key;
    }

    page("ntp", "POST", {{"submit", "Save"}, {"ntpdEnabled", "on"}, {"server1", "<b>x</b>"}});
    const std::string shown = page("ntp", "GET");
    EXPECT_EQ(util::Spc::GetString("system/ntpd/enabled"), "yes");
    EXPECT_TRUE(holds(shown, "id=\"ntpd_enabled\" value=\"y\" checked=\"checked\""));
    EXPECT_TRUE(holds(shown, "value=\"&lt;b&gt;x&lt;/b&gt;\""));
    // The status tab's button posts the page's token back to this page.
    EXPECT_TRUE(holds(shown, "var ntpdSyncValue = \"Jump system time\""));
    EXPECT_TRUE(holds(shown, "method: 'ntpd_status'"));
}

TEST_F(OrvelleTimeAndDnsTest, DnsSaveStoresTextsAsTypedAndMarksTheReboot) {
    const std::string empty = page("dns_server", "GET");
    EXPECT_TRUE(holds(empty, "<h2 id=\"config_page_title\">Custom DNS Servers</h2>"));
    EXPECT_TRUE(holds(empty, "<input type=\"text\" name=\"dnsServer0\" id=\"cfg_eth1_dns0\" value=\"\""));
    EXPECT_FALSE(holds(empty, "checked"));
    EXPECT_FALSE(util::IsRebootRequired());

    const std::string invalid = page("dns_server", "POST", {{"dnsServer0", "\xff"}, {"dnsSuffix", "kept.example"}});
    EXPECT_TRUE(holds(invalid, "Invalid values: The form values were not saved."));
    EXPECT_TRUE(holds(invalid, "value=\"kept.example\""));
    EXPECT_FALSE(util::Spc::Exists("net/lan_dns_suffix"));
    EXPECT_FALSE(util::IsRebootRequired());

    // Any post saves; empty servers and a host name are stored as they are.
    const std::string saved =
        page("dns_server", "POST", {{"dnsServer1", "resolver.example"}, {"dnsSuffix", "lan"}, {"isAppend", "on"}});
    EXPECT_TRUE(holds(saved, "DNS server settings updated, reboot to take effect"));
    EXPECT_TRUE(holds(saved, "value=\"resolver.example\""));
    EXPECT_TRUE(util::IsRebootRequired());
    EXPECT_TRUE(util::Spc::Exists("net/lan_dns1"));
    EXPECT_EQ(util::Spc::GetString("net/lan_dns1"), "");
    EXPECT_EQ(util::Spc::GetString("net/lan_dns2"), "resolver.example");
    EXPECT_EQ(util::Spc::GetString("net/lan_dns_suffix"), "lan");
    EXPECT_EQ(util::Spc::GetString("net/lan_dns_is_append"), "yes");
    EXPECT_TRUE(holds(page("dns_server", "GET"), "checked"));
    util::Spc::Set("net/lan_dns_is_append", "true");
    EXPECT_FALSE(holds(page("dns_server", "GET"), "checked"));
}

}  // namespace

namespace {

// Every hard value in the three texts is stored as typed, or the save is refused as invalid and
// the store keeps what it held: a NUL (the store keeps C strings) and text that is no UTF-8.
TEST_F(OrvelleTimeAndDnsTest, DnsTextsAreStoredAsTypedOrRefusedAtTheSave) {
    ASSERT_TRUE(util::Spc::Set("net/lan_dns1", "before"));
    for (const auto& value : testsupport::hardValues()) {
        SCOPED_TRACE(value.name);
        const std::string before = util::Spc::GetString("net/lan_dns1");
        const std::string answer =
            page("dns_server", "POST",
                 {{"dnsServer0", value.bytes}, {"dnsServer1", value.bytes}, {"dnsSuffix", value.bytes}});
        if (holds(answer, "DNS server settings updated, reboot to take effect")) {
            for (const char* key : {"net/lan_dns1", "net/lan_dns2", "net/lan_dns_suffix"})
                EXPECT_EQ(util::Spc::GetString(key), value.bytes) << key;
            continue;
        }
        EXPECT_FALSE(value.textTakes) << "refused";
        EXPECT_EQ(util::Spc::GetString("net/lan_dns1"), before);
        const bool invalid = holds(answer, "Invalid values: The form values were not saved.");
        // The store's whole file is bounded: a megabyte in each of three keys does not fit.
        EXPECT_TRUE(invalid || (value.name == "1 MB" && holds(answer, "Save error")))
            << answer.substr(0, 300);
        if (value.name == "NUL" || value.name.find("UTF-8") != std::string::npos)
            EXPECT_TRUE(invalid);
    }
}

}  // namespace
