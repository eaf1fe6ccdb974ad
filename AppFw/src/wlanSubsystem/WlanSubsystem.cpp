#include "wlanSubsystem/WlanSubsystem.h"

WlanSubsystem::WlanSubsystem() = default;

const char* WlanSubsystem::name() const { return "WlanSubsystem"; }

void WlanSubsystem::initialize(Poco::Util::Application&) {}

void WlanSubsystem::uninitialize() {}
