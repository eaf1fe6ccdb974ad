/*
 * Scales a formal position covariance by a factor built from signal errors, the test statistic and
 * error models that run from epoch to epoch. updateRms drives it: it takes the zenith errors, then
 * the model coefficient from getRmsCoeff, and multiplies both into the output covariance. The
 * float model, the multipath average and the two trackers keep state between calls, so updateRms
 * must run once per epoch and in time order. Extended runs take another path, which adds the
 * growth since the slow solution to the imported covariance.
 */
#include "core/RmsModel.h"

#include <cmath>

#include "core/DataOut.h"
#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SysData.h"

namespace {

using RmsM2 = RtkRmsManager::FloatRMSModel::M2;

// Works in place, so the four entries are saved before the first one is overwritten. The
// determinant must not be zero.
void rmsInvert(RmsM2& a) {
    const double det = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    const double p = a[0][0], q = a[0][1], r = a[1][0], s = a[1][1];
    a[0][0] = s / det;
    a[0][1] = -q / det;
    a[1][0] = -r / det;
    a[1][1] = p / det;
}

// out = a * b (out may not alias a or b).
void rmsMul(const RmsM2& a, const RmsM2& b, RmsM2& out) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j];
}

// out = a * b^T.
void rmsMulT(const RmsM2& a, const RmsM2& b, RmsM2& out) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            out[i][j] = a[i][0] * b[j][0] + a[i][1] * b[j][1];
}

void rmsCopy(const RmsM2& a, RmsM2& out) {
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            out[i][j] = a[i][j];
}

// e = k e k^T.
void rmsSandwich(const RmsM2& k, RmsM2& e) {
    // The products go through temporaries because rmsMul and rmsMulT read their inputs while they
    // write the output, and here e is both.
    RmsM2 t, u;
    rmsMul(k, e, t);
    rmsMulT(t, k, u);
    rmsCopy(u, e);
}

}  // namespace

// ---- multipath averaging ----

double RtkRmsManager::MultipathAveragingCoeff::update(double elapsed, double tau, int n) {
    // n is the count of held epochs, and n == 1 restarts the sums. Later calls add the correlation
    // exp(-elapsed / 50) to them. With tau 1, n 2 and elapsed 1, accum is 0.980, sum is 1.980 and
    // coeff is 1 + 3.960 / 2.5 = 2.58.
    if (n == 1) {
        rho = sum = coeff = 1.0;
        accum = 0.0;
        return 1.0;
    }
    const double d = std::exp(-elapsed / 50.0);
    rho = tau * rho;
    accum += d / rho;
    sum += accum * rho * rho;
    // The closed form divides a term that becomes zero at tau 1, hence the separate branch that
    // uses the epoch count instead.
    if (tau < 1.0)
        coeff = 1.0 + 2.0 * sum * (1.0 - tau * tau) / (1.0 - tau * rho * rho);
    else
        coeff = 1.0 + 2.0 * sum / (n + 0.5);
    return coeff;
}

// ---- float error model ----

void RtkRmsManager::FloatRMSModel::initialize(double v) {
    // The extra 1e-4 gives P the determinant 1e-4 * v, so update can invert it for a positive v.
    // Without it the two states would be fully correlated and P singular.
    P[0][0] = v;
    P[0][1] = P[1][0] = -v;
    P[1][1] = v + 1e-4;
    rmsCopy(P, E);
    X[0][0] = v * 0.9048363009534169;
    X[0][1] = 0.0;
    X[1][0] = -v * 0.9048363009534169;
    X[1][1] = 8.187307530779819e-05;
}

// A moving receiver gets so much noise on the first state that its past hardly counts. Dividing by
// tau, which must not be zero, widens the second state as its old data fade. P and E take the same
// steps, so their ratio stays meaningful.
void RtkRmsManager::FloatRMSModel::predict(double tau, bool isStatic) {
    const double q = isStatic ? 1e-6 : 1e4;
    P[0][0] += q;
    E[0][0] += q;
    for (M2* m : {&P, &E}) {
        (*m)[1][0] /= tau;
        (*m)[0][1] /= tau;
        (*m)[1][1] /= tau * tau;
    }
}

// Adds an observation of the first state with weight w. W6 = P_new * inverse(P_old) is the share
// of the old error that survives; E and X are carried through it, and E gains the new
// observation's own noise.
void RtkRmsManager::FloatRMSModel::seed(double w) {
    rmsCopy(P, W4);
    rmsInvert(W4);
    rmsCopy(W4, P);  // information
    P[0][0] += w;
    rmsInvert(P);
    rmsMul(P, W4, W6);
    const double o = P[0][0], t = P[1][0];
    rmsSandwich(W6, E);
    E[0][0] += w * o * o;
    E[0][1] += w * o * t;
    E[1][0] += w * o * t;
    E[1][1] += w * t * t;
    rmsMul(W6, X, W3);
    rmsCopy(W3, X);
}

