#include "nmeaSubsystem/NmeaSubsystem.h"

NmeaSubsystem::NmeaSubsystem() = default;

const char* NmeaSubsystem::name() const { return "NMEA Subsystem"; }

void NmeaSubsystem::initialize(Poco::Util::Application&) {}

void NmeaSubsystem::uninitialize() {}

void NmeaSubsystem::stop() {}
