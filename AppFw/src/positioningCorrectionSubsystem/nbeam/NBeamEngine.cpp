#include "positioningCorrectionSubsystem/nbeam/NBeamEngine.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "loggers/DebugLogger.h"
#include "mathlib/Matrix.h"
#include "notification/MsgNotification.h"
#include "notification/MsgType.h"
#include "notification/NotificationCenter.h"
#include "positioningCorrectionSubsystem/cpd/CpdSolution.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"
#include "util/TimeConversion.h"
#include "zekMessages/ZekFrame.h"

namespace {

constexpr std::int64_t kWeekMs = 604800000LL;
constexpr auto kNdType = static_cast<util::notification::TYPE>(282);
const double kNdNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
bool put(std::vector<std::uint8_t>& b, std::size_t offset, T v) {
    if (offset + sizeof v > b.size())
        return false;
    unsigned char raw[sizeof v];
    std::memcpy(raw, &v, sizeof v);
    for (std::size_t i = 0; i < sizeof v; ++i)  // little-endian, as on the wire
        b[offset + i] = raw[i];
    return true;
}

std::uint32_t rawTow(const std::vector<std::uint8_t>& b) {
    return sbf::BlockView(b).u4(8).value_or(0xFFFFFFFF);
}
std::uint16_t rawWnc(const std::vector<std::uint8_t>& b) {
    return sbf::BlockView(b).u2(12).value_or(0xFFFF);
}

}  // namespace

bool PVTCartesian_2_2_t::read(const std::vector<std::uint8_t>& block) {
    const sbf::BlockView v(block);
    const auto tow = v.u4(8);
    const auto wnc = v.u2(12), ref = v.u2(76), age = v.u2(78);
    const auto mode = v.u1(14);
    const auto x = v.f8(16), y = v.f8(24), z = v.f8(32);
    if (!tow || !wnc || !mode || !x || !y || !z || !ref || !age)
        return false;
    TOW = *tow;
    WNc = *wnc;
    Mode = *mode;
    X = *x;
    Y = *y;
    Z = *z;
    ReferenceID = *ref;
    MeanCorrAge = *age;
    return true;
}

bool PosCovCartesian_1_0_t::read(const std::vector<std::uint8_t>& block) {
    const sbf::BlockView v(block);
    const auto tow = v.u4(8);
    const auto wnc = v.u2(12);
    const auto mode = v.u1(14);
    const auto xx = v.f4(16), yy = v.f4(20), zz = v.f4(24), xy = v.f4(32), xz = v.f4(36), yz = v.f4(44);
    if (!tow || !wnc || !mode || !xx || !yy || !zz || !xy || !xz || !yz)
        return false;
    TOW = *tow;
    WNc = *wnc;
    Mode = *mode;
    Cov_xx = *xx;
    Cov_yy = *yy;
    Cov_zz = *zz;
    Cov_xy = *xy;
    Cov_xz = *xz;
    Cov_yz = *yz;
    return true;
}

NBeamEngine::NBeamEngine()
    : logger(DebugLogger::getInstance().getLogger("NBeamEngine")),
      client(NBeamParams, nbAux),
      nbDecoder(&client, -1),
      sensorProxy(std::make_unique<NBeamSensorProxy>()) {
    nbDecoder.setHandlers(rvsDecoder.msgFilter());
    client.setSensor(sensorProxy.get());
}

NBeamEngine::~NBeamEngine() {
    zekCenter.reset();
    client.setSensor(nullptr);
}

void NBeamEngine::init() {
    sensorProxy->init();
    initialized = true;
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, zekCenter);
}

void NBeamEngine::setNotifyClient(const std::shared_ptr<RvsDecoder::NotifyClient>& c) {
    rvsDecoder.setClient(c);
}

bool NBeamEngine::isModeOn() const {
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    return NBeamParams.mode;
}

void NBeamEngine::updateMode() {
    if (!isModeOn())
        SbfConverter::invalidateCached(kNdType);
}

void NBeamEngine::updateCalibration(double a, double b) {
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    pldAngle0 = a;
    pldAngle1 = b;
}

void NBeamEngine::updatePldCorrEnabled(bool on) {
    nbDecoder.setPldCorrEnabled(on);
    client.clearAngleCorr();
}

void NBeamEngine::updateId() {
    client.updateId();
}

