/*
 * Answers queries about the board by exchanging command bytes with the MCU over the SPI link and
 * by reading one kernel file. A query passes a lambda to attempts(), which hands it to tryTimes()
 * and tryOnce(); these turn exceptions into a false result and decide whether to repeat. Two
 * levels of state steer the retries: thread-local flags for the give-up scope, and object-wide
 * members that stop several threads from waiting on a silent MCU. The version and board revision
 * are kept under _cacheMutex once read, while the system condition is fetched anew on each call.
 */
#include "mcu/DeviceStatus.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/Clock.h"
#include "platform/DeviceAccess.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "zek/I2c.h"

namespace MCU {

using namespace std::chrono_literals;

DeviceStatus& DeviceStatus::getDeviceStatus() {
    static DeviceStatus instance(spi::Spi::getInstanceForArm());
    return instance;
}

// The last battery read is dated an hour back so that the first unforced battery query finds the
// cache expired and asks the MCU.
DeviceStatus::DeviceStatus(spi::Spi& link)
    : spi(link),
      lastBatteryRead(platform::clock().now() - 1h),
      i2cDescriptor(zek::i2c::i2c_init(zek::i2c::kBoardBus)) {}

DeviceStatus::~DeviceStatus() = default;

void DeviceStatus::log(const std::string& text) {
    spi.spiLogger(text);
}

namespace {

// The give-up scope of this thread: whether one is open, and whether a query in it failed.
thread_local bool tGiveUpScope = false;
thread_local bool tFailedInScope = false;
// Runs on across scopes and is not reset when one closes, so a caller has to compare two readings.
thread_local unsigned tFailures = 0;

}  // namespace

// Scopes may nest. Only the outermost one sets and clears the flags, so a failure inside an inner
// scope still cuts short the queries that follow in the outer one. The flags are thread-local, so
// the object must be destroyed on the thread that made it.
DeviceStatus::GiveUpAfterFirstFailure::GiveUpAfterFirstFailure() : _outer(!tGiveUpScope) {
    if (_outer) {
        tGiveUpScope = true;
        tFailedInScope = false;
    }
}

DeviceStatus::GiveUpAfterFirstFailure::~GiveUpAfterFirstFailure() {
    if (_outer) {
        tGiveUpScope = false;
        tFailedInScope = false;
    }
}

unsigned DeviceStatus::failuresOnThisThread() {
    return tFailures;
}

void DeviceStatus::countFailure() {
    ++tFailures;
}

// After a failure in an open scope the query is not run at all, yet it still counts as a failure.
// Variables the lambda would have filled then keep their initial values, so callers must start
// them with their failure value.
bool DeviceStatus::attempts(const std::string& prefix, const std::function<bool()>& once) {
    if (tGiveUpScope && tFailedInScope) {
        countFailure();
        return false;
    }
    const bool done = tryTimes(prefix, once);
    if (!done) {
        countFailure();
        if (tGiveUpScope) {
            tFailedInScope = true;
        }
    }
    return done;
}

bool DeviceStatus::tryOnce(const std::string& prefix, const std::function<bool()>& once) {
    try {
        const bool done = once();
        // Any return resets the count, even false for a reply of the wrong size: the MCU did
        // answer. Only an exception counts as unanswered.
        _unansweredTries = 0;
        return done;
    } catch (const std::runtime_error& e) {
        if (!prefix.empty()) {
            log(prefix + ": exception - " + e.what());
        }
    } catch (...) {
        if (!prefix.empty()) {
            log(prefix + ": unexpected exception");
        }
    }
    ++_unansweredTries;
    return false;
}

bool DeviceStatus::tryTimes(const std::string& prefix, const std::function<bool()>& once) {
    // The budget of five unanswered tries is the MCU's, not each thread's: the monitors polling
    // a silent MCU would otherwise hold the link for a budget each while every other query waits
    // behind them. Once it is spent one thread at a time probes with a single try, and the
    // others fail at once, until the MCU answers.
    if (lastExchangeFailed()) {
        // exchange() both tests and claims the probe, so two threads cannot become the prober
        // together. tryOnce() absorbs what the query throws, which lets the flag be released
        // below.
        if (_probing.exchange(true)) {
            return false;
        }
        const bool done = tryOnce(prefix, once);
        _probing = false;
        return done;
    }
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (tryOnce(prefix, once)) {
            return true;
        }
        platform::dev::pause(500ms);
        // Checked after the pause because other threads add to the same count, and their failures
        // may have used up the budget meanwhile.
        if (lastExchangeFailed()) {
            break;
        }
    }
    return false;
}

