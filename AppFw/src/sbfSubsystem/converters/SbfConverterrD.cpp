#include "sbfSubsystem/converters/SbfConverterrD.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>


namespace {

constexpr const char* kNoCentreRd = "SbfConverterrD::convertSbfBlock - _zekNotifCenter is not available";
constexpr double kCrd = rawrec::kSpeedOfLight;

std::uint32_t timeSystemCodeRd(std::uint8_t ts) {
    switch (ts) {
        case 0: return 1;
        case 1: return 4;
        case 3: return 2;
        case 4: return 3;
        case 5: return 5;
        default: return 0;
    }
}


}  // namespace

SbfConverterrD::SbfConverterrD() : SbfRawRecordConverter("SbfConverterrD", true) {}

bool SbfConverterrD::convertMeasEpochBlock(const sbf::BlockView& block) {
    if (!rawrec::readMeasEpoch(block, _observations, _logger, _blockLines, _blockWhere))
        return false;
    _towMs = *block.u4(sbf::kOffsetTow);
    _weekNumber = *block.u2(sbf::kOffsetWnc);
    return true;
}

bool SbfConverterrD::convertPvtCartesianBlock(const sbf::BlockView& block) {
    const auto pvt = rawrec::readPvtCartesian(block, _logger, _blockLines, "SbfConverterrD");
    if (!pvt)
        return false;
    _refoffs = timeSystemCodeRd(pvt->timeSystem) << 29;
    if (pvt->clockBiasMs != sbf::kDnuF8)
        if (const auto bias = rawrec::truncToI64(pvt->clockBiasMs * 1e6 * 4))
            _refoffs |= (static_cast<std::uint32_t>(*bias) << 3) & 0x3FFFFF8u;
    _solutionMode = pvt->solutionMode;
    return true;
}

TOLK::rDDataType::SlotRec SbfConverterrD::packDatarD(bool isReference, const SignalKey& key,
                                                     SatelliteSystem system, double referencePseudorange) const {
    TOLK::rDDataType::SlotRec r;
    const rawrec::Observation& o = _observations.at(key);
    const double pref = referencePseudorange * kCrd;
    if (isReference) {
        const bool slotted = system == SatelliteSystem::GLONASS && key.slot >= 1 && key.slot <= 32;
        r.delrange = static_cast<std::uint16_t>((slotted ? key.slot << 10 : 0) |
                                                (_channelStatus.statusCode(key.satId) & 0x3F));
    } else {
        r.delrange = 0x7FFF;
        // A difference beyond the field's range is unknown rather than wrapped.
        if (const auto d = rawrec::truncToI64((o.pseudorange * kCrd - pref) / 0.02); d && *d >= -32768 && *d < 32767)
            r.delrange = static_cast<std::uint16_t>(static_cast<std::int16_t>(*d));
    }
    const int k = system == SatelliteSystem::GLONASS ? key.satId - 45 : 0;
    const double lambda = kCrd / (rawrec::carrierMHz(key.signalType, k) * 1e6);
    std::int64_t cmc = 0x7FFFF;
    if (const auto q = rawrec::truncToI64(pref / 0.02))
        if (const auto v = rawrec::truncToI64((lambda * o.phase - static_cast<double>(*q) * 0.02) / 0.0005))
            cmc = std::clamp<std::int64_t>(*v, -0x80000, 0x7FFFF);
    r.word1 = static_cast<std::uint32_t>(cmc & 0xFFFFF) << 12;
    r.word1 |= (rawrec::getSignalID(key) & 0x1Fu) << 7;
    const double c = o.cn0;
    if (c > 63)
        r.word1 |= 63;
    else if (c > 0)
        r.word1 |= static_cast<std::uint32_t>(c) & 0x3F;
    r.lock = 0x800;
    if (std::isfinite(c) && c >= 0 && c != 255.0)
        r.lock |= static_cast<std::uint16_t>(std::min(15, static_cast<int>(16 * (c - std::trunc(c)))) << 12);
    if (o.lockAvailable)
        r.lock |= static_cast<std::uint16_t>(std::min<std::uint32_t>(o.lockTime * 10u, _maxLockTime) | 0x400);
    r.flags = o.phaseValid ? 0x8153 : 0x0153;
    const std::uint32_t cInt = std::isnan(c) ? 0u : static_cast<std::uint32_t>(std::max(0.0, c)) & 0x7F;
    const double dv = std::clamp(std::trunc(o.doppler / 10), -16777216.0, 16777215.0);
    r.word2 = cInt | (static_cast<std::uint32_t>(static_cast<std::int32_t>(dv)) << 7);
    return r;
}

