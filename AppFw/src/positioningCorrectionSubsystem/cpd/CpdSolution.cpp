/*
 * Turns the engine's output into the solution record and its status word, and rotates covariances
 * into north, east and up. The main path is fillSolution: it writes the epoch's times and station
 * id, lets DataOut2Solution copy the positions, accuracies and satellite flags, and then forms the
 * status word from the resulting type. updateHeading and updateVelo later amend the same record in
 * place, while drReset builds a complete record from a given position without engine output.
 */
#include "positioningCorrectionSubsystem/cpd/CpdSolution.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/DataOut.h"
#include "recstate/RecState.h"

namespace {

// Used-count order of the solution: GPS, GLONASS, SBAS, QZSS, BeiDou, Galileo, NavIC.
constexpr CpdSv::Sys kCountOrder[Cpd::Solution::kSystems] = {CpdSv::GPS,    CpdSv::GLONASS, CpdSv::SBAS, CpdSv::QZSS,
                                                             CpdSv::BeiDou, CpdSv::Galileo, CpdSv::NavIC};

// The engine's numbers differ from the enum's, so they must be mapped and not cast; any other
// status counts as no solution.
Cpd::Solution::Type typeOf(int status) {
    switch (status) {
        case 3:
            return Cpd::Solution::FLOAT;
        case 4:
            return Cpd::Solution::FIXED;
        case 2:
            return Cpd::Solution::CODE;
        default:
            return Cpd::Solution::NONE;
    }
}

// Satellite of an engine channel (group, index k) with its signal bit remapped where the numbering
// needs it.
CpdSv satelliteOf(int group, int k, const int* glonassChannels, uint8_t& bit) {
    const int n = k + 1;
    // Group 0 packs five systems into one index: k 0-31 is GPS 1-32, 32-70 SBAS 120-158, 71-84
    // NavIC 1-14, 85-94 QZSS 193-202 and 95-157 BeiDou 1-63. The tests rely on their ascending
    // order.
    switch (group) {
        case 0:
            if (n <= 32)
                return CpdSv(CpdSv::GPS, n);
            if (k < 71)
                return CpdSv(CpdSv::SBAS, k + 88);
            if (k < 85)
                return CpdSv(CpdSv::NavIC, k - 70);
            if (k < 95) {
                if (bit == 16)
                    bit = 8;
                return CpdSv(CpdSv::QZSS, k + 108);
            }
            if (k - 94 > 63)
                return CpdSv();
            // Of the bits bitOf can give, only 16 changes here, to 4. The else keeps that 4 from
            // being folded into 2.
            if (bit == 2 || bit == 4)
                bit = 2;
            else if (bit == 16)
                bit = 4;
            return CpdSv(CpdSv::BeiDou, k - 94);
        case 1:
            // The GLONASS number comes from the caller's table. A missing table or an index
            // outside it gives an invalid satellite, which DataOut2Solution skips.
            return k >= 0 && k < rtkstate::kGlnSlots && glonassChannels != nullptr
                       ? CpdSv(CpdSv::GLONASS, glonassChannels[k])
                       : CpdSv();
        case 2:
            return CpdSv(CpdSv::BeiDou, n);
        case 3:
            return CpdSv(CpdSv::Galileo, n);
        default:
            return CpdSv();
    }
}

// The engine's channels name only their band; the civil kind stands for it.
uint8_t bitOf(int band) {
    switch (band) {
        case 0:
            return 1;
        case 1:
            return 8;
        case 2:
            return 16;
        default:
            return 0;
    }
}

// Pairs signals 1 with 2 and 4 with 8, so that a channel can be credited to the other signal of
// its pair when only that one is allowed.
uint8_t partnerOf(uint8_t f) {
    switch (f) {
        case 1:
            return 2;
        case 2:
            return 1;
        case 4:
            return 8;
        case 8:
            return 4;
        default:
            return 0;
    }
}

}  // namespace

