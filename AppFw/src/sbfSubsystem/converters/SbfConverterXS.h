#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"

namespace TOLK {

// "XS" payload: per constellation the satellites locked, available and used (26 bytes).
struct PosStat : IZekMsgType {
    std::uint8_t headersize = 0;
    std::uint8_t solType = 0;
    std::uint8_t sysMask = 0;
    std::uint8_t sysSize = 0;
    std::uint8_t reserved = 0;
    // GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS, IRNSS; each locked, available, used.
    std::array<std::uint8_t, 21> counts{};
    unsigned char cs = 0;
    void appendTo(std::string& out) const {
        putU8(out, headersize);
        putU8(out, solType);
        putU8(out, sysMask);
        putU8(out, sysSize);
        putU8(out, reserved);
        putBytes(out, counts.data(), counts.size());
    }
};

class PosStatZekMsg : public AbstractZekMsgType<PosStat>::FixDataZekMsgType {
  public:
    PosStatZekMsg() : FixDataZekMsgType(ZekMsgTypes::ZEK_XS) {}
};

}  // namespace TOLK

// "XS" from ChannelStatus and PVTCartesian of one epoch; every XS it posts also sets the
// position status (locked total and solution type).
class SbfConverterXS : public SbfConverter {
  public:
    // Constellation counter index.
    enum System { kGps, kGlonass, kGalileo, kBeidou, kQzss, kIrnss, kSbas, kSystems };

    SbfConverterXS();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);
    // False, with the record untouched, for a block that is refused (another number or
    // revision, sub-block lengths too short for their fields).
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    bool convertChannelStatusBlock(const sbf::BlockView& block);
    void publishZekMessage();
    void resetCounterValues();

    // Constellation of a receiver satellite index; kSystems for none.
    static System systemOf(unsigned char usi);

    // Receives (locked satellites, solution type) for every published XS; the positioning
    // correction subsystem installs itself here. Null: nobody listens.
    using PosStatusSink = std::function<void(unsigned int, unsigned char)>;
    static void setPosStatusSink(PosStatusSink sink);

    const TOLK::PosStatZekMsg& message() const { return _posStatMsg; }

  private:
    enum Input { kPvt, kChannelStatus };

    Poco::Logger& _logger;
    TOLK::PosStatZekMsg _posStatMsg;
    SbfEpochTags<2> _tags;
    std::array<std::uint8_t, kSystems> _locked{};
    std::array<std::uint8_t, kSystems> _avail{};
    std::array<std::uint8_t, kSystems> _used{};
    sbfepoch::ChannelStatusLayout _layout;  // of the last ChannelStatus, kept for its room
    StretchedLine _noSatellites = sbfepoch::noSatellitesLine();
};
