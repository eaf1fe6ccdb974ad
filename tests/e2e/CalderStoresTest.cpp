// What calder answers as stored, as a browser meets it through nginx: kept across a kill of calder
// (a crash or a power cut), refused with an error when the disk is full, bounded when one session
// keeps adding; and sessions that ended (a logout, a password change) never come back.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include "CalderWebHarness.h"
#include "HardValues.h"
#include "TestSupport.h"
#include "TmpfsChild.h"

namespace {

using namespace std::chrono_literals;

class CalderStores : public ::testing::Test {
  protected:
    void start() {
        CALDER_WEB_START_OR_SKIP(stack);
        std::string problem;
        ASSERT_TRUE(stack.login(problem)) << problem;
    }
    // A login with the changed password outside the stack's jar: its cookie ("User=token:...").
    std::string newLogin(const std::string& password = "e2e-web-pw") {
        const auto got = stack.request("POST", "/api/v2/openparams/doLogin",
                                       R"({"user":"admin","password":")" + password + "\"}", {}, false);
        const auto at = got.headers.find("User=token:");
        EXPECT_EQ(got.status, 200) << got.body;
        return got.status != 200 || at == std::string::npos
                   ? std::string()
                   : got.headers.substr(at, got.headers.find(';', at) - at);
    }
    e2e::CalderWebStack::Reply as(const std::string& cookie, const std::string& method,
                                  const std::string& path, const std::string& body = {}) {
        return stack.request(method, "/api/v2" + path, body, {"-H", "Cookie: " + cookie}, false);
    }
    // A POST whose body is a file: bodies above what a command line carries.
    e2e::CalderWebStack::Reply postFile(const std::string& path, const std::string& file,
                                        const std::string& cookie = {}) {
        const std::string out = scratch / "answer.txt";
        testsupport::ChildProcess curl(
            {"/usr/bin/curl", "-s", "--max-time", "60", "-o", out, "-w", "%{http_code}", "-X", "POST",
             stack.url() + "/api/v2" + path, "-H", "Content-Type: application/json", "-H",
             "Cookie: " + (cookie.empty() ? stack.cookie() : cookie), "--data-binary", "@" + file},
            {}, scratch.path());
        e2e::CalderWebStack::Reply reply;
        if (curl.wait(120s) == std::optional<int>(0))
            reply.status = std::stol("0" + curl.out());
        reply.body = testsupport::readFile(out);
        return reply;
    }
    static std::string parameterTemplate(const std::string& name, std::size_t descriptionBytes = 1,
                                         std::size_t entries = 1,
                                         const std::string& field = "#/basic/Receiver/Information/Model") {
        std::string properties = R"("model":{"field":")" + field + "\"}";
        for (std::size_t i = 1; i < entries; ++i)
            properties += ",\"m" + std::to_string(i) + R"(":{"field":")" + field + "\"}";
        return "{\"" + name + R"(":{"description":")" + std::string(descriptionBytes, 'd') +
               R"(","x-permission":{"admin":["GET"]},"properties":{)" + properties + "}}}";
    }
    std::string storeFile() const { return stack.root() + "/home/root/config/calder/templates_params.json"; }
    static long residentKiB(int pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        }
        return -1;
    }

    testsupport::TempDir scratch{"calder-stores"};
    e2e::CalderWebStack stack;
};

// Sets or clears the immutable flag of a file (as chattr +i does); false where the file system has none.
bool setImmutable(const std::string& path, bool on) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// The administrators' 32 sessions taken, a login still gets in whatever stands at the users file:
// a folder (set aside, the file written afresh), then the file immutable (the oldest session ends
// in memory).
TEST_F(CalderStores, AFullSessionStoreLetsTheAdministratorInWhateverTheUsersFileIs) {
    namespace fs = std::filesystem;
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string users = stack.root() + "/home/root/config/calder/users.json";
    // The stack's own session and 31 more: the group's bound.
    for (int i = 0; i < 31; ++i)
        ASSERT_FALSE(newLogin().empty()) << i;
    fs::remove(users);
    fs::create_directories(users + "/x");
    const std::string next = newLogin();
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(as(next, "GET", "/config/sessions").status, 200);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(users)));
    EXPECT_TRUE(fs::is_directory(users + ".damaged/x"));
    if (!setImmutable(users, true))
        GTEST_SKIP() << "no immutable files here";
    struct Mutable {
        std::string path;
        ~Mutable() { setImmutable(path, false); }
    } back{users};
    const std::string before = testsupport::readFile(users);
    for (int i = 0; i < 3; ++i) {
        const std::string after = newLogin();
        ASSERT_FALSE(after.empty()) << i;
        EXPECT_EQ(as(after, "GET", "/config/sessions").status, 200) << i;
    }
    EXPECT_EQ(testsupport::readFile(users), before);
    EXPECT_NE(stack.calderLog().find("sessions ended in memory only"), std::string::npos);
}

