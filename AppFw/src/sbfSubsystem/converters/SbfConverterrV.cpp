#include "sbfSubsystem/converters/SbfConverterrV.h"

#include <cmath>
#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace rvpack {

Coordinate coordinate(double metres) {
    const double whole = std::floor(metres);
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0))
        return {0x80000000u, 0};
    const auto fraction = static_cast<unsigned>((metres - whole) * 256.0);
    return {static_cast<std::uint32_t>(static_cast<std::int32_t>(whole)),
            static_cast<std::uint8_t>(fraction > 255 ? 255 : fraction)};
}

std::uint32_t velocity(float metresPerSecond) {
    const float units = metresPerSecond * 10000.0f;
    // 28 bits remain after the shift.
    if (!(units > -134217728.0f && units < 134217728.0f))
        return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(units)) << 4;
}

double coordinateOf(std::uint32_t metres, std::uint8_t fraction) {
    return static_cast<double>(static_cast<std::int32_t>(metres)) + fraction / 256.0;
}

double velocityOf(std::uint32_t word) {
    return static_cast<double>(static_cast<std::int32_t>(word) >> 4) / 10000.0;
}

}  // namespace rvpack

namespace {

// Float to unsigned, fraction dropped: below 0 or NaN gives 0, 2^32 or more the largest word.
std::uint32_t toUnsigned(float v) {
    if (!(v > 0.0f))
        return 0;
    if (v >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(v);
}

std::uint32_t withBits(std::uint32_t word, unsigned shift, std::uint32_t mask, std::uint32_t value) {
    return (word & ~(mask << shift)) | ((value & mask) << shift);
}

// A satellite is used when any 2-bit PVT-status field of one of its channel states reads 2.
bool anyFieldUsed(std::uint16_t pvtStatus) {
    for (unsigned k = 0; k < 8; ++k)
        if (((pvtStatus >> (2 * k)) & 3u) == 2u)
            return true;
    return false;
}

}  // namespace

SbfConverterrV::SbfConverterrV() : _logger(DebugLogger::getInstance().getLogger("SbfConverterrV")) {}

void SbfConverterrV::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationDop, SbfConverterrV>("SbfConverterrV{SbfNotificationDop}", sbfCenter, _logger);
    subscribeNamed<SbfNotificationPvtCartesian, SbfConverterrV>("SbfConverterrV{SbfNotificationPvtCartesian}",
                                                                sbfCenter, _logger);
    subscribeNamed<SbfNotificationChannelStatus, SbfConverterrV>("SbfConverterrV{SbfNotificationChannelStatus}",
                                                                 sbfCenter, _logger);
}

void SbfConverterrV::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationDop, SbfConverterrV>("SbfConverterrV{SbfNotificationDop}", sbfCenter, _logger);
    unsubscribeNamed<SbfNotificationPvtCartesian, SbfConverterrV>("SbfConverterrV{SbfNotificationPvtCartesian}",
                                                                  sbfCenter, _logger);
    unsubscribeNamed<SbfNotificationChannelStatus, SbfConverterrV>("SbfConverterrV{SbfNotificationChannelStatus}",
                                                                   sbfCenter, _logger);
}

bool SbfConverterrV::convertDopBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4001 || !b.u2(16)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterrV::convertDopBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.debug())
        _logger.debug(sbfdump::dop(b));
    const std::uint16_t pdop = *b.u2(16);
    const std::uint32_t tenths = pdop == 0 ? 0 : toUnsigned(static_cast<float>(pdop) / 100.0f * 10.0f);
    _word4 = withBits(_word4, 15, 0xFF, tenths);
    _rVMsg.word[3] = _word4;
    return true;
}

