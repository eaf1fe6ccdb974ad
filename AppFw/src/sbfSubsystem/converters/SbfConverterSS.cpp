/*
 * Builds the per-satellite status message from two blocks of one epoch: PvtCartesian gives the
 * solution type, ChannelStatus the tracking state of each satellite. The channel data is first
 * decoded in block order, then rearranged to the satellite order of the last measurement epoch,
 * and each satellite is reduced to one status code. The block that completes the epoch pair
 * publishes, after which the statuses and rows are emptied for the next one. When channel data is
 * refused or there are no satellites, the cached message is withdrawn instead.
 */
#include "sbfSubsystem/converters/SbfConverterSS.h"

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/DecimalText.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace {

const util::notification::TYPE kSS = util::notification::TYPE(237);

// The mask also fixes the length of a status row: system, name, then one text for each set bit.
// GPS with 0x3F gives 2 + 6 = 8 entries, and Qzss with 0xBF skips field 6 and gives 9. statusOf
// tests these exact lengths, so a changed mask needs a changed test there.
struct SystemRow {
    const char* name;
    std::uint8_t fields;  // bit k: signal field k is in the row
};

// System of a receiver satellite index, in the order the ranges are tested.
const SystemRow* systemOf(std::uint8_t usi) {
    static const SystemRow gps{"GPS", 0x3F}, glo{"Glonass", 0x1F}, gal{"Galileo", 0x7F}, bds{"Beidou", 0x3F},
        qzss{"Qzss", 0xBF}, irnss{"Irnss", 0x01}, sbas{"Sbas", 0x03};
    // The ranges leave gaps: 0, 159 to 168, 183 to 192 and 253 to 255 belong to no system and give
    // null.
    if (usi >= 1 && usi <= 37)
        return &gps;
    if (usi >= 38 && usi <= 70)
        return &glo;
    if (usi >= 71 && usi <= 106)
        return &gal;
    if ((usi >= 107 && usi <= 119) || (usi >= 203 && usi <= 252))
        return &bds;
    if (usi >= 193 && usi <= 202)
        return &qzss;
    if (usi >= 169 && usi <= 182)
        return &irnss;
    if (usi >= 120 && usi <= 158)
        return &sbas;
    return nullptr;
}

std::string bitsOf(std::uint16_t word) {
    std::string out(16, '0');
    for (int b = 0; b < 16; ++b)
        out[15 - b] = (word >> b) & 1 ? '1' : '0';
    return out;
}

std::string fieldText(std::uint16_t word, unsigned k) {
    // Field k is the bit pair 2k and 2k + 1, written high bit first. For 0x0024, field 0 is "00",
    // field 1 is "01" and field 2 is "10".
    const unsigned v = (word >> (2 * k)) & 3u;
    return std::string{(v & 2) ? '1' : '0', (v & 1) ? '1' : '0'};
}

}  // namespace

SbfConverterSS::SbfConverterSS() : _logger(DebugLogger::getInstance().getLogger("SbfConverterSS")) {}

void SbfConverterSS::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationPvtCartesian, SbfConverterSS>("SbfConverterSS{SbfNotificationPvtCartesian}",
                                                                sbfCenter, _logger);
    subscribeNamed<SbfNotificationChannelStatus, SbfConverterSS>("SbfConverterSS{SbfNotificationChannelStatus}",
                                                                 sbfCenter, _logger);
}

void SbfConverterSS::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationPvtCartesian, SbfConverterSS>("SbfConverterSS{SbfNotificationPvtCartesian}",
                                                                  sbfCenter, _logger);
    unsubscribeNamed<SbfNotificationChannelStatus, SbfConverterSS>("SbfConverterSS{SbfNotificationChannelStatus}",
                                                                   sbfCenter, _logger);
}

