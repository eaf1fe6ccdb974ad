/*
 * Turns each Cartesian position covariance block into one message of ten covariances and a
 * solution type. No pairing with other blocks is needed, so a block is checked, converted, logged
 * and posted in a single pass. The helpers in sbfcov work on any record of this layout and keep no
 * state. A block that is too short ends the pass before the held record changes.
 */
#include "sbfSubsystem/converters/SbfConverterSP.h"

#include <sstream>

#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace sbfcov {

bool fillCovariances(const sbf::BlockView& b, TOLK::PosCov& record) {
    // The float at 52 is the tenth, 16 + 4 * 9. Testing it first means a short block can't leave
    // the record half filled.
    if (!b.f4(52))
        return false;
    for (std::size_t i = 0; i < 10; ++i)
        record.cov[i] = sbfvalue::nanIfDnu(b.f4(16 + 4 * i));
    return true;
}

std::uint8_t covSolType(std::uint8_t mode, std::uint32_t flags) {
    std::uint8_t solType = solTypeOfPvtMode(mode);
    // The low four bits are the solution mode, 10 being PPP; the higher bits are ignored, so 0x4A
    // counts as 10 too. The marks are tested in a fixed order and the first one set wins: flags
    // 0x0C give 15, not 16. With none set, the type from the mode stands.
    if ((mode & 0x0F) == 10) {
        if (flags & 0x04)
            solType = 15;
        else if (flags & 0x08)
            solType = 16;
        else if (flags & 0x10)
            solType = 17;
        else if (flags & 0x20)
            solType = 18;
    }
    // Only types 3 and 4 react to this mark, becoming 14 and 13. A PPP type chosen above, such as
    // 15, passes unchanged.
    if (flags & 0x01) {
        if (solType == 3)
            return 14;
        if (solType == 4)
            return 13;
    }
    return solType;
}

std::string dump(const char* name, const TOLK::PosCov& record, const char* const labels[10], const char* unit) {
    std::ostringstream out;
    out << "TOLK " << name;
    for (std::size_t i = 0; i < 10; ++i)
        out << "  " << labels[i] << record.cov[i] << unit;
    // Without the casts the two byte values would print as characters. The solution type is
    // written before std::hex, so it stays decimal.
    out << "  solType: " << unsigned(record.solType) << "  cs: 0x" << std::hex << unsigned(record.cs);
    return out.str();
}

}  // namespace sbfcov

SbfConverterSP::SbfConverterSP() : _logger(DebugLogger::getInstance().getLogger("SbfConverterSP")) {}

void SbfConverterSP::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationPosCovCartesian, SbfConverterSP>("SbfConverterSP{SbfNotificationPosCovCartesian}",
                                                                   sbfCenter, _logger);
}

void SbfConverterSP::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationPosCovCartesian, SbfConverterSP>(
        "SbfConverterSP{SbfNotificationPosCovCartesian}", sbfCenter, _logger);
}

void SbfConverterSP::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovCartesian>& notification) {
    if (!acceptBlock(*notification, 5905, _logger, "SbfConverterSP::convertSbfBlock"))
        return;
    const sbf::BlockView b = blockView(*notification);
    TOLK::PosCov& d = _posCovMsg.data;
    if (!sbfcov::fillCovariances(b, d)) {
        _blockLines.occurs(_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterSP::convertSbfBlock - PosCovCartesian too short", [&] {
                               return fmt::format(
                                   "SbfConverterSP::convertSbfBlock - PosCovCartesian too short: {} bytes",
                                   b.size());
                           });
        return;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterSP::convertSbfBlock - PosCovCartesian received!");
    if (_logger.debug()) {
        static const char* const blockLabels[10] = {"Cov_xx: ", "Cov_yy: ", "Cov_zz: ", "Cov_tt: ", "Cov_xy: ",
                                                    "Cov_xz: ", "Cov_xt: ", "Cov_yz: ", "Cov_yt: ", "Cov_zt: "};
        static const int order[10] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
        _logger.debug(sbfdump::covariance(b, blockLabels, order, " m^2"));
    }
    // The Mode at byte 14 can be read without a test, as fillCovariances has already proved the
    // block reaches past offset 52.
    d.solType = sbfcov::covSolType(*b.u1(14), notification->flags);
    // Must come before the dump, which prints the cs of the finished message.
    _posCovMsg.generateZekMessage();
    static const char* const labels[10] = {"xx: ", "yy: ", "zz: ", "tt: ", "xy: ",
                                           "xz: ", "xt: ", "yz: ", "yt: ", "zt: "};
    if (_logger.debug())
        _logger.debug(sbfcov::dump("SP", d, labels, " m^2"));
    postZek<236>(_posCovMsg.zekMsg, _logger, "SbfConverterSP::convertSbfBlock - _zekNotifCenter is not available");
}
