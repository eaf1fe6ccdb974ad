/*
 * Drives the IMU board over SPI: resets it, finds out its identity, and feeds its responses to the
 * controller library. The reader thread waits for the device in run, readRespond fetches a header
 * and body, and handOverBody checks the frames before the library sees them. The library's own
 * sends come back through a callback and share the transfer mutex with the reads. start comes
 * before finalizeInit, because the identity arrives through the running reader; if it is late, a
 * second thread goes on looking. Test mode adds callbacks that gather statistics on the samples.
 */
#include "imuSubsystem/ImuSensorReader.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuCalibFiles.h"
#include "imuSubsystem/ImuSbfMessageHandler.h"
#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/api/ximufmwlib.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/hardware/xmescfmwlib.h"
#include "imuSubsystem/tools/xmhost.h"
#include "loggers/DebugLogger.h"
#include "osActions/OsActions.h"
#include "platform/RootPath.h"
#include "util/TimeConversion.h"

// The poll counter moves about once a second even with a silent board, so a standing value shows a
// stuck loop. Enter ahead of exit shows a body still inside the library.
std::atomic<std::uint32_t> ImuSensorReader::_imu_sensor_reader_activity_poll_counter{0};
std::atomic<std::uint32_t> ImuSensorReader::_xm_imu_controller_process_data_enter_counter{0};
std::atomic<std::uint32_t> ImuSensorReader::_xm_imu_controller_process_data_exit_counter{0};

namespace {

constexpr const char* kDevice = "/dev/spidev2.0";
constexpr unsigned int kSpeedHz = 1000000;
constexpr int kResetLineA = 167;
constexpr int kResetLineB = 164;
constexpr int kReaderPriority = 10;

// CRC-16 table for polynomial 0x1021, highest bit first, one entry per leading byte: entry 0 is 0
// and entry 1 is 0x1021.
const std::array<std::uint16_t, 256> kCrcTable = [] {
    std::array<std::uint16_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        table[static_cast<std::size_t>(i)] = crc;
    }
    return table;
}();

const unsigned char kPrefix[4] = {'Q', 'I', 'M', 'U'};
// Used by every read under the transfer mutex.
unsigned char g_header[2];
unsigned char g_body[ImuSensorReader::kMaxBody];

// Loaded anew for each body, so a test can swap the receiver while the reader runs.
std::atomic<ImuSensorReader::ProcessDataFn> g_processData{&xm_imu_controller__process_data};

