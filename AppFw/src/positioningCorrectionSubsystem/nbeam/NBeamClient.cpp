#include "positioningCorrectionSubsystem/nbeam/NBeamClient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "zekMessages/ZekFrame.h"

NBeamAux nbAux;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kTenArcSec = 4.8481368110953604e-05;
constexpr double kMaxCorr = 1.0 / 684.0;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The local frame's axes as ECEF unit vectors, from the rows llhneu writes.
Vect3d column(const Vect3d (&R)[3], int c) {
    return Vect3d(R[0][c], R[1][c], R[2][c]);
}

Vect3d upAt(const Vect3d& p) {
    return p.neudxyz(Vect3d(0.0, 0.0, 1.0));
}

// The laser height variance for a beam angle error of 10 arc-seconds plus 1/900 of the elevation.
double laserError(double v, double h) {
    return std::tan(std::atan(std::fabs(v) / h) / 900.0 + kTenArcSec) * h;
}

bool set(const double (&a)[3]) {
    return std::fabs(a[0]) > 1e-10 || std::fabs(a[1]) > 1e-10 || std::fabs(a[2]) > 1e-10;
}

struct Locked {
    explicit Locked(MutexUtil& m) : m(m) { m.lock(); }
    ~Locked() { m.unlock(); }
    MutexUtil& m;
};

}  // namespace

// ---- NBeamAux ---------------------------------------------------------------------------------

std::uint8_t NBeamAux::errInfo() const {
    Locked lock(mutex);
    return errInf;
}

bool NBeamAux::chanChanged(int index) const {
    if (index < 0 || index > 3)
        return false;
    Locked lock(mutex);
    return chanChangedFlags[index];
}

void NBeamAux::update(Ndata& nd) {
    Locked lock(mutex);
    trBatInf = nd.trBatInf;
    rcvBatInf = nd.rcvBatInf;
    errInf = nd.errInf;
    channel = nd.channel;
    angle = nd.angle;
    id = nd.id;
    if (nd.id >= 1 && nd.id <= 4) {
        const int k = nd.id - 1;
        chanChangedFlags[k] = lastChannel[k] != nd.channel;
        lastChannel[k] = nd.channel;
    }
}

// ---- selection and commands -------------------------------------------------------------------

NBeamClient::NBeamClient(NBEAM_PARAMS& params, NBeamAux& aux) : params(params), aux(aux) {}

void NBeamClient::setSensor(NBeamSensor* s) {
    Locked lock(sensorMutex);
    sensor = s;
}

std::uint8_t NBeamClient::getId() const {
    Locked lock(sensorMutex);
    return sensorId;
}

std::uint8_t NBeamClient::cs(const std::uint8_t* bytes, int length) {
    // The receiver messages' own rotate-and-xor checksum.
    return length > 0 ? TOLK::tolkChecksum(bytes, length) : 0;
}

void NBeamClient::selectText(int index, char (&out)[17]) {
    const char n = static_cast<char>('1' + (index & 3));
    const char body[5] = {'a', ',', n, ',', '@'};
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", cs(reinterpret_cast<const std::uint8_t*>(body), 5));
    std::snprintf(out, sizeof out, "%%NSP>R%%a,%c,@%c%c%c%c", n, checksum[0], checksum[1], 13, 10);
}

void NBeamClient::azimuthText(int degrees, char (&out)[19]) {
    std::snprintf(out, sizeof out, "%%NSP>R%%g,%03d,@OO%c%c", degrees, 13, 10);
    char checksum[3];
    // From the command letter g through the @.
    std::snprintf(checksum, sizeof checksum, "%02X", cs(reinterpret_cast<const std::uint8_t*>(out + 7), 7));
    out[14] = checksum[0];
    out[15] = checksum[1];
}

std::uint64_t NBeamClient::sendToSensor(int port, const char* bytes, std::uint64_t length) const {
    Locked lock(sensorMutex);
    if (sensor == nullptr)
        return 0;
    return sensor->write(port, bytes, length);
}

void NBeamClient::sendId(int index) const {
    if (index < 0 || index > 3 || params.port == 0)
        return;
    char text[17];
    selectText(index, text);
    selectWritten = sendToSensor(params.port, text, 16) == 16;
}

void NBeamClient::sendAutoId() const {
    if (params.port == 0)
        return;
    sendToSensor(params.port, kAutoText, 16);
}

std::uint8_t NBeamClient::sendSwitchIdAng(std::uint8_t index, std::uint8_t tracked, double* azimuths) const {
    if (index > 3)
        return index;
    if (params.port != 0)
        sendId(index);
    if (tracked > 3)
        return index;
    const double a = std::trunc(azimuths[index] - azimuths[tracked]);
    if (!(a >= -360.0 && a <= 360.0) || params.port == 0)
        return index;
    int degrees = static_cast<int>(a);
    if (degrees < 0)
        degrees += 360;
    char text[19];
    azimuthText(degrees, text);
    sendToSensor(params.port, text, 18);
    return index;
}

