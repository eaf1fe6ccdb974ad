#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "mathlib/3dUtil.h"

class SbfNotification;
namespace Poco {
class Logger;
}

// An antenna as the position recalculation sees it. Offsets are north, east, up in metres.
struct AntennaParams {
    template <class T>
    struct Offset {
        T north = 0;
        T east = 0;
        T up = 0;
    };

    std::string name;
    Offset<double> markerOffset;  // the ARP's offset from the marker
    Offset<double> arpOffset;     // the phase centre's offset from the ARP
};

// Moves the module's marker positions (PVTCartesian and PVTGeodetic, revision 2) to the antenna
// phase centre, in place, before the engines and the converters see them.
class PosRecalculationEngine {
  public:
    PosRecalculationEngine();

    // Re-reads the antenna from par.ref.ant.*.
    void initialize();
    static void readAntennaParamsXML(AntennaParams::Offset<double>& markerOffset,
                                     AntennaParams::Offset<double>& arpOffset, std::string& name);
    // Not locked: for set-up, where no recalculation runs at the same time.
    void setMarkerOffset(const AntennaParams::Offset<double>& offset) { _antenna.markerOffset = offset; }
    void setArpOffset(const AntennaParams::Offset<double>& offset) { _antenna.arpOffset = offset; }
    void setAntennaName(std::string_view name);
    AntennaParams antenna() const;

    // Adds the summed offset, turned at the latitude and longitude of `llh`, to the ECEF `xyz`.
    void recalc(const Vect3d& llh, Vect3d& xyz) const;
    // Rewrites the position of a PVTCartesian or PVTGeodetic revision 2 block; every other block,
    // a block too short for its position and one whose position is do-not-use stay as they are.
    void recalcToPC(SbfNotification* notification) const;
    void recalcPosGeo(SbfNotification* notification) const;
    void recalcPosCart(SbfNotification* notification) const;

    // `xyz` moved by the summed offsets of `params`; the caller guards `params`.
    static void adjustToPhaseCenter(Poco::Logger& logger, const Vect3d& xyz, const AntennaParams& params, Vect3d& out);

  private:
    mutable std::mutex _mutex;
    AntennaParams _antenna;
};
