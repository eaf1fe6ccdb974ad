// The session token of a login: "token:" and 32 hex digits, the digits being the session id. A
// ticket is made for one login and dropped; the back end never decodes a token, it only looks its
// id up in the session store.
#pragma once

#include <cstdint>
#include <string>

class AuthTicket {
  public:
    // The secret followed by 16 fresh random bytes in hex, so that ids stay unguessable even when
    // the secret is known; valid() is false when the random source gave nothing.
    explicit AuthTicket(const std::string& secret);
    // Exactly this text and time stamp (tests).
    AuthTicket(std::string text, std::int32_t timeStamp);

    bool valid() const { return m_valid; }
    std::int32_t timeStamp() const { return timeStamp_; }

    // The token for input; signature receives its 32 digits.
    std::string generateToken(const std::string& input, std::string& signature) const;
    std::string compute_seed() const;
    std::string make_signature(const std::string& data) const;
    // Running XOR of data and the repeated key, two hex digits a byte; key must not be empty.
    std::string encrypt(const std::string& data, const std::string& key) const;

  private:
    std::string ticketText;
    std::int32_t timeStamp_ = 0;
    bool m_valid = true;
};
