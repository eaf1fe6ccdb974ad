/*
 * Selects an L-band satellite by name, by custom parameters or automatically, and tunes the
 * receiver module to it. A selection ends in apply, which passes the parameters through the base
 * class into the derived receiver's pushed copy; enableReceiver turns that copy into text commands
 * for the module. Status comes back through setStatusParams, and a lost lock makes the automatic
 * mode change to its second candidate. A driver thread runs the startup and the periodic checks,
 * so the thread that posts the time does not wait for them. Locks nest in the order selection,
 * parameter, binding.
 */
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"

namespace LBAND {

namespace {

constexpr unsigned kUserFrequency = 1539912500u;
// The user satellite's service identifier and scrambler vector when their keys are absent.
constexpr unsigned short kUserSid = 0xC685;
constexpr unsigned short kUserScrambler = 0x5C08;

// The target needs kSatNameLength + 1 bytes; longer names are cut and null gives an empty name.
// memmove allows source and target to overlap.
void copyName(char* to, const char* from) {
    const std::size_t n = from == nullptr ? 0 : strnlen(from, LBandReceiver::kSatNameLength);
    std::memmove(to, from == nullptr ? "" : from, n);
    to[n] = '\0';
}

// Compares no further than the length copyName keeps, so an overlong name still equals its stored,
// shortened form.
bool isName(const char* name, const char* text) { return std::strncmp(name, text, LBandReceiver::kSatNameLength) == 0; }

// A text read as strtol reads base 16, kept in 16 bits; false without a number.
bool hexText(const std::string& text, unsigned short& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const long v = std::strtol(begin, &end, 16);
    // Without a number the value stays untouched, so the default the caller stored beforehand
    // remains in force.
    if (end == begin)
        return false;
    // Higher bits are dropped: "1C685" gives 0xC685.
    value = static_cast<unsigned short>(static_cast<unsigned long>(v) & 0xFFFFu);
    return true;
}

SymbolRateEnum symbolRateOfText(const std::string& text) {
    // The position of a text becomes the enum's value, so the texts must stay in the enumerators'
    // order. An unlisted text such as "2400" ends in the 2438 default.
    static const char* const kTexts[] = {"609", "1219", "2438", "4876", "9752"};
    for (int i = 0; i < 5; ++i)
        if (text == kTexts[i])
            return static_cast<SymbolRateEnum>(i);
    return SYMBOL_RATE_2438;
}

// Names the data rate, not the symbol rate, and must agree with symbolRateOfDataRate: 1219 symbols
// belong to 600 baud.
const char* baudText(SymbolRateEnum rate) {
    switch (rate) {
        case SYMBOL_RATE_1219: return "baud600";
        case SYMBOL_RATE_2438: return "baud1200";
        case SYMBOL_RATE_4876: return "baud2400";
        case SYMBOL_RATE_9752: return "baud4800";
        default: return "";
    }
}

// Zero or an unknown rate counts as not set. enableReceiver uses this to keep half-filled
// parameters out of the beam command.
bool complete(const MosaicLBandParams& p) {
    return p.frequency != 0 && p.symbolRate != SYMBOL_RATE_UNKNOWN && p.sid != 0 && p.scramblerVector != 0;
}

Poco::Logger& receiverLog() { return DebugLogger::getInstance().getLogger("VeriposService"); }

}  // namespace

// Data rates are about half the symbol rates. Any other rate gives SYMBOL_RATE_UNKNOWN, which
// complete() refuses.
SymbolRateEnum symbolRateOfDataRate(unsigned dataRate) {
    switch (dataRate) {
        case 300: return SYMBOL_RATE_609;
        case 600: return SYMBOL_RATE_1219;
        case 1200: return SYMBOL_RATE_2438;
        case 2400: return SYMBOL_RATE_4876;
        case 4800: return SYMBOL_RATE_9752;
        default: return SYMBOL_RATE_UNKNOWN;
    }
}

// ---- LBandReceiver ------------------------------------------------------------------------------

LBandReceiver::LBandReceiver(IVeriposSatSelectorInterface& selector) : _selector(selector) {}

void LBandReceiver::startupInit() {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string text;
    ServiceEnum service = SERVICE_NONE;
    // The configuration getters return 0 on success. A missing key or any text other than "terra"
    // leaves the service off.
    if (config.getString("par.lband.service", text) == 0 && text == "terra")
        service = SERVICE_TERRA;
    bool on = false;
    useStream = config.getBool("par.lband.stream", on) == 0 && on;
    on = false;
    useCrypt = config.getBool("par.lband.crypt", on) == 0 && on;
    // The second call happens on the SBF thread while the command threads may change the same
    // fields: the selection lock covers the whole read and the choice it leads to.
    std::lock_guard<std::mutex> lock(_selectionMutex);
    text.clear();
    // A missing, empty or overlong name falls back to the automatic choice.
    if (config.getString("par.lband.sat", text) != 0 || text.empty() || text.size() > 18)
        text = "auto";
    copyName(_satName, text.c_str());
    unsigned value = 80;
    _checkInterval = config.getUInt("par.lband.checkinterval", value) == 0 ? static_cast<int>(value) : 80;
    value = 5;
    _searchSpan = config.getUInt("par.lband.srchspan", value) == 0 ? value : 5;
    value = kUserFrequency;
    _custom.frequency = config.getUInt("par.lband.usersat.freq", value) == 0 ? value : kUserFrequency;
    // The default goes in first because hexText writes nothing when the text holds no number.
    _custom.sid = kUserSid;
    if (config.getString("par.lband.usersat.sid", text) == 0)
        hexText(text, _custom.sid);
    _custom.scramblerVector = kUserScrambler;
    if (config.getString("par.lband.usersat.scrv", text) == 0)
        hexText(text, _custom.scramblerVector);
    _custom.symbolRate = SYMBOL_RATE_2438;
    if (config.getString("par.lband.usersat.srate", text) == 0)
        _custom.symbolRate = symbolRateOfText(text);
    _service = service;
    // setServicePar would not do here: it would lock the selection mutex a second time, and on a
    // repeated startup it would return early because the service is unchanged.
    setService(service);
}

void LBandReceiver::apply(const MosaicLBandParams& params) {
    // Order matters: switching off first still finds the former parameters in the pushed copy, so
    // the Disabled command names the old beam. The setters then replace them, and switching on
    // sends the new set in one go.
    enableReceiver(false);
    setSatelliteFrequencyPar(params.frequency);
    setSatelliteSymbolRatePar(params.symbolRate);
    setSatelliteSIDPar(params.sid);
    setSatelliteScramblerVectorPar(params.scramblerVector);
    enableReceiver(true);
}

// The caller holds the selection lock. With keepName the receiver is tuned to the given satellite
// while _satName and the alternate flag stay as they are; the periodic check needs this to move
// between candidates without leaving "auto". A false return comes before apply, so the module
// keeps its tuning.
bool LBandReceiver::_setSatellitePar(char* nameIn, bool keepName) {
    // The name may be one of this object's own fields.
    char name[kSatNameLength + 1];
    copyName(name, nameIn);
    if (!keepName)
        _alternateAvailable = false;
    MosaicLBandParams params;
    if (isName(name, "user")) {
        params = _custom;
        _userMode = true;
    } else {
        // The custom satellite is handled above this test, so it can be tuned without the service;
        // all other names need it.
        if (_service != SERVICE_TERRA)
            return false;
        if (isName(name, "auto")) {
            _fallbackPending = false;
            // Makes the next check pass over the lock test once, which gives the new satellite
            // time to lock.
            _justSelected = true;
            _alternateAvailable = false;
            const char* blacklist[kBlacklistSize];
            for (int i = 0; i < kBlacklistSize; ++i)
                blacklist[i] = _blacklist[i];
            if (_selector.getBestSatellites(_candidates[0], _candidates[1], blacklist, _blacklistCount)) {
                _current = 0;
                _alternateAvailable = _candidates[1][0] != '\0';
                if (!_selector.getSatelliteParamsByName(_candidates[0], &params.frequency, &params.symbolRate,
                                                        &params.sid, &params.scramblerVector))
                    return false;
            } else {
                // With no candidate found, the custom parameters serve as a stopgap and the next
                // check repeats the choice. An interval of 0 means no checks and so no retry,
                // hence the refusal.
                if (_checkInterval <= 0)
                    return false;
                _fallbackPending = true;
                params = _custom;
            }
        } else if (!_selector.getSatelliteParamsByName(name, &params.frequency, &params.symbolRate, &params.sid,
                                                       &params.scramblerVector)) {
            return false;
        }
        _userMode = false;
    }
    apply(params);
    if (!keepName)
        copyName(_satName, name);
    return true;
}

bool LBandReceiver::setSatellitePar(char* name) {
    if (name == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(_selectionMutex);
    // Naming the current satellite again does not retune. "auto" goes through even when already
    // set, so that the choice is made afresh.
    if (isName(name, _satName) && !isName(name, "auto"))
        return true;
    return _setSatellitePar(name, false);
}

void LBandReceiver::setServicePar(ServiceEnum service) {
    std::lock_guard<std::mutex> lock(_selectionMutex);
    if (service == _service)
        return;
    _service = service;
    setService(service);
}

// _service must be stored before this call: _setSatellitePar reads it and refuses all but the
// custom satellite unless it is SERVICE_TERRA.
void LBandReceiver::setService(ServiceEnum service) {
    if (service == SERVICE_NONE) {
        enableReceiver(false);
        _alternateAvailable = false;
    } else if (service == SERVICE_TERRA) {
        _setSatellitePar(_satName, false);
    }
}

// As in the other custom setters, the value is stored in any case but passed on only while the
// custom satellite is in use. The module receives it with the next enableReceiver(true).
void LBandReceiver::setCustomFrequencyPar(unsigned frequency) {
    if (frequency == _custom.frequency)
        return;
    _custom.frequency = frequency;
    if (_userMode)
        setSatelliteFrequencyPar(frequency);
}

void LBandReceiver::setCustomSymbolRatePar(SymbolRateEnum rate) {
    if (rate == _custom.symbolRate)
        return;
    _custom.symbolRate = rate;
    if (_userMode)
        setSatelliteSymbolRatePar(rate);
}

void LBandReceiver::setCustomSIDPar(unsigned short sid) {
    if (sid == _custom.sid)
        return;
    _custom.sid = sid;
    if (_userMode)
        setSatelliteSIDPar(sid);
}

void LBandReceiver::setCustomScramblerVectorPar(unsigned short scrambler) {
    if (scrambler == _custom.scramblerVector)
        return;
    _custom.scramblerVector = scrambler;
    if (_userMode)
        setSatelliteScramblerVectorPar(scrambler);
}

void LBandReceiver::setSatelliteFrequencyPar(unsigned frequency) {
    // The lock also covers the derived class's setter, so that two concurrent changes reach
    // _applied and the pushed copy in the same order. The three setters below do the same.
    std::lock_guard<std::mutex> lock(_paramMutex);
    _applied.frequency = frequency;
    setSatelliteFrequency(frequency);
}

void LBandReceiver::setSatelliteSymbolRatePar(SymbolRateEnum rate) {
    std::lock_guard<std::mutex> lock(_paramMutex);
    _applied.symbolRate = rate;
    setSatelliteSymbolRate(rate);
}

void LBandReceiver::setSatelliteSIDPar(unsigned short sid) {
    std::lock_guard<std::mutex> lock(_paramMutex);
    _applied.sid = sid;
    setSatelliteSID(sid);
}

void LBandReceiver::setSatelliteScramblerVectorPar(unsigned short scrambler) {
    std::lock_guard<std::mutex> lock(_paramMutex);
    _applied.scramblerVector = scrambler;
    setSatelliteScramblerVector(scrambler);
}

void LBandReceiver::setSearchSpanPar(unsigned span) {
    if (span == _searchSpan)
        return;
    _searchSpan = span;
    setSearchSpan(span);
}

void LBandReceiver::setFrequencyGuidedLoopPar(bool on) {
    if (on == _frequencyGuidedLoop)
        return;
    _frequencyGuidedLoop = on;
    setFrequencyGuidedLoop(on);
}

void LBandReceiver::setSpectrumPar(bool on) {
    if (on == _spectrum)
        return;
    _spectrum = on;
    setSpectrum(on);
}

void LBandReceiver::setCheckInterval(unsigned seconds) {
    std::lock_guard<std::mutex> lock(_selectionMutex);
    _checkInterval = static_cast<int>(seconds);
}

// Takes the selection lock, which is not recursive, so code already holding that lock must read
// _checkInterval directly.
unsigned LBandReceiver::getCheckInterval() const {
    std::lock_guard<std::mutex> lock(_selectionMutex);
    return static_cast<unsigned>(_checkInterval);
}

void LBandReceiver::getSelectedSat(char* out) const {
    if (out == nullptr)
        return;
    if (!isName(_satName, "auto")) {
        copyName(out, _satName);
        return;
    }
    // In automatic mode the caller gets the candidate in use rather than the word "auto". The
    // buffer needs kSatNameLength + 1 bytes.
    std::lock_guard<std::mutex> lock(_selectionMutex);
    copyName(out, _candidates[_current]);
}

void LBandReceiver::setBlacklistSat(const char* const* names, int count) {
    std::lock_guard<std::mutex> lock(_selectionMutex);
    std::memset(_blacklist, 0, sizeof _blacklist);
    _blacklistCount = 0;
    // Names beyond kBlacklistSize are dropped.
    const int n = count < kBlacklistSize ? count : kBlacklistSize;
    for (int i = 0; i < n && names != nullptr; ++i)
        copyName(_blacklist[i], names[i]);
    if (n > 0)
        _blacklistCount = n;
    // The satellite in use may now be on the list, so the automatic choice is repeated at once.
    // The inner function is called because the lock is already held.
    if (isName(_satName, "auto")) {
        char automatic[] = "auto";
        _setSatellitePar(automatic, false);
    }
}

// Hands out pointers into this object, not copies: the next setBlacklistSat rewrites the text
// behind them. A null out just asks for the count.
int LBandReceiver::getBlacklistSat(const char** out) const {
    for (int i = 0; out != nullptr && i < _blacklistCount; ++i)
        out[i] = _blacklist[i];
    return _blacklistCount;
}

void LBandReceiver::checkSatStatus() {
    std::lock_guard<std::mutex> lock(_selectionMutex);
    checkSatStatusLocked();
}

// The caller holds the selection lock. The check acts only in automatic mode with the service on,
// so a satellite picked by name is not replaced.
void LBandReceiver::checkSatStatusLocked() {
    if (_service != SERVICE_TERRA || !isName(_satName, "auto"))
        return;
    // The last choice found no satellite and tuned the custom parameters. Should this retry fail
    // too, it sets the flag again for the following check.
    if (_fallbackPending) {
        _fallbackPending = false;
        _setSatellitePar(_satName, true);
        return;
    }
    // Time is counted in check intervals, not measured: at 80 s, 45 calls bring _elapsed from 0 to
    // 3600 and the 46th renews the candidates. Renewing does not retune; that takes a lost lock
    // below.
    if (_elapsed >= 3600) {
        _elapsed = 0;
        const char* blacklist[kBlacklistSize];
        for (int i = 0; i < kBlacklistSize; ++i)
            blacklist[i] = _blacklist[i];
        const bool found = _selector.getBestSatellites(_candidates[0], _candidates[1], blacklist, _blacklistCount);
        _alternateAvailable = found && _candidates[1][0] != '\0';
    } else {
        _elapsed += _checkInterval;
    }
    if (_justSelected) {
        _justSelected = false;
    } else if (getLockStatus() == 0 && _alternateAvailable) {
        // Flips between 0 and 1. As keepName leaves the alternate flag set, a later check can flip
        // back if this candidate does not lock either.
        _current = 1 - _current;
        _setSatellitePar(_candidates[_current], true);
    }
}

// ---- QuorLBandReceiver --------------------------------------------------------------------------

QuorLBandReceiver::QuorLBandReceiver(IVeriposSatSelectorInterface& selector) : LBandReceiver(selector) {}

unsigned QuorLBandReceiver::getCurrentFrequency() const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    return _beamFrequency;
}

float QuorLBandReceiver::getSignalQuality() const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    // The status carries hundredths: 1234 becomes 12.34.
    return _status.signalQuality * 0.01f;
}

