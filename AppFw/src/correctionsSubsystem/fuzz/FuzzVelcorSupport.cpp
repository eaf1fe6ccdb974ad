// Stand-ins for the fuzz build of the maker's decoder, which does not link the configuration
// store or the receiver-message library: a centre of its own, and the receiver-message checksum.
#include "correctionsSubsystem/rtcm3/VelcorCentre.h"
#include "zekMessages/ZekFrame.h"

std::shared_ptr<Poco::NotificationCenter> receiverCentre() {
    static auto centre = std::make_shared<Poco::NotificationCenter>();
    return centre;
}

namespace TOLK {
unsigned char tolkChecksum(const unsigned char* data, int length) {
    unsigned char sum = 0;
    for (int i = 0; i < length; ++i) {
        sum = static_cast<unsigned char>((sum << 2 | sum >> 6) ^ data[i]);
    }
    return static_cast<unsigned char>(sum << 2 | sum >> 6);
}
}  // namespace TOLK
