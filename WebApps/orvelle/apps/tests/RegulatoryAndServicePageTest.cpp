/*
 * Drives the regulatory-region page and the assembly-serial page through the real service, with a
 * temporary folder as the board's root. A request is built by hand, handled in the same process,
 * and its answer is searched for pieces of HTML. The programs that the pages start are replaced by
 * shell stubs that append their arguments to files in that folder, so a test can compare what was
 * run with what was shown and stored. Stored values and stub records last from one request to the
 * next within a test, so the order of the posts matters.
 */
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlantedShapes.h"
#include "TestSupport.h"
#include "apps/Startup.h"
#include "framework/Log.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "zek_util/System.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
namespace fs = std::filesystem;

class OrvelleRegulatoryAndServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        // lmu gives each argument a line and succeeds unless told; reboot records its arguments.
        stub("/usr/bin/lmu", "for a; do echo \"$a\" >> \"" + dir.path() + "/lmu-args\"; done\n"
                             "[ -f \"" + dir.path() + "/lmu-fails\" ] && exit 1\necho \"$2 successfully set\"");
        // "$*" joins the arguments with blanks into one line, so a call with -d and 5 is recorded
        // as "-d 5" and a second call would add a second line.
        stub("/sbin/reboot", "echo \"$*\" >> \"" + dir.path() + "/reboot-args\"");
        service.mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
    }
    void TearDown() override { platform::setRootDirForTesting(""); }
    static bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    void stub(const std::string& boardPath, const std::string& body) {
        const std::string path = dir.path() + boardPath;
        fs::create_directories(fs::path(path).parent_path());
        testsupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
    }
    // Builds a request under /config, the prefix that the mount in SetUp matches, and returns only
    // the body. The apps map is handed to each call, so what the service keeps there carries over
    // to the next request of the test.
    std::string page(const std::string& path, const std::string& method, fw::FormValues values = {}) {
        fw::Context c;
        c.request.method = method;
        c.request.path = "/config" + path;
        c.request.environment["REQUEST_URI"] = c.request.path;
        c.request.post = std::move(values);
        service.handle(c, &apps);
        return c.response.body;
    }
    // Reads a stub's record and removes it, so the next check sees only calls made since this one.
    // A missing record gives an empty string, which is how the tests express that the program was
    // not run.
    std::string taken(const std::string& name) {
        const std::string path = dir.path() + "/" + name;
        std::string text = fs::exists(path) ? testsupport::readFile(path) : std::string();
        fs::remove(path);
        return text;
    }
    // The reboot runs in a detached child. Its stub's ">>" makes the file before it writes the
    // line, so the wait is for the whole line.
    std::string rebootArgs() {
        const std::string path = dir.path() + "/reboot-args";
        // The limit only ends a wait that would otherwise never finish. When it passes, whatever
        // has been recorded is returned and the caller's comparison fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (fs::exists(path)) {
                const std::string text = testsupport::readFile(path);
                if (!text.empty() && text.back() == '\n')
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return taken("reboot-args");
    }

    // Declared first and so destroyed last: the folder is still there while the service and the
    // applications are torn down.
    testsupport::TempDir dir{"orvelle-regulatory"};
    fw::Service service{fw::Settings::fromText(
        R"({"service": {"api": "fastcgi"}, "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"}, "media_root": "media"}})")};
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
};

