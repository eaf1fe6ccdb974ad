/*
 * Tests the settings, network, cellular and wireless pages from the posted form to what ends up in
 * the store, the spool and the stubs' records. The fixture points the platform at a temporary
 * root, mounts the site under /config and passes hand-made requests to the service, so no web
 * server or browser is needed. Most tests seed stored values, post a form, and then check both the
 * answer and the store, because a page can show one thing and save another. Steps within a test
 * build on the values left by earlier steps. The firmware tests also touch state of the process
 * itself, such as the upgrade flags and the update lock, which has to be put back for the tests
 * that follow. The wireless fixture extends the first one with a country list and network scripts
 * that record their calls.
 */
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "PackageBuilder.h"
#include "TestSupport.h"
#include "apps/Settings.h"
#include "apps/Startup.h"
#include "framework/Log.h"
#include "framework/Multipart.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "util/Spc.h"
#include "util/Utils.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
namespace fs = std::filesystem;

// The api word is pasted into the JSON as it stands, so it must not need escaping. The root names
// return in the tests: "config" is the prefix of the requests, and "async" with "rpc" gives the
// status URL /async/rpc. The public key's path is looked up below the test's root.
std::string settingsText(const std::string& api) {
    return R"({"service": {"api": ")" + api + R"("},
        "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"}, "media_root": "media",
                    "firmware": {"public_key": "/keys/dev.pub"}}})";
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OrvelleSettingsPagesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root is redirected before any request is handled, since the pages read and write
        // board paths such as /var/lib/spc. MEDIA_ROOT is dropped as well, so that a value
        // inherited from the caller's environment cannot influence the pages.
        platform::setRootDirForTesting(dir.path());
        ::unsetenv("MEDIA_ROOT");
        fs::create_directories(spool());
        // The spool lies inside the test's own folder. Tests can therefore put uploads there and
        // check exactly what a request left behind.
        service.setSpoolFolder(spool());
        service.mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
    }
    // An accepted package leaves its file name and the update lock in the process, beyond the life
    // of the fixture. Both are dropped here, or the next test would meet a busy lock. The root is
    // reset last, after the clean-up that belongs to it.
    void TearDown() override {
        util::FirmwareUpgradeFile().clear();
        util::FirmwareUpgradeLock().release();
        platform::setRootDirForTesting("");
    }

    std::string spool() const { return dir.path() + "/var/run/orvelle/spool"; }

    // Puts a shell script where the board has a program. The parent folders are made first, and
    // the owner's execute bit is needed for the script to be started. A second stub for the same
    // path replaces the first, which is how a test changes a program's behaviour midway.
    void stub(const std::string& boardPath, const std::string& body) {
        const std::string path = dir.path() + boardPath;
        fs::create_directories(fs::path(path).parent_path());
        testsupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }

    // Returns the whole context, not just the body, so that callers can also check the status and
    // the headers. Uploaded files are passed as already read, which skips the multipart parser;
    // query values go in separately from the posted ones because the settings pages take their
    // "type" from the query.
    fw::Context request(const std::string& method, const std::string& path, fw::FormValues post = {},
                        fw::FormValues get = {}, std::vector<fw::UploadedFile> files = {}) {
        fw::Context c;
        c.request.method = method;
        c.request.path = path;
        c.request.environment["REQUEST_URI"] = path;
        c.request.post = std::move(post);
        c.request.get = std::move(get);
        c.request.files = std::move(files);
        service.handle(c, &apps);
        return c;
    }

    // An upload waiting in the spool as the multipart reader leaves it.
    fw::UploadedFile upload(const std::string& name, const std::string& bytes,
                            const std::string& type = "application/octet-stream") {
        // The counter gives each upload its own file, so two uploads with the same client name do
        // not overwrite each other. The recorded size is that of the bytes written; a test that
        // needs another size changes the field afterwards.
        const std::string path = spool() + "/upload-" + std::to_string(++uploads);
        testsupport::writeFile(path, bytes);
        return fw::UploadedFile{"fwupload", name, type, path, bytes.size()};
    }

    // The names come in the folder's own order, which is unspecified. The tests ask only whether
    // the list is empty, so it isn't sorted.
    std::vector<std::string> spooled() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(spool()))
            names.push_back(e.path().filename().string());
        return names;
    }

    testsupport::TempDir dir{"orvelle-settings"};
    fw::Service service{fw::Settings::fromText(settingsText("fastcgi"))};
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
    int uploads = 0;
};

// A browser posts only named inputs: an input rendered without a name stores nothing.
TEST_F(OrvelleSettingsPagesTest, EveryInputOfEveryPageHasAName) {
    const char* const pages[] = {"/config/",
                                 "/config/settings/firmware",
                                 "/config/settings/reboot",
                                 "/config/settings/about",
                                 "/config/settings/advanced",
                                 "/config/network/ethernet1",
                                 "/config/network/cellular",
                                 "/config/network/access_point",
                                 "/config/network/wlan",
                                 "/config/network/port_forwarding",
                                 "/config/network/ntp",
                                 "/config/network/dns_server",
                                 "/config/network/openvpn",
                                 "/config/network/meshtra3d",
                                 "/config/regulatory/wifi",
                                 "/config/service/assemblysn"};
    // Counts the inputs over the whole list of pages, for the lower bound checked after the loop.
    int inputs = 0;
    for (const char* path : pages) {
        const fw::Context c = request("GET", path);
        EXPECT_EQ(c.response.status, 200) << path;
        const std::string& page = c.response.body;
        EXPECT_FALSE(contains(page, "name=\"\"")) << path;
        // Walks the page from one "<input" to the next. Each search starts one character after the
        // last hit, otherwise it would find the same tag for ever.
        for (std::size_t at = page.find("<input"); at != std::string::npos;
             at = page.find("<input", at + 1)) {
            ++inputs;
            // The tag is the text up to the next '>'. The search below wants a blank before name=,
            // so that an attribute which merely ends in "name" does not pass for it.
            const std::string tag = page.substr(at, page.find('>', at) - at);
            EXPECT_TRUE(contains(tag, " name=\"")) << path << ": " << tag;
        }
    }
    // Without this bound the test would also pass if the pages came out empty or the search found
    // nothing.
    EXPECT_GT(inputs, 50);
    // The Gprs tab's fields under their store names.
    const std::string cellular = request("GET", "/config/network/cellular").response.body;
    for (const char* named : {"name=\"networkMode\"", "name=\"apn\" id=\"cfg_cell_apn\"", "name=\"username\"",
                              "name=\"password\"", "name=\"dialCommand\""})
        EXPECT_TRUE(contains(cellular, named)) << named;
}

