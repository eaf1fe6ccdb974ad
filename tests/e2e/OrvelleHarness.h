#pragma once

#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Nginx.h"
#include "TestSupport.h"

// orvelle under spawn-fcgi behind the real nginx on a free loopback port, in a make-root root.
class OrvelleHarness {
  public:
    struct Reply {
        long status = 0;
        std::string body;
        std::map<std::string, std::string> headers;  // lower-case names; Set-Cookie values a line each
    };

    OrvelleHarness();
    ~OrvelleHarness();

    // Set before start(): more make-root options, orvelle's own HTTP server ("service.api" "http")
    // behind nginx's proxy in place of FastCGI, and more of orvelle's environment.
    std::vector<std::string> makeRootArgs;
    bool httpApi = false;
    std::map<std::string, std::string> extraEnv;

    // False (with the reason in `problem`) when a program is missing or the stack does not answer.
    bool start(std::string& problem);
    void stopNginx();
    // nginx stopped and started again on the same configuration; false (with why) when the pages do
    // not answer again.
    bool restartNginx(std::string& problem);
    // orvelle stopped (SIGTERM, or the signal given) and started again as start() started it;
    // false when the new one does not answer. With `login` false, an answer that asks for the login
    // will do, so the new one has seen no login from this address.
    bool restartOrvelle(int stopSignal = SIGTERM, bool login = true);
    // make-root.sh again over the running root with the options of start(), as the next run.sh does.
    void remakeRoot();
    // The status daemons' stand-in on the root's values file (<root>/etc/status-daemons.conf).
    bool startStatusDaemons(std::string& problem);
    void stopStatusDaemons();

    // A request with the digest login (the password given, or the admin's when empty; no login when
    // `login` is false). A path that is a whole URL ("http://...") is asked as it stands.
    Reply request(const std::string& method, const std::string& path, const std::string& body = {},
                  const std::map<std::string, std::string>& headers = {}, bool login = true,
                  const std::string& password = {});
    Reply rpc(const std::string& body, const std::string& contentType = "application/json");

    const std::string& root() const { return _dir.path(); }
    const std::string& url() const { return _url; }
    const std::string& password() const { return _password; }
    // The web back end's server in the same nginx (no back end behind it here).
    int apiPort() const { return _apiPort; }
    testsupport::ChildProcess& orvelle() { return *_orvelle; }

  private:
    testsupport::TempDir _dir{"orvelle-e2e"};
    std::string _url, _password;
    int _apiPort = 0;
    std::string _serialdSocket;
    std::vector<std::string> _makeRootOptions;
    std::vector<std::string> _orvelleArgv;
    std::map<std::string, std::string> _orvelleEnv;
    std::unique_ptr<testsupport::ChildProcess> _orvelle, _daemons;
    e2e::NginxUnderTest _nginx;
};
