/*
 * Counts the satellites used in the solution per constellation from a ChannelStatus block. Each
 * listed satellite is first reduced to a key, a constellation and a used flag; the counts are then
 * taken in the order of the last MeasEpoch held by LastEpochData. Without an epoch the block's own
 * list is counted, and for solution types 15 to 17 the caller's counts are taken over. Scratch
 * members are reused from block to block, so one object must not convert two blocks at once.
 */
#include "sbfSubsystem/converters/NpSatelliteCounts.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"

namespace {

// Counted constellation of a satellite index and the PVT-status fields it looks at (bit k for
// field k); -1 for the ones NP does not count (NavIC, SBAS, unknown).
struct NpSystem {
    std::int8_t index;
    std::uint8_t fields;
};
NpSystem systemOf(std::uint8_t usi) {
    if (usi >= 1 && usi <= 37)
        return {0, 0x3F};
    if (usi >= 38 && usi <= 70)
        return {1, 0x1F};
    if (usi >= 71 && usi <= 106)
        return {2, 0x7F};
    // This constellation has two separate index ranges, and both count into the same slot.
    if ((usi >= 107 && usi <= 119) || (usi >= 203 && usi <= 252))
        return {3, 0x3F};
    if (usi >= 193 && usi <= 202)
        return {4, 0xBF};
    // The empty field mask also keeps `used` false for such a satellite.
    return {-1, 0};
}

// The reversed form puts the lowest two-bit field first but keeps the bit order within each field:
// 2 gives 0000000000000010 plainly and 1000000000000000 reversed.
std::string bitsOf(std::uint16_t v, bool fieldsReversed) {
    std::string out;
    if (!fieldsReversed) {
        for (int b = 15; b >= 0; --b)
            out += ((v >> b) & 1) ? '1' : '0';
        return out;
    }
    for (int k = 0; k < 8; ++k) {
        out += ((v >> (2 * k + 1)) & 1) ? '1' : '0';
        out += ((v >> (2 * k)) & 1) ? '1' : '0';
    }
    return out;
}

}  // namespace

NpSatelliteCounts::NpSatelliteCounts() : _logger(DebugLogger::getInstance().getLogger("SbfConverterNP")) {}

void NpSatelliteCounts::countSatellite(const Satellite& s) {
    if (s.system >= 0 && s.used)
        ++_counts[static_cast<std::size_t>(s.system)];
}

bool NpSatelliteCounts::convertChannelStatusBlock(const sbf::BlockView& b, const NotificationCounts& notificationCounts,
                                                  std::uint8_t solutionType) {
    _blockLines.blockDone();
    // A block without a readable ID counts as ID 0 and is refused by the number check.
    const std::uint16_t id = b.id().value_or(0);
    if (sbf::blockNumber(id) != 4013) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterNP::convertSbfBlock - Unexpected block header ID", id);
        return false;
    }
    _satellites.clear();
    if (sbf::blockRevision(id) != 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterNP::formatMsg - Unknown ChannelStatus! NOT HANDLED!");
    } else {
        // Into a kept layout: its room serves every block.
        const sbfepoch::ChannelStatusLayout* layout = &_layout;
        if (!sbfepoch::channelStatusLayout(b, _logger, _blockLines, "SbfConverterNP::convertSbfBlock",
                                           _layout))
            return false;
        sbfepoch::logChannelStatusReceived(_logger, *layout, _noSatellites);
        for (const std::size_t o : layout->satellites) {
            const std::uint8_t usi = SBFtoZEKConverter::convertSVID2USI(*b.u1(o));
            const NpSystem system = systemOf(usi);
            const bool glonass = usi >= 38 && usi <= 70;
            // The key differs from `usi` for GLONASS only: a following byte of 8 gives key 45. The
            // constellation still comes from `usi`.
            Satellite s{glonass ? static_cast<std::uint8_t>(*b.u1(o + 1) + 37) : usi, system.index, false};
            // Without a main channel state the satellite stays listed, but as not used.
            if (const auto state = sbfepoch::mainChannelState(b, *layout, o)) {
                const std::uint16_t pvt = *b.u2(*state + 4);
                if (_logger.information()) {
                    _logger.information("Binary representation of PVTStatus: " + bitsOf(pvt, false));
                    _logger.information("Modified Binary representation of PVTStatus: " + bitsOf(pvt, true));
                }
                // The status holds eight two-bit fields, and one field of value 2 within the
                // constellation's mask is enough. With 0x2000 field 6 is 2, which counts for mask
                // 0x7F but not for 0x3F.
                for (int k = 0; k < 8 && !s.used; ++k)
                    s.used = ((system.fields >> k) & 1) && ((pvt >> (2 * k)) & 3) == 2;
            }
            _satellites.push_back(s);
        }
    }

    // Cleared only after the last refusal, which is why a refused block leaves the earlier counts
    // standing.
    _counts.fill(0);
    if (solutionType >= 15 && solutionType <= 17) {
        // The notification has four counts, so the fifth, QZSS, stays 0.
        std::copy(notificationCounts.begin(), notificationCounts.end(), _counts.begin());
        return true;
    }
    LastEpochData::getInstance().getMeasEpochSatIndexSatData(_order);
    const auto& order = _order;
    if (order.numSats == 0) {
        for (const auto& s : _satellites)
            countSatellite(s);
        return true;
    }
    // A satellite of the epoch that the block does not list is not counted.
    for (std::size_t a = 0; a < order.numSats; ++a) {
        // Matching goes by key, so a satellite in the block but not in the epoch is not counted
        // either.
        const auto it = std::find_if(_satellites.begin(), _satellites.end(),
                                     [&](const Satellite& s) { return s.key == order.data[a]; });
        if (it != _satellites.end())
            countSatellite(*it);
    }
    return true;
}
