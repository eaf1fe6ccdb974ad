#include "connections/SerialConnectionSubsystem.h"

SerialConnectionSubsystem::SerialConnectionSubsystem() = default;

const char* SerialConnectionSubsystem::name() const { return "SerialConnectionSubsystem"; }

void SerialConnectionSubsystem::initialize(Poco::Util::Application&) {}

void SerialConnectionSubsystem::uninitialize() {}
