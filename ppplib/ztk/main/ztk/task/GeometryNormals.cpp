/*
 * Accumulates the design rows of a set of interfaces into one 4 by 4 normal matrix, using the
 * caller's model as workspace. The model's settings are overwritten and stay changed afterwards.
 */
#include "ztk/main/ztk/task/GeometryNormals.h"

namespace pppTask {

void geometryNormals(Matrix3& M, mm::MeasurementIterator const& it, MeasurementModel& model, bool weighted,
                     bool firstOfSystem, bool enabledOnly) {
    M.reset(4, 4);
    model.formDesign = true;
    model.formVector = false;
    model.firstColumn = 0;
    model.hasTroposphere = false;
    model.weighted = weighted;
    bool seen[4] = {false, false, false, false};
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract const& i = *it.interfaces[k];
        if (enabledOnly && !i.enabled) {
            continue;
        }
        if (firstOfSystem) {
            const int s = i.systemType();
            // System numbers outside 0 to 3 bypass the duplicate check, so such interfaces are all
            // added. A disabled interface was passed over earlier and does not use up its system's
            // turn.
            if (s >= 0 && s < 4) {
                if (seen[s]) {
                    continue;
                }
                seen[s] = true;
            }
        }
        i.form(model, false);
        mtx::assemble(M, model.design);
    }
    mtx::symmetrizeFromTriL(M);
}

}  // namespace pppTask
