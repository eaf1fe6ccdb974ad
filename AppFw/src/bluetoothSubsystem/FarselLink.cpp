// The long-range link's side of the subsystem. Until its handshake is built no channel-2 link is
// authorised, so no long-range data reach the ports, and the receiver's own EIR is not published.
#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "bluetoothSubsystem/FarselPosition.h"

void BluetoothSubsystem::onPortStatus(std::uint16_t, unsigned) {}

void BluetoothSubsystem::startFarselHandshake(std::uint16_t, bool) {}

void BluetoothSubsystem::stopFarselHandshake(std::uint16_t, bool) {}

void BluetoothSubsystem::onFarselDataSvc(std::uint16_t, const std::uint8_t*, unsigned) {}

void BluetoothSubsystem::onFarselDataClient(std::uint16_t, const std::uint8_t*, unsigned) {}

void BluetoothSubsystem::updateEirData() {}

bool BluetoothSubsystem::parseGeoPosition(const std::string& text, double& lat, double& lon, double& height) {
    return zek::bluetooth::parseGeoPosition(text, lat, lon, height);
}


