#include "sbfSubsystem/converters/SbfConverterXS.h"

#include <mutex>
#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace {

// Signal fields of each constellation (bit k set: field k counts), in counter order.
constexpr std::uint8_t kFields[SbfConverterXS::kSystems] = {0x3F, 0x1F, 0x7F, 0x3F, 0xBF, 0x01, 0x03};
// Payload position of each counter index (GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS, IRNSS).
constexpr int kPayloadSlot[SbfConverterXS::kSystems] = {0, 1, 3, 4, 5, 6, 2};

std::mutex sinkMutex;
SbfConverterXS::PosStatusSink posStatusSink;

bool anyField(std::uint16_t word, std::uint8_t fields, unsigned a, unsigned b = 4) {
    for (unsigned k = 0; k < 8; ++k) {
        if (!(fields & (1u << k)))
            continue;
        const unsigned v = (word >> (2 * k)) & 3u;
        if (v == a || v == b)
            return true;
    }
    return false;
}

std::string bits(std::uint16_t word, bool reversed) {
    std::string out(16, '0');
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned field = (word >> (2 * k)) & 3u;
        const unsigned pos = reversed ? 2 * k : 2 * (7 - k);
        out[pos] = (field & 2) ? '1' : '0';
        out[pos + 1] = (field & 1) ? '1' : '0';
    }
    return out;
}

}  // namespace

SbfConverterXS::SbfConverterXS() : _logger(DebugLogger::getInstance().getLogger("SbfConverterXS")) {}

void SbfConverterXS::setPosStatusSink(PosStatusSink sink) {
    std::lock_guard<std::mutex> lock(sinkMutex);
    posStatusSink = std::move(sink);
}

void SbfConverterXS::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationPvtCartesian, SbfConverterXS>("SbfConverterXS{SbfNotificationPvtCartesian}",
                                                                sbfCenter, _logger);
    subscribeNamed<SbfNotificationChannelStatus, SbfConverterXS>("SbfConverterXS{SbfNotificationChannelStatus}",
                                                                 sbfCenter, _logger);
}

void SbfConverterXS::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationPvtCartesian, SbfConverterXS>("SbfConverterXS{SbfNotificationPvtCartesian}",
                                                                  sbfCenter, _logger);
    unsubscribeNamed<SbfNotificationChannelStatus, SbfConverterXS>("SbfConverterXS{SbfNotificationChannelStatus}",
                                                                   sbfCenter, _logger);
}

SbfConverterXS::System SbfConverterXS::systemOf(unsigned char usi) {
    if (usi >= 1 && usi <= 37)
        return kGps;
    if (usi >= 38 && usi <= 70)
        return kGlonass;
    if (usi >= 71 && usi <= 106)
        return kGalileo;
    if ((usi >= 107 && usi <= 119) || (usi >= 203 && usi <= 252))
        return kBeidou;
    if (usi >= 193 && usi <= 202)
        return kQzss;
    if (usi >= 169 && usi <= 182)
        return kIrnss;
    if (usi >= 120 && usi <= 158)
        return kSbas;
    return kSystems;
}

void SbfConverterXS::resetCounterValues() {
    _locked.fill(0);
    _avail.fill(0);
    _used.fill(0);
}

bool SbfConverterXS::convertPvtCartesianBlock(const sbf::BlockView& b) {
    const auto solType = sbfepoch::solTypeOfPvtCartesian(b, _logger, _blockLines, "SbfConverterXS");
    if (!solType)
        return false;
    _posStatMsg.data.solType = *solType;
    return true;
}

