/*
 * Forwards each getter to a static function of one converter, so the object holds no values of its
 * own and any instance gives the same answers. Two getters called in a row are two separate reads:
 * a block converted between them can make the second value newer than the first.
 */
#include "sbfSubsystem/converters/SbfReceiverSolution.h"

#include "sbfSubsystem/converters/SbfConverterDP.h"
#include "sbfSubsystem/converters/SbfConverterPG.h"
#include "sbfSubsystem/converters/SbfConverterPV.h"

double SbfReceiverSolution::getLat() const {
    return SbfConverterPG::getLat();
}
double SbfReceiverSolution::getLon() const {
    return SbfConverterPG::getLon();
}
double SbfReceiverSolution::getAlt() const {
    return SbfConverterPG::getAlt();
}
unsigned SbfReceiverSolution::getNumberSV() const {
    return SbfConverterPV::getNumberSV();
}
unsigned SbfReceiverSolution::getSolutionType() const {
    return SbfConverterPV::getSolutionType();
}
float SbfReceiverSolution::getSOG() const {
    return SbfConverterPV::getSOG();
}
std::string SbfReceiverSolution::getNMEAModeIndicator() const {
    return SbfConverterPV::getNMEAModeIndicator();
}
float SbfReceiverSolution::getHdop() const {
    return SbfConverterDP::getHdop();
}
// Unlike the getters above, which take no time, this asks for the epoch at a GPS millisecond of
// the day and hands the caller's wait on to the lookup.
std::optional<EpochSolution> SbfReceiverSolution::epochSolution(std::int64_t gpsMsOfDay,
                                                                std::chrono::milliseconds wait) const {
    return epochSolutions().at(gpsMsOfDay, wait);
}
