/*
 * Builds a ticket from a caller's secret, random hex text and a time stamp, and derives MD5
 * signatures from it. generateToken() encodes the input, mixes it with a seed computed from the
 * ticket and signs the result. The second constructor takes text and stamp as given, so the same
 * pair reproduces the same signatures.
 */
#include "auth_ticket.h"

#include <chrono>

#include <openssl/evp.h>
#include <sys/random.h>

#include "common.h"

namespace {
// Appended to every input before it is encoded.
const std::string kSuffix = ":zekticket";

std::int32_t nanoStamp() {
    const auto count = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // Keeps the low 32 bits of the nanosecond count, so the stamp wraps about every 4.3 seconds
    // and may be negative: 3000000000 becomes -1294967296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(count)));
}

bool randomBytes(std::string& out) {
    out.assign(16, '\0');
    std::size_t got = 0;
    while (got < out.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from `got` until all 16 are there.
        const auto n = getrandom(out.data() + got, out.size() - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string base64(const std::string& text) {
    // The extra byte holds the NUL that EVP_EncodeBlock appends: 10 input bytes need 17 here and
    // are cut to 16 below.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}
}  // namespace

AuthTicket::AuthTicket(const std::string& secret) : timeStamp_(nanoStamp()) {
    std::string bytes;
    m_valid = randomBytes(bytes);
    ticketText = secret + (m_valid ? to_hex_string(bytes, true) : std::string());
}

AuthTicket::AuthTicket(std::string text, std::int32_t timeStamp) : ticketText(std::move(text)), timeStamp_(timeStamp) {}

std::string AuthTicket::compute_seed() const { return zek::md5HashHex(std::to_string(timeStamp_) + ticketText); }

std::string AuthTicket::make_signature(const std::string& data) const {
    return zek::md5HashHex(ticketText + std::to_string(timeStamp_) + data);
}

std::string AuthTicket::encrypt(const std::string& data, const std::string& key) const {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    if (key.empty()) return out;
    out.reserve(data.size() * 2);
    unsigned char accumulator = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each output byte carries on from the one before: key "k" and data "ab" give 6b^61 = 0a,
        // then 0a^6b^62 = 03, so the text is "0a03".
        accumulator ^= static_cast<unsigned char>(key[i % key.size()]) ^ static_cast<unsigned char>(data[i]);
        out.push_back(digits[accumulator >> 4]);
        out.push_back(digits[accumulator & 0x0f]);
    }
    return out;
}

std::string AuthTicket::generateToken(const std::string& input, std::string& signature) const {
    const std::string encoded = base64(input + kSuffix);
    signature = make_signature(encrypt(encoded, compute_seed()));
    return "token:" + signature;
}
