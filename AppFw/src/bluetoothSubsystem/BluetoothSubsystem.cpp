#include "bluetoothSubsystem/BluetoothSubsystem.h"

BluetoothSubsystem::BluetoothSubsystem() = default;

const char* BluetoothSubsystem::name() const { return "BluetoothSubsystem"; }

void BluetoothSubsystem::initialize(Poco::Util::Application&) {}

void BluetoothSubsystem::uninitialize() {}

std::string BluetoothSubsystem::getPaState() const { return {}; }
