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

}  // namespace ntrip
