#pragma once

#include <string>
#include <vector>

#include "spc/SpcLib.h"

namespace orvelle::util {

// The one way of the pages to the parameter store: one client for the process (identifier 3),
// every call under one lock, the client's status codes turned into plain results.
class Spc {
  public:
    Spc() = delete;

    // Empty text, 0 or 0.0 when the read fails (logged at debug).
    static std::string GetString(const std::string& key);
    static int GetInt(const std::string& key);
    static float GetFloat(const std::string& key);
    // The value as text and its type; false (not logged) when the read fails.
    static bool Get(const std::string& key, std::string& value, SPC_PAR_T& type);
    static bool Exists(const std::string& key);
    // The keys under the prefix (every key for ""), byte-wise ascending.
    static std::vector<std::string> GetList(const std::string& prefix);

    // False (logged at error) when the write fails.
    static bool Set(const std::string& key, int value);
    static bool Set(const std::string& key, float value);
    static bool Set(const std::string& key, const std::string& value);
    static bool Set(const std::string& key, const char* value) { return Set(key, std::string(value)); }
    static bool Delete(const std::string& key);
    static bool AddFile(const std::string& key, const std::string& path, unsigned mode);
    static void FlushReadCache();
    // The client's status unchanged; `value` must hold cSpcLib::kBufferSize bytes.
    static int GetPar(const std::string& key, char* value);
};

}  // namespace orvelle::util