// A sleep that goes on with the time left after a signal.
void sleepFully(long seconds) {
    timespec left{seconds, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

// ZEK_IMU_IDENTIFY_EXTRA_WAIT_MS: how long past the first second the identity is awaited.
long identifyExtraWaitMs() {
    const char* text = std::getenv("ZEK_IMU_IDENTIFY_EXTRA_WAIT_MS");
    if (text == nullptr) {
        return 0;
    }
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // The whole text must be a positive number: "250" gives 250, while "250ms" and "-5" give 0.
    // The cap is ten minutes.
    return end != text && *end == '\0' && ms > 0 ? std::min(ms, 600000L) : 0;
}

// Export, direction and value; a line already exported stays usable, so failures are ignored. The
// kernel's files, written as kernel files are (no wait on a FIFO, no link followed).
void exportGpioOutput(int line, int value) {
    const std::string folder = "/sys/class/gpio";
    zek::gpio::write_gpio(folder + "/export", std::to_string(line));
    zek::gpio::write_gpio(folder + "/gpio" + std::to_string(line) + "/direction", "out");
    zek::gpio::write_gpio(folder + "/gpio" + std::to_string(line) + "/value", std::to_string(value));
}

const char* runStateWord(int state) {
    static const char* const kWords[] = {"Idle",  "WaitStop",   "WaitStart",   "Align",
                                         "Calib", "NavComplex", "NavDeadReck", "eLeveling"};
    return state >= 0 && state < 8 ? kWords[state] : "";
}

// True for an odd number of ones in the low 12 bits: 7 has three and gives true, 20 has two and
// gives false.
bool parity12(int length) {
    return (__builtin_popcount(static_cast<unsigned>(length) & 0xFFFu) & 1) != 0;
}

}  // namespace

// Lives until the process ends: the IMU library's tasks call its send callback up to the last
// moment, after static destruction has begun.
ImuSensorReader& ImuSensorReader::getInstance() {
    static std::mutex mutex;
    static ImuSensorReader* reader = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (reader == nullptr) {
        reader = new ImuSensorReader();
    }
    return *reader;
}

ImuSensorReader::ImuSensorReader()
    : _spi(kDevice, kSpeedHz),
      _config(&ConfigUtil::getInstance()),
      _logger(&DebugLogger::getInstance().getLogger("ImuSensorReader")),
      _thread("ImuSensorReader") {
    _config->setBool("par.imu.test.enable", false, true);
    setCallbacks();
}

ImuSensorReader::~ImuSensorReader() {
    stop();
}

void ImuSensorReader::setProcessDataForTesting(ProcessDataFn fn) {
    g_processData = fn != nullptr ? fn : &xm_imu_controller__process_data;
}

void ImuSensorReader::setCallbacks() {
    // Takes the mutex that a read holds over its header and body, so a send cannot fall between
    // the two. The lambda keeps this, so the reader must outlive the library's use of it.
    setSendImuDataCallback([this](unsigned char* bytes, int size) {
        std::lock_guard<std::mutex> lock(_transferMutex);
        _spi.transfer(std::vector<unsigned char>(bytes, bytes + size));
    });
    setSaveImuCalibPspCallback(imufiles::writeCalibPassportFile);
    setGetImuCalibPspCallback(imufiles::readCalibPassportFile);
    setSaveImuSensorBiasesCallback(imufiles::writeSensorBiases);
    setGetImuSensorBiasesCallback(imufiles::readSensorBiases);
}

// Whether the device becomes readable within one second. A timeout gives false; a poll error other
// than a signal throws.
bool ImuSensorReader::hz100_present(pollfd& fd) {
    // A signal during the wait goes on with the time left.
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative and still comes out right: from 9.9 s to a deadline
        // of 10.2 s is 1000 - 700 = 300 ms.
        long leftMs = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
        // poll takes a negative timeout as no limit, so a deadline just passed must become 0.
        if (leftMs < 0) {
            leftMs = 0;
        }
        const int rc = ::poll(&fd, 1, static_cast<int>(leftMs));
        if (rc > 0) {
            return (fd.revents & POLLIN) != 0;
        }
        if (rc == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw std::runtime_error("poll error");
        }
    }
}

// Gives the board its reset sequence on the two lines, in exactly this order, and waits a second
// before looking for a signal. start goes on whatever the result; whether an IMU is there is
// settled in finalizeInit.
bool ImuSensorReader::init() {
    _logger->trace("initing");
    exportGpioOutput(kResetLineA, 0);
    exportGpioOutput(kResetLineB, 1);
    exportGpioOutput(kResetLineB, 0);
    exportGpioOutput(kResetLineA, 1);
    sleepFully(1);
    setCallbacks();
    pollfd fd{_spi.getfd(), POLLIN, 0};
    return hz100_present(fd);
}

void ImuSensorReader::start() {
    _logger->trace("start()");
    init();
    _thread.setOSPriority(kReaderPriority, SCHED_RR);
    _running = true;  // so that a stop right after the start finds the loop's flag set
    try {
        _thread.start(*this);
    } catch (const Poco::SystemException& e) {
        // Without CAP_SYS_NICE the thread runs already; only its priority was refused.
        _logger->error(fmt::format("real-time priority refused ({}), the reader runs at the default policy",
                                   e.displayText()));
    }
}

void ImuSensorReader::stop() {
    _logger->trace("ImuSensorReader::stop()");
    // Comes first, since that thread asks the library too. Measurements are then stopped while the
    // reader still runs, and the loop's flag falls last before the join.
    stopIdentifying();
    if (_thread.isRunning()) {
        _logger->debug("ImuSensorReader::stop(): calling xm_imu_controller__stop_imu_measurements()");
        xm_imu_controller__stop_imu_measurements();
        _running = false;
        _logger->debug("ImuSensorReader::stop(): calling joint()");
        // The loop looks at its flag after each ppoll, so this can last up to about a second.
        _thread.join();
    }
    _logger->trace("ImuSensorReader::stop(): stopped");
}

