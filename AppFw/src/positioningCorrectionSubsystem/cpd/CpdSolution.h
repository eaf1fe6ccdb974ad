#pragma once

#include <cstdint>

#include "mathlib/3dUtil.h"
#include "positioningCorrectionSubsystem/cpd/CpdTypes.h"

class RecState;
namespace UserData {
class DataOut;
}

// The signals the engine used per satellite: bit 0 first band C, 1 first band P, 2 second band P,
// 3 second band C, 4 third band C; bit 5 used but not allowed by the caller; bit 6 excluded.
class CpdSvInfo {
  public:
    static constexpr uint8_t kSignals = 0x1f;
    static constexpr uint8_t kNotAllowed = 0x20;
    static constexpr uint8_t kExcluded = 0x40;

    void reset();
    void exclude(const CpdSv& sv);
    uint8_t get(const CpdSv& sv) const { return sv.valid() ? info[sv.id()] : 0; }
    void orWith(const CpdSv& sv, uint8_t bits) {
        if (sv.valid())
            info[sv.id()] |= bits;
    }
    int countOfUsed(CpdSv::Sys sys) const;
    bool isUsedSat(const CpdSv& sv) const;
    bool isSvExcl(const CpdSv&) const { return false; }
    static bool used(uint8_t b) { return (b & kSignals) != 0 && (b & kNotAllowed) == 0; }

  private:
    uint8_t info[CpdSv::kMaxId + 1] = {};
};

// The caller's side information of a solution.
struct SolutionInfo {
    SolutionInfo() { reset(); }
    void reset();

    int32_t leading[2] = {};
    int32_t refIdSign = -1;  // not negative: the engine's reference station id is taken
    uint8_t bPosType = 0;
    char epoch[128] = {};
    uint16_t flags = 0;
    int32_t trailing[2] = {-1, -1};
};

struct VeloData {
    bool valid = false;
    bool flagged = false;
    double velocity[3] = {};
    float accuracy[8] = {};
};

namespace Cpd {

// Symmetric 3x3 ECEF covariance, lower triangle row by row: xx, xy, yy, xz, yz, zz.
struct SMat {
    double v[6] = {};
};

// One RTK result as the positioning subsystem keeps it.
struct Solution {
    enum Type : int32_t { NONE = 0, FLOAT = 1, FIXED = 2, CODE = 3 };
    static constexpr int kSystems = 7;  // GPS, GLONASS, SBAS, QZSS, BeiDou, Galileo, NavIC
    static int covAt(int r, int c) { return r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r; }

    void reset();
    void drReset(int gpsTimeMs, const Vect3d& position, const Vect3d& vector);
    int countOfUsedSats(CpdSv::Sys sys) const { return SVInfo.countOfUsed(sys); }
    int countOfUsedSats() const;
    bool isUsedSat(const CpdSv& sv) const { return SVInfo.isUsedSat(sv); }
    void Copy(const Solution& other) { *this = other; }
    void Print() const;

    int32_t id = 0;
    int32_t gpsTime = 0;
    char epoch[128] = {};
    Type type = NONE;
    int32_t used[kSystems] = {};
    Vect3d rPos, bPos, bARP;
    Vect3d baseline[2];
    uint8_t bPosType = 0;
    uint8_t basePosValid = 0;
    Vect3d velocity[2];
    double pdop = 0.0, hdop = 0.0;
    int32_t reliability = 0;  // per cent
    float confidence = 0.0f;
    float confidencePct = 0.0f;
    double CovPos[10] = {};
    float accuracy[8] = {};
    float accuracyExtra[2] = {};
    uint8_t accuracyFilled = 0;
    double dpVariance = 0.0;
    double velocityCov[10] = {};
    float fAgeGPS = 0.0f;
    int32_t copyOnly = 0;
    int16_t refStationId = -1;
    uint8_t headingByte = 0;
    double callerValues[6] = {};
    uint8_t callerBytes[2] = {};
    uint16_t status = 0;
    uint8_t statusBytes[2] = {};
    int32_t callerValue = -1;
    uint8_t drResetFlag = 0;
    Vect3d drResetPos;
    uint8_t vectorPresent = 0;
    Vect3d vector;
    uint8_t engineByte = 0;
    int32_t gpsTimeCopy = 0;
    Type typeCopy = NONE;
    CpdSvInfo SVInfo;
};

}  // namespace Cpd

// A position covariance in the order of the SBF position-covariance block: xx, yy, zz, clock, xy,
// xz, x-clock, yz, y-clock, z-clock.
struct COV_PARAMS {
    float v[10] = {};
};

// Rotation from ECEF to north, east, up at a latitude and longitude (radians).
class CpdTransform {
  public:
    void init(double latitude, double longitude);
    void get(const Cpd::SMat& cov, double& n, double& e, double& u) const;
    void get(const COV_PARAMS& cov, double& n, double& e, double& u) const;
    double getCov12(const Cpd::SMat& cov) const;
    void xyz2lla(const double* v, double* out) const;

  private:
    double N[3] = {}, E[3] = {}, U[3] = {};
};

// Turns the engine's output into the solution record it is bound to.
class SolutionManager {
  public:
    explicit SolutionManager(Cpd::Solution* solution) : sol(solution) {}
    void fillSolution(const RecState& state, int ageMs, UserData::DataOut& out, SolutionInfo& info, int value,
                      const Vect3d* vector, CpdSvInfo* allowed);
    void DataOut2Solution(UserData::DataOut& out, const int* glonassChannels, CpdSvInfo* allowed);
    void updateHeading(const Vect3d& position, bool withVector, const Vect3d& vector);
    void updateVelo(const VeloData& v);
    // Status word from the caller's flags, the engine's flags and the solution type.
    static uint16_t statusWord(uint16_t infoFlags, uint32_t engineFlags, Cpd::Solution::Type type);

  private:
    Cpd::Solution* sol;
};