int NBeamEngine::getId() const {
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    int id = NBeamParams.id;
    if (id == 4 || id == 5)
        id = const_cast<NBeamClient&>(client).getId();
    return id >= 4 ? 0 : id;
}

void NBeamEngine::decodeRvs(ConnectionPORTS port, std::string_view bytes) {
    if (sensorProxy->isUsedPortInternal(port)) {
        if (logger.getLevel() > 5)
            logger.information(fmt::format("{}: port={} bytes={} t={}", "decodeRvs", static_cast<int>(port),
                                           bytes.size(), NBeamDecoder::getGpsTime()));
        rvsDecoder.process(bytes.data(), static_cast<int>(bytes.size()));
    } else if (logger.getLevel() > 3) {
        logger.warning(fmt::format("{}: port={} unsupported", "decodeRvs", static_cast<int>(port)));
    }
}

NBeamEngine::SolType NBeamEngine::solTypeOfMode(std::uint8_t mode) {
    switch (rtkppp::posModeToSolType(mode)) {
        case 2:
            return CODED;
        case 3:
            return FLOAT;
        case 4:
            return FIXED;
        default:
            return NONE;
    }
}

void NBeamEngine::resetEpoch(bool keepCov) {
    releasedTime = TimeData();
    epochTime = TimeData();
    if (!keepCov)
        covRecord = CovRecord();
    stagedCovRecord = CovRecord();
    refId = 0;
    position = Vect3d();
    for (int i = 0; i < 3; ++i)
        positionLlh[i] = positionDelta[i] = 0.0;
    solType = NONE;
    corrAgeMs = 0;
    sol.reset();
    covAgeMs = 0;
    aidApplied = false;
}

std::int64_t NBeamEngine::covDelta() const {
    return (static_cast<std::int64_t>(epochTime.wnc) - covRecord.time.wnc) * kWeekMs +
           (static_cast<std::int64_t>(epochTime.tow) - covRecord.time.tow);
}

bool NBeamEngine::isEpochComplete() const {
    if (!epochTime.valid() || !covRecord.time.valid())
        return false;
    const std::int64_t d = covDelta();
    return d >= 0 && d <= 1000 && covRecord.solType == solType;
}

void NBeamEngine::releaseEpoch() {
    releasedTime = TimeData();
    aidApplied = false;
    covAgeMs = covDelta();
    const double* e = covRecord.ecef;
    double C[3][3] = {{e[0], e[1], e[2]}, {e[1], e[3], e[4]}, {e[2], e[4], e[5]}};
    Vect3d p = position;
    const double t = epochClockMs * 0.001;
    const bool extrap = corrAgeMs != 0;
    aidApplied = client.combine(p, C, t, sol, extrap) != 0;
    client.transmCalib(t, solType == FIXED, p, C[0][0] + C[1][1] + C[2][2]);
    double a0, a1;
    {
        std::lock_guard<std::mutex> lock(NBeamParamsMutex);
        a0 = pldAngle0;
        a1 = pldAngle1;
    }
    client.pldComp(pldCompEnabled, a1, a0, p, solType == FLOAT || solType == FIXED);
    if (aidApplied && solType == NONE) {
        aidApplied = false;
    } else if (aidApplied) {
        for (int i = 0; i < 3; ++i)
            positionDelta[i] = p[i] - position[i];
        position = p;
        releasedTime = epochTime;
        Vect3d llh;
        p.xyzllh(llh);
        for (int i = 0; i < 3; ++i)
            positionLlh[i] = llh[i];
        covRecord.ecef[0] = C[0][0];
        covRecord.ecef[1] = C[0][1];
        covRecord.ecef[2] = C[0][2];
        covRecord.ecef[3] = C[1][1];
        covRecord.ecef[4] = C[1][2];
        covRecord.ecef[5] = C[2][2];
        Vect3d rows[3];
        llh.llhneu(rows);
        Matrix3 R(3, 3, false), M(3, 3, true);
        R.reset(3, 3);
        M.reset(3, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                R(i, j) = rows[j][i];  // row i: the i-th axis (north, east, up) in ECEF
                M(i, j) = C[i][j];
            }
        M.multLeft(R);
        M.multRightT(R);
        double* neu = covRecord.neu;
        neu[0] = M(0, 0);
        neu[1] = M(0, 1);
        neu[2] = M(0, 2);
        neu[3] = M(1, 1);
        neu[4] = M(1, 2);
        neu[5] = M(2, 2);
    }
    if (logger.getLevel() > 5)
        logger.information(fmt::format(
            "releaseEpoch\n  TOW: {}\n  WNc: {}\n  t: {}\n  x: {:.4f} m\n  y: {:.4f} m\n  z: {:.4f} m\n  dx: {:.4f} m\n"
            "  dy: {:.4f} m\n  dz: {:.4f} m\n  extrap: {}\n  pi: {}\n  covAge: {} ms",
            epochTime.tow, epochTime.wnc, epochClockMs, position.x, position.y, position.z, positionDelta[0],
            positionDelta[1], positionDelta[2], extrap, aidApplied, covAgeMs));
}