bool SbfConverterrV::convertPvtCartesianBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    const unsigned revision = id ? sbf::blockRevision(*id) : 0;
    // Vz ends the fields of every revision; revision 2 also gives the accuracies.
    if (!id || sbf::blockNumber(*id) != 4006 || !b.f4(52) || (revision == 2 && !b.u2(92))) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterrV::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    const auto mode = sbfepoch::solTypeOfPvtCartesian(b, _logger, _blockLines, "SbfConverterrV");
    _solutionMode = *mode;
    const rvpack::Coordinate x = rvpack::coordinate(*b.f8(16));
    const rvpack::Coordinate y = rvpack::coordinate(*b.f8(24));
    const rvpack::Coordinate z = rvpack::coordinate(*b.f8(32));
    _rVMsg.word[0] = x.metres;
    _rVMsg.word[2] = y.metres;
    _rVMsg.word[4] = z.metres;
    _word2 = withBits(_word2, 24, 0xFF, x.fraction) | (1u << 23) | (1u << 15);
    _word4 = withBits(_word4, 24, 0xFF, y.fraction);
    _word6 = withBits(_word6, 24, 0xFF, z.fraction);
    _word7 = rvpack::velocity(*b.f4(44));
    _word8 = rvpack::velocity(*b.f4(48));
    _word9 = rvpack::velocity(*b.f4(52));
    if (revision == 2) {
        const float h = *b.u2(90);
        const float v = *b.u2(92);
        const float accuracy = std::sqrt(0.25f * h * h + 0.25f * v * v) * 0.01f * 1000.0f;
        _word6 = withBits(_word6, 0, 0xFFFFF, toUnsigned(accuracy));
    }
    _rVMsg.word[1] = _word2;
    _rVMsg.word[3] = _word4;
    _rVMsg.word[5] = _word6;
    _rVMsg.word[6] = _word7;
    _rVMsg.word[7] = _word8;
    _rVMsg.word[8] = _word9;
    return true;
}

bool SbfConverterrV::convertChannelStatusBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 4013) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_ERROR,
                                 "SbfConverterrV::convertChannelStatusBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    unsigned gps = 0, glonass = 0;
    if (sbf::blockRevision(*id) != 0) {
        // Counted as a block without satellites: the epoch still goes out.
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterrV::convertChannelStatusBlock - Unknown ChannelStatus! NOT HANDLED!");
    } else {
        if (!sbfepoch::channelStatusLayout(b, _logger, _blockLines,
                                           "SbfConverterrV::convertChannelStatusBlock", _layout))
            return false;
        const sbfepoch::ChannelStatusLayout* layout = &_layout;
        sbfepoch::logChannelStatusReceived(_logger, *layout, _noSatellites);
        for (const std::size_t offset : layout->satellites) {
            const unsigned usi = SBFtoZEKConverter::convertSVID2USI(*b.u1(offset));
            const bool isGps = usi >= 1 && usi <= 32;
            const bool isGlonass = usi >= 38 && usi <= 70;
            if (!isGps && !isGlonass)
                continue;
            const unsigned n2 = *b.u1(offset + 9);
            bool used = false;
            for (unsigned s = 0; s < n2 && !used; ++s)
                used = anyFieldUsed(*b.u2(offset + layout->sb1 + std::size_t(s) * layout->sb2 + 4));
            if (used)
                ++(isGps ? gps : glonass);
        }
    }
    _word2 = withBits(_word2, 16, 0x1F, gps);
    _word2 = withBits(_word2, 8, 0x1F, glonass);
    _rVMsg.word[1] = _word2;
    return true;
}

// A refused block ends here: running the gate for it would post the held values as a new epoch.
void SbfConverterrV::gate(Input input, const SbfNotification& n, const char* notificationName) {
    if (_tags.tagAndMatch(input, *n.block))
        publishZekMessage();
    else
        SbfEpochTags<3>::logMismatch(_logger, "SbfConverterrV", notificationName);
}

void SbfConverterrV::convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>& notification) {
    _timestamp = notification->timestamp;
    if (convertDopBlock(blockView(*notification)))
        gate(kDop, *notification, "SbfNotificationDop");
}

void SbfConverterrV::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (convertPvtCartesianBlock(blockView(*notification)))
        gate(kPvt, *notification, "SbfNotificationPvtCartesian");
}

void SbfConverterrV::convertSbfBlock(const Poco::AutoPtr<SbfNotificationChannelStatus>& notification) {
    _timestamp = notification->timestamp;
    if (convertChannelStatusBlock(blockView(*notification)))
        gate(kChannelStatus, *notification, "SbfNotificationChannelStatus");
}

void SbfConverterrV::publishZekMessage() {
    _rVMsg.sample = ++_sampleCount;
    _rVMsg.delta = 0;
    _rVMsg.calcBodySize();
    _rVMsg.generateZekMessage();
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK rV:   sample: " << _rVMsg.sample << "  delta: " << _rVMsg.delta;
        for (int i = 0; i < 9; ++i)
            out << "  word" << i + 1 << ": " << _rVMsg.word[i];
        out << "  cs: 0x" << std::hex << _rVMsg.cs;
        _logger.debug(out.str());
    }
    if (_solutionMode == 0) {
        _logger.information("SbfConverterrV::publishZekMessage - Invalid solution type!");
        invalidateCached(util::notification::TYPE(269));
        return;
    }
    postZek<269>(_rVMsg.zekMsg, _logger, "SbfConverterrV::convertSbfBlock - _zekNotifCenter is not available");
}
