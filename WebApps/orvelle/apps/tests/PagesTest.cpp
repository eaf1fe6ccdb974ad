/*
 * Tests the configuration site: its routes, the general page, the views, the digest login with its
 * back-off and device cookie, and the JSON query the network code sends to other servers. Page
 * tests go through the fixture's request(), which hands a context built in memory to the service,
 * so no socket takes part. Login tests put an authenticator on that same service and compute the
 * browser's side with answer(), driving time by hand where a limit depends on it. The query tests
 * talk to real loopback servers on a thread, which has to be stopped and joined before the test
 * returns.
 */
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HardValues.h"
#include "ManualClock.h"
#include "TestSupport.h"
#include "apps/Orvelle.h"
#include "apps/Settings.h"
#include "apps/Startup.h"
#include "data/General.h"
#include "framework/Auth.h"
#include "framework/Service.h"
#include "platform/RootPath.h"
#include "util/Spc.h"
#include "util/Utils.h"
#include "views/Views.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;
using fw::DigestAuth;

// The branding texts contain markup on purpose, since the pages treat them differently: the left
// footer is inserted as it is, while the window title and the right footer are escaped.
const char* const kSettings =
    R"({"service": {"api": "fastcgi"},
        "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"},
                    "media_root": "media",
                    "branding": {"window_text": "Board <1>", "banner_text": "Banner",
                                 "footer_left_text": "<i>left</i>", "footer_right_text": "<i>right</i>"}}})";

class OrvellePagesTest : public ::testing::Test {
  protected:
    // The media variables are removed because MEDIA_ROOT from the environment wins over the
    // settings; a value inherited from the calling shell would change the /media/ links the tests
    // look for.
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        ::unsetenv("MEDIA_ROOT");
        ::unsetenv("PLUGIN_MEDIA_ROOT");
        service.mountSynchronous(orvelle::apps::SitePages(), "/config(.*)", 1);
    }
    void TearDown() override { platform::setRootDirForTesting(""); }

    // Runs one request to its end and returns the whole context, so a test can look at status,
    // headers and body.
    fw::Context request(const std::string& method, const std::string& path, fw::FormValues post = {},
                        std::map<std::string, std::string> headers = {}) {
        fw::Context c;
        c.request.method = method;
        c.request.path = path;
        c.request.environment["REQUEST_URI"] = path;
        // The headers come in their CGI spelling, such as HTTP_AUTHORIZATION. They are applied
        // after REQUEST_URI is set and may replace it, which the login-peek tests rely on.
        for (const auto& [k, v] : headers)
            c.request.environment[k] = v;
        c.request.post = std::move(post);
        service.handle(c, &apps);
        return c;
    }

    testsupport::TempDir dir{"orvelle-pages"};
    fw::Service service{fw::Settings::fromText(kSettings)};
    std::map<const void*, std::unique_ptr<fw::Application>> apps;
};

TEST_F(OrvellePagesTest, RoutesOfThisSlice) {
    struct Case {
        std::string path;
        int status;
    };
    // The site's root answers with and without the trailing slash. The others fail at different
    // depths: a section without a page, an unknown page, too many path parts, an unknown section,
    // and a path outside the mount.
    for (const Case& c : {Case{"/config", 200}, Case{"/config/", 200}, Case{"/config/network", 404},
                          Case{"/config/network/nosuchpage", 404}, Case{"/config/settings/a/b/c/d", 404},
                          Case{"/config/nothing", 404}, Case{"/elsewhere", 404}}) {
        const fw::Context r = request("GET", c.path);
        EXPECT_EQ(r.response.status, c.status) << c.path;
    }
}

TEST_F(OrvellePagesTest, GeneralPageShowsTheStoreAndTheSkeleton) {
    // The angle brackets show whether the stored name is escaped where it is put into the input
    // field.
    ASSERT_TRUE(util::Spc::Set("net/hostname", "rover <7>"));
    ASSERT_TRUE(util::Spc::Set("language", "nosuch"));
    const std::string page = request("GET", "/config/").response.body;
    for (const char* part :
         {"<title>Board &lt;1&gt;</title>", "<h2 id=\"config_page_title\">General Device Configuration</h2>",
          "value=\"rover &lt;7&gt;\"", "<option value=\"en\">English</option>", "id=\"cfg_grl_device_name\"",
          "<input type=\"submit\" name=\"_1\" id=\"cfg_grl_save\" value=\"Save\"",
          "href=\"/media/css/screen.css?rev=", "<div class=\"left_footer\"><i>left</i></div>",
          "&lt;i&gt;right&lt;/i&gt;", "<h3>Uname</h3>", "<h3>Version Info</h3>",
          "var generalStatusUrl = \"/async/rpc\"", "/media/images/spinner.gif",
          "href=\"/config/settings/firmware\"", "id=\"menu_Reboot\"", "name=\"csrf_token\""})
        EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
    EXPECT_EQ(page.find("selected=\"selected\""), std::string::npos);  // "nosuch" is no option's id
    // No alert box as long as no restart is pending; the Prepare test below covers the other case.
    EXPECT_EQ(page.find("alertsBox"), std::string::npos);
    // Nothing stored, or the empty id of earlier versions: English, so the page saves as shown.
    for (const char* stored : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
        if (stored)
            ASSERT_TRUE(util::Spc::Set("language", stored));
        else
            ASSERT_TRUE(util::Spc::Delete("language"));
        EXPECT_NE(request("GET", "/config/")
                      .response.body.find("<option value=\"en\" selected=\"selected\">English</option>"),
                  std::string::npos);
    }
}

