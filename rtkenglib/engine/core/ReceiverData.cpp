/*
 * Computes the modelled range, direction, atmospheric delays and weight of each satellite for one
 * receiver, along with antenna phase corrections per band. A call to update() for a channel stores
 * the elevation and direction that the weighting and the antenna corrections read afterwards, so
 * it has to come first. Wide-lane corrections are combined from those of two other bands. Memory
 * keeps a weighted position that can be fed into a later set of normal equations.
 */
#include "core/ReceiverData.h"

#include <cmath>

#include "core/EngineTables.h"
#include "core/Storage.h"

namespace {

constexpr double kSagnac = 2.432387791e-13;  // earth rate / speed of light
constexpr float kNoSignalWeight = 0.31622776f;

}  // namespace

// Which arrays exist depends on receiver kind and task, which is why later code tests fkpParams
// and tropoCached before use.
ReceiverSysData::ReceiverSysData(int channelCount, int kind, bool extendedTask, bool)
    : channelCount(channelCount), extendedTask(extendedTask), kind(kind) {
    const bool rover = kind == TYPES::Rover;
    const int n = channelCount;
    range = ENGINE::zeroedArray<double>(true, n, bytesUsed);
    tropoDelay = ENGINE::zeroedArray<double>(rover && extendedTask, n, bytesUsed);
    tropoCached = ENGINE::zeroedArray<uint8_t>(rover && extendedTask, n, bytesUsed);
    ionoDelay = ENGINE::zeroedArray<float>(true, n, bytesUsed);
    elevation = ENGINE::zeroedArray<float>(!extendedTask, n, bytesUsed);
    sinElevation = ENGINE::zeroedArray<float>(true, n, bytesUsed);
    weight = ENGINE::zeroedArray<float>(true, n, bytesUsed);
    iod = ENGINE::zeroedArray<int32_t>(true, n, bytesUsed);
    for (int i = 0; i < n; ++i)
        iod[i] = -1;
    lineOfSight = ENGINE::zeroedArray<Vect3d>(true, n, bytesUsed);
    satPosition = ENGINE::zeroedArray<Vect3d>(true, n, bytesUsed);
    satVelocity = ENGINE::zeroedArray<Vect3d>(rover, n, bytesUsed);
    fkpParams = ENGINE::zeroedArray<FKPParam>(rover && !extendedTask, n, bytesUsed);
    baseWord = ENGINE::zeroedArray<int32_t>(!rover && !extendedTask, n, bytesUsed);
    baseValue = ENGINE::zeroedArray<float>(!rover && !extendedTask, n, bytesUsed);
}

Vect3d ReceiverSysData::update(int ch) {
    const Vect3d& r = *position;
    const Vect3d v = satPosition[ch] - r;
    const double rho = std::sqrt(v * v);
    Vect3d u;
    // Multiplies by the transposed rotation; component 2 of the result points up, so dividing it
    // by the distance gives the sine of the elevation.
    for (int i = 0; i < 3; ++i)
        u[i] = v[0] * rotation[0][i] + v[1] * rotation[1][i] + v[2] * rotation[2][i];
    const float sinEl = static_cast<float>(u[2] / rho);
    // getPot() and getWeight() read currentSinElevation, so it must be set before the weighting
    // loop below.
    sinElevation[ch] = currentSinElevation = sinEl;

    Vect3d geo = geoPosition != nullptr ? *geoPosition : Vect3d();
    ionoDelay[ch] = 0.0f;
    if (ENGINE::isOn(ionoOn) && ionoModel != nullptr && epochTime != nullptr)
        ionoDelay[ch] = static_cast<float>(
            ionoModel->getIonoDelay(*epochTime / 1000.0, std::asin(sinEl), u, geo) * ENGINE::kLightSpeed);
    // This replaces the model's delay from above rather than adding to it.
    if (ENGINE::isOn(fkpIonoOn) && fkpParams)
        ionoDelay[ch] = static_cast<float>(fkp.EvalIono(geo, std::asin(sinEl), fkpParams[ch]));

    const bool noRange = kind == TYPES::Base && ENGINE::isOn(noBaseRange);
    // The second term corrects for the earth's rotation during signal travel. Using v instead of
    // the satellite position is exact, because the receiver's own products cancel. A base with
    // noBaseRange starts from 0 but still gets the delays added below.
    range[ch] = noRange ? 0.0 : rho + (v[0] * r[1] - v[1] * r[0]) * kSagnac;
    // The vector points from satellite to receiver, which makes it the derivative of the range
    // with respect to the receiver position.
    lineOfSight[ch] = -v / rho;

    const int mode = weightMode != nullptr ? *weightMode : 1;
    float sum = 0.0f;
    int terms = 0;
    for (int band = 0; band < 5; ++band) {
        if (freq[band] == nullptr)
            continue;
        for (int s = 0; s < 2; ++s) {
            if (freq[band]->cn0[s][ch] != 0) {
                sum += getWeight(ch, mode, band, s);
                ++terms;
            }
        }
    }
    // Averages over the signals with a non-zero cn0. Without such a signal the floor of the mode
    // applies: 0.316 is the root of 0.1, for the modes that use roots.
    weight[ch] = terms > 0 ? sum / terms : (mode < 3 ? kNoSignalWeight : 0.1f);

    if (ENGINE::isOn(tropoOn) && tropo != nullptr) {
        if (kind == TYPES::Base || !extendedTask) {
            range[ch] += tropo->eval(sinEl);
        } else {
            // A rover with extendedTask reuses the delay of a channel until resetTropo() clears
            // its flag, even though the elevation changes meanwhile.
            if (!tropoCached[ch] || ENGINE::isOn(tropoEveryEpoch)) {
                tropoDelay[ch] = tropo->eval(sinEl);
                tropoCached[ch] = 1;
            }
            range[ch] += tropoDelay[ch];
        }
    }
    if (ENGINE::isOn(fkpIonoFreeOn) && fkpParams)
        range[ch] += fkp.EvalIonoFree(geo, fkpParams[ch]);
    return u;
}

