#include "sbfSubsystem/converters/SbfConverterrX.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "sbfSubsystem/converters/DecimalText.h"


namespace {

constexpr const char* kNoCentreRx = "SbfConverterrX::convertSbfBlock - _zekNotifCenter is not available";
constexpr double kCrx = rawrec::kSpeedOfLight;

std::uint32_t timeSystemCodeRx(std::uint8_t ts) {
    switch (ts) {
        case 0: return 1;
        case 1: return 4;
        case 3: return 2;
        case 4: return 5;
        case 5: return 6;
        default: return 0;
    }
}

std::uint32_t rxSystemCode(rawrec::SatelliteSystem s) {
    switch (s) {
        case rawrec::SatelliteSystem::GPS: return 1;
        case rawrec::SatelliteSystem::GLONASS: return 2;
        case rawrec::SatelliteSystem::Galileo: return 4;
        case rawrec::SatelliteSystem::SBAS: return 3;
        case rawrec::SatelliteSystem::QZSS: return 6;
        case rawrec::SatelliteSystem::BeiDou: return 5;
        case rawrec::SatelliteSystem::NavIC: return 7;
    }
    return 0;
}


}  // namespace

SbfConverterrX::SbfConverterrX() : SbfRawRecordConverter("SbfConverterrX", false) {}

bool SbfConverterrX::convertMeasEpochBlock(const sbf::BlockView& block) {
    if (!rawrec::readMeasEpoch(block, _observations, _logger, _blockLines, _blockWhere))
        return false;
    _towMs = *block.u4(sbf::kOffsetTow);
    return true;
}

bool SbfConverterrX::convertPvtCartesianBlock(const sbf::BlockView& block) {
    const auto pvt = rawrec::readPvtCartesian(block, _logger, _blockLines, "SbfConverterrX");
    if (!pvt)
        return false;
    auto& r = _rXMsg.record;
    const std::uint32_t c = timeSystemCodeRx(pvt->timeSystem);
    r.scale = (c << 15) | (pvt->wnc == sbf::kDnuU2 ? 0x400u : (pvt->wnc & 0x3FFu));
    r.scale2 = pvt->tow == sbf::kDnuU4 ? 0 : (pvt->tow & 0x3FFFFFFFu);
    r.refoffs = c << 27;
    if (pvt->clockBiasMs != sbf::kDnuF8)
        if (const auto bias = rawrec::truncToI64(pvt->clockBiasMs * 1e6 * 4))
            r.refoffs |= static_cast<std::uint32_t>(*bias) & 0x7FFFFFu;
    r.clockDrift = pvt->clockDrift == sbf::kDnuF4 ? 0.0f : static_cast<float>(pvt->clockDrift * 1e-6);
    r.systemClockOffsets.clear();
    _solutionMode = pvt->solutionMode;
    return true;
}

std::uint16_t SbfConverterrX::generate_sv_sys(const SignalKey& key, std::uint32_t code, std::uint32_t b,
                                              std::uint32_t n) {
    if (code == 2)
        return static_cast<std::uint16_t>((code << 10) | ((b & 0xF) << 6) |
                                          ((key.slot >= 1 && key.slot <= 32) ? key.slot : 0));
    std::uint32_t number = n;
    if (code == 4)
        number = n - 70;
    else if (code == 7)
        number = n - 168;
    else if (code == 5)
        number = static_cast<std::uint32_t>(rawrec::beidouPrn(static_cast<std::uint8_t>(n)));
    return static_cast<std::uint16_t>((code << 10) | 0x200u | (number & 0x1FF));
}

