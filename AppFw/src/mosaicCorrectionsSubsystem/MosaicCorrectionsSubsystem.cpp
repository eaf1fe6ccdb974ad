#include "mosaicCorrectionsSubsystem/MosaicCorrectionsSubsystem.h"

#include "mosaicSubsystem/MosaicControllerIF.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

MosaicCorrectionsSubsystem::MosaicCorrectionsSubsystem()
    : _mosaicController(Poco::Util::Application::instance().getSubsystem<MosaicControllerIF>()),
      _loggingSubsystem(Poco::Util::Application::instance().getSubsystem<zeklog::LoggingSubsystem>()) {}

const char* MosaicCorrectionsSubsystem::name() const { return "MosaicCorrectionsSubsystem"; }

void MosaicCorrectionsSubsystem::initialize(Poco::Util::Application&) {}

void MosaicCorrectionsSubsystem::uninitialize() {}
