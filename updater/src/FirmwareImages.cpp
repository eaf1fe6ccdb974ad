/*
 * Hands image files to fwtool and turns the outcome into 0 or 1. updateApplication and updateUboot
 * both end in updateFirmware, the first after comparing the file with the verified one, the second
 * after writing the image from memory to a private folder.
 */
#include "FirmwareImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "BoardFiles.h"

namespace quor {

int updateFirmware(const std::string& imagePath, AbstractReporter& reporter) {
    const std::string display = "fwtool -u '" + imagePath + "'";
    reporter.report("calling: " + display);
    int result = 0;
    if (LaunchWriter({"fwtool", "-u", imagePath}, display, reporter) != 0) {
        reporter.report("error calling " + display);
        result = 1;
    }
    // Tried after a failed install too. A file already gone is fine, and any other error is
    // reported without changing the result.
    if (::unlink(imagePath.c_str()) != 0 && errno != ENOENT) {
        reporter.report("Unable to remove: '" + imagePath + "' " + std::strerror(errno));
    }
    return result;
}

int updateApplication(const std::string& packagePath, const FileIdentity& verified, AbstractReporter& reporter) {
    FileIdentity now;
    // A file renamed over the path has another inode, so it is refused, as is a path that can no
    // longer be read.
    if (!currentIdentity(packagePath, now) || !(now == verified)) {
        reporter.report("package changed since it was verified, not installing: " + packagePath);
        return 1;
    }
    return updateFirmware(packagePath, reporter);
}

int updateUboot(const std::uint8_t* data, std::uint32_t size, AbstractReporter& reporter) {
    // Must live until updateFirmware returns, since its destructor deletes the image.
    PrivateFolder folder;
    if (!folder.ok()) {
        reporter.report("could not open buffer file");
        return 1;
    }
    std::string error;
    const std::string path = folder.writeFile("uboot.itb", data, size, error);
    if (path.empty()) {
        reporter.report("could not write buffer file: " + error);
        return 1;
    }
    return updateFirmware(path, reporter);
}

}  // namespace quor
