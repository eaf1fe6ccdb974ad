#pragma once

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

// Runs the forwarding script stand-in with the root folder `root`; its exit status.
inline int runForward(const std::string& root, const std::vector<std::string>& words,
                      std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {"/bin/bash", GNSS_FORWARD_SCRIPT};
    argv.insert(argv.end(), words.begin(), words.end());
    env["ZEK_ROOT"] = root;
    env["ZEK_FORWARD_RELAY"] = GNSS_FORWARD_RELAY;
    testsupport::ChildProcess script(argv, env, root);
    return script.wait(std::chrono::seconds(10)).value_or(-1);
}