std::string SbfConverterSS::satelliteName(std::uint8_t usi) {
    const SystemRow* sys = systemOf(usi);
    if (sys == nullptr)
        return {};
    char letter = 'G';
    int number = usi;
    // Three system names begin with G, so the second letter decides among them; GPS keeps the
    // defaults set above.
    switch (sys->name[0]) {
        case 'G':
            if (sys->name[1] == 'l')
                letter = 'R', number = usi - 37;
            else if (sys->name[1] == 'a')
                letter = 'E', number = usi - 70;
            break;
        case 'B':
            letter = 'C';
            // Beidou numbers lie in four separate ranges: 107 to 119 are C38 to C50, 203 to 239
            // are C01 to C37, 240 to 244 are C59 to C63, and 245 to 252 are C51 to C58.
            number = usi >= 245 ? usi - 194 : usi >= 240 ? usi - 181 : usi >= 203 ? usi - 202 : usi - 69;
            break;
        case 'Q':
            letter = 'J', number = usi - 192;
            break;
        case 'I':
            letter = 'I', number = usi - 168;
            break;
        case 'S':
            // SBAS keeps its index as the number, so 120 is "S120".
            return "S" + std::to_string(usi);
    }
    std::string name(1, letter);
    sbfepoch::appendZeroPadded(name, number, 2);
    return name;
}

// solType is left alone: it comes from the PVT block, which may already have arrived when the
// channel data calls this.
void SbfConverterSS::reset() {
    _navStatusMsg.status.clear();
    _navStatusMsg.satCount = 0;
    _navStatusMsg.cs = 0;
    _navStatusMsg.zekMsg.clear();
}

bool SbfConverterSS::convertPvtCartesianBlock(const sbf::BlockView& b) {
    const auto solType = sbfepoch::solTypeOfPvtCartesian(b, _logger, _blockLines, "SbfConverterSS");
    if (!solType)
        return false;
    _navStatusMsg.solType = *solType;
    return true;
}

void SbfConverterSS::fillStatusRow(Row& row, std::uint8_t usi, std::uint16_t pvtStatus) {
    row.clear();
    const SystemRow* sys = systemOf(usi);
    if (sys == nullptr) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "\n\n#### Unknown satellite system! #####\n\n");
        // One empty text marks an unknown system; statusOf recognises it and answers 63 without
        // looking at further entries.
        row.push_back(std::string());
        return;
    }
    row.push_back(sys->name);
    // The name must stay at index 1, where statusOf takes it to ask for the satellite's usage.
    row.push_back(satelliteName(usi));
    for (unsigned k = 0; k < 8; ++k)
        if (sys->fields & (1u << k))
            row.push_back(fieldText(pvtStatus, k));
}

void SbfConverterSS::renewRows(std::vector<Row>& rows, std::size_t count) {
    // Whatever the former size, the result is exactly count empty rows; the erase has nothing to
    // remove when the vector has just grown.
    if (rows.size() < count)
        rows.resize(count);
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(count), rows.end());
    for (Row& row : rows)
        row.clear();
}

