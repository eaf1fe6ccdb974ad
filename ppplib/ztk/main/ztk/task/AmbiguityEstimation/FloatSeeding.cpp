#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"

namespace pppTask {

void PPP_AmbiguityEstimationTask::applySeeding(Seeding*) {}

void PPP_AmbiguityEstimationTask::captureTroposphereSeed() {}

void PPP_AmbiguityEstimationTask::tryFastReconvergence() {}

}  // namespace pppTask