// Needs the reader thread running. Blocks for a second plus the extra wait; false means that the
// identity is not in yet, and _imuFound may still turn true later from the background thread.
bool ImuSensorReader::finalizeInit() {
    const auto began = std::chrono::steady_clock::now();
    escControllerSetEscDprintPort(0);
    xm_imu_controller__init();
    static std::once_flag libraryOnce;
    // The task layer and dynamic tilt take one initialisation per process (a start after a stop
    // comes here again).
    std::call_once(libraryOnce, [] {
        ximuInit();
        dtilt_init();
    });
    sleepFully(1);
    _imuFound = checkXMController();
    // A simulated board on a loaded test machine can answer later than a real one; the extra
    // wait is zero unless the environment asks for it.
    const auto extraUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(identifyExtraWaitMs());
    while (!_imuFound && std::chrono::steady_clock::now() < extraUntil) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        _imuFound = checkXMController();
    }
    if (_imuFound) {
        // The timestamp check begins with the identity, not before.
        _checkTimestamps = true;
    } else {
        identifyLater(began);
    }
    return _imuFound;
}

void ImuSensorReader::identifyLater(std::chrono::steady_clock::time_point began) {
    // Assigning to a std::thread that is still joinable ends the process, so an earlier search
    // must be joined first.
    stopIdentifying();
    _identifyStop = false;
    _identifyThread = std::thread([this, began] {
        // The controller keeps asking the board; this only looks whether the answers are in.
        constexpr auto kFirst = std::chrono::milliseconds(500);
        constexpr auto kLongest = std::chrono::seconds(16);
        std::chrono::milliseconds wait = kFirst;
        std::unique_lock<std::mutex> lock(_identifyMutex);
        while (!_identifyStop) {
            // True only for a stop; a wait that runs out gives false and leads to the next look.
            // The mutex is free during the wait.
            if (_identifyWake.wait_for(lock, wait, [this] { return _identifyStop; }))
                return;
            // The library is asked with the mutex released, so stopIdentifying can set its flag
            // meanwhile.
            lock.unlock();
            const bool found = checkXMController();
            lock.lock();
            if (found) {
                _imuFound = true;
                // Test mode switched on meanwhile keeps the timestamp check off.
                if (!_debugMode.load())
                    _checkTimestamps = true;
                const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - began);
                _logger->notice(fmt::format("IMU identified {:.1f} s after start-up, serial {}",
                                            static_cast<double>(after.count()) / 1000.0,
                                            getIMUInfo().serialNumber));
                return;
            }
            // The waits double from 0.5 s to 16 s, which puts the looks at about 0.5, 1.5, 3.5,
            // 7.5, 15.5 and 31.5 s, then every 16 s.
            wait = std::min<std::chrono::milliseconds>(wait * 2, kLongest);
        }
    });
}

void ImuSensorReader::stopIdentifying() {
    {
        // Set under the mutex: otherwise the flag could change between the thread's test and its
        // sleep, and the wake-up would be lost.
        std::lock_guard<std::mutex> lock(_identifyMutex);
        _identifyStop = true;
    }
    _identifyWake.notify_all();
    // Joined with the mutex released, because the thread needs it to finish. A search that ended
    // by itself is still joinable and is collected here.
    if (_identifyThread.joinable())
        _identifyThread.join();
}

// True when the library knows serial, firmware, hardware and uid; "undefined" marks an answer not
// yet in. It stops at the first one lacking, so the stored fields can be partly filled after a
// false. The uid is tested but not kept.
bool ImuSensorReader::checkXMController() {
    std::lock_guard<std::mutex> lock(_infoMutex);
    _serialNumber = xm_imu_controller__get_sn();
    if (_serialNumber == "undefined") {
        return false;
    }
    _fwVersion = xm_imu_controller__get_fw_ver();
    if (_fwVersion == "undefined") {
        return false;
    }
    _hwVersion = xm_imu_controller__get_hw_ver();
    if (_hwVersion == "undefined") {
        return false;
    }
    if (std::string(xm_imu_controller__get_uid()) == "undefined") {
        return false;
    }
    _logger->information(fmt::format("found IMU with serial: {}", _serialNumber));
    return true;
}

