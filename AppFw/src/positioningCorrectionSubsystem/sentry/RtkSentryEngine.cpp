/*
 * Watches a base station's own position and measurements for trouble, reports each epoch as an
 * RTCM3 message and can hold back correction frames. releaseEpoch does the main work: it compares
 * the current epoch with the last checked one, stores the outcome in result, publishes it for
 * waiting frames and sends the message. blockRtkData is asked per frame and waits briefly for the
 * check of that frame's period. paramMutex guards settings, states and result; holdMutex guards
 * just the published period and request, so frames never wait for the epoch's computation. Where
 * both are needed, paramMutex is taken first.
 */
#include "positioningCorrectionSubsystem/sentry/RtkSentryEngine.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>

#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "app/RtkPacket.h"
#include "config/ConfigUtil.h"
#include "core/EngineParams.h"
#include "correctionsSubsystem/rtcm3/Rtcm3Coder.h"
#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"
#include "ephemeris/SvEphManager.h"
#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "notification/NotificationType.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/SbfNotification.h"

RtkSentryEngine::RtkSentryEngine(const std::shared_ptr<SvEphManager>& store,
                                 std::shared_ptr<zek::NotificationCenter> rtcm3, Poco::Logger& logger)
    : store(store), rtcm3Centre(std::move(rtcm3)), logger(logger), intake(*this, logger) {
    params.brd = 0.03;
    monitor = std::make_unique<Sentry>(monitorParams);
    debugParams = std::make_unique<EngineParams>();
    debugParams->commonReset();
    debugParams->specialReset();
    // Comes last because it works on the members set up above; brd already has its preset of 0.03
    // here.
    updateParams();
}

RtkSentryEngine::~RtkSentryEngine() = default;

// In Poco, level 6 is information and higher numbers are more detailed, so this is true for
// information, debug and trace.
bool RtkSentryEngine::infoOn() const { return logger.getLevel() > 5; }

void RtkSentryEngine::process(SbfNotification* block) {
    if (block != nullptr && block->block)
        process(block->block->data(), block->block->size());
}

void RtkSentryEngine::process(const std::uint8_t* block, std::size_t size) { intake.process(block, size); }

// Tells the configured setting. blockRtkData goes by monitorOn instead, which turns on only with
// the next complete epoch.
bool RtkSentryEngine::isModeOn() const {
    std::lock_guard<std::mutex> lock(paramMutex);
    return params.enabled;
}

RtkSentryEngine::Result RtkSentryEngine::lastResult() const {
    // releaseEpoch fills result under this same lock, so the copy never mixes two epochs.
    std::lock_guard<std::mutex> lock(paramMutex);
    return result;
}

int RtkSentryEngine::checkPeriodMs() const { return periodMs.load(); }

void RtkSentryEngine::rtcm3BaseStidChanged(unsigned short id) {
    std::lock_guard<std::mutex> lock(paramMutex);
    // Takes effect with the next epoch, when releaseEpoch copies it into the state.
    stationId = id;
}

void RtkSentryEngine::updateParams() {
    std::lock_guard<std::mutex> lock(paramMutex);
    if (infoOn())
        logger.information("RtkSentryEngine::updateParams\n");
    ConfigUtil& config = ConfigUtil::getInstance();
    auto failed = [this](const char* key, bool own) {
        logger.error(own ? fmt::format("RtkSentryEngine::updateParams() Failed to read {} from XML.", key)
                         : fmt::format("Failed to read {} from XML.", key));
    };
    if (config.getBool("par.base.sentryblock", holdBackOption) != 0)
        failed("par.base.sentryblock", false);
    bool on = params.enabled;
    if (config.getBool("par.base.sentry", on) == 0) {
        // The request stays set until an epoch takes it up. Switching off and on again between two
        // epochs therefore still causes a reset, although the setting ends where it began.
        params.resetRequest = params.resetRequest || (on != params.enabled);
        params.enabled = on;
        if (!on) {
            // Frames pass at once from now on.
            monitorParams.enabled = false;
            monitorOn = false;
        }
    } else {
        failed("par.base.sentry", false);
    }
    if (config.getInt("par.base.sentryto", params.timeoutSec) != 0)
        failed("par.base.sentryto", false);
    if (config.getBool("par.base.sentrymvto", params.mvto) != 0)
        failed("par.base.sentrymvto", false);
    if (config.getBool("par.base.sentrycemu", params.cemu) != 0)
        failed("par.base.sentrycemu", false);
    if (config.getDouble("par.base.sentrybrd", params.brd) != 0)
        failed("par.base.sentrybrd", false);
    int period = periodMs.load();
    if (config.getInt("par.base.sentryperiod", period) == 0) {
        // The period divides the time; 0 has no meaning there and counts as one second.
        if (period <= 0) {
            // Logged once for the life of the object, however often the parameters are read again.
            if (!zeroPeriodLogged)
                logger.warning(fmt::format("par.base.sentryperiod {} taken as 1000 ms", period));
            zeroPeriodLogged = true;
            period = 1000;
        }
        periodMs = period;
    } else {
        failed("par.base.sentryperiod", true);
    }
    unsigned id = stationId;
    if (config.getUInt("par.rtcm3.base.stid", id) == 0)
        stationId = static_cast<std::uint16_t>(id);
    else
        failed("par.rtcm3.base.stid", true);
}

