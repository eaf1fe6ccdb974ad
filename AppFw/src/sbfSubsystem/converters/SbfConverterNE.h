/*
 * Declares the "NE" payload and the converter that fills it from GloNav and GloTime blocks. The
 * payload's defaults matter: the GloTime fields start with marker values, which go out in messages
 * until a GloTime replaces them. The converter shares glonassSlot() and GloSlotStore with the
 * almanac converter but has its own slots and time state.
 */
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>

#include <Poco/AutoPtr.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterNA.h"

namespace TOLK {

// "NE" payload: a GLONASS ephemeris with the time corrections of GloTime (94 bytes).
struct GLOEphemeris : IZekMsgType {
    // Slot 1 to 30; the converter keeps the record at index sv - 1.
    std::uint8_t sv = 0;
    std::int8_t frqNum = 0;
    std::int16_t dne = 0;
    // Seconds of the GLONASS day, 0 to 86399.
    std::int32_t tk = 0;
    std::int32_t tb = 0;
    std::uint8_t health = 0;
    std::uint8_t age = 0;
    std::uint8_t flags = 0;
    std::array<double, 3> r{};
    std::array<float, 3> v{};
    std::array<float, 3> w{};
    double tauSys = std::numeric_limits<double>::quiet_NaN();  // these three until the first GloTime
    float tau = 0;
    float gamma = 0;
    std::uint8_t flags2 = 0;
    float tgps = std::numeric_limits<float>::quiet_NaN();
    float dtaun = 0;
    std::int16_t Na = 0;
    std::int16_t Nt = 0;
    std::uint8_t Ft = 0;
    std::uint8_t N4 = 255;
    unsigned char cs = 0;
    // The order of these calls is the layout of the payload, so it must not follow a mere
    // reordering of the fields. The sizes add up to 94 bytes: 15 up to flags, 48 for the three
    // vectors and 31 from tauSys on. The member cs is not written here.
    void appendTo(std::string& out) const {
        putU8(out, sv);
        putI8(out, frqNum);
        putI16(out, dne);
        putI32(out, tk);
        putI32(out, tb);
        putU8(out, health);
        putU8(out, age);
        putU8(out, flags);
        for (double x : r)
            putF64(out, x);
        for (float x : v)
            putF32(out, x);
        for (float x : w)
            putF32(out, x);
        putF64(out, tauSys);
        putF32(out, tau);
        putF32(out, gamma);
        putU8(out, flags2);
        putF32(out, tgps);
        putF32(out, dtaun);
        putI16(out, Na);
        putI16(out, Nt);
        putU8(out, Ft);
        putU8(out, N4);
    }
};

class GLOEphemerisZekMsg : public AbstractZekMsgType<GLOEphemeris>::FixDataZekMsgType {
  public:
    GLOEphemerisZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_NE) {}
};

}  // namespace TOLK

// "NE": the ephemerides of every GLONASS slot seen, republished on each GloNav block.
class SbfConverterNE : public SbfNavConverter {
  public:
    SbfConverterNE();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloNav>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationGloTime>& notification);

  private:
    void publishZekMessage();

    // Reused for each block, which is how the last GloTime values reach the next ephemeris.
    TOLK::GLOEphemerisZekMsg _currentMsg;
    GloSlotStore<TOLK::GLOEphemeris> _slots;
};
