#include "bluetoothSubsystem/FarselHandshake.h"

namespace zek::bluetooth::farsel {

std::vector<unsigned> candidateTimes(unsigned t) {
    std::vector<unsigned> out;
    out.reserve(2 * kWindowSeconds + 1);
    t %= kSecondsPerDay;
    for (unsigned i = 0; i <= 2 * kWindowSeconds; ++i) {
        // t + window - i, kept within the day on both ends.
        out.push_back((t + kSecondsPerDay + kWindowSeconds - i) % kSecondsPerDay);
    }
    return out;
}

BtSvcAuthKey roverKey(unsigned time, const std::uint8_t* baseAddress, const std::uint8_t* roverAddress) {
    return BtSvcAuthKey(time, BtSvcAuthKey::kRoverTag, baseAddress, roverAddress);
}

BtSvcAuthKey baseConfirmation(unsigned time, const std::uint8_t* baseAddress, const std::uint8_t* roverAddress) {
    return BtSvcAuthKey(time, BtSvcAuthKey::kBaseTag, baseAddress, roverAddress);
}

std::optional<unsigned> matchRoverKey(const BtSvcAuthKey& received, unsigned t, const std::uint8_t* baseAddress,
                                      const std::uint8_t* roverAddress) {
    for (unsigned c : candidateTimes(t)) {
        if (roverKey(c, baseAddress, roverAddress) == received) {
            return c;
        }
    }
    return std::nullopt;
}

}  // namespace zek::bluetooth::farsel