TEST_F(CalderStores, WhatWasAnsweredAsStoredOutlivesAKill) {
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string a = stack.cookie();
    const std::string b = newLogin();
    const std::string c = newLogin();
    ASSERT_FALSE(b.empty());
    const auto events = as(a, "PUT", "/par/events", R"({"site":"SiteKill1","antennaHeight":"1.25"})");
    ASSERT_EQ(events.status, 200) << events.body;
    EXPECT_NE(events.body.find("Success"), std::string::npos) << events.body;
    // Answered as stored: on the disk already.
    const std::string eventStore = stack.root() + "/home/root/config/calder/free_events.json";
    const std::string stored = testsupport::readFile(eventStore);
    EXPECT_NE(stored.find("SiteKill1"), std::string::npos) << stored;
    EXPECT_NE(stored.find("1.25"), std::string::npos) << stored << "\n" << stack.calderLog();
    ASSERT_EQ(as(a, "POST", "/config/parameters", parameterTemplate("/kept")).status, 200);
    ASSERT_EQ(as(a, "POST", "/config/parameters", parameterTemplate("/dropped")).status, 200);
    ASSERT_EQ(as(a, "DELETE", "/config/parameters", R"({"name":"/dropped"})").status, 200);
    const auto message =
        as(a, "POST", "/config/messages",
           R"({"/mine":{"description":"d","x-permission":{"admin":["GET"]},)"
           R"("properties":{"elevation":{"field":"#/basic/Messages/SatelliteData/rvs/EL"}}}})");
    ASSERT_EQ(message.status, 200) << message.body;
    ASSERT_EQ(as(b, "POST", "/openparams/doLogout").status, 200);
    // A password change: the account's other sessions end, the changing one stays.
    ASSERT_EQ(as(a, "PUT", "/config/settings/users",
                 R"({"admin":{"old":"e2e-web-pw","new":"e2e-web-pw2","confirm":"e2e-web-pw2"}})")
                  .status,
              200);
    EXPECT_EQ(as(c, "GET", "/par/position").status, 401)
        << "a session of the old password is refused at once";
    EXPECT_EQ(as(a, "GET", "/par/position").status, 200);

    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, {}, SIGKILL)) << problem;
    const auto read = as(a, "GET", "/par/events");
    EXPECT_EQ(read.status, 200) << read.body;
    EXPECT_NE(read.body.find("SiteKill1"), std::string::npos) << read.body;
    EXPECT_NE(read.body.find("1.25"), std::string::npos)
        << read.body << "\nthe store now: " << testsupport::readFile(eventStore);
    EXPECT_EQ(as(a, "GET", "/config/parameters/kept").status, 200);
    EXPECT_EQ(as(a, "GET", "/config/parameters/dropped").status, 400);
    EXPECT_EQ(as(a, "GET", "/config/messages/mine").status, 200);
    EXPECT_EQ(as(b, "GET", "/par/position").status, 401) << "a logged-out session came back";
    EXPECT_EQ(as(c, "GET", "/par/position").status, 401) << "a session of the old password came back";
    EXPECT_FALSE(newLogin("e2e-web-pw2").empty());
}

