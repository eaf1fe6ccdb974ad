/*
 * Supports a main positioning engine with one or two assisting engines and picks the output to
 * report. setup takes the mode, setData loads and configures the assisting engines, run starts
 * them once the main engine's output is there, and chooseEng returns one output.
 * separateResolution has an effect only between setData and run. The pending flags let run and
 * chooseEng act once per setData, while fixCount, the conflict times and the base id carry history
 * across epochs.
 */
#include "app/AmpClient.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/DayTime.h"
#include "core/SlowTask.h"

namespace {

bool fixed(const UserData::DataOut* o) { return o->valid && o->status == 4; }
bool validFloat(const UserData::DataOut* o) { return o->valid && o->status == 3; }
// A float output too uncertain to lean on: RMS above 0.6 m on a baseline under 50 km.
bool weakFloat(const UserData::DataOut* o) { return o->positionRms > 0.6 && o->baseline.norm2() < 50000.0; }

double distance(const UserData::DataOut* a, const UserData::DataOut* b) { return (a->position - b->position).norm2(); }

// The combined RMS has a floor of 0.01: values of 0.03 and 0.04 give 0.05 and a limit of 0.25,
// while two zeros still allow 0.05.
bool disagree(const UserData::DataOut* a, const UserData::DataOut* b) {
    const double sigma = std::max(std::sqrt(a->positionRms * a->positionRms + b->positionRms * b->positionRms), 0.01);
    return distance(a, b) > 5.0 * sigma;
}

void promote(UserData::DataOut* o) {
    o->status = 4;
    o->solutionFlags |= AmpClient::kPromotedFix;
}

void setWideLane(Controller& e) {
    e.settings.fixWideLane[0] = 1;
    e.settings.fixWideLane[1] = 0;
}

void setExtraLane(Controller& e) {
    e.settings.fixWideLane[0] = 0;
    e.settings.fixWideLane[1] = 1;
}

void setLongBaseline(Controller& e) {
    e.settings.longBaselineMode = 1;
    e.settings.longBaselineDistance = 0.0;
}

int epochTime(const UserData::DataOut* o) { return o->epochData->epochTimeMs; }

}  // namespace

// The engines are only borrowed and must outlive this object. outs points at their own output
// structs, so a status changed here changes the engine's output.
void AmpClient::initialize(Controller& main, Controller& second, Controller& third) {
    engines[0] = &main;
    engines[1] = &second;
    engines[2] = &third;
    for (int i = 0; i < 3; ++i) {
        outs[i] = &engines[i]->out;
        outs[i]->engineNumber = i;
    }
    initialized = true;
}

void AmpClient::setup(const EngineParams& par) {
    // setData can turn Auto into WlIf and clears active in a skipped Rare epoch, so setup has to
    // restore both before each setData. lastSec keeps the requested mode, which stops such a
    // switch from looking like a new request.
    mode = par.sec;
    if (par.sec != lastSec || par.resetRequest)
        resetHistory();
    active = mode > 0 && mode != Vhd && mode != Brg;
    lastSec = par.sec;
    hardamp = par.hardamp;
    ampreset = par.ampreset;
    message = par.message;
    separateMode = par.separateMode;
}

// Divides the weights in place, by 3 once fixCount has reached minFix and by 1 before. Two calls
// on the same settings would divide by 9.
void AmpClient::weakenCode(Controller& e) const {
    const double h = fixCount < minFix ? 1.0 : 3.0;
    for (auto& system : e.settings.rangeZenithWeight)
        for (auto& type : system)
            for (double& w : type)
                w /= h;
}