double NBeamClient::nrms2(const Vect3d& a, const Vect3d& b, bool noFloor, bool isChosen) const {
    const Vect3d u = upAt(a);
    const Vect3d d = a - b;
    const double v = u * d;
    double h = (d - u * v).norm2();
    // The chosen transmitter's one-metre bonus is the selection's hysteresis.
    if (isChosen && h > 3.0)
        h -= 1.0;
    const double e = laserError(v, h);
    return noFloor || e > 0.005 ? 0.1 * e * e : 2.5e-6;
}

Vect3d NBeamClient::sitePosition(int index) const {
    return Vect3d(params.cur == 0 ? params.slfXyz[index] : params.fixXyz[index]);
}

int NBeamClient::selectId(const Vect3d& rover) {
    Vect3d llh;
    rover.xyzllh(llh);
    Vect3d R[3];
    llh.llhneu(R);
    const Vect3d north = column(R, 0), east = column(R, 1);
    double score[4], azimuth[4];
    const int chosen = chosenId.load();
    for (int i = 0; i < 4; ++i) {
        score[i] = azimuth[i] = 1e99;
        const Vect3d s = sitePosition(i);
        if (((params.list >> i) & 1) == 0 || !(s.normInf() > 1e-10))
            continue;
        score[i] = nrms2(rover, s, true, i == chosen);
        const Vect3d d = s - rover;
        azimuth[i] = std::atan2(d * east, d * north) / kDeg;
    }
    int rank[4] = {-1, -1, -1, -1};
    for (int& slot : rank) {
        int best = -1;
        for (int i = 0; i < 4; ++i)
            if (score[i] < 1e10 && (best < 0 || score[i] < score[best]))
                best = i;
        if (best < 0)
            break;
        slot = best;
        score[best] = 1e99;
    }
    const int best = rank[0];
    if (best < 0)
        return -1;
    const std::uint8_t tracked = getId();
    int result = tracked;
    const std::uint8_t mode = params.any;
    if ((searchStep.load() == 0 || mode == 0) && best != chosenId.load()) {
        selectWritten = false;
        result = sendSwitchIdAng(static_cast<std::uint8_t>(best), tracked, azimuth);
        // A sensor not plugged in yet (or not on its port) is asked again at the next epoch.
        chosenId = selectWritten ? result : -1;
    }
    const double wait0 = params.wait[0];
    if (mode == 1 && static_cast<double>(missCount.load()) * 0.1 > wait0) {
        searchStep = 1;
        chosenId = -1;
        missCount = 0;
        sendAutoId();
    } else if (mode == 2 && static_cast<double>(missCount.load()) * 0.1 > wait0) {
        missCount = 0;
        const int step = ++searchStep;
        if (step > 3 || rank[step] == -1) {
            chosenId = best;
            searchStep = 0;
            result = sendSwitchIdAng(static_cast<std::uint8_t>(best), tracked, azimuth);
        } else {
            result = sendSwitchIdAng(static_cast<std::uint8_t>(rank[step]), tracked, azimuth);
        }
    }
    if (searchStep.load() != 0 && static_cast<double>(validCount.load()) * 0.1 > params.wait[1]) {
        searchStep = 0;
        chosenId = -1;
    }
    return result;
}

void NBeamClient::updateId() {
    const std::uint8_t id = params.id;
    if (id == 4) {
        searchStep = 0;
        chosenId = -1;
    } else if (id == 5) {
        sendAutoId();
    } else if (id <= 3) {
        sendId(id);
    }
}

void NBeamClient::updateCurOffsets(int index) {
    if (index < 0 || index > 3)
        return;
    Locked lock(sensorMutex);
    curOffsets = txInfo[index];
}

void NBeamClient::setOffsetsAndId(double o0, double o1, double o2, std::uint8_t index) {
    Locked lock(sensorMutex);
    if (index <= 3)
        txInfo[index].set(o0, o1, o2);
    sensorId = index;
}

void NBeamClient::setIsEvent(bool on) {
    Locked lock(sensorMutex);
    isEvent = on;
}

bool NBeamClient::getIsEvent() const {
    Locked lock(sensorMutex);
    return isEvent;
}

// ---- record intake ----------------------------------------------------------------------------

void NBeamClient::pldApply(Ndata& nd) const {
    if (nd.id < 1 || nd.id > 4)
        return;
    Locked lock(corrMutex);
    const double c = angleCorr[nd.id - 1];
    if (std::fabs(c) < kMaxCorr)
        nd.angle += c / kDeg;
}

