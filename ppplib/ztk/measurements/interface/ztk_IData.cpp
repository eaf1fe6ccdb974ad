/*
 * Manages the mix of borrowed and owned objects behind the pointers of IData. The with... methods
 * point to a caller's object, the new... methods allocate one, and both first free what was owned
 * in that place. The bits in allocated_ decide what gets freed, so pointer and bit have to change
 * together.
 */
#include "ztk/measurements/interface/ztk_IData.h"

namespace ztk {

namespace {
using Memory = allocation::Memory;
}

IData::~IData() {
    releaseResiduals(floatAmbiguities, FLOAT_AMBIGUITIES);
    releaseResiduals(fixedAmbiguities, FIXED_AMBIGUITIES);
    releaseResiduals(residuals, RESIDUALS);
    if (allocated_ & CHAN_DELAY) Memory::free<double>(channelDelay, 1);
    if (allocated_ & RECEIVER_CLOCK) Memory::free<double>(receiverClock, 1);
    if (allocated_ & PARAMETERS) {
        // The frequency slots are separate allocations reached through this object, so they go
        // first.
        parameters->release();
        Memory::free<collections::Parameters>(parameters, 1);
    }
}

void IData::releaseResiduals(gnx::ResidualsM*& member, AllocatedEnum flag) {
    if (allocated_ & flag) {
        // The cast down holds because newOwned, which sets these flags, allocates exactly this
        // type.
        Memory::free<Residuals>(static_cast<Residuals*>(member), 1);
        allocated_ &= ~static_cast<unsigned>(flag);
    }
    // A borrowed object is merely forgotten here, not freed.
    member = nullptr;
}

gnx::ResidualsM* IData::newOwned(int n, gnx::ResidualsM*& member, AllocatedEnum flag) {
    // A second allocation replaces (and frees) the first, so nothing owned is lost.
    releaseResiduals(member, flag);
    Residuals* r = Memory::allocate<Residuals>(1);
    r->reserve(n);
    member = r;
    allocated_ |= flag;
    return r;
}

// The argument must not be the object owned here, since that one is freed before the pointer is
// set.
IData& IData::withResiduals(gnx::ResidualsM& r) {
    releaseResiduals(residuals, RESIDUALS);
    residuals = &r;
    return *this;
}
IData& IData::withFloatAmbiguities(gnx::ResidualsM& r) {
    releaseResiduals(floatAmbiguities, FLOAT_AMBIGUITIES);
    floatAmbiguities = &r;
    return *this;
}
IData& IData::withFixedAmbiguities(gnx::ResidualsM& r) {
    releaseResiduals(fixedAmbiguities, FIXED_AMBIGUITIES);
    fixedAmbiguities = &r;
    return *this;
}
IData& IData::withParameters(collections::Parameters& p) {
    if (allocated_ & PARAMETERS) {
        parameters->release();
        Memory::free<collections::Parameters>(parameters, 1);
        allocated_ &= ~static_cast<unsigned>(PARAMETERS);
    }
    parameters = &p;
    return *this;
}

IData& IData::newResiduals(int n) {
    newOwned(n, residuals, RESIDUALS);
    return *this;
}
IData& IData::newFloatAmbiguities(int n) {
    newOwned(n, floatAmbiguities, FLOAT_AMBIGUITIES);
    return *this;
}
IData& IData::newFixedAmbiguities(int n) {
    newOwned(n, fixedAmbiguities, FIXED_AMBIGUITIES);
    return *this;
}
IData& IData::newParameters(gnx::types::UsedFrequencies frequencies) {
    collections::Parameters* p = Memory::allocate<collections::Parameters>(1);
    p->reserve(frequencies);
    withParameters(*p);
    // Set after withParameters, which clears the bit while freeing an older owned object; set
    // earlier, it would make that call treat the old pointer as owned.
    allocated_ |= PARAMETERS;
    return *this;
}

}  // namespace ztk
