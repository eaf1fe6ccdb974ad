#pragma once

#include <cstdint>
#include <string>

#include "imuSubsystem/api/dtilt.h"
#include "util/deferredProcedureCall/DeferredProcedureCall.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace TOLK {

// "dt": the tilt solution without the GNSS position (48 bytes).
struct DynTiltData : IZekMsgType {
    std::uint32_t timeOfDay = 0;
    std::uint8_t mode = 0;
    std::uint8_t state = 0;
    std::uint32_t events = 0;
    std::uint8_t attitudeValid = 0;
    float q[4] = {0, 0, 0, 0};
    float qRmse[3] = {0, 0, 0};
    std::uint8_t opAreaValid = 0;
    float opAreaLat = 0;
    float opAreaLon = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const;
};

// "DT": the tilt solution with the GNSS position it was computed for (85 bytes).
struct DynTiltExtData : IZekMsgType {
    DynTiltData tilt;
    std::uint8_t gnssPosType = 0;
    double gnssPos[3] = {0, 0, 0};
    float gnssPosRmse[3] = {0, 0, 0};
    unsigned char cs = 0;
    void appendTo(std::string& out) const;
};

class dtZekMsg : public AbstractZekMsgType<DynTiltData>::FixDataZekMsgType {
  public:
    dtZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_dt) {}
};

class DTZekMsg : public AbstractZekMsgType<DynTiltExtData>::FixDataZekMsgType {
  public:
    DTZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_DT) {}
};

}  // namespace TOLK

// The engine's solution output: queues a copy for the publisher thread, which frames and posts
// "dt" and "DT". A publisher that has taken none of the waiting solutions for the stall time has
// stopped, and ends the process; one that is only behind catches up, however deep its queue.
void PublishImuMsg(const XMDynamicTiltSolution& solution);
constexpr int kDefaultDtStallAbortMs = 30000;
// The stall time (imu_config.DT_stall_abort_ms); a value not above 0 takes the default.
void setDtStallAbortMs(int ms);
// The publisher's handler: frames both messages and posts "dt", then "DT".
void ProcessImuMsg(const XMDynamicTiltSolution& solution);
std::string formatXMDynamicTiltSolution(const XMDynamicTiltSolution& s);
// The two frames of a solution, as ProcessImuMsg posts them.
void buildDtMessages(const XMDynamicTiltSolution& s, std::string& dt, std::string& DT);

DeferredProcedureCall<XMDynamicTiltSolution>& deferredDtPublisher();
// The GPS week of the GNSS epochs the solutions belong to (the GNSS intake's PVTCartesian), so that
// "DT" carries its epoch's time stamp; 0: the system clock's week.
void setDtGnssWeek(std::uint32_t week);
