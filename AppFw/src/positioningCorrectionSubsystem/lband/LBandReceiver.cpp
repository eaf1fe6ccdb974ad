#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"

#include <algorithm>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"

namespace LBAND {

namespace {

constexpr const char* kBubbleKey = "par.vps.dec.bubble";

Poco::Logger& lbandLog() {
    return Poco::Logger::get("LBand");
}

std::string first20(const std::string& text) {
    return text.substr(0, LBandReceiver::kSatNameLength);
}

}  // namespace

void LBandReceiver::setServicePar(ServiceEnum service) {
    std::lock_guard<std::mutex> lock(_mutex);
    _service = service;
}

int LBandReceiver::setSatellitePar(char* name) {
    const std::string wanted = first20(name == nullptr ? std::string() : std::string(name));
    std::lock_guard<std::mutex> lock(_mutex);
    if (wanted == first20(_satellite) && wanted != "auto") {
        return 1;
    }
    if (wanted == "user") {
        _satellite = wanted;
        return 1;
    }
    if (_service != SERVICE_TERRA) {
        return 0;
    }
    if (wanted == "auto" || decoderKnowsSatellite(wanted)) {
        _satellite = wanted;
        return 1;
    }
    return 0;
}

void LBandReceiver::setCheckInterval(unsigned seconds) {
    std::lock_guard<std::mutex> lock(_mutex);
    _checkInterval = seconds;
}

void LBandReceiver::setSearchSpanPar(unsigned span) {
    std::lock_guard<std::mutex> lock(_mutex);
    _searchSpan = span;
}

void LBandReceiver::setCustomFrequencyPar(unsigned hz) {
    std::lock_guard<std::mutex> lock(_mutex);
    _frequency = hz;
}

void LBandReceiver::setCustomSymbolRatePar(SymbolRateEnum rate) {
    std::lock_guard<std::mutex> lock(_mutex);
    _symbolRate = rate;
}

void LBandReceiver::setCustomSIDPar(unsigned short sid) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sid = sid;
}

void LBandReceiver::setCustomScramblerVectorPar(unsigned short vector) {
    std::lock_guard<std::mutex> lock(_mutex);
    _scramblerVector = vector;
}

ServiceEnum LBandReceiver::service() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _service;
}
std::string LBandReceiver::satellite() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _satellite;
}
unsigned LBandReceiver::checkInterval() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _checkInterval;
}
unsigned LBandReceiver::searchSpan() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _searchSpan;
}
unsigned LBandReceiver::customFrequency() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _frequency;
}
SymbolRateEnum LBandReceiver::customSymbolRate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _symbolRate;
}
unsigned short LBandReceiver::customSid() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _sid;
}
unsigned short LBandReceiver::customScramblerVector() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _scramblerVector;
}

void QuorLBandReceiver::load(ConfigUtil& config) {
    bool on = false;
    if (config.getBool("par.lband.stream", on) == 0) {
        useStream = on;
    }
    if (config.getBool("par.lband.crypt", on) == 0) {
        useCrypt = on;
    }
    std::string text;
    if (config.getString("par.lband.service", text) == 0) {
        setServicePar(text == "terra" ? SERVICE_TERRA : SERVICE_NONE);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    if (config.getString("par.lband.sat", text) == 0) {
        _satellite = first20(text);
    }
    config.getUInt("par.lband.checkinterval", _checkInterval);
    config.getUInt("par.lband.srchspan", _searchSpan);
    config.getUInt("par.lband.usersat.freq", _frequency);
}

void LBandReceiver::getSelectedSat(char* name, std::size_t size) const {
    if (name == nullptr || size == 0) {
        return;
    }
    std::string selected;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Automatic mode has nothing to choose from without a decoder.
        selected = _satellite == "auto" ? std::string() : first20(_satellite);
    }
    std::fill(name, name + size, '\0');
    selected.copy(name, size);
}

unsigned QuorLBandReceiver::getCurrentFrequency() const {
    std::lock_guard<std::mutex> lock(_statusMutex);
    return _currentFrequency;
}

float QuorLBandReceiver::getSignalQuality() const {
    std::lock_guard<std::mutex> lock(_statusMutex);
    return _signalQuality;
}

float QuorLBandReceiver::getSignalNoiseRatio() const {
    std::lock_guard<std::mutex> lock(_statusMutex);
    return _signalNoiseRatio;
}

unsigned char QuorLBandReceiver::getBitErrorRate() const {
    std::lock_guard<std::mutex> lock(_statusMutex);
    return _bitErrorRate;
}

unsigned short QuorLBandReceiver::getReceivedSID() const {
    std::lock_guard<std::mutex> lock(_statusMutex);
    return _receivedSid;
}

int QuorLBandReceiver::getLockStatus() const {
    std::lock_guard<std::mutex> lock(_statusMutex);
    return _lock;
}

std::string VeriposConfig::getStation(unsigned index) const {
    std::string list;
    ConfigUtil::getInstance().getString("par.vps.dec.sts._" + std::to_string(index), list);
    return list;
}

bool VeriposConfig::setStation(unsigned, const std::string&) {
    return false;  // no decoder to accept a station
}

bool VeriposConfig::setBeam(unsigned) {
    return false;  // no decoder to accept a beam
}

bool VeriposConfig::setBubble(bool bubble) {
    if (ConfigUtil::getInstance().setBool(kBubbleKey, bubble, true) != 0) {
        lbandLog().error(std::string("error write ") + kBubbleKey);
        return false;
    }
    return true;
}

void VeriposConfig::resetConfig() {
    ConfigUtil::getInstance().setBool(kBubbleKey, false, true);
    lbandLog().information("Veripos Config set to default");
}

}  // namespace LBAND
