/*
 * Runs the IMU library once per GNSS epoch and looks after its start, stop and diagnostics.
 * initialize() binds the callbacks through which the library fetches its epoch data, then starts
 * the sensor reader; RunSolution() takes the library through its steps in a fixed order, and the
 * tilt solution leaves through PublishImuMsg. Without an IMU the same entry point publishes an
 * all-zero solution instead. The epoch data is shared through ImuSbfMessageHandler::_gnssData, and
 * static atomic counters record how far each epoch got.
 */
#include "imuSubsystem/ImuDriver.h"

#include <time.h>

#include <array>
#include <cerrno>
#include <stdexcept>
#include <string>

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuActivityMonitor.h"
#include "imuSubsystem/ImuDtMessages.h"
#include "imuSubsystem/ImuSbfMessageHandler.h"
#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/api/xmlogbuf.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/tools/xmlog.h"
#include "loggers/DebugLogger.h"
#include "util/TimeConversion.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"


std::atomic<std::uint32_t> ImuDriver::_ximuFlagsProcessing{0};
std::atomic<std::uint32_t> ImuDriver::_ximuStateProcessing{0};
std::atomic<std::uint32_t> ImuDriver::_ximuImuOutageProcessing{0};
std::atomic<std::uint32_t> ImuDriver::_ximuTakeNewGnssSolution{0};
std::atomic<std::uint32_t> ImuDriver::_ximuProcessGpsData{0};
std::atomic<std::uint32_t> ImuDriver::_ximuUpdateIntegratedSolutions{0};
std::atomic<std::uint32_t> ImuDriver::_dtilt_update{0};
std::atomic<std::uint32_t> ImuDriver::_outputDynamicTiltSolution_enter{0};
std::atomic<std::uint32_t> ImuDriver::_outputDynamicTiltSolution_exit{0};

