/*
 * Plays the firmware's side of a byte-wise serial protocol, plus a small bank of I2C registers.
 * transfer() takes one byte from the host, returns one byte and moves a phase machine on; a
 * finished write goes through apply() into the state, and a read is answered from it by
 * replyFor(). Tests steer it through setters or the text commands of control(), and look at the
 * recorded exchanges afterwards. One non-recursive mutex guards all state: the public calls take
 * it, while the helpers named Locked, faultNow(), replyFor() and apply() expect it to be held
 * already.
 */
#include "mcusim/SimulatedMcu.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

namespace mcusim {
namespace {

// The one address i2c() answers; a message to any other fails the whole transaction.
constexpr std::uint8_t kSwitchAddress = 0x66;

// Commands the firmware knows as reads and as writes; 0x0A and unknown codes are told apart by
// the first byte after the command (0xFF asks for a reply).
bool isReadCommand(std::uint8_t c) {
    switch (c) {
        case 0x01:
        case 0x10:
        case 0x21:
        case 0x23:
        case 0x24:
        case 0x26:
        case 0x27:
        case 0x28:
        case 0x2A:
        case 0x30:
        case 0x51:
            return true;
        default:
            return false;
    }
}

// A code in neither list, such as 0x0A, is a read when 0xFF follows it and otherwise a write whose
// next byte is its count.
bool isWriteCommand(std::uint8_t c) {
    switch (c) {
        case 0x0B:
        case 0x0C:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x16:
        case 0x17:
        case 0x25:
        case 0x29:
        case 0x31:
        case 0x50:
            return true;
        default:
            return false;
    }
}

void putLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (auto b : bytes) {
        text += fmt::format("{}{:02x}", text.empty() ? "" : " ", b);
    }
    return text;
}

// std::stoul stops quietly at the first character it cannot use, so the used length is compared to
// turn down words such as 12x. With base 16, both 66 and 0x66 are accepted.
unsigned long parseNumber(const std::string& word, int base) {
    std::size_t used = 0;
    unsigned long v = std::stoul(word, &used, base);
    if (used != word.size()) {
        throw std::invalid_argument("not a number: " + word);
    }
    return v;
}

// Hexadecimal, so 10 means sixteen; 1ff is turned down as larger than a byte.
std::uint8_t parseByte(const std::string& word) {
    unsigned long v = parseNumber(word, 16);
    if (v > 0xFF) {
        throw std::invalid_argument("not a byte: " + word);
    }
    return static_cast<std::uint8_t>(v);
}

}  // namespace

// Names match exactly and in lower case. An unknown one gives nullopt, which control() turns into
// an exception.
std::optional<Fault> faultFromName(const std::string& name) {
    static const std::map<std::string, Fault> names = {{"noack", Fault::NoAck},
                                                       {"badcheck", Fault::BadCheck},
                                                       {"badecho", Fault::BadEcho},
                                                       {"wronglength", Fault::WrongLength},
                                                       {"drivererror", Fault::DriverError},
                                                       {"absent", Fault::Absent},
                                                       {"stall", Fault::Stall}};
    auto it = names.find(name);
    if (it == names.end()) {
        return std::nullopt;
    }
    return it->second;
}

SimulatedMcu::SimulatedMcu() {
    // No lock is needed, as no other thread can know the object yet.
    resetLocked();
}