void CpdSvInfo::reset() { std::memset(info, 0, sizeof(info)); }

void CpdSvInfo::exclude(const CpdSv& sv) {
    // Only the exclusion flag is added; the signal bits already stored for the satellite stay.
    if (sv.valid() && sv.id() <= CpdSv::kMaxId)
        info[sv.id()] |= kExcluded;
}

int CpdSvInfo::countOfUsed(CpdSv::Sys sys) const {
    int range[2];
    CpdSv::getRangeOfNum(sys, range);
    int n = 0;
    // The upper end of the range is exclusive.
    for (int k = range[0]; k < range[1]; ++k) {
        const CpdSv sv(sys, k);
        if (sv.valid() && used(info[sv.id()]))
            ++n;
    }
    return n;
}

bool CpdSvInfo::isUsedSat(const CpdSv& sv) const { return sv.valid() && used(info[sv.id()]); }

void SolutionInfo::reset() {
    leading[0] = leading[1] = 0;
    // A negative value makes fillSolution report station id -1 instead of the engine's.
    refIdSign = -1;
    bPosType = 0;
    flags = 0;
    trailing[0] = trailing[1] = -1;
}

namespace Cpd {

// A partial reset: times, positions, covariances, satellite flags and used counts keep their
// previous values.
void Solution::reset() {
    callerValue = -1;
    type = NONE;
    status = 0;
    statusBytes[0] = statusBytes[1] = 0;
    drResetFlag = 0;
    engineByte = 0;
    for (double& v : callerValues)
        v = std::numeric_limits<double>::quiet_NaN();
    callerBytes[0] = callerBytes[1] = 0;
}

// Rover, base and antenna reference point all get the same position, and the result is marked
// FIXED although no satellite is used. Unlike fillSolution, the time is stored as given, without
// reduction to the day.
void Solution::drReset(int gpsTimeMs, const Vect3d& position, const Vect3d& vec) {
    gpsTime = gpsTimeMs;
    id = gpsTimeMs % 3600000;
    type = FIXED;
    for (int32_t& u : used)
        u = 0;
    rPos = bPos = bARP = position;
    bPosType = 0;
    velocity[0] = velocity[1] = Vect3d();
    pdop = hdop = 0.0;
    reliability = 100;
    confidence = 0.0f;
    confidencePct = 95.0f;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c <= r; ++c) {
            CovPos[covAt(r, c)] = r == c ? 0.05 : 0.0;
            velocityCov[covAt(r, c)] = r == c ? 1.0 : 0.0;
        }
    fAgeGPS = 99.99f;
    refStationId = 999;
    // statusWord never sets this bit, so it marks a record made here.
    status = 1024;
    drResetFlag = 1;
    drResetPos = position;
    vectorPresent = 1;
    vector = vec;
    SVInfo.reset();
}

int Solution::countOfUsedSats() const {
    int n = 0;
    for (CpdSv::Sys s : kCountOrder)
        n += countOfUsedSats(s);
    return n;
}

