#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>

#include "ephemeris/SvManager.h"
#include "positioningCorrectionSubsystem/cpd/SsrStorage.h"

// The SSR corrections of one correction stream, as the RTCM 3 client hands them over, and the
// precise satellite states the PPP engines ask of them. Written on the corrections thread, read by
// the engines: one reader-writer lock guards everything.
namespace vps {

class SsrStorage : public ISsrStorage {
  public:
    // Orbit and clock older than this (s) are not used; the high-rate clock ages faster.
    static constexpr double kMaxOrbitClockAge = 90.0;
    static constexpr double kMaxHighRateAge = 10.0;
    // clearCorrection drops an absent satellite whose last orbit or clock is this old (s).
    static constexpr int kClearAge = 100;
    static constexpr double kAbsent = -10000.0;

    struct Orbit {
        int32_t timeMs = -1;  // reference time, ms of day; -1 none
        uint16_t solutionId = 0;
        uint16_t iode = 0;
        uint32_t iodCrc = 0;
        double value[6] = {};  // radial, along, cross (m), their rates (m/s)
    };
    struct Clock {
        int32_t timeMs = -1;
        uint16_t solutionId = 0;
        double c0 = 0.0, c1 = 0.0, c2 = 0.0;  // m, m/s, m/s^2
    };
    struct Value {
        int32_t timeMs = -1;
        double value = 0.0;
    };
    struct Satellite {
        Orbit orbit;
        Clock clock;
        Value highRate;
        Value ura;
        CodeBiasSlot codeBias[8];
        int32_t codeBiasMs = -1;
        PhaseBiasSlot phaseBias[8];
        int32_t phaseBiasMs = -1;
        int32_t lastMs = -1;  // last orbit or clock update
    };

    // A satellite's corrected state at one time.
    struct PreciseSat {
        double position[3] = {};  // ECEF, m
        double velocity[3] = {};  // m/s
        double clock = 0.0;       // s, broadcast with its relativistic term, plus the correction
        double clockDrift = 0.0;  // s/s, broadcast
        double broadcastClock = 0.0;  // s, broadcast with its relativistic term
        int iod = -1;
        double ura = 0.0;  // m, 0 unknown
    };

    // The correction terms evaluated at second of day `todS` (the stream's time scale): orbit
    // radial, along, cross (m), clock (m). False when orbit or clock is missing, stale or of
    // different solutions.
    struct Terms {
        double orbit[3] = {};
        double clock = 0.0;
        uint16_t iode = 0;
        uint32_t iodCrc = 0;
    };

    SsrStorage() = default;
    ~SsrStorage() override = default;
    SsrStorage(const SsrStorage&) = delete;
    SsrStorage& operator=(const SsrStorage&) = delete;

    void update(int32_t timeMs, uint16_t solutionId, tSvType sys, unsigned kind, int count, const UpdData* entries,
                uint8_t last) override;
    void clearCorrection(int32_t timeS, tSvType sys, const uint8_t* present, int count) override;
    void updatePcv(tSvType sys, uint8_t sat, tPCVFrequencyId frequency, const VeriposPCV& pcv) override;

    bool terms(tSvType sys, int sat, double todS, Terms& out) const;
    // The broadcast state of the issue the orbit correction names (current or previous) at `ephSeconds`
    // (time of week, of day for GLONASS, in the system's scale; GLONASS satellites by channel as
    // the manager keys them), corrected with the terms at `todS`.
    bool preciseSat(SvManager& manager, tSvType sys, int sat, double ephSeconds, double todS, PreciseSat& out) const;
    // Stored biases (m, as the stream gives them); they never age.
    bool codeBias(tSvType sys, int sat, int slot, float& value) const;
    bool phaseBias(tSvType sys, int sat, int slot, PhaseBiasSlot& out) const;
    // Satellite antenna phase-centre variation (mm) at a nadir angle (rad), linear between the
    // table's points; false without a table.
    bool satPcv(tSvType sys, int sat, tPCVFrequencyId frequency, double nadir, double& mm) const;

    // Satellites with an orbit or clock correction held, of one system.
    int satellites(tSvType sys) const;
    bool holds(tSvType sys, int sat) const;
    std::unique_ptr<Satellite> copy(tSvType sys, int sat) const;
    // The last compact-SSR grid and STEC records per network (copies), null when none.
    std::unique_ptr<RTCM3_Decoder::CSSR_GRID> grid(int networkId) const;
    std::unique_ptr<RTCM3_Decoder::CSSR_STEC> stec(int networkId) const;
    void clear();

    // t - reference (s), wrapped into half a day either side.
    static double elapsed(double todS, int32_t referenceMs);

  private:
    using Key = std::pair<int, int>;  // system, satellite
    struct Pcv {
        VeriposPCV table;
    };
    mutable std::shared_mutex _mutex;
    std::map<Key, Satellite> _sats;
    std::map<std::pair<Key, int>, Pcv> _pcv;
    std::map<int, std::unique_ptr<RTCM3_Decoder::CSSR_GRID>> _grids;
    std::map<int, std::unique_ptr<RTCM3_Decoder::CSSR_STEC>> _stecs;

    void apply(Satellite& s, int32_t timeMs, uint16_t solutionId, unsigned kind, const UpdData& u);
    bool termsLocked(const Satellite& s, double todS, Terms& out) const;
};

}  // namespace vps
