/*
 * Turns the measurement engine's current epoch into a RecState and supplies what that takes: time
 * conversions, satellite positions and antenna calibrations. setBuffer picks the base buffer;
 * while its index is negative, packObs delivers only a reset state. packObs lets the engine fill
 * in the observations first, then adds antenna, motion flag, leap seconds and satellite positions.
 * Position requests converge in svPosClock, which brings the time to the satellite system's own
 * scale. Antenna records have to be fetched with setAntennaByType before packing, because
 * packAntenna only looks them up by buffer index.
 */
#include "positioningCorrectionSubsystem/Receiver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvManager.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "util/TextUtils.h"

namespace {

// GLONASS time follows Moscow time, three hours ahead of UTC.
constexpr double kHours3 = 10800.0;
// BeiDou time runs a constant 14 s behind GPS time.
constexpr double kBeidouLag = 14.0;

// A decimal number filling the text up to trailing blanks; false without digits or out of range.
bool readDouble(const std::string& text, double& value) {
    const char* s = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    value = std::strtod(s, &end);
    // The rest after the number may hold blanks only: "12.5 \r" passes, "12.5mm" does not. value
    // has been overwritten even when the result is false.
    return end != s && errno != ERANGE && std::strspn(end, " \t\r\n") == std::strlen(end);
}

bool readInt(const std::string& text, int& value) {
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    // long may be wider than int, so the int range is checked apart from ERANGE. On failure value
    // keeps its old content; "45.0" fails because of the text left after 45.
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX || std::strspn(end, " \t\r\n") != std::strlen(end))
        return false;
    value = static_cast<int>(v);
    return true;
}

// What ends a quoted module argument, or is no text at all, may not reach the command line.
bool sendableName(const char* name) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p)
        if (*p == '"' || *p < 0x20 || *p > 0x7E)
            return false;
    return true;
}

// Offset for adding to a time of the scale `from` (GPS, UTC or GLONASS) to reach GPS time.
double toGps(int from, int leapSeconds) {
    // With 18 leap seconds a GLONASS time moves by 18 - 10800 = -10782 s, a UTC time by +18 s.
    if (from == Receiver::GLONASS)
        return leapSeconds - kHours3;
    if (from == Receiver::UTC)
        return leapSeconds;
    return 0.0;
}

}  // namespace

Receiver::Receiver(std::shared_ptr<SvEphManager> ephemeris)
    : ephemeris(std::move(ephemeris)),
      cpdUtils(std::make_unique<RtkCpdUtils>(*this)),
      measEngine(std::make_unique<RtkCpdMeasEngine>(*this)) {}

// The engine and the utilities were both built on a reference to this object, so they are torn
// down explicitly: the engine goes while usedGloNum and cpdUtils still exist.
Receiver::~Receiver() {
    antennas.clear();
    measEngine.reset();
    usedGloNum.clear();
    cpdUtils.reset();
}

int Receiver::setBuffer(int index) {
    bufferIndex = index;
    return measEngine->releaseEpoch();
}

// The order matters: packSvPosForAll reads the satellites the engine packed and epoch.leapSeconds,
// so both must be set before it runs. An epoch without data is left with its date and time but no
// antenna or positions.
void Receiver::packObs(RecState& epoch) const {
    epoch.reset(false);
    if (bufferIndex < 0)
        return;
    packDateTime(epoch);
    measEngine->packObs(epoch);
    if (!epoch.hasData)
        return;
    packAntenna(epoch);
    epoch.dynamics = measEngine->isMoving() ? 'D' : 'S';
    epoch.leapSeconds = static_cast<int8_t>(RcvTimeScales::getGPS_UTC());
    epoch.developer = 0;
    packSvPosForAll(epoch);
    epoch.emulateQzssL2P(0.0);
}

void Receiver::packBias(RecState& epoch, bool stationOfBias) const {
    if (bufferIndex >= 0)
        measEngine->packBias(epoch, stationOfBias);
}