void RtkRmsManager::FloatRMSModel::update(double dt, bool isStatic) {
    // 1. Information of the new noise, and the gain K that carries the old errors.
    rmsCopy(P, W4);
    rmsInvert(W4);
    rmsCopy(W4, P);
    // Two observations enter: the first state alone with weight q1, and the sum of both states
    // with weight q2. That is why q2 lands in all four entries and q1 in one.
    P[0][0] += q1 + q2;
    P[0][1] += q2;
    P[1][0] += q2;
    P[1][1] += q2;
    rmsInvert(P);
    rmsMul(P, W4, W6);
    // 2. C = P H.
    const M2 H = {{q1, q2}, {0.0, q2}};
    rmsMul(P, H, W5);
    // 3. E = K E K^T + C diag(1/q1, 1/q2) C^T + (K X) C^T + its transpose.
    rmsSandwich(W6, E);
    const M2 scaled = {{W5[0][0] / q1, W5[0][1] / q2}, {W5[1][0] / q1, W5[1][1] / q2}};
    M2 t;
    rmsMulT(scaled, W5, t);
    rmsMul(W6, X, W3);  // K X
    M2 kxc;
    rmsMulT(W3, W5, kxc);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            E[i][j] += t[i][j] + kxc[i][j] + kxc[j][i];
    // E must stay symmetric, so rounding differences between the two halves are removed here.
    E[1][0] = E[0][1];
    // 4. The correlation decays with the time since the last epoch.
    const double a = std::pow(dt / 30.0, 4);
    const double c0 = std::exp(-a) * std::exp(-dt / (isStatic ? 100.0 : 10.0)) / q1;
    const double c1 = std::exp(-dt / (isStatic ? 30.0 : 5.0)) / q2;
    const double decay = std::pow(2.0, -dt);
    for (int i = 0; i < 2; ++i) {
        W5[i][0] *= c0;
        W5[i][1] *= c1;
    }
    // Keeps the fresh gain, damped by c0 and c1, plus the older correlation, halved for each
    // second. The next update uses it in its cross terms.
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            X[i][j] = W5[i][j] + W3[i][j] * decay;
}

// ---- manager ----

RtkRmsManager::RtkRmsManager(EpochData& ed, bool) : epochData(&ed) {
    importedCovariance.reset(4, 4);
    memorySize = static_cast<int>(sizeof(RtkRmsManager)) + floatModel.memorySize +
                 16 * static_cast<int>(sizeof(double));
}

