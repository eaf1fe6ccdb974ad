/*
 * Allocates the measurement storage of each satellite system, refreshes it at the start and end of
 * an epoch, and builds interfaces that point into it. A system must be imposed before an interface
 * can be created for it. At the start of an epoch initialize moves the receiver, resets the
 * anomaly counts and lists the slots with present measurements; at its end
 * storePreviousCorrections keeps phase residuals, which clearPreviousCorrections drops again. The
 * receiver record is shared: correction stores and iterators hold pointers to its clock error, so
 * one write there reaches them all.
 */
#include "ztk/main/ztk/measurements/MeasurementManager.h"

#include <algorithm>

#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

namespace mm {

// The receiver must exist before any system is imposed, because impose stores the address of its
// clock error. The second receiver stays null unless asked for, and deleting null does nothing.
MeasurementManager::MeasurementManager(bool second) {
    receiver = new ReceiverData;
    if (second) {
        secondReceiver = new ReceiverData;
    }
}

// Systems go first, so that no correction store outlives the clock error it points to.
MeasurementManager::~MeasurementManager() {
    disposeAll();
    delete receiver;
    delete secondReceiver;
}

// A system that is already imposed is refused and keeps its data; it has to be disposed before it
// can take another layout. The byte total is kept per system, so that dispose takes off exactly
// what was added here.
bool MeasurementManager::impose(types::System s, int slots, FrequencySet frequencies, types::MeasurementType type,
                                CorrectionSet corrections, CombinationSet combinations) {
    if (s < 0 || s >= types::SYSTEM_COUNT || system[s]) {
        return false;
    }
    SystemData* data = new SystemData;
    int bytes = data->memAlloc(s, slots, frequencies, type);
    maxSlots = std::max(maxSlots, slots);
    if (corrections.any()) {
        data->corrections = new SystemCorrections;
        bytes += data->corrections->memAlloc(slots, corrections, frequencies, combinations, data->satellites);
        // The delay term points at the receiver's clock error instead of copying it, so a clock
        // set later through an iterator on this receiver is seen without another pass over the
        // systems.
        data->corrections->clockDelay.clockError = &receiver->clockError;
    }
    // The parameter table has one entry per imposed frequency type. With 60 slots and four types,
    // parameterCount grows by 4 and measurementSlots by 240.
    for (int t = 0; t < types::Frequency::COUNT; ++t) {
        if (!frequencies.test(static_cast<types::Frequency::Type>(t))) {
            continue;
        }
        parameters[s][types::Frequency::bandOf(t)][types::Frequency::signalOf(t)] = new MeasurementParameters;
        ++parameterCount;
        measurementSlots += slots;
        bytes += static_cast<int>(sizeof(MeasurementParameters));
    }
    system[s] = data;
    systemBytes[s] = bytes;
    allocated += bytes;
    return true;
}

bool MeasurementManager::dispose(types::System s) {
    if (s < 0 || s >= types::SYSTEM_COUNT || !system[s]) {
        return false;
    }
    // Parameters are released while the satellite collection still exists, because its capacity is
    // the amount each one added to measurementSlots.
    SystemData* data = system[s];
    for (auto& band : parameters[s]) {
        for (MeasurementParameters*& p : band) {
            if (p) {
                delete p;
                p = nullptr;
                --parameterCount;
                measurementSlots -= data->satellites.capacity;
            }
        }
    }
    // The correction store was laid out with a reference to the satellite collection, so it is
    // deleted before memFree releases the system's memory.
    delete data->corrections;
    data->corrections = nullptr;
    data->memFree();
    delete data;
    system[s] = nullptr;
    allocated -= systemBytes[s];
    systemBytes[s] = 0;
    return true;
}

bool MeasurementManager::disposeAll() {
    bool any = false;
    for (int s = 0; s < types::SYSTEM_COUNT; ++s) {
        // The call stands left of the or; the other way round, the first disposed system would
        // short-circuit the rest and leave them allocated.
        any = dispose(static_cast<types::System>(s)) || any;
    }
    return any;
}

// Zero for a system that is not imposed, so callers can loop over the systems without a test.
int MeasurementManager::numSatellites(types::System s) const {
    return system[s] ? system[s]->satellites.visible.count : 0;
}

int MeasurementManager::capacity(types::System s) const {
    return system[s] ? system[s]->satellites.visible.capacity : 0;
}

int MeasurementManager::numAnomalies() const {
    int n = 0;
    for (const SystemData* d : system) {
        n += d ? d->anomalies : 0;
    }
    return n;
}

WaveLength MeasurementManager::waveLength(types::System s, types::Band band) const {
    if (!system[s] || !system[s]->bands[band]) {
        return WaveLength{};
    }
    return system[s]->bands[band]->waveLength;
}

WaveLength MeasurementManager::waveLength(types::System s, types::Combination::Type c) const {
    return waveLength(s, c, 0, 1);
}

namespace {
// Wavelength of a two-band combination from the bands' wavelengths.
double combine(types::Combination::Type c, double l1, double l2) {
    // Both forms divide by l1 after expanding: l1 l2 / (l2 - l1) for the wide lane, l1 l2 / (l2 +
    // l1) for the narrow lane. With l1 = 0.190 and l2 = 0.244 they give about 0.859 and 0.107. The
    // wide lane needs two different wavelengths, as equal ones make its divisor zero.
    switch (c) {
        case types::Combination::WIDE_LANE:
        case types::Combination::MELBOURNE_WUEBBENA:
            return l2 / (l2 / l1 - 1.0);
        case types::Combination::IONO_FREE:
        case types::Combination::NARROW_LANE:
            return l2 / (l2 / l1 + 1.0);
        case types::Combination::GEOMETRY_FREE:
            return -l1 / (l2 / l1 + 1.0);
        case types::Combination::BAND0_A:
        case types::Combination::BAND0_B:
            return l1;
        default:
            return 0.0;
    }
}
}  // namespace

// The step makes value / (1 + channel * step) exact at channel 1 (and on every channel when both bands
// have the same relative step, as GLONASS has).
WaveLength MeasurementManager::waveLength(types::System s, types::Combination::Type c, int band1, int band2) const {
    // Only missing bands are caught here; the indices themselves must already lie in 0 to 2. The
    // interface builders ensure that with bandsPresent before they ask for a wavelength.
    if (!system[s] || !system[s]->bands[band1] || !system[s]->bands[band2]) {
        return WaveLength{};
    }
    const WaveLength& w1 = system[s]->bands[band1]->waveLength;
    const WaveLength& w2 = system[s]->bands[band2]->waveLength;
    WaveLength out{0.0, 0.0, system[s]->satellites.channel};
    out.value = combine(c, w1.value, w2.value);
    switch (c) {
        case types::Combination::WIDE_LANE:
        case types::Combination::MELBOURNE_WUEBBENA:
        case types::Combination::IONO_FREE:
        case types::Combination::NARROW_LANE:
            // The inner call combines the two wavelengths as they are at channel 1, and the ratio
            // to channel 0 less one is the step. Bands without a step give a ratio of 1 and so a
            // step of 0.
            out.step = out.value / combine(c, w1.value / (1.0 + w1.step), w2.value / (1.0 + w2.step)) - 1.0;
            break;
        case types::Combination::GEOMETRY_FREE:
        case types::Combination::BAND0_A:
        case types::Combination::BAND0_B:
            out.step = w1.step;
            break;
        default:
            break;
    }
    return out;
}

void MeasurementManager::initialize(Vect3d const& p, bool applyElevationMask) {
    // The receiver moves first, since the satellite lists below are set up from its new state, and
    // the measurement pass in turn walks the visible list they produce.
    receiver->update(p);
    for (SystemData* d : system) {
        if (!d) {
            continue;
        }
        d->anomalies = 0;
        d->satellites.initializeEpoch(*receiver, applyElevationMask);
        if (SystemCorrections* c = d->corrections) {
            uint8_t summary = 0;
            // The summary is the or of all slot flags, so one test of it tells whether any slot
            // has a given bit: flags 1, 0 and 4 give 5.
            for (int i = 0; i < c->integerCorrectionLength; ++i) {
                summary |= c->integerCorrectionFlags[i];
            }
            c->integerCorrectionSummary = summary;
        }
        const auto& visible = d->satellites.visible;
        for (FrequencyBandData* band : d->bands) {
            if (!band) {
                continue;
            }
            for (MeasurementsCollection& col : band->collection) {
                if (col.type == types::NO_MEASUREMENT) {
                    continue;
                }
                col.present.clear();
                for (int k = 0; k < visible.count; ++k) {
                    const int slot = visible.data[k];
                    Measurement& m = col.measurements[slot];
                    // Without a signal strength the whole flag word is dropped, so code or phase
                    // bits left in the slot cannot count as a measurement. One with signal
                    // strength that fails the second test keeps its flags but is not listed. Slots
                    // outside the visible list are not touched.
                    if (!m.has(Measurement::HAS_SNR)) {
                        m.flags = 0;
                    } else if (m.has(Measurement::HAS_CODE | Measurement::HAS_PHASE | Measurement::HAS_DOPPLER)) {
                        col.present.push(slot);
                    }
                }
            }
        }
    }
}

void MeasurementManager::clearPreviousCorrections() {
    for (SystemData* d : system) {
        if (!d || !d->corrections) {
            continue;
        }
        for (int b = 0; b < 3; ++b) {
            if (!d->bands[b]) {
                continue;
            }
            for (int kind = 0; kind < 2; ++kind) {
                // The tables are indexed by band * 2 + kind, so band 1, kind 0 is entry 2. Storing
                // and clearing must use the same index.
                if (BasicCorrections* t = d->corrections->deltaPhaseCorrections[b * 2 + kind]) {
                    t->residuals.clear();
                    t->time = 0;
                }
            }
        }
    }
}

}  // namespace mm

