#pragma once

#include "framework/BrandelSubsystem.h"

class NmeaSubsystem : public BrandelSubsystem {
public:
    NmeaSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    // Stops the NMEA publisher and the NMEA reader.
    void stop() override;
};
