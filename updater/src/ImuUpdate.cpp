/*
 * Flashes an STM32 over a serial port: a GPIO sequence brings up the bootloader, then the flash is
 * erased, written in chunks and started, and the exit part of the same sequence follows.
 * entrySequence picks the sequence by board revision and prepares the extra lines it needs.
 * updateImu owns the port and the bootloader handle and lends them to the steps, which must run in
 * this order.
 */
#include "ImuUpdate.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "BoardFiles.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "stm32/Stm32.h"

namespace quor {
namespace {

using std::chrono::milliseconds;

constexpr const char* kDefaultSequence = "167,164,-167,167,,,,,,,,,,,";
// Newer boards also raise 128 and 169 first, and lower them on exit.
constexpr const char* kNewerSequence = "128,169,,,,,,,,,164,-167,167,,,,,,,,,,,:-164,-169,-128";
constexpr std::uint32_t kFlashStart = 0x08000000;

void exportGpio(int line) {
    const std::string number = std::to_string(line);
    // The result is left unchecked because the kernel refuses a line that is already exported; its
    // direction file is there in that case and still gets set.
    writeExisting(platform::rooted("/sys/class/gpio/export"), number);
    const std::string direction = platform::rooted("/sys/class/gpio/gpio" + number + "/direction");
    if (appears(direction, milliseconds(1000))) {
        writeExisting(direction, "out");
    }
}

std::string entrySequence() {
    std::string text;
    std::string word;
    // A short line: its first word is all that is looked at.
    if (platform::readRegularFileHead(platform::rooted("/proc/pcb_rev"), text, 4096) &&
        (std::istringstream(text) >> word) && word >= "3") {
        // The newer sequence also drives these two lines, so they are made outputs before it runs.
        // A revision of "2" skips this and gets the default sequence, as does a missing or empty
        // file; "3" or "4" comes here.
        exportGpio(169);
        exportGpio(128);
        return kNewerSequence;
    }
    return kDefaultSequence;
}

// Erase, write and start; the report of the first failure.
std::int64_t flash(stm32::Stm32Handle& handle, const std::uint8_t* data, std::uint32_t size,
                   AbstractReporter& reporter) {
    const stm32::Stm32Device& device = *handle.device;
    const std::uint32_t pages = stm32::pagesCovering(device, size);
    if (stm32::eraseMemory(handle, 0, pages) != stm32::kOk) {
        reporter.report("Failed to erase memory");
        return -1;
    }
    // An image larger than the flash is not written at all.
    if (pages == 0) {
        reporter.report("Failed to write memory");
        return -1;
    }
    // The largest multiple of 4 that a frame of 258 bytes carries.
    constexpr std::uint32_t chunk = (258 - 2) & ~3u;
    // chunk is 256, so an image of 600 bytes goes out as 256, 256 and 88 bytes at offsets 0, 256
    // and 512.
    for (std::uint32_t offset = 0; offset < size; offset += chunk) {
        const std::uint32_t n = std::min(chunk, size - offset);
        // The flash is already erased here, so a failure leaves the chip with only the chunks
        // written before it.
        if (stm32::writeMemory(handle, device.flashStart + offset, data + offset, n) != stm32::kOk) {
            reporter.report("Failed to write memory");
            return -1;
        }
        reporter.report("wrote " + std::to_string(n) + " bytes");
    }
    if (stm32::goTo(handle, kFlashStart) != stm32::kOk) {
        reporter.report("could not run stm");
        return -1;
    }
    // Reached only when the start worked too. The wider return type keeps a large size from
    // turning negative and looking like a failure.
    return size;
}

}  // namespace

std::int64_t updateImu(const std::uint8_t* data, std::uint32_t size, const std::string& device,
                       std::shared_ptr<AbstractReporter> reporter) {
    // Returns before any GPIO line or the port is touched, so the running firmware is left
    // undisturbed.
    if (size == 0) {
        return 0;
    }
    const std::string sequence = entrySequence();
    stm32::PortOptions options;
    options.device = device;
    options.baud = stm32::kBaud57600;
    // Eight data bits, even parity, one stop bit: the STM32 ROM bootloader expects even parity on
    // its UART.
    options.mode = "8e1";
    options.busAddress = 0;
    options.rxFrameMax = 256;
    // The chunk size in flash() is worked out from this same 258, so the two have to change
    // together.
    options.txFrameMax = 258;
    std::unique_ptr<stm32::BootloaderPort> port = stm32::openPort(options);
    if (!port) {
        reporter->report("Failed to open port\n");
        return -1;
    }
    // Stays -1 on the branches that only report, so success can come from flash() alone.
    std::int64_t result = -1;
    if (!stm32::runEntrySequence(*port, sequence)) {
        reporter->report("Failed to send boot enter sequence");
    } else {
        // Done between the line switching and the first exchange, so that stale bytes are not
        // taken for the bootloader's answer.
        port->flush();
        std::unique_ptr<stm32::Stm32Handle> handle = stm32::initBootloader(*port, true);
        if (!handle) {
            reporter->report("Failed to init stm");
        } else {
            result = flash(*handle, data, size, *reporter);
            // Whatever the outcome, the lines are given back.
            stm32::runExitSequence(handle.get(), *port, sequence);
        }
    }
    // Comes after the exit sequence, which still needs the port.
    port->close();
    return result;
}

}  // namespace quor