void SimulatedMcu::resetLocked() {
    _phase = Phase::Idle;
    _frame.clear();
    _faults.clear();
    _replies.clear();
    _queued.clear();
    _version = {1, 2, 0};
    _batteries = {Battery{}, Battery{2991, 3001, 8050, 0, 64, true}};
    _chargeCode = 13;
    _chargerParams = {0xA5, 0x01, 0x02, 0x10, 0x20, 0x40, 0x80};
    _powerOnMode = 0;
    _cpuVoltage = 0;
    _pdProfile = {0x02, 0x00, 0x11, 0x22, 0x88, 0x13, 0xDC, 0x05};
    const std::string info = "TPS25750 PD\x01 controller";
    // std::copy does not grow its target, so the text has to fit the 47 bytes set up here; it has
    // 23, and the rest stay zero.
    _pdInfo.assign(47, 0);
    std::copy(info.begin(), info.end(), _pdInfo.begin());
    _eepromPd = {0x24, 0x20, 0, 0, 0x31, 0x12, 0, 0};
    _jobTime = 0;
    _jobStatus = 2;
    _manualTime = false;
    _manualSeconds = 0;
    _driftPpm = 0;
    _wakeupCount = 0;
    _wakeups = 0;
    // Has to follow the lines that clear manual time and drift, because the restart reads the
    // current time source for its starting point.
    restartJobClockLocked(0);
    _leds = {};
    _shown = {};
    _allLedTest.reset();
    _powerOff.reset();
    _shipping = false;
    _i2cRegs.clear();
    _i2cFailing.clear();
    _i2cAbsent = false;
    _exchanges.clear();
    _attempts.clear();
    _attemptOpen = false;
    _i2cWrites.clear();
}

void SimulatedMcu::reset() {
    std::lock_guard<std::mutex> lock(_mutex);
    resetLocked();
}

// Drops a half-finished frame but keeps settings, faults and records. Closing the attempt makes
// the next command byte count as a new one even if it repeats the last.
void SimulatedMcu::resync() {
    std::lock_guard<std::mutex> lock(_mutex);
    _phase = Phase::Idle;
    _attemptOpen = false;
}

// Tells whether a fault strikes at this point and uses up one turn of the rule. A rule without a
// command fits every command, a negative times never runs out, and 0 means spent. With skip 1 and
// times 2 the answers are no, yes, yes, no. A rule that is still skipping does not stop a later
// rule for the same fault from striking.
bool SimulatedMcu::faultNow(Fault fault, std::uint8_t command) {
    for (auto& rule : _faults) {
        if (rule.fault != fault || rule.times == 0 || (rule.command && *rule.command != command)) {
            continue;
        }
        if (rule.skip > 0) {
            --rule.skip;
            continue;
        }
        if (rule.times > 0) {
            --rule.times;
        }
        return true;
    }
    return false;
}

