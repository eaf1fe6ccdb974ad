#pragma once

#include <cstddef>
#include <string>

namespace connections::login {

// A salted one-way hash of a password (libcrypt's strongest method); empty if hashing fails.
std::string hashPassword(const std::string& clear);
// True when the stored text is a hash made by hashPassword (or another crypt method).
bool isHashed(const std::string& stored);
// Checks a candidate against a stored hash; the comparison takes the same time for any candidate.
bool verifyPassword(const std::string& candidate, const std::string& storedHash);
// Comparison whose time does not depend on where the texts differ.
bool equalConstantTime(const std::string& a, const std::string& b);
// True for a peer address text ("host:port", "[v6]:port" or a bare host) on 127.0.0.0/8 or ::1.
bool isLoopbackPeer(const std::string& peer);

// Cuts the login dialogue's input into lines ending at CR LF, LF or CR (not part of the line).
class LoginLineReader {
  public:
    static constexpr std::size_t kMaxLine = 4096;
    enum class Result { Line, NeedMore, TooLong };

    void feed(const char* data, std::size_t size) { pending.append(data, size); }
    // Takes the next complete line out of what was fed.
    Result next(std::string& line);
    // At the end of the input: whatever is left, as the last line.
    void takeRest(std::string& line);

  private:
    std::string pending;
    // A CR ended the last line: an LF right after it belongs to that line end.
    bool skipLf = false;
};

}  // namespace connections::login
