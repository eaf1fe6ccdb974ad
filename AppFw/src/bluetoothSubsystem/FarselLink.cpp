// The long-range link's side of the subsystem: the handshake of base and rovers on RFCOMM server
// channel 2, the data of authorised links, and the base's identity and position in the EIR.
// Every handler runs on the adapter's loop thread; the connection table's lock is never held
// while the adapter is called.
#include <array>
#include <mutex>
#include <optional>
#include <vector>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "bluetoothSubsystem/BtEirData.h"
#include "bluetoothSubsystem/BtSvcAuthKey.h"
#include "bluetoothSubsystem/BtUtils.h"
#include "bluetoothSubsystem/FarselHandshake.h"
#include "bluetoothSubsystem/FarselPosition.h"
#include "config/ConfigUtil.h"

namespace farsel = zek::bluetooth::farsel;
using zek::bluetooth::BtSvcAuthKey;

namespace {

std::string svcTimerName(std::uint16_t cid) {
    return fmt::format("FL_SVC_TIMER{}", cid);
}

std::string cliTimerName(std::uint16_t cid) {
    return fmt::format("FL_CLI_TIMER{}", cid);
}

std::array<std::uint8_t, 6> addressBytes(const std::string& text) {
    std::array<std::uint8_t, 6> bytes{};
    zek::bluetooth::utils::str_to_btaddr(text, bytes.data());
    return bytes;
}

// The base the rover's client connects to, as the settings name it.
std::array<std::uint8_t, 6> clientBaseAddress() {
    std::string text;
    ConfigUtil::getInstance().getString("par.bt.client.addr", text);
    return addressBytes(text);
}

// A copy of a connection's entry, taken under the table's lock; none, with the handler's debug
// line, when the connection is gone.
template <class Table>
std::optional<typename Table::mapped_type> entryOf(std::mutex& mutex, const Table& table, std::uint16_t cid,
                                                   Poco::Logger& logger, const char* handler) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = table.find(cid);
    if (it == table.end()) {
        if (logger.debug()) {
            logger.debug(fmt::format("{}: no connection found for this cid", handler));
        }
        return std::nullopt;
    }
    return it->second;
}

template <class Table>
void setFarselState(std::mutex& mutex, Table& table, std::uint16_t cid, int state) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = table.find(cid);
    if (it != table.end()) {
        it->second.farselState = state;
    }
}

}  // namespace

void BluetoothSubsystem::startFarselHandshake(std::uint16_t cid, bool incoming) {
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        const auto it = connections.find(cid);
        if (it == connections.end()) {
            return;
        }
        it->second.farselState = AUTH_0;
    }
    if (logger.debug()) {
        logger.debug("onRfcommNewConnection: FL_STATE -> AUTH_0");
    }
    if (incoming) {
        unsigned timeoutMs = farsel::kBaseTimeoutMs;
        ConfigUtil::getInstance().getUInt("bluetooth_config.farsel_auth_timeout_ms", timeoutMs);
        adapter.addUserTimer(svcTimerName(cid), timeoutMs, [this, cid] { onFarselAuthTimerSvc(cid); }, true);
    } else {
        adapter.changePortStatus(cid, farsel::kRoverOpening);
        adapter.addUserTimer(cliTimerName(cid), farsel::kRoverRequestDelayMs,
                             [this, cid] { onFarselAuthTimerClient(cid); }, true);
    }
}

void BluetoothSubsystem::stopFarselHandshake(std::uint16_t cid, bool incoming) {
    adapter.removeUserTimer(incoming ? svcTimerName(cid) : cliTimerName(cid));
}

void BluetoothSubsystem::onPortStatus(std::uint16_t cid, unsigned status) {
    if (logger.debug()) {
        logger.debug("onPortStatus");
    }
    enum class Step { None, BaseAnswer, BaseDone, RoverKey } step = Step::None;
    std::string peer;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        const auto it = connections.find(cid);
        if (it == connections.end() || it->second.channel != 2) {
            return;
        }
        if (logger.debug()) {
            logger.debug(fmt::format("onPortStatus: cid: {}, status {:08x}", cid, status));
        }
        RfcommConnection& c = it->second;
        const bool marker = (status & farsel::kMarker) != 0;
        if (c.incoming && c.farselState == AUTH_0 && marker) {
            c.farselState = AUTH_1;
            step = Step::BaseAnswer;
        } else if (c.incoming && c.farselState == AUTH_2 && !marker) {
            c.farselState = AUTH_OK;
            step = Step::BaseDone;
        } else if (!c.incoming && c.farselState == AUTH_1 && status == farsel::kBaseAnswer) {
            c.farselState = AUTH_2;
            step = Step::RoverKey;
        }
        peer = c.address;
    }
    switch (step) {
        case Step::BaseAnswer:
            adapter.changePortStatus(cid, farsel::kBaseAnswer);
            break;
        case Step::BaseDone:
            logger.notice("FL base: auth. procedure completed successfully!");
            break;
        case Step::RoverKey: {
            roverTimeOfDay = farsel::timeOfDay(observer.getGpsTow());
            const auto base = clientBaseAddress();
            const auto own = addressBytes(adapter.getDeviceAddress());
            std::vector<std::uint8_t> bytes;
            farsel::roverKey(roverTimeOfDay, base.data(), own.data()) >> bytes;
            adapter.sendRfcommData(cid, bytes.data(), static_cast<unsigned>(bytes.size()));
            break;
        }
        case Step::None:
            break;
    }
}

