#include "connections/TCPConnectionSubsystem.h"

TCPConnectionSubsystem::TCPConnectionSubsystem() = default;

const char* TCPConnectionSubsystem::name() const { return "TCPConnectionSubsystem"; }

void TCPConnectionSubsystem::initialize(Poco::Util::Application&) {}

void TCPConnectionSubsystem::uninitialize() {}
