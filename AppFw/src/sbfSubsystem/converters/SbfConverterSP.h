#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "SP"/"SV" payload: ten covariances in block order (xx yy zz tt xy xz xt yz yt zt) and the
// solution type (41 bytes).
struct PosCov : IZekMsgType {
    std::array<float, 10> cov{};
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        for (float v : cov)
            putF32(out, v);
        putU8(out, solType);
    }
};

class PosCovZekMsg : public AbstractZekMsgType<PosCov>::FixDataZekMsgType {
  public:
    PosCovZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_SP) {}
};

}  // namespace TOLK

// Covariance messages: the ten covariances of a block in their stored order, a do-not-use value as
// NaN, with the solution type of the block's Mode refined by the notification flags.
namespace sbfcov {
// False when the block is too short for the ten floats.
bool fillCovariances(const sbf::BlockView& b, TOLK::PosCov& record);
// PPP refined by the receiver's own solution marks; RTK by the 0x01 mark.
std::uint8_t covSolType(std::uint8_t mode, std::uint32_t flags);
// "TOLK SP  xx: ... m^2 ... solType: n  cs: 0x.."
std::string dump(const char* name, const TOLK::PosCov& record, const char* const labels[10], const char* unit);
}  // namespace sbfcov

// "SP" from every PosCovCartesian block.
class SbfConverterSP : public SbfConverter {
  public:
    SbfConverterSP();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovCartesian>& notification);

    const TOLK::PosCovZekMsg& message() const { return _posCovMsg; }

  private:
    Poco::Logger& _logger;
    TOLK::PosCovZekMsg _posCovMsg;
};
