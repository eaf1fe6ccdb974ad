/*
 * Declares two families of free functions that share one calling pattern: builders read a const
 * SystemData and write into a Residuals object, while the reset, ban and mark functions change the
 * SystemData itself. The FrequencyAccess argument fixes at compile time how many bands a function
 * works on, through the aliases A1, A2 and A3. Builders take no slot number, whereas the
 * measurement policies name their target by one. The whole-satellite templates accept any band
 * count and drop it before calling a plain function.
 */
#pragma once

#include "ztk/main/ztk/measurements/collections/SystemData.h"
#include "ztk/main/ztk/measurements/interface/policy/FrequencyAccess.h"
#include "ztk/main/ztk/measurements/slot/MeasurementParameters.h"

// Residual builders (measurements, geometry and corrections of one system into a residual set) and the
// policies that reset, ban or mark a satellite's measurements.
namespace mm {
namespace policy {

using A1 = FrequencyAccess<1>;
using A2 = FrequencyAccess<2>;
using A3 = FrequencyAccess<3>;

// One band.
void makeCode(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
// Has the same function type as the other one-band builders, so one can replace another through a
// function pointer or template argument without touching the caller. Changing one signature breaks
// that.
void makeCodeWithBiase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makePhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makePhaseWithBiase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makePhaseBrdClock(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void storePhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void storePhaseBrdClock(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makeDiffCode(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makeDeltaPhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makeFixedPhase(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makeFixedPhaseWOTropo(Residuals& r, SystemData const& sd, A1 const& a, MeasurementParameters const& p);
void makeFixedPhaseWOTropoWOChannelDelay(Residuals& r, SystemData const& sd, A1 const& a,
                                         MeasurementParameters const& p);

// Two bands.
void makeCodeIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
// With two or more bands the parameters arrive as a pointer to pointers. The type carries no
// length, so the caller must supply as many entries as the builder reads. Unlike the one-band
// const reference, it also lets the callee modify the parameters, and an array of pointers to
// const will not convert to it.
void makeCodeIonoFreeWOClockBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeCodeIonoFreeWithBiase(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseIonoFreeWOClockBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseIonoFreeWithBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseIonoFreeWithoutCor(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseIonoFreeBrdClc(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeCodeMinusPhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeMelbourneWubbena(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseGeometryFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseGeometryFreeWithBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeWideLaneWBiases(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makePhaseGeometryFreeWOAmbiguity(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeMelbourneWubbenaWOClockBias(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeMelbourneWubbenaSD(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeFixedPhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeFixedPhaseIonoFreeWOTropo(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);
void makeFixedPhaseIonoFreeWOTropoWOClockBias(Residuals& r, SystemData const& sd, A2 const& a,
                                              MeasurementParameters** p);
void makeFixedPhaseIonoFreeWOTropoWOChannelDelay(Residuals& r, SystemData const& sd, A2 const& a,
                                                 MeasurementParameters** p);
void makeDeltaPhaseIonoFree(Residuals& r, SystemData const& sd, A2 const& a, MeasurementParameters** p);

// Three bands.
void makeCodeIonoFree3_optimalWithBiase(Residuals& r, SystemData const& sd, A3 const& a, MeasurementParameters** p);
// Differs in type from the two-band builders only in the access argument, A3 instead of A2.
void makePhaseWideLaneIonoFreeWBiases_NoAmb(Residuals& r, SystemData const& sd, A3 const& a,
                                            MeasurementParameters** p);
void makePhaseWideLaneGeometryFreeWBiases_NoAmb(Residuals& r, SystemData const& sd, A3 const& a,
                                                MeasurementParameters** p);
void makePhasIonoFreeGeometryFreeWBiases_NoAmb(Residuals& r, SystemData const& sd, A3 const& a,
                                               MeasurementParameters** p);
void makePhaseWideLaneIonoFreeWBiases(Residuals& r, SystemData const& sd, A3 const& a, MeasurementParameters** p);

// Measurement policies.
void resetMeasurement(SystemData& sd, A1 const& a, int slot);
void resetProtectedAndCivil(SystemData& sd, A1 const& a, int slot);
// Takes no access object, so a single definition serves every N of the template below.
void resetWholeSatellite_(SystemData& sd, int slot);
template <int N>
void resetWholeSatellite(SystemData& sd, FrequencyAccess<N> const&, int slot) {
    // The access object only lets the compiler deduce N. An A3 argument gives N = 3, yet the call
    // made here is the same as for A1: only sd and slot are passed on.
    resetWholeSatellite_(sd, slot);
}
// Leaves the data unchanged for every N. Its parameters match those of resetWholeSatellite, so
// code written against that call shape can take either one.
template <int N>
void resetCombination(SystemData&, FrequencyAccess<N> const&, int) {}
// The extra epochs argument gives this a different function type from resetMeasurement, so generic
// code that passes only data, access and slot cannot call it directly.
void banMeasurement(SystemData& sd, A1 const& a, int slot, int epochs);
void markAnomalousMeasurement(SystemData& sd, A1 const& a, int slot);
// Takes A2, so it has the same type as markAnomalousWholeSatellite with N = 2.
void markAnomalousCombination(SystemData& sd, A2 const& a, int slot);
void markAnomalousWholeSatellite_(SystemData& sd, int slot);
template <int N>
void markAnomalousWholeSatellite(SystemData& sd, FrequencyAccess<N> const&, int slot) {
    // Forwards like the reset template; the bands held by the access object have no influence on
    // what is marked.
    markAnomalousWholeSatellite_(sd, slot);
}

}  // namespace policy
}  // namespace mm
