#include <pthread.h>

#include <chrono>
#include <cstring>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"

namespace LBAND {

namespace {

// The service's beams share one service identifier and scrambler vector.
constexpr unsigned short kServiceSid = 0x974C;
constexpr unsigned short kServiceScrambler = 0x1D2F;
constexpr int kRows = 15;

std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool sameName8(const char* a, const char* b) {
    for (int i = 0; i < 8; ++i) {
        const char x = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
        const char y = static_cast<char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (x != y)
            return false;
        if (x == '\0')
            return true;
    }
    return true;
}

void name8(char* out, const char* field) {
    std::memcpy(out, field, 8);
    out[8] = '\0';
}

}  // namespace

// ---- VeriposDecoder -----------------------------------------------------------------------------

VeriposDecoder::VeriposDecoder(Poco::Logger& logger) : _logger(logger) {}

bool VeriposDecoder::initVeripos() {
    std::lock_guard<std::mutex> lock(_lock);
    _logger.debug(fmt::format("$$wadiff_open: try to open... buffer size={}", kWorkAreaSize));
    std::size_t size = kWorkAreaSize;
    _handle = wadiff_open(reinterpret_cast<wadenv_s*>(&_environment), _workArea, &size);
    if (_handle == nullptr) {
        _logger.debug("$$wadiff_open error: wadiff=NULL\nVeripos task stop!\n");
        return false;
    }
    _logger.debug("$$wadiff_open ...OK!\n");
    return true;
}

void VeriposDecoder::putData(const unsigned char* data, unsigned int length) {
    if (data == nullptr)
        return;
    const unsigned room = kInputSize - _fill;
    const unsigned n = length < room ? length : room;
    std::memcpy(_input + _fill, data, n);
    _fill += n;
}

void VeriposDecoder::processData() {
    if (_handle != nullptr)
        wadiff_processData(_handle, _input, _fill);
    _fill = 0;
}

bool VeriposDecoder::setBeam(unsigned int number) {
    std::lock_guard<std::mutex> lock(_lock);
    if (_handle == nullptr || number < 1 || number > 16)
        return false;
    beamTable_s table;
    std::memset(&table, 0, sizeof table);
    wadiff_getBeamTable(_handle, &table);
    wadiff_setUsedBeam(_handle, &table.row[number - 1]);
    return true;
}

bool VeriposDecoder::setStation(unsigned int stream, const std::string& list) {
    std::lock_guard<std::mutex> lock(_lock);
    if (_handle == nullptr || (stream != 1 && stream != 2))
        return false;
    return wadiff_setStations(_handle, static_cast<int>(stream), list.c_str()) != 0;
}

bool VeriposDecoder::setUserBeam(unsigned int frequency, unsigned int dataRate, const std::string& name,
                                 const std::string& regionId, float longitude, bool access) {
    std::lock_guard<std::mutex> lock(_lock);
    if (_handle == nullptr)
        return false;
    beamRow_s row;
    std::memset(&row, 0, sizeof row);
    row.frequency = frequency;
    row.dataRate = dataRate;
    std::memcpy(row.name, name.data(), std::min<std::size_t>(name.size(), 8));
    std::memcpy(row.regionId, regionId.data(), std::min<std::size_t>(regionId.size(), 8));
    row.longitude = longitude;
    row.access = access ? 1 : 0;
    wadiff_setUsedBeam(_handle, &row);
    return true;
}

std::string VeriposDecoder::getVersionStr() const {
    std::lock_guard<std::mutex> lock(_lock);
    if (!_opened || _handle == nullptr)
        return {};
    char text[20] = {};
    wadiff_getVersion(_handle, text, 19);
    return text;
}

bool VeriposDecoder::readBeamTable(beamTable_s& table) {
    std::memset(&table, 0, sizeof table);
    std::lock_guard<std::mutex> lock(_lock);
    if (_handle == nullptr)
        return false;
    wadiff_getBeamTable(_handle, &table);
    return true;
}

bool VeriposDecoder::getBestSatellites(char* first, char* second, const char* const* blacklist, int count) {
    if (!_opened || first == nullptr || second == nullptr)
        return false;
    const std::optional<float> longitude = VeriposGnssReceiver::getInstance()->getLongitude();
    if (!longitude)
        return false;
    first[0] = second[0] = '\0';
    beamTable_s table;
    if (!readBeamTable(table))
        return false;
    double best = 180.0;
    int nearest = -1;
    int previous = -1;
    for (int r = 0; r < kRows; ++r) {
        const beamRow_s& row = table.row[r];
        if (row.access == 0 || row.frequency == 0 || row.dataRate == 0 || std::strncmp(row.name, "SID", 3) == 0)
            continue;
        bool listed = false;
        for (int b = 0; b < count && blacklist != nullptr; ++b)
            listed = listed || (blacklist[b] != nullptr && std::strncmp(row.name, blacklist[b], 8) == 0);
        if (listed)
            continue;
        const double distance = std::fabs(static_cast<double>(*longitude) - row.longitude);
        if (distance < best) {
            previous = nearest;
            nearest = r;
            best = distance;
        }
    }
    if (nearest < 0)
        return false;
    name8(first, table.row[nearest].name);
    if (previous >= 0)
        name8(second, table.row[previous].name);
    return true;
}

bool VeriposDecoder::getSatelliteParamsByName(char* name, unsigned* frequency, SymbolRateEnum* rate,
                                              unsigned short* sid, unsigned short* scrambler) {
    if (!_opened || name == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(_lock);
    if (_handle == nullptr)
        return false;
    beamTable_s table;
    std::memset(&table, 0, sizeof table);
    wadiff_getBeamTable(_handle, &table);
    _logger.debug("$$vrps_getBeamTable\n");
    char wanted[9] = {};
    std::strncpy(wanted, name, 8);
    // A longer name is no beam's.
    if (std::strlen(name) > 8)
        return false;
    for (int r = 0; r < kRows; ++r) {
        const beamRow_s& row = table.row[r];
        if (row.access == 0 || !sameName8(row.name, wanted))
            continue;
        if (frequency != nullptr)
            *frequency = row.frequency;
        if (rate != nullptr)
            *rate = symbolRateOfDataRate(row.dataRate);
        if (sid != nullptr)
            *sid = kServiceSid;
        if (scrambler != nullptr)
            *scrambler = kServiceScrambler;
        wadiff_setUsedBeam(_handle, &row);
        return true;
    }
    return false;
}

bool VeriposDecoder::getSatelliteParamsByIndex(int index, char* name, unsigned& frequency, SymbolRateEnum& rate,
                                               unsigned short& sid, unsigned short& scrambler, float& longitude) {
    if (!_opened || index < 0 || index >= kRows)
        return false;
    beamTable_s table;
    if (!readBeamTable(table))
        return false;
    const beamRow_s& row = table.row[index];
    if (name != nullptr)
        name8(name, row.name);
    if (row.frequency == 0)
        return false;
    frequency = row.frequency;
    rate = symbolRateOfDataRate(row.dataRate);
    sid = kServiceSid;
    scrambler = kServiceScrambler;
    longitude = row.longitude;
    return true;
}

// ---- VeriposConfig ------------------------------------------------------------------------------

VeriposConfig::VeriposConfig(VeriposDecoder& decoder, Poco::Logger& logger) : _decoder(decoder), _logger(logger) {}

bool VeriposConfig::setStation(unsigned int stream, const std::string& list) {
    if (stream != 1 && stream != 2)
        return false;
    if (!_decoder.setStation(stream, list))
        return false;
    const std::string key = "par.veripos.stlist" + std::to_string(stream);
    if (ConfigUtil::getInstance().setString(key, list, true) != 0) {
        _logger.debug("error write " + key);
        return false;
    }
    std::lock_guard<std::mutex> lock(_listMutex);
    _stations[stream - 1] = list;
    return true;
}

bool VeriposConfig::setBeam(unsigned int number) {
    if (!_decoder.setBeam(number))
        return false;
    return ConfigUtil::getInstance().setUInt("par.veripos.curbeam", number, true) == 0;
}

bool VeriposConfig::setUserBeam(unsigned int frequency, unsigned int dataRate, const std::string& name,
                                const std::string& regionId, float longitude, bool access) {
    ConfigUtil& config = ConfigUtil::getInstance();
    const std::pair<const char*, std::function<int()>> writes[] = {
        {"par.veripos.freq", [&] { return config.setUInt("par.veripos.freq", frequency, true); }},
        {"par.veripos.brate", [&] { return config.setUInt("par.veripos.brate", dataRate, true); }},
        {"par.veripos.name", [&] { return config.setString("par.veripos.name", name, true); }},
        {"par.veripos.regId", [&] { return config.setString("par.veripos.regId", regionId, true); }},
        {"par.veripos.satLon", [&] { return config.setDouble("par.veripos.satLon", longitude, true); }},
        {"par.veripos.access", [&] { return config.setBool("par.veripos.access", access, true); }},
    };
    for (const auto& [key, write] : writes) {
        if (write() != 0) {
            _logger.debug(std::string("error write ") + key);
            return false;
        }
    }
    _decoder.setUserBeam(frequency, dataRate, name, regionId, longitude, access);
    return true;
}

void VeriposConfig::resetConfig() {
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setString("par.veripos.stlist1", kDefaultStationList, true);
    config.setString("par.veripos.stlist2", "", true);
    config.setUInt("par.veripos.curbeam", 0, true);
    config.setUInt("par.veripos.brate", 0, true);
    config.setString("par.veripos.name", "", true);
    config.setString("par.veripos.regId", "", true);
    config.setDouble("par.veripos.satLon", 0.0, true);
    config.setBool("par.veripos.access", false, true);
    _logger.debug("Veripos Config set to default");
}

std::string VeriposConfig::getStation(unsigned int stream) const {
    if (stream != 1 && stream != 2)
        return {};
    std::lock_guard<std::mutex> lock(_listMutex);
    return _stations[stream - 1];
}

bool VeriposConfig::setBubble(bool bubble) {
    if (ConfigUtil::getInstance().setBool("par.vps.dec.bubble", bubble, true) != 0) {
        _logger.debug("error write par.vps.dec.bubble");
        return false;
    }
    return true;
}

bool VeriposConfig::loadStation(unsigned int stream) {
    if (stream != 1 && stream != 2)
        return false;
    const std::string key = "par.veripos.stlist" + std::to_string(stream);
    std::string list;
    if (ConfigUtil::getInstance().getString(key, list) != 0) {
        _logger.debug("error read " + key);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(_listMutex);
        _stations[stream - 1] = list;
    }
    const bool ok = _decoder.setStation(stream, list);
    if (!ok)
        _logger.debug("$$wadiff_setStations " + std::to_string(stream) + " error: result=FALSE\nVeripos task stop!\n");
    return ok;
}

bool VeriposConfig::loadSavedBeam() {
    unsigned beam = 0;
    if (ConfigUtil::getInstance().getUInt("par.veripos.curbeam", beam) != 0) {
        _logger.debug("error read par.veripos.curbeam");
        return false;
    }
    return _decoder.setBeam(beam);
}

bool VeriposConfig::loadUserBeam() {
    ConfigUtil& config = ConfigUtil::getInstance();
    unsigned frequency = 0, rate = 0;
    std::string name, region;
    double longitude = 0.0;
    bool access = false;
    const std::pair<const char*, std::function<int()>> reads[] = {
        {"par.veripos.freq", [&] { return config.getUInt("par.veripos.freq", frequency); }},
        {"par.veripos.brate", [&] { return config.getUInt("par.veripos.brate", rate); }},
        {"par.veripos.name", [&] { return config.getString("par.veripos.name", name); }},
        {"par.veripos.regId", [&] { return config.getString("par.veripos.regId", region); }},
        {"par.veripos.satLon", [&] { return config.getDouble("par.veripos.satLon", longitude); }},
        {"par.veripos.access", [&] { return config.getBool("par.veripos.access", access); }},
    };
    for (const auto& [key, read] : reads) {
        if (read() != 0) {
            _logger.debug(std::string("error read ") + key);
            return false;
        }
    }
    _decoder.setUserBeam(frequency, rate, name, region, static_cast<float>(longitude), access);
    return true;
}

// ---- VeriposService -----------------------------------------------------------------------------

VeriposService::VeriposService()
    : _logger(DebugLogger::getInstance().getLogger("VeriposService")),
      _decoder(_logger),
      _config(_decoder, _logger),
      _lastRefreshUs(nowUs()) {}

VeriposService::~VeriposService() { stop(); }

void VeriposService::wake() {
    {
        std::lock_guard<std::mutex> lock(_signalMutex);
        _wakePending = true;
    }
    _signal.notify_all();
}

bool VeriposService::waitWake(int timeoutMs) {
    std::unique_lock<std::mutex> lock(_signalMutex);
    const auto woken = [this] { return _wakePending || !_running.load(); };
    if (timeoutMs < 0)
        _signal.wait(lock, woken);
    else
        _signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), woken);
    const bool was = _wakePending;
    _wakePending = false;
    return was;
}