void ImuSensorReader::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    _logger->trace("AM437X IMU sensor running");
    // _running was set by start, before the thread: a stop in between must not be undone here.
    pollfd fd{_spi.getfd(), POLLIN, 0};
    // Just under a second, which bounds how long a stop waits on a silent board.
    const timespec timeout{0, 999000000};
    while (_running) {
        ++_imu_sensor_reader_activity_poll_counter;
        fd.revents = 0;
        const int rc = ::ppoll(&fd, 1, &timeout, nullptr);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;  // a signal is no reason to stop reading the board
            }
            _logger->critical("ppoll error");
            break;
        }
        if (rc == 0 || (fd.revents & POLLIN) == 0) {
            continue;
        }
        // A failed transfer costs one response; the loop goes on with the next.
        try {
            readRespond();
        } catch (const Poco::Exception& e) {
            _logger->critical("exception while trying to read response from imu");
            _logger->critical(e.name());
        }
    }
    _running = false;
    _logger->trace("AM437X IMU sensor stopped");
}

// Two transfers make a response: a 2-byte header that tells the length, then that many bytes. One
// lock covers both. False means that the header or a frame was refused and nothing was handed
// over.
bool ImuSensorReader::readRespond() {
    int length = 0;
    timespec stamp{};
    {
        std::lock_guard<std::mutex> lock(_transferMutex);
        _spi.transfer(g_header, nullptr, 2, nullptr);
        // The driver gives no transfer time: the clock right after the header stands for it.
        ::clock_gettime(CLOCK_REALTIME, &stamp);
        length = getRespondFlen(g_header);
        if (length < 0) {
            return false;
        }
        // A length of 0 needs no body transfer, but still goes to handOverBody, which passes it on
        // as an empty body.
        if (length > 0) {
            _spi.transfer(g_body, nullptr, static_cast<unsigned int>(length), nullptr);
        }
    }
    // Handed over with the transfer mutex released: the controller takes its API mutex, under
    // which the library's tasks send to the board through the same transfer mutex. The body
    // buffer is only touched by reads, and only the reader thread reads.
    return handOverBody(g_body, length, TimeConversion::convertTimeStampToTOW(stamp));
}

// A body may hold several frames. They are checked in a first pass and the body then goes over
// whole, so one bad frame discards the good ones beside it. With size fields of 4 and 4, a 20-byte
// body is two frames of 10.
bool ImuSensorReader::handOverBody(unsigned char* body, int length, std::uint32_t t) {
    int offset = 0;
    while (offset < length) {
        // Each frame's own size field is read only when its first 6 bytes lie in the body.
        if (length - offset < 6) {
            return false;
        }
        const int frameLength = 6 + (body[offset + 4] | (body[offset + 5] << 8));
        // Must come before getRespondType, which reads to the end of the frame without knowing the
        // body's length.
        if (offset + frameLength > length) {
            return false;
        }
        short type = 0;
        const short size = getRespondType(body + offset, &type);
        if (size < 0) {
            return false;
        }
        offset += size;
    }
    // Counts accepted bodies; the trace comes at each 200th.
    _readCount = (_readCount + 1) % 200;
    if (_readCount == 0) {
        periodicTrace(t);
    }
    if (_checkTimestamps) {
        // Reports a jump of more than 11: after 1000, a stamp of 1011 passes and 1012 is logged.
        // The body is handed over in either case.
        if (t - 11u > _lastTimestamp) {
            _logger->error(
                fmt::format("error in timestamps: last timestamp({}), new timestamp({})", _lastTimestamp, t));
        }
        _lastTimestamp = t;
    }
    ++_xm_imu_controller_process_data_enter_counter;
    g_processData.load()(body, length, t);
    ++_xm_imu_controller_process_data_exit_counter;
    return true;
}