TEST_F(OrvelleSettingsPagesTest, FirmwarePageShowsVersionsToolStatusAndItsMessages) {
    // Nothing is installed under the fresh root yet, so the page has to fall back to its "unknown"
    // and "n/a" texts for the versions and the tool's status.
    const std::string page = request("GET", "/config/settings/firmware").response.body;
    for (const char* part : {"<h2 id=\"config_page_title\">Firmware</h2>", "Unknown firmware version(s)",
                             "<pre>n/a</pre>", "<li><a href=\"#config_tab\">Load</a></li>", "enctype=\"multipart/form-data\"",
                             "action=\"/config/settings/firmware\"", "name=\"fwupload\" id=\"cfg_frw_file\"",
                             "id=\"conf_hw_platform\" name=\"platform\" style=\"display: none;\">dovra4</div>",
                             "<tr><th>Base</th><td>1.05</td></tr>", "var fwInternalServer = false"})
        EXPECT_TRUE(contains(page, part)) << part;

    // The output contains a tag on purpose: it has to reach the page as &lt;b&gt; and not as
    // markup. The second stub repeats its first argument, so "tool -s" on the page shows which
    // option it was called with.
    stub("/usr/bin/ubi_get_volume_versions.sh", "echo 'rootfs: 4.2 <b>'");
    stub("/usr/bin/fwtool", "echo \"tool $1\"");
    EXPECT_EQ(request("GET", "/config/settings/firmware").response.status, 200);
    const std::string shown = request("GET", "/config/settings/firmware").response.body;
    EXPECT_TRUE(contains(shown, "<pre>rootfs: 4.2 &lt;b&gt;"));
    EXPECT_TRUE(contains(shown, "<pre>tool -s"));
    EXPECT_FALSE(contains(shown, "Unknown firmware version(s)"));

    // A failed upgrade's return saves nothing, even when posted.
    const std::string failed =
        request("POST", "/config/settings/firmware", {{"_2", "Load Firmware"}}, {{"type", "failedUpgrade"}},
                {upload("fw.itb", std::string("\xD0\x0D\xFE\xED", 4))})
            .response.body;
    EXPECT_TRUE(contains(failed, "<div class=\"failure static form_result_msg\">Firmware upgrade failed</div>"));
    EXPECT_FALSE(util::IsFirmwareUpgradeFlagged());

    // With no upgrade under way the status address has nothing to report and sends the browser
    // back to the firmware page.
    const fw::Context status = request("GET", "/config/settings/firmware_upgrade_status");
    EXPECT_EQ(status.response.status, 302);
    EXPECT_EQ(status.response.header("Location"), "/settings/firmware");
}

TEST_F(OrvelleSettingsPagesTest, UploadsThatTheFormRefusesSaveNothing) {
    // The first bytes that the upload check wants to see. The cases below append an "x" to them,
    // or change the last byte, to tell a refusal by content from the others.
    const std::string magic("\xD0\x0D\xFE\xED", 4);
    struct Case {
        const char* what;
        fw::UploadedFile file;
        const char* message;
    };
    fw::UploadedFile tooLarge = upload("fw.itb", magic + "x");
    // One byte above the limit of 314572800, which is 300 * 1024 * 1024. The file on disk holds
    // only five bytes, so the refusal must come from the size recorded with the upload.
    tooLarge.size = 314572801;
    // Each case breaks one rule and keeps the others: the extension, the leading bytes, the size,
    // the content type. In the second one the blank after \xEE also ends the hex escape, which
    // would otherwise take in hex digits that follow it.
    const std::vector<Case> cases = {
        {"zip name", upload("fw.zip", magic + "x"), "Invalid values: The form values were not saved."},
        {"other bytes", upload("fw.itb", "\xD0\x0D\xFE\xEE rest"), "Invalid values: The form values were not saved."},
        {"one byte too many", tooLarge, "Invalid values: The form values were not saved."},
        {"text type", upload("fw.bin", magic, "text/plain"), "Invalid values: The form values were not saved."},
    };
    for (const Case& c : cases) {
        const std::string page =
            request("POST", "/config/settings/firmware", {{"_2", "Load Firmware"}}, {}, {c.file}).response.body;
        EXPECT_TRUE(contains(page, c.message)) << c.what;
        // The visible message alone would not show that nothing was started, so both traces of an
        // accepted package, the flag and the file name, are checked after each refusal.
        EXPECT_FALSE(util::IsFirmwareUpgradeFlagged()) << c.what;
        EXPECT_TRUE(util::FirmwareUpgradeFile().empty()) << c.what;
    }
    // The general message is the same for each of the cases; this repeats the large one to see the
    // field's own text with the limits in it.
    const std::string page = request("POST", "/config/settings/firmware", {{"_2", "Load Firmware"}}, {}, {tooLarge})
                                 .response.body;
    EXPECT_TRUE(contains(page, "Invalid file length; minimum 1, maximum 314572800 bytes."));
}

TEST_F(OrvelleSettingsPagesTest, OnlyAVerifiedPackageIsHandedToTheTool) {
    // The settings name /keys/dev.pub, which lies here under the test's root. The builder works in
    // that folder, so the packages it signs can be checked against that key.
    fs::create_directories(dir.path() + "/keys");
    quortest::PackageBuilder builder(dir.path() + "/keys");
    const std::string signedPackage = dir.path() + "/signed.itb";
    const std::string unsignedPackage = dir.path() + "/unsigned.itb";
    // The content is a long run of one letter, so that the test can find it again in the finished
    // package and change a byte of it.
    const std::vector<quortest::Part> parts = {{"firmware", std::string(4096, 'f')}};
    ASSERT_TRUE(builder.buildSigned(signedPackage, parts));
    // Built from the same parts and a manifest, but with an empty signature, so the missing
    // signature is the only reason to refuse it.
    ASSERT_TRUE(builder.build(unsignedPackage, quortest::PackageBuilder::manifest("{}", parts), parts, ""));
    std::string altered = testsupport::readFile(signedPackage);
    // Turns the first 'f' of the run into 'g' and leaves the length, the manifest and the
    // signature alone. The signature therefore still holds and the refusal has to come from
    // comparing the part with the manifest.
    altered[altered.find("ffff")] = 'g';

    // Stands for the result of an earlier upgrade. A refused package must leave it in place and an
    // accepted one must remove it, otherwise the page could take the old 'done' for the new
    // upgrade's.
    testsupport::writeFile(dir.path() + util::kFwToolStatusFile, "{ 'state' : 'done' }\n");
    for (const auto& [what, bytes, reason] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"unsigned", testsupport::readFile(unsignedPackage), "the manifest is not signed"},
             {"altered", altered, "part firmware was changed"}}) {
        const std::string page =
            request("POST", "/config/settings/firmware", {{"_2", "Load Firmware"}}, {}, {upload("fw.itb", bytes)})
                .response.body;
        EXPECT_TRUE(contains(page, "Firmware package refused: " + reason)) << what;
        EXPECT_FALSE(util::IsFirmwareUpgradeFlagged()) << what;
        EXPECT_FALSE(util::IsForceReloadFlagged()) << what;
        // A refusal leaves nothing in the spool: neither the upload itself nor a copy under
        // another name.
        EXPECT_TRUE(spooled().empty()) << what;
        EXPECT_TRUE(fs::exists(dir.path() + util::kFwToolStatusFile)) << what;
    }

    // A link planted under any name in the spool cannot take the write: the name is fresh and ours.
    const fw::Context accepted = request("POST", "/config/settings/firmware", {{"_2", "Load Firmware"}}, {},
                                         {upload("fw.itb", testsupport::readFile(signedPackage))});
    EXPECT_TRUE(contains(accepted.response.body, "var fwStatusUrl = \"/async/rpc\""));
    EXPECT_TRUE(contains(accepted.response.body, "Please wait while firmware is upgraded"));
    EXPECT_TRUE(util::IsFirmwareUpgradeFlagged());
    EXPECT_TRUE(util::IsForceReloadFlagged());
    // Kept as a copy, since the name is shared state that TearDown clears. The three checks below
    // cover where the file lies, how its name starts (the nine characters "firmware-") and that
    // its bytes are those of the upload.
    const std::string saved = util::FirmwareUpgradeFile();
    EXPECT_EQ(fs::path(saved).parent_path(), fs::path(spool()));
    EXPECT_EQ(fs::path(saved).filename().string().substr(0, 9), "firmware-");
    EXPECT_EQ(testsupport::readFile(saved), testsupport::readFile(signedPackage));
    EXPECT_FALSE(fs::exists(dir.path() + util::kFwToolStatusFile));  // no earlier 'done' counts
    // The upgrade tool's variable must not appear in the server's own environment, where later
    // children would inherit it.
    EXPECT_EQ(::getenv("FWBOOT"), nullptr);
    // TearDown resets the file name and the lock but not these two flags, so a test that had a
    // package accepted has to clear them itself.
    util::MarkFirmwareUpgrade(false);
    util::MarkForceReload(false);
}

