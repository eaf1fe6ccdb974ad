// Weights, measurement combinations and the matrices a frequency record forms in the shared work
// matrices of its epoch.
#include <cmath>
#include <cstdio>

#include "core/DayTime.h"
#include "core/EngineTables.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "mathlib/Matrix.h"

namespace {

constexpr double kDdcDecayMs = 15000.0;

}  // namespace

// The result multiplies a whole row, so it acts as one over a standard deviation. For a
// combination it is propagated from the weights of this band and of band0. A missing rangeWeight
// gives 0, which blanks the row.
float FreqData::weight(int c, OPT::Task task, OPT::AdvPos adv) const {
    const bool range = task == OPT::Range;
    const float w0 = range ? (rangeWeight ? rangeWeight[c] : 0.0f) : phaseWeight[c];
    float w = w0;
    // The test depends on the order of the enum values: tasks after DeltaPhase lose a factor of
    // ten on a suspected channel, so its squared influence falls to one hundredth.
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
        // The combination (H * s1 - a) / (H - 1) has the variance (H² / w1² + 1 / w0²) / (H - 1)²,
        // and one over its root is this expression. With w, w0 and w1 all 1 and H = 1.647 it gives
        // 0.647 / 1.927 = 0.336.
        return static_cast<float>(w * std::fabs(H - 1.0) * w1 / std::sqrt(w1 * w1 + H * H * w0 * w0));
    }
    const double b = range ? wRangeZ() : wPhaseZ();
    const double z = range ? l1->wRangeZ() : l1->wPhaseZ();
    const double q = ENGINE::frequency(system, type, k) / ENGINE::frequency(system, TYPES::L1, k);
    // The narrow lane equals (q * a + s1) / (q + 1), so the same propagation applies, with b and z
    // standing for the weights of the two bands. Dividing by b makes w a relative factor of this
    // channel.
    return static_cast<float>(w * (q + 1.0) / (b * std::sqrt(q * q / (b * b) + 1.0 / (z * z))));
}