void SbfConverterrD::rDgenerateRawMeasData() {
    for (auto& m : _records)
        _spareSvData.release(m.svData);
    _spareRecords.release(_records);
    const auto newRecord = [this] {
        // A kept record: every field is set again, its satellites were taken out above.
        TOLK::rDDataType::rDRawMeas& m = _spareRecords.append(_records);
        m.sequence = 0;
        m.gpsTimeScale = 0;
        m.gpsReftime = _towMs;
        m.flags1 = 0;
        m.refoffs = _refoffs;
        m.systemClockOffsets.clear();
        m.svData.clear();
        m.checksum = 0;
        m.length = 0;
        m.numSvs = 0;
    };
    newRecord();
    std::size_t length = 18;
    if (_logger.information()) {
        int satellites = 0;
        for (int sat = 0; sat < 256; ++sat)
            satellites += _observations.hasSatellite(static_cast<std::uint8_t>(sat));
        _logger.information(fmt::format("SVIDList size in generateRawMeasData: {}", satellites));
    }
    for (int sat = 1; sat < 256; ++sat) {
        if (!_observations.hasSatellite(static_cast<std::uint8_t>(sat)))
            continue;
        const auto system = rawrec::systemOf(static_cast<std::uint8_t>(sat));
        if (!system) {
            if (_logger.information())
                _logger.information("Satellite Unknown!");
            continue;
        }
        _observations.satelliteSignals(static_cast<std::uint8_t>(sat), _satSignals);
        const std::size_t size = 6 + 14 * _satSignals.size();
        if (_records.back().svData.size() == kMaxSatellites || length + size > kMaxLength) {
            newRecord();
            length = 18;
        }
        length += size;
        const double refPr = _satSignals.front().second->pseudorange;
        TOLK::rDDataType::SvData& sv = _spareSvData.append(_records.back().svData);
        sv.slots.clear();
        const auto pr = rawrec::truncToI64(refPr * kCrd / 0.02);
        sv.pseudorange = pr ? static_cast<std::uint32_t>(*pr) : 0;
        sv.svId = static_cast<std::uint8_t>(sat);
        sv.extraSlots = static_cast<std::uint8_t>(_satSignals.size() - 1);
        sv.slots.reserve(std::max(_satSignals.size(), rawrec::kSignalRoom));
        for (std::size_t j = 0; j < _satSignals.size(); ++j)
            sv.slots.push_back(packDatarD(j == 0, _satSignals[j].first, *system, refPr));
    }
    for (std::size_t i = 0; i < _records.size(); ++i) {
        auto& m = _records[i];
        m.gpsTimeScale = static_cast<std::uint16_t>((_weekNumber & 0x3FF) | (i + 1 < _records.size() ? 0x8000 : 0));
        m.numSvs = static_cast<std::uint8_t>(m.svData.size());
        m.flags1 = ((static_cast<std::uint32_t>(m.svData.size()) << 21) & 0x7E00000u) | 0x8000u;
    }
}

void SbfConverterrD::publishZekMessage() {
    rDgenerateRawMeasData();
    ++_sequence;
    std::size_t frames = 0;
    for (auto& m : _records) {
        m.sequence = _sequence;
        // Swapped rather than moved: both records keep their buffers for later epochs.
        std::swap(_rDMsg.record, m);
        _rDMsg.calcBodySize(_rDMsg.record);
        _rDMsg.generateZekMessage();
        if (_frames.size() <= frames)
            _frames.emplace_back();
        _frames[frames++].assign(_rDMsg.zekMsg);
    }
    _frames.resize(frames);
    if (!_zekNotifCenter) {
        _logger.critical(kNoCentreRd);
        return;
    }
    for (const std::string& f : _frames)
        postZek<265>(f, _logger, kNoCentreRd);
    resetBuffers();
}