// Margin of the measured cn0 over the value expected at this elevation. At a sine of 0.5 the
// expectation is 37, or 11 for GPS P, so a cn0 of 40 gives 3 or 29.
double ReceiverSysData::getPot(int ch, int band, int signal) const {
    const double s = currentSinElevation;
    const double cn0 = freq[band]->cn0[signal][ch];
    if (sys == TYPES::GPS && signal == TYPES::P)
        return cn0 - (36.0 * s - 7.0);
    return cn0 - (28.0 + 18.0 * s);
}

// Modes 1 and 2 use the root of the sine, 3 and 4 the sine itself: 0.25 gives 0.5 or 0.25. Modes 2
// and 4 drop to the floor when getPot() is negative. The elevation is that of the last update(),
// so ch must be the same channel.
float ReceiverSysData::getWeight(int ch, int mode, int band, int signal) const {
    const float s = currentSinElevation;
    switch (mode) {
        case 1:
            return s > 0.1f ? std::sqrt(s) : kNoSignalWeight;
        case 2:
            return getPot(ch, band, signal) >= 0.0 && s > 0.1f ? std::sqrt(s) : kNoSignalWeight;
        case 3:
            return std::max(s, 0.1f);
        case 4:
            return getPot(ch, band, signal) >= 0.0 ? std::max(s, 0.1f) : 0.1f;
        default:
            return 1.0f;
    }
}

void ReceiverSysData::resetTropo() {
    if (tropoCached)
        for (int i = 0; i < channelCount; ++i)
            tropoCached[i] = 0;
}

ReceiverFreqData::ReceiverFreqData(int channelCount, int kind, bool extendedTask, int band, bool)
    : channelCount(channelCount), kind(kind), extendedTask(extendedTask), band(band) {
    const bool rover = kind == TYPES::Rover;
    // A wide-lane band with extendedTask gets only the cn0 arrays.
    const bool wideOfExtended = extendedTask && band >= TYPES::WL12;
    const int n = channelCount;
    for (int s = 0; s < 2; ++s) {
        lockMs[s] = ENGINE::zeroedArray<int32_t>(!wideOfExtended, n, bytesUsed);
        lockMsStored[s] = ENGINE::zeroedArray<int32_t>(!extendedTask, n, bytesUsed);
        code[s] = ENGINE::zeroedArray<double>(!extendedTask, n, bytesUsed);
        phase[s] = ENGINE::zeroedArray<double>(!wideOfExtended, n, bytesUsed);
        rangeRate[s] = ENGINE::zeroedArray<double>(rover && !wideOfExtended, n, bytesUsed);
        cn0[s] = ENGINE::zeroedArray<uint8_t>(true, n, bytesUsed);
        flags[s] = ENGINE::zeroedArray<uint8_t>(!wideOfExtended, n, bytesUsed);
        flagsStored[s] = ENGINE::zeroedArray<uint8_t>(!extendedTask, n, bytesUsed);
        marker[s] = ENGINE::zeroedArray<uint8_t>(rover && !wideOfExtended, n, bytesUsed);
    }
}