// One byte out for each byte in, or nullopt for a driver error. Writing 2 with command 0x25 sends
// 25 01 02 FC FC and gets DA 00 00 00 FC: the inverted command, three zeros, then the check.
std::optional<std::uint8_t> SimulatedMcu::transfer(std::uint8_t in) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Inside a frame the incoming byte is data, so fault rules are matched against the command
    // that opened the frame.
    const std::uint8_t command = _phase == Phase::Idle ? in : _command;
    // A host that repeats an unacknowledged command byte makes one attempt, not many: 21 21 21
    // without an answer is recorded once. back() is valid because an open attempt means the list
    // has an entry.
    if (_phase == Phase::Idle && !(_attemptOpen && _attempts.back() == in)) {
        _attempts.push_back(in);
        _attemptOpen = true;
    }
    // Asked for every byte, so skip counts bytes here: with skip 2 the command and the byte after
    // it pass, and the third byte fails.
    if (faultNow(Fault::DriverError, command)) {
        // The host gives up on the frame; the next command byte starts afresh.
        _phase = Phase::Idle;
        return std::nullopt;
    }
    switch (_phase) {
        case Phase::Idle: {
            // Both faults below leave the phase idle and the attempt open, so the host can go on
            // repeating the command.
            if (faultNow(Fault::Absent, in)) {
                return 0;
            }
            if (faultNow(Fault::NoAck, in)) {
                // The right answer to 0xFF would be 0x00, so that one command needs another value
                // to look unacknowledged.
                return static_cast<std::uint8_t>(in == 0xFF ? 0xAA : 0x00);
            }
            _command = in;
            _attemptOpen = false;
            _phase = Phase::ReadLength;  // decided by the next byte
            return static_cast<std::uint8_t>(~in);
        }
        case Phase::ReadLength: {
            // The lists win over the 0xFF rule: a known write followed by 0xFF is still a write,
            // with a count of 255.
            const bool read = isReadCommand(_command) || (!isWriteCommand(_command) && in == 0xFF);
            if (!read) {
                _frame = {in};
                // The check starts at 0xFF and takes in every payload byte by XOR, the first byte
                // included.
                _check = static_cast<std::uint8_t>(0xFF ^ in);
                _writeLength = writeLength(_command, in);
                // A one-byte payload is complete already, as with power-off or a count of 0, so
                // the data phase is skipped.
                _phase = _frame.size() >= _writeLength ? Phase::WriteCheck : Phase::WriteData;
                return 0;
            }
            _frame = replyFor(_command);
            // Changes the frame before its length and check are worked out, so these agree with
            // each other and only the length is unexpected: a three-byte version is sent as two
            // bytes, an empty reply as one zero.
            if (faultNow(Fault::WrongLength, _command)) {
                if (_frame.empty()) {
                    _frame.push_back(0);
                } else {
                    _frame.pop_back();
                }
            }
            // The length is sent as a single byte, so a longer reply is cut to 255.
            if (_frame.size() > 255) {
                _frame.resize(255);
            }
            _corruptCheck = faultNow(Fault::BadCheck, _command);
            // Recorded when the length goes out, so a host that stops part-way through the data
            // still leaves an entry.
            _exchanges.push_back(Exchange{_command, false, _frame, true});
            const auto length = static_cast<std::uint8_t>(_frame.size());
            // The length is part of the check. The default version 1 2 0 is sent as 03 01 02 00
            // FF: FF^03 is FC, ^01 is FD, ^02 is FF, ^00 leaves FF.
            _check = static_cast<std::uint8_t>(0xFF ^ length);
            _at = 0;
            _phase = Phase::ReadData;
            return length;
        }
        case Phase::ReadData: {
            if (_at < _frame.size()) {
                std::uint8_t out = _frame[_at++];
                _check ^= out;
                return out;
            }
            // All data is out, including the case of an empty reply, and this byte fetches the
            // check. XOR with a non-zero constant makes sure a corrupted check differs from the
            // right one.
            _phase = Phase::Idle;
            return static_cast<std::uint8_t>(_corruptCheck ? _check ^ 0x5A : _check);
        }
        case Phase::WriteData: {
            _frame.push_back(in);
            _check ^= in;
            if (_frame.size() >= _writeLength) {
                _phase = Phase::WriteCheck;
            }
            return 0;
        }
        case Phase::WriteCheck: {
            // The host sends the check twice. The first result is only remembered, and the write
            // is decided when the second one arrives.
            _checkOk = in == _check;
            _phase = Phase::WriteEcho;
            return 0;
        }
        case Phase::WriteEcho: {
            _phase = Phase::Idle;
            const bool corrupt = faultNow(Fault::BadEcho, _command);
            // The write takes effect only when both checks match and no bad echo is injected. The
            // byte returned is the check computed here, whatever the host sent.
            const bool accepted = _checkOk && in == _check && !corrupt;
            if (accepted) {
                apply(_command, _frame);
            }
            _exchanges.push_back(Exchange{_command, true, _frame, accepted});
            return static_cast<std::uint8_t>(corrupt ? _check ^ 0x5A : _check);
        }
    }
    return 0;
}

// The result includes the count byte itself: a count of 5 gives 6 bytes, the size apply() asks for
// in its longer commands.
std::size_t SimulatedMcu::writeLength(std::uint8_t command, std::uint8_t firstByte) const {
    // Power-off carries the bare mode byte; every other payload starts with its count.
    return command == 0x0B ? 1 : static_cast<std::size_t>(firstByte) + 1;
}

