#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A power and LED microcontroller that speaks the MCU's SPI protocol byte by byte, with the state
// behind its command table, and the radio power switch on the I2C bus. It records what it
// received and can be told to misbehave. Thread-safe: every call takes the object's lock.
namespace mcusim {

enum class Fault {
    NoAck,        // command bytes get no acknowledge
    BadCheck,     // a read frame's check byte is wrong
    BadEcho,      // a write frame's echo is wrong
    WrongLength,  // a read reply loses its last byte
    DriverError,  // the device refuses the transfer
    Absent,       // nothing answers: every byte reads 0
    Stall,        // the simulator answers no device request (control requests still answered)
};

std::optional<Fault> faultFromName(const std::string& name);

// One command as the MCU saw it.
struct Exchange {
    std::uint8_t command = 0;
    bool write = false;
    std::vector<std::uint8_t> payload;  // write: the payload; read: the reply sent
    bool accepted = false;              // write: the check byte matched and the command was applied
};

// What an I2C write did.
struct I2cWrite {
    std::uint8_t addr = 0;
    std::uint8_t reg = 0;
    std::uint8_t value = 0;
};

class SimulatedMcu {
  public:
    SimulatedMcu();

    // One SPI byte: the byte the host sends in, the byte the MCU shifts out. nullopt when the
    // device refuses the transfer (driver error).
    std::optional<std::uint8_t> transfer(std::uint8_t in);
    // A new exchange begins (the host took the bus): whatever frame was under way is dropped.
    void resync();

    // One combined I2C transaction; the bytes of the read messages, or nullopt when refused.
    struct I2cMessage {
        std::uint16_t addr;
        std::uint16_t flags;
        std::vector<std::uint8_t> data;  // written bytes; for a read, its length is the count to read
    };
    std::optional<std::vector<std::uint8_t>> i2c(const std::vector<I2cMessage>& messages);

    // Makes the next `times` exchanges (or, with times < 0, all) show the fault; with a command
    // given only exchanges of that command count. The first `skip` occasions pass unharmed (a
    // driver error counts transfers, so skip 1 hits the byte after the command byte).
    void injectFault(Fault fault, int times = -1, std::optional<std::uint8_t> command = std::nullopt,
                     int skip = 0);
    void clearFaults();
    // Whether the simulator is to leave this device request unanswered (a Stall occasion).
    bool stallNow();

    // State behind the commands. Reply bytes are as the MCU sends them.
    void setReply(std::uint8_t command, std::vector<std::uint8_t> reply);  // fixed reply of a read command
    void clearReply(std::uint8_t command);
    // One-shot replies, used in order before the fixed or default reply.
    void queueReply(std::uint8_t command, std::vector<std::uint8_t> reply);
    void setVersion(std::vector<std::uint8_t> bytes);
    void setSystemCondition(std::array<std::uint8_t, 3> bytes);
    // Battery gauge values; an absent battery reads as 0xFF bytes.
    struct Battery {
        std::uint16_t temperatureDeciKelvin = 2981;
        std::uint16_t deviceTemperatureDeciKelvin = 2991;
        std::uint16_t voltage = 8100;
        std::int16_t current = -350;
        std::uint8_t capacity = 87;
        bool present = true;
    };
    void setBattery(int index, const Battery& battery);  // 0 = A, 1 = B
    void failI2cRegister(std::uint8_t reg, bool fail = true);
    void setI2cAbsent(bool absent);

    std::uint8_t ledPattern(int led) const;  // last predefined pattern per LED index
    // What the system condition shows for an LED (0 power ... 4 record) until the next write to it:
    // an LED that drifted from the pattern it was given.
    void setShownPattern(int led, std::uint8_t pattern);
    std::uint8_t chargeCurrentCode() const;
    std::uint8_t powerOnMode() const;
    std::uint8_t cpuVoltage() const;
    std::optional<std::uint8_t> powerOff() const;  // mode of the last power-off request
    bool shipping() const;
    // The last job-timer pair written (command 0x50).
    std::pair<std::uint32_t, std::uint8_t> jobTimer() const;