void Solution::Print() const {
    std::printf("Solution id=%i, ", id);
    std::printf("Solution gpsTime=%i, ", gpsTime);
    std::printf("Epoch=%.128s\n", epoch);
    static const char* const kTypes[4] = {" Type=NONE\n", " Type=FLOAT\n", " Type=FIXED\n", " Type=CODED\n"};
    std::printf("%s", type >= 0 && type <= 3 ? kTypes[type] : " Type=SomeOther\n");
    std::printf(" Used:{%i,%i,%i,%i,%i,%i}\n", used[0], used[1], used[2], used[3], used[4], used[5]);
    std::printf(" rPos:{%10.8f,%10.8f,%10.8f}\n", rPos.x, rPos.y, rPos.z);
    std::printf(" bPos:{%10.8f,%10.8f,%10.8f}\n", bPos.x, bPos.y, bPos.z);
    std::printf(" bARP:{%10.8f,%10.8f,%10.8f}\n", bARP.x, bARP.y, bARP.z);
    std::printf(" bPosType=%i\n", bPosType);
    std::printf(" CovPos=\n");
    for (int r = 0; r < 4; ++r)
        std::printf("%s%10.8f,%10.8f,%10.8f,%10.8f%s", r == 0 ? "   [" : "    ", CovPos[covAt(r, 0)],
                    CovPos[covAt(r, 1)], CovPos[covAt(r, 2)], CovPos[covAt(r, 3)], r == 3 ? "]\n" : ";\n");
    std::printf(" fAgeGPS=%10.8f\n", static_cast<double>(fAgeGPS));
    std::printf(" SVInfo:\n");
    std::printf("   GPS:");
    for (int prn = 1; prn <= 32; ++prn) {
        const uint8_t b = SVInfo.get(CpdSv(CpdSv::GPS, prn));
        if (b != 0)
            std::printf("  [%i]{%i}", prn, b);
    }
    std::printf("\n");
    std::printf("   GLO:");
    for (int k = 1; k <= 24; ++k) {
        const uint8_t b = SVInfo.get(CpdSv(CpdSv::GLONASS, k));
        if (b != 0)
            std::printf("  [%i]{%i}", k, b);
    }
    std::printf("\n\n");
}

}  // namespace Cpd

// Must run before the get calls, which project onto these unit vectors. The angles are in radians;
// at latitude and longitude 0, north is (0,0,1), east (0,1,0) and up (1,0,0).
void CpdTransform::init(double lat, double lon) {
    const double sp = std::sin(lat), cp = std::cos(lat), sl = std::sin(lon), cl = std::cos(lon);
    const double n[3] = {-sp * cl, -sp * sl, cp};
    const double e[3] = {-sl, cl, 0.0};
    const double u[3] = {cp * cl, cp * sl, sp};
    for (int i = 0; i < 3; ++i) {
        N[i] = n[i];
        E[i] = e[i];
        U[i] = u[i];
    }
}

namespace {

// Computes a·M·b after unfolding the packed triangle into a full symmetric matrix. The same unit
// vector on both sides gives the variance along it, two different ones their covariance.
double quad(const double* a, const Cpd::SMat& m, const double* b) {
    const double s[3][3] = {{m.v[0], m.v[1], m.v[3]}, {m.v[1], m.v[2], m.v[4]}, {m.v[3], m.v[4], m.v[5]}};
    double r = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r += a[i] * s[i][j] * b[j];
    return r;
}

}  // namespace

void CpdTransform::get(const Cpd::SMat& m, double& n, double& e, double& u) const {
    n = quad(N, m, N);
    e = quad(E, m, E);
    u = quad(U, m, U);
}

void CpdTransform::get(const COV_PARAMS& c, double& n, double& e, double& u) const {
    Cpd::SMat m;
    // The source holds the diagonal in 0, 1 and 2, while SMat goes row by row through the lower
    // triangle, so yy moves from index 1 to 2.
    const int from[6] = {0, 4, 1, 5, 7, 2};  // xx, xy, yy, xz, yz, zz
    for (int i = 0; i < 6; ++i)
        m.v[i] = c.v[from[i]];
    get(m, n, e, u);
}

double CpdTransform::getCov12(const Cpd::SMat& m) const { return quad(N, m, E); }

// The result is north, east and up in the units of v, not angles. No origin is subtracted, so v
// must already be a difference. The east row omits z because E[2] is zero.
void CpdTransform::xyz2lla(const double* v, double* out) const {
    out[0] = N[0] * v[0] + N[1] * v[1] + N[2] * v[2];
    out[1] = E[0] * v[0] + E[1] * v[1];
    out[2] = U[0] * v[0] + U[1] * v[1] + U[2] * v[2];
}