void AmpClient::setData(RecState& rover, RecState& base, const CpdAux2* aux, const ExternData& ext1,
                        const ExternData& ext2, const EngineParams& par, bool flag) {
    if (base.hasData) {
        // resetHistory sets lastBaseId to -1, so the next test adopts the new station at once.
        if (lastBaseId != -1 && base.refStationId != lastBaseId)
            resetHistory();
        if (lastBaseId == -1)
            lastBaseId = base.refStationId;
    }
    // Done before the active test, so an engine that does not run keeps no valid result from the
    // previous epoch.
    for (UserData::DataOut* o : outs)
        if (o)
            o->valid = 0;
    runPending = choosePending = true;
    if (!active)
        return;
    shortBaseline = false;

    Controller& main = *engines[0];
    Controller& second = *engines[1];
    auto loadSecond = [&] { second.setData(rover, base, par, aux, &ext1, flag); };
    switch (mode) {
        case Auto: {
            loadSecond();
            // posShift is a lower bound for the length. A baseline of 3 km falls in class 0, 20 km
            // in 1, 70 km in 2 and 150 km in 3.
            const double d = std::max((rover.pos.xyz - base.pos.xyz).norm2(), base.posShift);
            int cls;
            if (d < 40000.0) {
                main.settings.longBaselineMode = 0;
                setExtraLane(main);
                setLongBaseline(second);
                setExtraLane(second);
                shortBaseline = d < 5000.0;
                cls = shortBaseline ? 0 : 1;
            } else if (d < 100000.0) {
                setLongBaseline(main);
                setExtraLane(main);
                setWideLane(second);
                cls = 2;
            } else {
                setWideLane(main);
                second.settings.l1ReferenceMode = 1;
                weakenCode(second);
                // From here on, run and chooseEng treat the epoch as a WlIf one.
                mode = WlIf;
                cls = 3;
            }
            distClass = cls;
            if (distClass != prevDistClass)
                resetHistory();
            prevDistClass = distClass;
            break;
        }
        case Rare:
            // From -1 the counter goes 0, 1, 0, 1: the second engine works in the first epoch and
            // every other one after it. Clearing active makes run return early and chooseEng
            // return the main output.
            rareCounter = rareCounter == 0 ? 1 : 0;
            if (rareCounter == 0)
                loadSecond();
            else
                active = false;
            break;
        case If:
            loadSecond();
            main.settings.longBaselineMode = 0;
            setLongBaseline(second);
            setExtraLane(second);
            break;
        case Wl:
            loadSecond();
            setExtraLane(main);
            setWideLane(second);
            break;
        case WlIf:
            loadSecond();
            setWideLane(main);
            main.settings.scaleRms = 0;
            second.settings.l1ReferenceMode = 1;
            weakenCode(second);
            break;
        case IfIf:
            loadSecond();
            setLongBaseline(main);
            setExtraLane(main);
            main.settings.scaleRms = 0;
            second.settings.l1ReferenceMode = 1;
            weakenCode(second);
            break;
        case Scint: {
            loadSecond();
            // The main engine reports scintillation without acting on it; the assisting engines
            // carry the epoch through it.
            main.settings.scinReportOnly = 1;
            setWideLane(second);
            second.settings.scaleRms = 0;
            Controller& third = *engines[2];
            third.setData(rover, base, par, aux, &ext2, flag);
            third.settings.l1ReferenceMode = 1;
            weakenCode(third);
            break;
        }
        default:
            loadSecond();
            break;
    }
}

void AmpClient::separateResolution() {
    if (!runPending || !active || mode == WlIf || mode == IfIf || separateMode < 1 || separateMode > 4)
        return;
    Controller& main = *engines[0];
    Controller& second = *engines[1];
    // Here the value is itself the policy and goes to the two engines in turn, the second engine
    // first.
    if (separateMode <= 2) {
        (separateToggle ? second : main).settings.verifyPolicy = separateMode;
        separateToggle = !separateToggle;
        return;
    }
    // Values 3 and 4 stand for policies 1 and 2, granted only when the asked engine reports a
    // need. The policy goes to the other engine and the roles swap; without a need the same engine
    // is asked again next time.
    Controller& asked = separateToggle ? main : second;
    Controller& served = separateToggle ? second : main;
    if (asked.resolutionNeed()) {
        served.settings.verifyPolicy = separateMode - 2;
        separateToggle = !separateToggle;
    }
}

void AmpClient::runAssisting(int index, const char* label) {
    engines[index]->run(nullptr);
    if (message & 1) {
        std::printf("%s", label);
        outs[index]->Print(nullptr);
    }
}

