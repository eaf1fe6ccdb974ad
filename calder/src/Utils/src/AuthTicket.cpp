/*
 * Builds a signed session token: user, fresh session id and time joined by "|", followed by the
 * hex HMAC-SHA256 of that text under m_secret.
 */
#include "AuthTicket.h"

#include <chrono>
#include <random>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "common.h"

std::string AuthTicket::generateToken(const std::string& user, std::string& sessionId) const {
    std::random_device random;
    std::string bytes(16, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(random() & 0xff);
    }
    sessionId = to_hex_string(bytes, true);
    // Counted in the clock's own ticks, whose length depends on the standard library, so a reader
    // must not assume seconds.
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    const std::string signedText = user + "|" + sessionId + "|" + std::to_string(now);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size(), digest, &length);
    return signedText + "|" + to_hex_string(std::string(reinterpret_cast<char*>(digest), length), true);
}
