/*
 * Sets the board's LEDs through SPI commands to the MCU and switches the radio modem, whose state
 * one of the LEDs shows. The per-LED classes hand their patterns to shared request and write code,
 * which honours a lock flag and reports a failed write apart from its return value. setAll sends
 * five patterns in one command and sets the locks. The modem type must be set before power can be
 * switched; for one type on newer boards this also starts a background thread that power-cycles
 * the modem on an alarm.
 */
#include "leds/LedCollection.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "mcu/DeviceStatus.h"
#include "platform/Clock.h"
#include "platform/CommandRunner.h"
#include "platform/DeviceAccess.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"

namespace leds {
namespace {

using namespace std::chrono_literals;

// Goes from 0 to 1 once and is never lowered, so the first thread started serves for the rest of
// the process.
std::atomic<int> g_alarmMonitors{0};

std::string gpioLine(int value, int gpio) {
    return "echo " + std::to_string(value) + " > " +
           platform::shellQuote(platform::rooted("/sys/class/gpio/gpio" + std::to_string(gpio) + "/value"));
}

}  // namespace

LedCollection::Manager::Manager(spi::Spi& spi, unsigned char led) : _led(led), _spi(spi) {}

// _led is added to the base command, so an _led of 2 sends command 0x14. The leading 0x01 counts
// the pattern bytes after it. Every exception becomes false.
bool LedCollection::Manager::setPredefined(unsigned char pattern) {
    try {
        _spi.write(static_cast<unsigned char>(0x12 + _led), {0x01, pattern});
        return true;
    } catch (...) {
        return false;
    }
}

// The return value stays true when the SPI write fails; only written carries that. A caller that
// needs to know whether the pattern arrived must pass it.
bool LedCollection::Manager::request(unsigned char pattern, const char* name, bool* written) {
    try {
        if (written) {
            *written = true;
        }
        // A locked LED sends nothing and still counts as written, through the true stored above.
        if (_lock) {
            return true;
        }
        // A failed write shows in the SPI log, and to a caller that asks for `written`: the LED
        // monitor resends while the MCU shows another pattern.
        const bool ok = setPredefined(pattern);
        if (written) {
            *written = ok;
        }
        return true;
    } catch (...) {
        _spi.spiLogger(std::string("SPI WRITE: ") + name + " LED set cmd failed: " + std::to_string(pattern));
        return false;
    }
}

bool LedCollection::Manager::setAllLedTest(unsigned char value) {
    try {
        _spi.write(0x17, {0x01, value});
        return true;
    } catch (...) {
        return false;
    }
}

bool LedCollection::Manager::setCustomStatus(unsigned char first, unsigned char second, unsigned char third,
                                             const std::array<unsigned char, 8>& pattern) {
    try {
        std::vector<unsigned char> payload(5 + pattern.size());
        payload[0] = 12;
        payload[1] = _led;
        payload[2] = first;
        payload[3] = second;
        payload[4] = third;
        std::copy(pattern.begin(), pattern.end(), payload.begin() + 5);
        _spi.spiLogger("SPI CUSTOM LED CMD not supported!!! ");
        return true;
    } catch (...) {
        return false;
    }
}

bool LedCollection::ManagerPower::setPredefined(Predefined pattern) {
    return request(pattern, lastPattern, "Power");
}

bool LedCollection::ManagerPower::setPredefined(Predefined pattern, bool& written) {
    return request(pattern, lastPattern, "Power", &written);
}

bool LedCollection::ManagerPower::setCustomStatus(unsigned char first, unsigned char second,
                                                  const std::array<unsigned char, 8>& pattern) {
    try {
        std::vector<unsigned char> payload(3 + pattern.size());
        // Ten bytes follow this one: two settings and the eight of the pattern, 11 in all.
        payload[0] = 10;
        payload[1] = first;
        payload[2] = second;
        std::copy(pattern.begin(), pattern.end(), payload.begin() + 3);
        _spi.write(0x0A, payload);
        return true;
    } catch (...) {
        return false;
    }
}

bool LedCollection::ManagerStat::setPredefined(Predefined pattern) {
    return request(pattern, lastPattern, "Stat");
}

bool LedCollection::ManagerStat::setPredefined(Predefined pattern, bool& written) {
    return request(pattern, lastPattern, "Stat", &written);
}

bool LedCollection::ManagerStat::setAllLedTest(unsigned char value) {
    try {
        return Manager::setAllLedTest(value);
    } catch (...) {
        _spi.spiLogger("SPI WRITE: setAllLedTest cmd failed: " + std::to_string(value));
        return false;
    }
}

bool LedCollection::ManagerRxtx::setPredefined(Predefined pattern) {
    return request(pattern, lastPattern, "Rxtx");
}

bool LedCollection::ManagerRxtx::setPredefined(Predefined pattern, bool& written) {
    return request(pattern, lastPattern, "Rxtx", &written);
}

bool LedCollection::ManagerBluetooth::setPredefined(Predefined pattern) {
    return request(pattern, lastPattern, "Bluetooth");
}

bool LedCollection::ManagerBluetooth::setPredefined(Predefined pattern, bool& written) {
    return request(pattern, lastPattern, "Bluetooth", &written);
}

bool LedCollection::ManagerRec::setPredefined(Predefined pattern) {
    return request(pattern, lastPattern, "Rec");
}

bool LedCollection::ManagerRec::setPredefined(Predefined pattern, bool& written) {
    return request(pattern, lastPattern, "Rec", &written);
}

// Must run before setPowerState, which refuses to switch while the type is NotSet. The thread
// keeps using this object, so the object has to outlive it.
bool LedCollection::ManagerRxtx::setModemType(ModemType type) {
    _modemType.store(type);
    if (type != Satel || device().getBoardRev() < 2) {
        return true;
    }
    // One monitor per process: two would answer one alarm with two overlapping resets.
    int none = 0;
    if (g_alarmMonitors.compare_exchange_strong(none, 1)) {
        std::thread([this] {
            for (;;) {
                if (_radioPower.load()) {
                    checkRadioAlarm();
                }
                platform::clock().sleepFor(kAlarmLookInterval);
            }
        }).detach();
    }
    return true;
}

MCU::DeviceStatus& LedCollection::ManagerRxtx::device() {
    return _device != nullptr ? *_device : MCU::DeviceStatus::getDeviceStatus();
}

int LedCollection::ManagerRxtx::alarmMonitors() {
    return g_alarmMonitors.load();
}

// Runs one shell line per GPIO and stops at the first that fails. _radioPower then keeps its old
// value, so the next call for the same state runs all the lines again instead of returning early.
// The lines for GPIO 19 are added only from board revision 2 on.
bool LedCollection::ManagerRxtx::setPowerState(bool on) {
    // The alarm monitor and the main program may switch at the same time: one switch at a time.
    std::lock_guard<std::mutex> lock(_switchLock);
    const ModemType type = _modemType.load();
    if (type == NotSet) {
        _spi.spiLogger("Modem type is not set");
        return false;
    }
    if (_radioPower.load() == on) {
        return true;
    }
    const bool rev2 = device().getBoardRev() >= 2;
    std::vector<std::string> lines;
    if (on) {
        lines = {gpioLine(1, 171), gpioLine(1, 173)};
        if (rev2) {
            lines.push_back(gpioLine(1, 19));
        }
    } else {
        // GPIO 171 goes high first and low last, so on revision 2 the order is 171, 173, 19 for on
        // and 173, 19, 171 for off.
        lines = {gpioLine(0, 173)};
        if (rev2) {
            lines.push_back(gpioLine(0, 19));
        }
        lines.push_back(gpioLine(0, 171));
    }
    for (const auto& line : lines) {
        const int status = platform::commandRunner().runShell(line);
        platform::dev::pause(50ms);
        if (status != 0) {
            return false;
        }
    }
    _radioPower.store(on);
    // The I2C settings come after the GPIO lines, once those have switched. A failure here is only
    // logged; the radio still counts as on.
    if (on && type == Satel) {
        if (!device().setSatelLatchOffMode()) {
            _spi.spiLogger("Failed to set Satel Latch Off Mode via I2C interface");
        }
        if (!device().setSatelCurrent(2.0f)) {
            _spi.spiLogger("Failed to set Satel Current (2.0A) via I2C interface");
        }
        if (!device().clearSatelInterrupts()) {
            _spi.spiLogger("Failed to clear Satel Modem interrupts via I2C interface");
        }
    }
    setPredefined(on ? RadioOn : RadioOff);
    return true;
}

// Returns true when a reset was tried, whatever the two switches gave back. With the radio off, or
// the line unreadable, nothing is done.
bool LedCollection::ManagerRxtx::checkRadioAlarm() {
    if (!_radioPower.load()) {
        return false;
    }
    std::string first;
    if (!platform::readRegularFileHead(platform::rooted("/sys/class/gpio/gpio7/value"), first, 64)) {
        return false;
    }
    // Without a newline find returns npos and min picks the whole length. A "0" followed by a
    // newline is cut to "0", which the comparison needs.
    first.resize(std::min(first.find('\n'), first.size()));
    if (first != "0") {
        return false;
    }
    // The alarm line is active low.
    _spi.spiLogger("Satel Modem ALARM status FAULT detected, resetting modem...");
    setPredefined(Suspended);
    // setPowerState takes _switchLock itself and std::mutex is not recursive, so the lock must not
    // be held here. Off has to come first, as a call for on returns early while _radioPower is
    // true.
    setPowerState(false);
    setPowerState(true);
    return true;
}

LedCollection& LedCollection::getLedCollection() {
    static LedCollection instance(spi::Spi::getInstanceForArm());
    return instance;
}

LedCollection::LedCollection(spi::Spi& link, MCU::DeviceStatus* device)
    : spi(link), power(link), stat(link), rxtx(link, device), rec(link), bluetooth(link) {}

// Patterns and locks are stored before the write and stay stored when it fails. The lock covers
// four LEDs; power is left out. Once locked, these ignore single requests until the flag is
// cleared.
bool LedCollection::setAll(ManagerPower::Predefined powerPattern, ManagerStat::Predefined statPattern,
                           ManagerRxtx::Predefined rxtxPattern, ManagerBluetooth::Predefined bluetoothPattern,
                           ManagerRec::Predefined recPattern, bool lock) {
    power.lastPattern = powerPattern;
    stat.lastPattern = statPattern;
    rxtx.lastPattern = rxtxPattern;
    bluetooth.lastPattern = bluetoothPattern;
    rec.lastPattern = recPattern;
    stat._lock = lock;
    rxtx._lock = lock;
    rec._lock = lock;
    bluetooth._lock = lock;
    try {
        spi.write(0x11,
                  {0x05, static_cast<unsigned char>(powerPattern), static_cast<unsigned char>(statPattern),
                   static_cast<unsigned char>(rxtxPattern), static_cast<unsigned char>(bluetoothPattern),
                   static_cast<unsigned char>(recPattern)});
        return true;
    } catch (...) {
        return false;
    }
}

bool LedCollection::setSystemReadySignal() {
    try {
        // The power LED is never locked, so the pattern always goes out; report whether it arrived.
        const bool sent = power.Manager::setPredefined(ManagerPower::SystemReady);
        power.lastPattern = ManagerPower::SystemReady;
        return sent;
    } catch (const std::exception& e) {
        spi.spiLogger(std::string("SPI WRITE: Pwr LED setPredefined cmd failed: ") + e.what());
    } catch (...) {
        spi.spiLogger("SPI WRITE: Pwr LED setPredefined cmd failed: with unknown exception");
    }
    return false;
}

}  // namespace leds
