#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/Logger.h>

#include "sbf/Sbf.h"
#include "sbfSubsystem/converters/SbfBlockLines.h"
#include "util/StretchedLine.h"

// Block handling shared by the converters that pair ChannelStatus with PVTCartesian.
namespace sbfepoch {

// Solution type of a PVTCartesian block (number checked, "received" trace, dumps, revision
// lines, all under `className`); nullopt for a block of another number or without a Mode. The
// lines of a refused block go through `lines`, as do those below.
std::optional<std::uint8_t> solTypeOfPvtCartesian(const sbf::BlockView& b, Poco::Logger& logger,
                                                  SbfBlockLines& lines, const std::string& className);

// ChannelStatus sub-block layout: the offset of each satellite sub-block whose own sub-blocks lie
// wholly inside the block. nullopt when N or the lengths are missing, or the lengths are too short
// for the fields read (satellite 10, channel state 6); a cut is logged under `where`.
struct ChannelStatusLayout {
    unsigned n = 0;
    unsigned sb1 = 0;
    unsigned sb2 = 0;
    std::vector<std::size_t> satellites;
};
std::optional<ChannelStatusLayout> channelStatusLayout(const sbf::BlockView& b, Poco::Logger& logger,
                                                       SbfBlockLines& lines, std::string_view where);
// The same into `layout`, whose room is reused; false where the above gives nullopt.
bool channelStatusLayout(const sbf::BlockView& b, Poco::Logger& logger, SbfBlockLines& lines,
                         std::string_view where, ChannelStatusLayout& layout);

// The warning of a ChannelStatus without satellites, which a module without sky sends each epoch.
inline StretchedLine noSatellitesLine() {
    return StretchedLine("\n\n#### Number of satellites is Zero! #####\n\n", Poco::Message::PRIO_WARNING);
}

// The debug line of an accepted ChannelStatus, and the warning of one without satellites, once a
// stretch of such blocks.
void logChannelStatusReceived(Poco::Logger& logger, const ChannelStatusLayout& layout,
                              StretchedLine& noSatellites);

// The channel state that speaks for the satellite at `satellite` (an offset of the layout): the
// main antenna's (Antenna byte 0), else the first; nullopt when it has none. A dual-antenna module
// lists the auxiliary antenna's state too, whose fields say nothing of the solution.
std::optional<std::size_t> mainChannelState(const sbf::BlockView& b, const ChannelStatusLayout& layout,
                                            std::size_t satellite);

// MeasEpoch (revision 1) sub-block check: the satellites whose sub-blocks lie wholly inside the
// block (a cut is logged under `where`), or -1 to refuse a block whose header, N1 or lengths
// (type 1 at least 20, type 2 at least 12) do not fit.
int measEpochWholeSatellites(const sbf::BlockView& block, Poco::Logger& logger, SbfBlockLines& lines,
                             std::string_view where);

}  // namespace sbfepoch
