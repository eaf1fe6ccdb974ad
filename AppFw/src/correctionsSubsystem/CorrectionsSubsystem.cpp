#include "correctionsSubsystem/CorrectionsSubsystem.h"

CorrectionsSubsystem::CorrectionsSubsystem() = default;

const char* CorrectionsSubsystem::name() const { return "CorrectionsSubsystem"; }

void CorrectionsSubsystem::initialize(Poco::Util::Application&) {}

void CorrectionsSubsystem::uninitialize() {}

void CorrectionsSubsystem::stop() {}
