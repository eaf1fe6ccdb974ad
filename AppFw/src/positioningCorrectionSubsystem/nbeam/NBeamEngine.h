#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <Poco/AutoPtr.h>
#include <Poco/Timestamp.h>

#include "connections/ConnectionTypes.h"
#include "mathlib/3dUtil.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamClient.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamDecoder.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamTypes.h"
#include "sbfSubsystem/SbfNotification.h"

namespace Cpd {
struct Solution;
}
namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco

// The position fields of an SBF PVTCartesian block (revision 2), read field by field.
struct PVTCartesian_2_2_t {
    std::uint32_t TOW = 0xFFFFFFFF;
    std::uint16_t WNc = 0xFFFF;
    std::uint8_t Mode = 0;
    double X = 0.0, Y = 0.0, Z = 0.0;
    std::uint16_t ReferenceID = 0;
    std::uint16_t MeanCorrAge = 0;
    bool read(const std::vector<std::uint8_t>& block);
};

// The position covariance of an SBF PosCovCartesian block.
struct PosCovCartesian_1_0_t {
    std::uint32_t TOW = 0xFFFFFFFF;
    std::uint16_t WNc = 0xFFFF;
    std::uint8_t Mode = 0;
    float Cov_xx = 0, Cov_yy = 0, Cov_zz = 0, Cov_xy = 0, Cov_xz = 0, Cov_yz = 0;
    bool read(const std::vector<std::uint8_t>& block);
};

// The laser height aid: pairs each rover epoch's position with its covariance, has the client
// aid it, writes the aided values into the own RTK solution or into rebuilt SBF blocks, and posts
// the ND message.
class NBeamEngine {
  public:
    struct TimeData {
        std::uint32_t tow = 0xFFFFFFFF;
        std::uint16_t wnc = 0xFFFF;
        bool valid() const { return tow != 0xFFFFFFFF && wnc != 0xFFFF; }
        bool operator==(const TimeData& o) const { return tow == o.tow && wnc == o.wnc; }
    };
    struct CovRecord {
        TimeData time;
        double ecef[6] = {};  // xx, xy, xz, yy, yz, zz
        double neu[6] = {};   // (0,0), (0,1), (0,2), (1,1), (1,2), (2,2)
        std::int32_t solType = 0;
    };
    enum SolType : std::int32_t { NONE = 0, FLOAT = 1, FIXED = 2, CODED = 3 };

    NBeamEngine();
    virtual ~NBeamEngine();
    NBeamEngine(const NBeamEngine&) = delete;
    NBeamEngine& operator=(const NBeamEngine&) = delete;

    void init();
    void setNotifyClient(const std::shared_ptr<RvsDecoder::NotifyClient>& client);
    bool isModeOn() const;
    void updateMode();
    void updateCalibration(double a, double b);
    void updatePldCorrEnabled(bool on);
    ConnectionPORTS sensorPort() const { return sensorProxy->usedPort(); }
    void updateId();
    int getId() const;
    void decodeRvs(ConnectionPORTS port, std::string_view bytes);
    void processInternal(Cpd::Solution& solution, Poco::Timestamp stamp);
    SbfNotification::Ptr process(SbfNotification* n);
    void process(const PVTCartesian_2_2_t* b);
    void process(const PosCovCartesian_1_0_t* b);
    bool isEpochComplete() const;
    void releaseEpoch();
    void generateMessageND(const NBeamSol& sol, SolType type, Poco::Timestamp stamp);

    // SBF Mode to the engine's solution type.
    static SolType solTypeOfMode(std::uint8_t mode);
    // The ND text of one result (56 bytes), the sensor state read from `aux`.
    static std::string buildND(const NBeamSol& sol, SolType type, const NBeamAux& aux, double rawAngle);
    NBeamClient& nbClient() { return client; }

  private:
    void resetEpoch(bool keepCov);
    std::int64_t covDelta() const;
    SbfNotification::Ptr rebuilt(SbfNotification& n, std::vector<std::uint8_t> copy) const;
    // Common steps of the builders: time, revision and mode; false when the block passes as it is.
    bool accept(const std::vector<std::uint8_t>& block, const char* name, int idWord, bool quietMode) const;
    SbfNotification::Ptr buildPosCart(SbfNotification& n);
    SbfNotification::Ptr buildPosGeo(SbfNotification& n);
    SbfNotification::Ptr buildBaseVectorCart(SbfNotification& n);
    SbfNotification::Ptr buildPosCovCart(SbfNotification& n);
    SbfNotification::Ptr buildPosCovGeo(SbfNotification& n);
    SbfNotification::Ptr buildCopy(SbfNotification& n, const char* name);
    bool released(const std::vector<std::uint8_t>& block) const;

    TimeData releasedTime;
    CovRecord covRecord;
    TimeData epochTime;
    std::uint16_t refId = 0;
    Vect3d position;
    double positionLlh[3] = {};
    double positionDelta[3] = {};
    std::int32_t solType = NONE;
    std::uint32_t corrAgeMs = 0;
    CovRecord stagedCovRecord;
    NBeamSol sol;
    std::int64_t covAgeMs = 0;
    bool aidApplied = false;
    Poco::Logger& logger;
    RvsDecoder rvsDecoder;
    NBeamClient client;
    NBeamDecoder nbDecoder;
    double pldAngle0 = 0.0, pldAngle1 = 0.0;
    bool pldCompEnabled = false;
    std::unique_ptr<NBeamSensorProxy> sensorProxy;
    std::shared_ptr<zek::NotificationCenter> zekCenter;
    bool initialized = false;
    Poco::Timestamp lastBlockStamp;
    std::uint32_t epochClockMs = 0;
};