void BluetoothSubsystem::onFarselDataSvc(std::uint16_t cid, const std::uint8_t* data, unsigned len) {
    const auto entry = entryOf(connectionsMutex, connections, cid, logger, "onFarselDataSvc");
    if (!entry) {
        return;
    }
    const int state = entry->farselState;
    if (state == AUTH_OK) {
        svcPort.processBuffer(data, len, BluetoothConnectionController::rfcommLink(cid));
        return;
    }
    if (state != AUTH_1) {
        logger.warning(fmt::format("FL base:  data in wrong auth state {}", state));
        return;
    }
    if (len < BtSvcAuthKey::kSize) {
        logger.warning("FL base: unexpected auth key size");
        return;
    }
    const BtSvcAuthKey received(data);
    const auto own = addressBytes(adapter.getDeviceAddress());
    const auto peer = addressBytes(entry->address);
    const auto matched =
        farsel::matchRoverKey(received, farsel::timeOfDay(observer.getGpsTow()), own.data(), peer.data());
    if (!matched) {
        logger.notice("FL base: Keys are NOT matching, refuse rover connection!");
        adapter.closeRfcommConnection(cid);
        return;
    }
    logger.notice("FL base: Keys are matching, send confirmation!");
    std::vector<std::uint8_t> bytes;
    farsel::baseConfirmation(*matched, own.data(), peer.data()) >> bytes;
    setFarselState(connectionsMutex, connections, cid, AUTH_2);
    adapter.sendRfcommData(cid, bytes.data(), static_cast<unsigned>(bytes.size()));
}

void BluetoothSubsystem::onFarselDataClient(std::uint16_t cid, const std::uint8_t* data, unsigned len) {
    const auto entry = entryOf(connectionsMutex, connections, cid, logger, "onFarselDataClient");
    if (!entry) {
        return;
    }
    const int state = entry->farselState;
    if (state == AUTH_OK) {
        cliPort.processBuffer(data, len, BluetoothConnectionController::rfcommLink(cid));
        return;
    }
    if (state != AUTH_2) {
        logger.warning(fmt::format("FL rover: data in wrong auth state {}", state));
        return;
    }
    if (len < BtSvcAuthKey::kSize) {
        logger.warning("FL rover: unexpected auth key size");
        return;
    }
    const auto base = clientBaseAddress();
    const auto own = addressBytes(adapter.getDeviceAddress());
    if (!(BtSvcAuthKey(data) == farsel::baseConfirmation(roverTimeOfDay, base.data(), own.data()))) {
        // The base's timer ends the link.
        logger.warning("FL rover: Farsel Auth keys are NOT matching");
        return;
    }
    logger.notice("FL rover: auth keys are matching, authorization succeed!");
    setFarselState(connectionsMutex, connections, cid, AUTH_OK);
    adapter.changePortStatus(cid, farsel::kRoverCompletion);
}

void BluetoothSubsystem::onFarselAuthTimerSvc(std::uint16_t cid) {
    const auto entry = entryOf(connectionsMutex, connections, cid, logger, "onFarselAuthTimerSvc");
    if (entry && entry->farselState != AUTH_OK) {
        if (logger.debug()) {
            logger.debug("FL base: dropping unauthorized rover connection on timeout");
        }
        adapter.closeRfcommConnection(cid);
    }
}

void BluetoothSubsystem::onFarselAuthTimerClient(std::uint16_t cid) {
    if (logger.debug()) {
        logger.debug("onFarselAuthTimerClient");
    }
    bool request = false;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        const auto it = connections.find(cid);
        if (it == connections.end()) {
            if (logger.debug()) {
                logger.debug("onFarselAuthTimerClient: no connection found for this cid");
            }
            return;
        }
        if (it->second.farselState == AUTH_0) {
            it->second.farselState = AUTH_1;
            request = true;
        }
    }
    if (request) {
        adapter.changePortStatus(cid, farsel::kRoverRequest);
        if (logger.debug()) {
            logger.debug("FL rover: auth request sent, FL_STATE -> AUTH_1");
        }
    }
}

void BluetoothSubsystem::updateEirData() {
    zek::bluetooth::BtEirData eir;
    bool base = false;
    double lat = 0, lon = 0, height = 0;
    {
        // The repeating timer runs on the loop thread, which never waits for the settings
        // sequence: while that runs, it skips this round (the sequence updates the EIR itself).
        std::unique_lock<std::recursive_mutex> settings(settingsMutex, std::try_to_lock);
        if (!settings.owns_lock()) {
            return;
        }
        eir.name = deviceName;
        base = farselServer;
        lat = baseLat;
        lon = baseLon;
        height = baseHeight;
    }
    if (base) {
        eir.baseFlag = true;
        eir.marker = 1;
        eir.freeSlots = static_cast<std::uint8_t>(3 - static_cast<int>(getRfcommConnections(SVC).size()));
        eir.currentPosition = {observer.getLatitude(), observer.getLongitude(), observer.getHeight()};
        eir.basePosition = {lat, lon, height};
        ConfigUtil& config = ConfigUtil::getInstance();
        int id = 0;
        config.getInt("par.bt.svc.a.id", id);
        eir.id = static_cast<std::int16_t>(id);
        config.getString("par.bt.svc.a.comment", eir.comment);
    }
    std::uint8_t buffer[zek::bluetooth::BtEirData::kSize] = {};
    unsigned size = sizeof buffer;
    if (!eir.serializeToArray(buffer, &size)) {
        logger.warning(fmt::format("updateEirData: the EIR of {} and its comment does not fit; it stays as it was",
                                   eir.name));
        return;
    }
    adapter.setEirData(buffer, size);
}

bool BluetoothSubsystem::parseGeoPosition(const std::string& text, double& lat, double& lon, double& height) {
    return zek::bluetooth::parseGeoPosition(text, lat, lon, height);
}
