// libFuzzer target: the non-volatile file restored from random contents at open, then the beam
// table and the station list read back.
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "positioningCorrectionSubsystem/fuzz/LbandFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lbandfuzz::makeRoot();
    auto* env = LBAND::VeriposGnssReceiver::getInstance();
    {
        std::ofstream out(env->nvFilePath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static lbandfuzz::OpenedDecoder::Area* area = new lbandfuzz::OpenedDecoder::Area();
    std::uintptr_t environment = 0;
    std::size_t areaSize = sizeof area->bytes;
    wadiff_s* h = wadiff_open(reinterpret_cast<wadenv_s*>(&environment), area->bytes, &areaSize);
    if (h == nullptr)
        return 0;
    beamTable_s table;
    wadiff_getBeamTable(h, &table);
    wadiff_setUsedBeam(h, &table.row[size % 16]);
    char list[2048];
    wadiff_getStationList(h, list, sizeof list);
    return 0;
}
