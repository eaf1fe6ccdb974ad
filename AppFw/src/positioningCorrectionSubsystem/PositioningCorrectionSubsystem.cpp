#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"

#include <mutex>
#include <string>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvEphManager.h"
#include "loggers/DebugLogger.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "sbfSubsystem/converters/SbfConverterXS.h"

PosStatus::Value PosStatus::getPosStatus(unsigned int lockedSatellites, unsigned char solutionType) {
    if (lockedSatellites == 0)
        return eNoSatTracking;
    if (solutionType == 0)
        return eSatTrackingNoSolution;
    if (solutionType == 4 || solutionType == 13)
        return eSatTrackingGoodSolution;
    return eSatTrackingPoorSolution;
}

PositioningCorrectionSubsystem::PositioningCorrectionSubsystem() = default;

const char* PositioningCorrectionSubsystem::name() const { return "PositioningCorrectionSubsystem"; }

void PositioningCorrectionSubsystem::initialize(Poco::Util::Application&) {
    _lband.load(ConfigUtil::getInstance());
    // Once, at start: later saves write the record back, so it must hold the stored values.
    loadParams(NBeamParams, &Poco::Logger::get("PositioningCorrectionSubsystem"));
    nbeam::setAidSource([this] { return getNbeamAid(); });
    _rtkConfig.loadParams();
    positioning::setParamObjects({&_rtkConfig, &_pppRover, &_pppBase});
    SbfConverterXS::setPosStatusSink(
        [this](unsigned int locked, unsigned char solutionType) { setPosStatus(locked, solutionType); });
}

void PositioningCorrectionSubsystem::storeNbeamActiveId(unsigned id) {
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    NBeamParams.id = static_cast<std::uint8_t>(id);
}

void PositioningCorrectionSubsystem::uninitialize() {
    nbeam::setAidSource(nullptr);
    positioning::setParamObjects({});
    SbfConverterXS::setPosStatusSink(nullptr);
}

void PositioningCorrectionSubsystem::setPosStatus(unsigned int lockedSatellites, unsigned char solutionType) {
    const PosStatus::Value status = PosStatus::getPosStatus(lockedSatellites, solutionType);
    _posStatus.store(status);
    setLed(status);
}

void PositioningCorrectionSubsystem::setLed(PosStatus::Value status) {
    int pattern = 0;
    switch (status) {
        case PosStatus::eNoSatTracking:
            pattern = 1;
            break;
        case PosStatus::eSatTrackingNoSolution:
            pattern = 2;
            break;
        case PosStatus::eSatTrackingPoorSolution:
            pattern = 5;
            break;
        case PosStatus::eSatTrackingGoodSolution:
            pattern = 3;
            break;
    }
    if (_ledPattern.exchange(pattern) == pattern)
        return;
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("PositioningCorrectionSubsystem");
    if (logger.debug())
        logger.debug("Position status light pattern " + std::to_string(pattern));
}

void PositioningCorrectionSubsystem::approximationSvManager(const util::Date& date, int msOfDay, int8_t leapSeconds,
                                                            const std::shared_ptr<SvEphManager>& store) {
    if (!store)
        return;
    util::Time tod;
    tod.fromMSecondOfDay(msOfDay);
    const util::DateTime gps(date, tod);
    for (int sys = 0; sys < SAT_SYSTEMS; ++sys)
        store->approximation(ephemerisTime(*store, gps, leapSeconds, sys), sys);
}

util::DateTime PositioningCorrectionSubsystem::ephemerisTime(const SvEphManager& store, const util::DateTime& gps,
                                                             int leapSeconds, int sys) {
    // The BeiDou CNAV store counts BeiDou time although its scale says GPS.
    if (sys == SAT_BEIDOU_CNAV)
        return gps.addSeconds(-14.0);
    return rtkppp::getSysTime(gps, leapSeconds, store.timeScale(sys));
}

void PositioningCorrectionSubsystem::decodeRtcm2(const unsigned char*, std::size_t size) {
    if (size > 0)
        ++_rtcm2Frames;
}

void PositioningCorrectionSubsystem::decodeRtcm3(const unsigned char*, std::size_t size) {
    if (size > 0)
        ++_rtcm3Frames;
}

std::vector<DataLink> PositioningCorrectionSubsystem::getDataLinks(unsigned, unsigned) {
    std::lock_guard<std::mutex> lock(_statusMutex);
    return _dataLinks;
}

void PositioningCorrectionSubsystem::setDataLinks(std::vector<DataLink> links) {
    std::lock_guard<std::mutex> lock(_statusMutex);
    _dataLinks = std::move(links);
}
