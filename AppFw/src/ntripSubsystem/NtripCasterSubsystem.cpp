#include "ntripSubsystem/NtripCasterSubsystem.h"

NtripCasterSubsystem::NtripCasterSubsystem() = default;

const char* NtripCasterSubsystem::name() const { return "NtripCasterSubsystem"; }

void NtripCasterSubsystem::initialize(Poco::Util::Application&) {}

void NtripCasterSubsystem::uninitialize() {}