TEST_F(OrvellePagesTest, GeneralPagePostValidatesThenWritesBothKeys) {
    ASSERT_TRUE(util::Spc::Set("net/hostname", "before"));
    // One character over the maximum of 64, and one under the minimum of 1.
    for (const std::string& bad : {std::string(65, 'n'), std::string()}) {
        const std::string page =
            request("POST", "/config/", {{"hostname", bad}, {"language", ""}, {"_1", "Save"}}).response.body;
        EXPECT_NE(page.find("Invalid values: The form values were not saved."), std::string::npos);
        EXPECT_NE(page.find("<span class=\"cppcms_error_msg\">Invalid length; minimum 1, maximum 64</span>"),
                  std::string::npos);
        // The form is checked as a whole before anything is written, so the old name must survive.
        EXPECT_EQ(util::Spc::GetString("net/hostname"), "before");
    }
    // The host name is valid this time, so the empty language alone gets the form refused.
    EXPECT_NE(request("POST", "/config", {{"hostname", "rover-9"}, {"language", ""}, {"_1", "Save"}})
                  .response.body.find("Invalid values: The form values were not saved."),
              std::string::npos);
    const std::string page =
        request("POST", "/config", {{"hostname", "rover-9"}, {"language", "en"}, {"_1", "Save"}})
            .response.body;
    EXPECT_NE(page.find("<div class=\"success form_result_msg\">Success: The form values were saved.</div>"),
              std::string::npos);
    EXPECT_EQ(util::Spc::GetString("net/hostname"), "rover-9");
    std::string value;
    SPC_PAR_T type;
    EXPECT_TRUE(util::Spc::Get("language", value, type));
    EXPECT_EQ(value, "en");
}

TEST_F(OrvellePagesTest, PrepareTakesTheEnvironmentFirstAndMakesPathsAbsolute) {
    // Builds the page tree without a request, to get at its Settings application and call
    // Prepare() directly; `apps` owns the tree for the rest of the test.
    auto& router = *apps.emplace(nullptr, orvelle::apps::SitePages()(service)).first->second;
    auto* settings = dynamic_cast<orvelle::apps::Settings*>(router.child("settings"));
    ASSERT_NE(settings, nullptr);
    orvelle::data::Base record;
    ::setenv("MEDIA_ROOT", "media2", 1);
    settings->Prepare(record);
    ::unsetenv("MEDIA_ROOT");
    // The environment's "media2" beats the "media" of the settings, and gains the leading slash
    // that makes it absolute.
    EXPECT_EQ(record.media_root, "/media2");
    // Set neither in the environment nor in the settings, the plugin path comes out as a bare
    // slash.
    EXPECT_EQ(record.plugin_media_path, "/");
    EXPECT_EQ(record.branding.banner_text, "Banner");
    ASSERT_EQ(record.menus.size(), 1u);
    EXPECT_EQ(record.menus[0].GetChildren().size(), 3u);
    EXPECT_EQ(record.revision, orvelle::apps::Base::Revision());
    EXPECT_EQ(record.revision.size(), 19u);
    EXPECT_EQ(settings->StatusUrl(), "/async/rpc");
    // The next page has to show the reboot alert that was absent from the general page before.
    util::MarkRebootRequired();
    const std::string page = request("GET", "/config/").response.body;
    EXPECT_NE(page.find("<div id=\"alertsBox\" class=\"alerts hiddenOnLoad\">Settings have been changed that "
                        "require a <a href=\"/config/settings/reboot\">Reboot</a></div>"),
              std::string::npos);
    EXPECT_NE(page.find("function repositionBanner()"), std::string::npos);
}

TEST(OrvelleViewsTest, BaseSkeletonParts) {
    // The view is rendered straight from a record, without a service or a request, so the fields
    // set here and the record's defaults decide what appears.
    orvelle::data::BaseTabbed record;
    record.branding.banner_html = "<b>mine</b>";
    record.branding.footer_html = "<i>foot</i>";
    record.message = orvelle::data::Message::Error("bad <x>", true);
    record.disable_config = true;
    std::ostringstream out;
    fw::ViewPool::instance().render("orvelle", "BaseTabbed", out, record);
    const std::string page = out.str();
    for (const char* part :
         {"<div id=\"banner\"><b>mine</b></div>", "<div id=\"footer\"><i>foot</i></div>",
          "<div class=\"failure static form_result_msg\">bad &lt;x&gt;</div>", "<h4>No menus</h4>",
          "$('#config_pane :input').attr('disabled', true)", "active: 0"})
        EXPECT_NE(page.find(part), std::string::npos) << part;
    // Custom banner markup takes the place of the standard banner, logo included.
    EXPECT_EQ(page.find("banner_logo"), std::string::npos);
    // The General view is given a plain Base record, which is not the type it needs. It must throw
    // before it writes, so the stream stays empty rather than holding half a page.
    orvelle::data::Base plain;
    std::ostringstream none;
    EXPECT_THROW(fw::ViewPool::instance().render("orvelle", "General", none, plain), fw::ViewError);
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(orvelle::scriptString("</script>\"'"), "\"\\u003c/script\\u003e\\\"\\u0027\"");
}

