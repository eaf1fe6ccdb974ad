#include "ipSubsystem/IpSubsystem.h"

IpSubsystem::IpSubsystem() = default;

const char* IpSubsystem::name() const { return "IpSubsystem"; }

void IpSubsystem::initialize(Poco::Util::Application&) {}

void IpSubsystem::uninitialize() {}
