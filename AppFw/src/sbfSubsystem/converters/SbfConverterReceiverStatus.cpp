/*
 * Reads the receiver module's health from each ReceiverStatus block and spreads it to several
 * readers. CPU load and a one-line health text go into static members that any thread can fetch,
 * the load through an atomic and the text under a mutex. Antenna supply and temperature go into
 * the configuration store, and threshold crossings into the log. A block must pass the number,
 * revision and length checks in that order before a value is taken from it, so a refused block
 * leaves the former health in place.
 */
#include "sbfSubsystem/converters/SbfConverterReceiverStatus.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

namespace {

// Block number 4014 in the low 13 bits and revision 1 in the top three.
constexpr std::uint16_t kIdRevision1 = 0x2FAE;
// Bytes up to and including the temperature at offset 31, the last one read below.
constexpr std::size_t kFixedPart = 32;
const std::string kAntennaKey = "par.ant.rcv.dc";
const std::string kTemperatureKey = "par.dev.thermo.out";

}  // namespace

std::atomic<std::uint8_t> SbfConverterReceiverStatus::_sMosaicCpuLoad{0};
Poco::Mutex SbfConverterReceiverStatus::_sMosaicHealthMutex;
std::stringstream SbfConverterReceiverStatus::_sMosaicStatus;
// Changed only under _sMosaicHealthMutex, together with the text that shows it.
std::uint32_t SbfConverterReceiverStatus::_sCounter = 0;

SbfConverterReceiverStatus::SbfConverterReceiverStatus()
    : _logger(&DebugLogger::getInstance().getLogger("SbfConverterReceiverStatus")),
      _config(&ConfigUtil::getInstance()) {
    if (_config->getInt("temperature_threshold.warning.mosaic", _warningThreshold) != 0)
        _logger->error("Failed to get the mosaic temperature warning threshold from the configuration file.");
    if (_config->getInt("temperature_threshold.critical.mosaic", _criticalThreshold) != 0)
        _logger->error("Failed to get the mosaic temperature critical threshold from the configuration file.");
}

void SbfConverterReceiverStatus::subscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    fetchZekCenter();
    subscribeNamed<SbfNotificationReceiverStatus, SbfConverterReceiverStatus>(
        "SbfConverterReceiverStatus{SbfNotificationReceiverStatus}", sbfCenter, *_logger);
}

void SbfConverterReceiverStatus::unsubscribe(std::shared_ptr<zek::NotificationCenter> sbfCenter) {
    unsubscribeNamed<SbfNotificationReceiverStatus, SbfConverterReceiverStatus>(
        "SbfConverterReceiverStatus{SbfNotificationReceiverStatus}", sbfCenter, *_logger);
}

std::string SbfConverterReceiverStatus::GetMosaicHealthString() {
    // str() returns a copy, so the caller's text stays whole when the next block rewrites the
    // stream.
    Poco::Mutex::ScopedLock lock(_sMosaicHealthMutex);
    return _sMosaicStatus.str();
}

