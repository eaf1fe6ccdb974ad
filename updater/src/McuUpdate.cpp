#include "McuUpdate.h"

#include <unistd.h>

#include <filesystem>

#include "BoardFiles.h"
#include "platform/RootPath.h"

namespace quor {
namespace {

using std::chrono::milliseconds;

constexpr const char* kProgrammer = "/home/root/application/sbin/avrdude";
constexpr const char* kProgrammerConfig = "/home/root/application/etc/avrdude.conf";
constexpr const char* kSpiDevice = "/dev/spidev1.0";
constexpr const char* kResetLine = "/sys/class/gpio/gpio25";

bool prepareMcuReset(AbstractReporter& reporter) {
    writeExisting(platform::rooted("/sys/class/gpio/export"), "25");
    const std::string line = platform::rooted(kResetLine);
    if (!appears(line, milliseconds(1000))) {
        reporter.report("unable set gpio for MCU");
        return false;
    }
    writeExisting(line + "/direction", "out");
    writeExisting(line + "/value", "0");
    sleepScaled(milliseconds(1000));
    writeExisting(line + "/value", "1");
    return true;
}

}  // namespace

std::int64_t updateMCU(const std::uint8_t* data, std::uint32_t size, const std::string& partName,
                       AbstractReporter& reporter) {
    reporter.report("updateMCU:: update MCU");
    PrivateFolder folder;
    std::string error;
    const std::string image = folder.writeFile("mcu_fw.hex", data, size, error);
    if (image.empty()) {
        reporter.report("cannot write the MCU firmware file: " + error);
        return -1;
    }
    if (!prepareMcuReset(reporter)) {
        return -1;
    }
    sleepUnlessStopped(milliseconds(5000));
    const std::string programmer = platform::rooted(kProgrammer);
    std::error_code ec;
    if (!std::filesystem::exists(programmer, ec)) {
        reporter.report(std::string("file ") + kProgrammer + " not found");
        return -1;
    }
    reporter.report("mcu type: " + partName);
    const std::vector<std::string> argv{programmer, "-C", platform::rooted(kProgrammerConfig), "-p", partName,
                                        "-c", "linuxspi", "-e", "-U", "flash:w:" + image + ":i", "-v", "-P",
                                        platform::rooted(kSpiDevice) + ":" + platform::rooted(kResetLine)};
    std::string display;
    for (const auto& word : argv) {
        display += (display.empty() ? "" : " ") + word;
    }
    reporter.report("calling: " + display);
    std::int64_t result = size;
    if (LaunchWriter(argv, display, reporter) != 0) {
        reporter.report("error calling " + display);
        result = -1;
    }
    ::unlink(image.c_str());
    sleepScaled(milliseconds(1000));
    writeExisting(platform::rooted(kResetLine) + "/value", "0");
    return result;
}

}  // namespace quor
