#pragma once

#include "mathlib/3dUtil.h"
#include "zest/zest/gnx/troposphere/mmtp_TroposphereModel.h"
#include "ztk/main/ztk/measurements/collections/PhaseCenterVariation.h"

namespace mm {

// The receiver of the measurement model: position and local frame, clock, a-priori troposphere and the
// antenna offsets and variations per system and band.
struct ReceiverData {
    ReceiverData();
    ReceiverData(ReceiverData const&) = delete;
    ReceiverData& operator=(ReceiverData const&) = delete;

    // Position, local frame, troposphere and ECEF antenna offsets for position p.
    void update(Vect3d const& p);

    mmtp::GPTModel gpt;
    int keepPosition = 0;
    double clockError = 0.0;
    int dayOfYear = 0;
    int epochTime = 0;
    int gpsWeek = 0;
    double epochSeconds = 0.0;
    double zenithTroposphere = 0.0;
    bool externalTroposphereValid = false;
    double troposphereSigma = 1.0;
    Vect3d position;
    Vect3d velocity;
    Vect3d geodetic;
    Vect3d north, east, up;
    mmtp::TroposphereDelayModel* troposphereModel = nullptr;
    int aidTime = 0;
    Vect3d aidDisplacement;
    double aidVariance[3] = {0.0, 0.0, 0.0};
    unsigned char aidType = 0;
    unsigned char aidValid = 0;
    double phaseOffsetLocal[4][3][3] = {};
    double phaseOffset[4][3][3] = {};
    PhaseCenterVariation phaseCenterVariation[4][3];
    double codeOffsetLocal[4][3][3] = {};
    double codeOffset[4][3][3] = {};
    PhaseCenterVariation codePhaseCenterVariation[4][3];
};

}  // namespace mm