// A browser's digest answer to a challenge.
std::string answer(const std::string& challenge, const std::string& password, const std::string& method,
                   const std::string& uri, const std::string& nc) {
    // The search text nonce=" is 7 characters long, so adding 7 lands on the first character of
    // the nonce.
    const auto start = challenge.find("nonce=\"") + 7;
    const std::string nonce = challenge.substr(start, challenge.find('"', start) - start);
    const std::string ha1 = DigestAuth::ha1("admin", password);
    // The digest formula for qop=auth: MD5 over HA1, nonce, count, client nonce, qop and the MD5
    // of method and address, joined by colons. The client nonce is fixed as "abc". Method and
    // address are whatever the caller passes, so a test can sign a different request from the one
    // it sends.
    const std::string response = DigestAuth::md5Hex(ha1 + ":" + nonce + ":" + nc +
                                                    ":abc:auth:" + DigestAuth::md5Hex(method + ":" + uri));
    return "Digest username=\"admin\", realm=\"Meshtra Configuration Tool\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", algorithm=MD5, response=\"" + response + "\", qop=auth, nc=" + nc +
           ", cnonce=\"abc\"";
}

TEST_F(OrvellePagesTest, LoginAndTokenGuardEveryRequest) {
    auto now = std::chrono::system_clock::now();
    std::string stored;
    // Both callbacks capture by reference: assigning `stored` changes the password digest in
    // force, and moving `now` moves the authenticator's time.
    auto login = std::make_shared<DigestAuth>([&stored] { return stored; }, "admin", [&now] { return now; });
    service.setAuthenticator(login);

    // No stored digest: nobody gets in, whatever is sent.
    fw::Context first = request("GET", "/config/");
    EXPECT_EQ(first.response.status, 401);
    const std::string challenge = first.response.header("WWW-Authenticate");
    EXPECT_NE(challenge.find("realm=\"Meshtra Configuration Tool\", qop=\"auth\""), std::string::npos);
    // An empty password is the likeliest match for an empty stored digest, and it has to be
    // refused too.
    EXPECT_EQ(request("GET", "/config/", {},
                      {{"HTTP_AUTHORIZATION", answer(challenge, "", "GET", "/config/", "00000001")}})
                  .response.status,
              401);

    stored = DigestAuth::ha1("admin", "s3cret");
    const auto get = [&](const std::string& auth) {
        return request("GET", "/config/", {}, {{"HTTP_AUTHORIZATION", auth}}).response;
    };
    // The next three refusals use the count 00000001, and the good request after them uses it
    // again and succeeds. A refused request therefore does not use up its count.
    EXPECT_EQ(get(answer(challenge, "wrong", "GET", "/config/", "00000001")).status, 401);
    EXPECT_EQ(get(answer(challenge, "s3cret", "GET", "/config/other", "00000001")).status,
              401);  // another uri
    // The answer is signed for POST but sent with GET, so the method is shown to be part of the
    // check.
    EXPECT_EQ(get(answer(challenge, "s3cret", "POST", "/config/", "00000001")).status, 401);
    const std::string good = answer(challenge, "s3cret", "GET", "/config/", "00000001");
    const fw::Response ok = get(good);
    EXPECT_EQ(ok.status, 200);
    EXPECT_NE(ok.body.find(login->csrfToken()), std::string::npos);
    EXPECT_EQ(get(good).status, 401);                             // replayed
    EXPECT_NE(login->challenge(false), login->challenge(false));  // two in one second differ
    EXPECT_EQ(get(answer(challenge, "s3cret", "GET", "/config/", "00000002")).status, 200);
    // The front web server asks before it lets an upload through; the request that follows brings
    // the same nonce count, so asking does not take it, and a taken one is refused there too.
    service.setLoginPeekPath("/config/login-peek");
    // Jumps from count 2 to 4: a count has to be unused, not the direct successor of the last one.
    const std::string next = answer(challenge, "s3cret", "GET", "/config/", "00000004");
    // Asks at the peek path while REQUEST_URI names the address the browser wanted, because that
    // is the address its answer was signed for.
    const auto peek = [&](const std::string& auth) {
        return request("GET", "/config/login-peek", {},
                       {{"HTTP_AUTHORIZATION", auth}, {"REQUEST_URI", "/config/"}})
            .response.status;
    };
    EXPECT_EQ(peek(next), 204);
    EXPECT_EQ(peek(next), 204);
    EXPECT_EQ(peek(answer(challenge, "wrong", "GET", "/config/", "00000004")), 401);
    EXPECT_EQ(get(next).status, 200);
    // The request in between took the count, so asking again with the same answer is now refused.
    EXPECT_EQ(peek(next), 401);
    std::string forged = challenge;
    // Changes one bit of one character in the nonce (30 minus the 7 of the prefix gives index 23)
    // and keeps its length. Count 3 is still unused, so the nonce is the one thing wrong with this
    // answer.
    forged[forged.find("nonce=\"") + 30] ^= 1;
    EXPECT_EQ(get(answer(forged, "s3cret", "GET", "/config/", "00000003")).status, 401);

    // A page POST needs the token besides the login.
    ASSERT_TRUE(util::Spc::Set("net/hostname", "before"));
    // Signs a valid login for the POST, so that the token decides the outcome. Each call needs a
    // new count, or the login itself would fail with 401 instead of the expected 403.
    const auto postWith = [&](fw::FormValues values, const std::string& nc,
                              std::map<std::string, std::string> headers = {}) {
        headers["HTTP_AUTHORIZATION"] = answer(challenge, "s3cret", "POST", "/config/", nc);
        return request("POST", "/config/", std::move(values), headers).response;
    };
    EXPECT_EQ(postWith({{"hostname", "forged"}, {"language", ""}}, "00000010").status, 403);
    // A wrong token is refused just like a missing one.
    EXPECT_EQ(postWith({{"hostname", "forged"}, {"language", ""}, {"csrf_token", "00"}}, "00000011").status,
              403);
    EXPECT_EQ(util::Spc::GetString("net/hostname"), "before");
    EXPECT_EQ(
        postWith({{"hostname", "mine"}, {"language", "en"}, {"csrf_token", login->csrfToken()}}, "00000012")
            .status,
        200);
    EXPECT_EQ(util::Spc::GetString("net/hostname"), "mine");
    // The token may also come in a header instead of a form field.
    EXPECT_EQ(postWith({{"hostname", "header"}, {"language", "en"}}, "00000013",
                       {{"HTTP_X_CSRF_TOKEN", login->csrfToken()}})
                  .status,
              200);
    EXPECT_EQ(util::Spc::GetString("net/hostname"), "header");

    // Five minutes on, the nonce is stale: asked again, with stale=true.
    now += std::chrono::seconds(301);
    // Password and count are in order; age is the sole reason for the refusal. With stale=true a
    // browser can sign again using the new nonce, without asking its user for the password.
    const fw::Response stale = get(answer(challenge, "s3cret", "GET", "/config/", "00000020"));
    EXPECT_EQ(stale.status, 401);
    EXPECT_NE(stale.header("WWW-Authenticate").find("stale=true"), std::string::npos);
}