void NBeamClient::update(double t, Ndata& nd, bool useCorr) {
    if (useCorr)
        pldApply(nd);
    const bool known = nd.id >= 1 && nd.id <= 4;
    if (known)
        setOffsetsAndId(nd.offset0, nd.offset1, nd.offset2, static_cast<std::uint8_t>(nd.id - 1));
    if (known && !std::isnan(nd.angle) && std::fabs(nd.angle) < 80.0) {
        angleKF[nd.id - 1].update(t, nd.angle, 9e-7, params);
        ++validCount;
        missCount = 0;
    } else {
        ++missCount;
        validCount = 0;
        nd.angle = kNaN;
    }
}

void NBeamClient::setMeasNR(float first, float second, float third) {
    Locked lock(nrMutex);
    measNR[0] = first;
    measNR[1] = second;
    measNR[2] = third;
}

void NBeamClient::clearAngleCorr() {
    Locked lock(corrMutex);
    std::fill(std::begin(angleCorr), std::end(angleCorr), 0.0);
}

// ---- combination ------------------------------------------------------------------------------

void NBeamClient::raise(NBeamSol& sol, std::uint8_t code) {
    if (sol.errInf == 0 || sol.errInf == 13)
        sol.errInf = code;
    if (sol.status == 0 || (sol.status == 'e' && sol.errInf != 'e'))
        sol.status = code;
}

int NBeamClient::combine(Vect3d& pos, double (&cov)[3][3], double t, NBeamSol& sol, bool extrap) {
    const std::uint8_t setting = params.id;
    int index = -1;
    if (setting <= 3)
        index = setting;
    else if (setting == 5)
        index = getId();
    else
        index = selectId(pos);
    if (index < 0 || index > 3 || ((params.list >> index) & 1) == 0)
        index = -1;
    sol.id = static_cast<std::uint8_t>(index + 1);
    sol.angle = sol.nAlt = sol.nSigma = kNaN;
    Vect3d llh;
    pos.xyzllh(llh);
    sol.lat = llh.lat;
    sol.lon = llh.lon;
    sol.hgt = llh.hgt;
    sol.errInf = aux.errInfo();
    sol.status = 0;
    if (!params.surv && !getIsEvent())
        raise(sol, 'e');
    if (!params.mode) {
        raise(sol, 'g');
        return 0;
    }
    if (index < 0) {
        raise(sol, 'h');
        return 0;
    }
    if (sol.errInf == 'e')
        return 0;
    bool stop = false;
    const Vect3d site = sitePosition(index);
    if (params.clbRun[index]) {
        raise(sol, 'i');
        stop = true;
    }
    if (!(site.normInf() > 1e-10)) {
        raise(sol, 'j');
        stop = true;
    }
    if (!angleKF[index].estimate(t, sol.angle, extrap, params)) {
        raise(sol, 'k');
        stop = true;
    }
    if (stop)
        return 0;
    return apply(pos, site, sol, t, cov, index);
}

void NBeamClient::offsetsPrepare(const Vect3d& site, Vect3d& out) const {
    const double z = params.zoff + curOffsets.z;
    double X = params.surv ? 0.0 : -curOffsets.x;
    double Y = params.surv ? 0.0 : -curOffsets.y;
    double r, p, y;
    bool flipped = false;
    if (set(params.angles)) {
        r = -params.angles[1];
        p = -params.angles[0];
        y = params.angles[2];
    } else if (set(params.rollpitchyaw)) {
        r = params.rollpitchyaw[0];
        p = params.rollpitchyaw[1];
        y = params.rollpitchyaw[2];
        X = curOffsets.x;
        Y = curOffsets.y;
        flipped = true;
    } else {
        Locked lock(nrMutex);
        r = measNR[2];
        p = measNR[1];
        y = measNR[0];
    }
    const double cy = std::cos(y), sy = std::sin(y), cp = std::cos(p), sp = std::sin(p);
    const double cr = std::cos(r), sr = std::sin(r);
    const double qx = cy * cp * X + (cy * sp * sr - sy * cr) * Y + (cy * sp * cr + sy * sr) * z;
    const double qy = sy * cp * X + (sy * sp * sr + cy * cr) * Y + (sy * sp * cr - cy * sr) * z;
    const double qz = -sp * X + cp * sr * Y + cp * cr * z;
    const Vect3d neu = flipped ? Vect3d(-qx, -qy, qz) : Vect3d(qy, qx, qz);
    out = site.neudxyz(neu);
}

