/*
 * Merges position, velocity and their covariances from three receiver blocks of one epoch into the
 * PV record. Each block is decoded into the shared _posVel and then passes through gate, which
 * publishes once the epoch tags of the three inputs agree. The PVT block also feeds process-wide
 * static values (speed, satellite count, solution type, mode indicator, base identifier, raw block
 * copies) that other code reads through the getters. Those are updated as soon as the block is
 * decoded, whether or not a PV record follows.
 */
#include "sbfSubsystem/converters/SbfConverterPV.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>


#include "loggers/DebugLogger.h"
#include "sbfSubsystem/converters/SbfPvtDumps.h"

namespace {

// The low 13 bits of an SBF ID are the block number and the upper three the revision: 4006 + 1 *
// 8192 = 12198 and 4006 + 2 * 8192 = 20390.
constexpr std::uint16_t kIdRev0 = 4006;
constexpr std::uint16_t kIdRev1 = 12198;
constexpr std::uint16_t kIdRev2 = 20390;
// Covariance blocks: the ten floats in stored order.
constexpr int kCovOrder[10] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};

// Guards the pointer below only; the writer itself is called without this lock.
std::mutex baseIdWriterMutex;
SbfConverterPV::BaseIdWriter baseIdWriter = nullptr;

// Folds a field that lies outside the block and one marked do-not-use into a single NaN. A NaN
// position later stops publishing, while a NaN velocity is sent as it is.
template <typename T>
T orNan(std::optional<T> v) {
    if (!v || sbf::isDnu(*v))
        return std::numeric_limits<T>::quiet_NaN();
    return *v;
}

// sqrt of a sum of variances; a do-not-use term counts as 0, a negative sum gives NaN.
float sigmaOf(const sbf::BlockView& b, std::size_t first) {
    // With first = 16 the loop reads offsets 16, 20 and 24, the three variances ahead of the
    // covariances. Terms of 4, 4 and 1 give 3; if the last is do-not-use, the result is the root
    // of 8, about 2.83.
    float sum = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const float v = b.f4(first + 4 * i).value_or(0);
        if (!sbf::isDnu(v))
            sum += v;
    }
    return std::sqrt(sum);
}

}  // namespace

// Static, so shared by all converter instances. Each of these four values has its own mutex, so
// one read is consistent, but two getters called in a row may return values of different epochs.
float SbfConverterPV::_sog = 0;
std::mutex SbfConverterPV::_sogMutex;
std::uint8_t SbfConverterPV::_numberSV = 0;
std::mutex SbfConverterPV::_numberSVMutex;
std::string SbfConverterPV::_nmeaModeIndicator = "N";
std::mutex SbfConverterPV::_nmeaModeIndicatorMutex;
std::uint8_t SbfConverterPV::_solutionType = 0;
std::mutex SbfConverterPV::_solutionTypeMutex;
// These three have no mutex and are empty until a block of their revision arrives. Code on another
// thread must not touch them.
std::shared_ptr<PVTCartesian_2_0_t> SbfConverterPV::_lastPVTCartesian_2_0_t;
std::shared_ptr<PVTCartesian_2_1_t> SbfConverterPV::_lastPVTCartesian_2_1_t;
std::shared_ptr<PVTCartesian_2_2_t> SbfConverterPV::_lastPVTCartesian_2_2_t;
std::uint16_t SbfConverterPV::lastBaseID = 0;

SbfConverterPV::SbfConverterPV() : _logger(DebugLogger::getInstance().getLogger("SbfConverterPV")) {}

void SbfConverterPV::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    // Obtains the outgoing center that postZek needs, before the first block can be delivered.
    fetchZekCenter();
    subscribeObserver<SbfNotificationVelCovCartesian, SbfConverterPV>("VelCovCartesian", sbfCenter, _logger);
    subscribeObserver<SbfNotificationPvtCartesian, SbfConverterPV>("PvtCartesian", sbfCenter, _logger);
    subscribeObserver<SbfNotificationPosCovCartesian, SbfConverterPV>("PosCovCartesian", sbfCenter, _logger);
}

void SbfConverterPV::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    // Mirrors subscribe: a block type added there has to be removed here under the same name.
    unsubscribeObserver<SbfNotificationVelCovCartesian, SbfConverterPV>("VelCovCartesian", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationPvtCartesian, SbfConverterPV>("PvtCartesian", sbfCenter, _logger);
    unsubscribeObserver<SbfNotificationPosCovCartesian, SbfConverterPV>("PosCovCartesian", sbfCenter, _logger);
}

void SbfConverterPV::setBaseIdWriter(BaseIdWriter writer) {
    std::lock_guard<std::mutex> lock(baseIdWriterMutex);
    baseIdWriter = writer;
}