// A Free Event value that the receiver refuses (longer than its command line) is not stored: a
// read answers what was there, the store file is not written again, and a kill of calder and its
// new start bring back the value from before.
TEST_F(CalderStores, ARefusedFreeEventChangesNothingAlsoAfterAKill) {
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string a = stack.cookie();
    const auto first = as(a, "PUT", "/par/events",
                          R"({"autoSend":"false","site":"Base1","description":"d1","antenna":"A1",)"
                          R"("antennaHeight":"1.5","dynamics":"Static"})");
    ASSERT_EQ(first.status, 200) << first.body;
    const auto before = as(a, "GET", "/par/events");
    ASSERT_EQ(before.status, 200);
    ASSERT_NE(before.body.find("Base1"), std::string::npos) << before.body;
    const std::string store = stack.root() + "/home/root/config/calder/free_events.json";
    const std::string stored = testsupport::readFile(store);
    ASSERT_NE(stored.find("Base1"), std::string::npos) << stored;
    struct stat was {};
    ASSERT_EQ(::stat(store.c_str(), &was), 0);

    const std::string tooLong(5000, 'y');
    for (const char* field : {"autoSend", "site", "description", "antenna", "antennaHeight", "dynamics"}) {
        for (int i = 0; i < 3; ++i) {
            const auto got =
                as(a, "PUT", "/par/events", std::string("{\"") + field + "\":\"" + tooLong + "\"}");
            EXPECT_EQ(got.status, 400) << field << ": " << got.body.substr(0, 300);
            EXPECT_NE(got.body.find("input is too long"), std::string::npos)
                << field << ": " << got.body.substr(0, 300);
        }
        EXPECT_EQ(as(a, "GET", "/par/events").body, before.body) << field;
    }
    struct stat now {};
    ASSERT_EQ(::stat(store.c_str(), &now), 0);
    EXPECT_TRUE(testsupport::readFile(store) == stored) << "the store's text changed";
    EXPECT_EQ(now.st_ino, was.st_ino) << "the store was written again";
    EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);

    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, {}, SIGKILL)) << problem;
    EXPECT_EQ(as(a, "GET", "/par/events").body, before.body);
}

// One administrator session adds 300 templates of 250 kB: the store takes what its bounds allow,
// refuses the rest with a clear error, and keeps calder's memory to the bound.
TEST_F(CalderStores, OneSessionsTemplatesAreBounded) {
    // Freed request bodies must not stand in the sanitizer's quarantine as memory.
    stack.calderEnv["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=0";
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string file = scratch / "template.json";
    testsupport::writeFile(file, parameterTemplate("/warm", 250000));
    ASSERT_EQ(postFile("/config/parameters", file).status, 200) << "one add before the first look at memory";
    const long before = residentKiB(stack.calder().pid());
    ASSERT_GT(before, 0);
    std::vector<int> kept;
    int refused = 0;
    std::string refusal;
    for (int i = 0; i < 300; ++i) {
        testsupport::writeFile(file, parameterTemplate("/big" + std::to_string(i), 250000));
        const auto got = postFile("/config/parameters", file);
        if (got.status == 200) {
            EXPECT_EQ(refused, 0) << "an add answered Success after a refusal: " << i;
            kept.push_back(i);
            continue;
        }
        ++refused;
        if (refusal.empty())
            refusal = got.body;
        EXPECT_EQ(got.status, 409) << got.body;
    }
    const long after = residentKiB(stack.calder().pid());
    EXPECT_GT(refused, 0);
    EXPECT_NE(refusal.find("Templates too large: at most 1048576 bytes per session"), std::string::npos)
        << refusal;
    std::cout << "kept " << kept.size() << " of 300; calder's memory " << before / 1024 << " -> "
              << after / 1024 << " MB\n";
    // The documented bound: a session's 1 MiB of templates is about 6 MB of calder's memory.
    EXPECT_LE(after - before, 16 * 1024) << before << " -> " << after << " kB";

    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, {}, SIGKILL)) << problem;
    for (const int i : kept) {
        EXPECT_EQ(stack.request("GET", "/api/v2/config/parameters/big" + std::to_string(i)).status, 200) << i;
    }
}

// Sessions fill the template store and log out: their templates leave the store file with the
// logout, and a new session's add is taken again.
TEST_F(CalderStores, LoggedOutSessionsGiveTheStoreRoomBack) {
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string file = scratch / "template.json";
    std::vector<std::string> sessions;
    std::string refusal;
    while (refusal.empty() && sessions.size() < 8) {
        sessions.push_back(newLogin());
        ASSERT_FALSE(sessions.back().empty());
        for (int i = 0; i < 4; ++i) {
            testsupport::writeFile(
                file,
                parameterTemplate("/s" + std::to_string(sessions.size()) + "t" + std::to_string(i), 250000));
            const auto got = postFile("/config/parameters", file, sessions.back());
            if (got.status != 200) {
                EXPECT_EQ(got.status, 409) << got.body;
                refusal = got.body;
                break;
            }
        }
    }
    ASSERT_NE(refusal.find("Template store full: at most 4194304 bytes in all"), std::string::npos)
        << refusal;
    const std::string late = newLogin();
    testsupport::writeFile(file, parameterTemplate("/late", 250000));
    EXPECT_EQ(postFile("/config/parameters", file, late).status, 409);
    const auto fullBytes = std::filesystem::file_size(storeFile());
    for (const auto& cookie : sessions) {
        const auto out = as(cookie, "POST", "/openparams/doLogout");
        ASSERT_EQ(out.status, 200) << out.body;
    }
    // Gone with the logouts, before any further add.
    const std::string stored = testsupport::readFile(storeFile());
    EXPECT_LT(stored.size(), fullBytes / 8);
    EXPECT_EQ(stored.find("/s1t0\""), std::string::npos);
    const auto added = postFile("/config/parameters", file, late);
    EXPECT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(as(late, "GET", "/config/parameters/late").status, 200);
}

