#include "ntripSubsystem/NtripFields.h"

namespace ntrip {

bool isValidField(const std::string& text) {
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == ',' || c == '"')
            return false;
    }
    return true;
}

const char* stateText(int status) {
    static const char* const texts[] = {"off", "wait", "data", "sleep", "sleep", "wait"};
    return status >= 0 && status <= 5 ? texts[status] : "off";
}

const char* errorText(int errorCode) {
    static const char* const texts[] = {"none",
                                        "Initialization error",
                                        "Authentication error",
                                        "Connection error",
                                        "Mountpoint does not exist",
                                        "Mountpoint unavailable",
                                        "Waiting for GGA",
                                        "GGA sending disabled when required by mountpoint",
                                        "Resolving host failed",
                                        "Out of region",
                                        "TLS setup error",
                                        "TLS handshake error",
                                        "TLS fingerprint error",
                                        "TLS time not known"};
    if (errorCode == 254)
        return "Unknown error";
    return errorCode >= 0 && errorCode <= 13 ? texts[errorCode] : "none";
}

}  // namespace ntrip