void VeriposService::start() {
    if (_decoding.joinable() || _clock.joinable())
        return;
    const unsigned user = ConfigUtil::getInstance().userId.load();
    _serial = user == 0 ? 0 : (user < 100000 ? user + 900000 : user + 9000000);
    VeriposGnssReceiver::getInstance()->setSerialNumber(_serial);
    _running = true;
    {
        std::lock_guard<std::mutex> lock(_signalMutex);
        _startDone = false;
    }
    _clock = std::thread([this] { runClock(); });
    _decoding = std::thread([this] { runVeripos(); });
    std::unique_lock<std::mutex> lock(_signalMutex);
    _signal.wait(lock, [this] { return _startDone; });
}

void VeriposService::runClock() {
    pthread_setname_np(pthread_self(), "VeriposClock");
    DebugLogger::logThreadId(__FILE__, __LINE__);
    _ready = true;
    wake();
    while (_running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        VeriposGnssReceiver::getInstance()->addMilliseconds(100);
    }
}

void VeriposService::runVeripos() {
    pthread_setname_np(pthread_self(), "VeriposService");
    DebugLogger::logThreadId(__FILE__, __LINE__);
    _logger.debug("$$Veripos task before sem");
    waitWake(-1);
    const bool opened = _running.load() && _decoder.initVeripos();
    if (opened) {
        _config.loadStation(1);
        _config.loadStation(2);
        _config.loadSavedBeam();
    }
    _running = opened && _running.load();
    _decoder.setOpened(opened);
    {
        std::lock_guard<std::mutex> lock(_signalMutex);
        _startDone = true;
    }
    _signal.notify_all();
    while (_running.load()) {
        waitWake(2000);
        if (!_running.load())
            break;
        processData();
    }
}

