// The web back end as a user meets it: the module simulator replaying a real log, Brandel, calder
// on the made root's settings, and the real nginx in front, each on free loopback ports.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BrandelHarness.h"
#include "Nginx.h"
#include "TestSupport.h"

namespace e2e {

class CalderWebStack {
  public:
    enum class Outcome { started, missing, failed };
    struct Reply {
        long status = 0;  // 0: no answer
        std::string body;
        std::string headers;  // the head as received
    };

    CalderWebStack();
    ~CalderWebStack();

    // Set before start(): more make-root options, and values of calder's settings by dotted key
    // ("service.allowed_origins"), replacing those of the made file.
    std::vector<std::string> makeRootArgs;
    std::map<std::string, std::string> calderSettings;
    // More environment of calder (PATH, for one).
    std::map<std::string, std::string> calderEnv;

    // missing: the shared data or nginx is absent (the caller skips, or fails under CI=true).
    Outcome start(std::string& problem);
    void stop();
    // Stops calder (SIGTERM) and starts it again on the same settings; true once it is logged in
    // to Brandel and its servers listen.
    bool restartCalder(std::string& problem);

    const std::string& root() const { return _root; }
    // http://127.0.0.1:<web port>, the address nginx listens on.
    const std::string& url() const { return _url; }
    int webPort() const { return _webPort; }
    int httpPort() const { return _httpPort; }
    int wsPort() const { return _wsPort; }
    // make-root's administrator password, valid while no other is stored.
    std::string adminPassword() const;
    std::string calderLog() const;
    testsupport::ChildProcess& calder() { return *_calder; }
    BrandelUnderTest& brandel() { return *_brandel; }
    NginxUnderTest& nginx() { return _nginx; }

    // curl through nginx with the stack's cookie jar; `args` follow the method and URL.
    Reply request(const std::string& method, const std::string& path, const std::string& body = {},
                  const std::vector<std::string>& args = {}, bool withCookie = true);
    // Logs in as admin with make-root's password and sets the password that the API demands
    // first; false (with the reason) when either fails.
    bool login(std::string& problem, const std::string& newPassword = "e2e-web-pw");
    // The session cookie of the jar as a Cookie header value ("User=token:..."), empty before login.
    std::string cookie() const;

  private:
    std::map<std::string, std::string> calderEnvironment() const;

    testsupport::TempDir _dir{"calder-web"};
    std::string _root, _url, _jar;
    int _webPort = 0, _httpPort = 0, _wsPort = 0;
    std::unique_ptr<testsupport::ChildProcess> _sim;
    std::unique_ptr<BrandelUnderTest> _brandel;
    std::unique_ptr<testsupport::ChildProcess> _calder;
    NginxUnderTest _nginx;
};

}  // namespace e2e

// Starts the stack in a fixture's SetUp or a test: skips without the shared data or nginx (fails
// under CI=true), fails when it does not come up.
#define CALDER_WEB_START_OR_SKIP(stack)                                                         \
    do {                                                                                        \
        std::string problem_;                                                                   \
        const auto outcome_ = (stack).start(problem_);                                          \
        if (outcome_ == ::e2e::CalderWebStack::Outcome::missing) {                              \
            if (::testsupport::runningInCi()) FAIL() << problem_ << " while CI=true";           \
            GTEST_SKIP() << problem_;                                                           \
        }                                                                                       \
        ASSERT_EQ(outcome_, ::e2e::CalderWebStack::Outcome::started) << problem_;               \
    } while (0)
