#pragma once

#include <cstdint>

#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/ane/xmautonav.h"
#include "imuSubsystem/ane/xmekf2.h"
#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/ane/xmmotionindicator.h"
#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/ane/xmodometry.h"
#include "imuSubsystem/ane/xmrecords.h"
#include "imuSubsystem/ane/xmvisoralign.h"
#include "imuSubsystem/ane/xmvisorcorrection.h"
#include "imuSubsystem/ane/xmzscalefilter.h"

namespace xqm {
// Diagnostic record of one rounded epoch.
struct VisorSolution2 {
    std::uint32_t time;
    std::uint8_t solutionInfo;
    double pos[3];
    float velo[3];
    float q[4];
    float ba[3];
    float bg[3];
    float angularVelo[3];
    std::uint8_t navigatingFlag;
    float pDiag[15];
    float ekfCorrections[30];
    float vcCorrection[15];
    std::uint32_t flags;
    std::uint8_t msCode;
    float omega;
    float alpha;
    float plainSpeed;
    float zsfScale;
    float zsfScaleCov;
    float zsfHeading;
    float zsfHeadingCov;
    float zsfHeadingRate;
    std::int32_t solTime;
    std::uint8_t vhdAttValidFlag;
    float vhdAtt[5];
    std::int32_t gnssTime;
    std::uint8_t visorStatus;
    float visorAngles[2];
    float visorRms[2];
    double gnssPos[3];
    float gnssVelo[3];
    float gnssPosRms[3];
    float gnssVeloRms[3];
    std::uint8_t gnssSolType;
};
}  // namespace xqm

// The aided-navigation engine: bias estimation, calibration and alignment, then strapdown navigation
// corrected by GNSS, the VHD and odometers. Callers serialise every call.
class XMVEngine {
  public:
    enum XMVState : std::int32_t {
        idle = 0,
        init_state = 1,
        static_bias_est = 2,
        prestart_bias_est_wait_stop = 3,
        prestart_bias_est = 4,
        wait_stop = 5,
        alignment = 6,
        wait_start = 7,
        yaw_test = 8,
        calibration_1 = 9,
        calibration_2 = 10,
        working = 11,
        e_leveling = 12,
    };
    static const char* stateName(std::int32_t state);

    struct XMGnssSolState {
        std::int32_t ok = 0;
        double duration = 0.0;
    };

    // Mean of a 3-vector with sums of squares; past 50000 samples the sums fold into one sample.
    struct Accumulator {
        std::uint32_t count = 0;
        double sum[3] = {0, 0, 0};
        double sumSq[3] = {0, 0, 0};
        void clear();
        void add(const double* v);
        void mean(double* out) const;
    };

    explicit XMVEngine(XIMUCFG& config);

    void veReset();
    void veStart();
    void veStop();
    void vePrint();
    void imuData(const XMImuMeasurement& m);
    void inclData(const XMInclinometerMeasurement& m);
    void gpsData(const XMGnssMeasurement& m);
    void visorData(const XMVhdMeasurement& m);
    void odomData(const XMOdomMeasurement& m);
    void saveInfoInConfig();
    std::int32_t getCalibrationProgress() const { return calibrationProgress; }
    void makePrestartInit();
    void staticImuBiasesEstimation();
    void prestartImuBiasEstimation();
    void preprocessImuData();
    void preprocessInclData();
    void makeChecksForImuRangeExceed();
    void makeChecksForGnssOutage();
    void makeChecksForVhdOutage();
    void checkGnssSolState(XMGnssSolState& st, double& duration, int lastTs, int now, double step);
    void checkVhdSolState(int now, double step);
    void applyInRunStaticEstGyroBiasIfPossible();
    bool visorCalibration();
    void makeZsfUpdate();
    void startEkf();
    bool errorCheck(const char* file, unsigned line);
    void invalidateAllSolutions();
    void recoverFromOutage();

