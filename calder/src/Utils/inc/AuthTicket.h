// Maker of session tokens over a secret. This small form draws the session id from the system's
// random source and signs user, session and time with the secret; the configuration API's ticket
// code replaces it.
#pragma once

#include <string>

class AuthTicket {
  public:
    explicit AuthTicket(std::string secret) : m_secret(std::move(secret)) {}

    // A new token for the user; sessionId receives the session it belongs to.
    std::string generateToken(const std::string& user, std::string& sessionId) const;

  private:
    std::string m_secret;
};
