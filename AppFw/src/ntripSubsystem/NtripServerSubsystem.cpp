#include "ntripSubsystem/NtripServerSubsystem.h"

NtripServerSubsystem::NtripServerSubsystem() = default;

const char* NtripServerSubsystem::name() const { return "NtripServerSubsystem"; }

void NtripServerSubsystem::initialize(Poco::Util::Application&) {}

void NtripServerSubsystem::uninitialize() {}
