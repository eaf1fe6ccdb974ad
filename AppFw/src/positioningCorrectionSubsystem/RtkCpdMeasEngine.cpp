#include "positioningCorrectionSubsystem/RtkCpdMeasEngine.h"

#include "positioningCorrectionSubsystem/Receiver.h"

namespace {

constexpr int kDayMs = 86400000;
constexpr int kHalfDayMs = 43200000;

int scaleOf(int sys) {
    switch (sys) {
        case CpdSv::GLONASS:
            return Receiver::GLONASS;
        case CpdSv::Galileo:
            return Receiver::Galileo;
        case CpdSv::BeiDou:
            return Receiver::BeiDou;
        case CpdSv::NavIC:
            return Receiver::NavIC;
        default:
            return Receiver::GPS;
    }
}

int msOfDay(const util::DateTime& t) { return static_cast<int>(t.time().toSecondOfDay() * 1000.0 + 0.5) % kDayMs; }

}  // namespace

RtkCpdMeasEngine::RtkCpdMeasEngine(Receiver& receiver)
    : receiver(receiver), waiting(std::make_unique<RecState>()), current(std::make_unique<RecState>()) {}

void RtkCpdMeasEngine::putEpoch(const RecState& epoch, bool isMoving, const Vect3d& offset, const BiasData* biasRecord) {
    *waiting = epoch;
    waitingMoving = isMoving;
    waitingOffset = offset;
    waitingBias.reset();
    if (biasRecord != nullptr)
        waitingBias = *biasRecord;
    hasWaiting = true;
}

int RtkCpdMeasEngine::releaseEpoch() {
    const int index = receiver.buffer();
    if (index < 0)
        return index;
    if (!hasWaiting)
        return -1;
    std::swap(waiting, current);
    hasWaiting = false;
    hasCurrent = true;
    obsTime = restoreTime(current->msOfDay, CpdSv::GPS);
    moving = waitingMoving;
    physOffset = waitingOffset;
    bias = waitingBias;
    return 0;
}

int RtkCpdMeasEngine::packObs(RecState& out) const {
    if (!receiver.hasEpoch() || !hasCurrent)
        return 0;
    const RecState& e = *current;
    if (e.pos.posValid)
        out.pos = e.pos;
    if (e.physStationId >= 0)
        out.physStationId = e.physStationId;
    out.refStationId = e.refStationId;
    out.measType = e.measType;
    out.numSat = e.numSat;
    for (int g = 0; g < rtkstate::kGroups; ++g)
        out.sysStart[g] = e.sysStart[g];
    for (int i = 0; i < rtkstate::kGlnSlots; ++i)
        out.glnFreqNum[i] = e.glnFreqNum[i];
    for (int i = 0; i < e.numSat && i < rtkstate::kMaxSat; ++i)
        out.sat[i] = e.sat[i];
    out.fillInd();
    out.hasData = e.numSat > 0;
    return out.hasData ? 1 : 0;
}

void RtkCpdMeasEngine::packBias(RecState& out, bool stationOfBias) const {
    if (!hasCurrent || !bias.valid)
        return;
    BiasData b = bias;
    out.update(b, stationOfBias);
}

int RtkCpdMeasEngine::getRoverMeasTime(int sys) const {
    const util::DateTime t = receiver.actualTime();
    if (sys == CpdSv::GPS)
        return static_cast<int>(util::GpsWeekSecond::fromDateTime(t).second() * 1000.0 + 0.5);
    if (sys == CpdSv::GLONASS)
        return msOfDay(Receiver::time2time(t, receiver.timeScale(), Receiver::GLONASS, receiver.leapSecond()));
    return -1;
}

util::DateTime RtkCpdMeasEngine::restoreTime(int ms, int sys) const {
    const util::DateTime actual =
        Receiver::time2time(receiver.actualTime(), receiver.timeScale(), scaleOf(sys), receiver.leapSecond());
    const int tod = ((ms % kDayMs) + kDayMs) % kDayMs;
    util::Time time;
    time.fromMSecondOfDay(tod);
    util::DateTime r(actual.date(), time);
    const int d = tod - msOfDay(actual);
    if (d < -kHalfDayMs)
        r = r.addDays(1);
    else if (d > kHalfDayMs)
        r = r.addDays(-1);
    return r;
}