double FreqData::getSatMeas(unsigned char c, OPT::Task task) {
    const double lambda = evalLamda(c);
    const int slot = slotOf(c);
    double ddc = 0.0;
    // The stored value is in cycles, hence the factor lambda. It fades exponentially: after 15 s
    // about 37 % is left, after 45 s about 5 %.
    if (!extendedTask && *residualCorrections && ddcCount[slot] > 0)
        ddc = ddcValue[slot] * lambda * std::exp(-ENGINE::elapsedOfDay(*epochTimeMs, ddcTime[slot]) / kDdcDecayMs);
    const bool clockTerm = cTauValid && status[c] != 1;
    switch (task) {
        case OPT::Range:
            return rangeSd ? rangeSd[c] : 0.0;
        case OPT::DeltaPhase:
            return phaseSd[c] - (phaseSdPrev ? phaseSdPrev[c] : 0.0);
        case OPT::FixedPhase:
        case OPT::FloatPhase: {
            // With extendedTask the phase goes out as it is, with no ambiguity, clock or
            // tropospheric term taken off.
            if (extendedTask) {
                const double v = phaseSd[c];
                if ((*debugFlags & 0x10) != 0 || ((*debugFlags & 0x20) != 0 && *resetCount > 0))
                    std::printf("%d %d %d %f %f %f\n", system, static_cast<int>(type), slot + 1, v, phaseSdRaw[c],
                                roverGeomRange(c) - baseGeomRange(c));
                return v;
            }
            // With semiIntAmb() the ambiguities count half cycles: an amb of 7 at a lambda of 0.19
            // removes 0.665, not 1.33.
            const double L = semiIntAmb() ? lambda / 2.0 : lambda;
            double v = phaseSd[c] - ddc - L * (task == OPT::FixedPhase ? amb[c] : ambFloat[c]);
            // Status 1 keeps its clock and tropospheric terms. For other channels both mapped
            // zenith delays are subtracted as a sum, which agrees with the equal signs of the two
            // columns written by putGeometry().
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
            // GPS keeps its clock term in this task, although the fixed and float cases above
            // remove it.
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

// Evaluates the task on this band and on band0 for the same channel, then combines the two. The
// return value is the wavelength of band0, or of this band when nothing is combined; getMeas()
// needs it to split the ionosphere-free ambiguity.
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
            // This is what one more cycle on both bands adds to value, since (lambda1 * e -
            // lambda) / (e - 1) reduces to it. Wavelengths of 0.1903 and 0.2442 give 0.107.
            wavelength = lambda * lambda1 / (lambda + lambda1);
            break;
        }
        case OPT::MelbourneWuebbena: {
            // For a phase task, wide-lane phase minus narrow-lane range cancels geometry and
            // first-order ionosphere and leaves the wide-lane ambiguity times W. Wavelengths of
            // 0.1903 and 0.2442 give W = 0.862. Each range first loses the clock term of its own
            // band.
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

// The weight multiplies value and wavelength alike, so the quotient of a meas and a wl row is
// still the measurement in cycles. getMatIST() relies on that quotient.
void FreqData::formMeasMat(TYPES::ChanType chanType, OPT::Task task, bool weighted, OPT::AdvPos adv) {
    formInd(chanType, selectionFor(adv));
    meas->contiguousReset(formedCount, 1);
    wl->contiguousReset(formedCount, 1);
    const bool halve = halvedWavelength(task, adv);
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

// Turns the corrected phases into cycles relative to the reference row, in meas, and puts their
// rounded values into design. Without a valid refPos it stops early and meas stays undifferenced.
void FreqData::getMatIST() {
    formMeasMat(TYPES::Used, OPT::CorrectedPhase, false, OPT::Plain);
    const int n = formedCount;
    design->contiguousReset(n, 1);
    if (refPos < 0 || refPos >= n)
        return;
    // The reference must be read before the loop, which overwrites its row with zero.
    const double x = (*meas)(refPos, 0) / (*wl)(refPos, 0);
    for (int i = 0; i < n; ++i) {
        (*meas)(i, 0) = (*meas)(i, 0) / (*wl)(i, 0) - x;
        (*design)(i, 0) = (*meas)(i, 0);
    }
    design->round();
}

// A wide-lane type has no clock term of its own here: the terms of its two bands are combined like
// their phases. With frequencies of 1575.42, 1227.60 and 347.82 MHz, 1 cm more on the second band
// lowers the result by 3.5 cm.
double FreqData::cTauGet(int k) const {
    if (!isTypeWL())
        return cTau;
    const int* bands = ENGINE::kWideLaneBands[type - TYPES::WL12];
    const double fi = ENGINE::frequency(system, bands[0], k);
    const double fj = ENGINE::frequency(system, bands[1], k);
    return (fi * sys->freq[bands[0]]->cTau - fj * sys->freq[bands[1]]->cTau) / ENGINE::frequency(system, type, k);
}

// Gives the share of all integers but the nearest in a sum of Gaussians centred on the integers,
// so 0 means a clear rounding. For var = 0.01, x = 0.3 gives about 2e-9 and x = 0.5 gives 0.5. The
// sum spans -19 to 19, so x must lie well inside that range, and var must be positive.
double FreqData::dnormpdf(double x, double var) {
    double Z = 0.0;
    for (int n = -19; n <= 19; ++n)
        Z += std::exp(-(n - x) * (n - x) / (2.0 * var));
    const double r = std::round(x) - x;
    return 1.0 - std::exp(-r * r / (2.0 * var)) / Z;
}

// ---- rows and matrices ----

float FreqData::geomWeight(int c, OPT::Task task, OPT::AdvPos adv) const {
    const bool combined = type != TYPES::L1 && (adv == OPT::IonoFree || adv == OPT::NarrowLane);
    return weight(c, task, combined ? adv : OPT::Plain);
}

// The Melbourne-Wuebbena combination also contains the phase of band0, so half cycles on either
// band halve its step. DeltaPhase is exempt because it subtracts no ambiguity and works on phase
// changes.
bool FreqData::halvedWavelength(OPT::Task task, OPT::AdvPos adv) const {
    const bool semi = semiIntAmb() || (adv == OPT::MelbourneWuebbena && type != TYPES::L1 && band0()->semiIntAmb());
    return semi && task != OPT::DeltaPhase && !extendedTask;
}

TYPES::FreqSelection FreqData::selectionFor(OPT::AdvPos adv) const {
    if (adv == OPT::Plain)
        return TYPES::Own;
    return type == TYPES::L1 ? TYPES::L1Only : TYPES::WithL1;
}

// Writes one weighted row: ambiguity coefficient, constant, three direction components,
// measurement. The weight is returned so that the caller can scale further entries of the same
// row.
double FreqData::getMeas(double* row, unsigned char c, OPT::Task task, OPT::AdvPos adv, bool withLambda) {
    const double lambda = evalLamda(c);
    const Vect3d& u = sys->rover.lineOfSight[c];
    row[0] = lambda;
    row[1] = 1.0;
    row[2] = u.x;
    row[3] = u.y;
    row[4] = u.z;
    row[5] = getSatMeas(c, task);
    // Bands other than L2 and L3 fall back to the plain measurement, whatever adv asks for.
    const OPT::AdvPos b = (type == TYPES::L2 || type == TYPES::L3) ? adv : OPT::Plain;
    if (b != OPT::Plain && b != OPT::Ionosphere) {
        double value = 0.0, wavelength = 0.0;
        const double lambda1 = getSatMeas(c, task, b, value, wavelength);
        row[5] = value;
        if (b == OPT::IonoFree) {
            row[0] = lambda / (lambda / lambda1 + 1.0);
            // Splits the ambiguity part into band0's own ambiguity, in column 1, and the
            // difference between band0 and this band, in column 0. Wavelengths of 0.1903 and
            // 0.2442 give 0.107 and 0.377. Column 1 then no longer holds the constant.
            if (withLambda) {
                row[1] = row[0];
                row[0] *= lambda1 / (lambda - lambda1);
            }
        } else {
            row[0] = wavelength;
        }
    }
    if (halvedWavelength(task, b)) {
        row[0] *= 0.5;
        // Column 1 is a wavelength only in this mode; otherwise it is the constant and must not be
        // halved.
        if (withLambda)
            row[1] *= 0.5;
    }
    const double w = weight(c, task, b);
    for (int i = 0; i < 6; ++i)
        row[i] *= w;
    return w;
}

void FreqData::formWGeomMat(TYPES::ChanType chanType, OPT::Task task, OPT::AdvPos adv, bool tropo) {
    // For MelbourneWuebbena the existing formedList is reused, so the caller must have formed it
    // beforehand.
    if (adv != OPT::MelbourneWuebbena)
        formInd(chanType, selectionFor(adv));
    design->contiguousReset(formedCount, tropo ? 6 : 4);
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        const double w = geomWeight(c, task, adv);
        putGeometry(i, 0, c, w, tropo);
    }
}

// Writes 4 columns from col on, or 6 with tropo, so design must already be wide enough. Without
// both mapping models the two tropospheric columns are zero.
void FreqData::putGeometry(int row, int col, int c, double w, bool tropo) {
    const Vect3d& u = sys->rover.lineOfSight[c];
    Matrix3& d = *design;
    d(row, col) = w;
    d(row, col + 1) = u.x * w;
    d(row, col + 2) = u.y * w;
    d(row, col + 3) = u.z * w;
    if (!tropo)
        return;
    const bool models = sys->tropoRover != nullptr && sys->tropoBase != nullptr;
    d(row, col + 4) = models ? sys->tropoRover->map(sys->rover.sinElevation[c]) * w : 0.0;
    d(row, col + 5) = models ? sys->tropoBase->map(sys->base.sinElevation[c]) * w : 0.0;
}

bool FreqData::mixedFrequencyNumbers() const {
    if (formedCount < 2)
        return false;
    const int k = freqNumber(formedList[0]);
    for (int i = 1; i < formedCount; ++i)
        if (freqNumber(formedList[i]) != k)
            return true;
    return false;
}

// For BDS L2 and Galileo L3 the answer depends on formedList, so formInd() has to run first, as it
// does in formWGeomMeasMat().
bool FreqData::observedWindUp() const {
    if (isSysGLN())
        return type != TYPES::L3;
    if ((isSysBDS() && type == TYPES::L2) || (isSysGAL() && type == TYPES::L3))
        return mixedFrequencyNumbers();
    return false;
}

void FreqData::formWGeomMeasMat(TYPES::ChanType chanType, OPT::Task task, OPT::AdvPos adv, bool tropo,
                                bool extraColumn) {
    formInd(chanType, selectionFor(adv));
    const int extra = extraColumn && !isSysGPS() && observedWindUp() ? 1 : 0;
    design->contiguousReset(formedCount, (tropo ? 6 : 4) + extra);
    meas->contiguousReset(formedCount, 1);
    wl->contiguousReset(formedCount, 1);
    const OPT::AdvPos a = type == TYPES::L1 ? OPT::Plain : adv;
    const bool halve = halvedWavelength(task, a);
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        const double w = geomWeight(c, task, a);
        double value = 0.0, wavelength = 0.0;
        getSatMeas(static_cast<unsigned char>(c), task, a, value, wavelength);
        if (halve)
            wavelength *= 0.5;
        (*meas)(i, 0) = value * w;
        (*wl)(i, 0) = wavelength * w;
        // The extra column comes first and holds the weighted wavelength; the geometry then starts
        // at column 1 instead of 0.
        if (extra)
            (*design)(i, 0) = wavelength * w;
        putGeometry(i, extra, c, w, tropo);
    }
}

// Checks whether the request can be met, then builds design, meas and wl and, if asked, a Doppler
// column. A request that cannot be met yields matrices with zero rows but the normal base column
// counts.
void FreqData::getWMat(TYPES::ChanType chanType, OPT::Task task, bool doppler, OPT::AdvPos adv, bool tropo,
                       bool extraColumn) {
    const int columns = tropo ? 6 : 4;
    auto empty = [&]() {
        formedCount = 0;
        design->contiguousReset(0, columns);
        meas->contiguousReset(0, 1);
        wl->contiguousReset(0, 1);
    };
    // This has to come before adv is set to Plain for wide-lane types below, or a narrow-lane
    // request on such a type would return plain rows instead of none.
    if (adv == OPT::NarrowLane) {
        doppler = false;
        if (isTypeWL())
            return empty();
    }
    // Removing ambiguities needs a known bias and, for GLONASS outside extendedTask, a valid clock
    // term. Fixed phases of used channels also need ambDerived.
    if (task == OPT::FixedPhase || task == OPT::FloatPhase) {
        const bool clockKnown = cTauValid || !isSysGLN() || extendedTask;
        const bool derived = !(task == OPT::FixedPhase && chanType == TYPES::Used) || ambDerived;
        if (!biasKnown() || !clockKnown || !derived)
            return empty();
    }
    if (isTypeWL())
        adv = OPT::Plain;
    else if (adv != OPT::Plain && adv != OPT::IonoFree)
        doppler = false;
    formWGeomMeasMat(chanType, task, adv, tropo, extraColumn);
    if (doppler)
        updateToWMeasDopMat(adv, task);
    // Here the geometry is dropped: the wavelength column becomes the whole design matrix.
    if (task == OPT::CorrectedPhase)
        *design = *wl;
}

void FreqData::updateToWMeasDopMat(OPT::AdvPos adv, OPT::Task task) {
    // The old column count is the index of the new column, so it is read before addCols() changes
    // it.
    const int col = meas->nCol;
    meas->addCols(1);
    const FreqData* l1 = band0();
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        double d = selectedDoppler ? selectedDoppler[c] : 0.0;
        // Doppler gets the same ionosphere-free formula as the phase, so that both columns of a
        // row describe the same combination.
        if (adv == OPT::IonoFree && type != TYPES::L1 && l1->selectedDoppler) {
            const double r = evalLamda(c) / l1->evalLamda(c);
            const double e = r * r;
            d = (e * l1->selectedDoppler[c] - d) / (e - 1.0);
        }
        const Vect3d& v = sys->rover.satVelocity[c];
        const Vect3d& u = sys->rover.lineOfSight[c];
        (*meas)(i, col) = (v * u + d) * geomWeight(c, task, adv);
    }
}

// Puts a new column in front, equal to the old first one times lambda1 / (lambda - lambda1), the
// split getMeas() makes with withLambda. The rows of design must still follow formedList.
void FreqData::updateTo2If() {
    design->insCol(0);
    const FreqData* l1 = band0();
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        const double lambda = evalLamda(c), lambda1 = l1->evalLamda(c);
        (*design)(i, 0) = (*design)(i, 1) * lambda1 / (lambda - lambda1);
    }
}