// Merges the caller's flags f with the engine's flags. With f = 0x101 and eng = 546 (512 + 32 +
// 2), a FIXED solution gives 256 + 1 + 2 + 512 = 771: bit 512 returns early and suppresses 32. A
// CODE solution gives 259, as both of those bits need a phase solution.
uint16_t SolutionManager::statusWord(uint16_t f, uint32_t eng, Cpd::Solution::Type type) {
    const bool some = type != Cpd::Solution::NONE;
    uint16_t w = static_cast<uint16_t>(f & 0x0c);
    if ((f & 0x100) != 0 && some)
        w |= 256;
    if ((f & 1) != 0) {
        if (some) {
            w += 1;
            if ((eng & 2) != 0)
                w += 2;
        }
    } else if ((eng & 2) != 0 && some) {
        w += 2;
    }
    const bool phase = some && type != Cpd::Solution::CODE;
    if ((eng & 512) != 0 && phase) {
        w += 512;
        if ((eng & 2048) != 0)
            w += 2048;
        return w;
    }
    if ((eng & 32) != 0 && phase)
        w += 32;
    if ((eng & 2048) != 0 && some)
        w += 2048;
    return w;
}

void SolutionManager::fillSolution(const RecState& state, int ageMs, UserData::DataOut& out, SolutionInfo& info,
                                   int value, const Vect3d* vec, CpdSvInfo* allowed) {
    sol->vectorPresent = vec != nullptr ? 1 : 0;
    if (vec != nullptr)
        sol->vector = *vec;
    sol->drResetFlag = 0;
    sol->statusBytes[0] = 0;
    sol->headingByte = 0;
    // Without valid output the vector and the cleared flags are already stored, but the rest of
    // the record keeps the earlier epoch's values.
    if (out.valid == 0)
        return;
    sol->fAgeGPS = static_cast<float>(ageMs * 0.001);
    sol->bPosType = info.bPosType;
    sol->callerValue = value;
    sol->refStationId = info.refIdSign >= 0 ? out.refStationId : static_cast<int16_t>(-1);
    std::memcpy(sol->epoch, info.epoch, sizeof(sol->epoch));
    // The id is the time within the hour and gpsTime the time within the day. A week time of
    // 356395000 ms gives 3595000 and 10795000; a negative time gives -1 for both.
    sol->id = state.towMs < 0 ? -1 : state.towMs % 3600000;
    sol->gpsTime = state.towMs < 0 ? -1 : state.towMs % 86400000;
    // Has to follow the assignment of gpsTime, which it copies, and precede statusWord, which
    // reads the type it sets.
    DataOut2Solution(out, state.glnFreqNum, allowed);
    sol->status = statusWord(info.flags, out.solutionFlags, sol->type);
}

