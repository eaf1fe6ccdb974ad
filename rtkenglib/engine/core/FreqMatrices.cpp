// Weights, measurement combinations and the matrices a frequency record forms in the shared work
// matrices of its epoch.
#include <cmath>
#include <cstdio>

#include "core/EngineTables.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "mathlib/Matrix.h"

namespace {

constexpr double kDdcDecayMs = 15000.0;

// Elapsed ms between two times of day, across midnight.
int elapsedOfDay(int a, int b) {
    int d = std::abs(a - b);
    return d > 43200000 ? 86400000 - d : d;
}

}  // namespace

float FreqData::weight(int c, OPT::Task task, OPT::AdvPos adv) const {
    const bool range = task == OPT::Range;
    const float w0 = range ? (rangeWeight ? rangeWeight[c] : 0.0f) : phaseWeight[c];
    float w = w0;
    if (!extendedTask && task > OPT::DeltaPhase && sys->suspicionMark && sys->suspicionMark[c])
        w /= 10.0f;
    if (type == TYPES::L1 || (adv != OPT::IonoFree && adv != OPT::NarrowLane))
        return w;
    const FreqData* l1 = band0();
    const int k = freqNumber(c);
    if (adv == OPT::IonoFree) {
        if (extendedTask)
            return static_cast<float>(w * (type < 3 ? sys->combFactor[type] : 1.0) * 3.0);
        const double w1 = range ? l1->rangeWeight[c] : l1->phaseWeight[c];
        const double ratio = ENGINE::frequency(system, TYPES::L1, k) / ENGINE::frequency(system, type, k);
        const double H = ratio * ratio;
        return static_cast<float>(w * std::fabs(H - 1.0) * w1 / std::sqrt(w1 * w1 + H * H * w0 * w0));
    }
    const double b = range ? wRangeZ() : wPhaseZ();
    const double z = range ? l1->wRangeZ() : l1->wPhaseZ();
    const double q = ENGINE::frequency(system, type, k) / ENGINE::frequency(system, TYPES::L1, k);
    return static_cast<float>(w * (q + 1.0) / (b * std::sqrt(q * q / (b * b) + 1.0 / (z * z))));
}

double FreqData::getSatMeas(unsigned char c, OPT::Task task) {
    const double lambda = evalLamda(c);
    const int slot = slotOf(c);
    double ddc = 0.0;
    if (!extendedTask && *residualCorrections && ddcCount[slot] > 0)
        ddc = ddcValue[slot] * lambda * std::exp(-elapsedOfDay(*epochTimeMs, ddcTime[slot]) / kDdcDecayMs);
    const bool clockTerm = cTauValid && status[c] != 1;
    switch (task) {
        case OPT::Range:
            return rangeSd ? rangeSd[c] : 0.0;
        case OPT::DeltaPhase:
            return phaseSd[c] - (phaseSdPrev ? phaseSdPrev[c] : 0.0);
        case OPT::FixedPhase:
        case OPT::FloatPhase: {
            if (extendedTask) {
                const double v = phaseSd[c];
                if ((*debugFlags & 0x10) != 0 || ((*debugFlags & 0x20) != 0 && *resetCount > 0))
                    std::printf("%d %d %d %f %f %f\n", system, static_cast<int>(type), slot + 1, v, phaseSdRaw[c],
                                roverGeomRange(c) - baseGeomRange(c));
                return v;
            }
            const double L = semiIntAmb() ? lambda / 2.0 : lambda;
            double v = phaseSd[c] - ddc - L * (task == OPT::FixedPhase ? amb[c] : ambFloat[c]);
            if (status[c] != 1) {
                if (cTauValid)
                    v -= cTauGet(freqNumber(c));
                if (*tropoStates && sys->tropoRover && sys->tropoBase && sys->zenithRover && sys->zenithBase)
                    v -= sys->tropoRover->map(sys->rover.sinElevation[c]) * *sys->zenithRover +
                         sys->tropoBase->map(sys->base.sinElevation[c]) * *sys->zenithBase;
            }
            return v;
        }
        case OPT::CorrectedPhase: {
            double v = phaseSd[c] - ddc;
            if (system != TYPES::GPS && clockTerm)
                v -= cTauGet(freqNumber(c));
            return v;
        }
        case OPT::Phase5:
        case OPT::Phase6:
            return phaseSd[c];
        case OPT::ClockFreeRange:
            return (rangeSd ? rangeSd[c] : 0.0) - (cTauValid ? cTau : 0.0);
        case OPT::ClockFreePhase:
            return phaseSd[c] - (cTauValid ? cTau : 0.0);
    }
    return 0.0;
}

