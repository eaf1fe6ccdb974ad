/*
 * Small helpers for talking to a radio modem: scaled pauses, raw writes, emptying the port and
 * splitting names.
 */
#include "ModemLink.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "utils/string_utils.h"

namespace modem {

namespace {
// Read from the environment once, on first use. Only a whole number from 0 to 100 counts: "50"
// halves the pauses, while "50x" or "150" leaves them at 100.
long pausePercent() {
    static const long percent = [] {
        const char* text = std::getenv("ZEK_RADIO_PAUSE_PERCENT");
        if (text == nullptr || *text == '\0') {
            return 100L;
        }
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        return *end == '\0' && value >= 0 && value <= 100 ? value : 100L;
    }();
    return percent;
}
}  // namespace

void pause(std::chrono::milliseconds length) {
    // Multiplied before dividing to keep the fraction: 250 ms at 50 percent gives 125000000 ns.
    const long long ns = static_cast<long long>(length.count()) * 1000000LL * pausePercent() / 100;
    timespec left{static_cast<time_t>(ns / 1000000000LL), static_cast<long>(ns % 1000000000LL)};
    // When a signal interrupts the sleep, nanosleep leaves the rest in left, so only the remainder
    // is slept.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void writeRaw(RadioManager& link, const std::string& text) {
    if (::write(link.connection->fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        zek::log::warn(ZEK_LOG_LOC, "Short write to the radio link: {}", text);
    }
}

void flushPort(std::unique_ptr<RadioManager>& link, const zek::log::log_location_t& where) {
    if (!link) {
        zek::log::error(where, "Bad connection with radio modem");
        return;
    }
    link->connection->readModem();
}

// For "a/b/c" field becomes "c"; on false it is left untouched.
bool lastField(const std::string& name, std::string& field) {
    const auto parts = vccommon::tokenize_path(name, "/");
    if (parts.empty()) {
        return false;
    }
    field = parts.back();
    return true;
}

}  // namespace modem
