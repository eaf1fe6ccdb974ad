#pragma once

#include <cstdint>
#include <string>

#include "ItbPackage.h"
#include "Progress.h"

// Boot loader and application partition, both installed by the outside tool fwtool from a FIT
// image file.
namespace quor {

// Runs "fwtool -u <path>" (the path is one argument, whatever it holds) and removes the file
// afterwards; 0 on success, 1 when the installer failed.
int updateFirmware(const std::string& imagePath, AbstractReporter& reporter);

// The application step: hands the package to fwtool only while the path still names the file that
// was verified; else 1 and nothing runs.
int updateApplication(const std::string& packagePath, const FileIdentity& verified, AbstractReporter& reporter);

// Writes the image into "uboot.itb" of a private folder (0700, made for this call, removed at the
// end) in the temporary folder and installs it; 0 on success, 1 on failure (a short write or a
// failed close included, before fwtool runs).
int updateUboot(const std::uint8_t* data, std::uint32_t size, AbstractReporter& reporter);

}  // namespace quor
