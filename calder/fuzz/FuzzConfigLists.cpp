// Fuzz target: URLs, methods and bodies of the configuration API's list, template, message-set,
// information, log-level, exclusive-mode, abort, position-in-time and licence endpoints through
// addClientRequest, with a link that never answers and a client that drops the answers.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ConfigWorld.h"
#include "TerminalManager.h"
#include "logger/log.h"

namespace {
// Lays out a small tree of definition, licence and message-set files, starts the manager on it and
// then sends one request per input. The first three bytes select method, URL and user group from
// the tables below; the rest is the body, or URL and body when a NUL splits it. The constructor
// works in a fixed order: files first, then the configuration that names them, then users and
// managers. The target compares no answer with an expected one, so it finds crashes and hangs, not
// wrong replies.
struct World : ConfigWorld<> {
    World() : ConfigWorld("fuzz_config_lists") {
        // An ofstream does not create missing folders, so the folders come before the files
        // written into them.
        std::filesystem::create_directories(dir + "/fields");
        std::filesystem::create_directories(dir + "/licences/one");
        std::ofstream(dir + "/licences/one/copyright") << "c";
        std::ofstream(dir + "/fields/f.xml")
            << R"(<Objects><Object Name="R"><Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable>)"
               R"(</Object></Objects>)";
        // The set's name is the decoded form of "Set%20One" in kUrls; if only one of the two is
        // renamed, that URL no longer names a set of this file.
        std::ofstream(dir + "/msg_set.xml")
            << R"(<MessageSets><Set Name="Set One"><Message Name="rvs/PG" Period="0.5"/></Set></MessageSets>)";
        // Port 1 refuses: an exclusive link started here reaches no terminal.
        readConfig("[folders]\nroot = " + dir + "\nbasic_fields = fields\nopen_src_licenses = " + dir +
                   "/licences\n[files]\nusers = " + dir + "/users\nparams = " + dir + "/params.json\nmessages = " +
                   dir + "/messages.json\nmsg_set = msg_set.xml\npassword_location = " + dir +
                   "/password\n[tolk]\nhost = 127.0.0.1\nport = 1\n");
        useUsers(true);
        startManager();
        // Dereferences dispatcher and templates, so it stays after startManager().
        dispatcher->addManager(Template::ettExclTerminal, new CExclusiveTerminalManager(*templates, nullptr));
    }
};

// The order is part of the input format: byte 1 modulo the 28 entries is the index, so 13 and 41
// both give "/config/predefined/Set%20One". An entry put in the middle changes what saved inputs
// mean.
const char* const kUrls[] = {"/config/basicFields",
                             "/config/basicMessages",
                             "/config/basicModem",
                             "/config/messageList",
                             "/config/templateList",
                             "/config/defaultList",
                             "/config/parameters",
                             "/config/parameters/x",
                             "/config/messages",
                             "/config/messages/x",
                             "/config/modems",
                             "/config/cleanCache",
                             "/config/predefined",
                             "/config/predefined/Set%20One",
                             "/receiver/information",
                             "/config/version",
                             "/config/loglevel",
                             "/config/logsystem",
                             "/config/exclusiveMode",
                             "/config/exModeSessionId",
                             "/config/abort",
                             "/config/positionInTime",
                             "/config/positionInTime/cache",
                             "/config/positionInTime/enable",
                             "/config/positionInTime/period",
                             "/config/positionInTime/cacheSize",
                             "/config/positionInTime/stream",
                             "/config/openSrcLicenses/info"};
// The request below uses a literal % 4 here and % 5 for kGroups, so a new entry in either table
// needs its divisor changed too.
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};
const char* const kGroups[] = {"root", "admin", "user", "guest", ""};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    World& w = fuzzWorld<World>();
    // Repeated on each run, so a level left behind by an earlier input, for instance through
    // /config/loglevel, does not last.
    zek::log::set_level(zek::log::LOG_LEVEL_OFF);
    const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const auto cut = rest.find('\0');
    std::string url = kUrls[data[1] % (sizeof(kUrls) / sizeof(kUrls[0]))];
    std::string body = rest;
    // Bytes 0xf0 and up give a free URL if the rest holds a NUL: "abc", NUL, "{}" becomes
    // "/config/abc" with body "{}". Without a NUL the table entry stands, so 0xf0 (240 % 28 = 16)
    // asks for "/config/loglevel".
    if (data[1] >= 0xf0 && cut != std::string::npos) {
        url = "/config/" + rest.substr(0, cut);
        body = rest.substr(cut + 1);
    }
    w.ask(kMethods[data[0] % 4], url, body, kGroups[data[2] % 5]);
    return 0;
}
