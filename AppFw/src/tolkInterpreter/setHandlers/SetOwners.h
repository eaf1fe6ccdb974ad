#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tolkInterpreter/TolkType.h"

namespace LBAND {
class LBandReceiver;
class IVeriposConfigInterface;
}

// The owners the set handlers hand a change to (data loggers, low-power mode, IMU, the
// positioning engines). The defaults answer as an absent or idle owner does; the program or a
// test registers its own.
namespace tolk::remote::set {

class SetOwners {
  public:
    virtual ~SetOwners() = default;

    // Data loggers "a" and "b" (defaults: the logging subsystem; without one 27 for a slot, 6
    // where the logger is looked up by id).
    virtual int createLogFile(const std::string& slot, const std::string& name);
    virtual int setLogPrefix(const std::string& id, const std::string& prefix);
    virtual int setLogPath(const std::string& slot, const std::string& path);
    virtual int setLogImp(const std::string& slot, bool on);
    virtual int updateLogger(const std::string& slot);
    virtual int setLogQuotaSize(const std::string& slot, int megabytes);
    virtual int setLogRotCount(const std::string& slot, int count);
    virtual int setLogScPeriodSeconds(const std::string& slot, double seconds);
    virtual int forceRotate();
    virtual int setRotMode(bool on);
    virtual int setRmold(bool on);
    virtual int setRotScCount(int count);
    virtual int setRotScPeriodSeconds(int seconds);
    virtual bool cannotCreateNewFile();

    // Low-power mode: with no low-power commands configured both switches succeed.
    // The low-power mode's switches (no low-power subsystem registered: nothing to switch).
    virtual bool enableLpm();
    virtual bool disableLpm();
    virtual bool isBase();

    // IMU tilt solution.
    // (defaults: the registered IMU subsystem; none: nothing.)
    virtual void imuSetEnable(bool on);
    virtual void imuSetMode(int mode);

    // Base integrity engine: reload its keys, switch its debug output.
    // (defaults: the positioning subsystem's monitor; nothing without it).
    virtual void sentryUpdateParams();
    virtual void sentrySetDebug(bool on);

    // PPP engines' parameter objects (defaults: the positioning subsystem's rover or base object;
    // without the subsystem no name is known, 3, and switching a mode does nothing).
    virtual std::string pppSetPar(bool base, const std::string& name, const tolk::type& value, int& error);
    virtual void pppSetMode(bool base, const std::string& mode);
    // Power microcontroller and radio power (defaults: the MCU library).
    virtual bool mcuSetPowerOnMode(std::string& mode);
    virtual bool mcuSetChargeCurrent(float milliamperes);
    virtual bool mcuWakeBatteries();
    virtual bool uhfPower(bool on);
    // Machine actions (defaults: the recordable operating-system actions).
    virtual void powerOff();
    virtual void shippingMode();
    virtual void reboot();
    // The module's hard reset (no erase): 0 when the module confirmed.
    virtual int resetModule();
    // Posts a fresh parameters message (PM) after the antenna changed.
    virtual void refreshParameterMessage();
    // The system clock.
    virtual std::int64_t clockNow();
    // Sleep requests to the sleep subsystem (none registered: nothing happens); the wake-up time
    // counts GPS-scale seconds since 1970.
    virtual void sleep();
    virtual void sleepUntil(std::int64_t gpsSeconds);
    virtual bool setClock(std::int64_t when);

    // The L-band receiver and the correction service's configuration of the positioning
    // subsystem; none without it (the leaves answer 27).
    virtual LBAND::LBandReceiver* lbandReceiver();
    virtual LBAND::IVeriposConfigInterface* veriposConfig();

    // The laser height aid of the positioning subsystem: the transmitter in use (0 without the
    // aid's engine), its on/off switch re-read, a new transmitter selection stored and applied.
    virtual unsigned nbeamAid();
    virtual void nbeamUpdateMode();
    virtual void nbeamUpdateActiveId(unsigned id);
    virtual void nbeamUpdateDeviationAngles(bool on);
    virtual void nbeamUpdateParams();

    // Replaces the outputs the positioning mode subscribes (message types at 1 s) and brings the
    // module in line; nonzero when the module did not take them.
    virtual int pvtSubscriptions(const std::vector<int>& types);
};

void registerSetOwners(std::shared_ptr<SetOwners> owners);
SetOwners& setOwners();

}  // namespace tolk::remote::set
