/*
 * Collects the three SBF blocks that share one time of week and runs the IMU driver's epoch when
 * the set is complete. The reader base delivers blocks to processMessage, which copies their
 * fields into members and marks each kind with a bit. With the three bits set, prepareGnssData
 * converts and checks the values into the shared record, monitorTime compares the clocks, and
 * RunSolution works on that record, all on the intake's thread. Antenna parameters may be replaced
 * from another thread, under their own mutex.
 */
#include "imuSubsystem/ImuSbfMessageHandler.h"

#include <cmath>
#include <cstring>
#include <cstdlib>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuDriver.h"
#include "imuSubsystem/ImuDtMessages.h"
#include "loggers/DebugLogger.h"
#include "util/TimeConversion.h"

// Static, so that code without a handler object can read it; ImuSensorReader's periodic trace
// takes timeReq from here.
XMApiGnssData ImuSbfMessageHandler::_gnssData;
std::uint32_t ImuSbfMessageHandler::_currentTow = 0;

// Minimum count, period and priority. The rows must stay in falling order of minimum count,
// because processError takes the first row the count reaches.
const ImuSbfMessageHandler::ErrorLevel ImuSbfMessageHandler::errorLevels[4] = {
    {3000, 600, Poco::Message::PRIO_ERROR},
    {600, 300, Poco::Message::PRIO_WARNING},
    {100, 100, Poco::Message::PRIO_INFORMATION},
    {1, 10, Poco::Message::PRIO_TRACE},
};

namespace {

constexpr int kSocketPriority = 7;
// Near the top of Linux's real-time range of 1 to 99. The driver's epoch runs on this thread and
// so at this priority.
constexpr int kThreadPriority = 98;
// SBF's mark for a floating-point field without a value. The number is exact in float as well as
// double, so comparing with == finds it.
constexpr double kDoNotUse = -2e10;
constexpr float kDoNotUseF = -2e10f;

template <class T>
T blockField(const unsigned char* block, unsigned int offset) {
    // Copied, not read through a cast pointer, since a block gives no alignment for T. The bytes
    // are taken in machine order, which fits SBF's little-endian fields on a little-endian
    // machine. The caller checks the length first.
    T value;
    std::memcpy(&value, block + offset, sizeof value);
    return value;
}

}  // namespace

ImuSbfMessageHandler::ImuSbfMessageHandler(ImuDriverIF& driver)
    : SbfMessageReader<ImuSbfMessageHandler>(kSocketPriority),
      _config(ConfigUtil::getInstance()),
      _driver(driver),
      _logger(DebugLogger::getInstance().getLogger("ImuSbfMessageHandler")),
      _timeLogger(DebugLogger::getInstance().getLogger("ImuTimeMonitor")),
      _thread("ImuSbfMessageHandler") {
    _logger.trace("ImuSbfMessageHandler");
    _antennaParams.name = "None";
    _thread.setOSPriority(kThreadPriority, SCHED_RR);
    _config.getInt("imu_config.timeMonitoringWarningThresholdMs", _warningThresholdMs);
    _config.getInt("imu_config.timeMonitoringCriticalThresholdMs", _criticalThresholdMs);
}

void ImuSbfMessageHandler::start() {
    _config.getString("mosaic_config.IP", _host);
    unsigned int port = _port;
    if (_config.getUInt("mosaic_config.IMU_port.number", port) == 0) {
        _port = static_cast<std::uint16_t>(port);
    }
    // Both flags are reset before the thread exists. Done later, they could wipe out a stop that
    // came right after the start.
    clearStop();
    _running = true;
    try {
        _thread.start(*this);
    } catch (const Poco::SystemException& e) {
        // Without CAP_SYS_NICE the thread runs already; only its priority was refused.
        _logger.error(fmt::format("real-time priority refused ({}), the intake runs at the default policy",
                                  e.displayText()));
    }
}