// Guesses from many addresses spend the shared budget only when they could log in; a browser with
// the device cookie of an earlier login gets in through them, also after a restart.
TEST_F(OrvellePagesTest, OnlyLoginsThatCouldHoldCostChecksAndADeviceGetsInThroughAFlood) {
    testsupport::ManualClock clock;  // no budget or back-off runs out while the test runs
    const std::string stored = DigestAuth::ha1("admin", "s3cret");
    // Calling this a second time imitates a restart: a new authenticator with empty memory, given
    // the same key file as the one before.
    const auto make = [&] {
        auto login = std::make_shared<DigestAuth>([&stored] { return stored; });
        std::string problem;
        EXPECT_TRUE(login->useKeyFile(dir.path() + "/home/root/config/orvelle/login.key",
                                      std::chrono::hours(24), problem))
            << problem;
        service.setAuthenticator(login);
        return login;
    };
    auto login = make();
    const std::string challenge = login->challenge(false);
    int from = 0;
    // Every request comes from an address not used before, so no back-off for a single address can
    // build up and a refusal must come from the shared budget. The count stays well below 256 in
    // this test, which keeps the addresses valid.
    const auto get = [&](const std::string& auth, const std::string& cookie = {}) {
        std::map<std::string, std::string> env{{"HTTP_AUTHORIZATION", auth},
                                               {"REMOTE_ADDR", "10.9.0." + std::to_string(++from)}};
        if (!cookie.empty())
            env["HTTP_COOKIE"] = cookie;
        return request("GET", "/config/", {}, env).response;
    };
    // The right password, but for no nonce of ours, another realm or another address: refused
    // before any check, from 40 addresses.
    std::string forged = challenge;
    forged[forged.find("nonce=\"") + 30] ^= 1;
    std::string realm = answer(challenge, "s3cret", "GET", "/config/", "00000001");
    // Both words have 7 letters, and the exchange is made after the response was computed, so the
    // realm field changes and the rest stays as signed.
    realm.replace(realm.find("Meshtra"), 7, "Another");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(get(answer(forged, "s3cret", "GET", "/config/", "00000001")).status, 401);
        EXPECT_EQ(get(realm).status, 401);
        EXPECT_EQ(get(answer(challenge, "s3cret", "GET", "/config/other", "00000001")).status, 401);
        EXPECT_EQ(get("Digest username=\"admin\", nonce=\"00\"").status, 401);
    }
    // This would be refused if the 40 requests above had cost anything: a dozen wrong passwords
    // are enough to spend the budget in flood() below.
    const fw::Response first = get(answer(challenge, "s3cret", "GET", "/config/", "00000002"));
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string set = first.header("Set-Cookie");
    // rfind() from position 0 tests for a prefix: the cookie has to begin with its name and the
    // user.
    ASSERT_EQ(set.rfind("ConfigDevice=admin.", 0), 0u) << set;
    EXPECT_NE(set.find("; Path=/; HttpOnly; SameSite=Strict"), std::string::npos) << set;
    // A browser returns the name and value without the attributes, so the text is cut at the first
    // semicolon. Another cookie stands in front, so the device cookie has to be found among
    // several.
    const std::string cookie = "User=token:x; " + set.substr(0, set.find(';'));

    // Wrong passwords from fresh addresses spend the shared budget: then a right one waits too,
    // unless it brings the device cookie.
    const auto flood = [&] {
        for (int i = 0; i < 12; ++i)
            get(answer(challenge, "wrong", "GET", "/config/", "000001" + std::to_string(10 + i)));
        const fw::Response waits = get(answer(challenge, "s3cret", "GET", "/config/", "00000100"));
        EXPECT_EQ(waits.status, 401);
        // A wrong password and a spent budget both answer 401; the body is what tells them apart.
        EXPECT_EQ(waits.body, "Too many failed logins\n");
    };
    flood();
    // Sent while the budget is spent. Its count of 3 is lower than those of the guesses, which
    // were refused and so took none.
    const fw::Response device = get(answer(challenge, "s3cret", "GET", "/config/", "00000003"), cookie);
    EXPECT_EQ(device.status, 200);
    EXPECT_EQ(device.header("Set-Cookie"), "");  // it has one

    // The next process: the device is still known and the page token the same; a nonce of the
    // last one is stale (its counts are unknown here), so the browser asks again without its user.
    const std::string token = login->csrfToken();
    login = make();
    EXPECT_EQ(login->csrfToken(), token);
    const fw::Response stale = get(answer(challenge, "s3cret", "GET", "/config/", "00000004"), cookie);
    EXPECT_EQ(stale.status, 401);
    EXPECT_NE(stale.header("WWW-Authenticate").find("stale=true"), std::string::npos);
    const std::string fresh = stale.header("WWW-Authenticate");
    const auto again = [&](const std::string& password, const std::string& nc) {
        return answer(fresh, password, "GET", "/config/", nc);
    };
    // The new authenticator starts with a fresh budget, which has to be spent again before the
    // cookie can make a difference.
    for (int i = 0; i < 12; ++i)
        get(again("wrong", "000002" + std::to_string(10 + i)));
    // Without the cookie the right password waits; the next line sends the same password with the
    // cookie and gets in.
    EXPECT_EQ(get(again("s3cret", "00000001")).status, 401);
    EXPECT_EQ(get(again("s3cret", "00000002"), cookie).status, 200);
    // Its own guesses meet the device's own back-off.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(get(again("wrong", "000003" + std::to_string(10 + i)), cookie).status, 401);
    // The password is right, but five wrong ones came with this cookie, and the cookie gives no
    // way round its own back-off.
    EXPECT_EQ(get(again("s3cret", "00000003"), cookie).body, "Too many failed logins\n");
}

