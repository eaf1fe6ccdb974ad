// Fuzz target: responses of the IMU board on the SPI link: the two-byte header check, then the body's
// frame checks, and what passes to the IMU controller's parser. The reader opens the simulated board
// in a scratch root (its device must exist); nothing is read from it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "imuSubsystem/ImuSensorReader.h"
#include "imuSubsystem/tests/SimulatedBoardReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ImuSensorReader& r = simulatedBoardReader("fuzz-imu-spi-");
    if (size < 2) {
        return 0;
    }
    const int length = r.getRespondFlen(data);
    if (length < 0) {
        return 0;
    }
    // The body transfer brings `length` bytes: what the input holds, then zeros.
    static unsigned char body[ImuSensorReader::kMaxBody];
    std::memset(body, 0, sizeof body);
    const std::size_t n = size - 2 < static_cast<std::size_t>(length) ? size - 2 : static_cast<std::size_t>(length);
    std::memcpy(body, data + 2, n);
    r.handOverBody(body, length, 1000);
    return 0;
}