bool SbfConverterSS::convertChannelStatusBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4013) {
        _blockLines.occursWithId(
            _logger, Poco::Message::PRIO_ERROR,
            "SbfConverterFromChannelStatus::convertSbfBlock - Unexpected block header ID", id.value_or(0));
        return false;
    }
    if (sbf::blockRevision(*id) != 0) {
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_ERROR,
            "ChannelStatus_1_ZEKMessageFormatter::formatMsg - Unknown ChannelStatus! NOT HANDLED!");
        return false;
    }
    // Into a kept layout: its room serves every block.
    const sbfepoch::ChannelStatusLayout* layout = &_layout;
    if (!sbfepoch::channelStatusLayout(b, _logger, _blockLines, "SbfConverterSS::convertChannelStatusBlock",
                                       _layout))
        return false;
    if (_logger.debug())
        _logger.debug(fmt::format("ChannelStatus received!  N: #{}  SB1Length: {}  SB2Length: {}", layout->n,
                                  layout->sb1, layout->sb2));
    // This first read only decides whether the epoch has satellites at all; the order is read
    // again after the block is decoded.
    LastEpochData::getInstance().getMeasEpochSatIndexSatData(_order);
    const auto& epochList = _order;
    if (epochList.numSats == 0) {
        // Said once for a stretch of empty epochs (no satellite tracked, or no measurement epoch
        // at all), and its count at its end: every second it would only fill the log.
        _noSatellites.occurs(_logger);
        _dataAvailable = false;
        // An empty epoch is still a handled block: returning true lets the epoch test run, and
        // publishZekMessage then withdraws the cached message.
        return true;
    }
    _noSatellites.absent(_logger);
    _dataAvailable = true;
    const std::vector<std::size_t>& offsets = layout->satellites;
    const unsigned sb1 = layout->sb1;
    const auto count = static_cast<unsigned char>(offsets.size());
    TOLK::renewRecord(_channelStatusData, count);
    _channelStatusHealth.assign(count, 0);
    renewRows(_channelStatusRows, count);
    for (std::size_t i = 0; i < count; ++i) {
        const sbf::BlockView sat = *b.sub(offsets[i], sb1);
        const std::uint8_t usi = SBFtoZEKConverter::convertSVID2USI(*sat.u1(0));
        const bool glonass = usi >= 38 && usi <= 70;
        // GLONASS needs two numbers. The index sent is built from byte 1 of the satellite entry,
        // while the slot goes into nnMsg: slot 5 (usi 42) with a 9 in byte 1 gives index 46 and nn
        // 5. Other systems send usi itself and 255.
        _channelStatusData->siMsg.data[i] = glonass ? static_cast<std::uint8_t>(*sat.u1(1) + 37) : usi;
        _channelStatusData->nnMsg.data[i] = glonass ? static_cast<std::uint8_t>(usi - 37) : 255;
        const std::int8_t el = *sat.i1(8);
        // -128 marks an unknown elevation and is sent as 127, which also keeps it from falling
        // below the elevation mask in statusOf.
        _channelStatusData->elMsg.data[i] = static_cast<signed char>(el == -128 ? 127 : el);
        const std::uint16_t az = *sat.u2(4);
        // The low nine bits are degrees, and 511 means unknown, sent as 255. Halving makes the
        // rest fit a byte: 270 becomes 135.
        _channelStatusData->azMsg.data[i] = (az & 0x1FF) == 511 ? 255 : static_cast<std::uint8_t>((az >> 1) & 0xFF);
        _channelStatusHealth[i] = *sat.u2(6) & 3u;
        // A satellite without a main channel state keeps the empty row made by renewRows.
        if (const auto state = sbfepoch::mainChannelState(b, *layout, offsets[i])) {
            const std::uint16_t pvtStatus = *b.u2(*state + 4);
            if (_logger.information()) {
                std::string modified;
                for (unsigned k = 0; k < 8; ++k)
                    modified += fieldText(pvtStatus, k);
                _logger.information("Binary representation of PVTStatus: " + bitsOf(pvtStatus));
                _logger.information("Modified Binary representation of PVTStatus: " + modified);
            }
            fillStatusRow(_channelStatusRows[i], usi, pvtStatus);
        }
    }

    // The final order is the measurement epoch's; read the list again as the epoch may have moved.
    LastEpochData::getInstance().getMeasEpochSatIndexSatData(_order);
    const auto& list = _order;
    if (list.numSats > 0) {
        const unsigned char m = list.numSats;
        TOLK::renewRecord(_satData, m);
        _satData->siMsg = list;
        // Satellites of the epoch that find no partner in the block keep health 0 and an empty
        // row.
        _health.assign(m, 0);
        renewRows(_rows, m);
        for (std::size_t k = 0; k < m; ++k) {
            for (std::size_t j = 0; j < count; ++j) {
                // Both sides carry the GLONASS index built from byte 1 here, not the slot, so the
                // comparison must use siMsg and not usi.
                if (_channelStatusData->siMsg.data[j] != list.data.at(k))
                    continue;
                _satData->elMsg.data[k] = _channelStatusData->elMsg.data[j];
                _satData->azMsg.data[k] = _channelStatusData->azMsg.data[j];
                _satData->nnMsg.data[k] = _channelStatusData->nnMsg.data[j];
                _health[k] = _channelStatusHealth[j];
                _rows[k].assignFrom(_channelStatusRows[j]);
                break;
            }
        }
    } else {
        // Reached when the epoch list has become empty since the first read; the block's own order
        // then serves. The record is overwritten only if nobody else holds it, otherwise a new one
        // is made so that other holders keep theirs unchanged.
        if (_satData && _satData.use_count() == 1)
            *_satData = *_channelStatusData;
        else
            _satData = std::make_shared<TOLK::ChannelStatusConvertedData>(*_channelStatusData);
        _health = _channelStatusHealth;
        renewRows(_rows, _channelStatusRows.size());
        for (std::size_t k = 0; k < _rows.size(); ++k)
            _rows[k].assignFrom(_channelStatusRows[k]);
    }
    // Old statuses must go before the loop below appends new ones. The solution type survives, and
    // statusOf needs it.
    reset();
    _navStatusMsg.satCount = _satData->numSats;

    _elevationMask = 5;
    int mask = 5;
    static const std::string kElevationKey = "par.pos.elm";
    // The unsigned cast catches negative masks as well: -1 becomes a huge number, exceeds 90 and
    // falls back to 5, as 95 does, while 90 is accepted. An unreadable setting also leaves 5.
    if (ConfigUtil::getInstance().getInt(kElevationKey, mask, _elevationSetting) == 0)
        _elevationMask = static_cast<unsigned>(mask) > 90 ? 5 : mask;
    for (std::size_t k = 0; k < _satData->numSats; ++k)
        _navStatusMsg.status.push_back(statusOf(k));
    return true;
}

