#pragma once

#include "imuSubsystem/tools/xmatrix2.h"

// Local east-north-up frame tied to an ECEF origin.
class ENUframe {
public:
    ENUframe();
    explicit ENUframe(const double* ecef);

    void setOrigin(const double* ecef);
    IMatrix<3, 1> getEnuCoord(const double* ecef) const;
    IMatrix<3, 1> getEnuCoord(const IMatrix<3, 1>& ecef) const;
    IMatrix<3, 1> getEnuVelocity(const float* v) const;
    IMatrix<3, 1> getEnuVelocity(const IMatrix<3, 1>& v) const;
    void getECEFCoord(const IMatrix<3, 1>& enu, double* ecef) const;
    void getLLACoord(const IMatrix<3, 1>& enu, double* lla) const;
    IMatrix<3, 1> getECEFVelocity(const IMatrix<3, 1>& v) const;

    unsigned char originSet = 0;
    double originLLA[3] = {0, 0, 0};
    Qua qEnu2Ecef;
    Qua qEcef2Enu;
    IMatrix<3, 3> R_e2n;
    IMatrix<3, 3> R_n2e;
    double originEcef[3] = {0, 0, 0};
};

// A frame that follows the vehicle: the origin moves once it is 500 m behind, checked every 2501 calls.
class ENUTracker {
public:
    ENUTracker() = default;
    void reset();
    void reset(const IMatrix<3, 1>& ecef);
    // True when the origin moved.
    bool etUpdate(const IMatrix<3, 1>& ecef);

    ENUframe frame;
    int countdown = 0;
    double lastOrigin[3] = {0, 0, 0};
};