float QuorLBandReceiver::getSignalNoiseRatio() const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    return _status.signalNoiseRatio * 0.01f;
}

unsigned char QuorLBandReceiver::getBitErrorRate() const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    return _status.bitErrorRate;
}

unsigned short QuorLBandReceiver::getReceivedSID() const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    return _receivedSid;
}

int QuorLBandReceiver::getLockStatus() const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    return _status.lock;
}

// This setter and the three below just record the value. No command goes out until enableReceiver
// sends the complete set.
void QuorLBandReceiver::setSatelliteFrequency(unsigned frequency) {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    _pushed.frequency = frequency;
}

void QuorLBandReceiver::setSatelliteSymbolRate(SymbolRateEnum rate) {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    _pushed.symbolRate = rate;
}

void QuorLBandReceiver::setSatelliteSID(unsigned short sid) {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    _pushed.sid = sid;
}

void QuorLBandReceiver::setSatelliteScramblerVector(unsigned short scrambler) {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    _pushed.scramblerVector = scrambler;
}

void QuorLBandReceiver::getParams(MosaicLBandParams& params) const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    params = _pushed;
}

void QuorLBandReceiver::setStatusParams(const MosaicLBandStatus& status) {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    _status = status;
}

void QuorLBandReceiver::setBandBeamFrq(unsigned frequency) {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    _beamFrequency = frequency;
}

