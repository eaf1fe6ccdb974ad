// Fuzz target: bodies of POST /config/ipControl and POST /config/address, and rule-file texts
// read back by GET /config/ipControl, through the configuration manager with a link that never
// answers. Whatever a POST wrote must read back as the lists it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ConfigWorld.h"
#include "common.h"
#include "logger/log.h"

namespace {
struct World : ConfigWorld<> {
    World() : ConfigWorld("fuzz_ip_rules"), rules(dir + "/ips.conf") {
        std::filesystem::create_directories(dir + "/fields");
        std::ofstream(dir + "/fields/f.xml")
            << R"(<Objects><Object Name="R"><Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable>)"
               R"(</Object></Objects>)";
        // nginx's test of a candidate, as a stand-in that takes every one: what calder itself
        // writes is what is looked at here.
        std::ofstream(dir + "/check.sh") << "#!/bin/sh\nexit 0\n";
        std::filesystem::permissions(dir + "/check.sh", std::filesystem::perms::owner_all);
        readConfig("[folders]\nroot = " + dir + "\nbasic_fields = fields\n[files]\nusers = " + dir +
                   "/users\nips_ctrl = " + rules + "\nnginx_check = " + dir +
                   "/check.sh\npassword_location = " + dir + "/password\n");
        useUsers(true);
        startManager();
    }
    std::string rules;
};

// Every line of a written rule file is an accepted address rule or the closing "deny all;".
void checkRules(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) std::abort();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "deny all;") continue;
        const auto blank = line.find(' ');
        if (blank == std::string::npos || line.back() != ';') std::abort();
        const std::string verb = line.substr(0, blank);
        const std::string entry = line.substr(blank + 1, line.size() - blank - 2);
        if ((verb != "deny" && verb != "allow") || !CConfigurationManager::isAcceptedRuleAddress(entry)) std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    World& w = fuzzWorld<World>();
    zek::log::set_level(zek::log::LOG_LEVEL_OFF);
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0: {
            std::ofstream(w.rules, std::ios::trunc) << "deny 10.1.1.1;\n";
            w.ask("POST", "/config/ipControl", body);
            std::string text;
            zek::readWholeFile(w.rules, text);
            if (text != "deny 10.1.1.1;\n") checkRules(text);
            break;
        }
        case 1:
            w.ask("POST", "/config/address", body);
            break;
        default:
            std::ofstream(w.rules, std::ios::trunc) << body;
            w.ask("GET", "/config/ipControl", "");
            break;
    }
    return 0;
}