void ImuSbfMessageHandler::stop() {
    if (!_thread.isRunning()) {
        return;
    }
    _running = false;
    // _running ends the loop and its pause, the stop request is for the reader inside _process.
    // Both must be set before the join, and the intake's own thread must not call this, as it
    // would wait for itself.
    requestStop();
    _thread.join();
}

void ImuSbfMessageHandler::run() {
    // Named for the system's own tools (top, perf), which show no framework name.
    DebugLogger::setAndLogThreadName(kReaderName, __FILE__, __LINE__);
    // Room for the 74 bytes that the longest decoded block needs.
    unsigned char buffer[kBlockBuffer];
    while (_running) {
        _process(true, buffer, kBlockBuffer, _host, _port);
        // A stop during the pause is seen at once.
        for (int i = 0; i < 20 && _running; ++i) {
            Poco::Thread::sleep(50);
        }
    }
}

void ImuSbfMessageHandler::setAntennaParams(const AntennaParams& params) {
    std::lock_guard<std::mutex> lock(_antennaMutex);
    _antennaParams = params;
}

void ImuSbfMessageHandler::processMessage(const unsigned char* block, unsigned int length) {
    // The whole 16-bit field is compared, block number and revision together: 0x4FA6 is block 4006
    // at revision 2.
    const auto id = blockField<std::uint16_t>(block, 4);
    // The block before is done.
    _tooShort.epochDone(_logger);
    // The reader hands on blocks of 16 bytes or more; the fields read below need their own length.
    const auto needs = [&](unsigned int bytes) {
        if (length >= bytes) {
            return true;
        }
        _tooShort.occurs(_logger, [&] {
            return fmt::format("processMessage: block {} of {} bytes is too short", id, length);
        });
        return false;
    };
    const auto tow = blockField<std::uint32_t>(block, 8);
    int bit = 0;
    if (id == kPvtCartesian) {
        // The last byte read is the datum at offset 73.
        if (!needs(74)) {
            return;
        }
        _pvtTow = tow;
        const auto week = blockField<std::uint16_t>(block, 12);
        // 0xFFFF is SBF's mark for an unknown week; the last known week then stays in force.
        if (week != 0xFFFF) {
            setDtGnssWeek(week);
        }
        _pvtMode = block[14];
        _pvtError = block[15];
        _pvtDatum = block[73];
        for (int i = 0; i < 3; ++i) {
            _pvtPosition[i] = blockField<double>(block, 16 + 8 * static_cast<unsigned>(i));
            _pvtVelocity[i] = blockField<float>(block, 44 + 4 * static_cast<unsigned>(i));
        }
        bit = 1;
    } else if (id == kPosCovCartesian || id == kVelCovCartesian) {
        // Three floats from offset 16 end at byte 28.
        if (!needs(28)) {
            return;
        }
        float* variance = id == kPosCovCartesian ? _posVariance : _velVariance;
        (id == kPosCovCartesian ? _posCovError : _velCovError) = block[15];
        for (int i = 0; i < 3; ++i) {
            variance[i] = blockField<float>(block, 16 + 4 * static_cast<unsigned>(i));
        }
        // PVTCartesian is bit 1, velocity covariance 2, position covariance 4, so a complete epoch
        // is 7.
        bit = id == kPosCovCartesian ? 4 : 2;
    } else {
        if (_logger.debug())
            _logger.debug("processMessage: Ignoring message with ID: " + std::to_string(id));
        return;
    }
    if (tow != _currentTow) {
        _currentTow = tow;
        // Assigned, not or-ed: a new time drops whatever an incomplete epoch had gathered. At one
        // time, PVTCartesian gives 1, PosCovCartesian makes it 5 and VelCovCartesian 7.
        _epochFlags = bit;
        // PVTCartesian of a new time goes on to the check below; the covariances stop here.
        if (bit != 1) {
            return;
        }
    } else {
        _epochFlags |= bit;
    }
    if (_epochFlags == 7) {
        // The record must be finished before RunSolution, during which the library's callbacks
        // read it.
        prepareGnssData();
        monitorTime(static_cast<int>(_pvtTow));
        _driver.RunSolution(_gnssData);
        // A block repeated with the same time cannot run the epoch again by itself; it takes the
        // full set.
        _epochFlags = 0;
    }
}