namespace {

constexpr double kLeverArm[3] = {-0.0013, 0.0269, 0.0513};
constexpr int kImuLogBufferSize = 12320;

// nanosleep writes the unslept rest back into `left`, so a signal neither shortens nor restarts
// the pause. The argument must stay below 1000000000, because the seconds field is fixed at 0.
void pauseNanoseconds(long nanoseconds) {
    timespec left{0, nanoseconds};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

// A reader that cannot be had is logged and not passed on: _sensorReader stays null and
// _imuPresent becomes false, so later calls take the path without an IMU.
ImuDriver::ImuDriver(bool imuPresent)
    : _logger(DebugLogger::getInstance().getLogger("ImuLogger")), _imuPresent(imuPresent) {
    if (!_imuPresent) {
        return;
    }
    XmLogger::initialize();
    DtLogger::initialize();
    // Without the board's device the receiver goes on without an IMU.
    try {
        _sensorReader = &ImuSensorReader::getInstance();
    } catch (const std::exception& e) {
        _logger.critical("sensor reader crashed");
        _logger.critical(std::string("error message: ") + e.what() + " came from sensor reader");
        _imuPresent = false;
    }
}

// Does nothing while already running. After a stop() it runs again as a restart, which keeps the
// callbacks and the period of the first start.
void ImuDriver::initialize() {
    _logger.debug("ImuDriver::initialize");
    if (_initialized && _running) {
        return;
    }
    const bool restart = _initialized;
    // Both flags are set before the reader is tried, so after a failed start a further call
    // returns at once until stop() has cleared _running.
    _initialized = true;
    _running = true;
    int stallMs = kDefaultDtStallAbortMs;
    // getInt returns 0 on success; otherwise the driver leaves the stall limit alone.
    if (ConfigUtil::getInstance().getInt("imu_config.DT_stall_abort_ms", stallMs) == 0)
        setDtStallAbortMs(stallMs);
    // Started before the check for an IMU, and stop() likewise ends it in both cases.
    deferredDtPublisher().start();
    if (!_imuPresent) {
        _logger.debug("ImuDriver::initialize() - IMU not present, skipping initialization");
        return;
    }
    if (!restart) {
        // These lambdas hold `this`, so the driver must outlive the library's use of them.
        setGetPosMsIntCallback([this] { return _posMsInt; });
        setGetGnssDataCallback([this](XMApiGnssData& out) { GetApiGnssData(out); });
        setGetTimeReqCallback([] { return GetTimeReq(); });
        setGetTimeCallback([] { return TimeConversion::GetTimeOfWeek(); });
        setGetLeverArmCallback([this](double* out) { return GetLeverArm(out); });
        register_callback_for_dtilt_sol_output(&PublishImuMsg);
        int period = _posMsInt;
        if (ConfigUtil::getInstance().getInt("imu_config.solutionPeriodmSec", period) == 0) {
            // RunSolution() divides by the period, so 0 must never be stored.
            if (period > 0) {
                _posMsInt = period;
            } else {
                _logger.error(fmt::format("imu_config.solutionPeriodmSec {} is not positive, keeping {} ms", period,
                                          _posMsInt));
            }
        }
    }
    try {
        _sensorReader->start();
        if (_sensorReader->finalizeInit()) {
            _logger.trace("init'ed XM controller");
            // The stop ended the board's measurements and the reset at the start left it at power-on;
            // the library, still running, would not ask for them again.
            if (restart) {
                xm_imu_controller__clear_imu_data();
                if (!xm_imu_controller__start_imu_measurements()) {
                    _logger.error("ImuDriver::initialize() - the IMU measurements did not start again");
                }
            }
        } else {
            _logger.critical("could not init imu controller");
        }
    } catch (const std::runtime_error& e) {
        _logger.critical("sensor reader crashed");
        _logger.critical(std::string("error message: ") + e.what() + " came from sensor reader");
    }
}

// _initialized stays set, which is how the next initialize() recognises a restart.
void ImuDriver::stop() {
    _logger.debug("ImuDriver::stop");
    if (_sensorReader != nullptr) {
        _sensorReader->stop();
    }
    deferredDtPublisher().stop();
    _running = false;
}

bool ImuDriver::setEnable(bool enable) {
    _logger.debug(std::string("ImuDriver::setEnable - bEnable: ") + (enable ? "1" : "0"));
    return dtilt_enable(enable);
}

// Values outside the enum, which a cast can produce, are rejected before the library is touched.
// The running mode is switched off before another starts, and the result is that of the last call:
// going to ELevel calls dtilt_run with Off and then with 2, and returns the second answer.
bool ImuDriver::setMode(enumMode mode) {
    _logger.debug("ImuDriver::setMode - mode: " + std::to_string(static_cast<int>(mode)));
    if (mode != Off && mode != DTilt && mode != ELevel) {
        throw std::invalid_argument("Unsupported mode");
    }
    bool result = dtilt_run(kXMDynamicTiltMode_Off);
    if (mode != Off) {
        result = dtilt_run(static_cast<XMDynamicTiltMode>(mode));
    }
    return result;
}

// `gnss` is read only when there is no IMU. Otherwise the library gets the epoch through
// GetApiGnssData, so the caller must have updated ImuSbfMessageHandler::_gnssData first.
void ImuDriver::RunSolution(const XMApiGnssData& gnss) {
    if (!_imuPresent) {
        runWithoutImu(gnss);
        return;
    }
    // Looked up once, at the first epoch with an IMU, and kept for the life of the process. A null
    // found then is kept too, so a logger that appears later is not picked up.
    static zeklog::ImuMessageLoggerIF* const imuLog = [] {
        Poco::Util::Application::instance().getSubsystem<zeklog::LoggingSubsystem>();
        zeklog::ImuMessageLoggerIF* log = zeklog::ImuMessageLogger::_imuMessageLoggerIF.load();
        if (log == nullptr) {
            DebugLogger::getInstance().getLogger("ImuLogger").debug("ImuDriver::RunSolution - IMU logger not available");
        }
        return log;
    }();
    static int traceCounter = 0;
    // Covers about the first 30 s: at 100 ms that is 300 epochs, of which every tenth is traced,
    // giving 30 lines. The counter is static and does not start over after a restart.
    if (traceCounter < 30000 / _posMsInt) {
        if (traceCounter % 10 == 0 && _logger.trace()) {
            const std::uint32_t now = TimeConversion::GetTimeOfWeek();
            const std::uint32_t req = ImuSbfMessageHandler::_gnssData.timeReq;
            // The signed cast shows a request time ahead of the system time as a negative delta:
            // 1000 - 1050 gives -50.
            _logger.trace(fmt::format("TestImuDriver::RunSolution({}): Systime({}), GNSStime({}), delta({}mSec)",
                                      traceCounter, now, req, static_cast<std::int32_t>(now - req)));
        }
        ++traceCounter;
    }
    // Each counter goes up before its step, so if a step hangs, its own counter has moved while
    // the later ones stand still. The output step is also counted on return, which tells a hang
    // inside it from one before it.
    ++_ximuFlagsProcessing;
    ximuFlagsProcessing();
    ++_ximuStateProcessing;
    ximuStateProcessing();
    ++_ximuImuOutageProcessing;
    ximuImuOutageProcessing();
    ++_ximuTakeNewGnssSolution;
    ximuTakeNewGnssSolution();
    ++_ximuProcessGpsData;
    ximuProcessGpsData();
    ++_ximuUpdateIntegratedSolutions;
    ximuUpdateIntegratedSolutions();
    ++_dtilt_update;
    dtilt_update();
    ++_outputDynamicTiltSolution_enter;
    outputDynamicTiltSolution();
    ++_outputDynamicTiltSolution_exit;
    if (imuLog != nullptr && imuLog->isEnabled()) {
        ximuSaveDebugSolution();
        // Each fill returns the bytes it wrote and the next one starts right behind them: sizes of
        // 100 and 50 put the third at offset 150. No fill is told how much room is left, so the
        // buffer must hold all three together.
        char buffer[kImuLogBufferSize];
        int size = fillMsgXN(buffer);
        size += fillMsgXM(buffer + size);
        size += fillMsgLL(buffer + size);
        if (size > 0) {
            imuLog->logMessage(std::string_view(buffer, static_cast<std::size_t>(size)));
        }
    }
}

// Keeps solutions flowing at the epoch rate, stamped with the epoch's own time. The pause holds up
// the calling thread for 10 ms.
void ImuDriver::runWithoutImu(const XMApiGnssData& gnss) {
    XMDynamicTiltSolution s;
    s.timeStamp = static_cast<std::int32_t>(gnss.timeReq);
    for (int i = 0; i < 4; ++i) {
        s.q[i] = 0;
    }
    for (int i = 0; i < 3; ++i) {
        s.qRmse[i] = 0;
        s.gnssEcefPosRmse[i] = 0;
    }
    pauseNanoseconds(10000000);
    PublishImuMsg(s);
}

// Without a reader the caller gets a value-initialized record, not an error.
ImuSensorReader::ImuInfo ImuDriver::getIMUInfo() const {
    return _sensorReader != nullptr ? _sensorReader->getIMUInfo() : ImuSensorReader::ImuInfo{};
}

ImuSensorReader::ImuDebugInfo ImuDriver::getIMUDebugInfo(ImuSensorReader::ImuDataSource source) const {
    return _sensorReader != nullptr ? _sensorReader->getIMUDebugInfo(source) : ImuSensorReader::ImuDebugInfo{};
}

void ImuDriver::setImuDebugMode(bool on) {
    if (_sensorReader != nullptr) {
        _sensorReader->setDebugMode(on);
    }
}

// The values must follow the member order of the struct. Each is loaded on its own, so a reading
// taken during an epoch can show `enter` one ahead of `exit`.
ImuDriverActivityCounters ImuDriver::getImuDriverActivityCounters() {
    return ImuDriverActivityCounters{_ximuFlagsProcessing.load(),         _ximuStateProcessing.load(),
                                     _ximuImuOutageProcessing.load(),     _ximuTakeNewGnssSolution.load(),
                                     _ximuProcessGpsData.load(),          _ximuUpdateIntegratedSolutions.load(),
                                     _dtilt_update.load(),                _outputDynamicTiltSolution_enter.load(),
                                     _outputDynamicTiltSolution_exit.load()};
}

// The monitor is static because it compares with the previous call. It has no lock, so calls must
// not overlap.
void ImuDriver::onLogDiagnosticData() {
    static ImuActivityMonitor monitor;
    const ImuDriverActivityCounters d = getImuDriverActivityCounters();
    const ImuSensorReader::ActivityCounters r = ImuSensorReader::getImuSensorReaderActivityCounters();
    // Nine driver counters, then three of the reader, in the order of kChannelNames; a swap would
    // put warnings under the wrong name.
    const std::array<std::uint32_t, ImuActivityMonitor::kChannels> counters{
        d.ximuFlagsProcessing,     d.ximuStateProcessing, d.ximuImuOutageProcessing,
        d.ximuTakeNewGnssSolution, d.ximuProcessGpsData,  d.ximuUpdateIntegratedSolutions,
        d.dtilt_update,            d.outputDynamicTiltSolution_enter, d.outputDynamicTiltSolution_exit,
        r.pollCount,               r.processDataEnterCount,           r.processDataExitCount};
    monitor.check(counters, DebugLogger::getInstance().getLogger("ImuMonitor"));
}

unsigned int ImuDriver::GetTimeReq() { return ImuSbfMessageHandler::_gnssData.timeReq; }

bool ImuDriver::GetLeverArm(double* out) const {
    for (int i = 0; i < 3; ++i) {
        out[i] = kLeverArm[i];
    }
    return true;
}

// Copies the whole shared record, so the library works on its own copy.
void ImuDriver::GetApiGnssData(XMApiGnssData& out) const { out = ImuSbfMessageHandler::_gnssData; }
