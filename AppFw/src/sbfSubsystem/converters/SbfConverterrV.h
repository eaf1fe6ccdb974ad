#pragma once

#include <cstdint>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "notification/NotificationCenter.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "zekMessages/RawZekMsgs.h"

// Packing of "rV" coordinates and velocities, one rule for every sign so a decoder can invert it:
// whole metres by floor as a two's-complement 32-bit word, the fraction (x - floor x) x 256 in a
// byte; velocities in 0.1 mm/s truncated, two's complement, shifted left by 4. A value outside
// the word (do-not-use) gives the most negative word and fraction 0.
namespace rvpack {
struct Coordinate {
    std::uint32_t metres;
    std::uint8_t fraction;
};
Coordinate coordinate(double metres);
std::uint32_t velocity(float metresPerSecond);
// Decoder side, for checks: the metres and m/s a packed value stands for.
double coordinateOf(std::uint32_t metres, std::uint8_t fraction);
double velocityOf(std::uint32_t word);
}  // namespace rvpack

// "rV", position, velocity, PDOP, 3-D accuracy and GPS and GLONASS used counts packed into words,
// from DOP, PVTCartesian and ChannelStatus of one epoch.
class SbfConverterrV : public SbfConverter {
  public:
    SbfConverterrV();
    void subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) override;

    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification);
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification);
    // False, with the record untouched, for a block of another number or too short.
    bool convertDopBlock(const sbf::BlockView& block);
    bool convertPvtCartesianBlock(const sbf::BlockView& block);
    bool convertChannelStatusBlock(const sbf::BlockView& block);
    void publishZekMessage();

    const TOLK::rVZekMsgType& message() const { return _rVMsg; }

  private:
    enum Input { kDop, kPvt, kChannelStatus };
    void gate(Input input, const SbfNotification& n, const char* notificationName);

    Poco::Logger& _logger;
    std::uint8_t _solutionMode = 0;
    SbfEpochTags<3> _tags;
    TOLK::rVZekMsgType _rVMsg;
    std::uint32_t _word2 = 0;
    std::uint32_t _word4 = 0;
    std::uint32_t _word6 = 0;
    std::uint32_t _word7 = 0;
    std::uint32_t _word8 = 0;
    std::uint32_t _word9 = 0;
    std::uint16_t _sampleCount = 0;
    // Kept, so that its room serves every block.
    sbfepoch::ChannelStatusLayout _layout;
    StretchedLine _noSatellites = sbfepoch::noSatellitesLine();
};