TEST_F(OrvelleRegulatoryAndServiceTest, RegulatoryRegionGoesToLmuAsOneArgumentThenTheReboot) {
    // Not a Laird module: only the error text, and posts change nothing.
    const std::string other = page("/regulatory/wifi", "POST", {{"Reboot", "Reboot"}});
    EXPECT_TRUE(holds(other, "Error. Your WiFi module does not support changing regulatory domain"));
    EXPECT_TRUE(holds(other, "could not read current regulatory domain"));
    EXPECT_FALSE(holds(other, "<form"));
    EXPECT_FALSE(holds(other, "<script type=\"text/javascript\" src="));
    EXPECT_FALSE(holds(other, "config_page_title"));

    // With this vendor stored the same page accepts a change of region; the posts above ran
    // without it and got the refusal.
    util::Spc::Set("net/wifi/vendor", "laird");
    // Nothing read yet: an empty choice equals the unknown current region.
    EXPECT_TRUE(holds(page("/regulatory/wifi", "POST", {{"Save", "Save"}}), "This regulatory domain is already set"));
    util::Spc::Set("net/wifi/region_code", "EN440");
    // One post and its outcome. An empty message means that the answer has no message element at
    // all, and lmu is the exact record expected from the stub, empty when it must not run.
    struct Post {
        const char* what;
        fw::FormValues values;
        const char* message;
        const char* lmu;
    };
    // The rows share one store that starts at EN440. The last row is the one that changes the
    // region, so a row placed after it would no longer be compared with EN440.
    for (const Post& p : std::vector<Post>{
             {"empty choice", {{"Save", "Save"}, {"hidden_domain", ""}}, "", ""},
             {"same region", {{"Save", "Save"}, {"hidden_domain", "EN440"}}, "This regulatory domain is already set", ""},
             {"no button", {{"hidden_domain", "FCC"}}, "", ""},
             {"button with another value", {{"Save", "save"}, {"hidden_domain", "FCC"}}, "", ""},
             {"a code no shell sees", {{"Save", "Save"}, {"hidden_domain", "JP; touch x"}},
              "Regulatory domain was changed. Reboot for the changes to take effect", "-r\nJP; touch x\n"},
         }) {
        const std::string shown = page("/regulatory/wifi", "POST", p.values);
        // The stub writes each argument on its own line, so "-r\nJP; touch x\n" proves two
        // arguments. Had the code been split at its blanks, JP;, touch and x would stand on
        // separate lines.
        EXPECT_EQ(taken("lmu-args"), p.lmu) << p.what;
        EXPECT_EQ(holds(shown, "id=\"id_message\""), *p.message != '\0') << p.what;
        // An empty message is found in any text, so for those rows the check above, that no
        // message element is present, is the one that counts.
        EXPECT_TRUE(holds(shown, p.message)) << p.what;
    }
    EXPECT_EQ(util::Spc::GetString("net/wifi/region_code"), "JP; touch x");
    // A shell given this code would have run touch and left a file x in the working directory.
    EXPECT_FALSE(fs::exists("x"));
    util::Spc::Set("net/wifi/region_code", "EN440");
    const std::string changed = page("/regulatory/wifi", "POST", {{"Save", "Save"}, {"hidden_domain", "FCC"}});
    EXPECT_TRUE(holds(changed, "value=\"FCC\" /></td></tr>"));
    EXPECT_TRUE(holds(changed, "name=\"Reboot\" value=\"Reboot\""));
    EXPECT_TRUE(holds(changed, "document.getElementById('id_save').style.display = 'none'"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/region_code"), "FCC");

    // The stub tests for this marker file and exits with 1 when it exists. The stored region must
    // then stay FCC, not WW: the store follows what lmu accepted, not what was posted.
    testsupport::writeFile(dir.path() + "/lmu-fails", "");
    EXPECT_TRUE(holds(page("/regulatory/wifi", "POST", {{"Save", "Save"}, {"hidden_domain", "WW"}}),
                      "Could not set regulatory domain"));
    EXPECT_EQ(util::Spc::GetString("net/wifi/region_code"), "FCC");

    const std::string rebooting = page("/regulatory/wifi", "POST", {{"Reboot", "Reboot"}});
    EXPECT_TRUE(holds(rebooting, "Successfully rebooted"));
    EXPECT_TRUE(holds(rebooting, "Rebooting, please wait ..."));
    EXPECT_TRUE(holds(rebooting, "setTimeout(CheckRebootFinished, 10000)"));
    EXPECT_EQ(rebootArgs(), "-d 5\n");
}

TEST_F(OrvelleRegulatoryAndServiceTest, ServicePageWritesTheSerialThenOffersTheReboot) {
    // Gives the serial a known start. The page's read-only field and the row "the current one"
    // below both depend on it.
    ASSERT_TRUE(zek_util::system::SetBarcodeASN("SQ00000001"));
    const std::string shown = page("/service/assemblysn", "GET");
    EXPECT_TRUE(holds(shown, "name=\"currentAssemblySN\" id=\"cfg_current_assembly_sn\" value=\"SQ00000001\" size=\"32\" readonly"));
    EXPECT_TRUE(holds(shown, "name=\"btnASN\" id=\"btn_asn\" value=\"Save\""));
    EXPECT_TRUE(holds(shown, "/service_imgs/js/onload.js"));
    EXPECT_TRUE(holds(shown, "Assembly SN"));
    EXPECT_FALSE(holds(shown, "/settings/firmware"));
    EXPECT_EQ(page("/service", "GET"), page("/service/", "GET"));

    // One post and its outcome: stored is the serial expected afterwards, and an empty message
    // means that no result message may be shown.
    struct Post {
        const char* what;
        std::string serial;
        const char* button;
        const char* message;
        const char* stored;
    };
    // The valid serial SQ00000001 has ten characters, and one with nine is refused by the form.
    // The value with a line feed has eleven and passes the form's check, but storing it fails,
    // hence the different message. The thirty letters are stored and so come last, since the other
    // rows expect SQ00000001 to be still in place.
    for (const Post& p : std::vector<Post>{
             {"nine letters", "SQ0000009", "Save", "Invalid values: The form values were not saved.", "SQ00000001"},
             {"the current one", "SQ00000001", "Save", "Assembly SN already set", "SQ00000001"},
             {"another button", "SQ00000002", "Store", "", "SQ00000001"},
             {"a line feed", "SQ0000000\n2", "Save", "Failed to change assembly SN", "SQ00000001"},
             {"thirty letters", std::string(30, 'A'), "Save", "Assembly SN changed. Reboot is required to take effect",
              "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
         }) {
        const std::string after = page("/service/assemblysn", "POST", {{"newAssemblySN", p.serial}, {"btnASN", p.button}});
        EXPECT_EQ(zek_util::system::GetBarcodeASN(), p.stored) << p.what;
        if (*p.message)
            EXPECT_TRUE(holds(after, p.message)) << p.what;
        else
            EXPECT_FALSE(holds(after, "form_result_msg\">")) << p.what;
        // The page shows the serial read at the start of the request.
        EXPECT_TRUE(holds(after, "value=\"SQ00000001\" size=\"32\" readonly")) << p.what;
    }
    // Saving a serial only offers the reboot. None of the posts so far may have started it.
    EXPECT_FALSE(fs::exists(dir.path() + "/reboot-args"));
    const std::string saved = page("/service/assemblysn", "POST", {{"newAssemblySN", "SQ00000003"}, {"btnASN", "Save"}});
    EXPECT_TRUE(holds(saved, "value=\"Reboot to take effect\" style='font-weight: bold;'"));
    EXPECT_TRUE(holds(saved, "size=\"32\" disabled=\"disabled\""));

    // The same button field asks for the reboot once it carries the other label; no serial is
    // posted with it.
    const std::string rebooting = page("/service/assemblysn", "POST", {{"btnASN", "Reboot to take effect"}});
    EXPECT_TRUE(holds(rebooting, "Please wait, device is rebooting ... "));
    EXPECT_EQ(rebootArgs(), "-d 5\n");
}

// What stands at the serial's side file (a FIFO here) goes aside with a line in the log; the save
// is answered at once and goes on.
TEST_F(OrvelleRegulatoryAndServiceTest, ASaveSaysWhatItSetAside) {
    std::vector<std::string> said;
    fw::log::setSink(
        [&said](fw::log::Level, std::string_view, std::string_view text) { said.emplace_back(text); });
    const std::string side = dir.path() + "/etc/zek/barcode_asn.tmp";
    fs::create_directories(dir.path() + "/etc/zek");
    // Opening a FIFO for writing normally blocks until something opens it for reading. A save that
    // simply opened its side file here would hang, which is why the request runs inside
    // withoutWaiting.
    ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
    const std::string after = testsupport::withoutWaiting(
        [&] {
            return page("/service/assemblysn", "POST", {{"newAssemblySN", "SQ77777777"}, {"btnASN", "Save"}});
        },
        {side});
    // The sink refers to the local vector, so it is taken out before the results are looked at and
    // before that vector goes away.
    fw::log::setSink(nullptr);
    EXPECT_TRUE(holds(after, "Assembly SN changed. Reboot is required to take effect"));
    EXPECT_EQ(zek_util::system::GetBarcodeASN(), "SQ77777777");
    // The FIFO was renamed, not deleted or written through, so whoever looks into it later still
    // finds the object that was in the way.
    EXPECT_TRUE(fs::is_fifo(side + ".damaged"));
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "Assembly SN: " + side + " is no regular file: set aside as " + side + ".damaged"),
              said.end());
}

}  // namespace