// ---- solution route ---------------------------------------------------------------------------

void NBeamEngine::processInternal(Cpd::Solution& s, Poco::Timestamp stamp) {
    if (!isModeOn())
        return;
    const auto [week, ms] = TimeConversion::getGpsTime();
    epochTime.tow = ms;
    epochTime.wnc = static_cast<std::uint16_t>(week);
    covRecord.time = epochTime;
    // The filters' time base; only the block route refreshes it otherwise.
    epochClockMs = ms;
    position = s.rPos;
    const double* c = s.CovPos;  // xx, xy, yy, xz, yz, zz
    covRecord.ecef[0] = c[0];
    covRecord.ecef[1] = c[1];
    covRecord.ecef[2] = c[3];
    covRecord.ecef[3] = c[2];
    covRecord.ecef[4] = c[4];
    covRecord.ecef[5] = c[5];
    solType = s.type;
    covRecord.solType = solType;
    corrAgeMs = s.fAgeGPS > 0.0f ? static_cast<std::uint32_t>(s.fAgeGPS * 1000.0f) : 0u;
    refId = static_cast<std::uint16_t>(s.refStationId);
    releaseEpoch();
    if (aidApplied) {
        s.status |= 16;
        s.rPos = position;
        s.CovPos[0] = covRecord.ecef[0];
        s.CovPos[1] = covRecord.ecef[1];
        s.CovPos[3] = covRecord.ecef[2];
        s.CovPos[2] = covRecord.ecef[3];
        s.CovPos[4] = covRecord.ecef[4];
        s.CovPos[5] = covRecord.ecef[5];
    }
    generateMessageND(sol, static_cast<SolType>(solType), stamp);
    resetEpoch(false);
}

// ---- block route ------------------------------------------------------------------------------

SbfNotification::Ptr NBeamEngine::process(SbfNotification* n) {
    if (n == nullptr || !n->block)
        return {};
    if (n->timestamp != lastBlockStamp) {
        SbfConverter::invalidateCached(kNdType);
        epochClockMs = NBeamDecoder::getGpsTime();
    }
    lastBlockStamp = n->timestamp;
    if (!isModeOn())
        return {};
    switch (n->blockNumber()) {
        case 4006:
            return buildPosCart(*n);
        case 4007:
            return buildPosGeo(*n);
        case 4043:
            return buildBaseVectorCart(*n);
        case 5905:
            return buildPosCovCart(*n);
        case 5906:
            return buildPosCovGeo(*n);
        case 5907:
            return buildCopy(*n, "buildVelCovCart");
        case 5908:
            return buildCopy(*n, "buildVelCovGeo");
        default:
            return {};
    }
}

void NBeamEngine::process(const PVTCartesian_2_2_t* b) {
    const TimeData t{b->TOW, b->WNc};
    if (epochTime.valid() && epochTime == t)
        return;
    if (epochTime.valid()) {
        if (stagedCovRecord.time.valid())
            covRecord = stagedCovRecord;
        resetEpoch(true);
        if (logger.getLevel() > 5)
            logger.information(fmt::format("startEpoch\n  TOW: {}\n  WNc: {}", b->TOW, b->WNc));
    }
    epochTime = t;
    refId = b->ReferenceID;
    position.set(b->X, b->Y, b->Z);
    solType = solTypeOfMode(b->Mode);
    corrAgeMs = static_cast<std::uint32_t>(b->MeanCorrAge) * 10u;
    if (isEpochComplete())
        releaseEpoch();
}

