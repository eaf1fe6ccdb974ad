#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/BrandelSubsystem.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "sbfSubsystem/CorrectionSink.h"

class SvEphManager;
namespace RTCMv3 {
class Notification;
}
namespace util {
class Date;
class DateTime;
}

// Position status of the receiver, shown by the position status light.
struct PosStatus {
    enum Value : int {
        eNoSatTracking = 0,
        eSatTrackingNoSolution = 1,
        eSatTrackingPoorSolution = 2,
        eSatTrackingGoodSolution = 3,
    };
    // From the number of locked satellites and the solution-type code.
    static Value getPosStatus(unsigned int lockedSatellites, unsigned char solutionType);
};

class PositioningCorrectionSubsystem : public BrandelSubsystem, public CorrectionSink {
public:
    PositioningCorrectionSubsystem();
    const char* name() const override;
    // Takes the position status from every XS message the SBF converters publish.
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // Called on the SBF converter thread for every published XS.
    void setPosStatus(unsigned int lockedSatellites, unsigned char solutionType);
    PosStatus::Value posStatus() const { return static_cast<PosStatus::Value>(_posStatus.load()); }
    // Pattern of the position status light: 1 not tracking, 2 no solution, 5 poor, 3 valid, 0 off.
    int ledPattern() const { return _ledPattern.load(); }

    // Lets the ephemeris store pick the issues valid around an epoch (GPS date and ms of day), for
    // every system in the time scale of its ephemerides.
    static void approximationSvManager(const util::Date& date, int msOfDay, int8_t leapSeconds,
                                       const std::shared_ptr<SvEphManager>& store);
    // A GPS time in the scale in which the store counts a system's ephemerides.
    static util::DateTime ephemerisTime(const SvEphManager& store, const util::DateTime& gps, int leapSeconds,
                                        int sys);

    // The L-band receiver and the correction service's configuration (for the set commands).
    LBAND::LBandReceiver* getLBandReceiver() { return &_lband; }
    LBAND::VeriposService* getVeriposService() { return &_veripos; }
    // The corrections the module echoes, for the receiver's own engines. Until those engines are
    // built here the frames are only counted.
    void decodeRtcm2(const unsigned char* data, std::size_t size) override;
    void decodeRtcm3(const unsigned char* data, std::size_t size) override;
    // Whether a base's outgoing RTCM 3 frame is held back by the base-integrity check. There is no
    // base-integrity engine yet, so nothing is.
    bool isRtcm3Blocked(const RTCMv3::Notification&) const { return false; }
    std::uint64_t rtcm2Frames() const { return _rtcm2Frames.load(); }
    std::uint64_t rtcm3Frames() const { return _rtcm3Frames.load(); }
    // The engines' correction inputs. Until the engines are built here nothing feeds them, so
    // they are the records last given to setDataLinks (none at start).
    std::vector<DataLink> getDataLinks(unsigned msOfWeek, unsigned week) override;
    void setDataLinks(std::vector<DataLink> links);

    // The automatic base's averaging engine; none until the automatic base runs here.
    AutoSeedEngine* getAutoSeed() { return _autoSeed.get(); }

    // The own RTK engine's parameter set and the two PPP engines' parameter objects.
    RtkConfigManager* getRtkConfigManager() { return &_rtkConfig; }
    ppp::PppParams* getPppRoverTolkControl() { return &_pppRover; }
    ppp::PppParams* getPppBaseTolkControl() { return &_pppBase; }

    // The laser height aid. Its engine is not built here: the transmitter in use is 0, a new
    // selection is only stored in the aid's record and the on/off switch has nothing to stop.
    unsigned getNbeamAid() const { return 0; }
    void updateNbeamMode() {}
    void updateNbeamActiveId(unsigned id) { storeNbeamActiveId(id); }
    static void storeNbeamActiveId(unsigned id);

private:
    // No light driver on this board layer yet: the pattern is kept for whoever shows it.
    void setLed(PosStatus::Value status);

    std::atomic<int> _posStatus{-1};
    std::atomic<int> _ledPattern{0};
    LBAND::QuorLBandReceiver _lband;
    LBAND::VeriposService _veripos;
    std::unique_ptr<AutoSeedEngine> _autoSeed;
    RtkConfigManager _rtkConfig;
    ppp::PppRoverParams _pppRover;
    ppp::PppBaseParams _pppBase;
    std::atomic<std::uint64_t> _rtcm2Frames{0};
    std::atomic<std::uint64_t> _rtcm3Frames{0};
    std::mutex _statusMutex;
    std::vector<DataLink> _dataLinks;
};