void QuorLBandReceiver::setMsgAge(unsigned short age) {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    // Kept as a signed short and cast back on reading, which restores the value: 40000 is stored
    // as -25536 and read as 40000.
    _msgAge = static_cast<short>(age);
}

void QuorLBandReceiver::getBandBeamParams(unsigned short& age, unsigned& frequency) const {
    std::lock_guard<std::mutex> lock(_bindingMutex);
    age = static_cast<unsigned short>(_msgAge);
    frequency = _beamFrequency;
}

void QuorLBandReceiver::searchLband(unsigned timeOfWeek) {
    // The signed difference is folded into half a week either way, so the week's rollover looks
    // like a short step: from 604790 to 10 is -604780, which becomes 20 s.
    int d = static_cast<int>(timeOfWeek) - static_cast<int>(_lastSearch);
    if (d <= -302401)
        d += 604800;
    else if (d > 302400)
        d -= 604800;
    const int interval = static_cast<int>(getCheckInterval());
    const int least = interval > 15 ? interval : 15;
    // An interval of 0 turns the checks off, and those below 15 s are treated as 15. A step back
    // in time counts by its size, like a step forward.
    if (interval > 0 && (d < 0 ? -d : d) > least)
        checkSatStatus();
    _lastSearch = timeOfWeek;
}