namespace mm {

// Moves the shared receiver to p and recomputes the geometry of every imposed system, so nothing
// that still needs the old position may run after it.
void MeasurementManager::storePreviousCorrections(Vect3d const& p) {
    receiver->update(p);
    for (int sys = 0; sys < types::SYSTEM_COUNT; ++sys) {
        SystemData* d = system[sys];
        if (!d) {
            continue;
        }
        d->updateGeometry(*receiver);
        for (int b = 0; b < 3; ++b) {
            if (!d->bands[b] || !d->corrections) {
                continue;
            }
            for (int kind = 0; kind < 2; ++kind) {
                BasicCorrections* t = d->corrections->deltaPhaseCorrections[b * 2 + kind];
                // A residual table is filled only when its signal is measured, it has room and its
                // parameters exist; otherwise it keeps its contents and its old time.
                if (d->bands[b]->collection[kind].type == types::NO_MEASUREMENT || !t || t->residuals.capacity() == 0 ||
                    !parameters[sys][b][kind]) {
                    continue;
                }
                policy::storePhaseBrdClock(t->residuals, *d, policy::FrequencyAccess<1>(b, kind),
                                           *parameters[sys][b][kind]);
                t->time = receiver->epochTime;
            }
        }
    }
}

// The interface keeps pointers into the system and its correction store, so it sees later changes
// of delays and ambiguities without being rebuilt. An ambiguity pointer is null when the store has
// no table for that frequency.
InterfaceMeasurements* MeasurementManager::createInterface(types::System s, policy::FrequencyAccess<1> a, bool own) {
    if (s < 0 || s >= types::SYSTEM_COUNT || !system[s] || a.band < 0 || a.band > 2 || !system[s]->bands[a.band]) {
        return nullptr;
    }
    SystemData* d = system[s];
    auto* i = new InterfaceMeasurements(d->satellites.capacity, own);
    i->access = a;
    i->system = d;
    i->length = d->bands[a.band]->waveLength;
    associateParameters(*i);
    if (SystemCorrections* c = d->corrections) {
        const int t = a.frequencyType();
        i->channelDelay = &c->channelDelay[t].delay;
        i->initialPhase = &c->initialPhase[t].phase;
        i->floatAmbiguities = c->ambiguities[t] ? &c->ambiguities[t]->residuals : nullptr;
        i->fixedAmbiguities = c->integerAmbiguities[t] ? &c->integerAmbiguities[t]->residuals : nullptr;
    }
    interfaceBytes += i->sizeAllocated();
    return i;
}

namespace {
template <int N>
bool bandsPresent(SystemData const* d, policy::FrequencyAccess<N> const& a, int checked) {
    for (int k = 0; k < checked; ++k) {
        // The range test comes before the lookup, so an unset negative band yields false instead
        // of an index outside the array.
        if (a.band[k] < 0 || a.band[k] > 2 || !d->bands[a.band[k]]) {
            return false;
        }
    }
    return true;
}

template <int N>
void aimCombinationTerms(InterfaceCombinations<N>& i, SystemCorrections* c) {
    // Combination terms are indexed by the combination alone, not by its bands. Two interfaces of
    // one system with the same combination on different band pairs therefore share one delay and
    // one set of ambiguities.
    const int k = i.access.combination;
    if (!c || k < 0 || k >= types::Combination::COUNT) {
        return;
    }
    i.channelDelay = &c->combinationDelay[k].delay;
    i.floatAmbiguities = c->combinationAmbiguities[k] ? &c->combinationAmbiguities[k]->residuals : nullptr;
    i.fixedAmbiguities = c->combinationIntegerAmbiguities[k] ? &c->combinationIntegerAmbiguities[k]->residuals : nullptr;
}
}  // namespace

InterfaceCombinations2* MeasurementManager::createInterface(types::System s, policy::FrequencyAccess<2> a, bool own) {
    if (s < 0 || s >= types::SYSTEM_COUNT || !system[s] || !bandsPresent(system[s], a, 2)) {
        return nullptr;
    }
    SystemData* d = system[s];
    auto* i = new InterfaceCombinations2(d->satellites.capacity, own);
    i->access = a;
    i->system = d;
    i->length = waveLength(s, static_cast<types::Combination::Type>(a.combination), a.band[0], a.band[1]);
    associateParameters(*i);
    *i->parameters_[2] = MeasurementParameters{0.0, 0.0, 0, 0.0, nullptr, nullptr};
    aimCombinationTerms(*i, d->corrections);
    interfaceBytes += i->sizeAllocated();
    return i;
}

// The third band is not checked: three-band interfaces are created only for systems with all three.
InterfaceCombinations3* MeasurementManager::createInterface(types::System s, policy::FrequencyAccess<3> a, bool own) {
    if (s < 0 || s >= types::SYSTEM_COUNT || !system[s] || !bandsPresent(system[s], a, 2)) {
        return nullptr;
    }
    SystemData* d = system[s];
    auto* i = new InterfaceCombinations3(d->satellites.capacity, own);
    i->access = a;
    i->system = d;
    const WaveLength w = waveLength(s, static_cast<types::Combination::Type>(a.combination), a.band[0], a.band[1]);
    // The value comes from the first two bands, while the channel step is that of the first band
    // alone, not the combined step that waveLength returns.
    i->length = WaveLength{w.value, d->bands[a.band[0]]->waveLength.step, d->satellites.channel};
    associateParameters(*i);
    *i->parameters_[3] = MeasurementParameters{0.0, 0.0, 0, 0.0, nullptr, nullptr};
    aimCombinationTerms(*i, d->corrections);
    interfaceBytes += i->sizeAllocated();
    return i;
}

void MeasurementManager::associateParameters(InterfaceMeasurements& i) {
    MeasurementParameters* p = parameters[i.system->system][i.access.band][i.access.kind];
    // Ownership bit 0x2 means the interface has its own parameters: they are copied, and later
    // changes in the manager's table reach it only through another call. Without the bit it shares
    // the table's entry, which may be null.
    if (i.ownership & 0x2) {
        if (p) {
            *i.parameters_ = *p;
        }
    } else {
        i.parameters_ = p;
    }
}

namespace {
template <int N>
void associate(MeasurementParameters* (&all)[4][3][2], InterfaceCombinations<N>& i) {
    for (int k = 0; k < N; ++k) {
        const int b = i.access.band[k], kind = i.access.kind[k];
        // An unset band or kind resolves to null, which leaves owned parameters as they are and
        // sets a shared pointer to null.
        MeasurementParameters* p = b >= 0 && b < 3 && kind >= 0 && kind < 2 ? all[i.system->system][b][kind] : nullptr;
        if (i.ownership & 0x2) {
            if (p) {
                *i.parameters_[k] = *p;
            }
        } else {
            i.parameters_[k] = p;
        }
    }
}
}  // namespace

void MeasurementManager::associateParameters(InterfaceCombinations2& i) {
    associate(parameters, i);
}

void MeasurementManager::associateParameters(InterfaceCombinations3& i) {
    associate(parameters, i);
}

int MeasurementIterator::memAlloc(int n, ReceiverData& r) {
    // A second call returns 0 and keeps the first array, capacity and receiver. Until a call with
    // n above 0 succeeds, the capacity is 0 and the stream operator drops what it is given.
    if (interfaces || n == 0) {
        return 0;
    }
    receiver = &r;
    clockError = &r.clockError;
    epochTime = &r.epochTime;
    capacity = n;
    count = 0;
    interfaces = new InterfaceAbstract*[n]();
    for (SystemData*& s : systems) {
        s = nullptr;
    }
    memory = 4 * n;
    return memory;
}

MeasurementIterator& MeasurementIterator::operator<<(InterfaceAbstract& i) {
    // A full iterator drops the interface without a sign, and its system is then not recorded
    // either, so n in memAlloc must cover every interface added.
    if (count >= capacity) {
        return *this;
    }
    interfaces[count++] = &i;
    const int s = i.systemType();
    if (s >= 0 && s < types::SYSTEM_COUNT) {
        // Recording by system type means several interfaces of one system lead to a single
        // geometry update. The iterator frees its array but not the interfaces in it.
        systems[s] = i.system;
    }
    return *this;
}

void MeasurementIterator::updateGeometry(Vect3d const& p) {
    // The receiver has to move before the systems, which derive their geometry from it.
    receiver->update(p);
    for (SystemData* s : systems) {
        if (s) {
            s->updateGeometry(*receiver);
        }
    }
}

}  // namespace mm