void ImuSensorReader::periodicTrace(std::uint32_t t) {
    if (!_logger->trace()) {
        return;
    }
    const std::uint32_t now = TimeConversion::GetTimeOfWeek();
    const std::uint32_t gnss = ImuSbfMessageHandler::_gnssData.timeReq;
    _logger->trace(fmt::format("received time {}", t));
    // The difference is taken unsigned and read as signed, so a system clock behind GNSS shows as
    // negative: 1000 against 1005 gives -5.
    _logger->trace(
        fmt::format("current time: Time in timestamp({}), Current time({}), GNSStime({}), delta({}mSec)", t,
                    now, gnss, static_cast<std::int32_t>(now - gnss)));
    _logger->trace(fmt::format("current state of imu: {}", runStateWord(ximufmwlib_GetRunState())));
}

// The top three bits must be 101, the next is the parity of the length, and the low four with the
// second byte form the 12-bit length. Length 20 is A0 14; length 7 has an odd number of ones and
// is B0 07.
int ImuSensorReader::getRespondFlen(const void* header) {
    const auto* h = static_cast<const unsigned char*>(header);
    if ((h[0] & 0xE0) != 0xA0) {
        _logger->debug("wrong magic");
        return -1;
    }
    const int length = ((h[0] & 0x0F) << 8) | h[1];
    if (((h[0] & 0x10) != 0) != parity12(length)) {
        _logger->debug("wrong parity");
        return -1;
    }
    // Keeps the body transfer within g_body, whose size is kMaxBody.
    return length > kMaxBody ? -1 : length;
}

// Checks one frame and returns its full size, or -1. The size field counts what follows it: with
// 4, the type is at 6, the CRC at 7 and 8, the 0x0D at 9, and the frame has 10 bytes. The caller
// must have made sure that those bytes lie in the body.
short ImuSensorReader::getRespondType(unsigned char* frame, short* type) {
    if (std::memcmp(frame, kPrefix, 4) != 0) {
        _logger->debug(fmt::format("wrong QIMU prefix: 0x{:02X} 0x{:02X} 0x{:02X} 0x{:02X}\n", frame[0],
                                   frame[1], frame[2], frame[3]));
        return -1;
    }
    const int l = frame[4] | (frame[5] << 8);
    if (frame[l + 5] != 0x0D) {
        _logger->debug("wrong suffix magic");
        return -1;
    }
    const int stored = frame[l + 3] | (frame[l + 4] << 8);
    // The CRC covers everything before itself, prefix and size field included.
    if (calcCrc16(frame, l + 3) != stored) {
        _logger->debug("wrong crc");
        return -1;
    }
    *type = frame[6];
    return static_cast<short>(l + 6);
}

// Starts at 0 and takes the highest bit first; the single byte 0x01 gives 0x1021.
int ImuSensorReader::calcCrc16(const void* data, int size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint16_t crc = 0;
    for (int i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>(kCrcTable[bytes[i] ^ (crc >> 8)] ^ (crc << 8));
    }
    return crc;
}

// Setting the present mode again does nothing. Switching off stops the measurements and leaves the
// callbacks registered and the timestamp check as it was.
void ImuSensorReader::setDebugMode(bool on) {
    if (_debugMode.load() == on) {
        return;
    }
    _debugMode = on;
    if (!on) {
        xm_imu_controller__stop_imu_measurements();
        return;
    }
    _checkTimestamps = false;
    {
        // Cleared before the measurements start, so the figures hold samples of this run.
        std::lock_guard<std::mutex> lock(_debugInfoMutex);
        _imuDebugInfo = ImuDebugInfo{};
        _inclDebugInfo = ImuDebugInfo{};
    }
    xm_imu_controller__register_callback_for_imu_data(&ImuSensorReader::imuDataCb, this);
    xm_imu_controller__register_callback_for_incl_data(&ImuSensorReader::inclinometerDataCb, this);
    xm_imu_controller__start_imu_measurements();
}

// Static, as the library takes a plain function; the object comes back through the pointer given
// at registration.
void ImuSensorReader::imuDataCb(XMEscDataStructType, int count, void* reader) {
    static_cast<ImuSensorReader*>(reader)->takeSamples(Imu, count);
}

void ImuSensorReader::inclinometerDataCb(XMEscDataStructType, int count, void* reader) {
    static_cast<ImuSensorReader*>(reader)->takeSamples(Inclinometer, count);
}

