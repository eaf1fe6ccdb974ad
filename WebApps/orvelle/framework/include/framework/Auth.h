#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "loginthrottle/DeviceCookie.h"
#include "loginthrottle/LoginThrottle.h"

namespace orvelle::framework {

struct Request;

// HTTP digest login (MD5, qop "auth") for one user against a stored HA1 digest, checked on every
// request. Nonces carry their time, a tag of this process and an HMAC under the login key, and go
// stale after five minutes or with the process that made them (each (nonce, nc) pair is taken
// once, and a new process does not know which its predecessor took); a stale nonce with the right
// password is asked again with stale=true, so a browser retries without asking its user. Without a
// stored digest nobody gets in. Password checks are bounded as the web back end's login is: per
// client address (REMOTE_ADDR) and by one budget that every address not yet known good shares; a
// browser that logged in carries a device cookie signed with the key, and its logins meet that
// device's own back-off alone. A refused request is not checked, and neither a forged nonce nor a
// request for another realm or address costs the budget anything. Only a request that passes every
// check (password, fresh nonce, unused count) counts as a login that clears a back-off.
class DigestAuth {
  public:
    static constexpr const char* kRealm = "Meshtra Configuration Tool";
    static constexpr std::chrono::seconds kNonceLife{300};
    // The stored digest: lower-case hex MD5 of "user:realm:password"; empty when none is stored.
    using DigestSource = std::function<std::string()>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit DigestAuth(DigestSource source, std::string user = "admin", Clock clock = nullptr);
    static constexpr const char* kDeviceCookie = "ConfigDevice";

    // The login key from this file (made owner-only at its first use) in place of one for this
    // process only, and the device cookies' lifetime; before the first request. False with the
    // reason when the key cannot be stored (it then lasts this process only).
    bool useKeyFile(const std::string& path, std::chrono::seconds deviceLifetime, std::string& problem);

    enum class Result { ok, missing, bad, stale, throttled };
    // `take` false only asks: the (nonce, nc) pair stays free for the request itself (the front web
    // server's check before it lets an upload through to us). With `setCookie`, an ok login that
    // brought no device cookie of ours (or an old one) gets the Set-Cookie value of one there.
    Result check(const Request& request, bool take = true, std::string* setCookie = nullptr);
    // The WWW-Authenticate value that asks for a login.
    std::string challenge(bool stale) const;

    // The token of page POSTs: an HMAC of the login key and the stored digest; empty without one.
    std::string csrfToken() const;
    // The named hidden input or the "X-CSRF-Token" header carries the token.
    bool csrfOk(const Request& request) const;
    static constexpr const char* kCsrfField = "csrf_token";

    zek::LoginThrottle& throttle() { return _throttle; }

    // Helpers (tests, make-root).
    static std::string md5Hex(const std::string& text);
    static std::string ha1(const std::string& user, const std::string& password);

  private:
    std::string makeNonce() const;
    // The time a nonce of ours was made, and whether this process made it.
    bool nonceTime(const std::string& nonce, std::chrono::system_clock::time_point& made,
                   bool* current = nullptr) const;
    std::chrono::system_clock::time_point now() const;
    std::string hmacHex(const std::string& text) const;

    std::unique_ptr<zek::SecretKey> _key;
    std::unique_ptr<zek::DeviceCookie> _devices;
    std::string _tag;  // this process's, in each nonce it makes
    DigestSource _source;
    std::string _user;
    Clock _clock;
    std::mutex _mutex;
    std::map<std::string, std::set<std::string>> _used;  // nonce -> nc values seen
    zek::LoginThrottle _throttle;
};

// The parsed parameters of an "Authorization: Digest ..." header; false when it is not one.
bool parseDigestHeader(const std::string& header, std::map<std::string, std::string>& fields);

}  // namespace orvelle::framework