// Zero epoch counts make getRmsCoeff restart the float model and the multipath average on their
// next use. The trackers of the test statistic are kept.
void RtkRmsManager::reset() {
    importedCovariance.reset(4, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            importedCovariance(i, j) = 0.0;
    fixedEpochs = floatEpochs = 0;
}

void RtkRmsManager::importCovariation(const MatrixRTK& c) {
    importedCovariance = c;
}

namespace {

// A frequency record that takes part in the epoch.
bool rmsInUse(const FreqData& f) {
    return f.usable && (f.signalUse[TYPES::C] || f.signalUse[TYPES::P]);
}

}  // namespace

void RtkRmsManager::getAverageZenithRms(double& rangeRms, double& phaseRms, const RmsData& d) {
    EpochData& ed = *epochData;
    rangeRms = phaseRms = 0.0;
    int n = 0, k = 0, j = 0;
    double sp = 0.0, sc = 0.0;
    // GPS comes last because its bands serve as a fallback when no other system has contributed,
    // which shows in k == 0 and j == 0 below.
    const int order[4] = {TYPES::GAL, TYPES::BDS, TYPES::GLN, TYPES::GPS};
    for (int s : order) {
        const bool gps = s == TYPES::GPS;
        for (int t = TYPES::L1; t <= TYPES::L3; ++t) {
            FreqData& f = ed.freq(s, t);
            if (!rmsInUse(f))
                continue;
            phaseRms += 1.0 / f.wPhaseZ();
            rangeRms += 1.0 / f.wRangeZ();
            ++n;
        }
        for (int t = TYPES::WL12; t <= TYPES::WL13; ++t) {
            FreqData& f = ed.freq(s, t);
            if (rmsInUse(f) || (gps && t == TYPES::WL12 && k == 0)) {
                sp += 1.0 / f.wPhaseZ();
                ++k;
            }
        }
        const Lambda& lam = *ed.lambdaTables[s];
        const double w1 = ed.freq(s, TYPES::L1).wPhaseZ();
        for (int b = TYPES::L2; b <= TYPES::L3; ++b) {
            FreqData& f = ed.freq(s, b);
            if (!rmsInUse(f) && !(gps && j == 0))
                continue;
            const double r = lam.nominal[b] / lam.nominal[0];
            // Error of the ionosphere-free combination (q * L1 - Lb) / (q - 1). For GPS L1 and L2,
            // q is (77/60)^2 = 1.647, so equal weights w give about 2.98 / w.
            const double q = r * r;
            const double wb = f.wPhaseZ();
            sc += std::sqrt(1.0 / (wb * wb) + (q / w1) * (q / w1)) / (q - 1.0);
            ++j;
        }
    }
    if (n > 0) {
        phaseRms /= n;
        rangeRms /= n;
    } else {
        phaseRms = 1.0 / ed.dataSettings.phaseZenithWeight[0][0][0];
        rangeRms = 1.0 / ed.settings.rangeZenithWeight[0][0][0];
        if (k > 0)
            phaseRms = sp / k;
    }

    // With several frequencies the second and third bands carry the ionosphere-free error.
    if (ed.settings.fixWideLane[0] != 0 || !d.multiFreq || (d.status != 3 && d.status != 4) ||
        d.taskType == 1)
        return;
    const TYPES::ChanType kind = d.status == 4 ? TYPES::Fixed : TYPES::Used;
    int b = 0, c = 0;
    for (int s = 0; s < EpochData::kSystems; ++s) {
        for (int t = TYPES::L2; t <= TYPES::L3; ++t) {
            FreqData& f = ed.freq(s, t);
            if (!rmsInUse(f) || !f.status)
                continue;
            f.formInd(kind, TYPES::WithL1);
            c += f.formedCount;
        }
        FreqData& l1 = ed.freq(s, TYPES::L1);
        if (rmsInUse(l1) && l1.status) {
            l1.formInd(kind, TYPES::L1Only);
            b += l1.formedCount;
        }
    }
    // Blends by channel count: with b = 10 and c = 30 the result moves three quarters of the way
    // to the ionosphere-free error.
    if (b + c > 0 && j > 0)
        phaseRms += (sc / j - phaseRms) * c / (b + c);
}

namespace {

// Matrix indices start at 0, so this leaves out the first diagonal term and sums the other three.
double positionTrace(const Matrix3& m) {
    return m(1, 1) + m(2, 2) + m(3, 3);
}

// Robust running mean and variance of a value: a step far outside the spread counts less.
void track(double value, double& mean, double& variance, int32_t& count, int32_t limit) {
    const double d = value - mean;
    if (count < limit)
        ++count;
    // The first sample has gain 1 and replaces the mean; later the gain settles at 1 / limit.
    // Beyond three sigma it grows with the distance, capped at 1: at count 10, a step of four
    // sigma raises it from 0.1 to 0.4.
    double k = 1.0 / count;
    if (d * d / variance > 9.0) {
        k *= std::fabs(d) / std::sqrt(variance);
        if (k > 1.0)
            k = 1.0;
    }
    variance += (d * d - variance) * k;
    mean += d * k;
}

constexpr double kElapsedLimit = 100500.0;

}  // namespace

double RtkRmsManager::getRmsCoeff(UserData::DataOut& out, const RmsData& d) {
    const RTKSettings& s = epochData->settings;
    const bool isStatic = s.extrapolationMode == 1;
    const double ageSec = d.ageMs * 0.001;
    if (d.taskType == 1) {
        static constexpr double kRate[4] = {0.0012, 0.0007, 0.001, 0.0004};
        double a = ageSec * kRate[(s.multiFreqDtAuto ? 1 : 0) + 2 * (s.extrapolationRatePair > 0 ? 1 : 0)];
        if (isStatic)
            a /= 1000.0;
        const double sigma = std::sqrt(positionTrace(importedCovariance));
        // Equals ((sigma + a)^2 - sigma^2) / trace, so after updateRms adds the imported
        // covariance the position sigma is sigma + a. With sigma 0.01 and a 0.0012, the added
        // variance is 2.544e-5 and the sum 0.0112^2.
        return (2.0 * sigma + a) * a / positionTrace(out.covariance);
    }
    double g = !d.multiFreq ? 2.0 : (s.fixWideLane[0] ? 2.0 : 1.0);
    const double u = std::sqrt(positionTrace(out.covariance));
    const double tau = s.fadingFactor;
    double e = 1.0;
    if (d.status == 3) {
        if (floatEpochs < 10000)
            ++floatEpochs;
        if (floatEpochs == 1) {
            floatElapsed = 0.0;
            floatModel.initialize(u * u);
        } else {
            if (floatElapsed < kElapsedLimit)
                floatElapsed += ageSec;
            // The order matters: time passes first, then the initial position is added as an
            // observation, then the epoch's own measurements.
            floatModel.predict(tau, isStatic);
            if (s.useInitPos)
                floatModel.seed(s.initPosWeight * s.initPosWeight * positionTrace(out.dopMatrix));
            floatModel.update(ageSec, isStatic);
            const double h = floatModel.E[0][0] / floatModel.P[0][0];
            e = h < 1.0 ? 1.0 : std::sqrt(h);
        }
    } else if (d.status == 4 && epochData->floatHold) {
        if (fixedEpochs < 10000)
            ++fixedEpochs;
        if (fixedEpochs == 1) {
            fixedElapsed = 0.0;
            holdCoefficient = g;
        } else {
            if (fixedElapsed < kElapsedLimit)
                fixedElapsed += ageSec;
            holdCoefficient += (g - holdCoefficient) / (fixedEpochs + 1);
            g = holdCoefficient;
        }
        const double m = multipath.update(fixedElapsed, tau, fixedEpochs);
        // The divisor is the root's value at m = 1, so e is 1 on the first held epoch and grows
        // from there.
        e = std::sqrt(1.0 + m * 0.5 * 2.25) / 1.4577379737113252;
    } else if (d.status == 2 || d.status == 4) {
        fixedEpochs = 0;
    } else {
        return 0.0;
    }
    if (u <= 1e-12)
        return 0.0;
    // Turns the sigma u into g * baselineMm + e * u. With u 0.01, baselineMm 0.01, g 2 and e 1, r
    // is 3 and the variance grows ninefold.
    const double r = g * baselineMm / u + e;
    return r * r;
}

void RtkRmsManager::updateRms(UserData::DataOut& out, const RmsData& d) {
    double rangeRms = 0.0, phaseRms = 0.0;
    getAverageZenithRms(rangeRms, phaseRms, d);
    baselineMm = out.baseline.norm2() * 1e-6;
    const double w = out.status == 2 ? (0.3 / rangeRms) * (0.3 / rangeRms) : 0.0576;
    const double v = out.testDof >= 1 ? out.testValue / out.testDof : 0.0;
    // The tolerated test value rises from 0.04 at zero baseline towards 0.09; a value of 0.08 at
    // zero baseline gives dfac 2.
    const double threshold = 0.04 + 0.05 * (1.0 - std::exp(-2.0 * baselineMm));
    const double dfac = v > threshold ? v / threshold : 1.0;
    const double c = getRmsCoeff(out, d);
    Matrix3& cov = out.covariance;

    if (d.taskType == 1) {
        // c was computed from the imported covariance before this growth, so getRmsCoeff has to
        // stay ahead of it.
        if (epochData->settings.extrapolationMode != 1)
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    importedCovariance(j, i) += w * (dfac - 1.0) * cov(j, i);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                cov(i, j) = c * cov(i, j) + importedCovariance(i, j);
        return;
    }

    double a;
    if (out.status == 4) {
        const double sv = std::sqrt(v);
        track(sv, mean1, variance1, count1, limit1);
        track(sv, mean2, variance2, count2, limit2);
        // The short tracker gives the level and the long one the spread. A statistic above T is
        // used directly, otherwise the smoothed mean1 stands in for it.
        const double T = (mean1 + 3.0 * std::sqrt(variance2)) * (mean1 + 3.0 * std::sqrt(variance2));
        const double S = v > T ? v / 0.01 : (mean1 / 0.1) * (mean1 / 0.1);
        a = S * 0.4 * w * c;
        if (!epochData->floatHold) {
            const double L = std::sqrt(a * positionTrace(cov));
            if (out.testDof < 6) {
                // Few degrees of freedom say little, so a small sigma is raised. With testDof 0, N
                // is 0 and O is 0.1: a sigma L of 0.02 gives f = 5 and ends at 0.1. From 6 on,
                // nothing is raised.
                const double N = out.testDof / 6.0;
                const double O = 0.1 * (1.0 - N);
                // A zero scale stays zero rather than becoming 0 x infinity.
                if (L > 0.0 && L < O) {
                    const double f = (O + (3.0 - 2.0 * N) * N * N * (O - L)) / L;
                    a *= f * f;
                }
            }
        }
    } else {
        // Lowering the counts while there is no fix gives the next fixed epochs a larger gain, so
        // the trackers adapt faster.
        if (count1 > 0)
            --count1;
        if (count2 > 0)
            --count2;
        a = w * dfac * c;
    }
    cov.scale(a);
}