// A module set in _module takes precedence; otherwise the application's subsystems are searched on
// each call and the result is not stored.
MosaicControllerIF* QuorLBandReceiver::module() const {
    if (_module != nullptr)
        return _module;
    try {
        for (auto& subsystem : Poco::Util::Application::instance().subsystems())
            if (auto* m = dynamic_cast<MosaicControllerIF*>(subsystem.get()))
                return m;
    } catch (const Poco::Exception&) {
        // No application (tools, tests): no module.
    }
    return nullptr;
}

void QuorLBandReceiver::switchBlockStream(MosaicControllerIF& link, bool on) {
    // _streamOn holds the last state the module accepted. A refused command leaves it unchanged,
    // so the next switch tries again.
    if (_streamOn.load() == on)
        return;
    ConfigUtil& config = ConfigUtil::getInstance();
    std::string stream = "Stream11";
    std::string port;
    config.getString("mosaic_config.lband_sbf_stream", stream);
    config.getString("mosaic_config.SBF_port.name", port);
    // The stream has a default but the port has none: without a configured port no command is
    // sent.
    if (stream.empty() || port.empty())
        return;
    std::vector<std::string> replies;
    const std::string command = on ? fmt::format("setSBFOutput,{},{},LBandTrackerStatus+LBandRaw,OnChange", stream, port)
                                   : fmt::format("setSBFOutput,{},{},none,off", stream, port);
    if (link.sendMsg(command, replies, false) == 0)
        _streamOn = on;
    else
        receiverLog().error("The module refused the L-band blocks' output: " + command);
}

