/*
 * Runs the I2C helpers against the bus of the simulated board and checks return codes, stored
 * bytes and the exact text on stderr. Write and read give 0 on success and -1 on failure; a
 * failure on an open bus also prints the failing call and the system's reason.
 */
#include "zek/I2c.h"

#include <gtest/gtest.h>

#include "McuTestSupport.h"

namespace {

TEST(I2cTest, RegistersOfTheSimulatedSwitch) {
    mcutest::SimulatedBoard board;
    const int fd = zek::i2c::i2c_init(zek::i2c::kBoardBus);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zek::i2c::i2c_write(fd, 0x66, 0x03, 0x28), 0);
    unsigned char value = 0;
    EXPECT_EQ(zek::i2c::i2c_read(fd, 0x66, 0x03, &value, 1), 0);
    EXPECT_EQ(value, 0x28);

    testing::internal::CaptureStderr();
    EXPECT_EQ(zek::i2c::i2c_write(fd, 0x50, 0x03, 0x28), -1);  // nobody at that address
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ioctl(I2C_RDWR) in i2c_write: Input/output error\n");
    EXPECT_EQ(zek::i2c::i2c_close(fd), 0);
}

TEST(I2cTest, ClosedDescriptorFailsSilently) {
    unsigned char value = 0;
    testing::internal::CaptureStderr();
    // A negative descriptor gives -1 with no text, unlike the unanswered address above.
    EXPECT_EQ(zek::i2c::i2c_write(-1, 0x66, 0x03, 1), -1);
    EXPECT_EQ(zek::i2c::i2c_read(-1, 0x66, 0x03, &value, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(I2cTest, MissingBusIsReported) {
    testsupport::TempDir dir;
    testing::internal::CaptureStderr();
    // The folder is new and empty, so the open fails.
    EXPECT_EQ(zek::i2c::i2c_init(dir / "i2c-9"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "open('" + (dir / "i2c-9") + "') in i2c_init: No such file or directory\n");
}

}  // namespace