    // Solutions and increments.
    void fillIntegratedSolutionByNavState(XMIntegratedSolution& sol, const NavState& n);
    void updateInstantIntegratedSolution();
    void updateRoundedNavState(int t);
    void updateRoundedIntegratedSolution(int t);
    void updateDemoComplexSol3D(int t);
    void updateInertialIncrementsData(int t);
    void getInertialIncrementsData(XMInertialIncrementsData& out) const { out = incData; }
    void getDemoComplexSol3D(XMDemoComplexSol3D& out) const { out = demoSol; }
    int getVisorSolution(long& time, double& heading, double& inclination, double& spin, double& headingRms,
                         double& inclinationRms, double& spinRms, double& headingRate) const;
    int getCurrentVisorSolution(long& time, double& heading, double& inclination, double& spin,
                                double& headingRms, double& inclinationRms, double& spinRms,
                                double& headingRate, double* angularVelo) const;
    int getSolution2(xqm::VisorSolution2& out, int t) const;

    XMVState getState() const { return state; }

    XIMUCFG& cfg;
    NavState s;
    NavState roundedNavState;
    AutoNav2 nav;
    EKF2 ekf;
    XMVisorCorrection vc;
    ZScaleFilter zsf;
    XMOdomCorrection odc;
    XMOdomParamsEst ope;
    MotionIndicator mi;
    XMVisorAlign va;
    XMElevel elvl;
    ENUframe uframe;
    ENUTracker tracker;

    XMVState state = idle;
    XMGnssSolState gnssSolState;
    XMGnssSolState rtkFixedSolState;
    XMGnssSolState vhdSolState;
    std::int32_t lastGnssTs = 0;
    std::int32_t lastRtkFixedTs = 0;
    std::int32_t lastVhdTs = 0;
    std::uint32_t gnssCounter = 0;
    std::uint32_t visorCounter = 0;
    std::uint32_t sampleCounter = 0;
    std::uint32_t lastPrintedSampleCounter = 0;
    std::int32_t calibrationProgress = -1;
    std::uint8_t calibStagesNumber = 0;
    std::uint8_t calibStage = 0;
    std::uint8_t needCalibrationStage1Flag = 0;
    std::uint8_t needCalibrationStage2Flag = 0;
    std::int32_t lastProgressTs = 0;
    Accumulator accAccumulator;
    Accumulator gyroAccumulator;
    XMRunningMean3 visorVectorAccumulator;
    double x1 = 0, x2 = 0, fi1 = 0, fi2 = 0;
    std::uint8_t needSaveConfigFlag = 0;
    std::uint8_t needCollectAndSaveConfigFlag = 0;
    XIMUData imu{};
    XInclinometerData incl{};
    XGPSData gps{};
    XVisorData visor{};
    XOdomData odom[NavState::kOdomChannels]{};
    IMatrix<3, 3> accDcm;
    IMatrix<3, 3> gyroDcm;
    IMatrix<3, 3> inclDcm;
    IMatrix<3, 3> vehicleDcm;
    double gpsImuLeverArm[3] = {0, 0, 0};
    double accMaxValue_mpss = 0.0;
    double gyroMaxValue_rps = 0.0;
    IMatrix<3, 3> imuToVisorDcm;
    IMatrix<3, 1> visorVectorBF;
    XMIntegratedSolution instantSolution{};
    XMIntegratedSolution roundedSolution{};
    XMInertialIncrementsData incData{};
    XMDemoComplexSol3D demoSol{};

  private:
    void changeEngineState(XMVState to);
    bool navigating() const { return state == calibration_1 || state == calibration_2 || state == working; }
    bool visorPresentedAndEnabled() const;
    bool zsfFlagsSet() const;
    void finishCalibration(const char* line, int time);
    int readVisorSolution(const XMIntegratedSolution& r, long& time, double& heading, double& inclination,
                          double& spin, double& headingRms, double& inclinationRms, double& spinRms,
                          double& headingRate) const;
};
