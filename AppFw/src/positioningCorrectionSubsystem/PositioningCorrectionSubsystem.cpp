/*
 * Takes satellite blocks from the SBF dispatch hooks and corrections from RTCM 2 and RTCM 3 input,
 * feeds them to decoders, ephemeris stores and position engines, and hands back blocks with a
 * replaced solution. A rover epoch goes through the converter into a ring and then to runFast(); a
 * base epoch decoded from RTCM 3 goes to runSlow(), which can look up the matching rover epoch in
 * that ring. _rtkMutex guards the RTK ephemerides, parameters and results that both runs share.
 * initialize() builds the engines before it opens the hooks, and releaseEngines() closes the hooks
 * before it destroys the engines.
 */
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NObserver.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "app/RtkApp.h"
#include "app/RtkPacket.h"
#include "baseStation/BaseUtil.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/b2b/BeiDouB2bEngine.h"
#include "correctionsSubsystem/b2b/NavDataDecoderBds1D.h"
#include "correctionsSubsystem/crypt/CorrCrypt.h"
#include "correctionsSubsystem/has/GalileoHasEngine.h"
#include "correctionsSubsystem/rtcm2/RTCM_Decoder.h"
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"
#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvEphManager.h"
#include "ephemeris/SvManager.h"
#include "framework/MainControllerIF.h"
#include "leds/LedCollection.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/CorrectionNotifications.h"
#include "notification/MsgType.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/RtcmClient.h"
#include "positioningCorrectionSubsystem/RtkUtilsImp.h"
#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"
#include "positioningCorrectionSubsystem/cpd/CpdSolution.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"
#include "positioningCorrectionSubsystem/navigation/SbfNavToEph.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamEngine.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "positioningCorrectionSubsystem/pppEngine/EphUtils.h"
#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"
#include "positioningCorrectionSubsystem/pppEngine/PppSolutionSource.h"
#include "positioningCorrectionSubsystem/pppEngine/SbfToPppConverter.h"
#include "positioningCorrectionSubsystem/recalculation/PosRecalculationEngine.h"
#include "positioningCorrectionSubsystem/sentry/RtkSentryEngine.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "recstate/RecStateSafeBuf.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfDispatchHooks.h"
#include "sbfSubsystem/converters/SbfConverterXS.h"
#include "util/GnssTime.h"
#include "util/TimeConversion.h"

namespace {

constexpr int kRtkDepth = 20;
// The ring must reach far enough back for runSlow() to find the rover epoch that belongs to a base
// epoch arriving later.
constexpr int kRoverRingDepth = 20;
constexpr std::int64_t kSvManagerPeriodMs = 2000;
// 7 days of 86400 s in milliseconds. Week times this plus the time of week gives one running
// count, so differences stay right across a week change.
constexpr std::int64_t kWeekMs = 604800000LL;
// The PPP correction sources whose corrections come in the module's raw navigation pages.
constexpr int kPppSourceBeidou = 6;
constexpr int kPppSourceGalhas = 7;
// SBF signal numbers of the BeiDou B2 signals.
constexpr SignalType_t kB2I = 29, kB2a = 33, kB2b = 34;

// The dispatch thread's view of the subsystem. It outlives the subsystem's engines (the thread
// keeps its copy), so a detached view answers as the no-op hooks do.
class PositioningHooks : public SbfPositioningHooks {
  public:
    explicit PositioningHooks(PositioningCorrectionSubsystem& pc) : pc(&pc) {}
    // Each hook holds this mutex for its whole call, so detach() waits for a call in progress and
    // later calls find null. It must not be called from inside a hook, since the mutex is not
    // recursive.
    void detach() {
        std::lock_guard<std::mutex> lock(mutex);
        pc = nullptr;
    }
    void posRecalculationToPC(SbfNotification* n) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (pc != nullptr)
            pc->posRecalculationToPC(n);
    }
    bool isBase() override {
        std::lock_guard<std::mutex> lock(mutex);
        return pc != nullptr && pc->isBase();
    }
    void processForBase(SbfNotification* n) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (pc != nullptr)
            pc->processForBase(n);
    }
    void processForRover(SbfNotification* n) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (pc != nullptr)
            pc->processForRover(n);
    }
    SbfNotification::Ptr replaceToRoverSolution(SbfNotification* n) override {
        std::lock_guard<std::mutex> lock(mutex);
        return pc != nullptr ? pc->replaceToRoverSolution(n) : SbfNotification::Ptr();
    }

  private:
    std::mutex mutex;
    PositioningCorrectionSubsystem* pc;
};

util::DateTime gpsDateTime(int week, std::int64_t towMs) {
    return util::GpsWeekSecond(week, static_cast<double>(towMs) / 1000.0).toDateTime();
}

// A missing key and a failed read both give false, and the callers then leave their setting as it
// was.
bool readBool(ConfigUtil& config, const char* key, bool& value) {
    return config.has(key) && config.getBool(key, value) == 0;
}

// Messages whose 12 bits after the number are a reference station id: observations, station
// position and antenna, system parameters, text, GLONASS biases and MSM. Ephemerides and SSR hold
// a satellite or an epoch time there.
bool carriesStation(unsigned number) {
    if ((number >= 1001 && number <= 1013) || number == 1029 || number == 1032 || number == 1033 ||
        number == 1230)
        return true;
    // The last digit of an MSM number is its type, 1 to 7. So 1077 passes with 7, while 1080 fails
    // with 0 and 1079 with 9.
    return number >= 1071 && number <= 1137 && number % 10 >= 1 && number % 10 <= 7;
}

}  // namespace

// The tests run from the weakest state up, and no satellites outranks any solution type. With 8
// satellites, type 4 gives good, type 5 poor and type 0 no solution; with 0 satellites type 4
// still gives no tracking.
PosStatus::Value PosStatus::getPosStatus(unsigned int lockedSatellites, unsigned char solutionType) {
    if (lockedSatellites == 0)
        return eNoSatTracking;
    if (solutionType == 0)
        return eSatTrackingNoSolution;
    if (solutionType == 4 || solutionType == 13)
        return eSatTrackingGoodSolution;
    return eSatTrackingPoorSolution;
}

// The laser sensor's data-link status as the aid's decoder reports it.
class RvsDataLinkNotify : public RvsDecoder::NotifyClient {
  public:
    explicit RvsDataLinkNotify(PositioningCorrectionSubsystem& pc) : pc(pc) {}
    void proc(bool valid) override { pc.updateRvsDecoderStatus(valid); }
    void reset() override { pc.resetRvsDecoderStatus(); }

  private:
    PositioningCorrectionSubsystem& pc;
};

// The laser aid engine and its link are made here and not in buildEngines(), and releaseEngines()
// leaves them alone. The aid's methods can thus be called before initialize() and after
// uninitialize().
PositioningCorrectionSubsystem::PositioningCorrectionSubsystem()
    : _nbeam(std::make_unique<NBeamEngine>()), _rvsLink(std::make_shared<RvsDataLinkNotify>(*this)) {
    _nbeam->setNotifyClient(_rvsLink);
}

Poco::Logger& PositioningCorrectionSubsystem::logger() const {
    return DebugLogger::getInstance().getLogger("PositioningCorrectionSubsystem");
}

// Covers an object destroyed without uninitialize(). After uninitialize() this second pass finds
// the engine pointers already null.
PositioningCorrectionSubsystem::~PositioningCorrectionSubsystem() {
    releaseEngines();
}

const char* PositioningCorrectionSubsystem::name() const { return "PositioningCorrectionSubsystem"; }

const std::vector<int>& PositioningCorrectionSubsystem::internalBlockTypes() {
    using namespace util::notification;
    static const std::vector<int> types = {SBF_MeasEpoch, SBF_PVTCartesian, SBF_GPSUtc,     SBF_GPSIon,
                                           SBF_GPSNav,    SBF_GLONav,       SBF_GALNav,     SBF_BDSNav,
                                           SBF_DiffCorrIn, SBF_InputLink};
    return types;
}

// Works out the blocks for the given sources: none for an empty list, otherwise 13 common ones
// plus the raw pages of each source. Source 7 alone adds one type, source 6 alone adds two.
std::vector<int> PositioningCorrectionSubsystem::pppBlockTypes(const std::vector<int>& sources) {
    using namespace util::notification;
    if (sources.empty())
        return {};
    std::vector<int> types = {SBF_MeasEpoch,      SBF_PVTCartesian, SBF_PVTGeodetic, SBF_PosCovCartesian,
                              SBF_PosCovGeodetic, SBF_GPSUtc,       SBF_GPSIon,      SBF_GPSNav,
                              SBF_GLONav,         SBF_GALNav,       SBF_BDSNav,      SBF_DiffCorrIn,
                              SBF_InputLink};
    for (int source : sources) {
        if (source == kPppSourceGalhas) {
            types.push_back(SBF_GALRawCNAV);
        } else if (source == kPppSourceBeidou) {
            // The B2b corrections name the issues of the B1C (B-CNAV1) ephemerides.
            types.push_back(SBF_BDSRawB2b);
            types.push_back(SBF_BDSRawB1C);
        }
    }
    // Rover and base may use the same source, which would list its pages twice. The sorted order
    // is also needed by syncPppSubscription(), which searches the list by halves and compares it
    // as a whole.
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    return types;
}

