#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"

#include <cmath>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "positioningCorrectionSubsystem/pppEngine/EphUtils.h"
#include "pppLibInterface.h"
#include "pppRecState.h"

namespace ppp {

namespace {

constexpr int64_t kMinuteMs = 60000;
constexpr int64_t kWeekMs = 604800000LL;

}  // namespace

PppEngine::PppEngine(PppParams& params, const EphUtils& eph, const char* name, Poco::Logger& logger)
    : _params(params),
      _eph(eph),
      _name(name),
      _logger(logger),
      _lib(std::make_unique<pppLibInterface>()),
      _settings(std::make_unique<pppEngineParams>()),
      _slot(std::make_unique<RecState>(true, false)),
      _work(std::make_unique<RecState>(true, false)) {
    _slot->reset(false);
    _work->reset(false);
    registerCallbacks();
}

PppEngine::~PppEngine() { stop(); }

void PppEngine::registerCallbacks() {
    // The troposphere and satellite PCV answers follow the parameter object's switches at each call.
    _lib->regTropo([this](double time, int day, const Vect3d& geodetic, double elevation, double& delay) {
        return _params.tropo() && _eph.getTropo(_params.source(), time, day, geodetic, elevation, delay);
    });
    _lib->regTropoQual([this](float& quality) { return _eph.getTropoQual(_params.source(), quality); });
    _lib->regIono([this](int, double time, unsigned char system, int satellite, double& value, bool& isStec) {
        isStec = true;
        return _eph.getCssrIono(_params.source(), time, system, satellite, value);
    });
    _lib->regIonoQual([this](unsigned char system, int satellite, float& sigma) {
        return _eph.getCssrIonoQual(_params.source(), system, satellite, sigma);
    });
    _lib->regSatPCV([this](unsigned char system, int satellite, double nadir, int band, double& pcv) {
        pcv = 0.0;
        return _params.satPcv() && _eph.getSatPCV(_params.source(), system, satellite, nadir, band, pcv);
    });
}

void PppEngine::start() {
    std::lock_guard<std::mutex> lock(_slotMutex);
    if (_thread.joinable())
        return;
    _stop = false;
    _thread = std::thread([this] { work(); });
    DebugLogger::logStdThreadId(_thread, "PPP slow task", __FILE__, __LINE__);
}

void PppEngine::stop() {
    {
        std::lock_guard<std::mutex> lock(_slotMutex);
        _stop = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

bool PppEngine::isOn() const { return _params.isOn(); }

int PppEngine::source() const { return _params.source(); }

bool PppEngine::idle() const {
    std::lock_guard<std::mutex> lock(_slotMutex);
    return !_full && !_running;
}

bool PppEngine::putEpoch(const RecState& epoch, double clockOffset, const Vect3d& velocity, int16_t wn,
                         int32_t towMs) {
    const int64_t t = int64_t{wn} * kWeekMs + towMs;
    const int period = _params.params().slowTaskPeriod;
    std::uint64_t dropsToLog = 0;
    {
        std::lock_guard<std::mutex> lock(_slotMutex);
        // Spaced by the period in epoch time; a step back in time starts the spacing again.
        if (_lastTakenMs >= 0 && t >= _lastTakenMs && t - _lastTakenMs < period) {
            ++_skipped;
            return false;
        }
        _lastTakenMs = t;
        if (_full)
            ++_dropped;
        *_slot = epoch;
        _slotExtra = {clockOffset, velocity, wn, towMs};
        _full = true;
        if (_dropLogMs < 0 || t < _dropLogMs || t - _dropLogMs >= kMinuteMs) {
            dropsToLog = _dropped.load() - _dropsLogged;
            _dropsLogged = _dropped.load();
            _dropLogMs = t;
        }
    }
    _wake.notify_one();
    if (dropsToLog > 0)
        _logger.warning(fmt::format("{} PPP engine: {} epochs dropped in the last minute (the slow task was busy)",
                                    _name, dropsToLog));
    return true;
}

void PppEngine::work() {
    std::unique_lock<std::mutex> lock(_slotMutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stop || _full; });
        if (_stop)
            return;
        *_work = *_slot;
        _workExtra = _slotExtra;
        _full = false;
        _running = true;
        lock.unlock();
        try {
            process(*_work, _workExtra.clock, _workExtra.velocity, _workExtra.wn, _workExtra.towMs);
        } catch (const std::exception& e) {
            _logger.error(fmt::format("{} PPP epoch failed: {}", _name, e.what()));
        }
        lock.lock();
        _running = false;
    }
}

void PppEngine::process(const RecState& epoch, double clockOffset, const Vect3d& velocity, int16_t wn,
                        int32_t towMs) {
    pppLibInterface& lib = *_lib;
    const bool changed = _params.takeChanged(*_settings);
    if (_params.takeFullReset())
        lib.fullReset();
    if (lib.epochsProcessed() == 0) {
        // The engine starts from the receiver's own position; without one the epoch waits.
        if (!epoch.position.valid) {
            ++_skipped;
            std::lock_guard<std::mutex> lock(_solutionMutex);
            _solution = PppSolution{};
            return;
        }
        lib.setRoverPosition(epoch.position.position);
        lib.importSettings(*_settings);
    } else if (changed) {
        lib.importSettings(*_settings);
    }
    lib.setInputSource(_settings->correctionSource);
    lib.importExtRoverMeasurements(epoch, clockOffset, velocity);
    lib.run();
    ++_processed;

    PppSolution s;
    s.wn = wn;
    s.towMs = towMs;
    const pppTask::Solution& S = lib.pppSolution();
    if (lib.hasValidPPPSolution() && S.valid) {
        s.fixed = S.fixed;
        s.position = S.fixed ? S.fixedPosition : S.position;
        s.velocity = S.velocity;
        s.solutionType = S.solutionType;
        s.valid = std::isfinite(s.position.x) && std::isfinite(s.position.y) && std::isfinite(s.position.z);
        // Rows and columns x, y, z, clock.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                s.covariance[i][j] = S.positionCovariance(i, j);
        // North, east, up and clock of the unit-weight geometry.
        const Matrix3& D = S.localDop;
        const double nn = D(0, 0), ee = D(1, 1), uu = D(2, 2), tt = D(3, 3);
        if (nn >= 0.0 && ee >= 0.0 && uu >= 0.0 && tt >= 0.0 && std::isfinite(nn + ee + uu + tt)) {
            s.pdop = std::sqrt(nn + ee + uu);
            s.hdop = std::sqrt(nn + ee);
            s.vdop = std::sqrt(uu);
            s.tdop = std::sqrt(tt);
        }
        for (int k = 0; k < S.usedCount && k < pppTask::Solution::USED_CAPACITY; ++k) {
            const auto& u = S.usedSatellites[k];
            if (s.satelliteCount < PppSolution::kSatellites && u.number > 0 && u.number < 256)
                s.satellites[s.satelliteCount++] = {u.systemCode, static_cast<std::uint8_t>(u.number), u.used != 0};
            if (u.used == 0)
                continue;
            ++s.used;
            if (u.systemCode >= 0 && u.systemCode < 6)
                ++s.usedBySystem[static_cast<int>(u.systemCode)];
        }
    }
    {
        std::lock_guard<std::mutex> lock(_solutionMutex);
        _solution = s;
    }
    solved(s);
}

bool PppEngine::solution(PppSolution& out) const {
    std::lock_guard<std::mutex> lock(_solutionMutex);
    out = _solution;
    return out.valid;
}

PppRoverEngine::PppRoverEngine(PppRoverParams& params, const EphUtils& eph, Poco::Logger& logger)
    : PppEngine(params, eph, "Rover", logger) {}

PppBaseEngine::PppBaseEngine(PppBaseParams& params, const EphUtils& eph, Poco::Logger& logger)
    : PppEngine(params, eph, "Base", logger) {}

void PppBaseEngine::solved(const PppSolution& s) {
    // No output reads the base estimate: it goes to the log once a minute, at the shipped level.
    const int64_t t = s.gpsMs();
    if (!s.valid || (_lastLogMs >= 0 && t >= _lastLogMs && t - _lastLogMs < kMinuteMs))
        return;
    _lastLogMs = t;
    logger().notice(fmt::format("Base PPP position {:.4f} {:.4f} {:.4f} (type {}, {} satellites)", s.position.x,
                                s.position.y, s.position.z, s.solutionType, s.used));
}

}  // namespace ppp
