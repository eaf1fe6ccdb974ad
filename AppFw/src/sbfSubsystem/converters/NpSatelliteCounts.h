#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <Poco/Logger.h>

#include "sbf/Sbf.h"
#include "sbfSubsystem/converters/SatDataZekMsg.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"

// The satellites used in the solution per constellation (GPS, GLONASS, Galileo, BeiDou, QZSS), as
// the NP message gives them, from a ChannelStatus block in the satellite order of the last
// MeasEpoch. For the receiver's own solutions (types 15 to 17) the counts of the notification
// stand instead.
class NpSatelliteCounts {
  public:
    using Counts = std::array<std::uint8_t, 5>;
    using NotificationCounts = std::array<std::uint8_t, 4>;

    NpSatelliteCounts();
    // False for a block refused (another number, counts or lengths that do not fit); the counts
    // then stay as they were. A block of another revision counts as one without satellites.
    bool convertChannelStatusBlock(const sbf::BlockView& block, const NotificationCounts& notificationCounts,
                                   std::uint8_t solutionType);
    const Counts& counts() const { return _counts; }

  private:
    struct Satellite {
        std::uint8_t key;  // the MeasEpoch's satellite index: FreqNr + 37 for GLONASS
        std::int8_t system;  // index into the counts, -1 when never counted
        bool used;
    };
    void countSatellite(const Satellite& s);

    Poco::Logger& _logger;
    Counts _counts{};
    std::vector<Satellite> _satellites;  // of the last block, kept so its room is reused
    // The last MeasEpoch's satellite order, copied into the same buffers every block.
    TOLK::SatDataType<unsigned char>::SatDataZekMsgType _order{TOLK::ZekMsgTypes::ZEK_SI, 0};
    sbfepoch::ChannelStatusLayout _layout;  // of the last ChannelStatus, kept for its room
    StretchedLine _noSatellites = sbfepoch::noSatellitesLine();
    // Its own, as it stands alone too: each block ends the one before.
    SbfBlockLines _blockLines;
};