int NBeamClient::apply(Vect3d& pos, const Vect3d& site, NBeamSol& sol, double t, double (&cov)[3][3], int index) {
    Vect3d lever;
    {
        Locked lock(sensorMutex);
        curOffsets = txInfo[index];
    }
    offsetsPrepare(site, lever);
    const Vect3d us = upAt(site);
    const Vect3d d = pos - site - lever;
    const double vh = us * d;
    const Vect3d hv = d - us * vh;
    double dh = std::sqrt(std::max(hv * hv, 1e-12));
    if (params.surv)
        dh -= std::hypot(curOffsets.x, curOffsets.y);
    const Vect3d up = upAt(pos);
    double s2G = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            s2G += up[i] * cov[i][j] * up[j];
    const double e = laserError(vh, dh);
    const double s2L = e >= 0.005 ? 0.1 * e * e : 2.5e-6;
    const double K = params.gpsdw * s2L / (s2G + s2L);
    double alpha = 0.0;
    angleKF[index].last(alpha);
    const double hL = std::tan(alpha * kDeg) * dh;
    double sigma = std::sqrt((1.0 - K) * s2L);
    double h = 0.0;
    bool laserOnly = !params.extr;
    if (!laserOnly) {
        const double hE = std::tan(sol.angle * kDeg) * dh;
        h = K * vh + (1.0 - K) * hE;
        if (std::fabs(h - hL) > params.hthr && !params.surv && aux.chanChanged(index))
            laserOnly = true;
    }
    if (laserOnly) {
        sol.angle = alpha;
        sigma = std::sqrt(s2L);
        h = hL;
    }
    Vect3d w = lever + us * h;
    if (params.extrh)
        for (int i = 0; i < 3; ++i)
            w[i] = coordKF[i].update(t, w[i], s2L, params, false);
    const Vect3d newPos = site + hv + w;
    Vect3d llh;
    newPos.xyzllh(llh);
    if (std::fabs(sol.hgt - llh.hgt) > params.thr) {
        raise(sol, 'd');
        if (params.thrblock)
            return 0;
    }
    sol.nSigma = sigma;
    pos = newPos;
    sol.nAlt = llh.hgt;
    const double shrink = s2G - sigma * sigma;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            cov[i][j] -= shrink * up[i] * up[j];
    bridge(pos, site, sol, index);
    return 1;
}

void NBeamClient::bridge(Vect3d& pos, const Vect3d& site, NBeamSol& sol, int n) {
    const double h = sol.nAlt;
    if (!params.bridging) {
        lastId = n;
        lastNAlt = h;
        return;
    }
    if (lastId >= 0 && lastId != n && std::fabs(lastNAlt - h) < 10.0) {
        params.lock();
        params.jumpValue = static_cast<float>(lastNAlt - h + (lastId == params.jumpNid ? bridgeCorr : 0.0));
        params.jumpNid = n;
        for (int i = 0; i < 3; ++i)
            params.nbridgeXyz[i] = pos[i];
        params.njumpLength = (pos - site).norm2();
        params.unlock();
        params.save();
    }
    lastId = n;
    lastNAlt = h;
    if (params.jumpNid == n && std::fabs(params.jumpValue) < 10.0f) {
        if (params.type == 0) {
            bridgeCorr = params.jumpValue;
        } else {
            const double dist = (pos - Vect3d(params.nbridgeXyz)).norm2();
            bridgeCorr = dist < 2.0 * params.njumpLength ? params.jumpValue * (1.0 - 0.5 * dist / params.njumpLength) : 0.0;
        }
        Vect3d llh(sol.lat, sol.lon, h + bridgeCorr);
        llh.llhxyz(pos);
    }
}

// ---- beam-angle corrections -------------------------------------------------------------------

void NBeamClient::pldComp(bool enabled, double a, double b, const Vect3d& pos, bool floatOrFixed) {
    const int k = params.id <= 3 ? params.id : getId();
    if (k > 3 || !enabled || !floatOrFixed)
        return;
    Vect3d llh;
    sitePosition(k).xyzllh(llh);
    Vect3d R[3];
    llh.llhneu(R);
    const Vect3d north = column(R, 0), east = column(R, 1), upK = column(R, 2);
    const Vect3d normal(-std::sin(a), std::sin(b) * std::cos(a), std::cos(b) * std::cos(a));
    for (int i = 0; i < 4; ++i) {
        const Vect3d S = sitePosition(i);
        if (std::fabs(S.x) + std::fabs(S.y) + std::fabs(S.z) <= 1e-6)
            continue;
        const Vect3d d = pos - S;
        const double r = d.norm2();
        if (!(r > 1.0 && r < 1000.0))
            continue;
        const double U = d * upK;
        if (!(std::fabs(U / r) < 1.0))
            continue;
        const Vect3d local(d * north, d * east, U);
        const double c = std::acos((normal * local) / r) - std::acos(U / r);
        if (std::fabs(c) < kMaxCorr) {
            Locked lock(corrMutex);
            angleCorr[i] = c;
        }
    }
}
