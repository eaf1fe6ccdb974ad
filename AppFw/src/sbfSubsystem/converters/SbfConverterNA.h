#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfNavConverter.h"

namespace TOLK {

// "NA" payload: a GLONASS almanac with the system time correction of GloTime (45 bytes).
struct GLOAlm : IZekMsgType {
    std::uint8_t sv = 0;
    std::int8_t frqNum = 0;
    std::int16_t dna = 0;
    float tlam = 0;
    std::uint8_t health = 0;
    float tauN = 0;
    double tauSys = std::numeric_limits<double>::quiet_NaN();  // until the first GloTime
    float ecc = 0, lambda = 0, argPer = 0, delT = 0, delTdt = 0, deli = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, sv);
        putI8(out, frqNum);
        putI16(out, dna);
        putF32(out, tlam);
        putU8(out, health);
        putF32(out, tauN);
        putF64(out, tauSys);
        for (float v : {ecc, lambda, argPer, delT, delTdt, deli})
            putF32(out, v);
    }
};

class GLOAlmZekMsg : public AbstractZekMsgType<GLOAlm>::FixDataZekMsgType {
  public:
    GLOAlmZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_NA) {}
};

}  // namespace TOLK

// GLONASS slot 1..30 of an SBF SVID: the receiver's satellite index minus 37 (SVID 63 to 68 are
// slots 25 to 30); 0 for SVID 62, which has no slot, and for other systems.
std::uint8_t glonassSlot(std::uint8_t svid);

// Per-slot frames of the GLONASS almanac and ephemeris converters. Frames built before the first
// GloTime carry placeholders; that GloTime completes them all once.
template <class Msg>
struct GloSlotStore {
    std::array<Msg, 30> messages{};     // by slot - 1, the record each frame was built from
    std::array<bool, 30> pending{};     // built before the first GloTime
    bool timeReceived = false;
};

// "NA": the almanacs of every GLONASS slot seen, republished on each GloAlm block.
class SbfConverterNA : public SbfNavConverter {
  public:
    SbfConverterNA();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloAlm>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloTime>& notification);

  private:
    void publishZekMessage();

    TOLK::GLOAlmZekMsg _currentMsg;
    GloSlotStore<TOLK::GLOAlm> _slots;
};