void VeriposService::processData() {
    std::lock_guard<std::mutex> lock(_decoder.lock());
    _decoder.processData();
}

void VeriposService::putData(const unsigned char* data, unsigned int length) {
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(_decoder.lock());
        if (_ready.load() && checkVrpsLibStatus()) {
            _decoder.putData(data, length);
            pending = true;
        }
    }
    if (pending)
        wake();
}

bool VeriposService::checkVrpsLibStatus() {
    if (!VeriposGnssReceiver::getInstance()->vrps_getStatus(&_status))
        return false;
    const std::int64_t now = nowUs();
    bool refresh = false;
    switch (_status.state) {
        case 2:
            _locked = true;
            refresh = true;
            break;
        case 1:
            _locked = false;
            refresh = !_previouslyLocked;
            break;
        default:
            refresh = !_previouslyLocked || _locked;
            break;
    }
    if (refresh) {
        _lastRefreshUs = now;
        _lockLost = false;
        _previouslyLocked = _locked;
    } else if (now - _lastRefreshUs > 29999999) {
        _lockLost = true;
    }
    return true;
}

std::uint32_t VeriposService::getStatus() {
    std::lock_guard<std::mutex> lock(_decoder.lock());
    if (!_decoder.isOpened() || !checkVrpsLibStatus())
        return 0;
    std::uint32_t word = (1u << 16) | (1u << 24) | (1u << 25);
    switch (_status.state) {
        case 0: word |= 1u << 3; break;
        case 1: word |= 1u << 6; break;
        case 3: word |= 1u << 9; break;
        default: break;
    }
    if (_lockLost)
        word |= 1u << 26;
    if (_status.changeFlags & 0x01)
        word |= 1u << 28;
    if (_status.changeFlags & 0x02)
        word |= 1u << 29;
    if (_status.changeFlags & 0x08)
        word |= 1u << 31;
    return word;
}

std::string VeriposService::getVersionStr() const { return _decoder.getVersionStr(); }

void VeriposService::stop() {
    if (!_decoding.joinable() && !_clock.joinable())
        return;
    _logger.information("VeriposService stop");
    _running = false;
    if (_clock.joinable())
        _clock.join();
    if (_decoding.joinable()) {
        wake();
        _decoding.join();
    }
}

}  // namespace LBAND
