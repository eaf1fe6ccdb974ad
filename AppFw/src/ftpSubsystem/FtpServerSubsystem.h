/*
 * Declares a subsystem that inherits start, stop and reinitialize unchanged from BrandelSubsystem.
 */
#pragma once

#include "framework/BrandelSubsystem.h"

class FtpServerSubsystem : public BrandelSubsystem {
public:
    FtpServerSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