// Sources in order: a queued reply, used once; a fixed reply, used until removed; then the
// simulated state. An empty fixed reply still counts and is sent with length 0.
std::vector<std::uint8_t> SimulatedMcu::replyFor(std::uint8_t command) {
    if (auto it = _queued.find(command); it != _queued.end() && !it->second.empty()) {
        auto reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
    }
    if (auto it = _replies.find(command); it != _replies.end()) {
        return it->second;
    }
    switch (command) {
        case 0x01:
            return _version;
        case 0x0A:
            return {1};
        case 0x10: {
            const std::uint8_t cable = 1;
            const std::uint8_t batLed = 1;
            std::array<std::uint8_t, 5> shown = _leds;
            // An LED set to drift reports its shown pattern, the others what was last written.
            for (std::size_t i = 0; i < shown.size(); ++i)
                shown[i] = _shown[i].value_or(_leds[i]);
            // Packs two flags and five patterns into three bytes. Patterns 1 2 3 4 5 give 92 34
            // 51. The first pattern keeps only three bits because the cable flag takes the top
            // one.
            return {static_cast<std::uint8_t>((cable << 7) | ((shown[0] & 7) << 4) | (shown[1] & 15)),
                    static_cast<std::uint8_t>(((shown[2] & 15) << 4) | (shown[3] & 15)),
                    static_cast<std::uint8_t>(((shown[4] & 15) << 4) | batLed)};
        }
        case 0x21: {
            std::vector<std::uint8_t> out;
            for (const auto& b : _batteries) {
                if (!b.present) {
                    // An absent battery still fills its nine bytes, so the second battery stays at
                    // offset 9.
                    out.insert(out.end(), 9, 0xFF);
                    continue;
                }
                putLe16(out, b.temperatureDeciKelvin);
                putLe16(out, b.deviceTemperatureDeciKelvin);
                putLe16(out, b.voltage);
                // The cast keeps the two's complement bits: -500 becomes 0xFE0C and is sent as 0C
                // FE.
                putLe16(out, static_cast<std::uint16_t>(b.current));
                out.push_back(b.capacity);
            }
            return out;
        }
        case 0x23:
            return _pdProfile;
        case 0x24:
            return {_chargeCode};
        case 0x26:
            return {_powerOnMode};
        case 0x27:
            return {_chargerParams.begin(), _chargerParams.end()};
        case 0x28:
            return _pdInfo;
        case 0x2A:
            return {_eepromPd.begin(), _eepromPd.end()};
        case 0x30:
            return {_cpuVoltage};
        case 0x51: {
            // Lets a wake-up that is already due be counted before the clock is reported.
            checkWakeupLocked();
            const auto clock = static_cast<std::uint32_t>(jobClockLocked());
            return {static_cast<std::uint8_t>(clock & 0xFF), static_cast<std::uint8_t>((clock >> 8) & 0xFF),
                    static_cast<std::uint8_t>((clock >> 16) & 0xFF), static_cast<std::uint8_t>((clock >> 24) & 0xFF),
                    0};
        }
        default:
            // A read of a code without a reply gets length 0 and the check FF.
            return {};
    }
}

// Byte 0 of the payload is the count and the values start at byte 1. A payload too short for its
// command changes nothing here, though the exchange is still recorded as accepted, since that
// depends on the checks alone.
void SimulatedMcu::apply(std::uint8_t command, const std::vector<std::uint8_t>& p) {
    // Comes before the size test because this payload is a single byte without a count.
    if (command == 0x0B) {
        _powerOff = p[0];
        return;
    }
    if (p.size() < 2) {
        return;
    }
    switch (command) {
        case 0x0C:
            _chargeCode = p[1];
            break;
        case 0x11:
            if (p.size() >= 6) {
                std::copy(p.begin() + 1, p.begin() + 6, _leds.begin());
                // Writing the LEDs ends any drift, so reads report the written patterns again.
                _shown = {};
            }
            break;
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x15:
        case 0x16:
            // The five commands follow the LED order, so 0x14 sets index 2.
            _leds[command - 0x12] = p[1];
            _shown[command - 0x12].reset();
            break;
        case 0x17:
            _allLedTest = p[1];
            break;
        case 0x25:
            _powerOnMode = p[1];
            break;
        case 0x29:
            _shipping = (p[1] == 0x00 || p[1] == 0x02);
            break;
        case 0x31:
            _cpuVoltage = p[1];
            break;
        case 0x50:
            if (p.size() >= 6) {
                _jobTime = static_cast<std::uint32_t>(p[1]) | (static_cast<std::uint32_t>(p[2]) << 8) |
                           (static_cast<std::uint32_t>(p[3]) << 16) |
                           (static_cast<std::uint32_t>(p[4]) << 24);
                _jobStatus = p[5];
                // Counts a wake-up that is due under the old settings before they are replaced
                // below.
                checkWakeupLocked();
                if (_jobStatus == 0) {
                    // Status 0 sets the clock and leaves the wake-up count in place. The restart
                    // clears its reached mark, so the same count can strike again.
                    restartJobClockLocked(_jobTime);
                } else if (_jobStatus == 1) {
                    // Status 1 arms the wake-up: 3C 00 00 00 01 asks for one at clock value 60. A
                    // count of 0 turns it off.
                    _wakeupCount = _jobTime;
                    _wakeupReached = false;
                }
            }
            break;
        default:
            break;
    }
}