double ReceiverFreqData::getPCO(int ch, int k) const {
    const Vect3d& los = sysData->lineOfSight[ch];
    if (band < TYPES::WL12)
        return los * *pco;
    const int a = ENGINE::kWideLaneBands[band - TYPES::WL12][0];
    const int b = ENGINE::kWideLaneBands[band - TYPES::WL12][1];
    const int sys = sysData->sys;
    const double fa = ENGINE::frequency(sys, a, k), fb = ENGINE::frequency(sys, b, k);
    const double fw = ENGINE::frequency(sys, band, k);
    // A wide-lane phase is the frequency-weighted difference of two phases, so their antenna
    // offsets combine in the same way; getPCV() does likewise.
    const Vect3d offset = (fa * *sysData->freq[a]->pco - fb * *sysData->freq[b]->pco) / fw;
    return los * offset;
}

double ReceiverFreqData::pcvOfBand(int ch) const {
    const double el = sysData->elevation ? sysData->elevation[ch] : std::asin(sysData->sinElevation[ch]);
    // The table runs in steps of 5 degrees from the zenith, index 0, to the horizon, index 18. An
    // elevation of 42.5 degrees gives x = 9.5, the mean of entries 9 and 10.
    const double x = 18.0 - el * 36.0 / M_PI;
    const int i = static_cast<int>(x);
    if (i >= 18)
        return pcv[18];
    // Rounding near the zenith can make x slightly negative; the table is then mirrored at index
    // 0.
    if (x < 0.0)
        return (1.0 - std::fabs(x)) * pcv[0] + std::fabs(x) * pcv[1];
    return (1.0 - (x - i)) * pcv[i] + (x - i) * pcv[i + 1];
}

double ReceiverFreqData::getPCV(int ch, int k) const {
    if (band < TYPES::WL12)
        return pcvOfBand(ch);
    const int a = ENGINE::kWideLaneBands[band - TYPES::WL12][0];
    const int b = ENGINE::kWideLaneBands[band - TYPES::WL12][1];
    const int sys = sysData->sys;
    const double fa = ENGINE::frequency(sys, a, k), fb = ENGINE::frequency(sys, b, k);
    const double fw = ENGINE::frequency(sys, band, k);
    return (fa * sysData->freq[a]->pcvOfBand(ch) - fb * sysData->freq[b]->pcvOfBand(ch)) / fw;
}

Memory::Memory(bool) {
    weightMatrix.reset(3, 3);
    difference.reset(3, 1);
    memorySize = weightMatrix.memory() + difference.memory();
}

// Scale and errorLimit survive a reset, so the object can be filled again with the same settings.
void Memory::reset() {
    if (!valid)
        return;
    valid = 0;
    storeCount = 0;
    errorSum = 0;
    weightMatrix.zeros();
    difference.zeros();
}

void Memory::store(Matrix3& m, const Vect3d& p) {
    weightMatrix.scaleCopy(scale, m);
    position = p;
    errorSum = 0;
    valid = 1;
    ++storeCount;
}

// Adds the stored position as an observation relative to p: the weight matrix goes to the design
// side, and its product with the offset to the right-hand side. After reset() both are zero and
// have no effect.
void Memory::addToFast(Matrix3& design, Matrix3& rhs, const Vect3d& p) {
    const Vect3d d = position - p;
    for (int i = 0; i < 3; ++i)
        difference(i, 0) = weightMatrix(i, 0) * d[0] + weightMatrix(i, 1) * d[1] + weightMatrix(i, 2) * d[2];
    design.assemMat(weightMatrix);
    rhs.assemMat(difference);
}

// Errors accumulate until store() or reset() clears them. With a limit of 10, errors of 4 and 5
// return true and a further 1 returns false.
bool Memory::procError(const int& e) {
    errorSum += e;
    return errorSum < errorLimit;
}

void Memory::copy(Memory& other) {
    valid = other.valid;
    scale = other.scale;
    position = other.position;
    errorSum = other.errorSum;
    memorySize = other.memorySize;
    storeCount = other.storeCount;
    errorLimit = other.errorLimit;
    weightMatrix = other.weightMatrix;
    difference = other.difference;
}

// An invalid source only empties this object and leaves its scale and errorLimit alone, whereas
// copy() takes those over too.
void Memory::import(Memory& other) {
    if (other.valid)
        copy(other);
    else
        reset();
}