void RtkSentryEngine::setDebug(bool on) {
    std::lock_guard<std::mutex> lock(paramMutex);
    // Switching on while a writer exists keeps that writer. The lock keeps releaseEpoch from using
    // the writer while it is being replaced or destroyed.
    if (on && !debug) {
        const std::string path = platform::homeDir() + "/log/sentry.dbg";
        const platform::MadeFolder folder = platform::makeFolder(platform::homeDir() + "/log", 0755);
        if (!folder.line.empty()) {
            Poco::Logger::get("RtkSentryEngine").warning(folder.line);
        }
        debug = std::make_unique<RecStateDebug>(path);
    } else if (!on) {
        debug.reset();
    }
}

bool RtkSentryEngine::getDebug() const {
    std::lock_guard<std::mutex> lock(paramMutex);
    return debug != nullptr;
}

// previous may be null, as it is until a checked epoch with data has been stored. The
// approximation has to run before the positions are filled.
void RtkSentryEngine::fillSvPosAll(RecState& current, RecState* previous) const {
    if (!current.hasData)
        return;
    SbfToRecStateConverter::approximationSvManager(store, current);
    SbfToRecStateConverter::fillSvPosAll(store, current, previous);
}

void RtkSentryEngine::releaseEpoch() {
    std::lock_guard<std::mutex> lock(paramMutex);
    if (infoOn())
        logger.information(fmt::format("RtkSentryEngine::releaseEpoch(sentry={})\n", params.enabled ? "on" : "off"));
    if (!intake.hasPendingPvt() || !intake.hasPendingMeas()) {
        if (infoOn())
            logger.information("Incomplete data\n");
        // Nothing is published on this path, so a frame of a period not yet published waits out
        // its time in blockRtkData and is held back.
        intake.dropPending();
        return;
    }
    currentState.refStationId = static_cast<std::int16_t>(stationId);
    // Position and time are filled for each complete epoch, as the result and the period test
    // below need them. The costlier parts are filled only for an epoch that is checked.
    intake.fillPos(currentState);
    intake.fillMeasTime(currentState);

    const bool changed = params.resetRequest;
    // Copied before the request is cleared, so monitorParams carries resetRequest for this one
    // epoch and the next copy drops it.
    monitorParams = params;
    monitorOn = monitorParams.enabled;
    if (changed)
        params.resetRequest = false;
    monitor->initAlert(currentState.msOfDay);
    // Only epochs on a multiple of the period are checked. With 1000 ms, 43200000 is checked and
    // 43200200 is not.
    if (params.enabled && currentState.msOfDay % periodMs.load() == 0) {
        intake.fillUtc(currentState);
        intake.fillIono(currentState);
        intake.fillMeas(currentState);
        fillSvPosAll(currentState, previousState.hasData ? &previousState : nullptr);
        // The first checked epoch has nothing to be compared with and is just stored. An epoch
        // without data is stored as well, so the one after it is not compared either.
        if (currentState.hasData && previousState.hasData) {
            if (debug) {
                debugParams->holdTolerance = params.brd;
                debug->write("SETS", *debugParams);
                debug->write("OBSR", currentState);
                debug->write("OBSB", previousState);
            }
            // The station is compared with itself, with the earlier epoch as base and the current
            // one as rover. defineAlert gets non-const pointers, so it works on copies and
            // previousState keeps the unaltered epoch.
            baseCopy = previousState;
            roverCopy = currentState;
            monitor->defineAlert(&roverCopy, &baseCopy);
        }
        monitor->updateAlert();
        previousState = currentState;
    }
    intake.dropPending();

    // Counts whole periods of the host's clock, not of receiver time, because blockRtkData derives
    // its index from the frame's timestamp in the same way. With 1000 ms, 5250000 microseconds
    // fall in period 5.
    const std::int64_t period = Poco::Timestamp().epochMicroseconds() / (static_cast<std::int64_t>(periodMs.load()) * 1000);
    result.stationId = static_cast<std::uint16_t>(currentState.refStationId);
    result.epochTime = currentState.msOfDay;
    result.pos[0] = currentState.pos.xyz.x;
    result.pos[1] = currentState.pos.xyz.y;
    result.pos[2] = currentState.pos.xyz.z;
    // Values between -1 and 0 truncate to 0 and so fit the unsigned field. At -1 or below, rms is
    // not written.
    if (currentState.pos.accuracy > -1.0f)
        result.rms = static_cast<std::uint16_t>(currentState.pos.accuracy);
    int level = 15, time = 0, jumps = 0, moves = 0;
    monitor->getAlert(level, time, jumps, moves);
    result.status = static_cast<std::uint8_t>(level);
    result.jumps = static_cast<std::uint16_t>(jumps);
    result.moves = static_cast<std::uint16_t>(moves);
    result.holdBack = holdBackOption && (level == 1 || level == 2);
    {
        std::lock_guard<std::mutex> hold(holdMutex);
        publishedPeriod = period;
        // Period and request are set under one lock, so a waiting frame cannot see a new period
        // together with an old request.
        holdRequest = result.holdBack;
    }
    holdCondition.notify_all();
    currentState.reset(false);
    sendSentryMessage();
}

