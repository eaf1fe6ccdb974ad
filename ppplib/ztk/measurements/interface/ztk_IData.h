/*
 * Declares the bundle of pointers a step works on, with one ownership bit for each pointer. Calls
 * can be chained, since the with... and new... methods return the object itself.
 */
#pragma once

#include "gnx/gnx_Residuals.h"
#include "ztk/measurements/collections/SystemData/ztk_SystemParameters.h"
#include "ztk/ztk_allocation.h"

namespace ztk {

// What a task step reads and writes: residuals, ambiguities, clock and parameters, referring to the
// caller's objects or owning what it allocated itself.
class IData {
public:
    enum AllocatedEnum {
        FLOAT_AMBIGUITIES = 1,
        FIXED_AMBIGUITIES = 2,
        CHAN_DELAY = 4,
        RECEIVER_CLOCK = 8,
        RESIDUALS = 16,
        PARAMETERS = 32,
        SELF = 64
    };
    using Residuals = gnx::ResidualsA<allocation::Memory>;

    IData() = default;
    // A copy would share the owned pointers and free them a second time.
    IData(const IData&) = delete;
    IData& operator=(const IData&) = delete;
    ~IData();

    // The caller's object is referred to, not copied, so it must outlive its use here.
    IData& withResiduals(gnx::ResidualsM& r);
    IData& withFloatAmbiguities(gnx::ResidualsM& r);
    IData& withFixedAmbiguities(gnx::ResidualsM& r);
    IData& withParameters(collections::Parameters& p);

    IData& newResiduals(int n);
    IData& newFloatAmbiguities(int n);
    IData& newFixedAmbiguities(int n);
    IData& newParameters(gnx::types::UsedFrequencies frequencies);

    gnx::ResidualsM* floatAmbiguities = nullptr;
    gnx::ResidualsM* fixedAmbiguities = nullptr;
    double* channelDelay = nullptr;
    double* receiverClock = nullptr;
    gnx::ResidualsM* residuals = nullptr;
    collections::Parameters* parameters = nullptr;
    // A set bit makes the destructor free that pointer through allocation::Memory, so it may stand
    // only for memory allocated there.
    unsigned allocated_ = 0;

private:
    gnx::ResidualsM* newOwned(int n, gnx::ResidualsM*& member, AllocatedEnum flag);
    void releaseResiduals(gnx::ResidualsM*& member, AllocatedEnum flag);
};

}  // namespace ztk