// Order matters here. The engines exist before any hook, sink or decoder callback can reach them,
// and the stored parameters are loaded before the switches and subscriptions that depend on them.
// The callbacks set here capture this object, so uninitialize() and releaseEngines() have to take
// them back.
void PositioningCorrectionSubsystem::initialize(Poco::Util::Application&) {
    ConfigUtil& config = ConfigUtil::getInstance();
    // The correction service opens its decoder before the L-band receiver asks it for beams.
    _veripos.start();
    _lband.setModuleInterface(_module);
    _lband.startupInit();
    _lbandDriver.start();
    _lbandStarted = true;
    // Once, at start: later saves write the record back, so it must hold the stored values.
    loadNbeamParams();
    _nbeam->init();
    nbeam::setAidSource([this] { return getNbeamAid(); });
    positioning::setParamObjects({&_rtkConfig, &_pppRover, &_pppBase});
    SbfConverterXS::setPosStatusSink(
        [this](unsigned int locked, unsigned char solutionType) { setPosStatus(locked, solutionType); });

    buildEngines();
    _rtkConfig.loadParams();
    // The PPP parameter objects take their stored keys and follow the stored positioning mode.
    _pppRover.loadParams();
    _pppBase.loadParams();
    std::string mode;
    if (config.getString("par.pos.mode.cur", mode) == 0) {
        _pppRover.setPppMode(mode);
        _pppBase.setPppMode(mode);
    }
    _rtkConfig.setSwitches(this);
    // Only the flag is set at this point; the blocks it needs are subscribed further down, once
    // the engines and _initialized are in place.
    bool on = false;
    if (readBool(config, "par.pos.rtk.internal", on))
        _replaceRtk = on;
    bool debug = false;
    if (readBool(config, "par.pos.rtk.debugoutput", debug))
        setRtkDebugOutput(debug);
    crypt_aes::loadConfiguredKeys();

    // The service's RTCM 2 output runs on its decoding thread; it is installed before any
    // demodulated byte can reach the decoder (the SBF hooks come next).
    _veripos.getReceiverInterface()->setRtcmDecoder(
        [this](const unsigned char* data, unsigned int size) { decodeLbandRtcm2(data, size); });

    // Blocks can arrive as soon as the hooks are installed. The handlers drop them until
    // _initialized is set below.
    _hooks = std::make_shared<PositioningHooks>(*this);
    SBFtoZEKConverter::setPositioningHooks(_hooks);
    config.getUInt("par.rtcm3.base.stid", _rtcm3Stid);
    if (config.getNotificationCenter(eMsgType::SYSTEM, _systemCentre) == 0 && _systemCentre) {
        _reinitObserver = std::make_unique<Poco::NObserver<PositioningCorrectionSubsystem, SysReinitNotification>>(
            *this, &PositioningCorrectionSubsystem::onReinit);
        _systemCentre->addObserver(*_reinitObserver);
    }
    // syncPppSubscription() returns at once while this is false, so it has to be set before the
    // last call of this method.
    _initialized = true;
    syncInternalSubscription(_replaceRtk.load());
    syncBaseSubscription();
    // A mode switch (the set handlers, any thread) keeps the PPP blocks on the module.
    _pppRover.setModeListener([this](bool) { syncPppSubscription(); });
    _pppBase.setModeListener([this](bool) { syncPppSubscription(); });
    // Called after the listeners are set: a mode change before them is picked up here, and a later
    // one through its listener.
    syncPppSubscription();
}

// Passes a changed station id on to the sentry. A failed read or an unchanged id ends the method
// without touching the sentry or the stored id.
void PositioningCorrectionSubsystem::onReinit(const Poco::AutoPtr<SysReinitNotification>&) {
    unsigned stid = _rtcm3Stid;
    if (ConfigUtil::getInstance().getUInt("par.rtcm3.base.stid", stid) != 0 || stid == _rtcm3Stid)
        return;
    _rtcm3Stid = stid;
    if (_sentry)
        _sentry->rtcm3BaseStidChanged(static_cast<unsigned short>(stid));
}

// Without a sentry, that is before initialize() or after the engines are released, no frame is
// blocked.
bool PositioningCorrectionSubsystem::isRtcm3Blocked(const RTCMv3::Notification& frame) const {
    return _sentry && _sentry->blockRtkData(frame);
}

// The new parameters may switch the sentry's mode, and the base subscription depends on that mode,
// so it is worked out again afterwards.
void PositioningCorrectionSubsystem::sentryUpdateParams() {
    if (!_sentry)
        return;
    _sentry->updateParams();
    syncBaseSubscription();
}

void PositioningCorrectionSubsystem::sentrySetDebug(bool on) {
    if (_sentry)
        _sentry->setDebug(on);
}

// Joins the needs of position averaging and of the sentry. The two share PVTCartesian, which the
// search keeps from being added twice: averaging alone gives 4 types, the sentry alone 8, both
// together 11. With neither, the list is empty.
std::vector<int> PositioningCorrectionSubsystem::baseBlockTypes(bool averaging, bool monitor) {
    using namespace util::notification;
    std::vector<int> types;
    if (averaging)
        types = {SBF_PVTCartesian, SBF_PosCovCartesian, SBF_DOP, SBF_ChannelStatus};
    if (monitor)
        for (int type : {SBF_MeasEpoch, SBF_GPSNav, SBF_GPSIon, SBF_GPSUtc, SBF_GLONav, SBF_GALNav, SBF_BDSNav,
                         SBF_PVTCartesian})
            if (std::find(types.begin(), types.end(), type) == types.end())
                types.push_back(type);
    std::sort(types.begin(), types.end());
    return types;
}

// Brings the module's blocks in line with what averaging and the sentry need now. It has to be
// called again when either changes; within this code initialize() and sentryUpdateParams() do so.
void PositioningCorrectionSubsystem::syncBaseSubscription() {
    if (!_baseClient)
        return;
    const bool averaging = _autoSeed && _autoSeed->isActive();
    const bool monitor = _sentry && _sentry->isModeOn();
    std::vector<int> types = baseBlockTypes(averaging, monitor);
    // Both lists come sorted from baseBlockTypes(), so equal content means equal vectors and the
    // module is not asked again.
    if (types == _baseTypes)
        return;
    _baseClient->unsubscribeAll();
    // Each epoch ends with the highest TYPE of the list, which comes every second.
    for (int type : types)
        _baseClient->subscribe(MsgSubscription{static_cast<util::notification::TYPE>(type), 1000, 0, 0, 0});
    _baseTypes = std::move(types);
    _baseClient->syncWithMosaic();
}

// Uses the interface that was handed in, or else the first subsystem of the application that
// offers one. The result is -1 when there is none or when something throws, which includes the
// case of no application object at all.
int PositioningCorrectionSubsystem::sendModuleCommand(const std::string& command, std::vector<std::string>& reply) {
    try {
        if (_module != nullptr)
            return _module->sendMsg(command, reply, false);
        for (auto& subsystem : Poco::Util::Application::instance().subsystems())
            if (auto* module = dynamic_cast<MosaicControllerIF*>(subsystem.get()))
                return module->sendMsg(command, reply, false);
    } catch (const std::exception& e) {
        logger().error(std::string("Module command not sent: ") + e.what());
    }
    return -1;
}