// The right password in a request that fails a later check is no login: replayed after its
// capture (also through the front server's ask), with a stale nonce or one of an earlier process,
// for another realm or address. Each leaves the sender's back-off as its wrong passwords made it.
TEST_F(OrvellePagesTest, OnlyARequestPassingEveryCheckClearsABackOff) {
    testsupport::ManualClock clock;
    auto now = std::chrono::system_clock::now();
    const std::string stored = DigestAuth::ha1("admin", "s3cret");
    const std::string keyFile = dir.path() + "/login.key";
    const auto make = [&] {
        auto login =
            std::make_shared<DigestAuth>([&stored] { return stored; }, "admin", [&now] { return now; });
        std::string problem;
        EXPECT_TRUE(login->useKeyFile(keyFile, std::chrono::hours(24), problem)) << problem;
        // The loop below counts on these values: three wrong passwords block an address, and
        // moving the clock by 2 seconds, more than the 1000 ms wait, frees it again.
        login->throttle().configure(3, std::chrono::milliseconds(1000), 1000, std::chrono::milliseconds(1));
        return login;
    };
    // A nonce from an authenticator that is gone by the end of this line. It shares the key file
    // with the later one, which still has to refuse it.
    const std::string earlier = make()->challenge(false);
    // The time is set back for a moment so that `old` is issued 301 seconds in the past. After the
    // time is restored it has expired, while `challenge` is current.
    now -= std::chrono::seconds(301);
    auto login = make();
    const std::string old = login->challenge(false);
    now += std::chrono::seconds(301);
    const std::string challenge = login->challenge(false);
    service.setAuthenticator(login);
    service.setLoginPeekPath("/config/login-peek");
    // REQUEST_URI stays at /config/ whatever the path is, because that is the address the answers
    // are signed for, also when the peek path is asked.
    const auto send = [&](const std::string& address, const std::string& auth,
                          const std::string& path = "/config/") {
        return request("GET", path, {},
                       {{"HTTP_AUTHORIZATION", auth}, {"REMOTE_ADDR", address}, {"REQUEST_URI", "/config/"}})
            .response;
    };
    // The administrator's login, captured on its way.
    const std::string captured = answer(challenge, "s3cret", "GET", "/config/", "00000001");
    ASSERT_EQ(send("10.0.0.1", captured).status, 200);
    std::string realm = answer(challenge, "s3cret", "GET", "/config/", "00000002");
    // Changes the realm after signing, so that the realm check has to catch it.
    realm.replace(realm.find("Meshtra"), 7, "Another");

    struct Case {
        const char* what;
        std::string auth;
        std::string path;
    };
    int n = 0;
    // The counts of the guesses start above 0x100, clear of the 1, 2 and 3 used by the prepared
    // answers, so that a guess fails for its password and not for a count already taken.
    int nc = 0x100;
    for (const Case& c :
         std::vector<Case>{{"replayed", captured, "/config/"},
                           {"replayed to the ask", captured, "/config/login-peek"},
                           {"stale nonce", answer(old, "s3cret", "GET", "/config/", "00000001"), "/config/"},
                           {"nonce of an earlier process",
                            answer(earlier, "s3cret", "GET", "/config/", "00000001"), "/config/"},
                           {"another realm", realm, "/config/"},
                           {"another address",
                            answer(challenge, "s3cret", "GET", "/config/other", "00000003"), "/config/"}}) {
        // A new address for each row, so that no failures carry over from the row before.
        const std::string from = "10.1.0." + std::to_string(++n);
        const auto guess = [&] {
            // Eight hex digits and the terminating NUL.
            char count[9];
            std::snprintf(count, sizeof count, "%08x", ++nc);
            return send(from, answer(challenge, "wrong", "GET", "/config/", count));
        };
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(guess().status, 401) << c.what;
        EXPECT_TRUE(login->throttle().blocked(from)) << c.what;
        clock.advance(std::chrono::seconds(2));  // its back-off has run out
        // The address has to be free at this point; otherwise the next request would be turned
        // away by the back-off and its own check would go untested.
        ASSERT_FALSE(login->throttle().blocked(from)) << c.what;
        EXPECT_EQ(send(from, c.auth, c.path).status, 401) << c.what;
        // Still counted: one more wrong password and it waits again.
        EXPECT_EQ(guess().status, 401) << c.what;
        // One guess is enough to block the address again because its three earlier failures still
        // count. Had the request above cleared them, two more guesses would be needed.
        EXPECT_TRUE(login->throttle().blocked(from)) << c.what;
    }
}