// Goes from the strongest reason to the weakest, and the first that applies decides: geometry and
// health, the engine's own satellite flags, the RTK status, and last the signal fields of the PVT
// status. It reads _satData, _health and _rows at the same index k, so the three must have equal
// order and length.
std::uint8_t SbfConverterSS::statusOf(std::size_t k) {
    const int el = _satData->elMsg.data[k];
    const Row& row = _rows[k];
    std::uint8_t early = 0;
    // An unknown elevation is 127 and passes this test; together with an unknown azimuth of 255 it
    // ends as 4 below.
    if (el < _elevationMask)
        early = 16;
    else if (_health[k] == 3)
        early = 6;
    else if (el == 127 && _satData->azMsg.data[k] == 255)
        early = 4;
    if (early != 0) {
        // A satellite switched off in the usage table reports 19 in place of the early code. The
        // lookup needs the name at index 1, so a row without one keeps the early code.
        if (row.size() >= 2 && !MosaicDataCache::getInstance().getSatelliteUsage(row[1]))
            return 19;
        return early;
    }
    std::uint8_t usi = _satData->siMsg.data[k];
    // Turns the GLONASS index back into the slot-based one that the lookups below are keyed by:
    // index 46 with nn 5 becomes 42 again.
    if (usi >= 38 && usi <= 70)
        usi = static_cast<std::uint8_t>(_satData->nnMsg.data[k] + 37);
    const std::uint8_t solType = _navStatusMsg.solType;
    // Types 15 to 18 take the engine's flags as the final word: 32 for a satellite not listed, 33
    // for one flagged true, 56 for one flagged false.
    if (solType >= 15 && solType <= 18) {
        const auto it = _engineSatUsage.find(usi);
        return it == _engineSatUsage.end() ? 32 : (it->second ? 33 : 56);
    }
    const std::uint8_t rtk = _navigationStatus.getRtkInternalStatus(usi);
    // 63 means there is no RTK status to report, and only then are the signal fields consulted.
    if (rtk != 63)
        return rtk;
    // A satellite without status row (no channel state, or not matched) has no system to ask.
    if (row.empty() || row[0].empty())
        return 63;
    const std::string& sys = row[0];
    // Indexing is unchecked, so each branch below must test the row length before it reads.
    auto at = [&row](std::size_t i) -> const std::string& { return row[i]; };
    if (sys == "GPS" && row.size() == 8)
        return _navigationStatus.getPositioinComputationCodeGPS(solType, at(1), at(2), at(3), at(4), at(5), at(6),
                                                                at(7));
    if (sys == "Glonass" && row.size() == 7)
        return _navigationStatus.getPositioinComputationCodeGlonass(solType, at(1), at(2), at(3), at(4), at(5),
                                                                    at(6));
    if (sys == "Galileo" && row.size() == 9)
        return _navigationStatus.getPositioinComputationCodeGalileo(solType, at(1), at(2), at(3), at(4), at(5),
                                                                    at(6), at(7), at(8));
    if (sys == "Beidou" && row.size() == 8)
        return _navigationStatus.getPositioinComputationCodeBeidou(solType, at(1), at(2), at(3), at(4), at(5),
                                                                   at(6), at(7));
    if (sys == "Qzss" && row.size() == 9)
        return _navigationStatus.getPositioinComputationCodeQzss(solType, at(1), at(2), at(3), at(4), at(5), at(6),
                                                                 at(7), at(8));
    if (sys == "Irnss" && row.size() == 3)
        return _navigationStatus.getPositioinComputationCodeIrnss(solType, at(1), at(2));
    if (sys == "Sbas" && row.size() == 4)
        return _navigationStatus.getPositioinComputationCodeSbas(solType, at(1), at(2), at(3));
    _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                       "Not handled satellite system besides GPS, Glonass, Galileo, Beidou, Qzss and Irnss!");
    return 63;
}