void NBeamEngine::process(const PosCovCartesian_1_0_t* b) {
    const TimeData t{b->TOW, b->WNc};
    if (stagedCovRecord.time.valid() && stagedCovRecord.time == t)
        return;
    stagedCovRecord.time = t;
    double* e = stagedCovRecord.ecef;
    e[0] = b->Cov_xx;
    e[1] = b->Cov_xy;
    e[2] = b->Cov_xz;
    e[3] = b->Cov_yy;
    e[4] = b->Cov_yz;
    e[5] = b->Cov_zz;
    stagedCovRecord.solType = solTypeOfMode(b->Mode);
}

bool NBeamEngine::accept(const std::vector<std::uint8_t>& block, const char* name, int idWord, bool quietMode) const {
    if (rawTow(block) == 0xFFFFFFFF || rawWnc(block) == 0xFFFF) {
        if (logger.getLevel() > 2)
            logger.error(fmt::format("{}: invalid time", name));
        return false;
    }
    const sbf::BlockView view(block);
    if (idWord >= 0 && view.id().value_or(0) != idWord)
        return false;
    const std::uint8_t mode = view.u1(14).value_or(0);
    if (rtkppp::posModeToSolType(mode) == 0) {
        if (!quietMode && logger.getLevel() > 2)
            logger.error(fmt::format("{}: unsupported mode {}", name, mode));
        return false;
    }
    return true;
}

bool NBeamEngine::released(const std::vector<std::uint8_t>& block) const {
    return releasedTime.valid() && releasedTime == TimeData{rawTow(block), rawWnc(block)};
}

SbfNotification::Ptr NBeamEngine::rebuilt(SbfNotification& n, std::vector<std::uint8_t> copy) const {
    const std::uint16_t number = n.blockNumber();
    SbfNotification::Ptr plain(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(std::move(copy)), n.timestamp, n.flags | 0x80u));
    SbfNotification::Ptr typed = retypeSbfNotification(number, *plain);
    return typed.isNull() ? plain : typed;
}

SbfNotification::Ptr NBeamEngine::buildPosCart(SbfNotification& n) {
    const std::vector<std::uint8_t>& block = *n.block;
    PVTCartesian_2_2_t b;
    if (!accept(block, "buildPosCart", 20390, false) || !b.read(block))
        return {};
    process(&b);
    SbfNotification::Ptr out;
    if (released(block)) {
        std::vector<std::uint8_t> copy = block;
        put(copy, 16, position.x);
        put(copy, 24, position.y);
        put(copy, 32, position.z);
        put<std::uint16_t>(copy, 90, 65535);
        put<std::uint16_t>(copy, 92, 65535);
        out = rebuilt(n, std::move(copy));
    }
    generateMessageND(sol, static_cast<SolType>(solType), n.timestamp);
    return out;
}

SbfNotification::Ptr NBeamEngine::buildPosGeo(SbfNotification& n) {
    const std::vector<std::uint8_t>& block = *n.block;
    if (!accept(block, "buildPosGeo", 20391, false) || !released(block))
        return {};
    std::vector<std::uint8_t> copy = block;
    for (int i = 0; i < 3; ++i)
        put(copy, 16 + 8 * i, positionLlh[i]);
    put<std::uint16_t>(copy, 90, 65535);
    put<std::uint16_t>(copy, 92, 65535);
    return rebuilt(n, std::move(copy));
}

SbfNotification::Ptr NBeamEngine::buildBaseVectorCart(SbfNotification& n) {
    const std::vector<std::uint8_t>& block = *n.block;
    if (!accept(block, "buildBaseVectorCart", 4043, true))
        return {};
    const sbf::BlockView view(block);
    if (view.u1(14).value_or(0) == 0 || rtkppp::posModeToSolType(view.u1(18).value_or(0)) == 0 ||
        view.u2(60).value_or(0xFFFF) != refId || !view.f8(36) || !released(block))
        return {};
    std::vector<std::uint8_t> copy = block;
    for (int i = 0; i < 3; ++i)
        put(copy, 20 + 8 * i, *view.f8(20 + 8 * i) + positionDelta[i]);
    return rebuilt(n, std::move(copy));
}

SbfNotification::Ptr NBeamEngine::buildPosCovCart(SbfNotification& n) {
    const std::vector<std::uint8_t>& block = *n.block;
    PosCovCartesian_1_0_t b;
    if (!accept(block, "buildPosCovCart", -1, false) || !b.read(block))
        return {};
    process(&b);
    if (!released(block))
        return {};
    std::vector<std::uint8_t> copy = block;
    const double* e = covRecord.ecef;  // xx, xy, xz, yy, yz, zz
    put(copy, 16, static_cast<float>(e[0]));
    put(copy, 20, static_cast<float>(e[3]));
    put(copy, 24, static_cast<float>(e[5]));
    put(copy, 32, static_cast<float>(e[1]));
    put(copy, 36, static_cast<float>(e[2]));
    put(copy, 44, static_cast<float>(e[4]));
    return rebuilt(n, std::move(copy));
}

