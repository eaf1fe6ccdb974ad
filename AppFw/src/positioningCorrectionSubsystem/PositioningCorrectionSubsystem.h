#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "connections/ConnectionTypes.h"
#include "framework/BrandelSubsystem.h"
#include "mosaicCorrectionsSubsystem/CorrectionsPositioningIF.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"
#include "positioningCorrectionSubsystem/output/RtkSolutionSource.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "positioningCorrectionSubsystem/params/RtkConfigManager.h"
#include "sbfSubsystem/CorrectionSink.h"
#include "sbfSubsystem/SbfNotification.h"

class SvEphManager;
class SvManager;
class NAV_Decoder;
class RTCM3_Decoder;
class Rtcm3Client;
class Rtcm3CpdClient;
class SolutionManager;
struct SolutionInfo;
namespace Cpd {
struct Solution;
}
class VelcorRtcm3Decoder;
class RTCM_Decoder;
class RTCM_Client;
class GalileoHasEngine;
class BeiDouB2bEngine;
class NavDataDecoderBds1D;
namespace vps {
class SsrStorage;
}
namespace ppp {
class EphUtils;
class SbfToPppConverter;
class PppEngine;
class PppRoverEngine;
class PppBaseEngine;
class PppSolutionSource;
class RecState;
}
class Receiver;
class RtkUtilsImp;
class RtkApp;
class RecState;
class RecStateSafeBuf;
class RecStateDebug;
class SbfToRecStateConverter;
class SbfPositioningHooks;
class PosRecalculationEngine;
class RtkSentryEngine;
class SysReinitNotification;
class NBeamEngine;
class RvsDataLinkNotify;
class EngineParamsExtended;
namespace UserData {
class DataOut;
}
class MsgSubscriptionManager;
class MosaicControllerIF;
namespace crypt_aes {
struct crypt_context;
}
namespace RTCMv3 {
class Notification;
}
namespace util {
class Date;
class DateTime;
}
namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
class AbstractObserver;
template <class C>
class AutoPtr;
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