// While another update holds the updater's lock (its holder here another open file of the lock,
// as another process's) a verified package is refused and kept nowhere, the refusal logged once
// however often it is posted; once the lock is free the package is taken with the lock held.
TEST_F(OrvelleSettingsPagesTest, APackageIsRefusedWhileAnotherUpdateHoldsTheLock) {
    fs::create_directories(dir.path() + "/keys");
    quortest::PackageBuilder builder(dir.path() + "/keys");
    const std::string package = dir.path() + "/signed.itb";
    ASSERT_TRUE(builder.buildSigned(package, {{"firmware", std::string(4096, 'f')}}));
    std::vector<std::string> warnings;
    // Only warnings are collected, because the test compares the whole list and other levels would
    // make it depend on unrelated messages.
    fw::log::setSink([&warnings](fw::log::Level level, std::string_view, std::string_view text) {
        if (level == fw::log::Level::warning)
            warnings.emplace_back(text);
    });
    // Taken before the first post, so the page finds the lock busy. The assertion makes sure that
    // it is really held; otherwise the loop would test an ordinary upload.
    platform::UpdateLock other = platform::UpdateLock::take();
    ASSERT_TRUE(other.held()) << other.why();
    // Three posts get three refusals on the page, while the log is expected to end up with a
    // single line. Each round makes a new upload, since a refused one is gone from the spool
    // afterwards.
    for (int i = 0; i < 3; ++i) {
        const std::string page = request("POST", "/config/settings/firmware", {{"_2", "Load Firmware"}}, {},
                                         {upload("fw.itb", testsupport::readFile(package))})
                                     .response.body;
        EXPECT_TRUE(contains(page, "Another firmware update is running; try again when it has ended"));
        EXPECT_FALSE(util::IsFirmwareUpgradeFlagged());
        EXPECT_FALSE(util::IsForceReloadFlagged());
        EXPECT_TRUE(util::FirmwareUpgradeFile().empty());
        EXPECT_TRUE(spooled().empty());
    }
    // The sink writes to a local vector. It is removed before the comparison, so the accepted post
    // below adds nothing to the list.
    fw::log::setSink(nullptr);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"Firmware package refused: another firmware update is running"});

    // The very same package is now taken, which shows that the lock alone was the reason for the
    // refusals.
    other.release();
    const std::string accepted = request("POST", "/config/settings/firmware", {{"_2", "Load Firmware"}}, {},
                                         {upload("fw.itb", testsupport::readFile(package))})
                                     .response.body;
    EXPECT_TRUE(contains(accepted, "Please wait while firmware is upgraded"));
    EXPECT_TRUE(util::FirmwareUpgradeLock().held());
    // A wait of zero makes this a single try. It must find the lock busy, which proves that it was
    // really taken and is still held after the request has ended, not just reported as held.
    EXPECT_EQ(platform::UpdateLock::take(std::chrono::milliseconds(0)).state(),
              platform::UpdateLock::State::busy);
    util::MarkFirmwareUpgrade(false);
    util::MarkForceReload(false);
}

TEST_F(OrvelleSettingsPagesTest, AboutListsNoticesAndReadsOnlyListedFiles) {
    // The tree mixes what should be listed with what should not: zlib has two spellings of one
    // name and a hidden file, onlydots has just a hidden file, onlyfolders has no file at all, and
    // curl is the plain case.
    const std::string licences = dir.path() + "/usr/share/common-licenses";
    testsupport::writeFile(licences + "/zlib/copying", "zlib <notice>");
    testsupport::writeFile(licences + "/zlib/Copying", "second");
    testsupport::writeFile(licences + "/zlib/.hidden", "x");
    testsupport::writeFile(licences + "/onlydots/.x", "x");
    fs::create_directories(licences + "/onlyfolders/sub");
    testsupport::writeFile(licences + "/curl/copyright", "curl notice");
    // Lies one level above the licence folder, exactly where a request for "../secret" would lead
    // if the path were followed.
    testsupport::writeFile(dir.path() + "/usr/share/secret", "secret");

    std::map<std::string, std::set<orvelle::data::OSSFile>> packages;
    EXPECT_TRUE(orvelle::apps::Settings::GetOSSFiles(licences, packages));
    // Four folders exist but two count: onlydots and onlyfolders have nothing to show. In zlib the
    // names "copying" and "Copying" are one entry of the set and ".hidden" is left out, which
    // gives the size of 1 below.
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages["zlib"].size(), 1u);
    // A folder that cannot be read is reported by the result, which keeps it apart from a folder
    // without packages.
    EXPECT_FALSE(orvelle::apps::Settings::GetOSSFiles(licences + "/none", packages));

    // The overview shows names and links only. A notice's text appears once its own address is
    // opened, hence the check that "curl notice" is absent.
    const std::string list = request("GET", "/config/settings/about").response.body;
    EXPECT_TRUE(contains(list, "Open Source Software  Notices"));
    EXPECT_TRUE(contains(list, "<tr id=\"curl\"><td><b>curl</b>"));
    EXPECT_TRUE(contains(list, "href=\"/config/settings/about/curl/copyright#curl\""));
    EXPECT_FALSE(contains(list, "onlydots"));
    EXPECT_FALSE(contains(list, "onlyfolders"));
    EXPECT_FALSE(contains(list, "curl notice"));

    const std::string opened = request("GET", "/config/settings/about/curl/copyright").response.body;
    EXPECT_TRUE(contains(opened, "<pre>curl notice</pre>"));
    // The URL's spelling is read: on a case-sensitive file system the content is not found.
    const std::string other = request("GET", "/config/settings/about/zlib/COPYING").response.body;
    EXPECT_TRUE(contains(other, ">COPYING</a></i><pre>Failed to access &quot;"));
    EXPECT_FALSE(contains(request("GET", "/config/settings/about/zlib/nosuchfile").response.body, "<pre>"));
    // These never get as far as a file: a package name with a leading dot, a package without a
    // file name, and two forms of "..". They are answered with 404, not with a page that carries
    // an error.
    for (const char* path : {"/config/settings/about/.hidden/x", "/config/settings/about/zlib",
                             "/config/settings/about/zlib/..", "/config/settings/about/../secret"})
        EXPECT_EQ(request("GET", path).response.status, 404) << path;
}

