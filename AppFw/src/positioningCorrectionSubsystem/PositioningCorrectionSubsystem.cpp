#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"

PositioningCorrectionSubsystem::PositioningCorrectionSubsystem() = default;

const char* PositioningCorrectionSubsystem::name() const { return "PositioningCorrectionSubsystem"; }

void PositioningCorrectionSubsystem::initialize(Poco::Util::Application&) {}

void PositioningCorrectionSubsystem::uninitialize() {}