void QuorLBandReceiver::enableReceiver(bool on) {
    MosaicLBandParams p;
    {
        // The parameters are copied and the lock released before anything is sent, so a slow
        // module does not hold up the status setters and getters.
        std::lock_guard<std::mutex> lock(_bindingMutex);
        p = _pushed;
    }
    MosaicControllerIF* link = module();
    if (link == nullptr)
        return;
    std::vector<std::string> replies;
    if (on) {
        if (!complete(p))
            return;
        link->sendMsg(fmt::format("slbb, User1, {}, {}, , , Enabled", p.frequency, baudText(p.symbolRate)), replies,
                      false);
        // The hexadecimal fields are padded with blanks to four places, not with zeros: 0x5C08
        // gives "5c08", 0x1F gives "  1f".
        link->sendMsg(fmt::format("slcs, {:4x}, {:4x}, on", p.sid, p.scramblerVector), replies, false);
        link->sendMsg("slsm, manual, Inmarsat, User1, User2", replies, false);
        switchBlockStream(*link, true);
        return;
    }
    // The beam is named only when its parameters are complete; the tracking itself is switched off
    // in either case.
    if (complete(p))
        link->sendMsg(fmt::format("slbb, User1, {}, {}, , , Disabled", p.frequency, baudText(p.symbolRate)), replies,
                      false);
    link->sendMsg("slsm, off, Inmarsat, User1, User2", replies, false);
    // apply switches off and on for each retune. The block output stays on through that and ends
    // only when the service is off.
    if (getServicePar() == SERVICE_NONE)
        switchBlockStream(*link, false);
}