std::string DeviceStatus::readMcuVersion() {
    {
        std::lock_guard<std::mutex> lock(_cacheMutex);
        if (!mcuVersion.empty()) {
            return mcuVersion;
        }
    }
    std::string version;
    const bool ok = attempts("readMcuVersion", [&] {
        version.clear();
        auto reply = spi.read(0x01);
        // Bytes 0, 14, 3 become "0.14.3", and a two-byte reply gives "0.14". With fewer than two
        // bytes at() throws, which tryOnce() treats as a failed try.
        version = fmt::format("{}.{}", reply.at(0), reply.at(1));
        if (reply.size() > 2) {
            version += fmt::format(".{}", reply[2]);
        }
        return true;
    });
    if (!ok) {
        log("Failed to read MCU version");
        // Not cached, so a later call asks again. powerOnModeSupported() reads this text as
        // firmware older than 0.14.
        return "0.0";
    }
    std::lock_guard<std::mutex> lock(_cacheMutex);
    mcuVersion = version;
    return version;
}

DeviceStatus::McuSystemCondition DeviceStatus::readMcuSysCond() {
    McuSystemCondition condition;
    const bool ok = attempts("readMcuSysCond", [&] {
        auto r = spi.read(0x10);
        if (r.size() != 3) {
            log("readMcuSysCond: Invalid buffer size");
            return false;
        }
        // The first byte packs three fields: 0xA3 gives cable 1, power LED 2 and status LED 3.
        condition.cableConnected = static_cast<std::uint8_t>(r[0] >> 7);
        condition.powerLed = static_cast<std::uint8_t>((r[0] >> 4) & 0x07);
        condition.statLed = static_cast<std::uint8_t>(r[0] & 0x0F);
        condition.rxtxLed = static_cast<std::uint8_t>(r[1] >> 4);
        condition.btLed = static_cast<std::uint8_t>(r[1] & 0x0F);
        condition.recLed = static_cast<std::uint8_t>(r[2] >> 4);
        condition.batLed = static_cast<std::uint8_t>(r[2] & 0x0F);
        return true;
    });
    if (!ok) {
        log("Failed to read MCU System Condition");
        return McuSystemCondition{};
    }
    return condition;
}

// This getter and the LED getters below each make a full exchange, so values taken by separate
// calls can stem from different moments. Use readMcuSysCond() for a consistent set.
std::uint8_t DeviceStatus::getCableConnected() {
    return readMcuSysCond().cableConnected;
}
std::uint8_t DeviceStatus::getPowerLed() {
    return readMcuSysCond().powerLed;
}
std::uint8_t DeviceStatus::getStatLed() {
    return readMcuSysCond().statLed;
}
std::uint8_t DeviceStatus::getRxtxLed() {
    return readMcuSysCond().rxtxLed;
}
std::uint8_t DeviceStatus::getBtLed() {
    return readMcuSysCond().btLed;
}
std::uint8_t DeviceStatus::getRecLed() {
    return readMcuSysCond().recLed;
}
std::uint8_t DeviceStatus::getBatLed() {
    return readMcuSysCond().batLed;
}

// A negative current marks the battery named in the result, and A is tested first, so "a" is
// returned when both are negative. With A at -300, B at 200 and the cable in, the answer is
// "ext&bat". The currents may come from the battery cache, while the cable state is fresh.
std::string DeviceStatus::getPowerCurMode() {
    const BatteryParameters battery = readBatteryParameters(false);
    const bool cable = readMcuSysCond().cableConnected != 0;
    const int a = battery.currentA;
    const int b = battery.currentB;
    if (a < 0) {
        return (b > 0 && cable) ? "ext&bat" : "a";
    }
    if (b < 0) {
        return (a > 0 && cable) ? "ext&bat" : "b";
    }
    return cable ? "ext" : "bat";
}

std::int8_t DeviceStatus::getBoardRev() {
    std::lock_guard<std::mutex> lock(_cacheMutex);
    if (boardRevision != -1) {
        return boardRevision;
    }
    // The kernel's one-line file: a few bytes.
    std::string text;
    if (!platform::readRegularFileHead(platform::rooted("/proc/pcb_rev"), text, 256)) {
        // The failure is not cached, so the file is tried again next time. Until then olderBoard()
        // takes -1 as an older board.
        return -1;
    }
    std::string word;
    std::istringstream(text) >> word;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(word.c_str(), &end, 10);
    // Text without a leading number, or one outside the int range, counts as revision 1. Otherwise
    // the low eight bits are kept, so 300 would become 44.
    int revision = 1;
    if (end != word.c_str() && errno != ERANGE && value >= INT_MIN && value <= INT_MAX) {
        revision = static_cast<int>(value);
    }
    boardRevision = static_cast<std::int8_t>(static_cast<std::uint8_t>(revision & 0xFF));
    return boardRevision;
}

bool DeviceStatus::olderBoard() {
    return getBoardRev() <= 1;
}

}  // namespace MCU