TOLK::rXDataType::SignalRec SbfConverterrX::packDatarX(bool isReference, const SignalKey& key,
                                                       SatelliteSystem system, double referencePseudorange) const {
    TOLK::rXDataType::SignalRec r;
    const rawrec::Observation& o = _observations.at(key);
    const double pref = referencePseudorange * kCrx;
    if (isReference) {
        r.delrange = static_cast<std::int16_t>(_channelStatus.statusCode(key.satId) & 0x3F);
    } else {
        r.delrange = 0x7FFF;
        // A difference beyond the field's range is unknown rather than wrapped.
        if (const auto d = rawrec::truncToI64((o.pseudorange * kCrx - pref) / 0.02); d && *d >= -32768 && *d < 32767)
            r.delrange = static_cast<std::int16_t>(*d);
    }
    const int k = system == SatelliteSystem::GLONASS ? key.satId - 45 : 0;
    const double lambda = kCrx / (rawrec::carrierMHz(key.signalType, k) * 1e6);
    std::int64_t p = 0x80000;
    const auto q = rawrec::truncToI64(pref / 0.02);
    const auto pv = q ? rawrec::truncToI64((lambda * o.phase - 0.02 * static_cast<double>(*q)) / 0.0005) : std::nullopt;
    if (!pv || *pv > 0x7FFFF) {
        if (_logger.debug())
            _logger.debug("SbfConverterrX: word1 phase value is invalid, mosaic do not have valid phase value.");
    } else {
        p = std::max<std::int64_t>(*pv, -0x80000);
    }
    r.word1 = o.lockAvailable ? (static_cast<std::uint32_t>(p & 0xFFFFF) << 12) : 0x80000000u;
    r.word1 |= (rawrec::getSignalID(key) & 0x1Fu) << 7;
    const double c = o.cn0;
    if (c > 63)
        r.word1 |= 63;
    else if (c > 0)
        r.word1 |= static_cast<std::uint32_t>(c);
    r.flags = o.phaseValid ? 19 : 2;
    if (std::isfinite(c) && c >= 0 && c != 255.0)
        r.lock = static_cast<std::uint16_t>(std::min(15, static_cast<int>(16 * (c - std::trunc(c)))) << 12);
    if (o.lockAvailable) {
        const std::uint32_t t = o.lockTime * 10u;
        if (t < 2048) {
            r.lock |= static_cast<std::uint16_t>(t);
        } else {
            const std::uint32_t m = t / 600;
            r.lock |= static_cast<std::uint16_t>((m < 2048 ? m : 0x7FF) | 0x800);
        }
    }
    const double dv = std::clamp(std::trunc(o.doppler / 10), -16777216.0, 16777215.0);
    r.word2 = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int32_t>(dv)) << 7);
    return r;
}

void SbfConverterrX::rXgenerateRawMeasData() {
    auto& rec = _rXMsg.record;
    rec.reftime = (_towMs % 604800000u) | 0x80000000u;
    rec.layoutFlags = 0x6D00;
    _spareSvData.release(rec.svData);
    std::size_t body = 22 + 2 * rec.systemClockOffsets.size();
    std::size_t leftOut = 0;
    std::size_t signalsLeftOut = 0;
    if (_logger.information())
        _logger.information(fmt::format("SVIDList size in generateRawMeasData: {}", _observations.size()));
    for (int sat = 1; sat < 256; ++sat) {
        if (!_observations.hasSatellite(static_cast<std::uint8_t>(sat)))
            continue;
        const auto system = rawrec::systemOf(static_cast<std::uint8_t>(sat));
        if (!system)
            continue;
        _observations.satelliteSignals(static_cast<std::uint8_t>(sat), _satSignals);
        if (_satSignals.size() > kMaxSignals) {
            signalsLeftOut += _satSignals.size() - kMaxSignals;
            _satSignals.resize(kMaxSignals);
        }
        const std::size_t size = 10 + 14 * _satSignals.size();
        if (rec.svData.size() == kMaxSatellites || body + size > kMaxBody) {
            ++leftOut;
            continue;
        }
        body += size;
        const SignalKey& ref = _satSignals.front().first;
        const double refPr = _satSignals.front().second->pseudorange;
        TOLK::rXDataType::SvData& sv = _spareSvData.append(rec.svData);
        sv.signals.clear();
        const auto pr = rawrec::truncToI64(refPr * kCrx / 0.02);
        sv.pseudorange = pr ? static_cast<std::uint32_t>(*pr) : 0;
        sv.sv_sys = generate_sv_sys(ref, rxSystemCode(*system),
                                    *system == SatelliteSystem::GLONASS ? static_cast<std::uint32_t>(sat - 37) : 0,
                                    static_cast<std::uint32_t>(sat));
        sv.misc1 = static_cast<std::uint16_t>(((rawrec::getSignalID(ref) << 5) & 0x3E0) |
                                              ((_satSignals.size() - 1) & 0xF));
        sv.elevation = _channelStatus.elevation(ref.satId);
        sv.azimuth = _channelStatus.azimuth(ref.satId);
        sv.signals.reserve(std::max(_satSignals.size(), rawrec::kSignalRoom));
        for (std::size_t j = 0; j < _satSignals.size(); ++j)
            sv.signals.push_back(packDatarX(j == 0, _satSignals[j].first, *system, refPr));
    }
    if (leftOut > 0 || signalsLeftOut > 0)
        _blockLines.occurs(
            _logger, Poco::Message::PRIO_WARNING,
            "SbfConverterrX::rXgenerateRawMeasData - epoch beyond one rX", [&] {
                return fmt::format(
                    "SbfConverterrX::rXgenerateRawMeasData - epoch beyond one rX: {} satellites and "
                    "{} signals left out",
                    leftOut, signalsLeftOut);
            });
    _rXMsg.numSvs = static_cast<std::uint8_t>(rec.svData.size());
    rec.layoutFlags |= static_cast<std::uint16_t>(rec.svData.size() & 0x3F);
}