// Fetches up to count samples one by one, and ends early when the library has no more or no IMU is
// identified.
void ImuSensorReader::takeSamples(ImuDataSource source, int count) {
    constexpr double kPi = 3.141592653589793;
    for (int i = 1; i <= count && _imuFound; ++i) {
        std::uint32_t rcv = 0;
        std::uint32_t src = 0;
        float temperature = 0;
        float acc[3] = {};
        float gyro[3] = {};
        if (source == Imu) {
            sExternalImuRawData s;
            if (!xm_imu_controller__get_imu_data(&s)) {
                return;
            }
            rcv = static_cast<std::uint32_t>(s.receiverTimeTag);
            src = s.sourceTimeTag;
            temperature = s.temperature;
            std::memcpy(acc, s.dv, sizeof acc);
            std::memcpy(gyro, s.dtheta, sizeof gyro);
        } else {
            sExternalInclinometerRawData s;
            if (!xm_imu_controller__get_incl_data(&s)) {
                return;
            }
            rcv = static_cast<std::uint32_t>(s.receiverTimeTag);
            src = s.sourceTimeTag;
            temperature = s.temperature;
            std::memcpy(acc, s.axes, sizeof acc);
        }
        const double rate = xm_imu_controller__get_output_data_rate_in_hz();
        bool lost = false;
        {
            std::lock_guard<std::mutex> lock(_debugInfoMutex);
            ImuDebugInfo& info = source == Imu ? _imuDebugInfo : _inclDebugInfo;
            ++info.received;
            // The first sample has no predecessor to be measured against.
            if (!info.noData) {
                const auto step = static_cast<std::int32_t>(rcv - info.rcvtime);
                info.delta = std::max(info.delta, step);
                const std::uint32_t d = src - info.srctime;
                // A source step of 12 or more is a loss, counted once however wide the gap: 100 to
                // 110 is fine, 100 to 112 is not. A step back, such as 1000 to 990, wraps to
                // 4294967286 and is kept out by the upper bound.
                if (d >= 12 && d <= 2147483646u) {
                    ++info.lost;
                    lost = true;
                }
            }
            // Samples that arrived together with a later one: a batch of 3 adds 2.
            if (i < count) {
                ++info.twin;
            }
            info.rcvtime = rcv;
            info.srctime = src;
            info.noData = false;
            info.temperature = std::trunc(static_cast<double>(temperature));
            for (int k = 0; k < 3; ++k) {
                // Values per sample times the rate give values per second: 0.0981 at 100 Hz is
                // 9.81. For rotation, 0.001 rad becomes 0.1 rad/s, about 5.73 degrees per second.
                info.acceleration[k] = acc[k] * rate;
                if (source == Imu) {
                    info.rotation[k] = gyro[k] * rate * 180.0 / kPi;
                }
            }
        }
        // Logged after the mutex is released, so the log does not hold up getIMUDebugInfo.
        if (lost) {
            _logger->critical(source == Imu ? "found lost packet in imu data"
                                            : "found lost packet in inclinometer data");
        }
    }
}

// A copy under the mutex, so the three texts belong to one check; before the identity is in, they
// can be empty or "undefined".
ImuSensorReader::ImuInfo ImuSensorReader::getIMUInfo() const {
    std::lock_guard<std::mutex> lock(_infoMutex);
    return ImuInfo{_serialNumber, _fwVersion, _hwVersion};
}

ImuSensorReader::ImuDebugInfo ImuSensorReader::getIMUDebugInfo(ImuDataSource source) const {
    std::lock_guard<std::mutex> lock(_debugInfoMutex);
    return source == Inclinometer ? _inclDebugInfo : _imuDebugInfo;
}

// Three separate loads, not one snapshot: a body that passes through between the second and third
// can show exit ahead of enter.
ImuSensorReader::ActivityCounters ImuSensorReader::getImuSensorReaderActivityCounters() {
    return ActivityCounters{_imu_sensor_reader_activity_poll_counter.load(),
                            _xm_imu_controller_process_data_enter_counter.load(),
                            _xm_imu_controller_process_data_exit_counter.load()};
}