void Receiver::packDateTime(RecState& epoch) const {
    const util::DateTime t = measEngine->getObsTime();
    epoch.year = t.date().year();
    epoch.month = t.date().month();
    epoch.day = t.date().day();
    // Cut to whole ms; the guard keeps a binary fraction just below a whole ms from losing it.
    epoch.msOfDay = static_cast<int32_t>(t.time().toSecondOfDay() * 1000.0 + 1e-6);
    epoch.towMs = static_cast<int32_t>(util::GpsWeekSecond::fromDateTime(t).second() * 1000.0 + 1e-6);
}

// Without a record for the current buffer the antenna fields stay as they were. Band 0 takes the
// L1 calibration, any further band the L2 one.
void Receiver::packAntenna(RecState& epoch) const {
    const AntennaRecord* a = bufferIndex >= 0 ? antenna(bufferIndex) : nullptr;
    if (a == nullptr)
        return;
    for (int band = 0; band < rtkstate::kBands; ++band) {
        const double* offset = band == 0 ? a->l1Offset : a->l2Offset;
        const double* pattern = band == 0 ? a->l1Pattern : a->l2Pattern;
        for (int i = 0; i < 3; ++i)
            epoch.antenna.pco[band][i] = offset[i];
        for (int i = 0; i < 19; ++i)
            epoch.antenna.pcv[band][i] = pattern[i];
    }
}

void Receiver::packSvPosForAll(RecState& epoch) const {
    const util::DateTime t = measEngine->getObsTime();
    for (int i = 0; i < epoch.numSat && i < rtkstate::kMaxSat; ++i) {
        SatObsState& s = epoch.sat[i];
        rtkppp::SatId id;
        // Entries that are not valid or cannot be mapped to a satellite identity are passed over;
        // the rest of the epoch is still processed.
        if (!s.valid || s.system >= 12 || !rtkppp::getSatId(s, id))
            continue;
        packSvPos(id.sys, id.number, t, epoch.leapSeconds, s, s.iod);
    }
}

void Receiver::packSvPos(SatSys sys, int number, const util::DateTime& gpsTime, int leapSeconds, SatObsState& sat,
                         int iod) const {
    double range = 0.0;
    int k = 0;
    // The first slot with a nonzero state provides the pseudorange. Without one there is no travel
    // time, and the satellite gets no position.
    while (k < rtkstate::kSlots && sat.prState[k] == 0)
        ++k;
    if (k == rtkstate::kSlots)
        return;
    range = sat.pr[k];
    if (!ephemeris || !ephemeris->isDataAvailable(sys, number))
        return;
    SvPosDataOut out;
    // Range over the speed of light is the signal's travel time, about 0.07 s for 21000 km. On a
    // nonzero status nothing is written to the satellite.
    if (svPos(sys, number, gpsTime, leapSeconds, range / kSpeedOfLight, out, iod) != 0)
        return;
    writeSvPos(out, sat);
}

int Receiver::svPosBroadcast(SatSys sys, int number, const util::DateTime& t, int scale, SvPosDataOut& out,
                             int iod) const {
    return svPosClock(sys, number, t, scale, 0.0, RcvTimeScales::getGPS_UTC(), out, iod);
}

int Receiver::svPosClock(SatSys sys, int number, const util::DateTime& t, int scale, double travelTime,
                         int leapSeconds, SvPosDataOut& out, int iod) const {
    // Cleared before the first return, so a caller reusing the same output does not see these two
    // from an earlier satellite.
    out.clkExtra = 0.0;
    out.extraFlag = false;
    if (!ephemeris || !ephemeris->isDataAvailable(sys, number))
        return 1;
    const int own = ephemeris->timeScale(sys);
    // The ephemeris is evaluated in its system's own scale; the conversion is skipped if the
    // caller's time is already in it.
    const util::DateTime receive = scale == own ? t : time2time(t, scale, own, leapSeconds);
    return svPosAtEmission(*ephemeris, sys, number, receive, travelTime, out, iod);
}

