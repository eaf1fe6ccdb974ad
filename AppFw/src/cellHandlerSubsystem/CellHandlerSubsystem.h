#pragma once

#include "framework/BrandelSubsystem.h"

class CellHandlerSubsystem : public BrandelSubsystem {
public:
    CellHandlerSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
