#include "loginthrottle/DeviceCookie.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

using zek::DeviceCookie;
using zek::SecretKey;

namespace {

using namespace std::chrono_literals;

TEST(DeviceCookieKey, IsMadeOwnerOnlyAtFirstUseAndTheSameAfterARestart) {
    testsupport::TempDir dir("device-key");
    const std::string path = dir / "config/calder/device.key";
    std::string cookie;
    {
        SecretKey key(path);
        std::string problem;
        ASSERT_TRUE(key.load(problem)) << problem;
        DeviceCookie devices(key, "Device", 3600s);
        cookie = devices.issue("admin");
        ASSERT_FALSE(devices.device("Device=" + cookie, "admin").empty());
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 65);
    // The next process reads the same key: the browser's cookie is still ours.
    SecretKey again(path);
    DeviceCookie devices(again, "Device", 3600s);
    EXPECT_EQ(devices.device("Device=" + cookie, "admin"), cookie.substr(6, 32));
    // A key that lasts a process only is another each time.
    SecretKey mine, other;
    EXPECT_NE(mine.mac("x"), other.mac("x"));
    EXPECT_TRUE(DeviceCookie(other, "Device", 3600s).device("Device=" + cookie, "admin").empty());
}

TEST(DeviceCookieKey, ADamagedFileIsReplacedAndAnUnwritableOneLastsTheProcess) {
    testsupport::TempDir dir("device-key");
    const std::string path = dir / "device.key";
    testsupport::writeFile(path, "not a key\n");
    SecretKey key(path);
    std::string problem;
    EXPECT_TRUE(key.load(problem)) << problem;
    const std::string text = testsupport::readFile(path);
    EXPECT_EQ(text.size(), 65u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), 64u);

    // A file in place of its folder: nothing can be stored, the key still signs for this run.
    testsupport::writeFile(dir / "blocked", "");
    SecretKey lost(dir / "blocked/device.key");
    EXPECT_FALSE(lost.load(problem));
    EXPECT_NE(problem.find("blocked/device.key"), std::string::npos) << problem;
    DeviceCookie devices(lost, "Device", 3600s);
    EXPECT_FALSE(devices.device("Device=" + devices.issue("admin"), "admin").empty());
}

TEST(DeviceCookieKey, WhatIsNoRegularFileIsReplacedWithoutWaitingOnIt) {
    testsupport::TempDir dir("device-key");
    // A FIFO nobody writes to would hold an ordinary open for ever; /dev/zero never ends.
    const struct {
        const char* name;
        std::function<bool(const std::string&)> plant;
    } cases[] = {
        {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }},
        {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }},
        {"device", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0600, ::makedev(1, 5)) == 0; }},
    };
    for (const auto& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".key");
        if (!c.plant(path)) {
            EXPECT_STREQ(c.name, "device") << "cannot make the " << c.name;
            continue;  // a device node needs the right to make one
        }
        // Its own thread, which a hang leaves behind with what it needs.
        auto loaded = std::make_shared<std::promise<bool>>();
        auto done = loaded->get_future();
        std::thread([loaded, path] {
            SecretKey key(path);
            std::string problem;
            loaded->set_value(key.load(problem));
        }).detach();
        ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << c.name << ": the key's load hangs";
        EXPECT_TRUE(done.get()) << c.name;
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << c.name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
        EXPECT_EQ(testsupport::readFile(path).size(), 65u) << c.name;
    }
}

TEST(DeviceCookieValue, OnlyAnUntouchedCookieOfOursForTheUserWithinItsLifetimeNamesADevice) {
    auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
    SecretKey key;
    DeviceCookie devices(key, "Device", 86400s * 30, [&now] { return now; });
    const std::string cookie = devices.issue("admin");
    const std::string id = cookie.substr(6, 32);
    std::string forged = cookie;
    forged.back() = forged.back() == '0' ? '1' : '0';
    std::string otherDevice = cookie;
    otherDevice[6] = otherDevice[6] == '0' ? '1' : '0';
    struct Case {
        std::string header, user, device;
    } cases[] = {
        {"Device=" + cookie, "admin", id},
        {"User=token:abc; Device=" + cookie + "; Other=1", "admin", id},
        {"Device=" + forged + "; Device=" + cookie, "admin", id},  // several of one name: any of ours
        {"Device=" + cookie, "root", ""},
        {"Device=" + forged, "admin", ""},
        {"Device=" + otherDevice, "admin", ""},
        {"NoDevice=" + cookie, "admin", ""},
        {"Device" + cookie, "admin", ""},
        {"Device=admin...", "admin", ""},
        {"Device=", "admin", ""},
        {"", "admin", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(devices.device(c.header, c.user), c.device) << c.header << " " << c.user;
    EXPECT_TRUE(devices.issue("ad.min").empty());
    EXPECT_TRUE(devices.issue("").empty());

    // Renewed: the same device in a fresh cookie; old enough, it asks to be renewed; past its
    // lifetime, it is no longer ours.
    bool renew = true;
    EXPECT_EQ(devices.device("Device=" + cookie, "admin", &renew), id);
    EXPECT_FALSE(renew);
    now += 25h;
    EXPECT_EQ(devices.device("Device=" + cookie, "admin", &renew), id);
    EXPECT_TRUE(renew);
    const std::string renewed = devices.issue("admin", id);
    EXPECT_NE(renewed, cookie);
    now += 86400s * 30;
    EXPECT_EQ(devices.device("Device=" + cookie, "admin"), "");
    EXPECT_EQ(devices.device("Device=" + renewed, "admin"), id);
    // A clock set back does not end a cookie.
    now -= 86400s * 365;
    EXPECT_EQ(devices.device("Device=" + renewed, "admin"), id);

    EXPECT_EQ(devices.setCookie("v", "/login", true),
              "Device=v; Max-Age=2592000; Path=/login; HttpOnly; SameSite=Strict; Secure");
}

}  // namespace