void SolutionManager::DataOut2Solution(UserData::DataOut& out, const int* glonassChannels, CpdSvInfo* allowed) {
    Cpd::Solution& s = *sol;
    s.type = typeOf(out.status);
    s.rPos = out.position;
    s.bPos = out.basePosition;
    s.bARP = out.baseArp;
    s.baseline[0] = s.baseline[1] = out.baseline;
    s.basePosValid = out.basePosValid;
    s.velocity[0] = s.velocity[1] = out.velocity;
    s.pdop = out.pdop;
    s.hdop = out.hdop;
    // The cast truncates, so a reliability of 0.999 is stored as 99.
    s.reliability = static_cast<int32_t>(out.fixReliability * 100.0);
    s.confidence = static_cast<float>(out.positionRms);
    s.confidencePct = static_cast<float>(out.fixConfidence * 100.0);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c <= r; ++c) {
            s.CovPos[Cpd::Solution::covAt(r, c)] = out.covariance(r, c);
            s.velocityCov[Cpd::Solution::covAt(r, c)] = out.velocityCovariance(r, c);
        }
    s.accuracyFilled = 1;
    s.dpVariance = out.dpVariance;
    s.engineByte = out.fewSats;
    s.gpsTimeCopy = s.gpsTime;
    s.typeCopy = s.type;

    // Channels are combined with OR, so several signals of one satellite add up, and flags left
    // from the last epoch would too without this reset.
    s.SVInfo.reset();
    for (int c = 0; c < out.channelCount; ++c) {
        // satelliteOf may change f through its reference, so f is read only after that call.
        uint8_t f = bitOf(out.chanFrequency[c]);
        const CpdSv sv = satelliteOf(out.chanSystem[c], out.chanSatellite[c], glonassChannels, f);
        if (!sv.valid())
            continue;
        uint8_t r = f;
        if (allowed != nullptr) {
            const uint8_t q = allowed->get(sv);
            const bool anyAllowed = (q & CpdSvInfo::kSignals) != 0;
            if (sv.sys() == CpdSv::GPS || sv.sys() == CpdSv::GLONASS) {
                // If the channel's signal is not allowed, its partner is tried: f = 8 with only 4
                // allowed is recorded as 4. If only unrelated signals are allowed nothing is
                // recorded, and if none are, the signal is kept with the not-allowed mark.
                r = f & q;
                if (r == 0)
                    r = partnerOf(f) & q;
                if (r == 0)
                    r = anyAllowed ? 0 : (f != 0 ? static_cast<uint8_t>(f | CpdSvInfo::kNotAllowed) : 0);
            } else if (sv.sys() == CpdSv::SBAS) {
                // SBAS takes the allowed byte whole, whatever band the channel used.
                r = q;
            } else {
                r = f & q;
                if (r == 0 && !anyAllowed && f != 0)
                    r = static_cast<uint8_t>(f | CpdSvInfo::kNotAllowed);
            }
        }
        s.SVInfo.orWith(sv, r);
    }
    // Adds SBAS satellites with a non-zero allowed byte even when the engine reported no channel
    // for them. This comes before the counts below so that they can be included.
    if (allowed != nullptr)
        for (int prn = 120; prn <= 158; ++prn) {
            const CpdSv sv(CpdSv::SBAS, prn);
            if (allowed->get(sv) != 0)
                s.SVInfo.orWith(sv, allowed->get(sv));
        }
    for (int i = 0; i < Cpd::Solution::kSystems; ++i)
        s.used[i] = s.SVInfo.countOfUsed(kCountOrder[i]);
}

void SolutionManager::updateHeading(const Vect3d& position, bool withVector, const Vect3d& vec) {
    // The reference point moves by the same shift as the base, which keeps their offset. It must
    // be updated first, since the shift is taken from the old bPos: if x goes from 100 to 103, a
    // reference point at 101 goes to 104.
    sol->bARP = sol->bARP + (position - sol->bPos);
    sol->bPos = position;
    sol->headingByte = 0;
    if (withVector)
        sol->velocity[1] = vec;
}

void SolutionManager::updateVelo(const VeloData& v) {
    if (!v.valid || !v.flagged)
        return;
    const float mine = std::fabs(v.accuracy[0] + v.accuracy[1] + v.accuracy[2]);
    const float stored = std::fabs(sol->accuracy[0] + sol->accuracy[1] + sol->accuracy[2]);
    // Once an accuracy counts as filled, only a strictly smaller sum replaces the velocity. Equal
    // sums keep the stored one, and so does a NaN on either side, because the comparison is then
    // false.
    if (sol->accuracyFilled != 0 && !(mine < stored))
        return;
    // Both entries are written, so a vector that updateHeading put into velocity[1] is replaced as
    // well.
    sol->velocity[0] = sol->velocity[1] = Vect3d(v.velocity[0], v.velocity[1], v.velocity[2]);
    for (int i = 0; i < 8; ++i)
        sol->accuracy[i] = v.accuracy[i];
    sol->accuracyFilled = 1;
}