TEST_F(OrvelleSettingsPagesTest, RebootAnswersTheWaitPageThenRebootsOnce) {
    const std::string calls = dir.path() + "/reboot-calls";
    // Appending keeps one line for each call, so a reboot started twice would leave two lines and
    // fail the comparison at the end.
    stub("/sbin/reboot", "echo \"$@\" >> " + calls);
    // Gives the hidden address field on the wait page a known value to show.
    ASSERT_TRUE(util::Spc::Set("net/lan_ipaddr", "192.168.9.1"));
    const std::string after = request("GET", "/config/settings/reboot", {}, {{"type", "finishedUpgrade"}}).response.body;
    EXPECT_TRUE(contains(after, "<div class=\"success static form_result_msg\">Firmware upgraded successfully, "
                                "reboot to run new firmware</div>"));
    EXPECT_TRUE(contains(after, "<input type=\"submit\" name=\"_1\" id=\"cfg_rbt_reboot\" value=\"Reboot\""));
    // Opening the page, even with the note of a finished upgrade, must not start anything; it
    // takes the posted button.
    EXPECT_FALSE(fs::exists(calls));

    // Asks for the reminder that a reboot is due. The wait page has to leave it out, as the reboot
    // is already on its way, while the Ethernet test sees the same box after a save.
    util::MarkRebootRequired();
    const std::string wait =
        request("POST", "/config/settings/reboot", {{"_1", "Reboot"}}, {{"type", "finishedUpgrade"}}).response.body;
    EXPECT_TRUE(contains(wait, "<div class=\"form_result_msg\">Please wait..rebooting</div>"));
    EXPECT_FALSE(contains(wait, "Firmware upgraded successfully"));
    EXPECT_TRUE(contains(wait, "<div id=\"spc_lan_ipaddr\" style=\"display: none;\">192.168.9.1</div>"));
    EXPECT_TRUE(contains(wait, "var rebootWaitSeconds = 100;"));
    EXPECT_FALSE(contains(wait, "alertsBox"));
    // The reboot runs apart from the request, so its record may appear after the answer. The limit
    // keeps a call that never comes from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(calls) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The shell creates the file when it opens it, before echo has written. The pause leaves time
    // for the line to arrive and for an unwanted second call to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(testsupport::readFile(calls), "-d 5\n");
}

TEST_F(OrvelleSettingsPagesTest, EthernetPageReadsAndWritesTheFiveKeys) {
    // A fresh store: DHCP and every speed, so that the page can be saved as it first comes.
    const std::string fresh = request("GET", "/config/network/ethernet1").response.body;
    EXPECT_TRUE(contains(fresh, "<option value=\"dhcp\" selected=\"selected\">"));
    for (const char* speed : {"10Mbs Half duplex", "10Mbs Full duplex", "100Mbs Half duplex", "100Mbs Full duplex"})
        EXPECT_TRUE(contains(fresh, std::string("<option value=\"") + speed + "\" selected=\"selected\">")) << speed;

    // The speeds are stored as a sum of bits. 10 is 2 + 8: 10Mbs full duplex and 100Mbs full
    // duplex. The half duplex speeds have the other two bits, 1 and 4, so the page must not select
    // them.
    ASSERT_TRUE(util::Spc::Set("net/lan_advertise_speed", 10));
    const std::string empty = request("GET", "/config/network/ethernet1").response.body;
    EXPECT_TRUE(contains(empty, "<h2 id=\"config_page_title\">Ethernet 1 Configuration</h2>"));
    EXPECT_TRUE(contains(empty, "<option value=\"10Mbs Full duplex\" selected=\"selected\">"));
    EXPECT_TRUE(contains(empty, "<option value=\"100Mbs Full duplex\" selected=\"selected\">"));
    EXPECT_FALSE(contains(empty, "<option value=\"10Mbs Half duplex\" selected"));
    EXPECT_FALSE(contains(empty, "<option value=\"static\" selected"));
    // The ends of the netmask list: /30, which leaves two usable addresses, and /8.
    EXPECT_TRUE(contains(empty, "<option value=\"255.255.255.252\">255.255.255.252/30</option>"));
    EXPECT_TRUE(contains(empty, "<option value=\"255.0.0.0\">255.0.0.0/8</option>"));
    for (const char* title : {"Network Config", "Routing", "Wireless Config", "Network Status", "DNS Settings",
                              "PPP Status", "DHCP Leases"})
        EXPECT_TRUE(contains(empty, std::string("<h3>") + title + "</h3>")) << title;

    // Posts the form as a browser would. A multiple choice arrives as the same field name repeated
    // once for each chosen entry, so no chosen speed means that the field is missing altogether.
    const auto post = [&](const std::string& mode, const std::string& ip, const std::string& gateway,
                          std::vector<std::string> speeds) {
        fw::FormValues values = {{"addressMode", mode}, {"ipAddress", ip}, {"netmask", "255.255.255.0"},
                                 {"gateway", gateway}, {"saveButton", "Save"}};
        for (const std::string& s : speeds)
            values.emplace_back("speedsAvailable", s);
        return request("POST", "/config/network/ethernet1", values).response.body;
    };
    // A static address needs its gateway. The address itself is valid, yet it isn't stored either,
    // as the check on net/lan_ipaddr shows: one bad field stops the whole save.
    std::string page = post("static", "10.0.0.2", "", {"10Mbs Half duplex"});
    EXPECT_TRUE(contains(page, "Invalid values: The form values were not saved."));
    EXPECT_TRUE(contains(page, "<span class=\"cppcms_error_msg\">Invalid IP address</span>"));
    EXPECT_FALSE(util::Spc::Exists("net/lan_ipaddr"));
    page = post("static", "10.0.0.2", "10.0.0.1", {});
    EXPECT_TRUE(contains(page, "At least one speed must be selected"));

    // Each of the four bits is set, so the stored number is 1 + 2 + 4 + 8 = 15.
    page = post("static", "10.0.0.2", "10.0.0.1",
                {"10Mbs Half duplex", "10Mbs Full duplex", "100Mbs Half duplex", "100Mbs Full duplex"});
    EXPECT_TRUE(contains(page, "Ethernet 1 settings updated, reboot to take effect"));
    EXPECT_TRUE(contains(page, "alertsBox"));
    EXPECT_EQ(util::Spc::GetString("net/lan_ipaddr"), "10.0.0.2");
    EXPECT_EQ(util::Spc::GetString("net/lan_gateway"), "10.0.0.1");
    EXPECT_EQ(util::Spc::GetString("net/lan_netmask"), "255.255.255.0");
    EXPECT_EQ(util::Spc::GetString("net/lan_addr_mode"), "static");
    EXPECT_EQ(util::Spc::GetInt("net/lan_advertise_speed"), 15);

    page = post("dhcp", "", "", {"100Mbs Full duplex"});
    EXPECT_TRUE(contains(page, "settings updated"));
    EXPECT_EQ(util::Spc::GetString("net/lan_addr_mode"), "dhcp");
    EXPECT_EQ(util::Spc::GetString("net/lan_ipaddr"), "10.0.0.2");
    EXPECT_EQ(util::Spc::GetInt("net/lan_advertise_speed"), 8);
    EXPECT_TRUE(contains(page, "value=\"10.0.0.2\""));  // the stored static values are shown
}