// Returns the bytes of all read messages joined together, or nullopt if any message fails.
// Register writes made by earlier messages of a failed transaction stay in force.
std::optional<std::vector<std::uint8_t>> SimulatedMcu::i2c(const std::vector<I2cMessage>& messages) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_i2cAbsent) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // The register pointer lasts for this transaction only; a read with no write before it starts
    // at register 0.
    std::optional<std::uint8_t> pointer;
    for (const auto& m : messages) {
        if (m.addr != kSwitchAddress) {
            return std::nullopt;  // nobody acknowledges the address
        }
        if (m.flags & 0x0001) {
            std::uint8_t reg = pointer.value_or(0);
            // The size of the data gives the number of bytes to read. The register number is a
            // byte, so it wraps from 0xFF to 0.
            for (std::size_t i = 0; i < m.data.size(); ++i, ++reg) {
                if (_i2cFailing[reg]) {
                    return std::nullopt;
                }
                out.push_back(_i2cRegs[reg]);
            }
            continue;
        }
        if (m.data.empty()) {
            continue;
        }
        // A one-byte write only places the pointer for the read that follows.
        pointer = m.data[0];
        if (m.data.size() >= 2) {
            if (_i2cFailing[m.data[0]]) {
                return std::nullopt;
            }
            _i2cRegs[m.data[0]] = m.data[1];
            _i2cWrites.push_back(I2cWrite{static_cast<std::uint8_t>(m.addr), m.data[0], m.data[1]});
        }
    }
    return out;
}

void SimulatedMcu::injectFault(Fault fault, int times, std::optional<std::uint8_t> command, int skip) {
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.push_back(FaultRule{fault, times, command, skip});
}

bool SimulatedMcu::stallNow() {
    std::lock_guard<std::mutex> lock(_mutex);
    // A stall is asked for per device request, not per command, so 0 is passed; a rule limited to
    // a different command does not match here.
    return faultNow(Fault::Stall, 0);
}

void SimulatedMcu::clearFaults() {
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.clear();
}

void SimulatedMcu::setReply(std::uint8_t command, std::vector<std::uint8_t> reply) {
    std::lock_guard<std::mutex> lock(_mutex);
    _replies[command] = std::move(reply);
}

void SimulatedMcu::clearReply(std::uint8_t command) {
    std::lock_guard<std::mutex> lock(_mutex);
    _replies.erase(command);
}

void SimulatedMcu::queueReply(std::uint8_t command, std::vector<std::uint8_t> reply) {
    std::lock_guard<std::mutex> lock(_mutex);
    _queued[command].push_back(std::move(reply));
}

void SimulatedMcu::setVersion(std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    _version = std::move(bytes);
}

void SimulatedMcu::setSystemCondition(std::array<std::uint8_t, 3> bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Stored as the fixed reply to 0x10, so it hides the LED state in that reply until
    // clearReply(0x10) or a reset.
    _replies[0x10] = {bytes.begin(), bytes.end()};
}

void SimulatedMcu::setBattery(int index, const Battery& battery) {
    std::lock_guard<std::mutex> lock(_mutex);
    // at() throws std::out_of_range for a bad index, a negative one included, as the cast makes it
    // huge.
    _batteries.at(static_cast<std::size_t>(index)) = battery;
}

