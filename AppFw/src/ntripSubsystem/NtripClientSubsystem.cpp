#include "ntripSubsystem/NtripClientSubsystem.h"

NtripClientSubsystem::NtripClientSubsystem() = default;

const char* NtripClientSubsystem::name() const { return "NtripClientSubsystem"; }

void NtripClientSubsystem::initialize(Poco::Util::Application&) {}

void NtripClientSubsystem::uninitialize() {}