int Receiver::svPos(SatSys sys, int number, const util::DateTime& gpsTime, int leapSeconds, double travelTime,
                    SvPosDataOut& out, int iod) const {
    return svPosClock(sys, number, gpsTime, GPS, travelTime, leapSeconds, out, iod);
}

// hasActual has to be set before getRoverMeasTime is called, since that returns -1 until it is.
void Receiver::setActualTime(const util::DateTime& t) {
    actual = t;
    hasActual = true;
    // The base decoder completes the GPS time of GLONASS-only epochs from the rover's.
    measEngine->setRoverGpsTime(getRoverMeasTime(CpdSv::GPS));
}

int Receiver::leapSecond() const { return RcvTimeScales::getGPS_UTC(); }

// Works by shifting towards GPS time and from there to the target. With 18 leap seconds, BeiDou to
// UTC gives +14 - 18 = -4 s, and UTC to BeiDou gives 18 - 14 = +4 s.
util::DateTime Receiver::time2time(const util::DateTime& t, int from, int to, int leapSeconds) {
    if (from == to)
        return t;
    util::DateTime r = t;
    if (from == BeiDou)
        r = r.addSeconds(kBeidouLag);
    // Galileo and NavIC count as equal to GPS time here, and BeiDou does too once its 14 s are
    // added. From this point the source can only be GPS, UTC or GLONASS, the scales toGps handles.
    if (from == Galileo || from == NavIC || from == BeiDou) {
        if (to == Galileo || to == NavIC)
            return r;
        from = GPS;
    }
    if (to == Galileo || to == NavIC)
        return r.addSeconds(toGps(from, leapSeconds));
    if (to == BeiDou)
        return r.addSeconds(toGps(from, leapSeconds) - kBeidouLag);
    if (from == to)
        return r;
    // Between GPS, UTC and GLONASS: through GPS time.
    double fromGps = 0.0;
    if (to == GLONASS)
        fromGps = kHours3 - leapSeconds;
    else if (to == UTC)
        fromGps = -leapSeconds;
    return r.addSeconds(toGps(from, leapSeconds) + fromGps);
}

bool Receiver::getGloFreq(int slot, int& frequencyNumber) const {
    return ephemeris && ephemeris->getGloFreq(slot, frequencyNumber);
}

// Numbers noted by updateUsedGlo take precedence over the ephemeris store; 0 comes back if there
// is no store either.
int Receiver::getUsedGloNum(int frequencyNumber) const {
    const auto it = usedGloNum.find(frequencyNumber);
    if (it != usedGloNum.end())
        return it->second;
    return ephemeris ? ephemeris->getGloNum(frequencyNumber) : 0;
}

void Receiver::updateUsedGlo(const std::vector<int>& slots) {
    for (int slot : slots) {
        if (!ephemeris)
            return;
        int k = 0;
        // The map is keyed by frequency number, which two GLONASS satellites can share. If slots 3
        // and 7 both have number 5, the later one in the list stays. Entries from earlier calls
        // remain until overwritten.
        if (ephemeris->getGloFreq(slot, k))
            usedGloNum[k] = slot;
    }
}

// An index outside 0 to 3 is ignored here and reads as off in isUseSignal; all four switches start
// off.
void Receiver::setUseSignal(int signal, bool on) {
    if (signal >= 0 && signal < 4)
        useSignal[signal] = on;
}

bool Receiver::isUseSignal(int signal) const { return signal >= 0 && signal < 4 && useSignal[signal]; }

const AntennaRecord* Receiver::antenna(int bufferIndex) const {
    const auto it = antennas.find(bufferIndex);
    return it == antennas.end() ? nullptr : &it->second;
}