void SimulatedMcu::failI2cRegister(std::uint8_t reg, bool fail) {
    std::lock_guard<std::mutex> lock(_mutex);
    _i2cFailing[reg] = fail;
}

void SimulatedMcu::setI2cAbsent(bool absent) {
    std::lock_guard<std::mutex> lock(_mutex);
    _i2cAbsent = absent;
}

std::uint8_t SimulatedMcu::ledPattern(int led) const {
    std::lock_guard<std::mutex> lock(_mutex);
    // The pattern last written by the host, even while the LED is set to show another.
    return _leds.at(static_cast<std::size_t>(led));
}

void SimulatedMcu::setShownPattern(int led, std::uint8_t pattern) {
    std::lock_guard<std::mutex> lock(_mutex);
    _shown.at(static_cast<std::size_t>(led)) = pattern;
}

std::uint8_t SimulatedMcu::chargeCurrentCode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _chargeCode;
}

std::uint8_t SimulatedMcu::powerOnMode() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _powerOnMode;
}

std::uint8_t SimulatedMcu::cpuVoltage() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _cpuVoltage;
}

std::optional<std::uint8_t> SimulatedMcu::powerOff() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _powerOff;
}

bool SimulatedMcu::shipping() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _shipping;
}

std::pair<std::uint32_t, std::uint8_t> SimulatedMcu::jobTimer() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return {_jobTime, _jobStatus};
}

// Seconds since a fixed point, from either the manual counter or the steady clock. Only
// differences within one source mean anything, so changing the source needs a restart of the job
// clock.
double SimulatedMcu::trueSecondsLocked() const {
    if (_manualTime) {
        return _manualSeconds;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - _epoch).count();
}

double SimulatedMcu::jobClockLocked() const {
    // Only time since the last restart is scaled: from base 0 with 100 ppm, 10000 true seconds
    // read as 10001.
    return _clockBase + (trueSecondsLocked() - _clockStart) * (1.0 + _driftPpm * 1e-6);
}

void SimulatedMcu::restartJobClockLocked(double value) {
    _clockBase = value;
    _clockStart = trueSecondsLocked();
    _wakeupReached = false;
}

// No timer runs here, so a due wake-up is noticed only when a call looks. Methods that read or
// change the clock therefore call this first. The reached mark keeps one arming from being counted
// twice.
void SimulatedMcu::checkWakeupLocked() {
    if (_wakeupCount != 0 && !_wakeupReached && jobClockLocked() >= _wakeupCount) {
        _wakeupReached = true;
        ++_wakeups;
    }
}

void SimulatedMcu::setJobClockDrift(double ppm) {
    std::lock_guard<std::mutex> lock(_mutex);
    checkWakeupLocked();
    const bool reached = _wakeupReached;
    // Fixes the clock's value at the old rate before the new one is set, so the drift applies only
    // from now on: after 1000 s without drift, setting 100 ppm leaves 1000 rather than jumping to
    // 1000.1.
    restartJobClockLocked(jobClockLocked());
    // The restart cleared the mark; without restoring it, a wake-up already counted would be
    // counted again.
    _wakeupReached = reached;
    _driftPpm = ppm;
}

void SimulatedMcu::setManualTime(bool manual) {
    std::lock_guard<std::mutex> lock(_mutex);
    checkWakeupLocked();
    // Has to be read before the time source changes and put back after it. A clock at 40 goes on
    // from 40 in manual time, and advancing by 20 gives 60.
    const double clock = jobClockLocked();
    const bool reached = _wakeupReached;
    _manualTime = manual;
    _manualSeconds = 0;
    restartJobClockLocked(clock);
    _wakeupReached = reached;
}

void SimulatedMcu::advanceTime(double seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Moves the job clock only in manual time. In real time the sum is not used, and
    // setManualTime() sets it back to 0.
    _manualSeconds += seconds;
    checkWakeupLocked();
}

std::uint32_t SimulatedMcu::jobClock() {
    std::lock_guard<std::mutex> lock(_mutex);
    checkWakeupLocked();
    return static_cast<std::uint32_t>(jobClockLocked());
}

