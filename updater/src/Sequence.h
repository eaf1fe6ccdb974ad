#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "ImuUpdate.h"
#include "McuUpdate.h"
#include "MosaicUpload.h"
#include "Progress.h"
#include "RadioUpdate.h"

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
    kBitUnexpected = 1,  // an unexpected error, a refused package, or an unwritten progress file
    kBitAntennaDb = 2,
    kBitRadio = 4,
    kBitGnss = 8,
    kBitApplication = 16,
    kBitImu = 32,
    kBitMcu = 64,
    kBitUboot = 128,
};

// The exit status of a run that found another update holding the update lock: it did nothing.
inline constexpr int kAnotherUpdateRuns = 254;

// The whole run after the options were read; the exit status (255: no package file).
int runUpdate(const UpdateSettings& settings, const std::shared_ptr<AbstractReporter>& reporter);

// `run` under the update lock (platform/UpdateLock.h), which is held until it returns, and by each
// writer it starts until that ends (writerLock): the one its starter handed over
// (QUOR_UPDATE_LOCK_FD, then dropped from the environment), else taken here; what the take set
// aside at the lock's name is said on `refusals` too.
// Without the lock `run` is not called, so that nothing is copied, stopped or written (not even
// the log, which the running update writes): the refusal is said on `refusals` and the status is
// kAnotherUpdateRuns (kBitUnexpected when the lock file cannot be opened).
int runAlone(const std::function<int()>& run, std::ostream& refusals);

// The module name shown in the progress file while the step of a package key runs; empty for
// keys without one.
std::string moduleName(const std::string& key);

}  // namespace quor
