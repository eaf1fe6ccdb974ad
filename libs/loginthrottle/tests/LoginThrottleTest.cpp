#include "loginthrottle/LoginThrottle.h"

#include <string>

#include <gtest/gtest.h>

#include "ManualClock.h"

using zek::LoginThrottle;

namespace {

class LoginThrottleTable : public ::testing::Test {
  protected:
    void SetUp() override {
        throttle.configure(5, std::chrono::milliseconds(1000), 10, std::chrono::milliseconds(1000));
    }
    static std::string address(std::size_t i) {
        return "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250);
    }
    std::string admit(const std::string& from, const std::string& device = {}) {
        switch (throttle.admit(from, device)) {
            case LoginThrottle::Admission::refused:
                return "refused";
            case LoginThrottle::Admission::known:
                return "known";
            case LoginThrottle::Admission::shared:
                return "shared";
            case LoginThrottle::Admission::device:
                return "device";
        }
        return "?";
    }
    // What the login path does with a wrong password: checks it when admitted.
    bool guess(const std::string& from, const std::string& device = {}) {
        if (throttle.admit(from, device) == LoginThrottle::Admission::refused)
            return false;
        throttle.failed(from, device);
        return true;
    }
    void wait(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
    testsupport::ManualClock clock;
    LoginThrottle throttle;
};

TEST_F(LoginThrottleTable, StrangersShareOneBudgetWhileKnownAddressesLogIn) {
    throttle.succeeded("192.0.2.1");  // the administrator's address logged in once
    int checked = 0;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 300; ++i)
            checked += guess(address(i));
    }
    EXPECT_EQ(checked, 10);
    EXPECT_EQ(admit("192.0.2.1"), "known");
    EXPECT_EQ(admit("192.0.2.9"), "refused");
    // One more a second; a right password gives its check back.
    wait(1000);
    const auto admitted = throttle.admit("192.0.2.9");
    ASSERT_EQ(admitted, LoginThrottle::Admission::shared);
    throttle.succeeded("192.0.2.9", admitted);
    EXPECT_TRUE(guess(address(0)));
    EXPECT_FALSE(guess(address(1)));
    EXPECT_EQ(admit("192.0.2.9"), "known");

    // A flood from a known address meets that address's own back-off, and failures from
    // everywhere do not push it out of the known table.
    for (int n = 0; n < 5; ++n)
        EXPECT_TRUE(guess("192.0.2.1")) << n;
    EXPECT_FALSE(guess("192.0.2.1"));
    wait(1001);
    EXPECT_TRUE(guess("192.0.2.1"));
    wait(1500);  // the wait doubled to 2 s
    EXPECT_FALSE(guess("192.0.2.1"));
    for (std::size_t i = 0; i < 600; ++i)
        throttle.failed(address(i));
    wait(600);
    EXPECT_EQ(admit("192.0.2.1"), "known");

    // The known table is bounded: more logins elsewhere give up the longest unused.
    for (std::size_t i = 0; i < LoginThrottle::kMaxKnown; ++i)
        throttle.succeeded("198.51.100." + std::to_string(i));
    EXPECT_NE(admit("192.0.2.9"), "known");
}

TEST_F(LoginThrottleTable, AnAddressUnderBackOffKeepsItsDoublingUntilAQuietSpell) {
    for (int n = 0; n < 5; ++n)
        throttle.failed("192.0.2.1");
    EXPECT_TRUE(throttle.blocked("192.0.2.1"));
    wait(1001);
    EXPECT_FALSE(throttle.blocked("192.0.2.1"));
    // Its back-off over, it is still remembered beside more addresses than the table holds.
    for (std::size_t i = 0; i < LoginThrottle::kMaxAddresses + 50; ++i)
        throttle.failed(address(i));
    throttle.failed("192.0.2.1");
    wait(1500);
    EXPECT_TRUE(throttle.blocked("192.0.2.1"));
    // After its back-off and a quiet spell its record may make room for others.
    clock.advance(LoginThrottle::kQuiet + std::chrono::seconds(1));
    for (std::size_t i = 0; i < LoginThrottle::kMaxAddresses + 50; ++i)
        throttle.failed(address(1000 + i));
    throttle.failed("192.0.2.1");
    EXPECT_FALSE(throttle.blocked("192.0.2.1"));
}

TEST_F(LoginThrottleTable, ADeviceGetsInThroughAFloodAndMeetsOnlyItsOwnBackOff) {
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < 300; ++i)
            guess(address(i));
    }
    // An address never seen, with a device that logged in before (after a restart, say): checked;
    // without the device it waits with the strangers.
    EXPECT_EQ(admit("203.0.113.7", "dev-1"), "device");
    EXPECT_EQ(admit("203.0.113.7"), "refused");
    const auto admitted = throttle.admit("203.0.113.7", "dev-1");
    throttle.succeeded("203.0.113.7", admitted, "dev-1");
    EXPECT_FALSE(guess(address(0)));  // nothing was given back to the strangers

    // Guesses with a stolen device cookie meet that device's back-off, from any address, and leave
    // the addresses and other devices alone.
    for (int n = 0; n < 5; ++n)
        EXPECT_TRUE(guess(address(n), "dev-1")) << n;
    EXPECT_FALSE(guess("198.51.100.1", "dev-1"));
    EXPECT_EQ(admit(address(0), "dev-2"), "device");
    EXPECT_FALSE(throttle.blocked(address(0)));
    // Other devices' failures do not push out a record under back-off; it doubles on.
    for (std::size_t i = 0; i < LoginThrottle::kMaxAddresses + 50; ++i)
        throttle.failed(address(i), "other-" + std::to_string(i));
    wait(1001);
    EXPECT_TRUE(guess("198.51.100.1", "dev-1"));
    wait(1500);
    EXPECT_EQ(admit("198.51.100.1", "dev-1"), "refused");
    // The right password clears the device.
    wait(600);
    throttle.succeeded("198.51.100.1", throttle.admit("198.51.100.1", "dev-1"), "dev-1");
    for (int n = 0; n < 5; ++n)
        EXPECT_TRUE(guess("198.51.100.1", "dev-1")) << n;
}

}  // namespace