    // The job clock: restarted by a write of status 0, it runs at (1 + ppm 1e-6) times true time
    // (the steady clock, or on manual time only what advanceTime adds). A write of status 1 sets
    // the wake-up count (0: none); the clock reaching it counts one wake-up.
    void setJobClockDrift(double ppm);
    void setManualTime(bool manual);
    void advanceTime(double seconds);
    std::uint32_t jobClock();
    std::uint32_t wakeupCount() const;
    unsigned wakeups();
    std::optional<std::uint8_t> allLedTest() const;
    std::uint8_t i2cRegister(std::uint8_t reg) const;

    std::vector<Exchange> exchanges() const;
    // The command of every frame the host began, in order, faulted or unanswered ones included.
    // Sending the command byte again in the same bus session, before the MCU took it, is the same
    // attempt: one host-side try against a silent MCU is one attempt however often it resends.
    std::vector<std::uint8_t> attempts() const;
    std::vector<I2cWrite> i2cWrites() const;
    void clearRecord();
    // Back to the power-on state: default values, no faults, empty record.
    void reset();

    // A text command (used by the simulator program's control requests and by tests of other
    // processes); the answer, or an exception with the reason for a bad command.
    std::string control(const std::string& command);

  private:
    enum class Phase { Idle, ReadLength, ReadData, WriteData, WriteCheck, WriteEcho };

    bool faultNow(Fault fault, std::uint8_t command);
    std::vector<std::uint8_t> replyFor(std::uint8_t command);
    void apply(std::uint8_t command, const std::vector<std::uint8_t>& payload);
    std::size_t writeLength(std::uint8_t command, std::uint8_t firstByte) const;
    void resetLocked();

    struct FaultRule {
        Fault fault;
        int times;
        std::optional<std::uint8_t> command;
        int skip;
    };

    mutable std::mutex _mutex;
    Phase _phase = Phase::Idle;
    std::uint8_t _command = 0;
    std::vector<std::uint8_t> _frame;  // reply being sent, or payload being received
    std::size_t _at = 0;
    std::size_t _writeLength = 0;
    std::uint8_t _check = 0;
    bool _checkOk = false;
    bool _corruptCheck = false;

    std::vector<FaultRule> _faults;
    std::map<std::uint8_t, std::vector<std::uint8_t>> _replies;
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> _queued;
    std::vector<std::uint8_t> _version;
    std::array<Battery, 2> _batteries{};
    std::uint8_t _chargeCode = 0;
    std::array<std::uint8_t, 7> _chargerParams{};
    std::uint8_t _powerOnMode = 0;
    std::uint8_t _cpuVoltage = 0;
    std::vector<std::uint8_t> _pdProfile;
    std::vector<std::uint8_t> _pdInfo;
    std::array<std::uint8_t, 8> _eepromPd{};
    std::uint32_t _jobTime = 0;
    std::uint8_t _jobStatus = 0;
    double trueSecondsLocked() const;
    double jobClockLocked() const;
    void restartJobClockLocked(double value);
    void checkWakeupLocked();
    double _clockBase = 0;          // job-clock value at _clockStart
    double _clockStart = 0;         // true seconds at the last restart or drift change
    double _manualSeconds = 0;      // true time while on manual time
    bool _manualTime = false;
    double _driftPpm = 0;
    std::uint32_t _wakeupCount = 0;
    bool _wakeupReached = false;
    unsigned _wakeups = 0;
    std::chrono::steady_clock::time_point _epoch = std::chrono::steady_clock::now();
    std::array<std::uint8_t, 5> _leds{};
    std::array<std::optional<std::uint8_t>, 5> _shown{};
    std::optional<std::uint8_t> _allLedTest;
    std::optional<std::uint8_t> _powerOff;
    bool _shipping = false;
    std::map<std::uint8_t, std::uint8_t> _i2cRegs;
    std::map<std::uint8_t, bool> _i2cFailing;
    bool _i2cAbsent = false;

    std::vector<Exchange> _exchanges;
    std::vector<std::uint8_t> _attempts;
    bool _attemptOpen = false;  // the last attempt's command byte was not yet taken
    std::vector<I2cWrite> _i2cWrites;
};

}  // namespace mcusim
