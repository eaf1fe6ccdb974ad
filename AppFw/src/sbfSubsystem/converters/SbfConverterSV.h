#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"
#include "sbfSubsystem/converters/SbfConverterSP.h"

namespace TOLK {

// "SV": the velocity covariances, laid out as "SP".
struct VelCov : PosCov {};

class VelCovZekMsg : public AbstractZekMsgType<VelCov>::FixDataZekMsgType {
  public:
    VelCovZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_SV) {}
};

// "VE" payload: ECEF velocity, its sigma and the solution type (17 bytes).
struct Vel : IZekMsgType {
    float x = 0;
    float y = 0;
    float z = 0;
    float sigma = 0;
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF32(out, x);
        putF32(out, y);
        putF32(out, z);
        putF32(out, sigma);
        putU8(out, solType);
    }
};

class VelZekMsg : public AbstractZekMsgType<Vel>::FixDataZekMsgType {
  public:
    VelZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_VE) {}
};

}  // namespace TOLK

// A whole VelCovCartesian block (header, time, Mode, Error, ten covariances).
struct VelCovCartesian_1_0_t {
    std::array<std::uint8_t, 56> bytes{};
    sbf::BlockView view() const { return sbf::BlockView(bytes.data(), bytes.size()); }
};

// "SV" from every VelCovCartesian block, then "VE" for each PVTCartesian the PV converter keeps
// of the same epoch.
class SbfConverterSV : public SbfConverter {
  public:
    SbfConverterSV();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovCartesian>& notification);
    void convertVeMsg(const std::shared_ptr<PVTCartesian_2_0_t>& rev0, const std::shared_ptr<PVTCartesian_2_1_t>& rev1,
                      const std::shared_ptr<PVTCartesian_2_2_t>& rev2,
                      const std::shared_ptr<VelCovCartesian_1_0_t>& velCov,
                      const SbfNotificationVelCovCartesian* notification);

    const TOLK::VelCovZekMsg& svMessage() const { return _svMsg; }
    const TOLK::VelZekMsg& veMessage() const { return _veMsg; }

  private:
    template <std::size_t Size>
    void pairAndPost(const std::shared_ptr<PvtCartesianCopy<Size>>& pvt, const char* mismatchText,
                     const VelCovCartesian_1_0_t& velCov, std::uint32_t flags);

    Poco::Logger& _logger;
    TOLK::VelCovZekMsg _svMsg;
    TOLK::VelZekMsg _veMsg;

    static std::shared_ptr<VelCovCartesian_1_0_t> _lastVelCovCartesian;
};