// An interface set through setModuleInterface wins; otherwise the first registered subsystem that
// implements the interface is taken, searched anew on each call. Throws if there is none, and
// setAntennaByType lets that exception through.
MosaicControllerIF& Receiver::module() const {
    if (moduleOverride)
        return *moduleOverride;
    for (auto& subsystem : Poco::Util::Application::instance().subsystems())
        if (auto* m = dynamic_cast<MosaicControllerIF*>(subsystem.get()))
            return *m;
    throw Poco::NotFoundException("The subsystem has not been registered", "MosaicControllerIF");
}

// Reads the module's reply line by line into a local record and stores it only at the end, so a
// failed request or an unreadable number leaves the buffer's previous calibration in place.
bool Receiver::setAntennaByType(int bufferIndex, const char* name) {
    const auto known = antennas.find(bufferIndex);
    // The same type already held for this buffer needs no new exchange with the module.
    if (known != antennas.end() && std::strcmp(known->second.name, name) == 0)
        return true;
    if (!sendableName(name)) {
        if (refusedNames.insert(name).second)
            DebugLogger::getInstance().getLogger("Receiver").error(
                "antenna type of base buffer " + std::to_string(bufferIndex) +
                " not asked of the module: the name holds a quote or a byte that is not printable ASCII");
        return false;
    }
    AntennaRecord record;
    // At most 20 characters go into the 24-byte zeroed array, so the name stays terminated.
    std::strncpy(record.name, name, 20);

    std::vector<std::string> lines;
    if (module().sendMsg(std::string("lai,\"") + name + "\"", lines, false) != 0)
        return false;

    // Band being read (0 L1, 1 L2), its offsets and its pattern by angle.
    static const char* const kOpen[2] = {"<L1>", "<L2>"};
    static const char* const kClose[2] = {"</L1>", "</L2>"};
    int band = 0;
    double offsets[3] = {};
    std::map<int, double> pattern;
    for (const std::string& line : lines) {
        if (line.find("offset") != std::string::npos) {
            const std::vector<std::string> pieces = vccommon::tokenize_path(line, "\"");
            // Splitting at the quotes puts the three quoted values at pieces 1, 3 and 5, as in
            // a="1" b="2" c="3", hence at least six pieces.
            if (pieces.size() < 6)
                return false;
            for (int i = 0; i < 3; ++i)
                if (!readDouble(pieces[1 + 2 * i], offsets[i]))
                    return false;
        } else if (line.find("phase") != std::string::npos) {
            const std::vector<std::string> pieces = vccommon::tokenize_path(line, "\"");
            int angle = 0;
            double value = 0.0;
            if (pieces.size() < 4 || !readInt(pieces[1], angle) || !readDouble(pieces[3], value))
                return false;
            // A repeated angle overwrites the earlier value.
            pattern[angle] = value;
        } else {
            for (int b = 0; b < 2; ++b) {
                // An opening tag starts the band afresh, so values of the previous band cannot
                // leak into it.
                if (line.find(kOpen[b]) != std::string::npos) {
                    band = b;
                    pattern.clear();
                    offsets[0] = offsets[1] = offsets[2] = 0.0;
                } else if (line.find(kClose[b]) != std::string::npos && band == b) {
                    double* offset = b == 0 ? record.l1Offset : record.l2Offset;
                    double* values = b == 0 ? record.l1Pattern : record.l2Pattern;
                    for (int i = 0; i < 3; ++i)
                        offset[i] = offsets[i];
                    for (int i = 0; i < 19; ++i) {
                        // Index i stands for 5 * i degrees, so 45 degrees lands at index 9. Angles
                        // off this grid are dropped, and grid angles missing from the reply keep
                        // the record's present value, zero at first.
                        const auto it = pattern.find(5 * i);
                        if (it != pattern.end())
                            values[i] = it->second;
                    }
                }
            }
        }
    }
    antennas[bufferIndex] = record;
    return true;
}