// Reduces the marked channels to a triangular system for the three position components, with
// ambAux in length units as right-hand side. Column 0 changes from the weight to the weighted
// wavelength, so the common unknown is in cycles. One channel or none gives an empty system.
void FreqData::formCholForAmbRes(OPT::Task task) {
    formWGeomMat(TYPES::Marked, task, OPT::Plain, false);
    meas->contiguousReset(formedCount, 1);
    wl->contiguousReset(formedCount, 1);
    if (formedCount <= 1) {
        design->contiguousReset(0, 3);
        meas->contiguousReset(0, 1);
        return;
    }
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        double x = evalLamda(c) * (*design)(i, 0);
        if (semiIntAmb())
            x *= 0.5;
        (*wl)(i, 0) = x;
        (*meas)(i, 0) = ambAux[c] * x;
        (*design)(i, 0) = x;
    }
    // After the factorisation only the first row still contains the common unknown, so deleting
    // row and column 0 eliminates it without changing the position solution.
    design->QR(*meas);
    design->delRowCol(0, meas);
    // Rows below the triangle carry only residuals. If 6 rows by 3 columns are left, the first 3
    // rows are kept.
    if (design->nRow > design->nCol) {
        design->nRow = design->nCol;
        meas->nRow = design->nCol;
    }
}

