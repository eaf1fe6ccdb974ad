#include "connections/TCPClientConnectionSubsystem.h"

TCPClientConnectionSubsystem::TCPClientConnectionSubsystem() = default;

const char* TCPClientConnectionSubsystem::name() const { return "TCPClientConnection_subsystem"; }

void TCPClientConnectionSubsystem::initialize(Poco::Util::Application&) {}

void TCPClientConnectionSubsystem::uninitialize() {}
