// The web back end as a user meets it: the module simulator replaying a real log, Brandel, calder
// on the made root's settings, and the real nginx in front, each on free loopback ports.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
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
        std::string problem;  // without an answer: why curl gave none
    };

    CalderWebStack();
    ~CalderWebStack();

    // Set before start(): more make-root options, and values of calder's settings by dotted key
    // ("service.allowed_origins"), replacing those of the made file.
    std::vector<std::string> makeRootArgs;
    std::map<std::string, std::string> calderSettings;
    // More of calder's environment (a PATH with stand-ins in front, say).
    std::map<std::string, std::string> calderEnv;
    // More of Brandel's environment (which the updaters that fld starts inherit).
    std::map<std::string, std::string> brandelEnv;
    // The HTTPS front's wait for a ClientHello as shipped (short, against floods), not the test
    // stacks' 10 s, in which a loaded machine's clients surely send theirs.
    bool shippedHelloWait = false;
    // The module simulator's built-in scenario in place of the replayed log (no shared data).
    bool builtInScenario = false;
    // More of the module simulator's options, and its control port (0: none).
    std::vector<std::string> moduleArgs;
    int moduleControlPort = 0;
    // A stand-in radio (radio-sim --model NAME) on the radio port, with the product file's radio
    // ("SATEL TR489", "Alinco"); more of its options, such as --silent.
    std::string radioModel, productRadio;
    std::vector<std::string> radioArgs;
    // Every byte the stand-in radio received so far.
    std::string radioReceived() const;

    // missing: the shared data or nginx is absent (the caller skips, or fails under CI=true).
    Outcome start(std::string& problem);
    void stop();
    // Stops calder (SIGTERM, or the signal given: SIGKILL for a crash or a power cut) and starts it
    // again on the same settings (after whileStopped, which may change its files); true once it is
    // logged in to Brandel and its servers listen.
    bool restartCalder(std::string& problem, const std::function<void()>& whileStopped = {},
                       int stopSignal = SIGTERM);

    // Stops every program and starts them again on the same root and ports, as a power cycle of
    // the board does; true once calder is logged in to Brandel again and nginx serves.
    bool restartStack(std::string& problem);

    const std::string& root() const { return _root; }
    // http://127.0.0.1:<web port>, the address nginx listens on.
    const std::string& url() const { return _url; }
    int webPort() const { return _webPort; }
    int httpPort() const { return _httpPort; }
    int wsPort() const { return _wsPort; }
    // nginx's HTTPS listener on 127.0.0.1.
    int tlsPort() const { return _tlsPort; }
    // calder's certificate folder, where nginx takes nginx.crt and nginx.key.
    std::string sslDir() const { return _root + "/home/root/config/calder/ssl"; }
    // make-root's administrator password, valid while no other is stored.
    std::string adminPassword() const;
    // A value of calder's made settings file: the first line "key = value" of any section.
    std::string calderSetting(const std::string& key) const;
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
    // A cookie of the jar as a Cookie header value (the session's, "User=token:..."), empty
    // without one.
    std::string cookie(const std::string& name = "User") const;

  private:
    // True once calder's Unix sockets are there.
    bool waitSockets(std::chrono::seconds limit);
    std::map<std::string, std::string> calderEnvironment() const;
    Outcome startProcesses(std::string& problem);

    testsupport::TempDir _dir{"calder-web"};
    std::string _root, _url, _jar;
    int _webPort = 0, _httpPort = 0, _wsPort = 0, _tlsPort = 0, _commandPort = 0, _sbfPort = 0;
    std::unique_ptr<testsupport::ChildProcess> _sim;
    std::unique_ptr<testsupport::ChildProcess> _radio;
    std::unique_ptr<BrandelUnderTest> _brandel;
    std::unique_ptr<testsupport::ChildProcess> _calder;
    NginxUnderTest _nginx;
};

// Waits until the condition holds, polling every 200 ms; false after the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit);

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
