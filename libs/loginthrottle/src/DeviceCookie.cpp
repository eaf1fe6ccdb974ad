/*
 * Signs and recognises device cookies with a key that can be kept on disk. issue() joins user,
 * device id and issue time with dots and appends their HMAC; device() splits such a value out of a
 * Cookie header, computes the HMAC again and returns the id only if it all matches. Both go
 * through signature() to SecretKey::mac(), and the first load() or mac() reads or creates the key,
 * once for all threads. No list of issued cookies is kept: validity rests on the key, the user and
 * the issue time.
 */
#include "loginthrottle/DeviceCookie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/DurableFile.h"
#include "platform/Folder.h"

namespace zek {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kDeviceBytes = 16;
// A Cookie header holds a handful of cookies; more of one name than this are not looked at.
constexpr int kMostCandidates = 8;

bool isHex(const std::string& text, std::size_t digits) {
    return text.size() == digits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

int hexValue(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

// A throw that leaves make() also leaves std::call_once, which then does not count as done, so the
// next use of the key tries again.
void randomBytes(unsigned char* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) != 1)
        throw std::runtime_error("no random bytes for the login key");
}

// What a cookie's user name may hold: nothing that a cookie value or our separator would split.
bool plainName(const std::string& user) {
    if (user.empty() || user.size() > 64)
        return false;
    for (const char c : user) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    }
    return true;
}

}  // namespace

std::string hex(const unsigned char* data, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

SecretKey::SecretKey(std::string path) : m_path(std::move(path)) {}

// Runs only under m_once and is the only writer of m_key, which can therefore be read without a
// lock afterwards.
void SecretKey::make() {
    if (m_path.empty()) {
        randomBytes(m_key, kKeyBytes);
        m_stored = true;
        return;
    }
    // The read bound of 66 covers 64 digits, a newline and one byte more, so a longer file fails
    // the exact length check instead of passing by its first 64 digits.
    std::string text;
    // Not blocking: a FIFO or a device at the path is no key, and is replaced as a damaged one is.
    if (platform::readRegularFileHead(m_path, text, 2 * kKeyBytes + 2, O_NOFOLLOW) && !text.empty() &&
        text.back() == '\n')
        text.pop_back();
    if (isHex(text, 2 * kKeyBytes)) {
        // The high digit comes first: "a7" gives 10 << 4 | 7 = 167.
        for (std::size_t i = 0; i < kKeyBytes; ++i)
            m_key[i] = static_cast<unsigned char>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
        m_stored = true;
        return;
    }
    // Missing or damaged: a new key, and whatever the old one signed is no longer ours.
    randomBytes(m_key, kKeyBytes);
    std::error_code ec;
    const auto folder = std::filesystem::path(m_path).parent_path();
    if (!folder.empty() && !std::filesystem::exists(folder, ec)) {
        const platform::MadeFolder made = platform::makeFolder(folder.string(), 0700);
        if (!made.ok)
            m_problem = made.line;
    }
    // A rename replaces anything but a folder: an empty one planted there goes first.
    struct stat planted {};
    // lstat looks at the path itself, not at a link's target, and rmdir takes only an empty
    // folder. A full one stays, so the write fails and load() reports it.
    if (::lstat(m_path.c_str(), &planted) == 0 && S_ISDIR(planted.st_mode))
        ::rmdir(m_path.c_str());
    m_stored = platform::writeFileDurably(m_path, hex(m_key, kKeyBytes) + "\n");
    if (!m_stored)
        m_problem = "cannot store the login key in " + m_path + ": " + std::strerror(errno);
}

bool SecretKey::load(std::string& problem) {
    std::call_once(m_once, [this] { make(); });
    problem = m_problem;
    return m_stored;
}

std::string SecretKey::mac(const std::string& text) {
    std::call_once(m_once, [this] { make(); });
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_key, kKeyBytes, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         out, &length);
    return hex(out, length);
}

DeviceCookie::DeviceCookie(SecretKey& key, std::string name, std::chrono::seconds lifetime, WallClock clock)
    : m_key(key),
      m_name(std::move(name)),
      m_lifetime(std::max(std::chrono::seconds(1), lifetime)),
      m_clock(std::move(clock)) {}