// The upgrade child gets FWBOOT=1 only with the own HTTP server; the process's environment stays.
TEST(OrvelleFirmwareChildTest, FwbootOnlyInTheToolsEnvironment) {
    // This test has no fixture, so it sets the root itself and has to set it back at its end.
    testsupport::TempDir dir{"orvelle-fwboot"};
    platform::setRootDirForTesting(dir.path());
    const std::string out = dir.path() + "/env";
    fs::create_directories(dir.path() + "/usr/bin");
    // The script writes to a second name and then renames the file. The rename is one step, so
    // once the file exists it holds the whole line and the wait below needs no extra pause.
    testsupport::writeFile(dir.path() + "/usr/bin/fwtool",
                           "#!/bin/sh\necho \"FWBOOT=$FWBOOT\" > " + out + ".tmp; mv " + out + ".tmp " + out + "\n");
    fs::permissions(dir.path() + "/usr/bin/fwtool", fs::perms::owner_all);
    for (const bool fwboot : {true, false}) {
        // Without this the second round would find the first round's file at once and read
        // FWBOOT=1 again.
        fs::remove(out);
        // The result must be above zero, which means that the child was started. The call does not
        // wait for it, hence the loop that follows.
        ASSERT_GT(util::ForkFirmwareUpgrade("/data/fw.itb", dir.path() + "/none", fwboot), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // An unset variable expands to nothing in the shell, so the round without it expects the
        // bare "FWBOOT=".
        EXPECT_EQ(testsupport::readFile(out), fwboot ? "FWBOOT=1\n" : "FWBOOT=\n");
        // Checked in each round, because a variable set in this process before the fork would give
        // the child the same output and go unnoticed above.
        EXPECT_EQ(::getenv("FWBOOT"), nullptr);
    }
    platform::setRootDirForTesting("");
}

}  // namespace

namespace {

// The Configuration form's fields by the names the form gives them.
fw::FormValues cellularConfig(bool usePin, const std::string& pin) {
    fw::FormValues v = {{"dialup", "y"},
                        {"radioTechnology", "GSM"},
                        {"allowRoaming", "y"},
                        {"simPin", pin},
                        {"cellular", "Save"}};
    if (usePin)
        v.emplace_back("useSimPin", "y");
    return v;
}

// The order of the fields matters to a caller that changes one by its index: the access point name
// is at index 1. The network is either "Automatic" or an operator's name with its double quotes
// included.
fw::FormValues cellularGprs(const std::string& network, const std::string& user,
                            const std::string& password) {
    return {{"networkMode", network}, {"apn", "internet.example"}, {"username", user},
            {"password", password},   {"dialCommand", "ATD*99#"},  {"gprs", "Save"}};
}

}  // namespace

