#include "framework/Auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "framework/Http.h"
#include "framework/Service.h"

namespace orvelle::framework {

namespace {

using zek::hex;

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool parseDigestHeader(const std::string& header, std::map<std::string, std::string>& fields) {
    fields.clear();
    std::size_t i = 0;
    while (i < header.size() && header[i] == ' ')
        ++i;
    if (asciiLower(header.substr(i, 7)) != "digest ")
        return false;
    i += 7;
    while (i < header.size()) {
        while (i < header.size() && (header[i] == ' ' || header[i] == ','))
            ++i;
        const std::size_t eq = header.find('=', i);
        if (eq == std::string::npos)
            break;
        std::string name = asciiLower(header.substr(i, eq - i));
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        i = eq + 1;
        std::string value;
        if (i < header.size() && header[i] == '"') {
            ++i;
            while (i < header.size() && header[i] != '"') {
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                value += header[i++];
            }
            if (i >= header.size())
                return false;
            ++i;
        } else {
            while (i < header.size() && header[i] != ',' && header[i] != ' ')
                value += header[i++];
        }
        if (name.empty() || fields.count(name))
            return false;
        fields[name] = value;
    }
    return !fields.empty();
}

// A device cookie outlives many logins; the browser keeps it for this long unless set otherwise.
constexpr std::chrono::seconds kDeviceLifetime{31536000};

DigestAuth::DigestAuth(DigestSource source, std::string user, Clock clock)
    : _source(std::move(source)), _user(std::move(user)), _clock(std::move(clock)) {
    unsigned char tag[4];
    if (RAND_bytes(tag, sizeof tag) != 1)
        throw std::runtime_error("no random tag for the login");
    _tag = hex(tag, sizeof tag);
    _key = std::make_unique<zek::SecretKey>();
    _devices =
        std::make_unique<zek::DeviceCookie>(*_key, kDeviceCookie, kDeviceLifetime, [this] { return now(); });
}

bool DigestAuth::useKeyFile(const std::string& path, std::chrono::seconds deviceLifetime,
                            std::string& problem) {
    _key = std::make_unique<zek::SecretKey>(path);
    _devices =
        std::make_unique<zek::DeviceCookie>(*_key, kDeviceCookie, deviceLifetime, [this] { return now(); });
    return _key->load(problem);
}

std::string DigestAuth::hmacHex(const std::string& text) const {
    return _key->mac(text);
}

std::chrono::system_clock::time_point DigestAuth::now() const {
    return _clock ? _clock() : std::chrono::system_clock::now();
}

std::string DigestAuth::md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

std::string DigestAuth::ha1(const std::string& user, const std::string& password) {
    return md5Hex(user + ":" + kRealm + ":" + password);
}

// Time (16 hex digits), this process's tag (8), 4 random bytes (two challenges in one second
// differ), HMAC of them.
std::string DigestAuth::makeNonce() const {
    char stamp[17];
    std::snprintf(stamp, sizeof stamp, "%016llx",
                  static_cast<unsigned long long>(
                      std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count()));
    unsigned char random[4];
    if (RAND_bytes(random, sizeof random) != 1)
        throw std::runtime_error("no random nonce");
    const std::string head = std::string(stamp) + _tag + hex(random, sizeof random);
    return head + hmacHex("nonce:" + head).substr(0, 32);
}

bool DigestAuth::nonceTime(const std::string& nonce, std::chrono::system_clock::time_point& made,
                           bool* current) const {
    if (nonce.size() != 64 || nonce.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    const std::string stamp = nonce.substr(0, 16);
    if (!sameText(nonce.substr(32), hmacHex("nonce:" + nonce.substr(0, 32)).substr(0, 32)))
        return false;
    made = std::chrono::system_clock::time_point(std::chrono::seconds(std::stoull(stamp, nullptr, 16)));
    if (current != nullptr)
        *current = nonce.compare(16, 8, _tag) == 0;
    return true;
}

std::string DigestAuth::challenge(bool stale) const {
    return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" +
           makeNonce() + "\"" + (stale ? ", stale=true" : "");
}

DigestAuth::Result DigestAuth::check(const Request& request, bool take, std::string* setCookie) {
    const std::string header = request.header("Authorization");
    if (header.empty())
        return Result::missing;
    std::map<std::string, std::string> f;
    if (!parseDigestHeader(header, f))
        return Result::bad;
    const std::string stored = asciiLower(_source ? _source() : std::string());
    if (stored.size() != 32)
        return Result::bad;
    const auto field = [&f](const char* name) {
        const auto it = f.find(name);
        return it == f.end() ? std::string() : it->second;
    };
    const std::string algorithm = field("algorithm");
    if (field("username") != _user || field("realm") != kRealm || field("qop") != "auth" ||
        (!algorithm.empty() && asciiLower(algorithm) != "md5") || field("nc").size() != 8 ||
        field("cnonce").empty())
        return Result::bad;
    // The address signed must be the one asked for.
    auto uri = request.environment.find("REQUEST_URI");
    if (uri == request.environment.end() || field("uri") != uri->second)
        return Result::bad;
    const std::string nonce = field("nonce");
    std::chrono::system_clock::time_point made;
    bool current = false;
    if (!nonceTime(nonce, made, &current))
        return Result::bad;
    // Only a request that could log in costs a check: what is refused above is refused unchecked.
    const auto address = request.environment.find("REMOTE_ADDR");
    const std::string from = address == request.environment.end() ? std::string() : address->second;
    bool renew = false;
    const std::string device = _devices->device(request.header("Cookie"), _user, &renew);
    const auto admission = _throttle.admit(from, device);
    if (admission == zek::LoginThrottle::Admission::refused)
        return Result::throttled;
    const std::string ha2 = md5Hex(request.method + ":" + field("uri"));
    const std::string expected =
        md5Hex(stored + ":" + nonce + ":" + field("nc") + ":" + field("cnonce") + ":auth:" + ha2);
    if (!sameText(asciiLower(field("response")), expected)) {
        _throttle.failed(from, device);
        return Result::bad;
    }
    // The password was right, but only a request that passes every check below logs in: a
    // captured one replayed, or its stale nonce, must not clear the back-off of whoever sends it.
    const auto t = now();
    if (!current || t - made > kNonceLife || made - t > std::chrono::seconds(5))
        return Result::stale;
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _used.begin(); it != _used.end();) {
        std::chrono::system_clock::time_point m;
        if (!nonceTime(it->first, m) || t - m > kNonceLife)
            it = _used.erase(it);
        else
            ++it;
    }
    const std::string nc = asciiLower(field("nc"));
    if (!take) {
        const auto seen = _used.find(nonce);
        if (seen != _used.end() && seen->second.count(nc))
            return Result::bad;
        _throttle.succeeded(from, admission, device);
        return Result::ok;
    }
    if (!_used[nonce].insert(nc).second)
        return Result::bad;  // a replayed request
    _throttle.succeeded(from, admission, device);
    if (setCookie != nullptr && (device.empty() || renew)) {
        const std::string value = _devices->issue(_user, device);
        const auto https = request.environment.find("HTTPS");
        if (!value.empty())
            *setCookie =
                _devices->setCookie(value, "/", https != request.environment.end() && !https->second.empty());
    }
    return Result::ok;
}

std::string DigestAuth::csrfToken() const {
    const std::string stored = asciiLower(_source ? _source() : std::string());
    if (stored.size() != 32)
        return {};
    return hmacHex("csrf:" + stored);
}

bool DigestAuth::csrfOk(const Request& request) const {
    const std::string token = csrfToken();
    if (token.empty())
        return false;
    std::string sent = request.header("X-CSRF-Token");
    if (sent.empty())
        sent = request.postValue(kCsrfField);
    return sameText(sent, token);
}

}  // namespace orvelle::framework
