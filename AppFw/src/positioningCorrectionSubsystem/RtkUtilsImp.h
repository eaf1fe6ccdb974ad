#pragma once

#include <memory>

#include "app/RtkUtils.h"
#include "ephemeris/SvEphManager.h"
#include "positioningCorrectionSubsystem/SvPosData.h"

// The RTK application's ephemeris service over the receiver's broadcast store.
class RtkUtilsImp : public RtkUtils {
  public:
    explicit RtkUtilsImp(const std::shared_ptr<SvEphManager>& store) : store(store) {}

    void synchPosData(RecState& epoch, RecState& partner) override;
    void getPreciseClockJumps(int, const RecState&, ClockJumps&) override {}
    int prepareSvPos(int, TYPES::SysType, double, int, double, int, Vect3d&, Vect3d&, double&, double&) override {
        return 0;
    }

    // Satellite state at the GPS time `obsTime` less the travel time; 0, 1 without ephemeris, or
    // the store's status.
    int svPos(SatSys sys, int number, const util::DateTime& obsTime, int leapSeconds, double travelTime,
              SvPosDataOut& out, int iod) const;
    // One record's position and clock; a record without pseudorange loses its position data (a
    // `measType` of 2 takes no travel time).
    int packSvPos(SatSys sys, int number, const util::DateTime& obsTime, int leapSeconds, SatObsState& sat,
                  int measType, int iod) const;
    // `sat` onto the issue of `partnerSat`; a pair left without a common issue loses both positions.
    void synchSvPos(SatSys sys, int number, const util::DateTime& obsTime, int leapSeconds, int measType,
                    SatObsState& sat, SatObsState& partnerSat) const;

  private:
    std::shared_ptr<SvEphManager> store;
};