// One address floods wrong passwords for 30 s, once alone and once with a captured login replayed
// after each guess: the replays win it no more than a check or two.
TEST_F(OrvellePagesTest, ReplaysOfACapturedLoginBuyAFloodNoChecks) {
    // Plays the flood once and returns how many of its guesses had their password checked. Each
    // run has its own clock and authenticator, so the two runs start out equal and differ only in
    // the replays.
    const auto checked = [&](bool replays) {
        testsupport::ManualClock clock;
        const std::string stored = DigestAuth::ha1("admin", "s3cret");
        auto login = std::make_shared<DigestAuth>([&stored] { return stored; });
        service.setAuthenticator(login);
        const std::string challenge = login->challenge(false);
        const auto send = [&](const std::string& address, const std::string& auth) {
            return request("GET", "/config/", {}, {{"HTTP_AUTHORIZATION", auth}, {"REMOTE_ADDR", address}})
                .response;
        };
        const std::string captured = answer(challenge, "s3cret", "GET", "/config/", "00000001");
        // The login is used from another address first, which takes its count and makes every
        // later sending a replay.
        EXPECT_EQ(send("10.0.0.1", captured).status, 200);
        int checks = 0;
        // 3000 steps of 10 ms make the 30 seconds, passed on the manual clock instead of by
        // waiting.
        for (unsigned i = 0; i < 3000; ++i, clock.advance(std::chrono::milliseconds(10))) {
            char count[9];
            std::snprintf(count, sizeof count, "%08x", 0x100 + i);
            const fw::Response guess = send("10.2.0.1", answer(challenge, "wrong", "GET", "/config/", count));
            // A 401 with any other body than the back-off message means that the password was
            // looked at; the condition adds 1 or 0.
            checks += guess.status == 401 && guess.body != "Too many failed logins\n";
            if (replays)
                EXPECT_EQ(send("10.2.0.1", captured).status, 401);
        }
        return checks;
    };
    const int alone = checked(false);
    const int withReplays = checked(true);
    // Guards the comparison below, which would mean little if no guess had been checked at all.
    EXPECT_GT(alone, 0);
    EXPECT_LE(withReplays, alone + 2) << alone;
}

