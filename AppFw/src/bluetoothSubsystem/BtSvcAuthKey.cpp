#include "bluetoothSubsystem/BtSvcAuthKey.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <openssl/evp.h>

namespace zek::bluetooth {

namespace {
constexpr char kLabel[] = "FLAUTH1";
}

BtSvcAuthKey::BtSvcAuthKey(const std::uint8_t* bytes) {
    if (bytes != nullptr) {
        std::copy(bytes, bytes + kSize, key.begin());
    }
}

BtSvcAuthKey::BtSvcAuthKey(unsigned timeOfDay, char roleTag, const std::uint8_t* addressA,
                           const std::uint8_t* addressB) {
    std::uint8_t input[sizeof kLabel - 1 + 1 + 4 + 6 + 6] = {};
    std::size_t n = 0;
    std::memcpy(input, kLabel, sizeof kLabel - 1);
    n += sizeof kLabel - 1;
    input[n++] = static_cast<std::uint8_t>(roleTag);
    for (int i = 0; i < 4; ++i) {
        input[n++] = static_cast<std::uint8_t>(timeOfDay >> (8 * i));
    }
    for (const std::uint8_t* address : {addressA, addressB}) {
        if (address != nullptr) {
            std::memcpy(input + n, address, 6);
        }
        n += 6;
    }
    unsigned length = 0;
    if (EVP_Digest(input, n, key.data(), &length, EVP_md5(), nullptr) != 1 || length != kSize) {
        // MD5 is missing only from a FIPS-restricted library; no key would ever match.
        throw std::runtime_error("MD5 is not available");
    }
}

const BtSvcAuthKey& BtSvcAuthKey::operator>>(std::vector<std::uint8_t>& out) const {
    out.insert(out.end(), key.begin(), key.end());
    return *this;
}

}  // namespace zek::bluetooth
