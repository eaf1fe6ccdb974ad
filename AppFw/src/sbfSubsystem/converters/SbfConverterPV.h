#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace TOLK {

// "PV" payload: ECEF position and velocity, their sigmas and the solution type (45 bytes).
struct PosVel : IZekMsgType {
    double x = 0;
    double y = 0;
    double z = 0;
    float pSigma = 0;
    float vx = 0;
    float vy = 0;
    float vz = 0;
    float vSigma = 0;
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF64(out, x);
        putF64(out, y);
        putF64(out, z);
        putF32(out, pSigma);
        putF32(out, vx);
        putF32(out, vy);
        putF32(out, vz);
        putF32(out, vSigma);
        putU8(out, solType);
    }
};

class PosVelZekMsg : public AbstractZekMsgType<PosVel>::FixDataZekMsgType {
  public:
    PosVelZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_PV) {}
};

}  // namespace TOLK

// The first bytes of a PvtCartesian block as it arrived (zero-filled when the block was
// shorter), read field by field.
template <std::size_t Size>
struct PvtCartesianCopy {
    std::array<std::uint8_t, Size> bytes{};
    sbf::BlockView view() const { return sbf::BlockView(bytes.data(), bytes.size()); }
    std::uint32_t TOW() const { return view().u4(8).value_or(0); }
    std::uint16_t WNc() const { return view().u2(12).value_or(0); }
    float Vx() const { return view().f4(44).value_or(0); }
    float Vy() const { return view().f4(48).value_or(0); }
    float Vz() const { return view().f4(52).value_or(0); }
};

// Puts the first bytes of a block into `kept` (zero-filled behind a shorter block). The copy is
// refilled in place while `kept` is its only holder, so a reader's copy never changes under it
// and an epoch costs no allocation; otherwise a new one is made.
template <class Copy>
void keepBlockCopy(std::shared_ptr<Copy>& kept, const std::uint8_t* data, std::size_t size) {
    if (!kept || kept.use_count() != 1)
        kept = std::make_shared<Copy>();
    else
        kept->bytes.fill(0);
    std::copy_n(data, std::min(size, kept->bytes.size()), kept->bytes.begin());
}

using PVTCartesian_2_0_t = PvtCartesianCopy<88>;
using PVTCartesian_2_1_t = PvtCartesianCopy<88>;
using PVTCartesian_2_2_t = PvtCartesianCopy<96>;

// "PV" from PvtCartesian, PosCovCartesian and VelCovCartesian of one epoch; keeps the values the
// NMEA rewriting reads and the last PvtCartesian of each revision.
class SbfConverterPV : public SbfConverter {
  public:
    SbfConverterPV();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);

    // Each returns false (and leaves the record alone) for a block of another number or one too
    // short for its fields.
    bool convertVelCovCartesianBlock(const sbf::BlockView& block);
    bool convertPosCovCartesianBlock(const sbf::BlockView& block);
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    void publishZekMessage();

    static void calculateSOG(float vx, float vy);
    static void setSOG(float sog);
    static void setNumberSV(std::uint8_t n);
    static void setSolutionType(std::uint8_t type);
    static void setNMEAModeIndicator(const std::string& mode);
    static float getSOG();
    static std::string getNMEAModeIndicator();
    static std::uint8_t getNumberSV();
    static std::uint8_t getSolutionType();
    // Read on the converter thread only.
    static std::shared_ptr<PVTCartesian_2_0_t> getLastPVTCartesian_2_0_t() { return _lastPVTCartesian_2_0_t; }
    static std::shared_ptr<PVTCartesian_2_1_t> getLastPVTCartesian_2_1_t() { return _lastPVTCartesian_2_1_t; }
    static std::shared_ptr<PVTCartesian_2_2_t> getLastPVTCartesian_2_2_t() { return _lastPVTCartesian_2_2_t; }

    // Base identifier shown by the print tree; the print tree installs its own store here.
    using BaseIdWriter = void (*)(std::uint16_t);
    static void setBaseIdWriter(BaseIdWriter writer);
    static std::uint16_t lastBaseID;

    const TOLK::PosVelZekMsg& message() const { return _posVel; }

  private:
    enum Input { kVelCov, kPvt, kPosCov };
    void gate(Input input, const SbfNotification& n, const char* notificationName);

    Poco::Logger& _logger;
    TOLK::PosVelZekMsg _posVel;
    SbfEpochTags<3> _tags;

    static float _sog;
    static std::mutex _sogMutex;
    static std::uint8_t _numberSV;
    static std::mutex _numberSVMutex;
    static std::string _nmeaModeIndicator;
    static std::mutex _nmeaModeIndicatorMutex;
    static std::uint8_t _solutionType;
    static std::mutex _solutionTypeMutex;
    static std::shared_ptr<PVTCartesian_2_0_t> _lastPVTCartesian_2_0_t;
    static std::shared_ptr<PVTCartesian_2_1_t> _lastPVTCartesian_2_1_t;
    static std::shared_ptr<PVTCartesian_2_2_t> _lastPVTCartesian_2_2_t;
};
