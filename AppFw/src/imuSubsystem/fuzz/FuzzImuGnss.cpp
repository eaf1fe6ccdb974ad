// Fuzz target: SBF blocks of the IMU's GNSS intake, as its reader hands them on (whole blocks of 16
// to 96 bytes, a multiple of 4), through the epoch assembly to a driver that keeps the last epoch.
// Each block is a length byte, then that many bytes (short input is padded with zeros).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imuSubsystem/ImuDriver.h"
#include "imuSubsystem/ImuSbfMessageHandler.h"

namespace {

struct KeepingDriver : ImuDriverIF {
    XMApiGnssData last;
    void RunSolution(const XMApiGnssData& g) override { last = g; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static KeepingDriver driver;
    static ImuSbfMessageHandler* handler = new ImuSbfMessageHandler(driver);  // lives until exit
    std::size_t at = 0;
    while (at < size) {
        const unsigned int length = 16 + (data[at] % 21) * 4;  // 16 ... 96
        ++at;
        unsigned char block[ImuSbfMessageHandler::kBlockBuffer] = {};
        const std::size_t n = size - at < length ? size - at : length;
        std::memcpy(block, data + at, n);
        at += n;
        block[0] = '$';
        block[1] = '@';
        block[6] = static_cast<unsigned char>(length);
        block[7] = 0;
        handler->processMessage(block, length);
    }
    return 0;
}