// ---- LBandPositionDriver ------------------------------------------------------------------------

LBandPositionDriver::LBandPositionDriver(QuorLBandReceiver& receiver) : _receiver(receiver) {}

// Joins the thread before the members it uses are destroyed. The receiver is held by reference and
// must outlive the driver.
LBandPositionDriver::~LBandPositionDriver() { stop(); }

void LBandPositionDriver::start() {
    std::lock_guard<std::mutex> lock(_mutex);
    // A second start while the thread exists does nothing.
    if (_thread.joinable())
        return;
    _stop = false;
    _thread = std::thread([this] { run(); });
}

void LBandPositionDriver::stop() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    // The join runs without the mutex, because the thread needs it to see _stop. A thread cannot
    // join itself, so a stop from within the loop just sets the flag.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
        _thread.join();
}

void LBandPositionDriver::post(unsigned secondOfWeek, bool firstValid) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Posts made during a round merge: a startup request stays set until it is served, while
        // the newest second replaces the older ones. Posting 100, 101 and 102 leads to one search
        // with 102.
        _startupPending = _startupPending || firstValid;
        _secondPending = true;
        _second = secondOfWeek;
    }
    _wake.notify_one();
}

void LBandPositionDriver::run() {
    pthread_setname_np(pthread_self(), "LBandControl");
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _stop || _startupPending || _secondPending; });
        if (_stop)
            return;
        // The requests are taken and cleared under the lock, so a post arriving during the round
        // sets them again and causes another round.
        const bool startup = std::exchange(_startupPending, false);
        const bool hasSecond = std::exchange(_secondPending, false);
        const unsigned second = _second;
        // The work may send commands to the module; holding the mutex meanwhile would block
        // post().
        lock.unlock();
        // Startup comes before the search, which then uses the check interval just read.
        if (startup && _receiver.getServicePar() == SERVICE_TERRA)
            _receiver.startupInit();
        if (hasSecond)
            search(second);
        ++_rounds;
        lock.lock();
    }
}

void LBandPositionDriver::search(unsigned second) {
    // searchLband checks only when two calls lie more than max(interval, 15) s apart, so called
    // every second it would never check: it is called once that much time has passed.
    const unsigned interval = _receiver.getCheckInterval();
    const unsigned least = interval > 15 ? interval : 15;
    // Adding a week before subtracting keeps the unsigned result from wrapping: from 604790 to 10
    // the gap is 20. A small step back looks like nearly a week and passes, but searchLband sees
    // its true size and merely takes over the new time.
    const unsigned gap = (second % 604800u + 604800u - _lastSearch % 604800u) % 604800u;
    // The limit matches searchLband's strict comparison: at an interval of 80 s, a gap of 80 still
    // waits and 81 goes through.
    if (_searched && gap <= least)
        return;
    _searched = true;
    _lastSearch = second;
    _receiver.searchLband(second);
}

}  // namespace LBAND
