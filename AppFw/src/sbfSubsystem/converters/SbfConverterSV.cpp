#include "sbfSubsystem/converters/SbfConverterSV.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace {

std::string velCovDump(const sbf::BlockView& b) {
    static const char* const labels[10] = {"Cov_VxVx: ", "Cov_VyVy: ", "Cov_VzVz: ", "Cov_DtDt: ", "Cov_VxVy: ",
                                           "Cov_VxVz: ", "Cov_VxDt: ", "Cov_VyVz: ", "Cov_VyDt: ", "Cov_VzDt: "};
    static const int order[10] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
    return sbfdump::covariance(b, labels, order, " m^2/s^2");
}

}  // namespace

std::shared_ptr<VelCovCartesian_1_0_t> SbfConverterSV::_lastVelCovCartesian;

SbfConverterSV::SbfConverterSV() : _logger(DebugLogger::getInstance().getLogger("SbfConverterSV")) {}

void SbfConverterSV::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationVelCovCartesian, SbfConverterSV>("SbfConverterSV{SbfNotificationVelCovCartesian}",
                                                                   sbfCenter, _logger);
}

void SbfConverterSV::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationVelCovCartesian, SbfConverterSV>(
        "SbfConverterSV{SbfNotificationVelCovCartesian}", sbfCenter, _logger);
}

void SbfConverterSV::convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovCartesian>& notification) {
    if (!acceptBlock(*notification, 5907, _logger, "SbfConverterSV::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    if (!b.f4(52)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterSV::convertSbfBlock - VelCovCartesian too short", [&] {
                               return fmt::format(
                                   "SbfConverterSV::convertSbfBlock - VelCovCartesian too short: {} bytes",
                                   b.size());
                           });
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterSV::convertSbfBlock - VelCovCartesian received!");
    if (_logger.debug())
        _logger.debug(velCovDump(b));
    TOLK::VelCov& d = _svMsg.data;
    for (std::size_t i = 0; i < 10; ++i) {
        const float v = *b.f4(16 + 4 * i);
        d.cov[i] = sbf::isDnu(v) ? 0.0f : v;
    }
    d.solType = sbfcov::covSolType(*b.u1(14), notification->flags);
    _svMsg.generateZekMessage();
    keepBlockCopy(_lastVelCovCartesian, b.data(), b.size());
    if (_logger.debug()) {
        static const char* const labels[10] = {"xx: ", "yy: ", "zz: ", "tt: ", "xy: ",
                                               "xz: ", "xt: ", "yz: ", "yt: ", "zt: "};
        _logger.debug(sbfcov::dump("SV", d, labels, " m^2/s^2"));
    }
    postZek<239>(_svMsg.zekMsg, _logger, "SbfConverterSV::convertSbfBlock - _zekNotifCenter is not available");
    convertVeMsg(SbfConverterPV::getLastPVTCartesian_2_0_t(), SbfConverterPV::getLastPVTCartesian_2_1_t(),
                 SbfConverterPV::getLastPVTCartesian_2_2_t(), _lastVelCovCartesian, notification.get());
}

void SbfConverterSV::convertVeMsg(const std::shared_ptr<PVTCartesian_2_0_t>& rev0,
                                  const std::shared_ptr<PVTCartesian_2_1_t>& rev1,
                                  const std::shared_ptr<PVTCartesian_2_2_t>& rev2,
                                  const std::shared_ptr<VelCovCartesian_1_0_t>& velCov,
                                  const SbfNotificationVelCovCartesian* notification) {
    if (!velCov) {
        if (_logger.information())
            _logger.information("SbfConverterSV::convertVeMsg , _lastVelCovCartesian3 is nullptr, not ready for converting");
        return;
    }
    const std::uint32_t flags = notification ? notification->flags : 0;
    pairAndPost(rev0,
                "SbfConverterSV::convertVeMsg , _lastPVTCartesian_2_0_t_Input and _lastVelCovCartesian3 is not at same "
                "time stamp.",
                *velCov, flags);
    pairAndPost(rev1,
                "SbfConverterSV::convertVeMsg , _lastPVTCartesian_2_1_t_Input and _lastVelCovCartesian3 is not at same "
                "time stamp.",
                *velCov, flags);
    pairAndPost(rev2,
                "SbfConverterSV::convertVeMsg , _lastPVTCartesian_2_2_t_Input and _lastVelCovCartesian3 is not at same "
                "time stamp.",
                *velCov, flags);
}

template <std::size_t Size>
void SbfConverterSV::pairAndPost(const std::shared_ptr<PvtCartesianCopy<Size>>& pvt, const char* mismatchText,
                                 const VelCovCartesian_1_0_t& velCov, std::uint32_t flags) {
    if (!pvt)
        return;
    const sbf::BlockView v = velCov.view();
    if (pvt->TOW() != *v.u4(8) || pvt->WNc() != *v.u2(12)) {
        if (_logger.information())
            _logger.information(mismatchText);
        return;
    }
    if (_logger.debug())
        _logger.debug(velCovDump(v));
    TOLK::Vel& d = _veMsg.data;
    d.sigma = std::sqrt(*v.f4(16) + *v.f4(20) + *v.f4(24));
    d.x = sbfvalue::nanIfDnu(std::optional<float>(pvt->Vx()));
    d.y = sbfvalue::nanIfDnu(std::optional<float>(pvt->Vy()));
    d.z = sbfvalue::nanIfDnu(std::optional<float>(pvt->Vz()));
    d.solType = substitutedSolTypeWide(solTypeOfPvtMode(*v.u1(14)), flags);
    _veMsg.generateZekMessage();
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK VE:   x: " << d.x << "  y: " << d.y << "  z: " << d.z << "  sigma: " << d.sigma
            << "  solType: " << unsigned(d.solType) << "  cs: 0x" << std::hex << unsigned(d.cs);
        _logger.debug(out.str());
    }
    postZek<245>(_veMsg.zekMsg, _logger, "SbfConverterSV::convertVeMsg - _zekNotifCenter is not available");
}