// Gives the channels tagged with kind their own copy of column 0 and returns the number of columns
// added. The rows of m must follow formedList.
int FreqData::separateRange(Matrix3& m) const {
    int kind;
    if (isSysGPS())
        kind = 4;
    else if (isSysBDS())
        kind = 1;
    else
        return 0;
    int members = 0;
    for (int i = 0; i < formedCount; ++i)
        members += sys->channelTag[formedList[i]] == kind;
    // With no tagged channel, or with tagged ones only, one of the two columns would be entirely
    // zero and its unknown could not be solved.
    if (members == 0 || members == formedCount)
        return 0;
    m.insCol(1);
    for (int i = 0; i < formedCount; ++i) {
        if (sys->channelTag[formedList[i]] != kind)
            continue;
        m(i, 1) = m(i, 0);
        m(i, 0) = 0.0;
    }
    return 1;
}

// Tries pairs of developers and picks the one whose table bias brings the differenced phases
// closest to integers. The outputs are written only when it returns true.
bool FreqData::getBiasDevel(TYPES::GnssDevelopers& roverDev, TYPES::GnssDevelopers& baseDev) {
    const bool roverKnown = *roverDeveloperKnown != 0, baseKnown = *baseDeveloperKnown != 0;
    if ((roverKnown && baseKnown) || usedCount <= 2)
        return false;
    refreshRef();
    if (refChannel < 0)
        return false;
    getMatIST();
    const double lambdaRef = evalLamda(refChannel);
    double best = usedCount;
    int bestI = 0, bestJ = 0;
    for (int i = 0; i < 6; ++i) {
        if (roverKnown && i != *roverDeveloper)
            continue;
        for (int j = 0; j < 6; ++j) {
            if (baseKnown && j != *baseDeveloper)
                continue;
            // With both sides unknown, equal pairs other than 0, 0 are skipped, so 31 of the 36
            // pairs are tested.
            if (!roverKnown && !baseKnown && i == j && i != 0)
                continue;
            const double B = ENGINE::kGlnBiasTable[i][j];
            double S = 0.0;
            for (int r = 0; r < usedCount; ++r) {
                const int c = usedList[r];
                // A length B is B / lambda cycles, which differs by channel: with 5.35 and 5.34
                // cycles per metre, B = 2 m shifts the difference by 0.02 cycles. Row r is taken
                // as usedList[r], so formed and used channels must agree in order.
                const double v = (*meas)(r, 0) - (1.0 / evalLamda(c) - 1.0 / lambdaRef) * B;
                const double f = sys->weight[c];
                const double d = std::round(v) - v;
                S += d * d * f * f;
            }
            // The strict comparison keeps the earlier pair on a tie; if no sum falls below
            // usedCount, the pair 0, 0 is returned.
            if (S < best) {
                best = S;
                bestI = i;
                bestJ = j;
            }
        }
    }
    roverDev = static_cast<TYPES::GnssDevelopers>(bestI);
    baseDev = static_cast<TYPES::GnssDevelopers>(bestJ);
    return true;
}
