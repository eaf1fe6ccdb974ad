// The real nginx as a child process on a configuration under a root folder (its prefix), as
// run.sh starts it: the system's own service and /etc/nginx are never used.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "TestSupport.h"

namespace e2e {

class NginxUnderTest {
  public:
    ~NginxUnderTest() { stop(); }

    // nginx -p root -c conf -g 'daemon off;' (conf relative to the root; for etc/nginx/nginx.conf
    // the root's etc/nginx/nginx-start.sh when make-root wrote one), its output in outputDir;
    // true once it accepts on `port` (0: no wait). False with the reason in `problem`, which is
    // empty when nginx is not installed (the caller skips then).
    bool start(const std::string& root, const std::string& conf, int port, std::string& problem,
               const std::map<std::string, std::string>& env = {}, const std::string& outputDir = "");
    // SIGTERM to its pid, and the wait for it.
    void stop();
    // True when it was started and has ended since.
    bool ended();
    std::string output() const;

  private:
    std::unique_ptr<testsupport::ChildProcess> _process;
};

// True once something accepts a TCP connection on 127.0.0.1:port, false after the limit.
bool waitAccepting(int port, std::chrono::milliseconds limit, testsupport::ChildProcess* watched = nullptr);

}  // namespace e2e