// The order follows the dependencies: many objects receive pointers or references to ones made
// earlier, for example both PPP engines to _pppEph, and _pppEph to the SSR and ephemeris stores.
// An object moved up past one it needs would be given a null pointer. The PPP engines are started
// last, when everything they refer to exists.
void PositioningCorrectionSubsystem::buildEngines() {
    _ephShared = std::make_shared<SvEphManager>(2);
    _velcor = std::make_unique<VelcorRtcm3Decoder>(logger());
    _svManager = std::make_unique<SvManager>();
    _svManager->setInternalManager(_ephShared.get());
    _rtcm3Front = std::make_shared<NAV_Decoder>(nullptr, 0, RCV_PORT_DEFAULT);
    _receiver = std::make_unique<Receiver>(_ephShared);
    _receiver->setModuleInterface(_module);
    // The decoder's client takes the base observations to the receiver's measurement layer.
    _cpdClients[0] = _receiver->cpdClient(0);
    // The SSR records the client converts land in the store from the first frame on.
    _ssr = std::make_unique<vps::SsrStorage>();
    // A global pointer to an object owned here. releaseEngines() has to clear it before the store
    // goes.
    vps::_ssrStorage = _ssr.get();
    _rtcm3Client = std::make_unique<Rtcm3Client>();
    _rtcm3Client->init(_cpdClients, nullptr);
    _rtcm3Kernel = std::make_unique<RTCM3_Decoder>(nullptr, _rtcm3Client.get());
    _rtcm3Kernel->init();
    _rtcm3Front->setDecoder(_rtcm3Kernel.get(), RCV_PORT_DEFAULT);
    // HAS and B2b messages reach the SSR store through the same RTCM 3 front end.
    _hasEngine = std::make_unique<GalileoHasEngine>(_rtcm3Front);
    _b2bEngine = std::make_unique<BeiDouB2bEngine>(_rtcm3Front);
    _b1cDecoder = std::make_unique<NavDataDecoderBds1D>(_ephShared);
    _rtcm2Front = std::make_unique<NAV_Decoder>(nullptr, 0, RCV_PORT_DEFAULT);
    _rtcm2Client = std::make_unique<RTCM_Client>();
    _rtcm2Kernel = std::make_unique<RTCM_Decoder>(nullptr, _rtcm2Client.get());
    _rtcm2Kernel->init();
    _rtcm2Front->setDecoder(_rtcm2Kernel.get(), RCV_PORT_DEFAULT);
    _roverRing = std::make_shared<RecStateSafeBuf>(kRoverRingDepth, nullptr);
    _converter = std::make_unique<SbfToRecStateConverter>(_roverRing, logger());
    // The RTK engine has an ephemeris store of its own. It is brought to each epoch's time under
    // _rtkMutex, while _ephShared serves the other users at a different pace.
    _ephRtk = std::make_shared<SvEphManager>(2);
    _rtkUtils = std::make_unique<RtkUtilsImp>(_ephRtk);
    _rtkApp = std::make_unique<RtkApp>(*_rtkUtils, kRtkDepth, false, nullptr, nullptr);
    std::shared_ptr<zek::NotificationCenter> rtcm3Centre;
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::RTCMv3, rtcm3Centre);
    _sentry = std::make_unique<RtkSentryEngine>(_ephShared, rtcm3Centre,
                                                DebugLogger::getInstance().getLogger("RtkSentryEngine"));
    _base = std::make_unique<RecState>();
    _solution = std::make_unique<Cpd::Solution>();
    _solution->reset();
    _solutionInfo = std::make_unique<SolutionInfo>();
    // The blocks name the base station of the solution.
    _solutionInfo->refIdSign = 0;
    _solutionManager = std::make_unique<SolutionManager>(_solution.get());
    _posRecalc = std::make_unique<PosRecalculationEngine>();
    _posRecalc->initialize();
    _autoSeed = std::make_unique<AutoSeedEngine>();
    _autoSeed->setCommandSender(
        [this](const std::string& command, std::vector<std::string>& reply) { return sendModuleCommand(command, reply); });
    _autoSeed->init();
    _crypt = std::make_unique<crypt_aes::crypt_context>();
    _internalClient = std::make_unique<MsgSubscriptionManager>("rtk_internal");
    // The list is ours to set at each start; what an earlier run stored goes.
    _internalClient->initialize(false);
    _baseClient = std::make_unique<MsgSubscriptionManager>("base_internal");
    _baseClient->initialize(false);
    _pppClient = std::make_unique<MsgSubscriptionManager>("ppp_internal");
    _pppClient->initialize(false);
    // The list must match the new client, which holds nothing yet. With an old list left in place,
    // syncPppSubscription() could find nothing to do and subscribe nothing.
    _pppTypes.clear();
    _pppEph = std::make_unique<ppp::EphUtils>(_ssr.get(), _ephShared.get());
    _pppConverter = std::make_unique<ppp::SbfToPppConverter>(logger(), *_svManager, _ssr.get());
    _pppBaseEpoch = std::make_unique<ppp::RecState>(true, false);
    _pppRoverEngine = std::make_unique<ppp::PppRoverEngine>(
        _pppRover, *_pppEph, DebugLogger::getInstance().getLogger("PppRoverEngine"));
    _pppBaseEngine =
        std::make_unique<ppp::PppBaseEngine>(_pppBase, *_pppEph, DebugLogger::getInstance().getLogger("PppBaseEngine"));
    // Receives each rover epoch the converter finishes. The observer, if set, sees it even while
    // the rover engine is off; the engine takes epochs only while it is on.
    _pppConverter->setSink([this](const ppp::RecState& epoch, double clock, const Vect3d& velocity, int16_t wn,
                                  int32_t tow) {
        if (_pppObserver)
            _pppObserver(epoch);
        if (_pppRoverEngine->isOn())
            _pppRoverEngine->putEpoch(epoch, clock, velocity, wn, tow);
    });
    _pppSolutions = std::make_unique<ppp::PppSolutionSource>(*_pppRoverEngine);
    _pppRoverEngine->start();
    _pppBaseEngine->start();
    // Cleared for the same reason as _pppTypes: an old list equal to the wanted one would stop the
    // first subscription of the new client.
    _baseTypes.clear();
    _solutions.clear();
}

// Shuts down in stages: first the ways in (hooks and mode listeners), then the PPP engines and the
// L-band service, and only then the objects they use. Destroying an object earlier could leave a
// running thread with a dead pointer. It may be called twice or before initialize(), because each
// stage copes with what is not there.
void PositioningCorrectionSubsystem::releaseEngines() {
    if (_hooks) {
        static_cast<PositioningHooks&>(*_hooks).detach();
        SBFtoZEKConverter::setPositioningHooks(nullptr);
        _hooks.reset();
    }
    _pppRover.setModeListener(nullptr);
    _pppBase.setModeListener(nullptr);
    if (_pppRoverEngine)
        _pppRoverEngine->stop();
    if (_pppBaseEngine)
        _pppBaseEngine->stop();
    if (_lbandStarted) {
        _lbandDriver.stop();
        _veripos.stop();
        _veripos.getReceiverInterface()->setRtcmDecoder(nullptr);
        _lbandStarted = false;
    }
    {
        // feedRtcm2Decoder() tests _rtcm2Front under this same lock, so a late caller finds null
        // rather than a half-released decoder. The lock ends with this block, before _rtkMutex is
        // taken.
        std::lock_guard<std::mutex> rtcm2(_rtcm2Mutex);
        _rtcm2Front.reset();
        _rtcm2Kernel.reset();
        _rtcm2Client.reset();
    }
    // Held to the end, so the RTK objects do not go while another holder of the lock, such as
    // setRtkDebugOutput(), is at work. Objects go before the ones they refer to: the solution
    // source before its engine, the converter before the SSR store.
    std::lock_guard<std::mutex> lock(_rtkMutex);
    _pppSolutions.reset();
    _pppBaseEngine.reset();
    _pppRoverEngine.reset();
    _pppBaseEpoch.reset();
    _pppConverter.reset();
    _pppEph.reset();
    {
        std::lock_guard<std::mutex> subscription(_pppSubscriptionMutex);
        _pppClient.reset();
        _pppTypes.clear();
    }
    _baseClient.reset();
    _internalClient.reset();
    _autoSeed.reset();
    _crypt.reset();
    _posRecalc.reset();
    _solutionManager.reset();
    _solutionInfo.reset();
    _solution.reset();
    _base.reset();
    _debug.reset();
    _sentry.reset();
    _rtkApp.reset();
    _rtkUtils.reset();
    _ephRtk.reset();
    _converter.reset();
    _roverRing.reset();
    _b1cDecoder.reset();
    _b2bEngine.reset();
    _hasEngine.reset();
    _rtcm3Front.reset();
    _rtcm3Kernel.reset();
    _rtcm3Client.reset();
    // The global is cleared only if it still points to this store; one that something else has
    // installed since then stays.
    if (vps::_ssrStorage == _ssr.get())
        vps::_ssrStorage = nullptr;
    _ssr.reset();
    _cpdClients[0] = nullptr;
    _receiver.reset();
    _svManager.reset();
    _velcor.reset();
    _ephShared.reset();
}

// May be called before initialize(): the receiver does not exist then, and buildEngines() gives it
// the remembered pointer.
void PositioningCorrectionSubsystem::setModuleInterface(MosaicControllerIF* module) {
    _module = module;
    _lband.setModuleInterface(module);
    if (_receiver)
        _receiver->setModuleInterface(module);
}

void PositioningCorrectionSubsystem::storeNbeamActiveId(unsigned id) {
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    NBeamParams.id = static_cast<std::uint8_t>(id);
}

// ---- laser height aid -------------------------------------------------------------------------

void PositioningCorrectionSubsystem::loadNbeamParams() {
    loadParams(NBeamParams, &logger());
    ConfigUtil& config = ConfigUtil::getInstance();
    bool pld = false;
    if (readBool(config, "par.pos.fix.pld", pld))
        _nbeam->updatePldCorrEnabled(pld);
    // The two calibration values go in as a pair. If either is missing or unreadable, the engine
    // keeps the calibration it has.
    double a = 0.0, b = 0.0;
    if (config.has("par.pos.pld._0") && config.has("par.pos.pld._1") && config.getDouble("par.pos.pld._0", a) == 0 &&
        config.getDouble("par.pos.pld._1", b) == 0)
        _nbeam->updateCalibration(a, b);
}

