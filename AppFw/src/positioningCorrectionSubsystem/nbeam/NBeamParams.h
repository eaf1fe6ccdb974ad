#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace Poco {
class Logger;
}

namespace nbeam {
inline constexpr unsigned kIdCount = 4;
inline constexpr unsigned kSiteCount = 10;
}  // namespace nbeam

// Everything the laser height aid keeps between epochs and across restarts: the user's settings,
// the transmitter and site positions, the calibration state and the height bridging state. One
// instance (NBeamParams), guarded by NBeamParamsMutex.
struct NBEAM_PARAMS {
    NBEAM_PARAMS() { reset(); }
    void reset();
    // Ends bridging; the caller holds NBeamParamsMutex.
    void resetBridge();
    // The saves take NBeamParamsMutex themselves: release it before calling them.
    int save() const;
    int saveState(unsigned id, unsigned site) const;
    int saveCalibration(unsigned id) const;
    int lock();
    int unlock();

    double tcor;
    double gain;
    double angles[3];
    double rollpitchyaw[3];
    std::uint8_t id;
    std::uint8_t any;
    double wait[2];
    bool bridging;
    float jumpValue;
    bool velsubst;
    std::int32_t jumpNid;
    std::uint32_t type;
    double nbridgeXyz[3];
    double njumpLength;
    float pen;
    float gpsdw;
    bool clbFixed;
    bool af;
    double slfXyz[nbeam::kIdCount][3];
    double fixXyz[nbeam::kIdCount][3];
    std::uint8_t cur;
    bool mode;
    bool clbRun[nbeam::kIdCount];
    std::uint8_t clbNsite;
    std::int32_t clbNum;
    std::int32_t clbNumc[nbeam::kIdCount][nbeam::kSiteCount];
    bool clbStart[nbeam::kIdCount][nbeam::kSiteCount];
    bool clbStatus[nbeam::kIdCount][nbeam::kSiteCount];
    double vrms[nbeam::kIdCount];
    double hrms[nbeam::kIdCount];
    double siteXyz[nbeam::kIdCount][nbeam::kSiteCount][3];
    float clbSigma[nbeam::kIdCount][nbeam::kSiteCount];
    double clbTet[nbeam::kIdCount][nbeam::kSiteCount];
    std::uint8_t event;
    std::uint8_t port;
    std::uint8_t list;
    float zoff;
    bool surv;
    bool thrblock;
    double thr;
    double hthr;
    double angthr;
    double extthr;
    bool clbVert;
    bool extr;
    bool extrh;
    bool modgga;
    bool mod2gga;
    bool chngga;
    double maxage;
};

extern NBEAM_PARAMS NBeamParams;
extern std::mutex NBeamParamsMutex;
// Sensor selector 0 to 2, written under NBeamParamsMutex; while not 0 the sensor's measurement
// messages are ignored. Atomic so a reader outside the mutex never sees it torn.
extern std::atomic<int> sensorIdMc;

// Moves the record between memory and the configuration store; each takes NBeamParamsMutex for
// its whole run and returns 0 or the TOLK error number of the first key that failed.
int loadParams(NBEAM_PARAMS& params, Poco::Logger* logger);
int saveParams(const NBEAM_PARAMS& params, Poco::Logger* logger);
int saveState(const NBEAM_PARAMS& params, unsigned id, unsigned site, Poco::Logger* logger);
int saveCalibration(const NBEAM_PARAMS& params, unsigned id, Poco::Logger* logger);

int nv_writeNBeam(const NBEAM_PARAMS* params);
int nv_writeNBeamState(const NBEAM_PARAMS* params, unsigned id, unsigned site);
int nv_writeNBeamCalibration(const NBEAM_PARAMS* params, unsigned id);
int nv_lockNBeam();
int nv_unlockNBeam();
