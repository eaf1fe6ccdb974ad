/*
 * Answers the decoder library's calls into its environment: the extern "C" functions at the end
 * pass each call on to one process-wide object. The receiver side fills that object through
 * setPosition, and the library later fetches the result with wadenv_getPosition. Decoded
 * corrections flow the other way, from wadenv_sendRTCM1 into the sink that setRtcmDecoder
 * installed. Position, longitude and status share one mutex, while the non-volatile image has its
 * own, so slow file work does not hold up a position update.
 */
#include "positioningCorrectionSubsystem/lband/VeriposGnssReceiver.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

namespace LBAND {

namespace {

// Degrees per radian: the angles given to setPosition are in radians.
constexpr double kDegrees = 57.29577951308232;

// The GGA quality of an SBF PVT mode; -1 refuses the position.
int fixType(int mode) {
    // Only the low four bits select the mode, so flags in the higher bits do not matter: 0x84 is
    // masked to 4 and gives quality 4.
    switch (mode & 0x0F) {
        case 0: return 0;
        case 1: return 1;
        case 2: return 2;
        case 3: return 7;
        case 4: return 4;
        case 5: return 5;
        case 6: return 2;
        case 7: return 4;
        case 8: return 5;
        case 10: return 5;
        // Modes 9 and 11 to 15 end here, and setPosition then keeps the position it had.
        default: return -1;
    }
}

// The service's blocks take about 700 bytes.
constexpr std::size_t kMaxNvBytes = 64 * 1024;

// As every start file: a FIFO, a folder or an endless device in the image's place is set aside,
// and the service starts from an empty image.
bool readImage(const std::string& path, std::vector<std::uint8_t>& out, Poco::Logger& logger) {
    std::string bytes;
    const platform::StartFileRead read = platform::readStartFile(path, kMaxNvBytes, bytes);
    // The line is logged whatever the state, so a successful read can leave a warning too.
    if (!read.line.empty())
        logger.warning(read.line);
    if (read.state != platform::StartFileState::read)
        return false;
    // `out` is touched only after a successful read; on failure the caller keeps what it passed
    // in.
    out.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

VeriposGnssReceiver* VeriposGnssReceiver::getInstance() {
    // Built on the first call, with initialisation that C++ makes thread-safe, and kept until the
    // process ends. Callers must not delete the pointer.
    static VeriposGnssReceiver instance;
    return &instance;
}

VeriposGnssReceiver::VeriposGnssReceiver()
    : _logger(DebugLogger::getInstance().getLogger("VeriposGnssReceiver")),
      _nvPath(platform::rooted("/home/root/config/VeriposNvRam.bin")) {
    std::strncpy(_stations[0], kDefaultStationList, 200);
}

// The single object cannot be rebuilt between tests, so this puts its fields back by hand,
// including the default list for the first stream and an empty one for the second.
void VeriposGnssReceiver::resetForTesting() {
    std::lock_guard<std::mutex> lock(_mutex);
    _rtcm = nullptr;
    _status = wadiff_status_s{};
    _position = wadenv_position_s{};
    std::memset(_stations, 0, sizeof _stations);
    std::strncpy(_stations[0], kDefaultStationList, 200);
    _positionSet = false;
    _longitude.reset();
    _serial = 0;
    _beamTableUpdates = 0;
    _textMessages = 0;
    _nvPath = platform::rooted("/home/root/config/VeriposNvRam.bin");
}

// Runs the sink on the library's calling thread, with no lock of this class taken here. Without a
// sink the bytes are dropped.
void VeriposGnssReceiver::wadenv_sendRTCM1(wadenv_s*, const void* data, unsigned int length) {
    if (data == nullptr) {
        _logger.debug(fmt::format("$$wadenv_sendRTCM1 called. len={} Error in data pointer!", length));
        return;
    }
    if (_logger.debug())
        _logger.debug(fmt::format("$$wadenv_sendRTCM1 called. len={}", length));
    if (_rtcm)
        _rtcm(static_cast<const unsigned char*>(data), length);
}

// The text itself is not kept; only the count and the length in the log remain.
void VeriposGnssReceiver::wadenv_sendMessage(wadenv_s*, const void*, unsigned int length) {
    ++_textMessages;
    _logger.debug(fmt::format("$$wadenv_sendMessage called. len={}", length));
}

// Rewrites the whole image for each call and returns the length written, or 0 on failure. Writing
// 8 bytes at address 100 into an empty image gives 108 bytes, the first 100 of them zero.
int VeriposGnssReceiver::wadenv_writeNvData(wadenv_s*, unsigned int address, const void* data, unsigned int length) {
    _logger.debug(fmt::format("$$wadenv_writeNvData called. addr={}, len={}", address, length));
    // A null pointer passes only with length 0, where nothing is copied from it.
    if (data == nullptr && length > 0)
        return 0;
    const std::size_t end = static_cast<std::size_t>(address) + length;
    // The next read would set a larger image aside.
    if (end > kMaxNvBytes) {
        _logger.error(
            fmt::format("veripos data at {}+{} lies past the {} bytes kept", address, length, kMaxNvBytes));
        return 0;
    }
    // Held from the read to the replacement; otherwise two writes could start from the same image
    // and the later one would undo the earlier.
    std::lock_guard<std::mutex> lock(_nvMutex);
    std::vector<std::uint8_t> image;
    // A failed read leaves the image empty, so the write goes on and builds a new one.
    readImage(_nvPath, image, _logger);
    if (image.size() < end)
        image.resize(end, 0);
    if (length > 0)
        std::memcpy(image.data() + address, data, length);
    // The whole image goes to a side file and is renamed over the old one, so a power loss leaves
    // either image whole.
    platform::ReplaceOptions options;
    // The side file lies beside the image because a rename can replace a file in one step only
    // within the same file system.
    options.side = _nvPath + ".new";
    const platform::FileWrite wrote =
        platform::replaceFile(_nvPath, std::string(image.begin(), image.end()), options);
    for (const std::string& line : wrote.setAside) {
        _logger.error(line);
    }
    if (!wrote.done) {
        _logger.error("could not open veripos file for writing: " + wrote.error);
        return 0;
    }
    return static_cast<int>(length);
}

// Returns the bytes available, which may be fewer than asked for. With a 700-byte image, address
// 690 and length 20 give 10, address 700 gives 0, and address 710 makes n -10, which is logged and
// returned as 0.
int VeriposGnssReceiver::wadenv_readNvData(wadenv_s*, unsigned int address, void* data, unsigned int length) {
    _logger.debug(fmt::format("$$wadenv_readNvData called. addr={}, len={}", address, length));
    std::lock_guard<std::mutex> lock(_nvMutex);
    std::vector<std::uint8_t> image;
    if (!readImage(_nvPath, image, _logger)) {
        _logger.error("could not open veripos file");
        return 0;
    }
    // Signed arithmetic keeps an address past the end negative; unsigned, it would wrap to a huge
    // count and pass the checks below.
    long long n = static_cast<long long>(image.size()) - static_cast<long long>(address);
    if (n > static_cast<long long>(length))
        n = length;
    if (n < 0) {
        _logger.error(fmt::format("could not read veripos file because length is out of bounds, {}", n));
        return 0;
    }
    if (n > 0 && data != nullptr)
        std::memcpy(data, image.data() + address, static_cast<std::size_t>(n));
    _logger.trace(fmt::format("read {} bytes of data", n));
    return static_cast<int>(n);
}

void VeriposGnssReceiver::wadenv_getSerialNumber(wadenv_s*, unsigned int* serial) {
    if (serial == nullptr)
        return;
    *serial = _serial;
    _logger.debug(fmt::format("$$getSerialNumber: serNum={}", _serial));
}

void VeriposGnssReceiver::wadenv_setStatus(wadenv_s*, const wadiff_status_s* status) {
    if (status == nullptr)
        return;
    // The struct is copied under the lock, so vrps_getStatus never sees a half-written status and
    // the library's pointer is not needed after the call.
    std::lock_guard<std::mutex> lock(_mutex);
    _status = *status;
    if (_logger.debug())
        _logger.debug(fmt::format("$$wadenv_setStatus: state={} quality={} changes={:#x}", status->state,
                                  status->quality, status->changeFlags));
}

void VeriposGnssReceiver::wadenv_updateBeamTable(wadenv_s*, beamTable_s* table) {
    if (table == nullptr)
        return;
    // The table is only counted as updated, not copied.
    ++_beamTableUpdates;
    _logger.debug("$$wadenv_updateBeamTable done.");
}

// Returns 1 with a copy of the last accepted position, otherwise 0. The age is written before the
// check for a position, so it is filled in even when none has been set yet.
int VeriposGnssReceiver::wadenv_getPosition(wadenv_s*, wadenv_position_s* position, unsigned int* age) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (position == nullptr) {
        _logger.debug("$$wadenv_getPosition error: *position==NULL");
        return 0;
    }
    if (age == nullptr) {
        _logger.debug("$$wadenv_getPosition error: *timestamp==NULL");
        return 0;
    }
    *age = 100;
    if (!_positionSet) {
        _logger.debug("$$wadenv_getPosition error: position is not set yet");
        return 0;
    }
    *position = _position;
    const wadenv_position_s& p = _position;
    _logger.debug(fmt::format("$$wadenv_getPosition: {:02}::{:02}::{:02} svNum={} lat:{}{}°{}'{}'' lon:{}{}°{}'{}'' "
                              "alt:{} type={}",
                              p.hour, p.minute, p.second, p.sv_num, static_cast<char>(p.lat_hem), p.lat_deg,
                              p.lat_min, p.lat_sec, static_cast<char>(p.lon_hem), p.lon_deg, p.lon_min, p.lon_sec,
                              p.altitude, p.fix_type));
    return 1;
}

// Streams count from 1 here but list indexes from 0. The result includes the terminator: a
// 30-character list in a 10-byte buffer copies 9 characters and returns 10, and an empty list
// returns 1. 0 means refused.
int VeriposGnssReceiver::wadenv_getStations(wadenv_s*, int stream, char* buffer, unsigned int size) {
    // A buffer without room for the terminator gets nothing.
    if ((stream != 1 && stream != 2) || buffer == nullptr || size == 0)
        return 0;
    const char* list = _stations[stream - 1];
    const std::size_t n = std::min<std::size_t>(std::strlen(list), size - 1);
    std::memcpy(buffer, list, n);
    buffer[n] = '\0';
    _logger.debug(fmt::format("$$wadenv_getStations: streamnr={} len={} str=[{}]", stream, n, buffer));
    return static_cast<int>(n + 1);
}

// Integer division drops the remainder, so 1999 gives 1. The atomic load needs no mutex.
unsigned int VeriposGnssReceiver::wadenv_getTime() { return _clock.load() / 1000; }

int VeriposGnssReceiver::wadenv_printf(const char* text) {
    if (text != nullptr && _logger.debug())
        _logger.debug(text);
    return 1;
}

// For callers that do not hold the mutex. setPosition already holds it and must use
// fillPositionLocked, since locking a std::mutex twice on one thread can deadlock.
void VeriposGnssReceiver::fillPosition(bool isLongitude, double angle) {
    std::lock_guard<std::mutex> lock(_mutex);
    fillPositionLocked(isLongitude, angle);
}

// Splits an angle in radians into whole degrees, minutes and seconds. A latitude of 0.9 is
// 185638.33 arc seconds: 51 degrees leave 2038.33, 33 minutes leave 58.33, and N 51 33 58 is
// stored.
void VeriposGnssReceiver::fillPositionLocked(bool isLongitude, double angle) {
    // The hemisphere letter alone carries the sign, because the numbers come from the absolute
    // value. Zero counts as N or E.
    const int hem = isLongitude ? (angle >= 0 ? 'E' : 'W') : (angle >= 0 ? 'N' : 'S');
    const double s = std::fabs(angle) * kDegrees * 3600.0;
    int degrees = static_cast<int>(s / 3600.0);
    const double r = s - degrees * 3600.0;
    int minutes = static_cast<int>(r / 60.0);
    double seconds = std::floor(0.5 + (r - minutes * 60.0) * 1000000.0) / 1000000.0;
    // Rounding to millionths can lift 59.9999997 to 60, so the carry runs on into minutes and
    // degrees. Thus 9 degrees 59 minutes 59.9999997 becomes 10 0 0 instead of showing 60 seconds.
    if (seconds >= 60.0) {
        seconds -= 60.0;
        minutes += 1;
        if (minutes > 59) {
            minutes = 0;
            degrees += 1;
        }
    }
    if (isLongitude) {
        _position.lon_deg = degrees;
        _position.lon_min = minutes;
        // The cast drops the fraction, so the position is stored to whole seconds.
        _position.lon_sec = static_cast<int>(seconds);
        _position.lon_hem = hem;
    } else {
        _position.lat_deg = degrees;
        _position.lat_min = minutes;
        _position.lat_sec = static_cast<int>(seconds);
        _position.lat_hem = hem;
    }
}

// Takes angles in radians and updates all fields under one lock, so a reader cannot pair a new
// latitude with an old longitude.
void VeriposGnssReceiver::setPosition(int mode, int hour, int minute, int second, double latitude, double longitude,
                                      double height, int svCount) {
    std::lock_guard<std::mutex> lock(_mutex);
    const int fix = fixType(mode);
    // Refused before the first assignment, so the earlier position stays whole.
    if (fix < 0)
        return;
    _position.fix_type = fix;
    _position.hour = hour;
    _position.minute = minute;
    _position.second = second;
    fillPositionLocked(false, latitude);
    fillPositionLocked(true, longitude);
    _position.sv_num = svCount;
    // Truncates towards zero: -3.7 becomes -3.
    _position.altitude = static_cast<std::int32_t>(std::trunc(height));
    // Quality 0 clears the longitude, though the position fields are still filled and handed out.
    // getLongitude thus has a value only while the last accepted mode was a fix.
    if (fix != 0)
        _longitude = static_cast<float>(longitude * kDegrees);
    else
        _longitude.reset();
    _positionSet = true;
    if (!_logger.debug())
        return;
    _logger.debug(fmt::format("type: {}, time {}:{}:{}, , lat {:f}, lon {:f}, nsat {}", mode, hour, minute, second,
                              latitude, longitude, svCount));
    const wadenv_position_s& p = _position;
    _logger.debug(fmt::format("lat {}*{}'{}''{}, lon {}*{}'{}''{}", p.lat_deg, p.lat_min, p.lat_sec,
                              static_cast<char>(p.lat_hem), p.lon_deg, p.lon_min, p.lon_sec,
                              static_cast<char>(p.lon_hem)));
    if (_longitude)
        _logger.debug(fmt::format("longtitude_ {:f}", *_longitude));
}

// The sink is stored without a lock, so it has to be in place before decoding starts.
void VeriposGnssReceiver::setRtcmDecoder(std::function<void(const unsigned char*, unsigned int)> decoder) {
    _rtcm = std::move(decoder);
}

bool VeriposGnssReceiver::vrps_getStatus(wadiff_status_s* status) const {
    if (status == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(_mutex);
    *status = _status;
    return true;
}

// In degrees; empty before the first fix and after an accepted position of quality 0.
std::optional<float> VeriposGnssReceiver::getLongitude() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _longitude;
}

// The index is 0 or 1, one less than the stream number the library uses. Other indexes and a null
// list change nothing.
void VeriposGnssReceiver::setStations(unsigned int index, const char* list) {
    if (index > 1 || list == nullptr)
        return;
    // strncpy adds no terminator to a list of 200 or more characters; the zeros set here end it,
    // so the array must be longer than 200 bytes.
    std::memset(_stations[index], 0, sizeof _stations[index]);
    std::strncpy(_stations[index], list, 200);
}

// Points into the object's own buffer, so the text changes with the next setStations for that
// index.
const char* VeriposGnssReceiver::getStations(unsigned int index) const {
    return index > 1 ? nullptr : _stations[index];
}

wadenv_position_s VeriposGnssReceiver::position() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _position;
}

}  // namespace LBAND