unsigned PositioningCorrectionSubsystem::getNbeamAid() const {
    return _nbeam ? static_cast<unsigned>(_nbeam->getId()) : 0u;
}

void PositioningCorrectionSubsystem::updateNbeamMode() {
    if (_nbeam)
        _nbeam->updateMode();
}

// updateId() takes no argument, so the new id has to be in the shared parameters before the engine
// is told.
void PositioningCorrectionSubsystem::updateNbeamActiveId(unsigned id) {
    storeNbeamActiveId(id);
    if (_nbeam)
        _nbeam->updateId();
}

void PositioningCorrectionSubsystem::updateNbeamDeviationAngles(bool on) {
    if (_nbeam)
        _nbeam->updatePldCorrEnabled(on);
}

// Both values are read before either is used. A failed read logs its key and returns, so the
// engine never gets one new value together with a zero.
void PositioningCorrectionSubsystem::updateNbeamParams() {
    double values[2] = {0.0, 0.0};
    const char* keys[2] = {"par.pos.pld._0", "par.pos.pld._1"};
    ConfigUtil& config = ConfigUtil::getInstance();
    for (int i = 0; i < 2; ++i) {
        if (config.getDouble(keys[i], values[i]) != 0) {
            logger().error(fmt::format("PositioningCorrectionSubsystem::updateNbeamParams(): Failed to read {} from XML.",
                                       keys[i]));
            return;
        }
    }
    if (_nbeam)
        _nbeam->updateCalibration(values[0], values[1]);
}

void PositioningCorrectionSubsystem::decodeRvs(ConnectionPORTS port, std::string_view bytes) {
    if (_nbeam && _nbeam->isModeOn())
        _nbeam->decodeRvs(port, bytes);
}

// Starts the link's counts afresh. They are kept only when the port being switched on is the one
// the sensor uses; in any other case the port becomes PORT_NONE and later messages are not
// counted. A last time of -1 means that none has come yet.
void PositioningCorrectionSubsystem::resetRvsDecoderStatus(bool on, ConnectionPORTS port) {
    std::lock_guard<std::mutex> lock(_statusMutex);
    const bool keep = on && _nbeam && port == _nbeam->sensorPort();
    _rvsKeeping = keep;
    _rvsPort = keep ? port : PORT_NONE;
    _rvsReceived = 0;
    _rvsGood = 0;
    _rvsLastMs = -1;
}

// Called through RvsDataLinkNotify for each message the aid's decoder reports. The counts are
// copied out under the lock so that the log line is written without holding it; 10 received with 9
// valid logs 1 corrupted.
void PositioningCorrectionSubsystem::updateRvsDecoderStatus(bool valid) {
    const auto [week, msOfWeek] = TimeConversion::getGpsTime();
    std::uint32_t received = 0, good = 0;
    {
        std::lock_guard<std::mutex> lock(_statusMutex);
        if (!_rvsKeeping)
            return;
        _rvsLastMs = static_cast<std::int64_t>(week) * kWeekMs + msOfWeek;
        ++_rvsReceived;
        if (valid)
            ++_rvsGood;
        received = _rvsReceived;
        good = _rvsGood;
    }
    if (logger().information())
        logger().information(fmt::format("Laser sensor link: {} received, {} corrupted", received, received - good));
}

// Unlike the overload with a port, this keeps the received count, so the link stays in the list.
// After 50 messages getDataLinks() then reports 50 received, 0 decoded and an age of 999 until the
// next message.
void PositioningCorrectionSubsystem::resetRvsDecoderStatus() {
    std::lock_guard<std::mutex> lock(_statusMutex);
    if (!_rvsKeeping)
        return;
    _rvsLastMs = -1;
    _rvsGood = 0;
}

// Takes back in reverse what initialize() handed out. The module's blocks are released while the
// subscription clients still exist, and the sinks that capture this object are cleared before the
// engines go.
void PositioningCorrectionSubsystem::uninitialize() {
    if (_systemCentre && _reinitObserver)
        _systemCentre->removeObserver(*_reinitObserver);
    _reinitObserver.reset();
    _systemCentre.reset();
    if (_initialized && _subscribed)
        syncInternalSubscription(false);
    _pppRover.setModeListener(nullptr);
    _pppBase.setModeListener(nullptr);
    {
        // A mode switch on another thread may still be inside syncPppSubscription(), so the client
        // and its list are touched under the same mutex.
        std::lock_guard<std::mutex> lock(_pppSubscriptionMutex);
        if (_pppClient && !_pppTypes.empty()) {
            _pppClient->unsubscribeAll();
            _pppClient->syncWithMosaic();
            _pppTypes.clear();
        }
    }
    _initialized = false;
    nbeam::setAidSource(nullptr);
    positioning::setParamObjects({});
    SbfConverterXS::setPosStatusSink(nullptr);
    _rtkConfig.setSwitches(nullptr);
    releaseEngines();
}

void PositioningCorrectionSubsystem::setPosStatus(unsigned int lockedSatellites, unsigned char solutionType) {
    const PosStatus::Value status = PosStatus::getPosStatus(lockedSatellites, solutionType);
    _posStatus.store(status);
    setLed(status);
}

void PositioningCorrectionSubsystem::setLed(PosStatus::Value status) {
    using Stat = leds::LedCollection::ManagerStat;
    Stat::Predefined pattern = Stat::Off;
    switch (status) {
        case PosStatus::eNoSatTracking:
            pattern = Stat::StatusNotTracking;
            break;
        case PosStatus::eSatTrackingNoSolution:
            pattern = Stat::StatusNoSolution;
            break;
        case PosStatus::eSatTrackingPoorSolution:
            pattern = Stat::StatusPoorSolution;
            break;
        case PosStatus::eSatTrackingGoodSolution:
            pattern = Stat::StatusValidSolution;
            break;
    }
    // Exchange and compare are one step: when two threads report the same new status, only one of
    // them writes the light.
    if (_ledPattern.exchange(pattern) == pattern)
        return;
    if (logger().debug())
        logger().debug("Position status light pattern " + std::to_string(pattern));
    // A failed write is retried by the LED monitor, which compares the MCU's LEDs with the last
    // pattern asked for; a board without an MCU link costs one attempt per change, and one line
    // for the whole stretch of failed writes.
    bool written = true;
    leds::LedCollection::getLedCollection().stat.setPredefined(pattern, written);
    if (!written) {
        // The flag marks a stretch of failed writes. The exchange gives one error line at its
        // start and, in the branch below, one notice at its end.
        if (!_ledWriteFailing.exchange(true))
            logger().error("Position status light not set: the MCU did not take pattern " + std::to_string(pattern));
    } else if (_ledWriteFailing.exchange(false)) {
        logger().notice("Position status light set again: pattern " + std::to_string(pattern));
    }
}

// Brings every system's ephemerides in the store to one moment. That moment is given in GPS time
// and converted for each system, since the systems do not count time alike. A null store is
// ignored.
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

// Converts a GPS time into the time the store expects for one system. BeiDou time runs 14 s behind
// GPS time, so for GPS second 100 the BeiDou CNAV part is asked for second 86.
util::DateTime PositioningCorrectionSubsystem::ephemerisTime(const SvEphManager& store, const util::DateTime& gps,
                                                             int leapSeconds, int sys) {
    // The BeiDou CNAV store counts BeiDou time although its scale says GPS.
    if (sys == SAT_BEIDOU_CNAV)
        return gps.addSeconds(-14.0);
    return rtkppp::getSysTime(gps, leapSeconds, store.timeScale(sys));
}

// ---- parameters and switches ------------------------------------------------------------------

// Under the RTK mutex: the set must not change while a run reads it.
const EngineParamsExtended& PositioningCorrectionSubsystem::engineParams() {
    // The reference stays valid only under the lock the caller holds. Each fetch also refreshes
    // the B2 switches and the solution mode, so a changed parameter takes effect with the next
    // run.
    const EngineParamsExtended& params = _rtkConfig.getEngineParams();
    takeB2Switches(params);
    updateSolutionMode(params);
    return params;
}

// Entries 0, 1 and 2 stand for B2I, B2a and B2b, the order that processForRover() and runSlow()
// rely on as well.
void PositioningCorrectionSubsystem::takeB2Switches(const EngineParamsExtended& params) {
    for (int i = 0; i < 3; ++i)
        _b2[i] = params.useSignal[i];
}

void PositioningCorrectionSubsystem::updateSolutionMode(const EngineParamsExtended& params) {
    _solutions.setMode(params.pdExtrap, params.textr);
}

// Repeating the current state does nothing. Before initialize() only the flag changes, and
// initialize() subscribes later.
void PositioningCorrectionSubsystem::setReplaceRTKmode(bool on) {
    if (_replaceRtk.exchange(on) == on)
        return;
    logger().information(std::string("Own RTK solution in the position blocks ") + (on ? "on" : "off"));
    if (_initialized)
        syncInternalSubscription(on);
}

