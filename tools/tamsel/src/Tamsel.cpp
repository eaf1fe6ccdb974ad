#include "tamsel/Tamsel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/AppendFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "zek_util/Daemon.h"

namespace tamsel {

namespace {

using std::chrono::milliseconds;

void pause(milliseconds real) {
    std::this_thread::sleep_for(zek_util::helperWait(real));
}

bool exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

void writeValue(int fd, const char* value) {
    (void)!::write(fd, value, std::strlen(value));
}

// Writes the values in turn with the pauses between them; false when the line cannot be opened.
bool driveLine(const char* boardPath, const std::vector<std::pair<const char*, milliseconds>>& steps,
               std::FILE* err) {
    const int fd = platform::openOwnFile(platform::rooted(boardPath), O_WRONLY);
    if (fd < 0) {
        std::fprintf(err, "Couldn't open GPIO to control modem power - error: '%s'",
                     platform::openRefusal(errno).c_str());
        return false;
    }
    for (const auto& [value, wait] : steps) {
        writeValue(fd, value);
        if (wait.count() > 0) {
            pause(wait);
        }
    }
    ::close(fd);
    return true;
}

}  // namespace

int run(const std::vector<std::string>& args, std::FILE* err) {
    bool wait = true;
    for (const auto& arg : args) {
        if (arg == "--nowait") {
            wait = false;
        }
    }
    const std::string device = platform::rooted(kModemDevice);
    const bool devicePresent = exists(device);

    const int modem = platform::openDevice(device, O_RDWR | O_NONBLOCK);
    if (modem >= 0) {
        std::fputs("Shutdown modem ...\n", err);
        writeValue(modem, "AT^SMSO\r");
        ::close(modem);
        pause(milliseconds(250));
    }

    std::fputs("Power cycle modem ...\n", err);
    if (!driveLine(kModemPowerGpio, {{"0", milliseconds(250)}, {"1", milliseconds(0)}}, err) ||
        !driveLine(kModemResetGpio,
                   {{"1", milliseconds(100)}, {"0", milliseconds(350)}, {"1", milliseconds(0)}}, err)) {
        return 1;
    }

    if (!wait) {
        std::fputs("Skip waiting enumeration\n", err);
    } else {
        std::fputs("Wait for USB re-enumeration...\n", err);
        pause(milliseconds(6000));
        if (devicePresent) {
            for (int check = 0; check < 10 && !exists(device); ++check) {
                pause(milliseconds(500));
            }
        }
    }
    std::fputs("Done\n", err);
    return 0;
}

}  // namespace tamsel
