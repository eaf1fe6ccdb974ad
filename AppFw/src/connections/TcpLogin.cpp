#include "connections/TcpLogin.h"

#include <crypt.h>

#include <cstring>
#include <memory>

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SocketAddress.h>

namespace connections::login {

std::string hashPassword(const std::string& clear) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A null prefix picks the library's preferred method; the library draws the random salt.
    if (crypt_gensalt_rn(nullptr, 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        return {};
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(clear.c_str(), salt, data.get());
    if (hash == nullptr || hash[0] == '*') {
        return {};
    }
    return hash;
}

bool isHashed(const std::string& stored) {
    return stored.size() > 3 && stored[0] == '$' && stored.find('$', 1) != std::string::npos;
}

bool equalConstantTime(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = a.size() > b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

bool verifyPassword(const std::string& candidate, const std::string& storedHash) {
    if (!isHashed(storedHash)) {
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    std::memset(data.get(), 0, sizeof(crypt_data));
    const char* hash = crypt_r(candidate.c_str(), storedHash.c_str(), data.get());
    return hash != nullptr && hash[0] != '*' && equalConstantTime(hash, storedHash);
}

bool isLoopbackPeer(const std::string& peer) {
    std::string host = peer;
    try {
        host = Poco::Net::SocketAddress(peer).host().toString();
    } catch (const Poco::Exception&) {
        // A bare address without a port.
    }
    Poco::Net::IPAddress address;
    if (!Poco::Net::IPAddress::tryParse(host, address)) {
        return false;
    }
    if (address.isLoopback()) {
        return true;
    }
    // An IPv4 peer seen through an IPv6 socket (::ffff:127.x.y.z).
    if (address.family() == Poco::Net::IPAddress::IPv6 && address.isIPv4Mapped()) {
        const std::string text = address.toString();
        const auto colon = text.rfind(':');
        Poco::Net::IPAddress v4;
        return Poco::Net::IPAddress::tryParse(text.substr(colon + 1), v4) && v4.isLoopback();
    }
    return false;
}

LoginLineReader::Result LoginLineReader::next(std::string& line) {
    if (skipLf && !pending.empty()) {
        if (pending.front() == '\n') {
            pending.erase(0, 1);
        }
        skipLf = false;
    }
    const auto end = pending.find_first_of("\r\n");
    if (end == std::string::npos) {
        return pending.size() > kMaxLine ? Result::TooLong : Result::NeedMore;
    }
    if (end > kMaxLine) {
        return Result::TooLong;
    }
    line.assign(pending, 0, end);
    skipLf = pending[end] == '\r';
    pending.erase(0, end + 1);
    return Result::Line;
}

void LoginLineReader::takeRest(std::string& line) {
    if (skipLf && !pending.empty() && pending.front() == '\n') {
        pending.erase(0, 1);
    }
    skipLf = false;
    line = pending.substr(0, kMaxLine);
    pending.clear();
}

}  // namespace connections::login
