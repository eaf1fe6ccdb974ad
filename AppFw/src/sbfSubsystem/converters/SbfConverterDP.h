#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace TOLK {

// "DP" payload: horizontal, vertical and time dilution of precision and the solution type.
struct Dops : IZekMsgType {
    float hdop = 0;
    float vdop = 0;
    float tdop = 0;
    std::uint8_t solType = 0;
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putF32(out, hdop);
        putF32(out, vdop);
        putF32(out, tdop);
        putU8(out, solType);
    }
};

class DopsZekMsg : public AbstractZekMsgType<Dops>::FixDataZekMsgType {
  public:
    DopsZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_DP) {}
};

}  // namespace TOLK

// "DP" from DOP and PVTCartesian of one epoch; keeps the last HDOP for the NMEA rewriting.
class SbfConverterDP : public SbfConverter {
  public:
    SbfConverterDP();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);

    static float getHdop();
    static void setHdop(float hdop);

    const TOLK::DopsZekMsg& message() const { return _dopsMsg; }

  private:
    enum Input { kDop, kPvt };
    // False, with the record untouched, for a block of another number or too short.
    bool convertDopBlock(const sbf::BlockView& block);
    bool convertPvtCartesianBlock(const sbf::BlockView& block, std::uint32_t flags);
    void publishZekMessage();

    Poco::Logger& _logger;
    TOLK::DopsZekMsg _dopsMsg;
    SbfEpochTags<2> _tags;

    static float _hdop;
    static std::mutex _hdopMutex;
};
