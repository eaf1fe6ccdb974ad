/*
 * Validates the blocks of an epoch before converters read fields at fixed offsets. The two
 * sub-block walks step through satellites of variable size, since each one is followed by its own
 * count of nested entries, and stop at the first that does not fit. A block cut short thus still
 * yields its leading satellites, while lengths too small for the fields refuse it altogether.
 * mainChannelState relies on offsets that channelStatusLayout has already checked.
 */
#include "sbfSubsystem/converters/SbfEpochBlocks.h"

#include <fmt/format.h>

#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace sbfepoch {

namespace {
constexpr unsigned kSatInfoMin = 10;
constexpr unsigned kStateInfoMin = 6;
constexpr std::size_t kFirstSubBlock = 20;
// N2 is the last byte of these 20, at offset 19, so a shorter type 1 sub-block would have its
// count read from the data behind it.
constexpr std::size_t kType1Min = 20;
constexpr std::size_t kType2Min = 12;
}  // namespace

std::optional<std::uint8_t> solTypeOfPvtCartesian(const sbf::BlockView& b, Poco::Logger& logger,
                                                  SbfBlockLines& lines, const std::string& className) {
    const auto id = b.id();
    const auto mode = b.u1(14);
    // Only the block number is compared, so every revision passes; one above 2 is logged by
    // logRevision and its solution type is still returned.
    if (!id || sbf::blockNumber(*id) != 4006 || !mode) {
        lines.occursWithId(logger, Poco::Message::PRIO_CRITICAL, "Unexpected block header ID", id, [&] {
            return fmt::format("{}::convertSbfBlock - Unexpected block header ID: {}", className,
                               id.value_or(0));
        });
        return std::nullopt;
    }
    if (logger.trace())
        logger.trace(className + "::convertSbfBlock - PVT Cartesian received!");
    if (logger.debug())
        logger.debug(sbfdump::pvt(b, false));
    sbfdump::logRevision(logger, lines, b, false, className);
    return solTypeOfPvtMode(*mode);
}

bool channelStatusLayout(const sbf::BlockView& b, Poco::Logger& logger, SbfBlockLines& lines,
                         std::string_view where, ChannelStatusLayout& layout) {
    const auto n = b.u1(14);
    const auto sb1 = b.u1(15);
    const auto sb2 = b.u1(16);
    // Cleared before the checks, so a refused block leaves no offsets of the previous epoch in a
    // reused layout. The other fields keep their old values in that case.
    layout.satellites.clear();
    // With N at 0 the lengths are not judged, and the block is accepted with an empty list.
    if (!n || !sb1 || !sb2 || (*n > 0 && (*sb1 < kSatInfoMin || *sb2 < kStateInfoMin))) {
        lines.occurs(logger, Poco::Message::PRIO_ERROR,
                     "ChannelStatus refused: sub-block lengths too short for their fields", [&] {
                         return fmt::format(
                             "{} - ChannelStatus refused: sub-block lengths {}/{} too short for their fields",
                             where, sb1.value_or(0), sb2.value_or(0));
                     });
        return false;
    }
    layout.n = *n;
    layout.sb1 = *sb1;
    layout.sb2 = *sb2;
    std::size_t offset = kFirstSubBlock;
    for (unsigned i = 0; i < layout.n; ++i) {
        const auto sat = b.sub(offset, layout.sb1);
        const auto n2 = sat ? sat->u1(9) : std::nullopt;
        // The step to the next satellite depends on this one's N2: with lengths 12 and 8 and two
        // channel states it is 12 + 2 * 8 = 28, so satellites start at 20 and 48.
        const std::size_t unit = layout.sb1 + std::size_t(n2.value_or(0)) * layout.sb2;
        if (!n2 || !b.sub(offset, unit)) {
            lines.occurs(logger, Poco::Message::PRIO_WARNING,
                         "ChannelStatus cut: satellites past the block's end", [&] {
                             return fmt::format("{} - ChannelStatus cut after {} of {} satellites", where, i,
                                                layout.n);
                         });
            // Without a whole unit the next start is unknown, so the walk ends here. layout.n
            // keeps the announced count, so callers must loop over layout.satellites and not up to
            // n.
            break;
        }
        layout.satellites.push_back(offset);
        offset += unit;
    }
    return true;
}

