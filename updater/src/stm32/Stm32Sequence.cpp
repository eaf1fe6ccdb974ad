/*
 * Plays a text sequence of signal changes on the serial control lines and on GPIOs. The part
 * before the first colon runs on entry and the part after it on exit, both through performPart,
 * which reads left to right and stops at the first failure. Numbers go to driveGpio, which works
 * through sysfs and notes the lines that need undoing; performPart puts those back before it
 * returns.
 */
#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BoardFiles.h"
#include "Progress.h"
#include "Stm32.h"
#include "Stm32Internal.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace quor::stm32 {
namespace {

using std::chrono::milliseconds;

std::string gpioPath(int line, const char* file) {
    return platform::rooted("/sys/class/gpio/gpio" + std::to_string(line) + "/" + file);
}

struct Remembered {
    int line;
    bool exported;
    bool wasInput;
};

bool driveGpio(int line, bool level, std::vector<Remembered>& remembered) {
    const std::string value = gpioPath(line, "value");
    bool exported = false;
    // A zero wait only asks whether the line is exported already, so such a line is not unexported
    // later.
    if (!appears(value, milliseconds(0))) {
        if (!writeExisting(platform::rooted("/sys/class/gpio/export"), std::to_string(line))) {
            return false;
        }
        exported = true;
        // The line's files appear a moment after the export.
        if (!appears(value, milliseconds(1000))) {
            diag("GPIO %d not available\n", line);
            return false;
        }
    }
    std::string direction;
    const bool wasInput = platform::readRegularFileHead(gpioPath(line, "direction"), direction, 16) &&
                          !direction.empty() && direction[0] == 'i';
    // A line named twice in one part is noted once: by the second time it is exported and an
    // output, so the first state is what gets restored.
    if (exported || wasInput) {
        remembered.push_back({line, exported, wasInput});
    }
    // Writing high or low to direction makes the line an output at that level in one step, with no
    // moment at the wrong level.
    return writeExisting(gpioPath(line, "direction"), level ? "high" : "low");
}

// For example "-dtr&rts,-25" clears dtr, sets rts at once, sleeps the scaled 100 ms, then drives
// GPIO 25 low. An empty part succeeds.
bool performPart(BootloaderPort& port, const std::string& part) {
    std::vector<Remembered> remembered;
    bool ok = true;
    std::size_t i = 0;
    while (ok && i < part.size()) {
        const char c = part[i];
        if (c == ',') {
            std::this_thread::sleep_for(scaled(milliseconds(100)));
            ++i;
            continue;
        }
        if (c == '&') {
            ++i;
            continue;
        }
        bool level = true;
        if (c == '-') {
            level = false;
            if (++i == part.size()) {
                diag("Invalid sequence %.*s\n", static_cast<int>(part.size()), part.c_str());
                ok = false;
                break;
            }
        }
        const char a = part[i];
        if (std::isdigit(static_cast<unsigned char>(a)) != 0) {
            int line = 0;
            // The bound keeps the int from overflowing: the last digit is taken at 99999 or less,
            // so the result is at most 999999.
            while (i < part.size() && std::isdigit(static_cast<unsigned char>(part[i])) != 0 && line < 100000) {
                line = line * 10 + (part[i] - '0');
                ++i;
            }
            ok = driveGpio(line, level, remembered);
        } else if (part.compare(i, 3, "rts") == 0 || part.compare(i, 3, "dtr") == 0 || part.compare(i, 3, "brk") == 0) {
            const SerialLine which = part[i] == 'r' ? SerialLine::Rts : part[i] == 'd' ? SerialLine::Dtr : SerialLine::Brk;
            ok = port.setLine(which, level) == kPortOk;
            i += 3;
        } else {
            diag("Character '%c' is not a valid signal or separator\n", a);
            ok = false;
        }
    }
    // This runs after a failure too. The direction goes back first, because unexport removes the
    // line's folder.
    for (auto it = remembered.rbegin(); it != remembered.rend(); ++it) {
        if (it->wasInput) {
            writeExisting(gpioPath(it->line, "direction"), "in");
        }
        if (it->exported) {
            writeExisting(platform::rooted("/sys/class/gpio/unexport"), std::to_string(it->line));
        }
    }
    return ok;
}

}  // namespace

bool runEntrySequence(BootloaderPort& port, const std::string& sequence) {
    // Without a colon find gives npos, and substr then takes the whole sequence.
    const std::string entry = sequence.substr(0, sequence.find(':'));
    if (entry.empty()) {
        return false;
    }
    return performPart(port, entry);
}

bool runExitSequence(Stm32Handle* handle, BootloaderPort& port, const std::string& sequence) {
    const std::size_t colon = sequence.find(':');
    // With no colon the exit is a reset command, which needs a handle; a colon with nothing after
    // it returns false instead.
    if (colon == std::string::npos) {
        return handle != nullptr && resetDevice(*handle) == kOk;
    }
    const std::string exit = sequence.substr(colon + 1);
    if (exit.empty()) {
        return false;
    }
    return performPart(port, exit);
}

}  // namespace quor::stm32
