#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace zek {

// Bytes as lower-case hex digits, two a byte.
std::string hex(const unsigned char* data, std::size_t n);

// A secret of 32 random bytes kept in a file that only its owner reads: made at its first use and
// the same after a restart, so that what it signed stays good. Without a path, or while the file
// cannot be written, it lasts this process only.
class SecretKey {
  public:
    explicit SecretKey(std::string path = {});
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;

    // Reads the key, or makes and stores it (a damaged file is replaced); false with the reason
    // when it could not be stored. Later calls answer the first one's outcome.
    bool load(std::string& problem);
    // HMAC-SHA256 of the text under the key, 64 lower-case hex digits.
    std::string mac(const std::string& text);
    const std::string& path() const { return m_path; }

  private:
    void make();

    std::string m_path;
    std::once_flag m_once;
    unsigned char m_key[32] = {};
    bool m_stored = false;
    std::string m_problem;
};

// A device cookie: issued at a successful login, it names the user, the device (random, kept when
// the cookie is renewed) and when it was issued, signed with the key. Nobody else can make one,
// so a login that brings a valid one comes from a client that logged in before: its failures are
// counted for that device alone (LoginThrottle), not on the budget strangers share.
class DeviceCookie {
  public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;
    DeviceCookie(SecretKey& key, std::string name, std::chrono::seconds lifetime, WallClock clock = {});

    const std::string& name() const { return m_name; }
    std::chrono::seconds lifetime() const { return m_lifetime; }
    // The device of a valid cookie of ours for `user` in a Cookie header; empty without one. With
    // `renew`, whether that cookie is old enough to be issued again.
    std::string device(const std::string& cookieHeader, const std::string& user, bool* renew = nullptr);
    // A cookie value for the user's device, a fresh device when none is given; empty for a user
    // name that a cookie cannot carry.
    std::string issue(const std::string& user, const std::string& device = {});
    // The Set-Cookie value that stores `value` in the browser for the lifetime.
    std::string setCookie(const std::string& value, const std::string& path, bool secure) const;

  private:
    std::string signature(const std::string& user, const std::string& device, const std::string& issued);
    std::chrono::system_clock::time_point now() const;

    SecretKey& m_key;
    std::string m_name;
    std::chrono::seconds m_lifetime;
    WallClock m_clock;
};

}  // namespace zek
