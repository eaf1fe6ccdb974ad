#pragma once

#include <cstdint>

#include "imuSubsystem/tools/xmatrix2.h"

// WGS-84 geodesy, local-frame rotations, gravity and small numeric helpers of the engine.
// ECEF (x, y, z) in metres; geodetic (latitude, longitude, height) in radians and metres.

void ecef2LLA(double* xyz, double* lla);
int ecef2LLAcombi(double* xyz, double* lla);
int ecef2LLA_Note_755_1(double* xyz, double* lla);
void ecef2LLArtk(const double* xyz, double* lla);
void LLA2ecef(double* lla, double* xyz);
void ecef2ENURotation(double* xyz, IMatrix<3, 3>& R);
void LLA2ENURotation(double* lla, IMatrix<3, 3>& R);
void ecef2NEDRotation(double* xyz, IMatrix<3, 3>& R);
void ENU2NED(const IMatrix<3, 1>& enu, IMatrix<3, 1>& ned);
void recalcCoordinatesCovMatrixfromECEFtoLLA(IMatrix<3, 1>& xyz, IMatrix<3, 1>& lla, IMatrix<3, 3>& cEcef,
                                             IMatrix<3, 3>& cLla);
void recalcCovMatrixfromECEFtoENU(IMatrix<3, 3>& R, IMatrix<3, 3>& cEcef, IMatrix<3, 3>& cEnu);
double normalgravity(double latitude, double height);

// Nearest integer; an exact half goes down (2.5 -> 2, -2.5 -> -3).
std::int32_t roundX(double x);
std::int64_t roundXL(long double x);
double paraint(double h, double y0, double y1, double y2);
double linInterp(long long x0, long long x1, long long x, double y0, double y1);
double linInterp(double x0, double x1, double x, double y0, double y1);
IMatrix<3, 1> linInterp(const IMatrix<3, 1>& a, const IMatrix<3, 1>& b, double k);
void linear_appr(double* x, double* y, int n, double* out);
void parabola_appr(double* x, double* y, int n, double* out);
void logSpace(double* values, int n, double a, double b);
double rand1();
double rand2();
double randgauss();
double randgauss(double sigma);
// True only for the bit pattern 0x7FC00000, the marker of a missing value.
bool rcvIsNan(float x);
long long findClosestPoint_1(long long i1, long long i2, double* v, double x);

// Calibration of one IMU sensor as the IMU driver reports it.
struct XMImuSensorCalibParameters {
    bool thermoModelValidFlag = false;
    double thermoModelMinTemperature = -40.0;
    double thermoModelMaxTemperature = 100.0;
    double thermoModelCoefs[3][4] = {};
    bool misalignmentValidFlag = false;
    double misalignmentDcm[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    void init() { *this = XMImuSensorCalibParameters(); }
};
