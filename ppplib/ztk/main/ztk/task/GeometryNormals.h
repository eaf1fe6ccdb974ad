#pragma once

#include "mathlib/Matrix.h"
#include "ztk/main/ztk/measurements/MeasurementManager.h"

namespace pppTask {

// Normal matrix of (clock, x, y, z) from the ECEF design rows of the iterator's interfaces, symmetric in
// M. weighted: rows divided by the measurement sigmas; firstOfSystem: only the first interface of each
// system counts, so a satellite formed several ways counts once; enabledOnly: interfaces not in use are
// passed over.
void geometryNormals(Matrix3& M, mm::MeasurementIterator const& it, MeasurementModel& model, bool weighted,
                     bool firstOfSystem, bool enabledOnly);

}  // namespace pppTask