// ---- the library's entry points into the environment ---------------------------------------------

using LBAND::VeriposGnssReceiver;

extern "C" {

// The methods defined above ignore the handle, so all library handles share one position, one
// status and one image.
unsigned int wadenv_getTime(void) { return VeriposGnssReceiver::getInstance()->wadenv_getTime(); }
void wadenv_getSerialNumber(wadenv_s* h, unsigned int* serial) {
    VeriposGnssReceiver::getInstance()->wadenv_getSerialNumber(h, serial);
}
void wadenv_setStatus(wadenv_s* h, const wadiff_status_s* status) {
    VeriposGnssReceiver::getInstance()->wadenv_setStatus(h, status);
}
void wadenv_updateBeamTable(wadenv_s* h, beamTable_s* table) {
    VeriposGnssReceiver::getInstance()->wadenv_updateBeamTable(h, table);
}
int wadenv_getPosition(wadenv_s* h, wadenv_position_s* position, unsigned int* age) {
    return VeriposGnssReceiver::getInstance()->wadenv_getPosition(h, position, age);
}
int wadenv_getStations(wadenv_s* h, int stream, char* buffer, unsigned int size) {
    return VeriposGnssReceiver::getInstance()->wadenv_getStations(h, stream, buffer, size);
}
void wadenv_sendRTCM1(wadenv_s* h, const void* data, unsigned int length) {
    VeriposGnssReceiver::getInstance()->wadenv_sendRTCM1(h, data, length);
}
void wadenv_sendRTCM2(wadenv_s* h, const void* data, unsigned int length) {
    VeriposGnssReceiver::getInstance()->wadenv_sendRTCM2(h, data, length);
}
void wadenv_sendMessage(wadenv_s* h, const void* text, unsigned int length) {
    VeriposGnssReceiver::getInstance()->wadenv_sendMessage(h, text, length);
}
int wadenv_writeNvData(wadenv_s* h, unsigned int address, const void* data, unsigned int length) {
    return VeriposGnssReceiver::getInstance()->wadenv_writeNvData(h, address, data, length);
}
int wadenv_readNvData(wadenv_s* h, unsigned int address, void* data, unsigned int length) {
    return VeriposGnssReceiver::getInstance()->wadenv_readNvData(h, address, data, length);
}
int wadenv_printf(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // Cuts longer text to 255 characters and a terminator. Formatting is done here because the
    // method takes finished text, which it logs without expanding it again.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return VeriposGnssReceiver::getInstance()->wadenv_printf(text);
}
}
