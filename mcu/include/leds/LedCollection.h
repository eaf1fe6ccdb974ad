#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "spi/Spi.h"

namespace MCU {
class DeviceStatus;
}

namespace leds {

// The five LEDs that the MCU drives, one manager each. Managers send the MCU's predefined pattern
// numbers and remember the last one asked for; the rxtx manager also switches the radio modem's
// power and, for a Satel radio on newer boards, watches its alarm line.
class LedCollection {
  public:
    enum ModemType : std::uint8_t { NotSet = 0, Satel = 1, Alinco = 2 };

    class Manager {
      public:
        Manager(spi::Spi& spi, unsigned char led);
        // Sends pattern command 0x12 + LED index; false when the write failed.
        bool setPredefined(unsigned char pattern);
        virtual bool setAllLedTest(unsigned char value);
        // Not supported by the MCU firmware: logged, nothing sent.
        bool setCustomStatus(unsigned char first, unsigned char second, unsigned char third,
                             const std::array<unsigned char, 8>& pattern);

      protected:
        ~Manager() = default;
        // Predefined request of a derived manager: true unless the command could not be built. The
        // last pattern follows every request that was not held back by the lock. `written`, when
        // given, says whether the MCU took the pattern (true while the lock holds it back).
        bool request(unsigned char pattern, const char* name, bool* written = nullptr);
        template <class Pattern>
        bool request(Pattern pattern, Pattern& last, const char* name, bool* written = nullptr) {
            const bool locked = _lock;
            const bool ok = request(static_cast<unsigned char>(pattern), name, written);
            if (ok && !locked) {
                last = pattern;
            }
            return ok;
        }

        unsigned char _led;
        spi::Spi& _spi;
        bool _lock = false;

        friend class LedCollection;
    };

    class ManagerPower : public Manager {
      public:
        enum Predefined : std::int32_t { ShuttingDown = 1, SystemReady = 2, Blinking = 3 };
        explicit ManagerPower(spi::Spi& spi) : Manager(spi, 0) {}
        bool setPredefined(Predefined pattern);
        bool setPredefined(Predefined pattern, bool& written);
        bool setCustomStatus(unsigned char first, unsigned char second,
                             const std::array<unsigned char, 8>& pattern);
        Predefined lastPattern{};
    };

    class ManagerStat : public Manager {
      public:
        enum Predefined : std::int32_t {
            Off = 0,
            StatusNotTracking = 1,
            StatusNoSolution = 2,
            StatusValidSolution = 3,
            StatusPoorSolution = 5
        };
        explicit ManagerStat(spi::Spi& spi) : Manager(spi, 1) {}
        bool setPredefined(Predefined pattern);
        // The same, with `written` false when the MCU did not take the pattern.
        bool setPredefined(Predefined pattern, bool& written);
        bool setAllLedTest(unsigned char value) override;
        Predefined lastPattern{};
    };

    class ManagerRxtx : public Manager {
      public:
        enum Predefined : std::int32_t { RadioOff = 0, RadioOn = 1, Suspended = 5 };
        ManagerRxtx(spi::Spi& spi, MCU::DeviceStatus* device) : Manager(spi, 2), _device(device) {}
        bool setPredefined(Predefined pattern);
        bool setPredefined(Predefined pattern, bool& written);
        bool setModemType(ModemType type);
        bool getPowerState() const { return _radioPower.load(); }
        // Switches the radio modem's supply; the flag follows what really happened.
        bool setPowerState(bool on);
        // One look at the Satel radio's alarm line: a fault resets the radio. True when it did.
        bool checkRadioAlarm();
        // Radio alarm monitors started in this process (at most one); each looks at the alarm line
        // once per interval, waiting on the platform clock.
        static int alarmMonitors();
        static constexpr std::chrono::seconds kAlarmLookInterval{2};
        Predefined lastPattern{};

      private:
        MCU::DeviceStatus& device();

        MCU::DeviceStatus* _device;  // null: the process-wide one
        std::atomic<bool> _radioPower{false};
        std::atomic<ModemType> _modemType{NotSet};
        std::mutex _switchLock;
    };

    class ManagerBluetooth : public Manager {
      public:
        enum Predefined : std::int32_t { Off = 0, Blinking = 1, Solid = 2 };
        explicit ManagerBluetooth(spi::Spi& spi) : Manager(spi, 3) {}
        bool setPredefined(Predefined pattern);
        bool setPredefined(Predefined pattern, bool& written);
        Predefined lastPattern{};
    };

    class ManagerRec final : public Manager {
      public:
        enum Predefined : std::int32_t { Off = 0 };
        explicit ManagerRec(spi::Spi& spi) : Manager(spi, 4) {}
        bool setPredefined(Predefined pattern);
        bool setPredefined(Predefined pattern, bool& written);
        Predefined lastPattern{};
    };

    // The process-wide collection on the process-wide MCU link.
    static LedCollection& getLedCollection();
    // The radio switching reads the board through `device` (null: the process-wide device status).
    explicit LedCollection(spi::Spi& spi, MCU::DeviceStatus* device = nullptr);
    LedCollection(const LedCollection&) = delete;
    LedCollection& operator=(const LedCollection&) = delete;

    // Sets all five patterns in one command; locks (or unlocks) every LED but power.
    bool setAll(ManagerPower::Predefined power, ManagerStat::Predefined stat, ManagerRxtx::Predefined rxtx,
                ManagerBluetooth::Predefined bluetooth, ManagerRec::Predefined rec, bool lock);
    // Power LED pattern 2: tells the MCU firmware that the system is ready. False when the MCU
    // did not take it.
    bool setSystemReadySignal();

    spi::Spi& spi;
    ManagerPower power;
    ManagerStat stat;
    ManagerRxtx rxtx;
    ManagerRec rec;
    ManagerBluetooth bluetooth;
};

}  // namespace leds
