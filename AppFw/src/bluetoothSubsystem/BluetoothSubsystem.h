#pragma once

#include "framework/BrandelSubsystem.h"

class BluetoothSubsystem : public BrandelSubsystem {
public:
    BluetoothSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
