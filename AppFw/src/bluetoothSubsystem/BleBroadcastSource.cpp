#include "bluetoothSubsystem/BleBroadcastSource.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "bluetoothSubsystem/BleFL2ExtAdvData.h"
#include "bluetoothSubsystem/BleProfile.h"
#include "bluetoothSubsystem/FarselTimePosObserver.h"
#include "loggers/DebugLogger.h"

namespace zek::bluetooth::ble {

namespace {

// The base record's current position follows the observer this often.
constexpr unsigned kRecordTicks = 10000 / BleBroadcastSource::kTxTimerMs;
constexpr std::uint16_t kAdvIntervalMinMs = 500;
constexpr std::uint16_t kAdvIntervalMaxMs = 600;

}  // namespace

BleBroadcastSource::BleBroadcastSource(FarselTimePosObserver& o)
    : BleBroadcastSource(o, BTstackAdapter::instance()) {}

BleBroadcastSource::BleBroadcastSource(FarselTimePosObserver& o, BTstackAdapter& a)
    : observer(o), adapter(a), logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")) {}

BleBroadcastSource::~BleBroadcastSource() {
    lifeline.cut();
}

void BleBroadcastSource::configure(const std::string& newName, unsigned period) {
    std::lock_guard<std::mutex> lock(mutex);
    name = newName;
    // The periodic-advertising interval's range, 7.5 ms up; whole tens of ms within 16 bits.
    periodMs = static_cast<std::uint16_t>(std::clamp(period, 1u, 6553u) * 10);
    recordChanged = true;
}

void BleBroadcastSource::setBasePoint(double lat, double lon, double height) {
    std::lock_guard<std::mutex> lock(mutex);
    baseLat = lat;
    baseLon = lon;
    baseHeight = height;
    recordChanged = true;
}

bool BleBroadcastSource::isRunning() const {
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

std::uint64_t BleBroadcastSource::droppedBytes() const {
    std::lock_guard<std::mutex> lock(mutex);
    return dropped;
}

BTstackAdapter::AdvData BleBroadcastSource::recordData() {
    BleFL2ExtAdvData record;
    std::string deviceName;
    {
        std::lock_guard<std::mutex> lock(mutex);
        record.position = {observer.getLatitude(),
                           observer.getLongitude(),
                           observer.getHeight(),
                           baseLat,
                           baseLon,
                           baseHeight};
        deviceName = name;
        recordChanged = false;
    }
    std::vector<std::uint8_t> bytes(BleFL2ExtAdvData::kMaxSize);
    unsigned size = static_cast<unsigned>(bytes.size());
    BTstackAdapter::AdvData data;
    if (record.serializeToArray(bytes.data(), &size)) {
        bytes.resize(size);
        data[profile::kAdManufacturer] = std::move(bytes);
    }
    // The name takes what the record leaves of the set's 255 bytes.
    const std::size_t used = data.empty() ? 0 : data[profile::kAdManufacturer].size() + 2;
    const std::size_t room = used + 2 < 255 ? 255 - used - 2 : 0;
    data[profile::kAdCompleteName].assign(
        deviceName.begin(),
        deviceName.begin() + static_cast<std::ptrdiff_t>(std::min(room, deviceName.size())));
    return data;
}

void BleBroadcastSource::start() {
    BTstackAdapter::PeriodicAdvertisementParams params;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (running) {
            return;
        }
        running = true;
        ticks = 0;
        params.advIntervalMinMs = kAdvIntervalMinMs;
        params.advIntervalMaxMs = kAdvIntervalMaxMs;
        params.paPeriodMs = periodMs;
    }
    adapter.setupPeriodicAdvertisements(recordData(), params);
    adapter.enablePeriodicAdvertising(true);
    // The first chunk waits for the periodic advertising, which the adapter starts 2 s later.
    adapter.addUserTimer(kTxTimerName, kStartDelayMs + kTxTimerMs,
                         lifeline.bind([](BleBroadcastSource& s) { s.onTxTimer(); }), true);
    logger.notice(fmt::format("BLE broadcast started, period {} ms", params.paPeriodMs));
}

void BleBroadcastSource::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        running = false;
        pending.clear();
    }
    adapter.removeUserTimer(kTxTimerName);
    adapter.enablePeriodicAdvertising(false);
    logger.notice("BLE broadcast stopped");
}

void BleBroadcastSource::sendBroadcastData(const std::uint8_t* data, unsigned length) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) {
        return;
    }
    pending.insert(pending.end(), data, data + length);
    if (pending.size() > kMaxPending) {
        const std::size_t excess = pending.size() - kMaxPending;
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(excess));
        dropped += excess;
        if (!dropping) {
            logger.warning(
                "BLE broadcast: data comes faster than the broadcast carries it; the oldest is dropped");
        }
        dropping = true;
    }
}

void BleBroadcastSource::onTxTimer() {
    std::vector<std::uint8_t> chunk;
    bool refresh = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        ++ticks;
        // Each chunk stays on air for two periodic events at least, so a listener that misses
        // one still gets it.
        const unsigned ticksPerChunk = std::max(1u, (2u * periodMs + kTxTimerMs - 1) / kTxTimerMs);
        if (!pending.empty() && ticks % ticksPerChunk == 0) {
            const std::size_t n = std::min(pending.size(), profile::kMaxChunkPayload);
            std::vector<std::uint8_t> payload(pending.begin(),
                                              pending.begin() + static_cast<std::ptrdiff_t>(n));
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
            chunk = profile::encodeBroadcastChunk(++sequence, payload.data(), payload.size());
            if (pending.empty()) {
                dropping = false;
            }
        }
        refresh = recordChanged || ticks % kRecordTicks == 0;
    }
    if (!chunk.empty()) {
        adapter.setPeriodicAdvertisementData(chunk.data(), static_cast<std::uint16_t>(chunk.size()));
    }
    if (refresh) {
        adapter.setPaExtendedAdvertisementData(recordData());
    }
    adapter.addUserTimer(kTxTimerName, kTxTimerMs,
                         lifeline.bind([](BleBroadcastSource& s) { s.onTxTimer(); }), true);
}

}  // namespace zek::bluetooth::ble