void SbfConverterReceiverStatus::convertSbfBlock(const Poco::AutoPtr<SbfNotificationReceiverStatus>& notification) {
    _timestamp = notification->timestamp;
    const sbf::BlockView b = blockView(*notification);
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != sbf::block::ReceiverStatus) {
        _blockLines.occursWithId(*_logger, Poco::Message::PRIO_CRITICAL,
                                 "SbfConverterReceiverStatus::convertSbfBlock - Unexpected block header ID",
                                 id.value_or(0));
        return;
    }
    if (_logger->trace())
        _logger->trace("SbfConverterReceiverStatus::convertSbfBlock - ReceiverStatus received!");
    // The block number already matched, so a difference here lies in the revision bits. Other
    // revisions are refused, not read with this layout.
    if (*id != kIdRevision1) {
        _blockLines.occurs(
            *_logger, Poco::Message::PRIO_ERROR,
            "SbfConverterReceiverStatus::convertSbfBlock - Unknown ReceiverStatus Rev 1! Not HANDLED!");
        return;
    }
    if (b.size() < kFixedPart) {
        _blockLines.occurs(*_logger, Poco::Message::PRIO_ERROR,
                           "SbfConverterReceiverStatus::convertSbfBlock - ReceiverStatus shorter than its "
                           "fixed part, ignored");
        return;
    }
    // The reads from here on dereference without a test; the length check above is what makes that
    // valid.
    const std::uint8_t cpuLoad = *b.u1(14);
    const std::int32_t upTime = *b.i4(16);
    const std::uint32_t rxState = *b.u4(20);
    // The byte is the temperature plus 100: 145 means 45 °C, and 80 means -20 °C.
    const int temperature = static_cast<int>(*b.u1(31)) - 100;

    _sMosaicCpuLoad.store(cpuLoad);
    {
        Poco::Mutex::ScopedLock lock(_sMosaicHealthMutex);
        // str("") drops the old text and clear() resets the state flags; a reused stream needs
        // both, as neither does the other's work.
        _sMosaicStatus.str("");
        _sMosaicStatus.clear();
        // Counts accepted blocks, so a reader can tell a renewed text from an old one even when
        // the other values are equal.
        ++_sCounter;
        _sMosaicStatus << "Mosaic Status: UpTime: " << upTime << " CPULoad: " << unsigned(_sMosaicCpuLoad.load())
                       << " Temp: " << temperature << " Counter: " << _sCounter;
    }
    if (_logger->debug()) {
        std::ostringstream out;
        out << "ReceiverStatus_2_1_t {\n  Header: {\n    Sync: " << *b.u2(0) << "\n    CRC: " << *b.u2(2)
            << "\n    ID: " << *id << "\n    Length: " << *b.u2(6) << "\n  }\n  TOW: " << *b.u4(8)
            << "\n  WNc: " << *b.u2(12) << "\n  CPULoad: " << unsigned(cpuLoad)
            << "\n  ExtError: " << unsigned(*b.u1(15)) << "\n  UpTime: " << upTime << "\n  RxState: " << *b.i4(20)
            << "\n  RxError: " << *b.i4(24) << "\n  N: " << unsigned(*b.u1(28))
            << "\n  SBLength: " << unsigned(*b.u1(29)) << "\n  CmdCount: " << unsigned(*b.u1(30))
            << "\n  Temperature: " << temperature << "\n}";
        _logger->debug(out.str());
    }
    // Bit 1 of RxState tells whether the antenna supply is active.
    writeAntennaSupply((rxState & 2u) != 0);
    checkTemperature(temperature);
    _config->setInt(kTemperatureKey, temperature, false, _temperatureSetting);
}

// Written (and saved) only when the store holds another value, and once after start, instead of
// with every block: a stray change is still put right, the file is not rewritten each second.
void SbfConverterReceiverStatus::writeAntennaSupply(bool active) {
    const std::string value = active ? "normal" : "off";
    std::string stored;
    const bool known = _config->getString(kAntennaKey, stored, _antennaSetting) == 0;
    // After the first write, a store that can't be read is left alone; only a value that was read
    // and differs is replaced.
    if (_antennaWritten && (!known || stored == value))
        return;
    _antennaWritten = true;
    _config->setString(kAntennaKey, value, true);
}

// One line when the temperature crosses a threshold (and again on escalation to critical); the
// line is armed again once the temperature is a little below the threshold.
void SbfConverterReceiverStatus::checkTemperature(int t) {
    // Levels are lowered before they are raised, and one call can go down both steps: from 90 to
    // 60, level 2 becomes 1 and then 0. With a critical threshold of 85, 83 still holds level 2
    // and 82 releases it, so a value swinging between 84 and 85 is logged once.
    if (_temperatureLevel == 2 && t < _criticalThreshold - kHysteresis)
        _temperatureLevel = 1;
    if (_temperatureLevel == 1 && t < _warningThreshold - kHysteresis)
        _temperatureLevel = 0;
    // Tested first, so a jump from normal straight to critical logs the critical line alone.
    if (t >= _criticalThreshold) {
        if (_temperatureLevel < 2)
            _logger->critical(fmt::format("CRITICAL: Mosaic temperature is critical, {}°C", t));
        _temperatureLevel = 2;
    } else if (t >= _warningThreshold) {
        if (_temperatureLevel < 1)
            _logger->error(fmt::format("WARNING: Mosaic temperature is above normal range, {}°C", t));
        // The maximum keeps level 2 while the temperature is just under the critical threshold;
        // setting 1 here would arm the critical line too early.
        _temperatureLevel = std::max(_temperatureLevel, 1);
    }
}
