#pragma once

#include <atomic>
#include <cstdint>

#include "mathlib/3dUtil.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamFilters.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamTypes.h"
#include "util/BitFields.h"

struct NBEAM_PARAMS;

// The status of the sensor's last record, read by the ND message and the combination.
class NBeamAux {
  public:
    static constexpr double kNoAngle = 1.9e20;

    NBeamAux() = default;
    std::uint8_t errInfo() const;
    bool chanChanged(int index) const;
    void update(Ndata& nd);

    std::uint8_t trBatInf = 0;
    std::uint8_t rcvBatInf = 0;
    std::uint8_t errInf = 0;
    std::uint8_t channel = 0;
    double angle = kNoAngle;
    std::uint8_t id = 0;
    mutable MutexUtil mutex;
    bool chanChangedFlags[4] = {};
    std::uint8_t lastChannel[4] = {};
};

extern NBeamAux nbAux;

// The working object of the laser aid: takes the sensor's records, chooses and commands the
// transmitter, turns beam angles into an aided position and calibrates transmitter positions.
class NBeamClient {
  public:
    NBeamClient(NBEAM_PARAMS& params, NBeamAux& aux);
    NBeamClient(const NBeamClient&) = delete;
    NBeamClient& operator=(const NBeamClient&) = delete;

    // ---- transmitter selection and sensor commands
    void setSensor(NBeamSensor* sensor);
    std::uint8_t getId() const;
    void sendId(int index) const;
    void sendAutoId() const;
    std::uint8_t sendSwitchIdAng(std::uint8_t index, std::uint8_t trackedIndex, double* azimuths) const;
    std::uint64_t sendToSensor(int port, const char* bytes, std::uint64_t length) const;
    static std::uint8_t cs(const std::uint8_t* bytes, int length);
    double nrms2(const Vect3d& a, const Vect3d& b, bool noFloor, bool isChosen) const;
    int selectId(const Vect3d& rover);
    void updateId();
    void updateCurOffsets(int index);
    void setOffsetsAndId(double o0, double o1, double o2, std::uint8_t index);
    void setIsEvent(bool on);
    bool getIsEvent() const;

    // ---- height computation
    void update(double t, Ndata& nd, bool useCorr);
    void setMeasNR(float first, float second, float third);
    int combine(Vect3d& pos, double (&cov)[3][3], double t, NBeamSol& sol, bool extrap);
    int apply(Vect3d& pos, const Vect3d& site, NBeamSol& sol, double t, double (&cov)[3][3], int index);
    void offsetsPrepare(const Vect3d& site, Vect3d& out) const;
    void pldComp(bool enabled, double a, double b, const Vect3d& pos, bool floatOrFixed);
    void pldApply(Ndata& nd) const;
    void clearAngleCorr();
    NBeamAux& auxRecord() { return aux; }

    // ---- transmitter calibration
    void transmCalib(double t, bool fixed, const Vect3d& pos, double covTrace);
    void calibration(unsigned d);
    double calcFI(const Vect3d& x, Vect3d& grad, MatNB& H, unsigned d);

    // The select text for transmitter index 0 to 3, CR LF included (16 bytes).
    static void selectText(int index, char (&out)[17]);
    // The azimuth hint for whole degrees 0 to 360, CR LF included (18 bytes).
    static void azimuthText(int degrees, char (&out)[19]);
    static constexpr const char* kAutoText = "%NSP>R%a,F,@FB\r\n";

  private:
    // Raises a status code into sol (errInf and status).
    static void raise(NBeamSol& sol, std::uint8_t code);
    // The position of transmitter index i as `cur` chooses it.
    Vect3d sitePosition(int index) const;
    // Number of calibration sites in use, never more than the site tables hold.
    unsigned siteCount() const;
    void bridge(Vect3d& pos, const Vect3d& site, NBeamSol& sol, int n);

    NBEAM_PARAMS& params;
    NBeamAux& aux;
    MatNB clbNormal{3, 3};
    MatNB clbFactor{3, 3};
    MatNB clbStep{3, 1};
    MatNB clbCovariance{3, 3};
    std::int32_t lastId = -1;
    double lastNAlt = 0.0;
    double bridgeCorr = 0.0;
    // Written on the sensor thread, read on the epoch thread.
    std::atomic<std::int32_t> searchStep{0};
    std::atomic<std::uint64_t> missCount{0};
    std::atomic<std::uint64_t> validCount{0};
    std::atomic<std::int32_t> chosenId{-1};
    // The last select text reached the sensor.
    mutable std::atomic<bool> selectWritten{false};
    Vect3d siteUp[10];
    mutable MutexUtil corrMutex;
    float measNR[3] = {0.0f, 0.0f, 0.0f};
    mutable MutexUtil nrMutex;
    Vect3d curOffsets;
    NBeamKF coordKF[3];
    NBeamAKF angleKF[4];
    Vect3d txInfo[4];
    mutable MutexUtil sensorMutex;
    std::uint8_t sensorId = 255;
    bool isEvent = false;
    double angleCorr[4] = {0.0, 0.0, 0.0, 0.0};
    NBeamSensor* sensor = nullptr;

    friend class NBeamClientProbe;
};