std::chrono::system_clock::time_point DeviceCookie::now() const {
    return m_clock ? m_clock() : std::chrono::system_clock::now();
}

// No field can hold a dot (plain name, hex digits, decimal digits), so two different triples never
// join into the same signed text.
std::string DeviceCookie::signature(const std::string& user, const std::string& device,
                                    const std::string& issued) {
    // Labelled, so that nothing else the key signs can pass for a cookie.
    return m_key.mac("device:" + user + "." + device + "." + issued);
}

std::string DeviceCookie::issue(const std::string& user, const std::string& device) {
    if (!plainName(user))
        return {};
    std::string id = device;
    // Anything but 32 lower-case hex digits, the empty default included, gives way to a random id;
    // a valid id is kept, which is how a renewal stays with its device.
    if (!isHex(id, 2 * kDeviceBytes)) {
        unsigned char bytes[kDeviceBytes];
        randomBytes(bytes, sizeof bytes);
        id = hex(bytes, sizeof bytes);
    }
    const std::string issued =
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count());
    return user + "." + id + "." + issued + "." + signature(user, id, issued);
}

// A candidate that fails a check is passed over rather than ending the search, since a browser may
// send several cookies of one name, set for different paths.
std::string DeviceCookie::device(const std::string& cookieHeader, const std::string& user, bool* renew) {
    if (renew != nullptr)
        *renew = false;
    int candidates = 0;
    for (std::size_t at = 0; at < cookieHeader.size() && candidates < kMostCandidates;) {
        std::size_t end = cookieHeader.find(';', at);
        if (end == std::string::npos)
            end = cookieHeader.size();
        std::size_t from = at;
        while (from < end && cookieHeader[from] == ' ')
            ++from;
        at = end + 1;
        const std::string pair = cookieHeader.substr(from, end - from);
        // The name must match whole: with the name "dev", "device=1" fails because its fourth
        // character is not '='. The size test keeps that index inside the pair.
        if (pair.size() <= m_name.size() || pair.compare(0, m_name.size(), m_name) != 0 ||
            pair[m_name.size()] != '=')
            continue;
        ++candidates;
        std::string value = pair.substr(m_name.size() + 1);
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        // user.device.issued.signature
        const auto a = value.find('.');
        const auto b = a == std::string::npos ? a : value.find('.', a + 1);
        const auto c = b == std::string::npos ? b : value.find('.', b + 1);
        if (c == std::string::npos)
            continue;
        const std::string named = value.substr(0, a), id = value.substr(a + 1, b - a - 1),
                          issued = value.substr(b + 1, c - b - 1), sent = value.substr(c + 1);
        // These checks come before the HMAC is computed. At most 12 digits keep stoll from
        // overflowing, and 64 digits in `sent` give the comparison below two equal lengths.
        if (named != user || !isHex(id, 2 * kDeviceBytes) || issued.empty() || issued.size() > 12 ||
            issued.find_first_not_of("0123456789") != std::string::npos || !isHex(sent, 64))
            continue;
        const std::string expected = signature(named, id, issued);
        // Takes the same time wherever the first difference lies, so timing does not tell how much
        // of a signature matched.
        if (CRYPTO_memcmp(expected.data(), sent.data(), expected.size()) != 0)
            continue;
        // A clock set back since the issue does not end it; only its lifetime does.
        const auto age =
            now() - std::chrono::system_clock::time_point(std::chrono::seconds(std::stoll(issued)));
        if (age > m_lifetime)
            continue;
        // Old means over a day, or over half the lifetime if that is shorter: a lifetime of 30
        // days gives 24 hours, one of 10 hours gives 5.
        if (renew != nullptr)
            *renew = age > std::min<std::chrono::seconds>(std::chrono::hours(24), m_lifetime / 2);
        return id;
    }
    return {};
}

// HttpOnly hides the cookie from page scripts, and SameSite=Strict keeps browsers from sending it
// with requests made from other sites.
std::string DeviceCookie::setCookie(const std::string& value, const std::string& path, bool secure) const {
    return m_name + "=" + value + "; Max-Age=" + std::to_string(m_lifetime.count()) + "; Path=" + path +
           "; HttpOnly; SameSite=Strict" + (secure ? "; Secure" : "");
}

}  // namespace zek