void SbfConverterPV::setSOG(float sog) {
    std::lock_guard<std::mutex> lock(_sogMutex);
    _sog = sog;
}
void SbfConverterPV::setNumberSV(std::uint8_t n) {
    std::lock_guard<std::mutex> lock(_numberSVMutex);
    _numberSV = n;
}
void SbfConverterPV::setSolutionType(std::uint8_t type) {
    std::lock_guard<std::mutex> lock(_solutionTypeMutex);
    _solutionType = type;
}
void SbfConverterPV::setNMEAModeIndicator(const std::string& mode) {
    std::lock_guard<std::mutex> lock(_nmeaModeIndicatorMutex);
    _nmeaModeIndicator = mode;
}
float SbfConverterPV::getSOG() {
    std::lock_guard<std::mutex> lock(_sogMutex);
    return _sog;
}
std::string SbfConverterPV::getNMEAModeIndicator() {
    std::lock_guard<std::mutex> lock(_nmeaModeIndicatorMutex);
    return _nmeaModeIndicator;
}
std::uint8_t SbfConverterPV::getNumberSV() {
    std::lock_guard<std::mutex> lock(_numberSVMutex);
    return _numberSV;
}
std::uint8_t SbfConverterPV::getSolutionType() {
    std::lock_guard<std::mutex> lock(_solutionTypeMutex);
    return _solutionType;
}

void SbfConverterPV::calculateSOG(float vx, float vy) {
    // A do-not-use component counts as 0, so the result is a finite speed from whatever remains: 3
    // and 4 give 5, while 3 and do-not-use give 3.
    if (sbf::isDnu(vx))
        vx = 0;
    if (sbf::isDnu(vy))
        vy = 0;
    setSOG(std::sqrt(vx * vx + vy * vy));
}

bool SbfConverterPV::convertVelCovCartesianBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    // Offset 24 is the last variance sigmaOf reads, so passing this test means its value_or(0)
    // never has to stand in for a short block.
    if (!id || sbf::blockNumber(*id) != 5907 || !b.f4(24)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterPV::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterPV::convertSbfBlock - VelCovCartesian received!");
    if (_logger.debug()) {
        static const char* const labels[10] = {"Cov_VxVx: ", "Cov_VyVy: ", "Cov_VzVz: ", "Cov_DtDt: ", "Cov_VxVy: ",
                                               "Cov_VxVz: ", "Cov_VxDt: ", "Cov_VyVz: ", "Cov_VyDt: ", "Cov_VzDt: "};
        _logger.debug(sbfdump::covariance(b, labels, kCovOrder, " m^2/s^2"));
    }
    // The only field this block contributes; the velocity itself comes from the PVT block.
    _posVel.data.vSigma = sigmaOf(b, 16);
    return true;
}

bool SbfConverterPV::convertPosCovCartesianBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != 5905 || !b.f4(24)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterPV::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterPV::convertSbfBlock - PosCovCartesian received!");
    if (_logger.debug()) {
        static const char* const labels[10] = {"Cov_xx: ", "Cov_yy: ", "Cov_zz: ", "Cov_tt: ", "Cov_xy: ",
                                               "Cov_xz: ", "Cov_xt: ", "Cov_yz: ", "Cov_yt: ", "Cov_zt: "};
        _logger.debug(sbfdump::covariance(b, labels, kCovOrder, " m^2"));
    }
    // Held in the record until the matching PVT and velocity covariance blocks arrive, in whatever
    // order.
    _posVel.data.pSigma = sigmaOf(b, 16);
    return true;
}