// _subscribed holds what the module was last asked for, so a repeated request sends nothing.
void PositioningCorrectionSubsystem::syncInternalSubscription(bool on) {
    if (!_internalClient || on == _subscribed)
        return;
    if (on) {
        // The stored interval is in milliseconds. A missing, zero or negative value falls back to
        // 1000.
        int interval = 1000;
        ConfigUtil& config = ConfigUtil::getInstance();
        if (config.getInt("par.pos.msint", interval) != 0 || interval <= 0)
            interval = 1000;
        for (int type : internalBlockTypes())
            _internalClient->subscribe(
                MsgSubscription{static_cast<util::notification::TYPE>(type), interval, 0, 0, 0});
    } else {
        _internalClient->unsubscribeAll();
    }
    _subscribed = on;
    _internalClient->syncWithMosaic();
}

// Changes the subscription by the difference only, so blocks that stay wanted are not interrupted.
// With the rover on source 7, 14 types are held; if the base then starts on source 6, just its two
// raw page types are added. The mutex is needed because the mode listeners call this from any
// thread.
void PositioningCorrectionSubsystem::syncPppSubscription() {
    std::lock_guard<std::mutex> lock(_pppSubscriptionMutex);
    if (!_pppClient || !_initialized)
        return;
    std::vector<int> sources;
    if (_pppRover.isOn())
        sources.push_back(_pppRover.source());
    if (_pppBase.isOn())
        sources.push_back(_pppBase.source());
    // A change of par.pos.msint alone does not get past the comparison below: new blocks take the
    // new interval, held ones keep theirs.
    const std::vector<int> wanted = pppBlockTypes(sources);
    if (wanted == _pppTypes)
        return;
    int interval = 1000;
    if (ConfigUtil::getInstance().getInt("par.pos.msint", interval) != 0 || interval <= 0)
        interval = 1000;
    // Each goes as it was asked for, at its own interval.
    for (const MsgSubscription& held : _pppClient->getMessages())
        if (!std::binary_search(wanted.begin(), wanted.end(), static_cast<int>(std::get<msgsub::Type>(held))))
            _pppClient->unsubscribe(held);
    for (int type : wanted)
        if (!std::binary_search(_pppTypes.begin(), _pppTypes.end(), type))
            _pppClient->subscribe(MsgSubscription{static_cast<util::notification::TYPE>(type), interval, 0, 0, 0});
    const bool was = !_pppTypes.empty();
    _pppTypes = wanted;
    _pppClient->syncWithMosaic();
    // Logged only when the list goes from empty to filled or back, not when a source is merely
    // added or dropped.
    if (was != !wanted.empty())
        logger().information(std::string("PPP engine blocks on the module ") + (was ? "released" : "kept"));
}

// The RTK lock keeps runSlow() from writing while the file is opened or closed. The file is named
// after the day on which the output is switched on and keeps that name past midnight.
void PositioningCorrectionSubsystem::setRtkDebugOutput(bool on) {
    if (_debugOutput.load() == on)
        return;
    std::lock_guard<std::mutex> lock(_rtkMutex);
    _debugOutput = on;
    if (!on) {
        _debug.reset();
        return;
    }
    const util::DateTime now = util::DateTime::now();
    const util::Date& d = now.date();
    const std::string path =
        platform::homeDir() + fmt::format("/log/rtk_slow_{:04d}{:02d}{:02d}.dbg", d.year(), d.month(), d.day());
    _debug = std::make_unique<RecStateDebug>(path);
    logger().information("RTK debug output to " + path);
}

// ---- SBF hooks --------------------------------------------------------------------------------

template <class T>
void PositioningCorrectionSubsystem::putSbfEphRtk(const SbfNotification* notification) {
    putSbfEph<T>(notification, *_ephRtk, _rtkMutex);
}

// First hook for a block. It goes through the recalculation and the L-band handling; a navigation
// block is then stored twice, in the shared store and in the RTK engine's own, so that each can be
// brought to its own time.
void PositioningCorrectionSubsystem::posRecalculationToPC(SbfNotification* notification) {
    if (!_initialized || notification == nullptr || !notification->block)
        return;
    _posRecalc->recalcToPC(notification);
    lbandBlock(*notification);
    switch (notification->blockNumber()) {
        case 5891:  // GPSNav
            putSbfEphAny(notification, *_ephShared);
            putSbfEphRtk<GpsEphData>(notification);
            break;
        case 4004:  // GLONav
            putSbfEphAny(notification, *_ephShared);
            putSbfEphRtk<GlnEphData>(notification);
            break;
        case 4002:  // GALNav
            putSbfEphAny(notification, *_ephShared);
            putSbfEphRtk<GalEphData>(notification);
            break;
        case 4081:  // BDSNav
            putSbfEphAny(notification, *_ephShared);
            putSbfEphRtk<BdsEphData>(notification);
            break;
        default:
            break;
    }
}

bool PositioningCorrectionSubsystem::isBase() {
    return BaseUtil::getInstance().IsBase();
}

// The sentry sees blocks only while its mode is on. Averaging gets each of them and decides for
// itself whether it is active.
void PositioningCorrectionSubsystem::processForBase(SbfNotification* notification) {
    if (!_initialized || notification == nullptr)
        return;
    if (_sentry && _sentry->isModeOn())
        _sentry->process(notification);
    _autoSeed->process(notification);
}

// Main path of a rover block: it goes to averaging, to the converter, to the page decoders and,
// while the PPP rover engine is on, to the PPP converter. Many blocks belong to one epoch; only
// one that moves the converter's epoch time on leads to a run of the RTK engine.
void PositioningCorrectionSubsystem::processForRover(SbfNotification* notification) {
    if (!_initialized || notification == nullptr)
        return;
    _autoSeed->process(notification);
    // takeResult() hands this time stamp to the laser aid, so it must be set before the epoch
    // runs.
    _roverStamp = notification->timestamp;
    const SignalType_t signals[3] = {kB2I, kB2a, kB2b};
    // The switches are set again for each block, before it is converted, so a parameter change
    // needs no restart.
    for (int i = 0; i < 3; ++i)
        _converter->setUseBeidouSignal(signals[i], _b2[i]);
    _converter->process(notification);
    feedCorrectionPages(*notification);
    if (_pppRoverEngine->isOn()) {
        // The SSR store's corrections for the sources it serves; the others have no path here.
        _pppConverter->setPrecise(ppp::EphUtils::usesSsrStore(_pppRoverEngine->source()));
        _pppConverter->process(notification);
    }
    // A negative time of week means that there is no epoch yet. An unchanged time means that this
    // epoch has already run; without the test it would run once for each further block.
    const SbfToRecStateConverter::EpochTime t = _converter->getEpochTime();
    if (t.tow < 0 || (t.tow == _lastRoverTow && t.wn == _lastRoverWn))
        return;
    _lastRoverTow = t.tow;
    _lastRoverWn = t.wn;
    RecState* rover = _roverRing->doGet();
    if (rover == nullptr)
        return;
    // An exception must not leave this method, because the ring entry from doGet() still has to be
    // given back below.
    try {
        runFast(*rover);
    } catch (const std::exception& e) {
        logger().error(std::string("Rover epoch dropped: ") + e.what());
    }
    _roverRing->doUnlock(rover);
}

namespace {

constexpr std::uint16_t kGalRawCnav = 4024;
constexpr std::uint16_t kBdsRawB1c = 4218;
constexpr std::uint16_t kBdsRawB2b = 4242;

// The block's navigation bits from offset 20 as 32-bit words, first bit in the top bit; false
// when the block is shorter than the words asked for.
template <typename Word>
bool navWords(const std::vector<std::uint8_t>& b, std::size_t length, Word* words, int count) {
    // The words start after 20 bytes, so 16 words need 84 bytes, 31 need 144 and 57 need 248.
    if (length < 20 + 4 * static_cast<std::size_t>(count))
        return false;
    for (int i = 0; i < count; ++i) {
        const std::size_t at = 20 + 4 * static_cast<std::size_t>(i);
        // SBF stores the low byte first: bytes 78 56 34 12 (hex) become the word 12345678. Each
        // byte is widened before the shift so that the top one cannot run into the sign of an int.
        words[i] = static_cast<Word>(static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
                                     static_cast<std::uint32_t>(b[at + 2]) << 16 |
                                     static_cast<std::uint32_t>(b[at + 3]) << 24);
    }
    return true;
}

// BeiDou PRN of an SBF satellite id (C01-C40 141-180, C41-C63 223-245); 0 for another system.
int beidouPrn(int svid) {
    // The ids lie in two separate ranges with different offsets: 141 gives 1 and 180 gives 40,
    // then 223 gives 41 and 245 gives 63.
    if (svid >= 141 && svid <= 180)
        return svid - 140;
    if (svid >= 223 && svid <= 245)
        return svid - 182;
    return 0;
}

}  // namespace