// Templates of many small entries are refused by what they make once read, as templates of a
// large text are, before they take calder's memory.
TEST_F(CalderStores, TemplatesOfManyEntriesAreBoundedByWhatTheyMake) {
    stack.calderEnv["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=0";
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string file = scratch / "template.json";
    testsupport::writeFile(file, parameterTemplate("/warm", 1, 19));
    ASSERT_EQ(postFile("/config/parameters", file).status, 200) << "as many entries as a shipped template";
    const long before = residentKiB(stack.calder().pid());
    // 4 sessions of 4 templates of 4400 entries each: 246 kB, a text that alone fits the bounds.
    for (int s = 0; s < 4; ++s) {
        const std::string cookie = newLogin();
        for (int i = 0; i < 4; ++i) {
            const std::string body =
                parameterTemplate("/m" + std::to_string(s) + "_" + std::to_string(i), 1, 4400);
            ASSERT_LT(body.size(), 262144U);
            testsupport::writeFile(file, body);
            const auto got = postFile("/config/parameters", file, cookie);
            EXPECT_EQ(got.status, 413) << got.body;
            EXPECT_NE(got.body.find("Template too large: at most 262144 bytes"), std::string::npos)
                << got.body;
        }
    }
    const long after = residentKiB(stack.calder().pid());
    std::cout << "calder's memory " << before / 1024 << " -> " << after / 1024 << " MB\n";
    EXPECT_LE(after - before, 16 * 1024) << before << " -> " << after << " kB";
}

// Templates that name templates stand for every entry of every level, though each text is small:
// a chain is refused at the add where what it names passes the bound, and so is a list that names
// the template around it; what the adds took reads whole, and 16 reads at once of the largest
// leave calder's memory where it was.
TEST_F(CalderStores, TemplatesThatNameTemplatesCountWhatTheyName) {
    stack.calderEnv["ASAN_OPTIONS"] = "detect_leaks=0:quarantine_size_mb=0";
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    // As long as Brandel's command line takes.
    const std::string value(4000, 'e');
    ASSERT_EQ(as(stack.cookie(), "PUT", "/par/events", R"({"description":")" + value + "\"}").status, 200);
    const std::string file = scratch / "template.json";
    const auto add = [&](const std::string& body) {
        testsupport::writeFile(file, body);
        return postFile("/config/parameters", file);
    };
    const std::string event = "#/basic/Receiver/Events/_DSC";
    // 290 values, then four levels of 24 entries each naming the level before; and six levels of 12.
    const struct {
        std::string first;
        std::string prefix;
        std::size_t base;
        std::size_t perLevel;
        int levels;
    } chains[] = {{"cht0", "chc", 290, 24, 4}, {"chd0", "chd", 12, 12, 6}};
    std::vector<std::pair<std::string, std::size_t>> kept;
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.prefix);
        const auto base = add(parameterTemplate("/" + chain.first, 1000, chain.base, event));
        ASSERT_EQ(base.status, 200) << base.body;
        kept.emplace_back("/" + chain.first, chain.base);
        std::size_t values = chain.base;
        bool refused = false;
        for (int level = 1; level <= chain.levels; ++level) {
            const std::string name = "/" + chain.prefix + std::to_string(level);
            const std::string named =
                "#/template/" + (level == 1 ? chain.first : chain.prefix + std::to_string(level - 1));
            const auto got = add(parameterTemplate(name, 1000, chain.perLevel, named));
            values *= chain.perLevel;
            if (!refused && got.status == 200) {
                kept.emplace_back(name, values);
                continue;
            }
            // Refused where it passes the bound; the levels above name a template that is not there.
            EXPECT_EQ(got.status, refused ? 400 : 413) << name << ": " << got.body;
            if (!refused)
                EXPECT_NE(got.body.find("Template too large: at most 262144 bytes"), std::string::npos)
                    << got.body;
            refused = true;
        }
        EXPECT_TRUE(refused) << "every level taken";
    }
    // At most a few hundred values each, as if written out.
    EXPECT_LE(kept.size(), 4U);
    const auto cycle = add(R"({"/cyc":{"description":"d","x-permission":{"admin":["GET"]},"properties":{)"
                           R"("L":{"a":{"field":")" +
                           event + R"("},"r":{"field":"#/template/cyc"}}}}})");
    EXPECT_EQ(cycle.status, 413) << cycle.body;
    for (const char* name : {"/chc1", "/chc4", "/chd6", "/cyc"})
        EXPECT_NE(stack.request("GET", std::string("/api/v2") + name).status, 200) << name;
    for (const auto& [name, values] : kept) {
        const auto got = stack.request("GET", "/api/v2" + name);
        ASSERT_EQ(got.status, 200) << name << ": " << got.body.substr(0, 300);
        EXPECT_EQ(testsupport::occurrences(got.body, "\"" + value + "\""), values) << name;
    }

    // 16 reads at once of the 290 values, 1.16 MB each.
    const long before = residentKiB(stack.calder().pid());
    long peak = before;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> reads;
    for (int i = 0; i < 16; ++i) {
        const std::string dir = scratch / ("read" + std::to_string(i));
        std::filesystem::create_directories(dir);
        reads.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"/usr/bin/curl", "-s", "--max-time", "60", "-o", dir + "/body", "-w",
                                     "%{http_code}", stack.url() + "/api/v2/cht0", "-H",
                                     "Cookie: " + stack.cookie()},
            std::map<std::string, std::string>{}, dir));
    }
    for (auto& read : reads) {
        while (!read->wait(20ms)) {
            peak = std::max(peak, residentKiB(stack.calder().pid()));
        }
        EXPECT_EQ(read->out(), "200");
    }
    const long after = residentKiB(stack.calder().pid());
    std::cout << "calder's memory " << before / 1024 << " -> " << after / 1024 << " MB, peak " << peak / 1024
              << " MB\n";
    EXPECT_LE(peak - before, 32 * 1024) << before << " -> " << peak << " kB";
    EXPECT_LE(after - before, 16 * 1024) << before << " -> " << after << " kB";
}