double FreqData::getSatMeas(unsigned char c, OPT::Task task, OPT::AdvPos adv, double& value, double& wavelength) {
    const double a = getSatMeas(c, task);
    const double lambda = evalLamda(c);
    if (type == TYPES::L1 || adv == OPT::Plain) {
        value = a;
        wavelength = lambda;
        return lambda;
    }
    FreqData* l1 = band0();
    const double s1 = l1->getSatMeas(c, task);
    const double lambda1 = l1->evalLamda(c);
    switch (adv) {
        case OPT::IonoFree: {
            const double e = (lambda / lambda1) * (lambda / lambda1);
            value = (s1 * e - a) / (e - 1.0);
            wavelength = lambda * lambda1 / (lambda + lambda1);
            break;
        }
        case OPT::MelbourneWuebbena: {
            const double W = 1.0 / (1.0 / lambda1 - 1.0 / lambda);
            const double rangeC = (rangeSd ? rangeSd[c] : 0.0) - (cTauValid ? cTau : 0.0);
            const double range1C = (l1->rangeSd ? l1->rangeSd[c] : 0.0) - (l1->cTauValid ? l1->cTau : 0.0);
            value = (s1 / lambda1 - a / lambda) * W - (rangeC / lambda + range1C / lambda1) / (1.0 / lambda + 1.0 / lambda1);
            wavelength = W;
            break;
        }
        case OPT::NarrowLane: {
            const double N = 1.0 / (1.0 / lambda + 1.0 / lambda1);
            value = (a / lambda + s1 / lambda1) * N;
            wavelength = N;
            break;
        }
        case OPT::Ionosphere:
            value = (s1 - a) / ((lambda / lambda1) * (lambda / lambda1) - 1.0);
            wavelength = lambda;
            break;
        case OPT::Plain:
            break;
    }
    return lambda1;
}

void FreqData::formMeasMat(TYPES::ChanType chanType, OPT::Task task, bool weighted, OPT::AdvPos adv) {
    const TYPES::FreqSelection selection =
        adv == OPT::Plain ? TYPES::Own : (type == TYPES::L1 ? TYPES::L1Only : TYPES::WithL1);
    formInd(chanType, selection);
    meas->contiguousReset(formedCount, 1);
    wl->contiguousReset(formedCount, 1);
    const bool halve = (semiIntAmb() || (adv == OPT::MelbourneWuebbena && type != TYPES::L1 && band0()->semiIntAmb())) &&
                       task != OPT::DeltaPhase && !extendedTask;
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        double value = 0.0, wavelength = 0.0;
        getSatMeas(static_cast<unsigned char>(c), task, adv, value, wavelength);
        if (weighted) {
            const double w = weight(c, task, adv);
            value *= w;
            wavelength *= w;
        }
        (*meas)(i, 0) = value;
        (*wl)(i, 0) = halve ? wavelength * 0.5 : wavelength;
    }
}

void FreqData::getMatIST() {
    formMeasMat(TYPES::Used, OPT::CorrectedPhase, false, OPT::Plain);
    const int n = formedCount;
    design->contiguousReset(n, 1);
    if (refPos < 0 || refPos >= n)
        return;
    const double x = (*meas)(refPos, 0) / (*wl)(refPos, 0);
    for (int i = 0; i < n; ++i) {
        (*meas)(i, 0) = (*meas)(i, 0) / (*wl)(i, 0) - x;
        (*design)(i, 0) = (*meas)(i, 0);
    }
    design->round();
}

double FreqData::cTauGet(int k) const {
    if (!isTypeWL())
        return cTau;
    const int* bands = ENGINE::kWideLaneBands[type - TYPES::WL12];
    const double fi = ENGINE::frequency(system, bands[0], k);
    const double fj = ENGINE::frequency(system, bands[1], k);
    return (fi * sys->freq[bands[0]]->cTau - fj * sys->freq[bands[1]]->cTau) / ENGINE::frequency(system, type, k);
}

double FreqData::dnormpdf(double x, double var) {
    double Z = 0.0;
    for (int n = -19; n <= 19; ++n)
        Z += std::exp(-(n - x) * (n - x) / (2.0 * var));
    const double r = std::round(x) - x;
    return 1.0 - std::exp(-r * r / (2.0 * var)) / Z;
}
