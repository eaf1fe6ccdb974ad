#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "mathlib/3dUtil.h"

class pppLibInterface;
struct pppEngineParams;
namespace Poco {
class Logger;
}

namespace ppp {

class RecState;
class PppParams;
class PppRoverParams;
class PppBaseParams;
class EphUtils;

// What the outputs read of an engine's newest solution.
struct PppSolution {
    bool valid = false;
    bool fixed = false;
    int solutionType = 0;  // the engine's type: 8 fixed, 9 and 11 float
    Vect3d position;       // ECEF, m (the fixed one when fixed)
    Vect3d velocity;       // m/s
    double covariance[4][4] = {};  // ECEF position and clock (x, y, z, clock), m^2
    // Dilutions of precision of the engine's geometry (north, east, up and clock); 0 when absent.
    double pdop = 0.0, tdop = 0.0, hdop = 0.0, vdop = 0.0;
    int16_t wn = -1;               // epoch of the solution, GPS
    int32_t towMs = -1;
    int used = 0;
    // Used satellites by system as the engine codes them: GPS, GLONASS, SBAS, Galileo, BeiDou, QZSS.
    int usedBySystem[6] = {};
    // The satellites the engine looked at, by system code and number, and whether each was used.
    struct Satellite {
        signed char system = -1;
        std::uint8_t number = 0;
        bool used = false;
    };
    static constexpr int kSatellites = 70;
    Satellite satellites[kSatellites];
    int satelliteCount = 0;
    int64_t gpsMs() const { return wn < 0 ? -1 : int64_t{wn} * 604800000LL + towMs; }
};

// One PPP engine: its library object and the worker thread "PPP slow task" that runs it. The SBF side
// puts epochs into a one-epoch slot (the newest is kept, an epoch overwritten unread counts as
// dropped); the worker takes them in the library's calling order and publishes the solution.
class PppEngine {
  public:
    virtual ~PppEngine();
    PppEngine(const PppEngine&) = delete;
    PppEngine& operator=(const PppEngine&) = delete;

    void start();
    void stop();

    // An epoch with the receiver clock offset (s) and velocity (ECEF, m/s) at GPS week and ms. Epochs
    // nearer than the period to the last one taken are passed over (false).
    bool putEpoch(const RecState& epoch, double clockOffset, const Vect3d& velocity, int16_t wn, int32_t towMs);
    // Runs one epoch on the calling thread (the worker's step; tests call it directly).
    void process(const RecState& epoch, double clockOffset, const Vect3d& velocity, int16_t wn, int32_t towMs);

    bool solution(PppSolution& out) const;
    bool isOn() const;
    int source() const;
    std::uint64_t processed() const { return _processed.load(); }
    std::uint64_t dropped() const { return _dropped.load(); }
    // Epochs passed over: nearer than the period, without an approximate position, or (the base)
    // before the rover's week was known.
    std::uint64_t skipped() const { return _skipped.load(); }
    void countSkipped() { ++_skipped; }
    // True once the slot is empty and no epoch is running (tests).
    bool idle() const;

  protected:
    PppEngine(PppParams& params, const EphUtils& eph, const char* name, Poco::Logger& logger);
    // Called on the worker after each solution.
    virtual void solved(const PppSolution&) {}
    Poco::Logger& logger() const { return _logger; }
    const char* name() const { return _name; }

  private:
    void registerCallbacks();
    void work();

    PppParams& _params;
    const EphUtils& _eph;
    const char* _name;
    Poco::Logger& _logger;
    // Declared in the reverse of their teardown: the thread stops before the library goes.
    std::unique_ptr<pppLibInterface> _lib;
    std::unique_ptr<pppEngineParams> _settings;
    std::unique_ptr<RecState> _slot;
    std::unique_ptr<RecState> _work;
    struct SlotExtra {
        double clock = 0.0;
        Vect3d velocity;
        int16_t wn = -1;
        int32_t towMs = -1;
    } _slotExtra, _workExtra;
    mutable std::mutex _slotMutex;
    std::condition_variable _wake;
    bool _full = false;
    bool _running = false;
    bool _stop = false;
    std::thread _thread;
    int64_t _lastTakenMs = -1;
    int64_t _dropLogMs = -1;
    std::uint64_t _dropsLogged = 0;

    mutable std::mutex _solutionMutex;
    PppSolution _solution;
    std::atomic<std::uint64_t> _processed{0};
    std::atomic<std::uint64_t> _dropped{0};
    std::atomic<std::uint64_t> _skipped{0};
};

// The rover's engine: its solution replaces the module's in the outputs.
class PppRoverEngine : public PppEngine {
  public:
    PppRoverEngine(PppRoverParams& params, const EphUtils& eph, Poco::Logger& logger);
};

// The base's engine on the base station's epochs: estimates the base position; logged once a minute.
class PppBaseEngine : public PppEngine {
  public:
    PppBaseEngine(PppBaseParams& params, const EphUtils& eph, Poco::Logger& logger);

  protected:
    void solved(const PppSolution& s) override;

  private:
    int64_t _lastLogMs = -1;
};

}  // namespace ppp