// A client that retries a refused add, as field software does, changes nothing: the template
// that holds the name of the add's list reads byte for byte as before, and a removal of a
// template that is not there is answered as not found.
TEST_F(CalderStores, ARefusedAddLeavesTheTemplateOfItsNameAsItWas) {
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string event = "#/basic/Receiver/Events/_DSC";
    const std::string file = scratch / "template.json";
    testsupport::writeFile(file, parameterTemplate("/k/L", 1, 1, event));
    ASSERT_EQ(postFile("/config/parameters", file).status, 200);
    const auto before = stack.request("GET", "/api/v2/k/L");
    ASSERT_EQ(before.status, 200) << before.body;
    std::string list;
    for (int i = 0; i < 280; ++i)
        list += (i ? ",\"e" : "\"e") + std::to_string(i) + R"(":{"field":")" + event + "\"}";
    testsupport::writeFile(
        file,
        R"({"/k":{"description":"d","x-permission":{"admin":["GET"]},"properties":{"L":{)" + list + "}}}}");
    for (int i = 0; i < 5; ++i) {
        const auto got = postFile("/config/parameters", file);
        EXPECT_EQ(got.status, 409) << got.body;
        EXPECT_NE(got.body.find("Template name taken: /k/L"), std::string::npos) << got.body;
    }
    const auto after = stack.request("GET", "/api/v2/k/L");
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, before.body);
    const auto missing = as(stack.cookie(), "DELETE", "/config/parameters", R"({"name":"/nonexist"})");
    EXPECT_EQ(missing.status, 404) << missing.body;
}