void AmpClient::run() {
    if (!runPending)
        return;
    runPending = false;
    UserData::DataOut* o0 = outs[0];
    // Noted before the active test, so a conflict is remembered in inactive epochs too.
    if (o0->valid && o0->epochData->conflictFlag)
        lastConflictTime = epochTime(o0);
    if (!active)
        return;

    if (mode == Scint) {
        runAssisting(1, "main2 ");
        const UserData::DataOut* o1 = outs[1];
        if (fixed(o0) && o1->status == 4 && distance(o0, o1) > conflictDistance) {
            const int t = epochTime(o0);
            // Both fixes must stay apart for conflictHoldMs without a break; one epoch of
            // agreement or a lost fix restarts the clock. After the hold time each further epoch
            // of conflict is flagged as well.
            if (conflictStart == -1)
                conflictStart = t;
            if (ENGINE::elapsedOfDay(t, conflictStart) >= conflictHoldMs) {
                o0->epochData->conflictFlag = 1;
                lastConflictTime = t;
            }
        } else {
            conflictStart = -1;
        }
    } else {
        conflictStart = -1;
    }

    const bool mainFixed = fixed(o0);
    const int assisting = mode == Scint ? 2 : 1;
    if ((mode == WlIf || mode == IfIf || mode == Scint) && mainFixed && fixCount < minFix) {
        // The assisting engine starts from the main engine's fix. Its seed is a position of its
        // own frame; both engines share the base, so the main position serves as it is.
        Controller& a = *engines[assisting];
        if (fixCount == 0)
            a.settings.resetRequest = 1;
        a.seedPos = o0->position;
        a.settings.useInitPos = 1;
        // An RMS of 0.02 gives a weight of 50, or 5 in Scint mode.
        a.settings.initPosWeight = (mode == Scint ? 0.1 : 1.0) / o0->positionRms;
    }
    runAssisting(assisting, mode == Scint ? "main3 " : "main2 ");
    // Counts epochs in which a main fix and an assisting float coincide; chooseScint and
    // chooseLane set it back to zero when that float is lost or weak.
    if (mainFixed && validFloat(outs[assisting]))
        fixCount = std::min(fixCount + 1, kFixCountMax);
}

UserData::DataOut* AmpClient::chooseEng(bool& resetRequest) {
    if (!choosePending)
        return nullptr;
    choosePending = false;
    if (!active)
        return outs[0];
    int32_t searches = 0;
    // The sum goes to each output, so the caller sees the work of all valid engines whichever one
    // is returned.
    for (const UserData::DataOut* o : outs)
        if (o->valid)
            searches += o->searchDone;
    for (UserData::DataOut* o : outs)
        o->searchDone = searches;
    switch (mode) {
        case Scint:
            return chooseScint();
        case WlIf:
        case IfIf:
            return chooseLane();
        case Auto:
        case If:
        case Wl:
        case Rare:
            return chooseAgreeing(resetRequest);
        default:
            return outs[0];
    }
}

UserData::DataOut* AmpClient::chooseScint() {
    UserData::DataOut *o0 = outs[0], *o1 = outs[1], *o2 = outs[2];
    if (validFloat(o2)) {
        if (weakFloat(o2))
            fixCount = 0;
        else if (fixCount > 0)
            promote(o2);
    } else {
        fixCount = 0;
    }
    bool near = false, recent = false;
    if (lastConflictTime != -1) {
        if (o0->valid && o0->epochData->conflictFlag) {
            near = recent = true;
        } else {
            const int t = ENGINE::elapsedOfDay(epochTime(o0), lastConflictTime);
            near = t <= nearConflictMs;
            recent = t <= recentConflictMs;
        }
    }
    bool g, v;
    if (!o1->valid) {
        v = false;
        g = fixed(o2);
    } else if (fixed(o1)) {
        g = true;
        v = !(fixCount >= minFix && fixed(o2));
    } else {
        v = false;
        g = fixed(o2);
    }
    // v prefers the second engine to the third, and g tells whether the preferred one is fixed. A
    // near conflict sends the choice there even without a fix. After a merely recent conflict,
    // with both fixed, the main output is kept only if the two lie within mergeDistance.
    UserData::DataOut* other = v ? o1 : o2;
    if (fixed(o0)) {
        if (g && !near) {
            if (!recent)
                return o0;
            return distance(other, o0) <= mergeDistance ? o0 : other;
        }
        return near ? other : o0;
    }
    return !near && !g ? o0 : other;
}