TEST_F(OrvelleSettingsPagesTest, CellularPageKeepsItsSecretsAndSavesItsKeys) {
    // The SIM type att makes the page use the keys under gprs/att. The operator list is cut at the
    // commas: of its five pieces only "Alpha" and "Beta" are offered, since one is empty, one
    // starts with a blank and one has no quotes. The stored mode names "Beta", so that is the
    // option to be selected.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"serial/port/gprs/function", "gprs_dialup"},
             {"cellular/sim_pin", "4711"},
             {"cellular/use_sim_pin", "yes"},
             {"gprs/sim_type", "att"},
             {"gprs/att/username", "bob"},
             {"gprs/att/password", "preset-secret"},
             {"cdma/password", "cdma-secret"},
             {"gprs/network/operators", R"("Alpha",,"Beta", "Gamma",Delta)"},
             {"gprs/network/mode", R"(1,0,"Beta")"}})
        ASSERT_TRUE(util::Spc::Set(key, value));
    std::string page = request("GET", "/config/network/cellular").response.body;
    EXPECT_TRUE(contains(page, "<h2 id=\"config_page_title\">Cellular Port Configuration</h2>"));
    // Stored secrets must not be sent to the browser, not even as the value of a password field.
    for (const char* secret : {"4711", "preset-secret", "cdma-secret"})
        EXPECT_FALSE(contains(page, secret)) << secret;
    // The label contains an ampersand, so the page has to escape it; the quotes around the
    // operators' names get the same treatment below.
    EXPECT_TRUE(contains(page, "value=\"AT&amp;T\""));
    EXPECT_TRUE(contains(page, "<option value=\"&quot;Alpha&quot;\">network_&quot;Alpha&quot;</option>"));
    EXPECT_TRUE(contains(page, "<option value=\"&quot;Beta&quot;\" selected=\"selected\">"));
    EXPECT_FALSE(contains(page, "Gamma"));  // a piece that starts with a blank
    EXPECT_FALSE(contains(page, "Delta"));  // not quoted
    EXPECT_TRUE(contains(page, "<li><a href=\"#gprs_tab\">Gprs</a></li>"));
    EXPECT_TRUE(contains(page, "<td id=\"status_ppp_total_rxtx_bytes\">0/0</td>"));
    EXPECT_TRUE(contains(page, "Cellular modem status is not available"));

    // The Configuration save: an empty PIN keeps the stored one, a typed one replaces it, and with
    // "Use SIM PIN" unticked a typed PIN is dropped.
    page = request("POST", "/config/network/cellular", cellularConfig(true, "")).response.body;
    EXPECT_TRUE(contains(page, "Success: The form values were saved."));
    EXPECT_EQ(util::Spc::GetString("cellular/sim_pin"), "4711");
    EXPECT_EQ(util::Spc::GetString("cellular/allow_roaming"), "yes");
    // This box was not posted at all, and the missing field is stored as an explicit "no".
    EXPECT_EQ(util::Spc::GetString("cellular/check_ppp_receiving"), "no");
    EXPECT_EQ(util::Spc::GetString("cellular/radio_technology"), "GSM");
    page = request("POST", "/config/network/cellular", cellularConfig(true, "2468")).response.body;
    EXPECT_EQ(util::Spc::GetString("cellular/sim_pin"), "2468");
    // A PIN that was just typed isn't sent back in the answer either.
    EXPECT_FALSE(contains(page, "2468"));
    // The typed 1357 is neither stored nor shown. 2468 stays for the day the box is ticked again,
    // and only the switch changes to "no".
    page = request("POST", "/config/network/cellular", cellularConfig(false, "1357")).response.body;
    EXPECT_TRUE(contains(page, "Success: The form values were saved."));
    EXPECT_EQ(util::Spc::GetString("cellular/sim_pin"), "2468");
    EXPECT_EQ(util::Spc::GetString("cellular/use_sim_pin"), "no");
    EXPECT_FALSE(contains(page, "1357"));

    // The GPRS save into the AT&T preset: the mode as AT+COPS takes it; an empty password keeps the
    // stored one unless the user name is emptied too.
    page = request("POST", "/config/network/cellular", cellularGprs(R"("Alpha")", "bob", "")).response.body;
    EXPECT_TRUE(contains(page, "Success: The form values were saved."));
    EXPECT_EQ(util::Spc::GetString("gprs/network/mode"), R"(1,0,"Alpha")");
    EXPECT_EQ(util::Spc::GetString("gprs/att/apn"), "internet.example");
    EXPECT_EQ(util::Spc::GetString("gprs/att/password"), "preset-secret");
    EXPECT_EQ(util::Spc::GetString("gprs/dial_command"), "ATD*99#");
    // The preset has its own keys, so the plain one must not come into being beside them.
    EXPECT_FALSE(util::Spc::Exists("gprs/apn"));
    request("POST", "/config/network/cellular", cellularGprs("Automatic", "bob", "new-secret"));
    EXPECT_EQ(util::Spc::GetString("gprs/network/mode"), "0");
    EXPECT_EQ(util::Spc::GetString("gprs/att/password"), "new-secret");
    // Emptying both fields is the way to remove the stored login. With only the password empty it
    // would be kept, as the first save showed.
    request("POST", "/config/network/cellular", cellularGprs("Automatic", "", ""));
    EXPECT_EQ(util::Spc::GetString("gprs/att/password"), "");
    fw::FormValues noApn = cellularGprs("Automatic", "bob", "");
    // Index 1 is the access point name in the list that cellularGprs returns. It may not be empty,
    // and the save is refused.
    noApn[1].second.clear();
    page = request("POST", "/config/network/cellular", noApn).response.body;
    EXPECT_TRUE(contains(page, "Invalid values: The form values were not saved."));

    // Another SIM type uses the plain keys.
    ASSERT_TRUE(util::Spc::Set("gprs/sim_type", "other"));
    page = request("POST", "/config/network/cellular", cellularGprs("Automatic", "u", "p")).response.body;
    EXPECT_TRUE(contains(page, "value=\"Unknown\""));
    EXPECT_EQ(util::Spc::GetString("gprs/apn"), "internet.example");
    EXPECT_EQ(util::Spc::GetString("gprs/password"), "p");

    // A CDMA save with the activation forced; then a button nobody knows.
    page = request("POST", "/config/network/cellular",
                   {{"currentCarrier", "sprint"},
                    {"cdmaUsername", "carl"},
                    {"cdmaDialCommand", "#777"},
                    {"forceActivation", "y"},
                    {"cdma", "Save"}})
               .response.body;
    EXPECT_TRUE(contains(page, "Success: The form values were saved."));
    EXPECT_EQ(util::Spc::GetString("cdma/current_carrier"), "sprint");
    EXPECT_EQ(util::Spc::GetString("cdma/password"), "cdma-secret");
    EXPECT_EQ(util::Spc::GetString("cdma/force_activation"), "yes");
    // Close to the real label "Refresh" but not equal to it. The button's text is compared as a
    // whole, and a post without a known button is refused.
    page = request("POST", "/config/network/cellular", {{"gprsNetwork", "Refreshed"}}).response.body;
    EXPECT_TRUE(contains(page, "Invalid values: The form values were not saved."));
}

TEST_F(OrvelleSettingsPagesTest, CellularOperatorScanCycle) {
    // The scan's state lives in the store under gprs/network/refresh, so it outlasts the request.
    // That is why a later GET still shows the scan as running.
    ASSERT_TRUE(util::Spc::Set("gprs/network/operators", R"("Alpha")"));
    std::string page = request("POST", "/config/network/cellular", {{"gprsNetwork", "Refresh"}}).response.body;
    EXPECT_EQ(util::Spc::GetString("gprs/network/refresh"), "yes");
    EXPECT_TRUE(contains(page, "value=\"Refreshing (click to cancel)\""));
    // The answer to the refresh locks both save buttons.
    EXPECT_TRUE(contains(page, "name=\"cellular\" id=\"cfg_cell_save\" value=\"Save\" style='font-size: 1.2em;' disabled='disabled'"));
    EXPECT_TRUE(contains(page, "name=\"gprs\" id=\"cfg_cell_gprs_save\" value=\"Save\" style='font-size: 1.2em;' disabled='disabled'"));
    EXPECT_TRUE(contains(page, "active: 2"));
    EXPECT_TRUE(contains(page, "Success: The form values were saved."));
    // A page opened anew during the scan shows the cancel label but leaves the save buttons
    // usable, unlike the answer to the post.
    page = request("GET", "/config/network/cellular").response.body;
    EXPECT_TRUE(contains(page, "value=\"Refreshing (click to cancel)\""));
    EXPECT_FALSE(contains(page, "disabled='disabled'"));
    // The scan leaves its list; the page's script posts the cancel, whose answer offers it.
    ASSERT_TRUE(util::Spc::Set("gprs/network/operators", R"("Alpha","Omega")"));
    // The button's current label is what gets posted, so the same field name starts a scan with
    // one text and cancels it with the other.
    page = request("POST", "/config/network/cellular", {{"gprsNetwork", "Refreshing (click to cancel)"}}).response.body;
    EXPECT_EQ(util::Spc::GetString("gprs/network/refresh"), "no");
    EXPECT_TRUE(contains(page, "active: 1"));
    EXPECT_TRUE(contains(page, "id=\"cfg_refresh_network\" value=\"Refresh\""));
    EXPECT_TRUE(contains(page, "network_&quot;Omega&quot;"));
    // Ending the scan is no save of the form, so no success message may appear, in contrast to the
    // start of the scan.
    EXPECT_FALSE(contains(page, "form_result_msg"));
}

