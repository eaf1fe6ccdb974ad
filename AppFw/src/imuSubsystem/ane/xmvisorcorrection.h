#pragma once

#include <cstdint>

#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/ane/ximucfg.h"

// VHD pointing vector: in the IMU body frame from the calibration angles, in ENU from a solution.
IMatrix<3, 1> visorVectorInBF(double fi1, double fi2);
IMatrix<3, 1> visorVectorInENU(const XVisorData& vhd);
IMatrix<3, 1> visorAnglesFromDCM(const IMatrix<3, 3>& C);

// Heading and inclination of the visor heading device as a two-dimensional filter update; outliers are
// de-weighted, not dropped.
class XMVisorCorrection {
public:
    XMVisorCorrection(const XIMUCFG& config, NavState& state);

    void calibration(double a, double b);
    void vcInit();
    bool TOV(int time, bool flag);
    bool checkVisorSolution(const IMatrix<2, 1>& z, const IMatrix<2, 2>& R) const;
    static void correctVisorCovMatrix(IMatrix<2, 2>& R, const IMatrix<2, 1>& z);
    void vcUpdate(const XVisorData& vhd, const ENUframe& frame, bool floorRms);

    double dx[15] = {};
    double fi1 = 0.0;
    double fi2 = 0.0;
    NavState ownState;
    IMatrix<3, 1> vhdBF;
    IMatrix<3, 3> vhdBFCross;
    bool outlierFlag = false;
    bool correctionApplied = false;
    double headingRmsScale = 1.0;
    double inclinationRmsScale = 1.0;
    NavState& navState;
    const XIMUCFG& cfg;
    double s2ts = 0.0;
    bool vcInitFlag = false;
    double restartWindow = 1.0;
    int gateHoldCount = 0;
    std::uint8_t lastStatus = 0;
    int lastTime = 0;
    unsigned outlierCount = 0;
};
