#pragma once

#include <string>

#include "framework/BrandelSubsystem.h"

class BluetoothSubsystem : public BrandelSubsystem {
public:
    BluetoothSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // The BLE broadcast listener's state word; empty while the subsystem has no listener.
    std::string getPaState() const;
};