TEST_F(OrvelleSettingsPagesTest, CellularStoredNetworkModes) {
    ASSERT_TRUE(util::Spc::Set("gprs/network/operators", R"("Alpha","Beta")"));
    // A stored mode, the option that must be selected for it, in its escaped form, and whether
    // that option is marked as forbidden.
    struct Case {
        const char* mode;
        const char* selected;
        bool forbidden;
    };
    // A mode is read as number, 0, name. The leading 1 and 4 both work; a letter in front, a
    // second number of 2 or a first number too large for 32 bits make it "Automatic". What follows
    // the second comma is taken whole, so "Beta",7 is a name of its own. Like "Zeta" it isn't in
    // the scanned list, and the page adds it as a forbidden entry, so the stored choice stays
    // visible.
    for (const Case& c : {Case{"0", "Automatic", false}, Case{"", "Automatic", false}, Case{"x1,0,\"Beta\"", "Automatic", false},
                          Case{"1,0,\"Beta\"", "&quot;Beta&quot;", false}, Case{"4,0,\"Beta\"", "&quot;Beta&quot;", false},
                          Case{"1,2,\"Beta\"", "Automatic", false}, Case{"99999999999,0,\"Beta\"", "Automatic", false},
                          Case{"1,0,\"Beta\",7", "&quot;Beta&quot;,7", true},
                          Case{"1,0,\"Zeta\"", "&quot;Zeta&quot;", true}}) {
        ASSERT_TRUE(util::Spc::Set("gprs/network/mode", c.mode));
        const std::string page = request("GET", "/config/network/cellular").response.body;
        EXPECT_TRUE(contains(page, std::string("<option value=\"") + c.selected + "\" selected=\"selected\">"))
            << c.mode;
        // Compares in both directions: the mark has to be there for an unlisted operator and must
        // be missing for a listed one.
        EXPECT_EQ(contains(page, std::string(">forbidden_") + c.selected + "</option>"), c.forbidden) << c.mode;
    }
}

