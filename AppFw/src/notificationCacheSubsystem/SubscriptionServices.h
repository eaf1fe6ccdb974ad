#pragma once

#include <functional>
#include <string>
#include <vector>

#include "notification/MsgSubscription.h"

// The GNSS module's output set, driven by the subscriptions of all clients. The module
// controller implements it.
class MosaicMessageOutputIF {
  public:
    virtual ~MosaicMessageOutputIF() = default;
    // Applies one client's changes (flag 0x0800: release one use; otherwise add one); 0, or the
    // status of the first module command that failed.
    virtual int enableDisableMessages(const std::vector<MsgSubscription>& changes,
                                      const std::string& client) = 0;
};

// The Bluetooth status messages that the Bluetooth subsystem produces itself.
class BluetoothULMessageGeneratorIF {
  public:
    virtual ~BluetoothULMessageGeneratorIF() = default;
    virtual void enableMessage(const std::string& name, unsigned intervalMs, const std::string& client) = 0;
    virtual void disableMessage(const std::string& name, const std::string& client) = 0;
};

// How the subscription managers reach the module controller, the Bluetooth generator and the
// base switch. The defaults look the application's subsystems up at the moment of use (the base
// switch is the program's to set); tests replace them.
struct MsgSubscriptionServices {
    std::function<int(const std::vector<MsgSubscription>&, const std::string&)> enableDisableMessages;
    std::function<BluetoothULMessageGeneratorIF&()> bluetooth;
    std::function<void()> setAsBase;

    static MsgSubscriptionServices& instance();
    static MsgSubscriptionServices defaults();
};