SbfNotification::Ptr NBeamEngine::buildPosCovGeo(SbfNotification& n) {
    const std::vector<std::uint8_t>& block = *n.block;
    if (!accept(block, "buildPosCovGeo", -1, false) || !released(block))
        return {};
    std::vector<std::uint8_t> copy = block;
    const double* u = covRecord.neu;  // (0,0), (0,1), (0,2), (1,1), (1,2), (2,2)
    put(copy, 16, static_cast<float>(u[0]));
    put(copy, 20, static_cast<float>(u[3]));
    put(copy, 24, static_cast<float>(u[5]));
    put(copy, 32, static_cast<float>(u[1]));
    put(copy, 36, static_cast<float>(u[2]));
    put(copy, 44, static_cast<float>(u[4]));
    return rebuilt(n, std::move(copy));
}

SbfNotification::Ptr NBeamEngine::buildCopy(SbfNotification& n, const char* name) {
    const std::vector<std::uint8_t>& block = *n.block;
    if (!accept(block, name, -1, false) || !released(block))
        return {};
    return rebuilt(n, block);
}

// ---- ND ---------------------------------------------------------------------------------------

std::string NBeamEngine::buildND(const NBeamSol& s, SolType type, const NBeamAux& aux, double rawAngle) {
    std::string out;
    out.reserve(56);
    TOLK::appendZekHeader(out, "ND", 50);
    if (type != NONE) {
        TOLK::putF64(out, s.lat);
        TOLK::putF64(out, s.lon);
        TOLK::putF64(out, s.hgt);
        TOLK::putF64(out, s.nAlt);
        TOLK::putF32(out, static_cast<float>(s.nSigma));
        TOLK::putU8(out, static_cast<std::uint8_t>(type));
        TOLK::putU8(out, aux.trBatInf);
        TOLK::putU8(out, aux.rcvBatInf);
        TOLK::putU8(out, s.errInf != 0 ? s.errInf : aux.errInf);
        TOLK::putF64(out, s.angle == NBeamSol::kNoAngle ? kNdNaN : s.angle);
        TOLK::putU8(out, s.id);
    } else {
        for (int i = 0; i < 4; ++i)
            TOLK::putF64(out, kNdNaN);
        TOLK::putF32(out, std::numeric_limits<float>::quiet_NaN());
        TOLK::putU8(out, 0);
        TOLK::putU8(out, aux.trBatInf);
        TOLK::putU8(out, aux.rcvBatInf);
        TOLK::putU8(out, aux.errInf);
        TOLK::putF64(out, rawAngle);
        TOLK::putU8(out, aux.id);
    }
    TOLK::appendBinaryTrailer(out);
    return out;
}

void NBeamEngine::generateMessageND(const NBeamSol& s, SolType type, Poco::Timestamp stamp) {
    nbAux.mutex.lock();
    const double a = nbAux.angle;
    if (!(a < NBeamAux::kNoAngle) && type == NONE) {
        nbAux.mutex.unlock();
        return;
    }
    const std::string text = buildND(s, type, nbAux, a);
    // The centre may be registered after this subsystem's start.
    if (initialized && !zekCenter)
        ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, zekCenter);
    if (zekCenter)
        zekCenter->postNotification(new ZekNotification<282>(text, stamp));
    nbAux.angle = NBeamAux::kNoAngle;
    if (logger.getLevel() > 5)
        logger.information(fmt::format(
            "generateMessageND\n  NLat: {:.6f}\n  NLon: {:.6f}\n  NAltGPS: {:.6f}\n  NAlt: {:.6f}\n  NSigma: {:.6f}\n"
            "  solType: {}\n  trBatInf: {}\n  rcvBatInf: {}\n  errInf: {}\n  angle: {:.6f}\n  id: {}",
            s.lat, s.lon, s.hgt, s.nAlt, s.nSigma, static_cast<int>(type), nbAux.trBatInf, nbAux.rcvBatInf,
            s.errInf, s.angle, s.id));
    nbAux.mutex.unlock();
}