void SbfConverterSS::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    // A refused block does not run the epoch test: it must not publish held values.
    if (!convertPvtCartesianBlock(blockView(*notification)))
        return;
    // The flags come with the notification, so the type read from the block is refined here,
    // before the epoch test can publish it.
    _navStatusMsg.solType = substitutedSolTypeWide(_navStatusMsg.solType, notification->flags);
    if (_tags.tagAndMatch(0, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterSS", "SbfNotificationPvtCartesian");
}

void SbfConverterSS::convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification) {
    _timestamp = notification->timestamp;
    // Flags and internal statuses must be in place before the block is converted, because statusOf
    // reads both during the conversion.
    _engineSatUsage = notification->satelliteFlags;
    // Without this mark the notification's values are not taken, and clearing keeps the previous
    // epoch's statuses from being used.
    if (notification->flags & 0x2)
        _navigationStatus.internalStatus = notification->satelliteValues;
    else
        _navigationStatus.internalStatus.clear();
    if (!convertChannelStatusBlock(blockView(*notification))) {
        // The epoch's statuses are unknown: the cached SS must not stand for it.
        _dataAvailable = false;
        invalidateCached(kSS);
        return;
    }
    if (_tags.tagAndMatch(1, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterSS", "SbfNotificationChannelStatus");
}

void SbfConverterSS::publishZekMessage() {
    // Also reached when the PVT block completes the pair, so the flag carries the outcome of the
    // channel data across to that call.
    if (!_dataAvailable) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_WARNING,
                           "SbfConverterSS::publishZekMessage - No channel status data available");
        invalidateCached(kSS);
        return;
    }
    // The number of statuses varies from epoch to epoch, so the body size is worked out before the
    // message is generated.
    _navStatusMsg.calcBodySize();
    _navStatusMsg.generateZekMessage();
    if (_logger.debug())
        _logger.debug(fmt::format("TOLK SS:   solType: {}  size: {}  cs: 0x{:x}", _navStatusMsg.solType,
                                  _navStatusMsg.status.size(), _navStatusMsg.cs));
    postZek<237>(_navStatusMsg.zekMsg, _logger, "SbfConverterSS::convertSbfBlock - _zekNotifCenter is not available");
    reset();
    // Emptied, not destroyed: their strings serve the next epoch.
    for (Row& row : _channelStatusRows)
        row.clear();
    for (Row& row : _rows)
        row.clear();
    // The flags belong to the epoch just posted and must not outlive it.
    _engineSatUsage.clear();
}