void SbfConverterrX::setDefaultValuesWS_QS_LS_BS_GS_NS_IsMsg() {
    _wsMsg.setBody(",WSSVST,00,@");
    _qsMsg.setBody(",00,@");
    _lsMsg.setBody(",00,@");
    _bsMsg.setBody(",00,@");
    _gsMsg.setBody(",GPSVST,00,@");
    _nsMsg.setBody(",GLSVST,00,@");
    _isMsg.setBody(",00,@");
}

void SbfConverterrX::buildStatusText(TOLK::TextZekMsg& msg, const char* header,
                                     const std::vector<std::uint8_t>& satellites, std::initializer_list<int> signals,
                                     bool glonass) {
    if (satellites.empty())
        return;
    // Written straight into the message's body, whose buffer serves every epoch.
    std::string& t = msg.body;
    t = header;
    sbfepoch::appendZeroPadded(t, static_cast<long long>(satellites.size()), 2);
    for (const std::uint8_t sat : satellites) {
        t += ",{";
        const auto system = rawrec::systemOf(sat);
        if (glonass) {
            const auto* first = _observations.firstOfSatellite(sat);
            const int slot = first != nullptr ? first->first.slot : 0;
            sbfepoch::appendZeroPadded(t, slot, 2);
            t += ',';
            sbfepoch::appendZeroPadded(t, sat - 45, 2);
        } else {
            int number = sat;
            switch (*system) {
                case SatelliteSystem::Galileo: number = sat - 70; break;
                case SatelliteSystem::BeiDou: number = rawrec::beidouPrn(sat); break;
                case SatelliteSystem::QZSS: number = sat - 192; break;
                case SatelliteSystem::NavIC: number = sat - 168; break;
                default: break;
            }
            sbfepoch::appendZeroPadded(t, number, 2);
        }
        t += ',';
        const std::int8_t e = _channelStatus.elevation(sat);
        if (static_cast<std::uint8_t>(e) != rawrec::kNoElevation)
            sbfepoch::appendZeroPadded(t, e, 2);
        t += ',';
        const std::uint8_t a = _channelStatus.azimuth(sat);
        if (a != rawrec::kNoAzimuth)
            sbfepoch::appendZeroPadded(t, a * 2, 3);
        t += ",{";
        for (std::size_t i = 0; i < signals.size(); ++i) {
            if (i > 0)
                t += ',';
            int signal = signals.begin()[i];
            if (signal == 26 && !_observations.count(SignalKey{sat, 0, 26}))
                signal = 39;
            const auto it = _observations.find(SignalKey{sat, 0, signal});
            if (it == _observations.end())
                continue;
            const double c = it->second.cn0;
            const unsigned v = (std::isnan(c) || c < 0) ? 0u : static_cast<unsigned>(c) & 0xFFu;
            if (v != 255)
                sbfepoch::appendZeroPadded(t, v, 2);
        }
        t += "},";
        sbfepoch::appendZeroPadded(t, _channelStatus.statusCode(sat), 2);
        t += '}';
    }
    t += ",@";
    msg.setLengthFromBody();
}

