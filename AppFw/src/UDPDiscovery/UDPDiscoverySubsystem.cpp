/*
 * Implements a subsystem that reports its name and does nothing at start or stop.
 */
#include "UDPDiscovery/UDPDiscoverySubsystem.h"

UDPDiscoverySubsystem::UDPDiscoverySubsystem() = default;

const char* UDPDiscoverySubsystem::name() const { return "UDPDiscoverySubsystem"; }

void UDPDiscoverySubsystem::initialize(Poco::Util::Application&) {}

void UDPDiscoverySubsystem::uninitialize() {}