// Sends the raw navigation pages to the decoder of their service. Galileo and B2b pages are used
// only when the chosen source matches; B1C pages are decoded for any source, because they fill the
// shared ephemeris store.
void PositioningCorrectionSubsystem::feedCorrectionPages(const SbfNotification& notification) {
    const std::uint16_t number = notification.blockNumber();
    if (number != kGalRawCnav && number != kBdsRawB1c && number != kBdsRawB2b)
        return;
    const std::vector<std::uint8_t>& b = *notification.block;
    // The smaller of the declared length and the bytes at hand, so neither a wrong length field
    // nor extra bytes at the end are read as content.
    const std::size_t length = std::min<std::size_t>(notification.blockLength(), b.size());
    if (length < 20)
        return;
    sbf::BlockView view(b);
    const auto tow = view.tow();
    const auto wn = view.wnc();
    if (!tow || !wn)
        return;
    // The rover's source counts while its mode is on, otherwise the base's. With both on and
    // different sources, the pages for the base's source are not decoded here.
    const int source = _pppRover.isOn() ? _pppRover.source() : _pppBase.source();
    switch (number) {
        case kGalRawCnav: {
            // E6-B pages: 492 bits in 16 words.
            unsigned words[16];
            if (source != kPppSourceGalhas || b[15] == 0 || !navWords(b, length, words, 16))
                return;
            // The decoder takes seconds with their fraction: 345600500 ms becomes 345600.5.
            _hasEngine->putData(words, 16, *tow / 1000.0);
            ++_hasPages;
            return;
        }
        case kBdsRawB2b: {
            // Only the GEO satellites broadcast PPP-B2b.
            unsigned words[31];
            // The test below leaves PRN 1 to 5 and 59 to 63. A satellite of another system comes
            // back as 0 and is dropped too.
            const int prn = beidouPrn(b[14]);
            if (source != kPppSourceBeidou || b[15] == 0 || prn == 0 || (prn >= 6 && prn <= 58) ||
                !navWords(b, length, words, 31))
                return;
            _b2bEngine->putData(words, static_cast<unsigned>(prn), 31);
            ++_b2bFrames;
            return;
        }
        case kBdsRawB1c: {
            // Both subframe CRCs passed; 1800 bits in 57 words.
            int words[57];
            const int prn = beidouPrn(b[14]);
            if (prn == 0 || b[15] == 0 || b[16] == 0 || !navWords(b, length, words, 57))
                return;
            int timeMs = 0;
            // The number of the 18 s frame within the hour, 0 to 199: 3725000 ms is second 3725,
            // which is 125 s into its hour and gives 6.
            const auto soh = static_cast<unsigned short>(*tow / 1000 % 3600 / 18);
            if (_b1cDecoder->decode(static_cast<unsigned char>(prn), timeMs, soh, words, 57))
                ++_b1cFrames;
            return;
        }
        default:
            return;
    }
}

void PositioningCorrectionSubsystem::runFast(RecState& rover) {
    const util::DateTime gps = gpsDateTime(_lastRoverWn, _lastRoverTow);
    // A running count, so the 2 s period also holds across a week change. The refresh happens as
    // well on the first run and when time steps back; otherwise a backward jump would stop it
    // until the old time was reached again.
    const std::int64_t gpsMs = static_cast<std::int64_t>(_lastRoverWn) * kWeekMs + _lastRoverTow;
    // The satellite manager follows the shared store every 2 s.
    if (_lastSvManagerMs < 0 || gpsMs - _lastSvManagerMs >= kSvManagerPeriodMs || gpsMs < _lastSvManagerMs) {
        _lastSvManagerMs = gpsMs;
        // The half is added to round: 43200.2 s may be held as slightly less, and plain truncation
        // would give 43200199 ms instead of 43200200.
        approximationSvManager(gps.date(), static_cast<int>(gps.time().toSecondOfDay() * 1000.0 + 0.5),
                               rover.leapSeconds, _ephShared);
        _svManager->approximation(gps);
    }
    _receiver->setActualTime(gps);
    // From here on the run uses the RTK store, the parameters and the one solution object that
    // runSlow() uses too. The steps before this line need no lock of this kind.
    std::lock_guard<std::mutex> lock(_rtkMutex);
    SbfToRecStateConverter::approximationSvManager(_ephRtk, rover);
    // Comes after the store has been brought to the epoch, because the satellite positions are
    // taken from it.
    SbfToRecStateConverter::fillSvPosAll(_ephRtk, rover, nullptr);
    const EngineParamsExtended& params = engineParams();
    UserData::DataOut* out = _rtkApp->runFastPos(rover, params);
    ++_fastRuns;
    takeResult(RtkSolutionSource::Path::Fast, rover, out);
}

// Turns an engine result into the stored solution of the fast or slow path. Both callers hold
// _rtkMutex, which is needed because they share _solution and _solutionInfo.
void PositioningCorrectionSubsystem::takeResult(RtkSolutionSource::Path path, const RecState& state,
                                                UserData::DataOut* out) {
    // Without a result the path is still updated, marked not valid, and _solution keeps its
    // earlier content.
    if (out == nullptr) {
        _solutions.update(path, state, *_solution, false);
        return;
    }
    _solutionManager->fillSolution(state, out->correctionAge, *out, *_solutionInfo, 0, nullptr, nullptr);
    // The laser aid moves the own fix before it becomes the replaced blocks.
    const Cpd::Solution::Type type = _solution->type;
    // The aid is applied only when the own solution is really put into the blocks, and only to a
    // valid code, float or fixed one.
    if (_replaceRtk.load() && out->valid != 0 &&
        (type == Cpd::Solution::FLOAT || type == Cpd::Solution::FIXED || type == Cpd::Solution::CODE))
        _nbeam->processInternal(*_solution, _roverStamp);
    _solutions.update(path, state, *_solution, out->valid != 0);
}

// Offers the block to the sources in order: own RTK solution, PPP solution, then the module's own
// solution with the laser aid. The first one that yields a block wins, and an empty pointer means
// there is no replacement. While own RTK replacement is on, the laser step is skipped here, since
// takeResult() has already applied the aid.
SbfNotification::Ptr PositioningCorrectionSubsystem::replaceToRoverSolution(SbfNotification* notification) {
    if (!_initialized || notification == nullptr)
        return {};
    if (_replaceRtk.load())
        if (SbfNotification::Ptr own = SolutionBlockBuilder::replace(*notification, _solutions))
            return own;
    if (_pppRoverEngine && _pppRoverEngine->isOn() && notification->block) {
        // In "pr" the module's own RTK fix or float stays, in the epoch's other blocks too.
        const std::vector<std::uint8_t>& b = *notification->block;
        const std::uint16_t number = notification->blockNumber();
        if (number == sbf::block::PVTCartesian || number == sbf::block::PVTGeodetic) {
            // The solution type is in the low four bits: a mode byte of 44 (hex) gives 4. The
            // answer is remembered in a member because other blocks of the epoch do not pass this
            // test and use the last value.
            const int mode = b.size() > 14 ? b[14] & 0x0F : 0;
            _moduleRtkMode = mode == 4 || mode == 5 || mode == 7 || mode == 8;
        }
        // In any mode other than "pr" the PPP solution is tried whatever the module has. In "pr"
        // it steps in only when the module has no RTK fix or float.
        if (_pppRover.mode() != "pr" || !_moduleRtkMode.load()) {
            if (number == sbf::block::ChannelStatus) {
                if (SbfNotification::Ptr ppp = _pppSolutions->channelStatus(*notification))
                    return ppp;
            } else if (SbfNotification::Ptr ppp = SolutionBlockBuilder::replace(*notification, *_pppSolutions)) {
                return ppp;
            }
        }
    }
    // The module's own solution carries the laser aid in rebuilt blocks.
    if (!_replaceRtk.load())
        return _nbeam->process(notification);
    return {};
}

// ---- L-band -----------------------------------------------------------------------------------

