#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "spi/Spi.h"

namespace MCU {

// The one object through which the programs talk to the power and LED microcontroller. Queries
// are tried up to five times, 500 ms apart, and end in a fixed failure value rather than an
// exception; failures go to the SPI log.
class DeviceStatus {
  public:
    struct McuSystemCondition {
        std::uint8_t cableConnected = 0;
        std::uint8_t powerLed = 0;
        std::uint8_t statLed = 0;
        std::uint8_t rxtxLed = 0;
        std::uint8_t btLed = 0;
        std::uint8_t recLed = 0;
        std::uint8_t batLed = 0;
    };

    struct BatteryParameters {
        float temperatureA = 0;
        float deviceTemperatureA = 0;
        std::uint16_t voltageA = 0;
        std::int16_t currentA = 0;
        std::uint8_t capacityA = 0;
        float temperatureB = 0;
        float deviceTemperatureB = 0;
        std::uint16_t voltageB = 0;
        std::int16_t currentB = 0;
        std::uint8_t capacityB = 0;
    };

    struct ChargerParams {
        std::uint8_t topData = 0;
        std::uint8_t chgIntOkA = 0;
        std::uint8_t chgIntOkB = 0;
        std::uint8_t chgDetails0A = 0;
        std::uint8_t chgDetails0B = 0;
        std::uint8_t chgDetails1A = 0;
        std::uint8_t chgDetails1B = 0;
    };

    struct PDCurrentProfile {
        std::uint8_t vbusStatus = 0;
        std::uint8_t pdoType = 0;
        std::uint8_t data0_0 = 0;
        std::uint8_t data0_1 = 0;
        std::uint8_t data1_0 = 0;
        std::uint8_t data1_1 = 0;
        std::uint8_t data2_0 = 0;
        std::uint8_t data2_1 = 0;
    };

    using DevicePDInfo = std::array<unsigned char, 48>;

    enum class TimeStatus : std::uint8_t { Time = 0, WakeupTimer = 1, Invalid = 2 };  // 3: any other

    struct JobTimer {
        std::uint32_t time = 0;
        TimeStatus status = static_cast<TimeStatus>(3);
    };

    enum PowerOffMode : std::uint8_t { ByCommand = 0, BatteryDischarged = 1 };

    // The process-wide object; the SPI link's set-up error passes through and the next call retries.
    static DeviceStatus& getDeviceStatus();

    explicit DeviceStatus(spi::Spi& link);
    ~DeviceStatus();
    DeviceStatus(const DeviceStatus&) = delete;
    DeviceStatus& operator=(const DeviceStatus&) = delete;

    // Version, system condition, power source, board revision.
    std::string readMcuVersion();
    McuSystemCondition readMcuSysCond();
    std::uint8_t getCableConnected();
    std::uint8_t getPowerLed();
    std::uint8_t getStatLed();
    std::uint8_t getRxtxLed();
    std::uint8_t getBtLed();
    std::uint8_t getRecLed();
    std::uint8_t getBatLed();
    std::string getPowerCurMode();
    std::int8_t getBoardRev();

    // Battery, charger, shipping mode.
    BatteryParameters readBatteryParameters(bool force);
    static bool validateBatteryParameters(BatteryParameters& record);
    std::vector<std::uint16_t> readBatteryVoltage(bool force);
    std::vector<std::int16_t> readBatteryCurrent(bool force);
    std::vector<float> readBatteryDeviceTemperature(bool force);
    std::vector<float> readBatteryTemperature(bool force);
    std::vector<std::uint8_t> readBatteryCapacity(bool force);
    static unsigned char char2ToDecChar(unsigned char* out, const unsigned char* in);
    static unsigned char char2ToSDecChar(unsigned char* out, unsigned char* in);
    bool setChargeCurrent(float milliamps);
    float getChargeCurrent();
    ChargerParams getChargerParams();
    bool setBatteryShippingMode(bool mode, bool quiet);

    // Power modes and CPU voltage.
    // True when the MCU took the request.
    bool setPwrOff(PowerOffMode mode);
    bool setPowerOnMode(std::string& mode);
    std::string getPowerOnMode();
    bool setCPUVoltage(unsigned char step);
    unsigned char getCPUVoltage();

    // USB power delivery.
    PDCurrentProfile readPdCurrentProfile();
    std::uint8_t readPdvbusStatus();
    std::uint8_t readPdPdoStatus();
    DevicePDInfo getDevicePDInfo();
    std::string getTimeEepromPD();

    // UHF radio power and the Satel radio's power switch.
    bool setUhfRadioPower();
    bool setSatelLatchOffMode();
    bool setSatelCurrent(float amps);
    bool clearSatelInterrupts();
    std::vector<std::pair<std::uint8_t, std::uint8_t>> readSatelRegisters();

    // Job timer and raw access.
    static std::string to_string(TimeStatus status);
    static TimeStatus stringToTimeStatus(const std::string& text);
    bool setJobTimer(unsigned int time, TimeStatus status);
    JobTimer getJobTimer();
    bool writeRawSPI(unsigned char cmd, std::vector<unsigned char> payload);
    std::vector<unsigned char> readRawSPI(unsigned char cmd);
    // Lower-case hex without prefix or leading zeros.
    static std::string to_hex_str(int value);

    // Operations of this thread that ended in their failure value because the MCU did not take or
    // answer them (an unanswered exchange, a reply of the wrong length): a caller that must tell a
    // failure value from a real one compares the count before and after.
    static unsigned failuresOnThisThread();

    // Whether the MCU left a whole budget of tries unanswered; until it answers again, a query
    // tries once, or fails at once while another thread's try is under way.
    bool lastExchangeFailed() const { return _unansweredTries.load() >= kTries; }

    // While one lives on a thread, a query of that thread that used all its tries makes the later
    // queries of the same thread fail at once with their failure values (cached records are
    // still served): one walk over many MCU values waits for one retry budget at most.
    class GiveUpAfterFirstFailure {
      public:
        GiveUpAfterFirstFailure();
        ~GiveUpAfterFirstFailure();
        GiveUpAfterFirstFailure(const GiveUpAfterFirstFailure&) = delete;
        GiveUpAfterFirstFailure& operator=(const GiveUpAfterFirstFailure&) = delete;

      private:
        bool _outer;
    };

  private:
    // Up to five tries of `once`, which returns true when done and logs its own wrong-length line
    // before returning false; while the MCU is silent, one try if no other thread's is under way.
    // Errors are logged with the prefix (none when it is empty); each failed try of a budget is
    // followed by the 500 ms pause.
    bool attempts(const std::string& prefix, const std::function<bool()>& once);
    bool tryTimes(const std::string& prefix, const std::function<bool()>& once);
    bool tryOnce(const std::string& prefix, const std::function<bool()>& once);
    static void countFailure();
    static constexpr int kTries = 5;
    void log(const std::string& text);
    bool olderBoard();
    // Whether the MCU firmware knows the power-on mode commands.
    bool powerOnModeSupported();

    spi::Spi& spi;
    std::chrono::steady_clock::time_point lastBatteryRead;
    BatteryParameters batteryCache;
    std::string mcuVersion;
    std::int8_t boardRevision = -1;
    int i2cDescriptor = -1;
    DevicePDInfo pdInfoCache{};
    bool pdInfoKept = false;
    // Guards the caches above: the main program reads them from several threads.
    std::mutex _cacheMutex;
    // Tries without an answer since the MCU last answered, over all threads.
    std::atomic<int> _unansweredTries{0};
    std::atomic<bool> _probing{false};
};

}  // namespace MCU
