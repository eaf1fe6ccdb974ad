/*
 * Owns the correction sets of one satellite system and applies its tropospheric term. memAlloc
 * creates just the sets that the requested corrections, frequencies and combinations call for, so
 * a null pointer means a set was not requested. clear empties the sets and keeps their memory,
 * while memFree releases them and returns the store to a state from which memAlloc can start
 * again.
 */
#include "ztk/main/ztk/measurements/collections/SystemCorrections.h"

#include <algorithm>
#include <cstring>

namespace mm {

void TropoCorrecton::applyTo(Residuals& r) {
    r.valid.clear();
    r.flags.assign(static_cast<unsigned short>(r.flags.word() | 0x2));
    const unsigned short st = r.flags.word();
    // Without a collection n is 0, so every held slot is dropped rather than left uncorrected.
    const int n = satellites ? std::min(r.capacity(), satellites->capacity) : 0;
    for (int i = 0; i < r.capacity(); ++i) {
        if (r.status[i] == 0) {
            continue;
        }
        const Satellite* s = i < n ? &satellites->satellites[i] : nullptr;
        // A zero status means no satellite in the slot, and its mapping factor may be left from an
        // earlier one.
        if (s && s->status != 0) {
            r.value[i] -= zenith * s->wetMapping;
            r.valid.push(i);
            r.status[i] = st;
        } else {
            r.status[i] = 0;
        }
    }
}

SystemCorrections::SystemCorrections() = default;

SystemCorrections::~SystemCorrections() {
    memFree();
}

// Visits the slots by reference to the pointer, null ones included, so that memFree can reset
// them. The ambiguity sets are of an unrelated type and need their own loops in memFree and clear.
template <typename Visit>
void SystemCorrections::forEachSet(Visit visit) {
    for (BasicCorrections** group : {reserved, codeCorrections, phaseCorrections, correctionSet3, deltaPhaseCorrections}) {
        // The reserved group has two entries, the others one per frequency.
        const int count = group == reserved ? 2 : 6;
        for (int i = 0; i < count; ++i) {
            visit(group[i]);
        }
    }
    visit(satelliteResiduals);
    visit(serviceIonosphere);
}

namespace {
template <typename T>
int allocateSet(T*& set, int n) {
    // An existing set is kept with its capacity, even if n differs.
    if (!set) {
        set = new T(n);
    }
    return set->residuals.allocated;
}
}  // namespace

// Returns the running byte total, or 0 if nothing is requested. After memFree, a call with n = 32,
// two frequencies, no combinations, and code and phase only makes five sets of 704 bytes,
// satelliteResiduals among them, plus 32 flag bytes: 3552.
int SystemCorrections::memAlloc(int n, CorrectionSet c, FrequencySet f, CombinationSet k,
                                SatellitesCollection const& collection) {
    if (n <= 0 || !c.any()) {
        return 0;
    }
    if (f.any() || k.any()) {
        // Only the address is kept, so the collection must outlive the use of the tropospheric
        // term.
        troposphere.satellites = &collection;
        for (int t = 0; t < 6; ++t) {
            if (!f.test(static_cast<types::Frequency::Type>(t))) {
                continue;
            }
            if (c.test(types::Correction::CODE)) {
                memory += allocateSet(codeCorrections[t], n);
            }
            if (c.test(types::Correction::PHASE)) {
                memory += allocateSet(phaseCorrections[t], n);
            }
            if (c.test(types::Correction::CORRECTION_SET_3)) {
                memory += allocateSet(correctionSet3[t], n);
            }
            if (c.test(types::Correction::DELTA_PHASE)) {
                memory += allocateSet(deltaPhaseCorrections[t], n);
            }
            if (c.test(types::Correction::AMBIGUITY)) {
                memory += allocateSet(ambiguities[t], n);
            }
            if (c.test(types::Correction::INTEGER_AMBIGUITY)) {
                memory += allocateSet(integerAmbiguities[t], n);
            }
        }
        // Needed once per system, so it depends on no correction bit, only on some frequency or
        // combination being requested.
        memory += allocateSet(satelliteResiduals, n);
        for (int m = 0; m < types::Combination::COUNT; ++m) {
            if (!k.test(static_cast<types::Combination::Type>(m))) {
                continue;
            }
            if (c.test(types::Correction::COMBINATION_AMBIGUITY)) {
                memory += allocateSet(combinationAmbiguities[m], n);
            }
            if (c.test(types::Correction::COMBINATION_INTEGER_AMBIGUITY)) {
                memory += allocateSet(combinationIntegerAmbiguities[m], n);
            }
        }
    }
    // Made for any request, even without frequencies; the first n fixes the length that clear uses
    // later.
    if (!integerCorrectionFlags) {
        integerCorrectionFlags = new uint8_t[n]();
        integerCorrectionLength = n;
        memory += n;
    }
    const types::Correction::Type fkpBits[2] = {types::Correction::FKP_FIRST, types::Correction::FKP_SECOND};
    for (int i = 0; i < 2; ++i) {
        if (c.test(fkpBits[i]) && !fkp[i].first) {
            fkp[i].first = new double[n]();
            fkp[i].second = new double[n]();
            fkp[i].length = n;
            // Two arrays of 8-byte doubles per slot.
            memory += 16 * n;
        }
    }
    if (c.test(types::Correction::SERVICE_IONOSPHERE)) {
        memory += allocateSet(serviceIonosphere, n);
    }
    return memory;
}

// Pointers are nulled and lengths zeroed along with the release, so the destructor can run after
// an explicit call without deleting anything twice.
void SystemCorrections::memFree() {
    forEachSet([](BasicCorrections*& s) {
        delete s;
        s = nullptr;
    });
    for (Ambiguities** group : {ambiguities, integerAmbiguities}) {
        for (int i = 0; i < 6; ++i) {
            delete group[i];
            group[i] = nullptr;
        }
    }
    for (Ambiguities** group : {combinationAmbiguities, combinationIntegerAmbiguities}) {
        // The bound must cover Combination::COUNT, up to which memAlloc fills these arrays; sets
        // beyond it would leak.
        for (int i = 0; i < 7; ++i) {
            delete group[i];
            group[i] = nullptr;
        }
    }
    for (FkpArrays& a : fkp) {
        delete[] a.first;
        delete[] a.second;
        a.first = a.second = nullptr;
        a.length = 0;
    }
    delete[] integerCorrectionFlags;
    integerCorrectionFlags = nullptr;
    integerCorrectionLength = 0;
    integerCorrectionSummary = 0;
    memory = 0;
}

void SystemCorrections::clear() {
    forEachSet([](BasicCorrections*& s) {
        // Sets that were not requested are null.
        if (s) {
            s->residuals.clear();
        }
    });
    for (Ambiguities** group : {ambiguities, integerAmbiguities}) {
        for (int i = 0; i < 6; ++i) {
            if (group[i]) {
                group[i]->residuals.clear();
            }
        }
    }
    for (Ambiguities** group : {combinationAmbiguities, combinationIntegerAmbiguities}) {
        for (int i = 0; i < 7; ++i) {
            if (group[i]) {
                group[i]->residuals.clear();
            }
        }
    }
    if (integerCorrectionFlags) {
        std::memset(integerCorrectionFlags, 0, static_cast<size_t>(integerCorrectionLength));
    }
    integerCorrectionSummary = 0;
    // These arrays carry no status words, so the values themselves are zeroed. Both arrays of a
    // pair are allocated together, which is why testing the first is enough.
    for (FkpArrays& a : fkp) {
        if (a.first) {
            std::memset(a.first, 0, sizeof(double) * static_cast<size_t>(a.length));
            std::memset(a.second, 0, sizeof(double) * static_cast<size_t>(a.length));
        }
    }
}

}  // namespace mm