// On a full disk a template add and a Free Event value are refused with an error, a logout
// answered as done is still refused after a restart, and a start keeps the export.
TEST_F(CalderStores, DISABLED_OnAFullDiskInTheChild) {
    const char* mounted = std::getenv(tmpfschild::kDirVariable);
    ASSERT_NE(mounted, nullptr);
    const std::string disk = mounted;
    for (const char* store : {"users", "params", "messages", "events"}) {
        stack.calderSettings[std::string("files.") + store] = disk + "/" + store + ".json";
    }
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string a = stack.cookie();
    const std::string b = newLogin();
    ASSERT_FALSE(b.empty());
    ASSERT_EQ(as(a, "POST", "/config/parameters", parameterTemplate("/before")).status, 200);
    tmpfschild::fillUp(disk + "/filler");

    const auto added = as(a, "POST", "/config/parameters", parameterTemplate("/after"));
    EXPECT_EQ(added.status, 500) << added.body;
    EXPECT_NE(added.body.find("Unable to save the template"), std::string::npos) << added.body;
    const auto events = as(a, "PUT", "/par/events", R"({"site":"SiteFull"})");
    EXPECT_EQ(events.status, 500) << events.body;
    EXPECT_NE(events.body.find("Unable to save the value"), std::string::npos) << events.body;
    EXPECT_EQ(as(a, "GET", "/par/events").body.find("SiteFull"), std::string::npos);
    const auto logout = as(b, "POST", "/openparams/doLogout");
    ASSERT_EQ(logout.status, 200) << logout.body;
    EXPECT_NE(logout.body.find("Success"), std::string::npos) << logout.body;
    EXPECT_EQ(as(b, "GET", "/par/position").status, 401);

    std::string problem;
    ASSERT_TRUE(stack.restartCalder(problem, {}, SIGKILL)) << problem;
    EXPECT_EQ(as(b, "GET", "/par/position").status, 401) << "a logged-out session came back";
    EXPECT_EQ(as(a, "GET", "/par/position").status, 200);
    EXPECT_EQ(as(a, "GET", "/config/parameters/before").status, 200);
    EXPECT_EQ(as(a, "GET", "/config/parameters/after").status, 400);
    // calder's own export template is made at the start on the full disk too.
    const auto exported = as(a, "GET", "/export");
    EXPECT_EQ(exported.status, 200) << exported.body;
    EXPECT_NE(exported.body.find("\"Network\":{"), std::string::npos) << exported.body;
}

TEST_F(CalderStores, OnAFullDisk) {
    tmpfschild::expectPassesOnASmallTmpfs("CalderStores.DISABLED_OnAFullDiskInTheChild");
}

}  // namespace

namespace {

// A text as a JSON string, as a client writes it: quotes, backslashes and control characters
// escaped, a NUL as \u0000, every other byte as it is (bytes that are no UTF-8 included).
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string percentEncoded(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", u);
            out += escaped;
        }
    }
    return out;
}

// The string at a member of a JSON object text; nullopt when the text is no such object.
std::optional<std::string> memberText(const std::string& json, const std::string& name) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_ParseWithLength(json.data(), json.size()),
                                                         cJSON_Delete);
    const cJSON* item = root ? cJSON_GetObjectItemCaseSensitive(root.get(), name.c_str()) : nullptr;
    if (!cJSON_IsString(item) || item->valuestring == nullptr)
        return std::nullopt;
    return std::string(item->valuestring);
}

}  // namespace

