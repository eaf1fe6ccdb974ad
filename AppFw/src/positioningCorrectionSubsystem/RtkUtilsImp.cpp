/*
 * Computes satellite positions and clocks from the broadcast ephemeris store and brings the
 * satellites shared by two epochs onto the same ephemeris issue. synchPosData pairs the records,
 * synchSvPos recomputes one side where the issues differ, and packSvPos with svPos does the
 * computation. Nothing is cached here; the results go straight into the records.
 */
#include "positioningCorrectionSubsystem/RtkUtilsImp.h"

#include "ephemeris/RtkConversions.h"

int RtkUtilsImp::svPos(SatSys sys, int number, const util::DateTime& obsTime, int leapSeconds, double travelTime,
                       SvPosDataOut& out, int iod) const {
    // Cleared before the early return, so a caller never finds leftovers in these two fields.
    out.clkExtra = 0.0;
    out.extraFlag = false;
    if (!store || !store->isDataAvailable(sys, number))
        return 1;
    const util::DateTime t = rtkppp::getSysTime(obsTime, leapSeconds, store->timeScale(sys));
    return svPosAtEmission(*store, sys, number, t, travelTime, out, iod);
}

int RtkUtilsImp::packSvPos(SatSys sys, int number, const util::DateTime& obsTime, int leapSeconds, SatObsState& sat,
                           int measType, int iod) const {
    double travelTime = 0.0;
    if (measType != 2) {
        int k = 0;
        // The first slot with a valid pseudorange supplies the travel time: about 23983397 m gives
        // 0.08 s.
        while (k < rtkstate::kSlots && sat.prState[k] != rtkstate::kValid)
            ++k;
        if (k == rtkstate::kSlots) {
            rtkppp::resetPosData(sat);
            return 1;
        }
        travelTime = sat.pr[k] / kSpeedOfLight;
    }
    SvPosDataOut out;
    if (const int r = svPos(sys, number, obsTime, leapSeconds, travelTime, out, iod); r != 0)
        return r;
    writeSvPos(out, sat);
    return 0;
}

void RtkUtilsImp::synchSvPos(SatSys sys, int number, const util::DateTime& obsTime, int leapSeconds, int measType,
                             SatObsState& sat, SatObsState& partnerSat) const {
    if (!sat.valid || !sat.svPosValid || !partnerSat.valid || !partnerSat.svPosValid)
        return;
    if (sat.iod == partnerSat.iod && sat.precise == partnerSat.precise)
        return;
    // Cleared first, so that a failed recomputation leaves no position of the old issue. In that
    // case the partner keeps its own; both are cleared when two valid positions still differ in
    // issue.
    rtkppp::resetPosData(sat);
    packSvPos(sys, number, obsTime, leapSeconds, sat, measType, partnerSat.iod);
    if (sat.svPosValid && partnerSat.svPosValid && sat.iod != partnerSat.iod) {
        rtkppp::resetPosData(sat);
        rtkppp::resetPosData(partnerSat);
    }
}

void RtkUtilsImp::synchPosData(RecState& epoch, RecState& partner) {
    if (!epoch.hasData || !partner.hasData)
        return;
    const util::DateTime t = rtkppp::getObsTime(epoch, TS_GPS);
    const bool sameTime = t == rtkppp::getObsTime(partner, TS_GPS);
    for (int g = 0; g < rtkstate::kGroups; ++g) {
        // A group ends where the next one starts, and the last group ends at numSat.
        const int last = g + 1 < rtkstate::kGroups ? epoch.sysStart[g + 1] : epoch.numSat;
        for (int i = epoch.sysStart[g]; i < last && i < rtkstate::kMaxSat; ++i) {
            SatObsState& s = epoch.sat[i];
            if (!s.valid || !s.svPosValid || s.system > 11)
                continue;
            const int j = partner.indexOf(g, s.sv);
            rtkppp::SatId id;
            if (j < 0 || !rtkppp::getSatId(s, id))
                continue;
            SatObsState& p = partner.sat[j];
            // GLONASS time follows UTC, so different leap seconds turn one GPS time into two
            // GLONASS times. Such a pair cannot be brought together and loses both positions.
            if (id.sys == SAT_GLONASS && sameTime && epoch.leapSeconds != partner.leapSeconds) {
                rtkppp::resetPosData(s);
                rtkppp::resetPosData(p);
                continue;
            }
            synchSvPos(id.sys, id.number, t, partner.leapSeconds, partner.measType, s, p);
        }
    }
}