bool SbfConverterXS::convertChannelStatusBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4013) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_ERROR,
                                 "SbfConverterXS::convertChannelStatusBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (sbf::blockRevision(*id) != 0) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterXS::convertChannelStatusBlock - Unknown ChannelStatus! NOT HANDLED!");
        return false;
    }
    // Into a kept layout: its room serves every block.
    const sbfepoch::ChannelStatusLayout* layout = &_layout;
    if (!sbfepoch::channelStatusLayout(b, _logger, _blockLines, "SbfConverterXS::convertChannelStatusBlock",
                                       _layout))
        return false;
    if (_logger.debug())
        _logger.debug("ChannelStatus received!  N: #" + std::to_string(layout->n) + "  SB1Length: " +
                      std::to_string(layout->sb1) + "  SB2Length: " + std::to_string(layout->sb2));
    resetCounterValues();
    if (layout->n == 0)
        _noSatellites.occurs(_logger);
    else
        _noSatellites.absent(_logger);
    for (const std::size_t offset : layout->satellites) {
        const System sys = systemOf(SBFtoZEKConverter::convertSVID2USI(*b.u1(offset)));
        if (const auto at = sbfepoch::mainChannelState(b, *layout, offset)) {
            const auto state = *b.sub(*at, layout->sb2);
            const std::uint16_t t = *state.u2(2);
            const std::uint16_t p = *state.u2(4);
            if (_logger.debug())
                _logger.debug("Binary representation of TrackingStatus: " + bits(t, false) +
                              "\nModified Binary representation of TrackingStatus: " + bits(t, true) +
                              "\nBinary representation of PVTStatus: " + bits(p, false) +
                              "\nModified Binary representation of PVTStatus: " + bits(p, true));
            if (sys == kSystems)
                continue;
            if (anyField(t, kFields[sys], 3))
                ++_locked[sys];
            if (anyField(p, kFields[sys], 2))
                ++_used[sys];
            if (anyField(p, kFields[sys], 2, 3))
                ++_avail[sys];
        }
    }
    TOLK::PosStat& d = _posStatMsg.data;
    for (int s = 0; s < kSystems; ++s) {
        d.counts[3 * kPayloadSlot[s]] = _locked[s];
        d.counts[3 * kPayloadSlot[s] + 1] = _avail[s];
        d.counts[3 * kPayloadSlot[s] + 2] = _used[s];
    }
    d.headersize = 4;
    d.sysMask = 0x7F;
    d.sysSize = 3;
    resetCounterValues();
    return true;
}

// A refused block ends here: neither the epoch test nor a publication runs for it, so no XS
// carries the previous epoch's counts and the position status is left alone.
void SbfConverterXS::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPvtCartesianBlock(blockView(*notification)))
        return;
    _posStatMsg.data.solType = substitutedSolTypeWide(_posStatMsg.data.solType, notification->flags);
    if (_tags.tagAndMatch(kPvt, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterXS", "SbfNotificationPvtCartesian");
}

void SbfConverterXS::convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification) {
    _timestamp = notification->timestamp;
    if (!convertChannelStatusBlock(blockView(*notification)))
        return;
    if (_tags.tagAndMatch(kChannelStatus, *notification->block))
        publishZekMessage();
    else
        SbfEpochTags<2>::logMismatch(_logger, "SbfConverterXS", "SbfNotificationChannelStatus");
}

void SbfConverterXS::publishZekMessage() {
    _posStatMsg.generateZekMessage();
    const TOLK::PosStat& d = _posStatMsg.data;
    unsigned locked = 0;
    for (int slot = 0; slot < kSystems; ++slot)
        locked += d.counts[3 * slot];
    PosStatusSink sink;
    {
        std::lock_guard<std::mutex> lock(sinkMutex);
        sink = posStatusSink;
    }
    if (sink)
        sink(locked % 256u, d.solType);
    if (_logger.information()) {
        static const char* const names[7] = {"gps", "glo", "sbas", "gal", "bdu", "qzss", "irnss"};
        static const int order[7] = {0, 1, 3, 4, 5, 6, 2};  // SBAS counts last
        std::ostringstream out;
        out << "TOLK XS:   headersize: " << unsigned(d.headersize) << "  solType: " << unsigned(d.solType)
            << "  sysMask: " << unsigned(d.sysMask) << "  sysSize: " << unsigned(d.sysSize);
        for (int slot : order)
            out << "  " << names[slot] << "Locked: " << unsigned(d.counts[3 * slot]) << "  " << names[slot]
                << "Avail: " << unsigned(d.counts[3 * slot + 1]) << "  " << names[slot]
                << "Used: " << unsigned(d.counts[3 * slot + 2]);
        out << "  cs: 0x" << std::hex << unsigned(d.cs);
        _logger.information(out.str());
    }
    postZek<254>(_posStatMsg.zekMsg, _logger, "SbfConverterXS::convertSbfBlock - _zekNotifCenter is not available");
}