// Every field of calder's stores written with every hard value through the web API: the template
// store (a template's name, description and member name), the Free Events, the administrator's
// password and the access rules. Each reads back exactly as it was sent, or was refused at the
// write while the value before it still reads back; so after three restarts of calder and one of
// the whole stack, no store file grows from one start to the next and none is set aside.
TEST_F(CalderStores, EveryValueReadsBackAfterThreeRestartsOfCalderAndOneOfTheStack) {
    namespace fs = std::filesystem;
    start();
    if (HasFatalFailure() || IsSkipped())
        return;
    int sent = 0;
    // Every body goes as a file: a megabyte is more than one argument may hold.
    const auto call = [&](const std::string& method, const std::string& path, const std::string& body = {},
                          bool session = true) {
        const std::string file = scratch / ("body" + std::to_string(sent++ % 2));
        const std::string out = scratch / "answer";
        testsupport::writeFile(file, body);
        std::vector<std::string> argv = {"/usr/bin/curl",
                                         "-s",
                                         "--max-time",
                                         "60",
                                         "-o",
                                         out,
                                         "-w",
                                         "%{http_code}",
                                         "-X",
                                         method,
                                         stack.url() + "/api/v2" + path};
        if (!body.empty())
            argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", "@" + file});
        if (session)
            argv.insert(argv.end(), {"-H", "Cookie: " + stack.cookie()});
        std::filesystem::remove(out);
        testsupport::ChildProcess curl(argv, {}, scratch.path());
        e2e::CalderWebStack::Reply reply;
        if (curl.wait(120s) == std::optional<int>(0))
            reply.status = std::stol("0" + curl.out());
        reply.body = std::filesystem::exists(out) ? testsupport::readFile(out) : std::string();
        return reply;
    };
    const auto refusal = [](long status) { return status == 400 || status == 409 || status == 413; };
    const auto values = testsupport::hardValues();

    // Templates: one for each value.
    struct Stored {
        std::string name, member, description;
    };
    std::vector<Stored> templates;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& v = values[i];
        SCOPED_TRACE("template: " + v.name);
        const bool inName = v.bytes.size() <= 200 && v.bytes.find('/') == std::string::npos;
        const Stored t{"/hv" + std::to_string(i) + (inName ? "-" + v.bytes : ""),
                       "m" + (inName ? v.bytes : ""), v.bytes};
        const std::string body = "{" + jsonString(t.name) + ":{\"description\":" + jsonString(t.description) +
                                 R"(,"x-permission":{"admin":["GET"]},"properties":{)" +
                                 jsonString(t.member) +
                                 R"(:{"field":"#/basic/Receiver/Information/Model"}}}})";
        const auto added = call("POST", "/config/parameters", body);
        if (added.status == 200) {
            templates.push_back(t);
        } else {
            EXPECT_TRUE(refusal(added.status)) << added.status << " " << added.body.substr(0, 300);
            EXPECT_FALSE(v.textTakes) << "refused: " << added.body;
        }
    }
    const auto templatesReadBack = [&] {
        for (const auto& t : templates) {
            SCOPED_TRACE("template " + std::to_string(&t - templates.data()));
            const auto got = call("GET", "/config/parameters" + percentEncoded(t.name));
            ASSERT_EQ(got.status, 200) << got.body.substr(0, 300);
            std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(got.body.c_str()), cJSON_Delete);
            ASSERT_TRUE(root && root->child && root->child->string) << got.body.substr(0, 300);
            EXPECT_EQ(root->child->string, t.name);
            const cJSON* description = cJSON_GetObjectItemCaseSensitive(root->child, "description");
            ASSERT_TRUE(cJSON_IsString(description));
            EXPECT_EQ(description->valuestring, t.description);
            const cJSON* properties = cJSON_GetObjectItemCaseSensitive(root->child, "properties");
            EXPECT_NE(cJSON_GetObjectItemCaseSensitive(properties, t.member.c_str()), nullptr);
        }
    };

    // Free Events: the values in turn over the five texts, each read back at once; the last round
    // leaves a backslash, quotes and characters outside the Basic Multilingual Plane in them.
    const std::vector<std::string> fields = {"site", "description", "antenna", "antennaHeight", "dynamics"};
    std::map<std::string, std::string> events;
    for (const auto& f : fields)
        events[f] = "0.0";
    auto order = values;
    order.push_back({"final a", "a\\b", true});
    order.push_back({"final b", "say \"hi\" now", true});
    order.push_back({"final c", "\xF0\x9F\x98\x80", true});
    order.push_back({"final d", "ab\\", true});
    order.push_back({"final e", "a\\\"b it's", true});
    const std::size_t firstFinal = order.size() - 5;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto& v = order[i];
        const std::string& field = fields[(i >= firstFinal ? i - firstFinal : i) % fields.size()];
        SCOPED_TRACE("event " + field + ": " + v.name);
        const auto put = call("PUT", "/par/events", "{\"" + field + "\":" + jsonString(v.bytes) + "}");
        if (put.status == 200) {
            events[field] = v.bytes;
        } else {
            EXPECT_TRUE(refusal(put.status)) << put.status << " " << put.body.substr(0, 300);
            EXPECT_FALSE(v.textTakes) << "refused: " << put.body;
        }
        if (i % 5 == 4 || put.status != 200) {
            const auto got = call("GET", "/par/events");
            for (const auto& f : fields)
                EXPECT_EQ(memberText(got.body, f), events[f]) << f << " in " << got.body.substr(0, 300);
        }
    }
    // The same route over the WebSocket: a hard text is taken, a NUL refused with its member.
    {
        const std::string taken = R"(a\\\" \u00e9 ws)";  // JSON for a\" é ws
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         testsupport::sourceDir() + "/tests/e2e/ws_client.py",
                                         "--url",
                                         "ws://127.0.0.1:" + std::to_string(stack.webPort()) + "/ws",
                                         "--answers",
                                         "2",
                                         "--timeout",
                                         "90",
                                         "--cookie",
                                         stack.cookie()};
        for (const std::string& body :
             {R"({"site":")" + taken + "\"}", std::string(R"({"dynamics":"a\u0000b"})")})
            argv.insert(argv.end(),
                        {"--send", R"({"request":"PUT","url":"/api/v2/par/events","body":)" + body + "}"});
        testsupport::ChildProcess client(argv, {}, scratch.path());
        ASSERT_EQ(client.wait(180s), std::optional<int>(0)) << client.out() << client.err();
        const std::string answers = client.out();
        EXPECT_NE(answers.find("Invalid text for: /body/dynamics: a NUL (\\\\u0000)"), std::string::npos)
            << answers;
        events["site"] = "a\\\" \xc3\xa9 ws";
        EXPECT_EQ(memberText(call("GET", "/par/events").body, "site"), events["site"]);
    }
    const auto eventsReadBack = [&] {
        const auto got = call("GET", "/par/events");
        ASSERT_EQ(got.status, 200);
        for (const auto& f : fields)
            EXPECT_EQ(memberText(got.body, f), events[f]) << f << " in " << got.body.substr(0, 300);
    };

    // The password: each value in turn; what was taken logs in, and what was refused left the one
    // before it logging in. The last is a hard one.
    const auto logsIn = [&](const std::string& password) {
        const auto got = call("POST", "/openparams/doLogin",
                              R"({"user":"admin","password":)" + jsonString(password) + "}", false);
        return got.status == 200
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << got.status << " " << got.body.substr(0, 300);
    };
    std::string password = "e2e-web-pw";
    auto passwords = values;
    passwords.push_back({"final", "a\\\"b \xF0\x9F\x98\x80 it's", true});
    for (const auto& v : passwords) {
        SCOPED_TRACE("password: " + v.name);
        const auto put =
            call("PUT", "/config/settings/users",
                 R"({"admin":{"old":)" + jsonString(password) + ",\"new\":" + jsonString(v.bytes) +
                     ",\"confirm\":" + jsonString(v.bytes) + "}}");
        if (put.status == 200) {
            password = v.bytes;
        } else {
            EXPECT_TRUE(refusal(put.status)) << put.status << " " << put.body.substr(0, 300);
            EXPECT_FALSE(v.textTakes) << "refused: " << put.body;
        }
        EXPECT_TRUE(logsIn(password));
    }
    EXPECT_EQ(password, passwords.back().bytes);

    // The access rules: no value is an address, so each is refused and the rules stay.
    ASSERT_EQ(call("POST", "/config/ipControl", R"({"deny":["192.0.2.7"]})").status, 200);
    const std::string rules = call("GET", "/config/ipControl").body;
    for (const auto& v : values) {
        // An empty entry is the address check's to refuse, not the store's.
        if (v.bytes.empty())
            continue;
        SCOPED_TRACE("rule: " + v.name);
        EXPECT_TRUE(
            refusal(call("POST", "/config/ipControl", "{\"deny\":[" + jsonString(v.bytes) + "]}").status));
    }

    const std::string config = stack.root() + "/home/root/config/calder/";
    const std::vector<std::string> files = {"templates_params.json", "free_events.json", "admin.password",
                                            "nginx-ips.conf"};
    std::map<std::string, std::uintmax_t> sizes;
    const auto allReadBack = [&](const std::string& when) {
        SCOPED_TRACE(when);
        templatesReadBack();
        eventsReadBack();
        EXPECT_TRUE(logsIn(password));
        EXPECT_EQ(call("GET", "/config/ipControl").body, rules);
        for (const auto& file : files) {
            ASSERT_TRUE(fs::exists(config + file)) << file;
            const auto size = fs::file_size(config + file);
            if (sizes.count(file) != 0 && file != "admin.password")  // a salted hash: its length is fixed
                EXPECT_EQ(size, sizes[file]) << file << " grew or shrank";
            sizes[file] = size;
        }
        for (const auto& entry : fs::directory_iterator(config))
            EXPECT_EQ(entry.path().string().find(".damaged"), std::string::npos)
                << entry.path() << " set aside";
    };
    allReadBack("as written");
    for (int restart = 1; restart <= 3; ++restart) {
        std::string problem;
        ASSERT_TRUE(stack.restartCalder(problem)) << problem;
        allReadBack("after restart " + std::to_string(restart) + " of calder");
    }
    std::string problem;
    ASSERT_TRUE(stack.restartStack(problem)) << problem;
    allReadBack("after a restart of the stack");
}