// The receiver's own positioning: the module's blocks become rover epochs of the RTK engine, the
// base corrections the module echoes become base epochs, and while `internal` is on the engine's
// fix replaces the module's in the position blocks. The engines are built at initialisation; an
// object that was never initialised (the print tree's stand-in, tests) answers as idle.
class PositioningCorrectionSubsystem : public BrandelSubsystem,
                                       public CorrectionSink,
                                       public CorrectionsPositioningIF,
                                       public RtkSwitches {
public:
    PositioningCorrectionSubsystem();
    ~PositioningCorrectionSubsystem() override;
    const char* name() const override;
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

    // The SBF dispatch thread's hooks, in the order it calls them for every accepted block.
    void posRecalculationToPC(SbfNotification* notification);
    bool isBase();
    void processForBase(SbfNotification* notification);
    void processForRover(SbfNotification* notification);
    SbfNotification::Ptr replaceToRoverSolution(SbfNotification* notification);

    // The L-band receiver and the correction service (for the set and print commands).
    LBAND::QuorLBandReceiver* getLBandReceiver() { return &_lband; }
    LBAND::VeriposService* getVeriposService() { return &_veripos; }
    // RTCM 2 frames the correction service's output gave the RTCM 2 decoder.
    std::uint64_t lbandRtcm2Frames() const { return _lbandRtcm2Frames.load(); }
    // The corrections the module echoes (SBF thread) and, for RTCM 2, the ports' L-band streams.
    // RTCM 2 is taken only while a PPP engine is on.
    void decodeRtcm2(const unsigned char* data, std::size_t size) override;
    void decodeRtcm3(const unsigned char* data, std::size_t size) override;
    void decodeRtcm3(std::string_view frame) {
        decodeRtcm3(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
    }
    // Whether a base's outgoing RTCM 3 frame is held back by the base-integrity check (the
    // publishing thread; waits at most 50 ms for the frame's period to be checked).
    bool isRtcm3Blocked(const RTCMv3::Notification& frame) const;
    std::uint64_t rtcm2Frames() const { return _rtcm2Frames.load(); }
    // RTCM 2 input taken in PPP mode: frames the decoder finished, bytes handed to the L-band service.
    std::uint64_t rtcm2Decoded() const { return _rtcm2Decoded.load(); }
    // Module blocks handed on: HAS pages (source galhas), B2b frames (source beidou), B1C frames
    // the navigation decoder took.
    std::uint64_t hasPages() const { return _hasPages.load(); }
    std::uint64_t b2bFrames() const { return _b2bFrames.load(); }
    std::uint64_t b1cFrames() const { return _b1cFrames.load(); }
    std::uint64_t rtcm2ToLband() const { return _rtcm2ToLband.load(); }
    std::uint64_t rtcm3Frames() const { return _rtcm3Frames.load(); }
    std::uint64_t rtcm3Decoded() const { return _rtcm3Decoded.load(); }
    std::uint64_t slowRuns() const { return _slowRuns.load(); }
    std::uint64_t fastRuns() const { return _fastRuns.load(); }

    // The correction inputs of the own engines: the RTCM 3 input once it has had a message.
    std::vector<DataLink> getDataLinks(unsigned msOfWeek, unsigned week) override;
    // The port whose RTCM 3 input the data-link record names; PORT_NONE switches the record off.
    void updateRtcm3DecoderPort(ConnectionPORTS port);

    // The correction agents' side (any port's thread).
    std::string unpackEncryptedRTCM(std::string_view frame) override;
    void rtcm3MessageReceived() override;
    // The laser sensor's bytes in the "rvs" input mode: to the aid while it is on.
    void decodeRvs(ConnectionPORTS port, std::string_view bytes) override;
    // Switches the sensor data link on for the sensor's port, or off.
    void resetRvsDecoderStatus(bool on, ConnectionPORTS port) override;
    // The sensor link's counts, per message and at each reset of its decoder.
    void updateRvsDecoderStatus(bool valid);
    void resetRvsDecoderStatus();

    // The SSR corrections of the echoed correction stream; null before initialisation.
    vps::SsrStorage* getSsrStorage() { return _ssr.get(); }

    // The PPP engines; none before initialisation.
    ppp::PppRoverEngine* getPppRoverEngine() { return _pppRoverEngine.get(); }
    ppp::PppBaseEngine* getPppBaseEngine() { return _pppBaseEngine.get(); }
    // The module blocks the PPP engines read (client "ppp_internal"), given the correction sources of
    // the engines that are on (none: no blocks), sorted: the raw pages of a signal-borne service
    // only while its source is chosen.
    static std::vector<int> pppBlockTypes(const std::vector<int>& sources);
    // The B1C decoder (checks); null before initialisation.
    const NavDataDecoderBds1D* getB1cDecoder() const { return _b1cDecoder.get(); }
    // Sees every rover epoch the converter hands to the PPP engine (SBF thread; checks).
    void setPppEpochObserver(std::function<void(const ppp::RecState&)> observer) { _pppObserver = std::move(observer); }

    // The automatic base's averaging engine; none before initialisation.
    AutoSeedEngine* getAutoSeed() { return _autoSeed.get(); }
    // The base integrity monitor; none before initialisation.
    RtkSentryEngine* getSentry() { return _sentry.get(); }
    // The monitor's keys re-read (its set handlers), its debug output switched.
    void sentryUpdateParams();
    void sentrySetDebug(bool on);

    // The own RTK engine's parameter set and the two PPP engines' parameter objects.
    RtkConfigManager* getRtkConfigManager() { return &_rtkConfig; }
    ppp::PppParams* getPppRoverTolkControl() { return &_pppRover; }
    ppp::PppParams* getPppBaseTolkControl() { return &_pppBase; }

    // The switch that puts the own RTK solution in place of the module's. Written by the command
    // handlers' thread, read by the SBF thread.
    bool isReplaceRTKmode() const override { return _replaceRtk.load(); }
    void setReplaceRTKmode(bool on) override;
    // Debug packets of every slow run (SETS, OBSR, OBSB) to ~/log/rtk_slow_<date>.dbg.
    void setRtkDebugOutput(bool on) override;
    bool isRtkDebugOutput() const override { return _debugOutput.load(); }

    // The laser height aid (TOLK set handlers' threads): the transmitter in use, the on/off
    // switch, the transmitter selection, the sensor angle correction and the deviation angles.
    unsigned getNbeamAid() const;
    void updateNbeamMode();
    void updateNbeamActiveId(unsigned id);
    static void storeNbeamActiveId(unsigned id);
    void updateNbeamDeviationAngles(bool on);
    void updateNbeamParams();
    NBeamEngine* getNbeamEngine() { return _nbeam.get(); }

    // The module the base antennas are asked of; none: the running application's.
    void setModuleInterface(MosaicControllerIF* module);

    // The module blocks the engine needs while the own fix is on (client "rtk_internal").
    static const std::vector<int>& internalBlockTypes();
    // The module blocks the averaging and the base integrity monitor read (client "base_internal").
    static std::vector<int> baseBlockTypes(bool averaging, bool monitor);

private:
    // Shows the status on the stat LED when it changed, on the calling thread.
    void setLed(PosStatus::Value status);
    void buildEngines();
    void releaseEngines();
    const EngineParamsExtended& engineParams();
    void runFast(RecState& rover);
    void runSlow();
    // The engine's result into the solution record and the block source.
    void takeResult(RtkSolutionSource::Path path, const RecState& state, UserData::DataOut* out);
    void syncInternalSubscription(bool on);
    // Keeps the PPP engines' blocks on the module while one of them is on.
    void syncPppSubscription();
    void feedPppBase(const RecState& base);
    // Keeps the blocks of the running averaging and of the monitor on the module.
    void syncBaseSubscription();
    // A re-initialisation hands a changed RTCM 3 station id to the monitor.
    void onReinit(const Poco::AutoPtr<SysReinitNotification>& notification);
    std::unique_ptr<Poco::AbstractObserver> _reinitObserver;
    std::shared_ptr<zek::NotificationCenter> _systemCentre;
    unsigned _rtcm3Stid = 0;
    int sendModuleCommand(const std::string& command, std::vector<std::string>& reply);
    void updateSolutionMode(const EngineParamsExtended& params);
    // The use of the BeiDou B2I, B2a and B2b signals, as the last engine run's parameters had it.
    bool _b2[3] = {true, true, true};
    // Under the RTK mutex.
    void takeB2Switches(const EngineParamsExtended& params);
    template <class T>
    void putSbfEphRtk(const SbfNotification* notification);
    // The L-band blocks and the once-a-second position of the correction service (SBF thread).
    void lbandBlock(const SbfNotification& notification);
    void lbandPosition(const std::vector<std::uint8_t>& block);
    // The correction service's RTCM 2 output (its decoding thread).
    void decodeLbandRtcm2(const unsigned char* data, unsigned int size);
    // Bytes into the RTCM 2 decoder; the frames it finished.
    std::uint64_t feedRtcm2Decoder(const unsigned char* data, std::size_t size, const char* dropped);
    // The module's raw HAS, B2b and B1C navigation blocks to their engines.
    void feedCorrectionPages(const SbfNotification& notification);

    Poco::Logger& logger() const;
    void loadNbeamParams();
    std::unique_ptr<NBeamEngine> _nbeam;
    std::shared_ptr<RvsDataLinkNotify> _rvsLink;
    Poco::Timestamp _roverStamp;  // of the rover block that started the current RTK epoch
    std::atomic<int> _posStatus{-1};
    std::atomic<int> _ledPattern{0};
    std::atomic<bool> _ledWriteFailing{false};  // the last stat LED write failed; logged once
    bool _initialized = false;
    MosaicControllerIF* _module = nullptr;

    // Declared in the reverse of their teardown: the shared ephemeris store first.
    std::shared_ptr<SvEphManager> _ephShared;
    std::unique_ptr<VelcorRtcm3Decoder> _velcor;
    // Started before the L-band receiver, which takes its decoder as satellite selector.
    LBAND::VeriposService _veripos;
    LBAND::QuorLBandReceiver _lband{*_veripos.getDecoderInterface()};
    LBAND::LBandPositionDriver _lbandDriver{_lband};
    std::unique_ptr<NAV_Decoder> _rtcm2Front;
    std::unique_ptr<RTCM_Client> _rtcm2Client;
    std::unique_ptr<RTCM_Decoder> _rtcm2Kernel;
    std::atomic<std::uint64_t> _lbandRtcm2Frames{0};
    bool _lbandStarted = false;
    bool _lbandPositioned = false;
    std::int64_t _lastLbandSecond = -1;
    std::unique_ptr<SvManager> _svManager;
    std::shared_ptr<NAV_Decoder> _rtcm3Front;
    std::unique_ptr<GalileoHasEngine> _hasEngine;
    std::unique_ptr<BeiDouB2bEngine> _b2bEngine;
    std::unique_ptr<NavDataDecoderBds1D> _b1cDecoder;
    std::atomic<std::uint64_t> _hasPages{0}, _b2bFrames{0}, _b1cFrames{0};
    std::unique_ptr<Receiver> _receiver;
    Rtcm3CpdClient* _cpdClients[1] = {nullptr};
    std::unique_ptr<vps::SsrStorage> _ssr;
    std::unique_ptr<Rtcm3Client> _rtcm3Client;
    std::unique_ptr<RTCM3_Decoder> _rtcm3Kernel;
    std::shared_ptr<RecStateSafeBuf> _roverRing;
    std::unique_ptr<SbfToRecStateConverter> _converter;
    std::unique_ptr<RtkUtilsImp> _rtkUtils;
    std::unique_ptr<RtkApp> _rtkApp;
    std::unique_ptr<RecStateDebug> _debug;
    std::unique_ptr<RtkSentryEngine> _sentry;
    std::shared_ptr<SvEphManager> _ephRtk;
    std::unique_ptr<Cpd::Solution> _solution;
    std::unique_ptr<SolutionInfo> _solutionInfo;
    std::unique_ptr<SolutionManager> _solutionManager;
    std::unique_ptr<PosRecalculationEngine> _posRecalc;
    RtkSolutionSource _solutions;
    std::unique_ptr<RecState> _base;
    std::unique_ptr<AutoSeedEngine> _autoSeed;
    RtkConfigManager _rtkConfig;
    ppp::PppRoverParams _pppRover;
    ppp::PppBaseParams _pppBase;
    std::unique_ptr<crypt_aes::crypt_context> _crypt;
    std::unique_ptr<MsgSubscriptionManager> _internalClient;
    std::unique_ptr<MsgSubscriptionManager> _baseClient;
    std::unique_ptr<MsgSubscriptionManager> _pppClient;
    std::mutex _pppSubscriptionMutex;
    std::vector<int> _pppTypes;
    // Declared in the reverse of their teardown: the engines' threads stop before the converter and
    // the helpers they read go.
    std::unique_ptr<ppp::EphUtils> _pppEph;
    std::unique_ptr<ppp::SbfToPppConverter> _pppConverter;
    std::unique_ptr<ppp::RecState> _pppBaseEpoch;
    std::unique_ptr<ppp::PppRoverEngine> _pppRoverEngine;
    std::unique_ptr<ppp::PppBaseEngine> _pppBaseEngine;
    std::unique_ptr<ppp::PppSolutionSource> _pppSolutions;
    // The module's last PVT block carried its own RTK solution (kept in "pr").
    std::atomic<bool> _moduleRtkMode{false};
    std::function<void(const ppp::RecState&)> _pppObserver;
    std::vector<int> _baseTypes;
    std::shared_ptr<SbfPositioningHooks> _hooks;

    // The RTK path: the RTK store, the engine facade and the base packing.
    std::mutex _rtkMutex;
    std::mutex _cryptMutex;
    std::atomic<bool> _replaceRtk{false};
    std::atomic<bool> _debugOutput{false};
    bool _subscribed = false;
    std::int32_t _lastRoverTow = -1;
    std::int16_t _lastRoverWn = -1;
    std::int64_t _lastSvManagerMs = -1;

    std::atomic<std::uint64_t> _rtcm2Frames{0};
    std::atomic<std::uint64_t> _rtcm2Decoded{0};
    std::atomic<std::uint64_t> _rtcm2ToLband{0};
    std::mutex _rtcm2Mutex;
    std::atomic<std::uint64_t> _rtcm3Frames{0};
    std::atomic<std::uint64_t> _rtcm3Decoded{0};
    std::atomic<std::uint64_t> _slowRuns{0};
    std::atomic<std::uint64_t> _fastRuns{0};

    // RTCM 3 data-link status, under the status mutex.
    std::mutex _statusMutex;
    ConnectionPORTS _rtcm3Port = PORT_NONE;
    bool _rtcm3Keeping = false;
    std::uint16_t _rtcm3Station = 0;
    std::uint32_t _rtcm3Received = 0;
    std::uint32_t _rtcm3Good = 0;
    std::int64_t _rtcm3LastMs = -1;  // GPS ms (week * 604800000 + tow) of the last message
    // Laser sensor data-link status, under the status mutex.
    ConnectionPORTS _rvsPort = PORT_NONE;
    bool _rvsKeeping = false;
    std::uint32_t _rvsReceived = 0;
    std::uint32_t _rvsGood = 0;
    std::int64_t _rvsLastMs = -1;  // -1: age 999
};