bool SbfConverterPV::convertPvtCartesianBlock(const sbf::BlockView& b) {
    const auto id = b.id();
    // Everything up to ReferenceID must lie inside the block.
    if (!id || sbf::blockNumber(*id) != 4006 || !b.u2(76)) {
        _blockLines.occursWithId(_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterPV::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return false;
    }
    if (_logger.trace())
        _logger.trace("SbfConverterPV::convertSbfBlock - PVT Cartesian received!");
    if (_logger.debug())
        _logger.debug(sbfdump::pvt(b, false));
    // 65535 is the do-not-use value: no base, shown as 0 as before any base was seen.
    const std::uint16_t given = *b.u2(76);
    // A receiver without a base therefore compares equal to the initial lastBaseID of 0 and causes
    // no writer call at start. Going from base 12 to 65535 does cause one, with 0.
    const std::uint16_t referenceId = given == 65535 ? 0 : given;
    // The writer runs on changes only. One installed later hears of the next change, not of the
    // identifier already stored.
    if (referenceId != lastBaseID) {
        lastBaseID = referenceId;
        BaseIdWriter writer;
        {
            // The pointer is copied under the lock and called after its release, so a writer that
            // calls setBaseIdWriter itself does not deadlock.
            std::lock_guard<std::mutex> lock(baseIdWriterMutex);
            writer = baseIdWriter;
        }
        if (writer)
            writer(referenceId);
    }
    TOLK::PosVel& d = _posVel.data;
    // From here on the fields are within the block, because offset 76 was readable; that is also
    // what permits the plain dereferences below.
    d.x = orNan(b.f8(16));
    d.y = orNan(b.f8(24));
    d.z = orNan(b.f8(32));
    d.vx = orNan(b.f4(44));
    d.vy = orNan(b.f4(48));
    d.vz = orNan(b.f4(52));
    setNumberSV(*b.u1(74));
    const std::uint8_t mode = *b.u1(14);
    d.solType = solTypeOfPvtMode(mode);
    // Derived from the mode byte as received; the substitution by notification flags happens
    // later, in convertSbfBlock, and touches only the solution type.
    setNMEAModeIndicator(nmeaModeOfPvtMode(mode));
    // Passes the raw floats rather than d.vx and d.vy, since calculateSOG looks for the do-not-use
    // value and a NaN would carry through to the speed.
    calculateSOG(*b.f4(44), *b.f4(48));

    // The whole ID is compared here, revision included, to choose which raw copy to refresh. The
    // copies of the other revisions keep their older block.
    switch (*id) {
        case kIdRev0:
            if (_logger.trace())
                _logger.trace("PVT Cartesian v2");
            keepBlockCopy(_lastPVTCartesian_2_0_t, b.data(), b.size());
            break;
        case kIdRev1:
            if (_logger.trace())
                _logger.trace("PVT Cartesian v2 Revision 1");
            keepBlockCopy(_lastPVTCartesian_2_1_t, b.data(), b.size());
            if (_logger.debug())
                _logger.debug(sbfdump::pvtRevision(b, 1));
            break;
        case kIdRev2:
            if (_logger.trace())
                _logger.trace("PVT Cartesian v2 Revision 2");
            keepBlockCopy(_lastPVTCartesian_2_2_t, b.data(), b.size());
            if (_logger.debug())
                _logger.debug(sbfdump::pvtRevision(b, 2));
            break;
        // Reached by a later revision, such as 4006 + 3 * 8192 = 28582. The common fields are
        // already stored and the block still counts for the epoch; only the raw copy is skipped.
        default:
            _blockLines.occurs(
                _logger, Poco::Message::PRIO_ERROR,
                "SbfConverterPV::convertSbfBlock - Unknown PVT Cartesian! NOT HANDLED PROPERLY!");
            break;
    }
    return true;
}

void SbfConverterPV::gate(Input input, const SbfNotification& n, const char* notificationName) {
    // Call this only after the block's values are in _posVel, because a match publishes the record
    // immediately. The input selects the tag slot, so a repeated block of one kind cannot stand in
    // for another kind.
    if (_tags.tagAndMatch(input, *n.block))
        publishZekMessage();
    else
        SbfEpochTags<3>::logMismatch(_logger, "SbfConverterPV", notificationName);
}

// A block of another number (or too short to read) is ignored entirely: running the gate for
// it could post held values under a new epoch.
void SbfConverterPV::convertSbfBlock(const Poco::AutoPtr<SbfNotificationVelCovCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (convertVelCovCartesianBlock(blockView(*notification)))
        gate(kVelCov, *notification, "SbfNotificationVelCovCartesian");
}

void SbfConverterPV::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPosCovCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (convertPosCovCartesianBlock(blockView(*notification)))
        gate(kPosCov, *notification, "SbfNotificationPosCovCartesian");
}

void SbfConverterPV::convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& notification) {
    _timestamp = notification->timestamp;
    if (!convertPvtCartesianBlock(blockView(*notification)))
        return;
    // The substituted type has to be in place before both the static copy and the gate, so that
    // getSolutionType and the published record agree.
    _posVel.data.solType = substitutedSolType(_posVel.data.solType, notification->flags);
    setSolutionType(_posVel.data.solType);
    gate(kPvt, *notification, "SbfNotificationPvtCartesian");
}

void SbfConverterPV::publishZekMessage() {
    // Runs ahead of the debug line, which prints the checksum, and of the checks, so message()
    // shows the latest epoch even when nothing is posted.
    _posVel.generateZekMessage();
    const TOLK::PosVel& d = _posVel.data;
    if (_logger.debug()) {
        std::ostringstream out;
        out << "TOLK PV  x: " << d.x << " m  y: " << d.y << " m  z: " << d.z << " m  pSigma: " << d.pSigma
            << " m  vx: " << d.vx << " m/s  vy: " << d.vy << " m/s  vz: " << d.vz << " m/s  vSigma: " << d.vSigma
            << " m/s  solType: " << unsigned(d.solType) << "  cs: 0x" << std::hex << unsigned(d.cs);
        _logger.debug(out.str());
    }
    if (std::isnan(d.x) || std::isnan(d.y) || std::isnan(d.z)) {
        if (_logger.information())
            _logger.information(
                "SbfConverterPV::publishZekMessage - Data is not ready to publish: not valid x y z value!");
        return;
    }
    // Type 0 means no usable solution: nothing is posted, and the cached 215 notification is
    // invalidated.
    if (d.solType == 0) {
        invalidateCached(util::notification::TYPE(215));
        return;
    }
    postZek<215>(_posVel.zekMsg, _logger, "SbfConverterPV::convertSbfBlock - _zekNotifCenter is not available");
}
