#include "FirmwareImages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quor {

int updateFirmware(const std::string& imagePath, AbstractReporter& reporter) {
    const std::string display = "fwtool -u '" + imagePath + "'";
    reporter.report("calling: " + display);
    int result = 0;
    if (LaunchApp({"fwtool", "-u", imagePath}, display, reporter) != 0) {
        reporter.report("error calling " + display);
        result = 1;
    }
    if (::unlink(imagePath.c_str()) != 0 && errno != ENOENT) {
        reporter.report("Unable to remove: '" + imagePath + "' " + std::strerror(errno));
    }
    return result;
}

int updateApplication(const std::string& packagePath, const FileIdentity& verified, AbstractReporter& reporter) {
    FileIdentity now;
    if (!currentIdentity(packagePath, now) || !(now == verified)) {
        reporter.report("package changed since it was verified, not installing: " + packagePath);
        return 1;
    }
    return updateFirmware(packagePath, reporter);
}

int updateUboot(const std::uint8_t* data, std::uint32_t size, AbstractReporter& reporter) {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        tmp = "/tmp";
    }
    std::string folder = (tmp / "quor_update.XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        reporter.report("could not open buffer file");
        return 1;
    }
    const std::string path = folder + "/uboot.itb";
    int result = 1;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        reporter.report("could not open buffer file");
    } else {
        std::uint32_t written = 0;
        while (written < size) {
            const ssize_t n = ::write(fd, data + written, size - written);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            written += static_cast<std::uint32_t>(n);
        }
        const bool closed = ::close(fd) == 0;
        if (written != size || !closed) {
            reporter.report("could not write buffer file: " + std::to_string(written) + " of " + std::to_string(size) +
                            " bytes");
            ::unlink(path.c_str());
        } else {
            result = updateFirmware(path, reporter);
        }
    }
    ::rmdir(folder.c_str());
    return result;
}

}  // namespace quor
