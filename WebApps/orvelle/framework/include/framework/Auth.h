#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "loginthrottle/LoginThrottle.h"

namespace orvelle::framework {

struct Request;

// HTTP digest login (MD5, qop "auth") for one user against a stored HA1 digest, checked on every
// request. Nonces carry their time and an HMAC under a per-process random key and go stale after
// five minutes; each (nonce, nc) pair is taken once. Without a stored digest nobody gets in.
// Password checks are bounded as the web back end's login is: per client address (REMOTE_ADDR) and
// by one budget that every address not yet known good shares; a refused request is not checked.
class DigestAuth {
  public:
    static constexpr const char* kRealm = "Meshtra Configuration Tool";
    static constexpr std::chrono::seconds kNonceLife{300};
    // The stored digest: lower-case hex MD5 of "user:realm:password"; empty when none is stored.
    using DigestSource = std::function<std::string()>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit DigestAuth(DigestSource source, std::string user = "admin", Clock clock = nullptr);

    enum class Result { ok, missing, bad, stale, throttled };
    // `take` false only asks: the (nonce, nc) pair stays free for the request itself (the front web
    // server's check before it lets an upload through to us).
    Result check(const Request& request, bool take = true);
    // The WWW-Authenticate value that asks for a login.
    std::string challenge(bool stale) const;

    // The token of page POSTs: an HMAC of the process key and the stored digest; empty without one.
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
    bool nonceTime(const std::string& nonce, std::chrono::system_clock::time_point& made) const;
    std::chrono::system_clock::time_point now() const;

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
