#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "MosaicUpload.h"
#include "Progress.h"

// The update run of quor_update: prove the package, stop the receiver, install each image the
// package carries, report progress, reboot.
namespace quor {

struct UpdateSettings {
    std::string packagePath;
    std::string publicKeyPath;  // "package.public_key" of the private configuration file
    ModuleLink module;
    std::string radioDevice = "/dev/ttyS3";
    std::string imuDevice = "/dev/ttyS5";
    std::string progressPath;  // rooted kProgressPath unless a test gives another
};

// Exit-code bits of failed steps.
enum StepBit : int {
    kBitUnexpected = 1,  // an unexpected error, or a refused package
    kBitAntennaDb = 2,
    kBitRadio = 4,
    kBitGnss = 8,
    kBitApplication = 16,
    kBitImu = 32,
    kBitMcu = 64,
    kBitUboot = 128,
};

// The whole run after the options were read; the exit status (255: no package file).
int runUpdate(const UpdateSettings& settings, const std::shared_ptr<AbstractReporter>& reporter);

// The steps whose installers come later; each keeps the sequence's contract and logs what it did.
struct RadioUpdateArgs {
    std::string radioDevice;
    std::string packagePath;
    std::shared_ptr<AbstractReporter> reporter;
    std::uint32_t total = 0;
    std::uint32_t received = 0;
    ProgressFile* progress = nullptr;
    int boardRevision = 1;
    std::string moduleName;
};
std::int64_t updateRadio(const RadioUpdateArgs& args);
std::int64_t updateImu(const std::uint8_t* data, std::uint32_t size, const std::string& device,
                       std::shared_ptr<AbstractReporter> reporter);
std::int64_t updateMCU(const std::uint8_t* data, std::uint32_t size, const std::string& partName,
                       AbstractReporter& reporter);

}  // namespace quor