namespace {

// Adds what the wireless pages need on top of the settings fixture: a list of countries and
// channels, and scripts that note their arguments in one common file. Because they share it, the
// record also shows the order in which they ran.
class OrvelleWifiPagesTest : public OrvelleSettingsPagesTest {
  protected:
    void SetUp() override {
        // The base comes first, as it sets the root and mounts the pages that the rest relies on.
        OrvelleSettingsPagesTest::SetUp();
        fs::create_directories(dir.path() + "/etc");
        testsupport::writeFile(dir.path() + "/etc/countryChannels",
                               R"({"DE": {"band1": [1, 6, 11, 36, 149, 14, 29]}, "US": {"band1": [1, 6, 11]}})");
        // Succeeds by default; tests that want a failure call script again with another status,
        // which replaces this one.
        script("/etc/init.d/network_funcs.sh", 0);
        stub("/etc/nat_setup.sh", "echo \"nat $*\" >> '" + calls() + "'");
    }
    std::string calls() const { return dir.path() + "/script-calls"; }
    // The arguments are written before the exit, so a call that fails is recorded as well.
    void script(const std::string& path, int status) {
        stub(path, "echo \"$*\" >> '" + calls() + "'; exit " + std::to_string(status));
    }
    // Hands over the record and deletes it, so each check covers just the calls since the previous
    // one. An empty result means that no script ran.
    std::string ran() {
        const std::string text = fs::exists(calls()) ? testsupport::readFile(calls()) : std::string();
        fs::remove(calls());
        return text;
    }
    // The store's raw file. Searching it as text shows that a phrase was not saved under any key,
    // not only that the expected key holds something else.
    std::string store() const { return testsupport::readFile(dir.path() + "/var/lib/spc/parameters"); }
    // Adds the submit button, without which the post would not say that this form is being saved.
    // The values are taken as a copy, so the caller's list can be used again for the next post.
    std::string ap(fw::FormValues values) {
        values.emplace_back("apSubmit", "Save");
        return request("POST", "/config/network/access_point", std::move(values)).response.body;
    }
    std::string wlan(fw::FormValues values) {
        values.emplace_back("wlanSubmit", "Save");
        return request("POST", "/config/network/wlan", std::move(values)).response.body;
    }
};

TEST_F(OrvelleWifiPagesTest, AccessPointKeyChannelCountryAndScript) {
    // A country that the list doesn't contain. The page then selects the first one, DE, without
    // changing the store by itself.
    ASSERT_TRUE(util::Spc::Set("net/wifi/country", "XX"));
    std::string page = request("GET", "/config/network/access_point").response.body;
    EXPECT_TRUE(contains(page, "<h2 id=\"config_page_title\">Config Access Point</h2>"));
    EXPECT_TRUE(contains(page, "<option value=\"DE\" selected=\"selected\">DE</option>"));  // not listed: the first
    EXPECT_TRUE(contains(page, "onchange='apCountryCodeChange(this)'"));
    EXPECT_FALSE(contains(page, "Regulatory Domain"));

    // The base for the posts below, without a pass phrase; the network name is at index 1, where a
    // later step changes it. A channel is written with its frequency in MHz, so channel 6 is
    // 6:2437.
    const fw::FormValues on = {{"apEnabled", "y"}, {"apEssId", "rover-ap"}, {"apCountryCode", "DE"},
                               {"apSecurity", "wpa"}, {"apChannel", "6:2437"}};
    // WPA pass phrases have 8 to 63 characters. 7 and 64 are the nearest lengths outside, and 63
    // and 8 return below as the nearest ones inside.
    for (const std::string& phrase : {std::string(7, 'p'), std::string(64, 'p')}) {
        fw::FormValues v = on;
        v.emplace_back("apPassPhrase", phrase);
        page = ap(v);
        EXPECT_TRUE(contains(page, "Invalid values: The form values were not saved.")) << phrase.size();
        EXPECT_TRUE(contains(page, "style='border-color:red'"));
        EXPECT_FALSE(util::Spc::Exists("net/wifi/ap/enabled"));
    }
    // Neither of the refused posts may have reached the network script.
    EXPECT_EQ(ran(), "");
    for (const std::string& phrase : {std::string("correct horse"), std::string(63, 'q'), std::string(8, 'e')}) {
        fw::FormValues v = on;
        v.emplace_back("apPassPhrase", phrase);
        page = ap(v);
        EXPECT_TRUE(contains(page, "Configuration saved successfully")) << phrase.size();
        // The stored key is derived from both the network name and the phrase. It has 64 hex
        // digits, and the phrase itself appears neither in the store nor in the page.
        EXPECT_EQ(util::Spc::GetString("net/wifi/ap/wpa_psk"), util::getPsk("rover-ap", phrase));
        EXPECT_FALSE(contains(store(), phrase));
        EXPECT_FALSE(contains(page, phrase));
    }
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/wpa_psk").size(), 64u);
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/enabled"), "yes");
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/channel"), "6:2437");
    EXPECT_EQ(util::Spc::GetString("net/wifi/country"), "DE");  // stored though it equals the first code
    // One run for each of the three successful saves, with the part of the network that the script
    // has to set up as its argument.
    EXPECT_EQ(ran(), "wifi_ap\nwifi_ap\nwifi_ap\n");

    // The same SSID with no phrase keeps the key; a new SSID needs a phrase.
    const std::string key = util::Spc::GetString("net/wifi/ap/wpa_psk");
    page = ap(on);
    EXPECT_TRUE(contains(page, "Configuration saved successfully"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/wpa_psk"), key);
    // The name goes into the derivation of the key. The old key is therefore useless for the new
    // name, and without the phrase no new one can be computed.
    fw::FormValues renamed = on;
    renamed[1].second = "other-ap";
    page = ap(renamed);
    EXPECT_TRUE(contains(page, "Invalid values"));
    // The refused name stays in the form for correction while the store keeps rover-ap.
    EXPECT_TRUE(contains(page, "value=\"other-ap\""));
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/essid"), "rover-ap");

    // Off, then off again: the second stores nothing but still runs the script.
    ran();
    page = ap({{"apCountryCode", "DE"}});
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/enabled"), "no");
    page = ap({{"apCountryCode", "DE"}});
    EXPECT_TRUE(contains(page, "Configuration saved successfully"));
    EXPECT_EQ(ran(), "wifi_ap\nwifi_ap\n");

    // A failing script after switching on: the error, the switch shown off, the store kept.
    script("/etc/init.d/network_funcs.sh", 1);
    page = ap(on);
    EXPECT_TRUE(contains(page, "Failed to configure access point. Error &#39;Operation not permitted&#39;") ||
                contains(page, "Failed to configure access point. Error 'Operation not permitted'"))
        << page;
    EXPECT_FALSE(contains(page, "id=\"ap_enabled\" value=\"y\" checked"));
    // The page shows the switch as off because the access point isn't running, yet the wish to
    // have it on remains stored.
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/enabled"), "yes");

    // A Laird module whose client is on: no switching on while the channel is at 5 GHz.
    script("/etc/init.d/network_funcs.sh", 0);
    // The last save left the switch stored as "yes". It has to be off first, or the next post
    // would not count as switching on.
    ap({{"apCountryCode", "DE"}});
    for (const auto& [key2, value] : std::vector<std::pair<std::string, std::string>>{
             {"net/wifi/vendor", "laird"}, {"net/wifi/client/enabled", "yes"}, {"net/wifi/ap/channel", "36:5180"}})
        ASSERT_TRUE(util::Spc::Set(key2, value));
    // This vendor has a channel list of its own. A copy of the general one keeps DE and its
    // channels valid for the posts that follow.
    fs::copy_file(dir.path() + "/etc/countryChannels", dir.path() + "/etc/countryChannelsLaird");
    // The post asks for 6:2437, but the channel that counts here is the stored one, 36:5180, which
    // is at 5 GHz. So the save is refused and the switch stays at "no".
    page = ap(on);
    EXPECT_TRUE(contains(page, "Failed. Cannot enable Laird AP when WLAN is on 5GHz"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/ap/enabled"), "no");
    // Channel 11 at 2462 MHz is in the 2.4 GHz band, and the same post now succeeds. The two
    // script variables tell the page that the channel may not be chosen while the client is on.
    ASSERT_TRUE(util::Spc::Set("net/wifi/ap/channel", "11:2462"));
    page = ap(on);
    EXPECT_TRUE(contains(page, "Configuration saved successfully"));
    EXPECT_TRUE(contains(page, "var apChannelReadOnly = 1;"));
    EXPECT_TRUE(contains(page, "var apNoAutoChannel = 1;"));
}

TEST_F(OrvelleWifiPagesTest, ClientKeysByTheSecurityType) {
    std::string page = request("GET", "/config/network/wlan").response.body;
    EXPECT_TRUE(contains(page, "<option value=\"none\" selected=\"selected\">None</option>"));
    EXPECT_TRUE(contains(page, "onchange='wlanSecurityChange()'"));
    // Posts the same client each time and varies just the security type, the user name and the
    // password. One password field serves both types: for wpa it is the pass phrase, for wpa_eap
    // the user's password.
    const auto post = [&](const std::string& security, const std::string& user, const std::string& password) {
        return wlan({{"wlanEnabled", "y"}, {"wlanEssId", "office"}, {"wlanCountryCode", "US"},
                     {"wlanSecurity", security}, {"wlanIdentity", user}, {"wlanPassPhrase", password},
                     {"wlanQuenda", "y"}});
    };
    page = post("wpa", "", "office pass phrase");
    EXPECT_TRUE(contains(page, "Configuration saved successfully"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/wpa_psk"), util::getPsk("office", "office pass phrase"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/security"), "wpa");
    // The country goes to the key shared with the access point, not to one of the client's own.
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/country"), "");
    EXPECT_EQ(util::Spc::GetString("net/wifi/country"), "US");
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/quenda"), "yes");
    // The network script comes first and the address translation for the wireless side after it;
    // the common record shows the order.
    EXPECT_EQ(ran(), "wifi_client\nnat wlan\n");

    // Enterprise: the hash, never the password; the key stays; no password needs a stored hash.
    page = post("wpa_eap", "alice", "");
    EXPECT_TRUE(contains(page, "Invalid values"));
    page = post("wpa_eap", "", "enterprise-secret");
    EXPECT_TRUE(contains(page, "Invalid values"));
    EXPECT_TRUE(contains(page, "id=\"wlan_identity\" value=\"\" style='border-color:red'"));
    page = post("wpa_eap", "alice", "enterprise-secret");
    EXPECT_TRUE(contains(page, "Configuration saved successfully"));
    // What is stored is the prefix "hash:" followed by the hash, so a reader can tell it from a
    // plain password.
    const std::string hash = util::Spc::GetString("net/wifi/client/eap/password");
    EXPECT_EQ(hash, util::getNtPasswordHash("enterprise-secret"));
    EXPECT_EQ(hash.rfind("hash:", 0), 0u);
    EXPECT_FALSE(contains(store(), "enterprise-secret"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/eap/identity"), "alice");
    // The key from the earlier wpa save is still there with its 64 digits, so changing to the
    // enterprise type does not erase it.
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/wpa_psk").size(), 64u);
    // The same post that was refused at first is accepted now, because a hash is stored, and it
    // leaves that hash unchanged.
    page = post("wpa_eap", "alice", "");
    EXPECT_TRUE(contains(page, "Configuration saved successfully"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/eap/password"), hash);
    // An open network has no use for the key, and here it is removed, unlike in the change to
    // wpa_eap.
    page = post("none", "", "");
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/wpa_psk"), "");
    EXPECT_EQ(util::Spc::GetString("net/wifi/client/security"), "none");

    // A failing network script: its error, and the NAT set-up run all the same.
    ran();
    // Status 2 is shown as the text of that error number, "No such file or directory".
    script("/etc/init.d/network_funcs.sh", 2);
    page = post("none", "", "");
    EXPECT_TRUE(contains(page, "Failed to configure WLAN client. Error &#39;No such file or directory&#39;") ||
                contains(page, "Failed to configure WLAN client. Error 'No such file or directory'"))
        << page;
    EXPECT_EQ(ran(), "wifi_client\nnat wlan\n");
}

}  // namespace