std::uint32_t SimulatedMcu::wakeupCount() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _wakeupCount;
}

unsigned SimulatedMcu::wakeups() {
    std::lock_guard<std::mutex> lock(_mutex);
    checkWakeupLocked();
    return _wakeups;
}

std::optional<std::uint8_t> SimulatedMcu::allLedTest() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _allLedTest;
}

std::uint8_t SimulatedMcu::i2cRegister(std::uint8_t reg) const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Uses find because this method is const and must not add an entry; a register never written
    // reads as 0.
    auto it = _i2cRegs.find(reg);
    return it == _i2cRegs.end() ? 0 : it->second;
}

std::vector<Exchange> SimulatedMcu::exchanges() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _exchanges;
}

std::vector<std::uint8_t> SimulatedMcu::attempts() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _attempts;
}

std::vector<I2cWrite> SimulatedMcu::i2cWrites() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _i2cWrites;
}

void SimulatedMcu::clearRecord() {
    std::lock_guard<std::mutex> lock(_mutex);
    _exchanges.clear();
    _attempts.clear();
    // Has to be cleared along with the attempts, since transfer() looks at the last entry while an
    // attempt is open.
    _attemptOpen = false;
    _i2cWrites.clear();
}

// Commands, one per line:
//   reset | clear-record | clear-faults
//   fault NAME [TIMES [CMD [SKIP]]]    NAME: noack badcheck badecho wronglength drivererror absent
//                                      stall (TIMES and SKIP count device requests)
//   reply CMD [BYTE...] | noreply CMD  fixed reply of a read command (hex)
//   queue CMD [BYTE...]                one-shot reply, used before the fixed one
//   battery A|B absent | battery A|B DECIKELVIN DEVDECIKELVIN MV MA PERCENT
//   led-drift LED PATTERN              LED 0 power ... 4 record shows PATTERN until written again
//   i2c-fail REG [0|1] | i2c-absent 0|1
//   record       one line per exchange: "R cc: bytes" or "W cc: bytes ok|bad"
//   i2c-record   one line per register write: "W aa rr vv"
//   advance SECONDS | drift PPM | manual-time 0|1   the job clock's true time and rate
//   state        leds, charge code, power-on mode, CPU voltage, power-off, shipping, job timer,
//                job clock, wake-up count, wake-ups, drift
std::string SimulatedMcu::control(const std::string& line) {
    // Takes no lock here, because the methods called below lock for themselves and a second lock
    // on the same thread would deadlock. Bad input is reported by exceptions, and an empty line
    // ends as an unknown command.
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    std::vector<std::string> args;
    for (std::string w; in >> w;) {
        args.push_back(w);
    }
    auto need = [&](std::size_t n) {
        if (args.size() < n) {
            throw std::invalid_argument("too few arguments for " + verb);
        }
    };
    if (verb == "reset") {
        reset();
        return "ok";
    }
    if (verb == "led-drift") {
        need(2);
        const int led = std::stoi(args[0]);
        if (led < 0 || led > 4) {
            throw std::invalid_argument("no LED " + args[0]);
        }
        setShownPattern(led, parseByte(args[1]));
        return "ok";
    }
    if (verb == "clear-record") {
        clearRecord();
        return "ok";
    }
    if (verb == "clear-faults") {
        clearFaults();
        return "ok";
    }
    if (verb == "fault") {
        need(1);
        auto fault = faultFromName(args[0]);
        if (!fault) {
            throw std::invalid_argument("unknown fault " + args[0]);
        }
        // Without a count the fault lasts until cleared. The line "fault badcheck 2 21 1" lets one
        // read of 0x21 pass and spoils the check of the next two.
        int times = args.size() > 1 ? std::stoi(args[1]) : -1;
        std::optional<std::uint8_t> cmd;
        if (args.size() > 2) {
            cmd = parseByte(args[2]);
        }
        int skip = args.size() > 3 ? std::stoi(args[3]) : 0;
        injectFault(*fault, times, cmd, skip);
        return "ok";
    }
    if (verb == "reply" || verb == "queue") {
        need(1);
        // All bytes are parsed before anything is stored, so a bad one leaves the earlier reply as
        // it was.
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 1; i < args.size(); ++i) {
            bytes.push_back(parseByte(args[i]));
        }
        if (verb == "reply") {
            setReply(parseByte(args[0]), std::move(bytes));
        } else {
            queueReply(parseByte(args[0]), std::move(bytes));
        }
        return "ok";
    }
    if (verb == "noreply") {
        need(1);
        clearReply(parseByte(args[0]));
        return "ok";
    }
    if (verb == "battery") {
        need(2);
        int index = args[0] == "A" ? 0 : args[0] == "B" ? 1 : -1;
        if (index < 0) {
            throw std::invalid_argument("battery A or B");
        }
        Battery b;
        if (args[1] == "absent") {
            b.present = false;
        } else {
            // Six words are the battery letter and its five numbers; the absent form needs only
            // two.
            need(6);
            b.temperatureDeciKelvin = static_cast<std::uint16_t>(parseNumber(args[1], 10));
            b.deviceTemperatureDeciKelvin = static_cast<std::uint16_t>(parseNumber(args[2], 10));
            b.voltage = static_cast<std::uint16_t>(parseNumber(args[3], 10));
            // Parsed as signed, since the current may be negative.
            b.current = static_cast<std::int16_t>(std::stoi(args[4]));
            b.capacity = static_cast<std::uint8_t>(parseNumber(args[5], 10));
        }
        setBattery(index, b);
        return "ok";
    }
    if (verb == "i2c-fail") {
        need(1);
        // Without a second word the register is made to fail; only 0 heals it.
        failI2cRegister(parseByte(args[0]), args.size() < 2 || args[1] != "0");
        return "ok";
    }
    if (verb == "i2c-absent") {
        need(1);
        setI2cAbsent(args[0] != "0");
        return "ok";
    }
    if (verb == "record") {
        std::string out;
        // Works on a copy, so the lock is free while the text is built. A read looks like "R 01:
        // 01 02 00" and a write like "W 25: 01 02 ok", with the count byte included.
        for (const auto& e : exchanges()) {
            out += fmt::format("{} {:02x}: {}{}\n", e.write ? 'W' : 'R', e.command, hexBytes(e.payload),
                               e.write ? (e.accepted ? " ok" : " bad") : "");
        }
        return out;
    }
    if (verb == "i2c-record") {
        std::string out;
        for (const auto& w : i2cWrites()) {
            out += fmt::format("W {:02x} {:02x} {:02x}\n", w.addr, w.reg, w.value);
        }
        return out;
    }
    if (verb == "advance") {
        need(1);
        advanceTime(std::stod(args[0]));
        return "ok";
    }
    if (verb == "drift") {
        need(1);
        setJobClockDrift(std::stod(args[0]));
        return "ok";
    }
    if (verb == "manual-time") {
        need(1);
        setManualTime(args[0] != "0");
        return "ok";
    }
    if (verb == "state") {
        // Held over the whole line so that the values belong to one moment. The fields are read
        // directly, as the getters would try to take the same lock again.
        std::lock_guard<std::mutex> lock(_mutex);
        checkWakeupLocked();
        return fmt::format(
            "leds={} {} {} {} {}\ncharge={}\npoweron={}\ncpuv={}\npoweroff={}\nshipping={}\njobtimer={} {}\n"
            "allledtest={}\njobclock={}\nwakeupcount={}\nwakeups={}\ndrift={}\n",
            _leds[0], _leds[1], _leds[2], _leds[3], _leds[4], _chargeCode, _powerOnMode, _cpuVoltage,
            _powerOff ? std::to_string(*_powerOff) : "none", _shipping ? 1 : 0, _jobTime, _jobStatus,
            _allLedTest ? std::to_string(*_allLedTest) : "none", static_cast<std::uint32_t>(jobClockLocked()),
            _wakeupCount, _wakeups, _driftPpm);
    }
    throw std::invalid_argument("unknown command " + verb);
}

}  // namespace mcusim