std::optional<ChannelStatusLayout> channelStatusLayout(const sbf::BlockView& b, Poco::Logger& logger,
                                                       SbfBlockLines& lines, std::string_view where) {
    ChannelStatusLayout layout;
    if (!channelStatusLayout(b, logger, lines, where, layout))
        return std::nullopt;
    return layout;
}

void logChannelStatusReceived(Poco::Logger& logger, const ChannelStatusLayout& layout,
                              StretchedLine& noSatellites) {
    if (logger.debug())
        logger.debug(fmt::format("ChannelStatus received!  N: #{}  SB1Length: {}  SB2Length: {}", layout.n,
                                 layout.sb1, layout.sb2));
    // Tests the announced count, so a block whose satellites were all cut does not raise the
    // warning. The absent call ends the stretch, which lets a later empty block be logged again.
    if (layout.n == 0)
        noSatellites.occurs(logger);
    else
        noSatellites.absent(logger);
}

std::optional<std::size_t> mainChannelState(const sbf::BlockView& b, const ChannelStatusLayout& layout,
                                            std::size_t satellite) {
    const unsigned n2 = b.u1(satellite + 9).value_or(0);
    const std::size_t first = satellite + layout.sb1;
    for (unsigned s = 0; s < n2; ++s) {
        const std::size_t state = first + std::size_t(s) * layout.sb2;
        // An unreadable Antenna byte counts as 1, so it cannot be mistaken for the main antenna.
        if (b.u1(state).value_or(1) == 0)
            return state;
    }
    if (n2 == 0)
        return std::nullopt;
    return first;
}

// The result counts satellites from the front of the block, so a caller may walk just that many,
// using the same steps. Zero is a valid result, for an N1 of 0 or a first satellite that is
// already cut; only -1 means refusal.
int measEpochWholeSatellites(const sbf::BlockView& block, Poco::Logger& logger, SbfBlockLines& lines,
                             std::string_view where) {
    const auto n1 = block.u1(14);
    const auto sb1 = block.u1(15);
    const auto sb2 = block.u1(16);
    if (!n1 || !sb1 || !sb2 || block.size() < kType1Min) {
        lines.occurs(logger, Poco::Message::PRIO_ERROR, "MeasEpoch shorter than its header, refused",
                     [&] { return fmt::format("{} - MeasEpoch shorter than its header, refused", where); });
        return -1;
    }
    if (*n1 > 0 && *sb1 < kType1Min) {
        lines.occurs(logger, Poco::Message::PRIO_ERROR, "SB1Length too short, MeasEpoch refused", [&] {
            return fmt::format("{} - SB1Length {} below {}, MeasEpoch refused", where, *sb1, kType1Min);
        });
        return -1;
    }
    std::size_t offset = 20;
    int whole = 0;
    for (int i = 0; i < *n1; ++i) {
        const auto n2 = block.u1(offset + 19);
        if (!n2 || offset + *sb1 > block.size())
            break;
        // The type 2 length matters only once a satellite has such sub-blocks, so it is tested
        // here and not with the header. Failing refuses the whole block, even after satellites
        // already counted.
        if (*n2 > 0 && *sb2 < kType2Min) {
            lines.occurs(logger, Poco::Message::PRIO_ERROR, "SB2Length too short, MeasEpoch refused", [&] {
                return fmt::format("{} - SB2Length {} below {}, MeasEpoch refused", where, *sb2, kType2Min);
            });
            return -1;
        }
        // For example, from offset 20 with lengths 20 and 12 and an N2 of 2, the satellite ends at
        // 20 + 20 + 24 = 64, where the next one begins.
        const std::size_t end = offset + *sb1 + std::size_t{*n2} * *sb2;
        if (end > block.size())
            break;
        offset = end;
        ++whole;
    }
    if (whole < *n1)
        lines.occurs(logger, Poco::Message::PRIO_WARNING,
                     "MeasEpoch holds fewer satellites than its N1; the rest is cut", [&] {
                         return fmt::format(
                             "{} - MeasEpoch of {} bytes holds {} of its {} satellites; the rest is cut",
                             where, block.size(), whole, *n1);
                     });
    return whole;
}

}  // namespace sbfepoch
