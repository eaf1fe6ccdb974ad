#pragma once

#include <cstdint>

#include "gnx/ionosphere/gnx_IonosphereModel.h"

namespace gnx {

// Broadcast ionosphere parameters in the units of the GPS navigation message (seconds, semicircles).
struct KlobucharParameters {
    std::uint32_t timeOfWeek = 0;
    std::uint16_t weekNumber = 0;
    float alpha[4] = {0, 0, 0, 0};
    float beta[4] = {0, 0, 0, 0};
};

// The GPS broadcast (Klobuchar) model.
class IonosphereModel_Klobuchar : public IonosphereModel, public KlobucharParameters {
public:
    IonosphereModel& withTime(Time t) override;
    IonosphereModel& withReceiver(const phx::PosXYZ& receiver) override;
    IonosphereModel_Klobuchar& withParameters(const KlobucharParameters& p);

    double atSatellite(const phx::PosXYZ& satellite) const override;
    double atDirection(const phx::VecXYZ& direction) const override;
    double atDirection(const phx::VecENU& direction) const override;
    double atDirection(const phx::VecDEA& direction) const override;

    // Delay in metres on GPS L1 for a direction given as elevation and azimuth (east towards north).
    double evaluate(const phx::VecDEA& direction) const;

    phx::Affine3d<phx::XYZ, phx::ENU> affine{};
    double phi_u = 0.0;  // receiver latitude, semicircles
    double lam_u = 0.0;  // receiver longitude, semicircles
    double timeGPS = 0.0;
};

}  // namespace gnx