// Mode 5 becomes 3, and modes outside the list move up by ten, so that a received 3 becomes 13 and
// does not mix with it.
std::uint8_t ImuSbfMessageHandler::solutionTypeOf(std::uint8_t mode) {
    switch (mode) {
        case 0:
        case 1:
        case 2:
        case 4:
            return mode;
        case 5:
            return 3;
        default:
            return static_cast<std::uint8_t>(mode + 10);
    }
}

std::string ImuSbfMessageHandler::errorText(unsigned char code) {
    static const char* const kTexts[] = {
        "Not enough measurements",
        "Not enough ephemerides available",
        "DOP too large (larger than 15)",
        "Sum of squared residuals too large",
        "No convergence",
        "Not enough measurements after outlier rejection",
        "Position output prohibited due to export laws",
        "Not enough differential corrections available",
        "Base station coordinates unavailable",
        "Ambiguities not fixed and user requested to only output RTK fixed positions",
    };
    // Codes count from 1, the table from 0. Code 0 and those above 10 take the numbered text.
    if (code >= 1 && code <= 10) {
        return kTexts[code - 1];
    }
    return fmt::format("unknown error code({})", code);
}

// Fills the record first, then lets the checks withdraw it. They mark a bad epoch through
// solutionType 0, and the last step blanks the values, so a new check belongs before that step.
void ImuSbfMessageHandler::prepareGnssData() {
    XMApiGnssData& g = _gnssData;
    g.timeReq = _pvtTow;
    g.gnssTime = static_cast<std::int32_t>(_pvtTow);
    {
        std::lock_guard<std::mutex> lock(_antennaMutex);
        Vect3d out;
        PosRecalculationEngine::adjustToPhaseCenter(_logger, Vect3d(_pvtPosition[0], _pvtPosition[1], _pvtPosition[2]),
                                                    _antennaParams, out);
        g.pos[0] = out.x;
        g.pos[1] = out.y;
        g.pos[2] = out.z;
    }
    for (int i = 0; i < 3; ++i) {
        g.vel[i] = _pvtVelocity[i];
        // The blocks carry variances, the record standard deviations: 4 becomes 2. The root of a
        // do-not-use mark is NaN, which the blanking at the end replaces.
        g.posSigma[i] = std::sqrt(_posVariance[i]);
        g.velSigma[i] = std::sqrt(_velVariance[i]);
    }
    g.solutionType = solutionTypeOf(_pvtMode);
    g.solutionValid = _pvtMode != 0 ? 1 : 0;
    struct BlockError {
        std::uint8_t error;
        // References to the handler's members, so the updates in the loop last from epoch to epoch
        // although each element is a copy.
        std::uint8_t& last;
        std::uint32_t& count;
        const char* name;
    };
    for (BlockError e : {BlockError{_pvtError, _lastPvtError, _pvtErrorCount, "PVTCartesian"},
                         BlockError{_posCovError, _lastPosCovError, _posCovErrorCount, "PosCovCartesian"},
                         BlockError{_velCovError, _lastVelCovError, _velCovErrorCount, "VelCovCartesian"}}) {
        if (e.error == 0) {
            e.last = 0;
            e.count = 0;
            continue;
        }
        if (e.error == e.last) {
            ++e.count;
        } else {
            e.last = e.error;
            // Zero at the first epoch of a new code, for which processError logs nothing; the
            // second epoch with the same code counts 1.
            e.count = 0;
        }
        processError(e.count, e.error, e.name);
        g.solutionType = 0;
        g.solutionValid = 0;
    }
    if (g.solutionType != 0 && _pvtDatum != 0) {
        _otherDatum.occurs(_logger, [&] {
            return fmt::format("prepareGnssData: Solution invalidated. Invalid datum value: {}", _pvtDatum);
        });
        g.solutionType = 0;
        g.solutionValid = 0;
    } else {
        _otherDatum.absent(_logger);
    }
    for (int i = 0; i < 3; ++i) {
        if (_pvtPosition[i] == kDoNotUse || _pvtVelocity[i] == kDoNotUseF || _posVariance[i] == kDoNotUseF ||
            _velVariance[i] == kDoNotUseF) {
            g.solutionType = 0;
        }
    }
    // Zeros with a sigma of 1000 stand for no solution, and overwrite marks and NaN that came
    // through above.
    if (g.solutionType == 0) {
        for (int i = 0; i < 3; ++i) {
            g.pos[i] = 0;
            g.vel[i] = 0;
            g.posSigma[i] = 1000.0f;
            g.velSigma[i] = 1000.0f;
        }
        g.solutionValid = 0;
    }
}