// Reads result without locking, because releaseEpoch calls it with paramMutex already held.
void RtkSentryEngine::sendSentryMessage() {
    VelcorRtcm3Decoder::SENTRY s;
    s.refStationId = static_cast<std::int16_t>(result.stationId);
    // The message carries whole metres, cut toward zero: -1234567.9 becomes -1234567.
    s.lRx = static_cast<std::int32_t>(std::trunc(result.pos[0]));
    s.lRy = static_cast<std::int32_t>(std::trunc(result.pos[1]));
    s.lRz = static_cast<std::int32_t>(std::trunc(result.pos[2]));
    s.lEpochTime = static_cast<std::uint32_t>(result.epochTime);
    s.uPosRms3D = result.rms;
    s.uAlertStatus = result.status;
    s.uAlertCounterJm = result.jumps;
    s.uAlertCounterMv = result.moves;
    std::vector<std::uint8_t> frame;
    Rtcm3Coder coder;
    coder.buildMessage(s, frame);
    // Without a notification centre or an encoded frame nothing is posted, but the log entry below
    // is still written.
    if (!frame.empty() && rtcm3Centre)
        rtcm3Centre->postNotification(new RTCMv3::Notification(
            util::notification::RTCM3_4091a, std::string(frame.begin(), frame.end()), Poco::Timestamp()));
    if (infoOn())
        logger.information(fmt::format(
            "RtkSentryEngine::sendSentryMessage\n  id:         {}\n  time:       {}\n  status:     {}\n"
            "  pos:        {} {} {}\n  rms:        {}\n  counterJm:  {}\n  counterMv:  {}\n",
            s.refStationId, s.lEpochTime, s.uAlertStatus, s.lRx, s.lRy, s.lRz, s.uPosRms3D, s.uAlertCounterJm,
            s.uAlertCounterMv));
}

// True means the frame is to be held back. With the monitor off it returns at once, without taking
// a lock.
bool RtkSentryEngine::blockRtkData(const MsgNotification& frame) {
    if (!monitorOn.load())
        return false;
    const int period = periodMs.load();
    const std::int64_t index = frame.getTimestamp().epochMicroseconds() / (static_cast<std::int64_t>(period) * 1000);
    std::unique_lock<std::mutex> hold(holdMutex);
    // Measured on the steady clock, so setting the system time cannot stretch or shorten the 50
    // ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    // Fails closed: a period not checked in time holds its frame back.
    if (!holdCondition.wait_until(hold, deadline, [&] { return publishedPeriod >= index; }))
        return true;
    return holdRequest;
}
