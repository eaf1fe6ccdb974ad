// Fuzz target: the MCU's side of the SPI byte protocol as the frame reader and writer take it in
// (command acknowledgements, length bytes, payloads and check bytes), served by a stand-in device
// that answers every transferred byte from the fuzz input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzScratch.h"
#include "platform/RootPath.h"
#include "platform/SimulatorWire.h"
#include "spi/Spi.h"

namespace {

class Device {
  public:
    explicit Device(const std::string& path) : listener(platform::wire::listenUnix(path)) {
        if (listener < 0) std::abort();
        std::thread([this] { serve(); }).detach();
    }
    void load(const std::uint8_t* data, std::size_t size) {
        std::lock_guard<std::mutex> g(mutex);
        input.assign(data, data + size);
        at = 0;
    }

  private:
    void serve() {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            std::uint8_t op = 0;
            std::vector<std::uint8_t> payload;
            while (platform::wire::receiveFrame(fd, op, payload)) {
                std::vector<std::uint8_t> reply;
                if (op == platform::wire::Transfer) {
                    std::lock_guard<std::mutex> g(mutex);
                    for (std::size_t i = 0; i < payload.size(); ++i) reply.push_back(at < input.size() ? input[at++] : 0);
                } else if (op == platform::wire::GetSetting) {
                    reply.assign(4, 0);
                }
                if (!platform::wire::sendFrame(fd, platform::wire::kOk, reply)) break;
            }
            ::close(fd);
        }
    }

    int listener;
    std::mutex mutex;
    std::vector<std::uint8_t> input;
    std::size_t at = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The protocol's retry pauses would cost seconds per input.
    ::setenv("ZEK_MCU_WAIT_SCALE", "0", 1);
    const auto root = std::filesystem::temp_directory_path() / ("fuzz-mcu-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root / "dev");
    std::filesystem::create_directories(root / "home/root/log");
    removeAtExitForFuzzing(root);
    platform::setRootDirForTesting(root.string());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Device device(platform::rooted("/dev/spidev1.0"));
    static spi::Spi link("/dev/spidev1.0", 250000);
    if (size < 2) return 0;
    device.load(data + 2, size - 2);
    try {
        if (data[0] & 1) {
            link.write(data[1], std::vector<unsigned char>(data + 2, data + 2 + std::min<std::size_t>(size - 2, 8)));
        } else {
            link.read(data[1]);
        }
    } catch (const std::exception&) {
        // A frame the reader refused, after its retries.
    }
    return 0;
}
