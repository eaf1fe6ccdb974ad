// Fuzz target: the receiver's own air records and position texts, which arrive from other
// devices or from the settings. The first byte picks the reader: 0 the EIR record, 1 the FL2
// broadcast record, 2 a latitude or longitude item, 3 a position setting. A record that reads
// must write back and read again to the same fields.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bluetoothSubsystem/BleFL2ExtAdvData.h"
#include "bluetoothSubsystem/BtEirData.h"
#include "bluetoothSubsystem/FarselPosition.h"

namespace {

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

void eir(const std::vector<std::uint8_t>& air) {
    zek::bluetooth::BtEirData first;
    if (!first.parseFromArray(air.data(), static_cast<unsigned>(air.size()))) {
        return;
    }
    std::vector<std::uint8_t> out(zek::bluetooth::BtEirData::kSize);
    unsigned size = static_cast<unsigned>(out.size());
    // What was read from at most 240 bytes always fits again.
    if (!first.serializeToArray(out.data(), &size)) {
        __builtin_trap();
    }
    out.resize(size);
    zek::bluetooth::BtEirData second;
    if (!second.parseFromArray(out.data(), size) || second.name != first.name ||
        second.baseFlag != first.baseFlag || second.comment != first.comment || second.id != first.id ||
        second.marker != first.marker || second.freeSlots != first.freeSlots || !second.hasMakerRecord()) {
        __builtin_trap();
    }
    for (int i = 0; i < 3; ++i) {
        if (!sameBits(second.currentPosition[i], first.currentPosition[i]) ||
            !sameBits(second.basePosition[i], first.basePosition[i])) {
            __builtin_trap();
        }
    }
}

void fl2(const std::vector<std::uint8_t>& air) {
    zek::bluetooth::ble::BleFL2ExtAdvData first;
    if (!first.parseFromArray(air.data(), static_cast<unsigned>(air.size()))) {
        return;
    }
    for (double v : first.position) {
        if (std::isnan(v)) __builtin_trap();
    }
    std::vector<std::uint8_t> out(512);
    unsigned size = static_cast<unsigned>(out.size());
    if (first.comment.size() <= 198 && !first.serializeToArray(out.data(), &size)) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // An exact-size copy, so that a read past the end is caught.
    const std::vector<std::uint8_t> rest(data + 1, data + size);
    const std::string text(rest.begin(), rest.end());
    switch (data[0] % 4) {
        case 0: eir(rest); break;
        case 1: fl2(rest); break;
        case 2: {
            const double v = zek::bluetooth::wgs84dmsToRad(text);
            if (!std::isfinite(v)) __builtin_trap();
            break;
        }
        default: {
            double lat = 0, lon = 0, h = 0;
            zek::bluetooth::parseGeoPosition(text, lat, lon, h);
            if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(h)) __builtin_trap();
            break;
        }
    }
    return 0;
}
