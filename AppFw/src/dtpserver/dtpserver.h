#pragma once

#include "framework/BrandelSubsystem.h"

class dtpserver : public BrandelSubsystem {
public:
    dtpserver();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
