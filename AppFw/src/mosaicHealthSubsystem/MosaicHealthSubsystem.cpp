#include "mosaicHealthSubsystem/MosaicHealthSubsystem.h"

MosaicHealthSubsystem::MosaicHealthSubsystem() = default;

const char* MosaicHealthSubsystem::name() const { return "MosaicHealth_subsystem"; }

void MosaicHealthSubsystem::initialize(Poco::Util::Application&) {}

void MosaicHealthSubsystem::uninitialize() {}