// The first row reached decides, whether or not it logs. A count of 50 falls in the trace row and
// is logged, as 50 % 10 is 0; 250 falls in the information row and is not, as 250 % 100 is 50; 600
// gives a warning.
void ImuSbfMessageHandler::processError(unsigned int count, unsigned char errorCode, const std::string_view& blockName) {
    if (count == 0) {
        return;
    }
    for (const ErrorLevel& level : errorLevels) {
        if (level.minCount > count) {
            continue;
        }
        // Poco's priorities grow as severity falls, so a logger level below the row's priority
        // means the line would be filtered out; the text is then not built.
        if (_logger.getLevel() < level.priority || count % level.period != 0) {
            return;
        }
        _logger.log(Poco::Message(
            _logger.name(),
            fmt::format("ImuSbfMessageHandler::prepareGnssData() error({}: {}) has occurred {} time(s).", blockName,
                        errorText(errorCode), count),
            static_cast<Poco::Message::Priority>(level.priority)));
        return;
    }
}

void ImuSbfMessageHandler::monitorTime(int gpsTowMs) {
    const std::uint32_t sys = TimeConversion::GetTimeOfWeek();
    // In 64 bits: the difference of -2^31 has no 32-bit magnitude.
    const std::int64_t diff =
        std::llabs(static_cast<std::int32_t>(sys - static_cast<std::uint32_t>(gpsTowMs)));
    // Logged when the difference moves to another band, at most once in 10 s, not at every
    // epoch: a clock that stays off (a replayed log against the machine's clock) is one line.
    const int band = diff > _criticalThresholdMs ? 2 : diff > _warningThresholdMs ? 1 : 0;
    const auto now = std::chrono::steady_clock::now();
    // A change inside the 10 s is not stored, so it is compared again at the next epoch and logged
    // later if it lasts.
    if (band != _timeBand && now - _timeBandLogged >= std::chrono::seconds(10)) {
        _timeBand = band;
        _timeBandLogged = now;
        if (band == 0) {
            _timeLogger.notice(fmt::format(
                "monitorTime: System TOW({}) and GPS TOW({}) differ by {}, within the threshold {} ms again",
                sys, gpsTowMs, diff, _warningThresholdMs));
        } else {
            const std::string text = fmt::format(
                "monitorTime: System TOW({}) and GPS TOW({}) differ by {}, which is more than the threshold "
                "{} ms",
                sys, gpsTowMs, diff, band == 2 ? _criticalThresholdMs : _warningThresholdMs);
            band == 2 ? _timeLogger.critical(text) : _timeLogger.warning(text);
        }
    }
    if (_timeLogger.trace()) {
        _timeLogger.trace(fmt::format("monitorTime: System TOW({}), GPS TOW({}), difference({})", sys, gpsTowMs, diff));
    }
}