namespace {

constexpr std::uint16_t kLBandTrackerStatus = 4201;
constexpr std::uint16_t kLBandRaw = 4212;
constexpr std::uint16_t kPvtCartesian = 4006;
constexpr std::size_t kLbandPiece = 64;
constexpr double kPvtDoNotUse = -2e10;

// Like the two readers below, this does not check the size; callers have to make sure that the
// bytes are there.
std::uint16_t u2At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u4At(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Collects the bytes from the highest address down, as the low byte is stored first, and copies
// the bits into a double. This needs neither alignment nor a particular byte order of the
// processor.
double f8At(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | b[at + i];
    double d = 0;
    std::memcpy(&d, &v, sizeof d);
    return d;
}

// Without an application object instance() throws, and with one of another type the cast gives
// null; both cases lead to the true at the end.
bool mainControllerReady() {
    try {
        if (auto* main = dynamic_cast<MainControllerIF*>(&Poco::Util::Application::instance()))
            return main->isRunning();
    } catch (const Poco::Exception&) {
    }
    return true;  // no main controller (tests): nothing to wait for
}

}  // namespace

void PositioningCorrectionSubsystem::lbandBlock(const SbfNotification& notification) {
    const std::vector<std::uint8_t>& b = *notification.block;
    const std::size_t length = std::min<std::size_t>(notification.blockLength(), b.size());
    switch (notification.blockNumber()) {
        case kLBandTrackerStatus: {
            if (length < 16)
                return;
            // The tracker on the frequency pushed to the module; the block has no signal quality
            // and no bit error rate.
            LBAND::MosaicLBandParams pushed;
            _lband.getParams(pushed);
            const std::size_t n = b[14];
            const std::size_t sbLength = b[15];
            LBAND::MosaicLBandStatus status;
            // Byte 18 of each sub-block is read, so shorter ones end the loop. The step is the
            // length the block itself states, so longer sub-blocks also work: with 2 of 24 bytes,
            // the second is read only if the block has at least 64 bytes.
            for (std::size_t i = 0; sbLength >= 19 && i < n && 16 + (i + 1) * sbLength <= length; ++i) {
                const std::size_t at = 16 + i * sbLength;
                if (pushed.frequency == 0 || u4At(b, at) != pushed.frequency)
                    continue;
                const std::uint16_t cn0 = u2At(b, at + 12);
                // FFFF (hex) marks a missing value and is passed on as 0.
                status.signalNoiseRatio = cn0 == 0xFFFF ? 0 : cn0;
                status.lock = b[at + 18] == 3 ? 1 : 0;
                break;
            }
            // Reached also when no tracker has the pushed frequency; the status then goes out just
            // as it was constructed, so values of an earlier tracker do not linger.
            _lband.setStatusParams(status);
            return;
        }
        case kLBandRaw: {
            if (length < 20)
                return;
            std::size_t n = u2At(b, 14);
            // The length field may claim more than the block holds. The test above makes the
            // subtraction of 20 non-negative, which matters because the type is unsigned.
            n = std::min(n, length - 20);
            // The service gets at most 64 bytes per call: 150 bytes go as 64, 64 and 22.
            for (std::size_t at = 0; at < n; at += kLbandPiece)
                _veripos.putData(b.data() + 20 + at, static_cast<unsigned>(std::min(kLbandPiece, n - at)));
            return;
        }
        case kPvtCartesian:
            lbandPosition(b);
            return;
        default:
            return;
    }
}

// Gives the L-band service the position and time, at most once per second and only from blocks on
// a full second. An unusable position is still reported, with mode 0 and zero coordinates, so the
// service keeps getting the time.
void PositioningCorrectionSubsystem::lbandPosition(const std::vector<std::uint8_t>& b) {
    // The last byte read is number 74, hence 75 bytes.
    if (b.size() < 75)
        return;
    const std::uint32_t tow = u4At(b, 8);
    const std::uint16_t wnc = u2At(b, 12);
    if (tow == 4294967295u || wnc == 65535 || tow % 1000 != 0)
        return;
    // Counts seconds across weeks, so the same time of week in another week is not taken for a
    // repeat.
    const std::int64_t second = static_cast<std::int64_t>(wnc) * 604800 + tow / 1000;
    if (second == _lastLbandSecond)
        return;
    _lastLbandSecond = second;
    int mode = b[14];
    const double x = f8At(b, 16), y = f8At(b, 24), z = f8At(b, 32);
    double lat = 0, lon = 0, h = 0;
    // The comparison with the marker can be exact, because the block carries that very number and
    // nothing has been calculated with it. A type of 0 or an error code also rules the position
    // out.
    const bool valid = x != kPvtDoNotUse && y != kPvtDoNotUse && z != kPvtDoNotUse && (mode & 0x0F) != 0 && b[15] == 0;
    if (valid) {
        const double xyz[3] = {x, y, z};
        double geo[3] = {0, 0, 0};
        rtkppp::xyz2geo(xyz, geo);
        lat = geo[0];
        lon = geo[1];
        h = geo[2];
        rtkppp::deg2rad(lat, lon);
    } else {
        mode = 0;
    }
    const int satellites = b[74] == 255 ? 0 : b[74];
    const int leap = static_cast<int>(TimeConversion::_leap_S.load());
    // UTC second of the day. The remainder of a negative number is negative in C++, so a day is
    // added before the second remainder: 5 s into the week with 18 leap seconds gives -13, then
    // 86387, which is 23:59:47.
    const std::int64_t utc = ((static_cast<std::int64_t>(tow / 1000) - leap) % 86400 + 86400) % 86400;
    _veripos.getReceiverInterface()->setPosition(mode, static_cast<int>(utc / 3600), static_cast<int>(utc / 60 % 60),
                                                 static_cast<int>(utc % 60), lat, lon, h, satellites);
    // With a longitude known the automatic choice can take the nearest beam (the driver starts
    // again only with the service on).
    const bool first = valid && !_lbandPositioned && mainControllerReady();
    // Set only when the main controller was ready as well. A position that comes too early does
    // not use up the single first report.
    if (first)
        _lbandPositioned = true;
    _lbandDriver.post(tow / 1000, first);
}

void PositioningCorrectionSubsystem::decodeLbandRtcm2(const unsigned char* data, unsigned int size) {
    _lbandRtcm2Frames += feedRtcm2Decoder(data, size, "L-band RTCM2 output dropped: ");
}

// Returns how many frames this call completed. A frame may be spread over several calls, so 0 is a
// normal answer for a piece of the stream.
std::uint64_t PositioningCorrectionSubsystem::feedRtcm2Decoder(const unsigned char* data, std::size_t size,
                                                                const char* dropped) {
    // The service's decoding thread and the RTCM 2 input share the decoder.
    std::lock_guard<std::mutex> lock(_rtcm2Mutex);
    if (_rtcm2Front == nullptr || data == nullptr || size == 0)
        return 0;
    // The difference of two readings counts this caller's frames alone, because the lock keeps the
    // other feeder out between them.
    const std::uint64_t before = _rtcm2Client->frames.load();
    try {
        _rtcm2Front->putData(data, static_cast<int>(size));
    } catch (const std::exception& e) {
        logger().error(std::string(dropped) + e.what());
        // Drops the partly read frame, so that the next bytes are not added to it.
        _rtcm2Front->reset();
    }
    return _rtcm2Client->frames.load() - before;
}

// ---- corrections ------------------------------------------------------------------------------

namespace {
constexpr std::size_t kRtcm2Piece = 64;
}

// The input is counted even when it is then dropped because no PPP engine is on. Otherwise it
// takes just one of two ways, through the L-band service or straight into the decoder, so no
// correction is decoded twice.
void PositioningCorrectionSubsystem::decodeRtcm2(const unsigned char* data, std::size_t size) {
    if (data == nullptr || size == 0)
        return;
    ++_rtcm2Frames;
    // RTCM 2 feeds only the PPP service: the L-band service's stream while it runs, else the
    // decoder that keeps its corrections.
    const bool ppp = (_pppRoverEngine && _pppRoverEngine->isOn()) || (_pppBaseEngine && _pppBaseEngine->isOn());
    if (!_initialized || !ppp)
        return;
    if (_veripos.isEnabled() && _lband.getServicePar() != LBAND::SERVICE_NONE) {
        for (std::size_t at = 0; at < size; at += kRtcm2Piece)
            _veripos.putData(data + at, static_cast<unsigned>(std::min(kRtcm2Piece, size - at)));
        _rtcm2ToLband += size;
        return;
    }
    _rtcm2Decoded += feedRtcm2Decoder(data, size, "RTCM2 input dropped: ");
}

// Expects one whole frame, starting with its 3-byte header. After the decoders have seen it, a
// base epoch that has become complete is run at once, on the caller's thread.
void PositioningCorrectionSubsystem::decodeRtcm3(const unsigned char* data, std::size_t size) {
    if (data == nullptr || size < 6) {
        logger().error("Invalid RTCM3 message");
        return;
    }
    ++_rtcm3Frames;
    if (!_initialized)
        return;
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    // The number is the first 12 bits after the header: bytes 43 and 50 (hex) give 435 hex, which
    // is 1077. The size test above ensures that both bytes exist.
    const unsigned number = (static_cast<unsigned>(data[3]) << 4) | (data[4] >> 4);
    // A 4091 frame that this decoder accepts ends here; one it refuses takes the same path as the
    // other messages.
    if (number == 4091 && _velcor->decodeVelcor(frame))
        return;
    _velcor->decode(frame);
    // The base decoder dates the frame's epoch from the rover's newest time.
    if (_lastRoverTow >= 0)
        _receiver->setActualTime(gpsDateTime(_lastRoverWn, _lastRoverTow));
    // Later compared for inequality and not for greater, so the 16-bit counter may wrap round.
    const std::int16_t before = _rtcm3Kernel->status().frameCount;
    try {
        _rtcm3Front->putData(data, static_cast<int>(size));
    } catch (const std::exception& e) {
        // The kernel starts its search again at the next frame.
        logger().error(std::string("RTCM3 frame dropped: ") + e.what());
        _rtcm3Front->reset();
    }
    if (_rtcm3Kernel->status().frameCount != before) {
        ++_rtcm3Decoded;
        std::lock_guard<std::mutex> lock(_statusMutex);
        // Counted under the lock because getDataLinks() reads it. The station is renewed only by
        // messages that carry one; others would leave it at an older value.
        ++_rtcm3Good;
        if (carriesStation(number))
            _rtcm3Station = _rtcm3Client->getLastRefId();
    }
    // A value of 0 or more means that a full base epoch is waiting in the receiver's buffer.
    if (_receiver->buffer() >= 0) {
        try {
            runSlow();
        } catch (const std::exception& e) {
            logger().error(std::string("Base epoch dropped: ") + e.what());
            // After an exception the release at the end of runSlow() was not reached. Without this
            // line the same epoch would be run again with the next frame.
            _receiver->setBuffer(-1);
        }
    }
}

// Packs the waiting base epoch, offers it to the PPP base engine, and runs the RTK engine on it,
// with the rover epoch of the same time if one is found. Packing needs no RTK lock; it is taken
// briefly for the switches and again for the run.
void PositioningCorrectionSubsystem::runSlow() {
    RecState& base = *_base;
    base.reset(false);
    // B2I, B2a and B2b as the parameter set switches them.
    {
        std::lock_guard<std::mutex> lock(_rtkMutex);
        takeB2Switches(_rtkConfig.getEngineParams());
    }
    for (int i = 0; i < 3; ++i)
        _receiver->setUseSignal(i, _b2[i]);
    _receiver->packObs(base);
    _receiver->packBias(base, false);
    if (base.hasData && _pppBaseEngine->isOn())
        feedPppBase(base);
    if (base.hasData) {
        RecState* rover = nullptr;
        std::lock_guard<std::mutex> lock(_rtkMutex);
        // The matching rover epoch is looked up only while the own solution is in use. It stays
        // locked in the ring until doUnlock() below; without a match the base epoch is processed
        // alone.
        if (_replaceRtk.load())
            rover = _roverRing->doFind(CpdEpochId::of(base));
        SbfToRecStateConverter::fillSvPosAll(_ephRtk, base, rover);
        const EngineParamsExtended& params = engineParams();
        if (_debug) {
            _debug->write("SETS", static_cast<const EngineParams&>(params));
            if (rover != nullptr)
                _debug->write("OBSR", *rover);
            _debug->write("OBSB", base);
        }
        UserData::DataOut* out = _rtkApp->runSlowPos(base, params, rover, nullptr, nullptr);
        ++_slowRuns;
        // The result is filed under the rover epoch when there is one, otherwise under the base
        // epoch.
        takeResult(RtkSolutionSource::Path::Slow, rover != nullptr ? *rover : base, out);
        if (rover != nullptr)
            _roverRing->doUnlock(rover);
    }
    // Gives the buffer back, also when the packed epoch held no data, so that the receiver can
    // offer the next one.
    _receiver->setBuffer(-1);
}

void PositioningCorrectionSubsystem::feedPppBase(const RecState& base) {
    // The packed base epoch, copied slot by slot; the base sends no clock or velocity.
    _pppConverter->setPrecise(ppp::EphUtils::usesSsrStore(_pppBaseEngine->source()));
    // The rover path uses the same converter with its own engine's source. That is why the precise
    // switch is set again just before each use.
    _pppConverter->fill(base, *_pppBaseEpoch);
    // The base epoch carries no week: before the rover's first epoch it cannot be dated.
    if (_lastRoverWn >= 0)
        _pppBaseEngine->putEpoch(*_pppBaseEpoch, 0.0, Vect3d(0.0, 0.0, 0.0), _lastRoverWn, base.towMs);
    else
        _pppBaseEngine->countSkipped();
}

// Returns the decrypted message, or an empty string when the frame is of another kind, too short
// or cannot be decoded. The body lies between 8 bytes in front and 3 behind and needs at least 2
// bytes: a frame of 40 bytes has a body of 29.
std::string PositioningCorrectionSubsystem::unpackEncryptedRTCM(std::string_view frame) {
    // Header (3), the message number and the maker's 16-bit kind (5), body, CRC (3).
    if (!_initialized || !isCrypMsg(frame) || frame.size() < 8 + 2 + 3)
        return {};
    std::string body(frame.substr(8, frame.size() - 8 - 3));
    // The decoder works on the one crypt context of the subsystem, so only one frame is decoded at
    // a time.
    std::lock_guard<std::mutex> lock(_cryptMutex);
    if (!_crypt)
        return {};
    char* out = nullptr;
    unsigned outLength = 0;
    if (!corr_crypt::decode_corr_crypt_msg(*_crypt, body.data(), static_cast<unsigned>(body.size()), out, outLength) ||
        out == nullptr || outLength == 0)
        return {};
    std::string plain(out, outLength);
    // Overwrites the working copy before its memory is freed; the result has already been copied
    // out.
    crypt_aes::wipe(body.data(), body.size());
    return plain;
}

// Naming the same port again leaves the counts running, and a new port starts them from zero.
// PORT_NONE ends the counting, so the link disappears from getDataLinks().
void PositioningCorrectionSubsystem::updateRtcm3DecoderPort(ConnectionPORTS port) {
    std::lock_guard<std::mutex> lock(_statusMutex);
    if (port == _rtcm3Port && (_rtcm3Keeping == (port != PORT_NONE)))
        return;
    _rtcm3Port = port;
    _rtcm3Keeping = port != PORT_NONE;
    _rtcm3Received = 0;
    _rtcm3Good = 0;
    _rtcm3LastMs = -1;
}

void PositioningCorrectionSubsystem::rtcm3MessageReceived() {
    const auto [week, msOfWeek] = TimeConversion::getGpsTime();
    std::lock_guard<std::mutex> lock(_statusMutex);
    if (!_rtcm3Keeping)
        return;
    // The time of arrival, not of the observations; getDataLinks() measures the link's age from
    // it.
    _rtcm3LastMs = static_cast<std::int64_t>(week) * kWeekMs + msOfWeek;
    ++_rtcm3Received;
}

// Lists the RTCM 3 link and the laser link, each only if it is being watched and has received
// something. So the result holds 0, 1 or 2 entries. The caller gives the present GPS time for the
// ages.
std::vector<DataLink> PositioningCorrectionSubsystem::getDataLinks(unsigned msOfWeek, unsigned week) {
    std::vector<DataLink> links;
    std::lock_guard<std::mutex> lock(_statusMutex);
    if (_rtcm3Keeping && _rtcm3Received > 0) {
        DataLink link;
        link.port = _rtcm3Port;
        link.kind = 'T';
        link.station = _rtcm3Station;
        const std::int64_t now = static_cast<std::int64_t>(week) * kWeekMs + msOfWeek;
        // Whole seconds since the last message: 10500 ms and then 12900 ms give 2. A clock that
        // has stepped back gives 0 and not a negative age, and the next line stops at 999.
        const std::int64_t age = _rtcm3LastMs < 0 || now < _rtcm3LastMs ? 0 : (now - _rtcm3LastMs) / 1000;
        link.age = static_cast<std::uint16_t>(age > 999 ? 999 : age);
        // Held at 65535, because the 16-bit field would otherwise wrap and show 65536 messages as
        // 0.
        link.received = static_cast<std::uint16_t>(_rtcm3Received > 65535 ? 65535 : _rtcm3Received);
        // Received and decoded messages are counted by different methods, so the decoded count is
        // limited to the received one.
        const std::uint32_t good = _rtcm3Good < _rtcm3Received ? _rtcm3Good : _rtcm3Received;
        link.decoded = static_cast<std::uint16_t>(good > 65535 ? 65535 : good);
        links.push_back(link);
    }
    if (_rvsKeeping && _rvsReceived > 0) {
        DataLink link;
        link.port = _rvsPort;
        link.kind = 'K';
        const std::int64_t now = static_cast<std::int64_t>(week) * kWeekMs + msOfWeek;
        // Here a missing time gives 999 and not 0 as above: it arises when the decoder was reset
        // after messages had come, and the link should then look old.
        const std::int64_t age = _rvsLastMs < 0 ? 999 : now < _rvsLastMs ? 0 : (now - _rvsLastMs) / 1000;
        link.age = static_cast<std::uint16_t>(age > 999 ? 999 : age);
        link.received = static_cast<std::uint16_t>(_rvsReceived > 65535 ? 65535 : _rvsReceived);
        const std::uint32_t good = _rvsGood < _rvsReceived ? _rvsGood : _rvsReceived;
        link.decoded = static_cast<std::uint16_t>(good > 65535 ? 65535 : good);
        links.push_back(link);
    }
    return links;
}