void SbfConverterrX::processWS_QS_LS_BS_GS_NS_IsMsg() {
    setDefaultValuesWS_QS_LS_BS_GS_NS_IsMsg();
    std::array<bool, 256> present{};
    for (const auto& [key, obs] : _observations)
        present[key.satId] = true;
    auto& [ws, gs, bs, qs, ns, ls, is] = _bySystem;
    for (auto* list : {&ws, &gs, &bs, &qs, &ns, &ls, &is})
        list->clear();
    std::size_t all = 0;
    for (int s = 1; s < 256; ++s) {
        if (!present[s])
            continue;
        ++all;
        const auto sat = static_cast<std::uint8_t>(s);
        const auto system = rawrec::systemOf(sat);
        if (!system)
            continue;
        switch (*system) {
            case SatelliteSystem::GPS: gs.push_back(sat); break;
            case SatelliteSystem::GLONASS: ns.push_back(sat); break;
            case SatelliteSystem::Galileo: ls.push_back(sat); break;
            case SatelliteSystem::BeiDou: bs.push_back(sat); break;
            case SatelliteSystem::QZSS: qs.push_back(sat); break;
            case SatelliteSystem::NavIC: is.push_back(sat); break;
            case SatelliteSystem::SBAS: ws.push_back(sat); break;
        }
    }
    if (_logger.information()) {
        _logger.information(fmt::format("SVIDList size in processMultipleSatelliteStatus: {}", all));
        const std::pair<const char*, std::size_t> sizes[] = {{"WS", ws.size()}, {"GS", gs.size()}, {"BS", bs.size()},
                                                             {"QS", qs.size()}, {"NS", ns.size()}, {"LS", ls.size()},
                                                             {"Is", is.size()}};
        for (const auto& [name, size] : sizes)
            _logger.information(fmt::format("SVIDList{} size in processMultipleSatelliteStatus: {}", name, size));
    }
    buildStatusText(_wsMsg, ",WSSVST,", ws, {24, 25}, false);
    buildStatusText(_gsMsg, ",GPSVST,", gs, {0, 1, 2, 3, 4, 5}, false);
    buildStatusText(_bsMsg, ",", bs, {28, 29, 30, 14, 13, 34}, false);
    buildStatusText(_qsMsg, ",", qs, {6, 7, 26, 27, 32}, false);
    buildStatusText(_lsMsg, ",", ls, {17, 20, 21, 22, 19}, false);
    buildStatusText(_isMsg, ",", is, {15}, false);
    buildStatusText(_nsMsg, ",GLSVST,", ns, {8, 9, 10, 11, 12}, true);
}

void SbfConverterrX::publishZekMessage() {
    processWS_QS_LS_BS_GS_NS_IsMsg();
    rXgenerateRawMeasData();
    _rXMsg.calcBodySize(_rXMsg.record);
    _rXMsg.generateZekMessage();
    TOLK::TextZekMsg* texts[] = {&_wsMsg, &_qsMsg, &_lsMsg, &_bsMsg, &_gsMsg, &_nsMsg, &_isMsg};
    for (TOLK::TextZekMsg* m : texts)
        m->generateZekMessage();
    if (_zekNotifCenter) {
        postZek<270>(_rXMsg.zekMsg, _logger, kNoCentreRx);
        postZek<250>(_wsMsg.zekMsg, _logger, kNoCentreRx);
        postZek<219>(_qsMsg.zekMsg, _logger, kNoCentreRx);
        postZek<198>(_lsMsg.zekMsg, _logger, kNoCentreRx);
        postZek<161>(_bsMsg.zekMsg, _logger, kNoCentreRx);
        postZek<188>(_gsMsg.zekMsg, _logger, kNoCentreRx);
        postZek<205>(_nsMsg.zekMsg, _logger, kNoCentreRx);
        postZek<192>(_isMsg.zekMsg, _logger, kNoCentreRx);
    } else {
        _logger.critical(kNoCentreRx);
    }
    for (TOLK::TextZekMsg* m : texts)
        m->reset();
    resetBuffers();
}
