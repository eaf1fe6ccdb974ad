#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <Poco/Notification.h>

// Base of the notifications posted on the system centre (eMsgType::SYSTEM).
class SysNotification : public Poco::Notification {
  public:
    SysNotification() = default;

  protected:
    ~SysNotification() override = default;
};

// Asks subsystems to re-read their settings; carries the key or key prefix that changed,
// empty when everything is to be re-read.
class SysReinitNotification : public SysNotification {
  public:
    explicit SysReinitNotification(std::string key) : _key(std::move(key)) {}
    const std::string& getKey() const { return _key; }

  protected:
    ~SysReinitNotification() override = default;

  private:
    std::string _key;
};

// Asks the cellular subsystem to check the radios for intermodulation again.
class CellCheckNotification : public SysNotification {
  public:
    CellCheckNotification() = default;

  protected:
    ~CellCheckNotification() override = default;
};

// Announces an imminent restart, power-off or sleep.
class SysShutdownReasonNotification : public SysNotification {
  public:
    enum Reason : std::int32_t {
        ReasonHollisPowerOff = 1,
        ReasonRebootErr = 2,
        ReasonRestart = 3,
        ReasonReboot = 4,
        ReasonShutdown = 5,
        ReasonPowerLoss = 6,
        ReasonShippingMode = 7,
        ReasonEnteringSleepMode = 8,
    };

    // Display names of the reasons.
    static constexpr std::string_view HOLLIS_POWER_OFF = "HollisPowerOff";
    static constexpr std::string_view REBOOT_ERR = "RebootErr";
    static constexpr std::string_view RESTART = "Restart";
    static constexpr std::string_view REBOOT = "Reboot";
    static constexpr std::string_view SHUTDOWN = "Shutdown";
    static constexpr std::string_view POWER_LOSS = "PowerLoss";
    static constexpr std::string_view SHIPPING_MODE = "ShippingMode";
    static constexpr std::string_view ENTERING_SLEEP_MODE = "SleepMode";
    static constexpr std::string_view UNKNOWN = "Unknown";

    explicit SysShutdownReasonNotification(std::int32_t reason) : _reason(reason) {}
    std::int32_t getReason() const { return _reason; }
    std::string_view getReasonName() const { return reasonName(_reason); }

    static constexpr std::string_view reasonName(std::int32_t reason) {
        switch (reason) {
            case ReasonHollisPowerOff:
                return HOLLIS_POWER_OFF;
            case ReasonRebootErr:
                return REBOOT_ERR;
            case ReasonRestart:
                return RESTART;
            case ReasonReboot:
                return REBOOT;
            case ReasonShutdown:
                return SHUTDOWN;
            case ReasonPowerLoss:
                return POWER_LOSS;
            case ReasonShippingMode:
                return SHIPPING_MODE;
            case ReasonEnteringSleepMode:
                return ENTERING_SLEEP_MODE;
            default:
                return UNKNOWN;
        }
    }

  protected:
    ~SysShutdownReasonNotification() override = default;

  private:
    std::int32_t _reason;
};

// A boolean state change of a cable or port (device cable: connected; host port: device present).
template <class Kind>
class SysFlagNotification : public SysNotification {
  public:
    explicit SysFlagNotification(bool value) : _value(value) {}
    bool getValue() const { return _value; }

  protected:
    ~SysFlagNotification() override = default;

  private:
    bool _value;
};

// connected: true when the USB device cable is plugged in.
class SysUpdateUSBCableNotification : public SysFlagNotification<SysUpdateUSBCableNotification> {
  public:
    using SysFlagNotification::SysFlagNotification;
    bool isConnected() const { return getValue(); }
};

// present: true when a USB serial device is attached to the host port.
class SysUpdateUSBHCableNotification : public SysFlagNotification<SysUpdateUSBHCableNotification> {
  public:
    using SysFlagNotification::SysFlagNotification;
    bool isPresent() const { return getValue(); }
};

// The power state: -1 battery low, 0 normal, 1 external high-power supply, 2 became a base.
class SysUpdateBatteryLevelNotification : public SysNotification {
  public:
    enum Level : std::int32_t { BatteryLow = -1, BatteryNormal = 0, ExternalHighPower = 1, BecameBase = 2 };

    explicit SysUpdateBatteryLevelNotification(std::int32_t level) : _level(level) {}
    std::int32_t getLevel() const { return _level; }

  protected:
    ~SysUpdateBatteryLevelNotification() override = default;

  private:
    std::int32_t _level;
};