// With minFix 10 the main fix is returned for the first nine joint epochs, since run counts before
// the choice, and the promoted float from the tenth. If the main fix is lost after three, fixCount
// is above zero and the float is promoted at once.
UserData::DataOut* AmpClient::chooseLane() {
    UserData::DataOut *o0 = outs[0], *o1 = outs[1];
    if (!validFloat(o1) || weakFloat(o1)) {
        fixCount = 0;
        return fixed(o0) && minFix >= 1 ? o0 : o1;
    }
    if (fixed(o0) && fixCount < minFix)
        return o0;
    if (fixCount > 0)
        promote(o1);
    return o1;
}

UserData::DataOut* AmpClient::chooseSecond(UserData::DataOut* o0, UserData::DataOut* o1) {
    const Controller& main = *engines[0];
    const bool circleFails =
        main.settings.circleMode != 0 && !main.circle.isValidPosition(o1->position, 0.15, 0.15);
    if (!o1->fixConsistent)
        return o0;
    if (!(fixed(o0) && o0->fixConsistent))
        return circleFails ? o0 : o1;
    if (circleFails || shortBaseline)
        return o0;
    if (disagree(o0, o1)) {
        o0->status = 3;
        o1->status = 3;
    }
    const double r0 = o0->positionRms * o0->positionRms, r1 = o1->positionRms * o1->positionRms;
    // Keeps the weight below from dividing by a sum near zero.
    if (r0 + r1 < 1e-10)
        return o0;
    // Each position is weighted by the other's variance: RMS 0.01 for the main and 0.02 for the
    // second give w = 0.8.
    const double w = r1 / (r0 + r1);
    const Vect3d merged = o0->position * w + o1->position * (1.0 - w);
    // Both outputs get the merged position, so the return decides only whose other fields are
    // reported.
    o0->position = o1->position = merged;
    return std::fabs(o1->positionRms) < std::fabs(o0->positionRms) ? o1 : o0;
}

// hardamp demands a fix from both engines and demotes a lone fix to float; without it an unfixed
// second engine leaves the main output as it is. resetRequest is only ever set to true, so the
// caller must initialise it.
UserData::DataOut* AmpClient::chooseAgreeing(bool& resetRequest) {
    UserData::DataOut *o0 = outs[0], *o1 = outs[1];
    bool agreementTest;
    if (hardamp) {
        if (!(fixed(o1) && o0->valid)) {
            if (o1->status == 4)
                o1->status = 3;
            if (o0->status == 4)
                o0->status = 3;
            return o0;
        }
        if (o0->status != 4) {
            o1->status = 3;
            return o0;
        }
        agreementTest = true;
    } else {
        if (!fixed(o1))
            return o0;
        agreementTest = ampreset && fixed(o0);
    }
    if (agreementTest && disagree(o0, o1)) {
        o0->status = 3;
        o1->status = 3;
        if (ampreset) {
            engines[0]->externReset();
            engines[1]->externReset();
            resetRequest = true;
        }
        return o0;
    }
    return chooseSecond(o0, o1);
}

// The engine pointers and initialized survive, so no new initialize is needed; the engines
// themselves are reset too.
void AmpClient::reset() {
    mode = lastSec = distClass = prevDistClass = message = separateMode = 0;
    active = hardamp = ampreset = runPending = choosePending = shortBaseline = false;
    fixCount = 0;
    rareCounter = -1;
    lastConflictTime = conflictStart = -1;
    lastBaseId = -1;
    separateToggle = true;
    if (initialized)
        for (Controller* e : engines)
            e->reset();
}

void AmpClient::resetHistory() {
    fixCount = 0;
    rareCounter = -1;
    lastConflictTime = conflictStart = -1;
    lastBaseId = -1;
    separateToggle = true;
}

void AmpClient::resetSlowRunNum() {
    for (Controller* e : engines)
        if (e && e->slowTask)
            e->slowTask->epochCount = 0;
}

// Returns 0 when no engine has a slow task.
int AmpClient::getMaxSlowRunNum() const {
    int n = 0;
    for (const Controller* e : engines)
        if (e && e->slowTask)
            n = std::max(n, e->slowTask->epochCount);
    return n;
}
