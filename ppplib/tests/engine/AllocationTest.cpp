// Heap allocations of one engine epoch after set-up: the four systems of the core imposed, an epoch of
// initialize, every builder width, form, a sequential filter update and the geometric corrections.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "EngineEpoch.h"
#include "filters/SequentialKalmanFilter.h"
#include "zest/zest/gnx/geophysics/gnx_PPPMeasPrepare.h"

namespace {

// Runs the same engine epoch twice and reads the allocation counter around the second run only, so
// whatever the first run still has to set up does not count. An epoch passes from the geometric
// corrections and the manager to the builders, the design matrix and the filter, all on objects
// created before the lambda. The byte totals reported by manager, system and filter are then
// compared with sums of their parts.
TEST(PppAllocation, AnEpochAllocatesNothing) {
    EngineEpoch e;
    mm::MeasurementManager& manager = e.manager;
    const Vect3d station = e.station;
    SequentialKalmanFilter filter(79);
    PPPMeasPrepare prepare;
    DayTime time;
    time.setTime(2021, 19, 43200000, 3);
    double ocean[66];
    blq::BlqProcessor::getStorage().getOceanTidesParams(ocean);

    int rows = 0;
    auto epoch = [&]() {
        prepare.initGeometricCorr(station, time, 0.1, 0.3, ocean, true);
        filter.reset(79, 100500.0);
        rows = 0;
        manager.initialize(station, true);
        for (auto& i : e.interfaces) {
            i->makeResiduals();
            i->form(e.model, false);
            rows += e.model.design.nRow;
            // The interfaces share e.model, so each one's rows must reach the filter before the
            // next form() replaces them.
            filter.update(e.model.design, e.model.vector);
        }
        for (mm::SystemData* d : manager.system) {
            for (int k = 0; k < d->satellites.visible.count; ++k) {
                mm::Satellite& sat = d->satellites.satellites[d->satellites.visible.data[k]];
                prepare.getGeometricCorr(types::GPS, sat, nullptr);
                prepare.checkEclipseSat(sat);
            }
        }
    };
    epoch();
    const long long before = rtkbench::allocations.load();
    epoch();
    const long long during = rtkbench::allocations.load() - before;
    EXPECT_GT(before, 0);  // the counter sees the set-up
    EXPECT_EQ(during, 0);
    EXPECT_EQ(manager.numSatellites(types::GPS) + manager.numSatellites(types::GLONASS) +
                  manager.numSatellites(types::BEIDOU) + manager.numSatellites(types::GALILEO),
              35);
    // More than 175 rows, over five per satellite, show that the measured epoch did real work; an
    // idle one would also allocate nothing.
    EXPECT_GT(rows, 35 * 5);

    // Bytes as the parts sum them.
    int sum = 0;
    for (int s = 0; s < 4; ++s) {
        sum += manager.systemBytes[s];
    }
    EXPECT_EQ(manager.allocated, sum);
    const mm::SystemData& gps = *manager.system[0];
    EXPECT_EQ(gps.satellites.memory, 4 * 20 + 4 * 20 + 248 * 20 + 20 + 64);
    int bands = gps.satellites.memory;
    for (const mm::FrequencyBandData* b : gps.bands) {
        bands += 144 + b->allocated;
    }
    EXPECT_EQ(gps.memory, bands);
    // For 79 states this is 632 + 49928 bytes, plus two blocks of 320 + 632, 52464 in all.
    EXPECT_EQ(filter.memory, (4 * 158 + 8 * 79 * 79) + 2 * (4 * 80 + 8 * 79));
    std::printf("manager %d bytes, interfaces %d bytes, filter %d bytes\n", manager.allocated, manager.interfaceBytes,
                filter.memory);
}

}  // namespace