TEST(OrvelleDigestTest, HeaderParsing) {
    std::map<std::string, std::string> f;
    // The backslash before the inner quote is an escape, so the value goes on past it and comes
    // out as a"b.
    EXPECT_TRUE(fw::parseDigestHeader("Digest username=\"a\\\"b\", qop=auth, nc=00000001", f));
    EXPECT_EQ(f["username"], "a\"b");
    EXPECT_EQ(f["qop"], "auth");
    // Another scheme, no fields at all, a quote left open, a field given twice, and an empty
    // header.
    for (const char* bad : {"Basic YWRtaW46", "Digest ", "Digest username=\"open", "Digest a=1, a=2", ""})
        EXPECT_FALSE(fw::parseDigestHeader(bad, f)) << bad;
    EXPECT_EQ(DigestAuth::ha1("Mufasa", "Circle Of Life").size(), 32u);
    EXPECT_EQ(DigestAuth::md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <json/value.h>

#include "apps/Network.h"

namespace {

// A peer on the service's own HTTP server: /code/N answers N with the posted body echoed as JSON.
TEST(OrvelleNetworkTest, PostQueryAddressesCodesAndAnswers) {
    // The peer listens on a real port, because the query goes out through libcurl and not through
    // the fixture's request().
    const int port = testsupport::freeLoopbackPort();
    fw::Service peer(
        fw::Settings::fromText(R"({"service": {"api": "http", "port": )" + std::to_string(port) + "}}"));
    std::vector<std::string> seen;
    std::mutex seenMutex;
    peer.mountSynchronous(
        [&](fw::Service&) {
            auto app = std::make_unique<fw::Application>();
            // The handler needs the application after ownership has moved to the caller with the
            // return. The pointer stays valid because the application's own dispatcher holds the
            // handler.
            fw::Application* self = app.get();
            // The arguments are the groups without the whole match: a[0] is an optional extra
            // slash, a[1] the status code and a[2] "/text" or nothing. The optional slash lets a
            // doubled one through to `seen`, where the test can notice it.
            app->dispatcher().map("/(/?)code/([0-9]+)(/text)?", [&, self](const std::vector<std::string>& a) {
                {
                    // The handler runs on the service's side, not on the test's thread, so the
                    // list is locked while it grows.
                    std::lock_guard<std::mutex> lock(seenMutex);
                    seen.push_back(self->request().path + " " + self->request().contentType + " " +
                                   self->request().body);
                }
                self->response().status = std::stoi(a.at(1));
                self->response().body =
                    a.at(2).empty() ? R"({"echo":)" + self->request().body + "}" : "not json";
            });
            return app;
        },
        "(.*)", 1);
    std::thread running([&peer] { peer.run(); });
    // Waits for the peer to come up, with 300 tries and 50 ms between them, about 15 seconds of
    // pauses. libcurl reports CURLE_OK for any complete HTTP answer, a 404 included, so the probe
    // needs no route of its own and leaves nothing in `seen`.
    for (int i = 0; i < 300; ++i) {
        CURL* probe = curl_easy_init();
        curl_easy_setopt(probe, CURLOPT_URL, ("http://127.0.0.1:" + std::to_string(port) + "/").c_str());
        curl_easy_setopt(probe, CURLOPT_NOBODY, 1L);
        const bool up = curl_easy_perform(probe) == CURLE_OK;
        curl_easy_cleanup(probe);
        if (up)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string server = "127.0.0.1:" + std::to_string(port);
    Json::Value request;
    request["code"] = "123456";
    const auto post = [&](const std::string& host, const std::string& path, Json::Value* response,
                          std::string& error) {
        CURL* curl = curl_easy_init();
        const bool ok = orvelle::apps::Network::_PostQuery(curl, host, path, false, request, response, error);
        curl_easy_cleanup(curl);
        return ok;
    };
    // Starts with old text, so that the check below proves a success clears it.
    std::string error = "stale";
    Json::Value answer;
    EXPECT_TRUE(post(server, "code/200", &answer, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(answer["echo"]["code"].asString(), "123456");
    // The host ends in a slash this time; seen[1] at the end shows that the request still arrived
    // as /code/201 with a single one.
    EXPECT_TRUE(post(server + "/", "code/201", &answer, error));
    EXPECT_TRUE(post(server, "code/202/text", nullptr, error));  // the body is not read
    // 200, 201 and 202 pass as success, but 203 does not, although it is in the 2xx range and its
    // body is valid JSON.
    EXPECT_FALSE(post(server, "code/203", &answer, error));
    EXPECT_EQ(error, "Unexpected remote server response: 203.");
    EXPECT_FALSE(post(server, "code/200/text", &answer, error));
    EXPECT_EQ(error, "Unexpected JSON response.");
    // Relies on nothing listening on port 1, so that the connection itself fails.
    EXPECT_FALSE(post("127.0.0.1:1", "code/200", &answer, error));
    EXPECT_EQ(error, "Failed to communicate with server.");
    peer.shutdown();
    // Once the thread has ended, the list can be read below without the lock.
    running.join();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "/code/200 application/json {\"code\":\"123456\"}");
    EXPECT_EQ(seen[1], seen[0].substr(0, 0) + "/code/201 application/json {\"code\":\"123456\"}");
}

// A server that never answers, or whose answer has no end: the fetch ends with its own error
// within its limits, and holds no more than the byte bound meanwhile.
TEST(OrvelleNetworkTest, PostQueryIsBoundedInTimeAndBytes) {
    // A bare socket instead of the service's HTTP server, so that the peer can stay silent or send
    // without end.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port is left at zero, so the system picks a free one; getsockname() below reads it back
    // for the address the test uses.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof where;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length), 0);
    std::atomic<bool> endless{false};
    std::thread serving([&] {
        for (;;) {
            // Fails once the listener is shut down at the end of the test, and that is how this
            // thread comes to stop.
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            if (endless) {
                // There is no Content-Length, so the body lasts until the connection closes, which
                // here is up to the client.
                const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
                const std::string chunk(65536, '[');
                // MSG_NOSIGNAL turns the client's hanging up into an error return; without it
                // SIGPIPE would end the whole test process.
                bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
                while (open)
                    open = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0;
            } else {
                // Silent: holds the connection until the client gives up.
                char c;
                // Reads the request and throws it away without answering. The loop ends when the
                // client closes its side.
                while (::recv(fd, &c, 1, 0) > 0) {
                }
            }
            ::close(fd);
        }
    });
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
    const auto post = [&](const orvelle::apps::FetchLimits& limits, std::string& error) {
        CURL* curl = curl_easy_init();
        Json::Value answer;
        const bool ok = orvelle::apps::Network::_PostQuery(
            curl, server, "register_client", false, Json::Value(Json::objectValue), &answer, error, limits);
        curl_easy_cleanup(curl);
        return ok;
    };
    // Each time limit alone ends it (0 switches the other off).
    orvelle::apps::FetchLimits limits;
    // With the low-speed check off, only the total of 2 seconds can end this fetch.
    limits.totalSeconds = 2;
    limits.lowSpeedBytes = 0;
    std::string error;
    EXPECT_FALSE(post(limits, error));
    EXPECT_EQ(error, "The server did not answer in time.");
    // Returns to the defaults first, so that nothing set for the previous case carries over.
    limits = {};
    limits.totalSeconds = 0;
    // Now the other way round: no total limit, and one second of too little data ends the fetch.
    limits.lowSpeedSeconds = 1;
    EXPECT_FALSE(post(limits, error));
    EXPECT_EQ(error, "The server did not answer in time.");
    // The thread reads this flag after accept(), so setting it before the next request connects is
    // early enough.
    endless = true;
    limits = {};
    limits.maxBytes = 100000;
    EXPECT_FALSE(post(limits, error));
    // The number in the message is the limit that was set. The same error appears on the page with
    // its apostrophe escaped.
    EXPECT_EQ(error, "The server's answer is larger than 100000 bytes.");
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    // shutdown() wakes the accept() the thread is blocked in; without that, this join would not
    // return.
    serving.join();
}

}  // namespace

namespace {

// The device name is stored as typed within its 1 to 64 characters, or refused as invalid with
// the stored one kept; a NUL and text that is no UTF-8 are refused whatever their length.
TEST_F(OrvellePagesTest, TheDeviceNameIsStoredAsTypedOrRefusedAtTheSave) {
    ASSERT_TRUE(util::Spc::Set("net/hostname", "before"));
    for (const auto& value : testsupport::hardValues()) {
        SCOPED_TRACE(value.name);
        // Read again for every value, because an accepted one becomes the stored name that the
        // next refusal must keep.
        const std::string before = util::Spc::GetString("net/hostname");
        const std::string page =
            request("POST", "/config/", {{"hostname", value.bytes}, {"language", "en"}, {"_1", "Save"}})
                .response.body;
        if (page.find("Success: The form values were saved.") != std::string::npos) {
            // Compared with the bytes as sent, so a value that was trimmed, cut or re-encoded on
            // its way to the store fails here.
            EXPECT_EQ(util::Spc::GetString("net/hostname"), value.bytes);
            continue;
        }
        // Refusal is allowed only for values not marked as acceptable text, so the page cannot
        // pass this test by refusing everything.
        EXPECT_FALSE(value.textTakes) << "refused";
        EXPECT_NE(page.find("Invalid values: The form values were not saved."), std::string::npos);
        EXPECT_EQ(util::Spc::GetString("net/hostname"), before);
        const bool longOrEmpty = value.bytes.empty() || value.bytes.size() > 64;
        // Every refusal has to have a reason from the list: empty, over 64 bytes, a NUL, or a
        // value whose name marks it as a UTF-8 case.
        EXPECT_TRUE(longOrEmpty || value.name == "NUL" || value.name.find("UTF-8") != std::string::npos);
    }
}

}  // namespace
