#pragma once

#include "framework/BrandelSubsystem.h"

class CorrectionsSubsystem : public BrandelSubsystem {
public:
    CorrectionsSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    // Stops the reader of the module's correction output.
    void stop() override;
};
