// The six Bluetooth ports: the RFCOMM connection table, received bytes into the ports, port
// output onto the links, and the client events.
#include <algorithm>

#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "bluetoothSubsystem/BluetoothSubsystem.h"
#include "bluetoothSubsystem/BtUtils.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "zekMessages/BtZekMsgs.h"

using zek::bluetooth::BTstackAdapter;

// Lists the links that a port's output goes to. SPP takes incoming links on channel 1 and CLI
// every outgoing one; any other value is treated as SVC, which takes incoming links on channel 3,
// and on channel 2 only once their handshake has reached AUTH_OK. The ids are copied, so callers
// work on them without the lock.
std::vector<std::uint16_t> BluetoothSubsystem::getRfcommConnections(BT_DEV_PORT port) const {
    std::vector<std::uint16_t> cids;
    std::lock_guard<std::mutex> lock(connectionsMutex);
    for (const auto& [cid, c] : connections) {
        const bool take = port == SPP   ? c.channel == 1 && c.incoming
                          : port == CLI ? !c.incoming
                                        : c.incoming && (c.channel == 3 || (c.channel == 2 && c.farselState == AUTH_OK));
        if (take) {
            cids.push_back(cid);
        }
    }
    return cids;
}

// Counts every link in the table, outgoing ones and those still in their handshake included;
// updateBTLedState lights the LED solid from this number.
std::size_t BluetoothSubsystem::getNumberOfCurrentConnetions() const {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    return connections.size();
}

// The term must be one of the six names given in the constructor, such as "btsp_a". An unknown one
// throws, since a reference cannot stand for "none".
BluetoothConnectionController& BluetoothSubsystem::port(const std::string& term) {
    for (BluetoothConnectionController* p : {&sppPort, &cliPort, &svcPort, &blePort, &bleCliPort, &bleSvcPort}) {
        if (p->getTerm() == term) {
            return *p;
        }
    }
    throw std::out_of_range("no Bluetooth port " + term);
}

void BluetoothSubsystem::onRfcommNewConnection(std::uint16_t channel, std::uint16_t cid, std::uint16_t handle,
                                               bool incoming, const std::string& address) {
    if (logger.debug()) {
        logger.debug(fmt::format("onRfcommNewConnection: channel: {}, {}", channel, incoming ? "IN" : "OUT"));
    }
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        // The entry is reset before it is filled, so a channel id that comes back does not inherit
        // the rssi or the AUTH_OK of the link that had it before.
        RfcommConnection& c = connections[cid];
        c = RfcommConnection{};
        c.address = address;
        c.incoming = incoming;
        c.handle = handle;
        c.channel = channel;
    }
    if (!incoming) {
        postClientEvent(1, address, 0);
    }
    // connectionsMutex must be free here: the LED update counts the links and takes the same
    // non-recursive mutex. The link is already in the table, so it is counted.
    updateBTLedState();
    if (channel == 3) {
        onSrSvcConnection(cid);
    } else if (channel == 2) {
        startFarselHandshake(cid, incoming);
    }
}

void BluetoothSubsystem::onRfcommDisconnect(std::uint16_t cid) {
    if (logger.debug()) {
        logger.debug(fmt::format("onRfcommDisconnect (channel ID {})", cid));
    }
    // A copy is worked on, and the entry itself stays in the table until the handlers below have
    // run, so they can still look the link up by its cid.
    RfcommConnection c;
    {
        std::lock_guard<std::mutex> lock(connectionsMutex);
        auto it = connections.find(cid);
        if (it == connections.end()) {
            if (logger.debug()) {
                logger.debug("onRfcommDisconnect: no connection found for this cid");
            }
            return;
        }
        c = it->second;
    }
    if (!c.incoming) {
        postClientEvent(2, c.address, 1);
    }
    // What the peer left unfinished goes with it (before the SR's own last line below).
    BluetoothConnectionController& fed = !c.incoming ? cliPort : c.channel == 1 ? sppPort : svcPort;
    fed.linkClosed(BluetoothConnectionController::rfcommLink(cid));
    if (c.channel == 3) {
        onSrSvcDisconnection(cid);
    } else if (c.channel == 2) {
        stopFarselHandshake(cid, c.incoming);
    }
    {
        // The entry must be gone before the checks that follow; otherwise the closing link would
        // count itself and the port would never be seen as empty.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        connections.erase(cid);
    }
    // A transfer needs its client: one that a gone peer started must not take the next peer's bytes.
    if (c.channel == 1 || (c.incoming && (c.channel == 2 || c.channel == 3))) {
        // With two phones on channel 1, the first to leave finds the other in the SPP list and the
        // port keeps its transfer; when the second leaves, the list is empty and sppPort is told.
        const BT_DEV_PORT which = c.channel != 1 ? SVC : c.incoming ? SPP : CLI;
        if (getRfcommConnections(which).empty()) {
            (which == SVC ? svcPort : which == SPP ? sppPort : cliPort).clientGone();
        }
    }
    updateBTLedState();
}

void BluetoothSubsystem::onRfcommData(std::uint16_t cid, const std::uint8_t* data, unsigned len) {
    bool incoming = false;
    std::uint16_t channel = 0;
    {
        // Direction and channel are copied out, so the handlers below run without
        // connectionsMutex. Bytes for a cid that is not in the table are dropped.
        std::lock_guard<std::mutex> lock(connectionsMutex);
        auto it = connections.find(cid);
        if (it == connections.end()) {
            if (logger.debug()) {
                logger.debug("onRfcommData: no connection found for this cid");
            }
            return;
        }
        incoming = it->second.incoming;
        channel = it->second.channel;
    }
    if (logger.trace()) {
        logger.trace(fmt::format("onRfcommData {}b {} ch={}", len, incoming ? "SRV" : "CLI", channel));
    }
    switch (channel) {
        case 2:
            if (incoming) {
                onFarselDataSvc(cid, data, len);
            } else {
                onFarselDataClient(cid, data, len);
            }
            break;
        case 3:
            svcPort.processBuffer(data, len, BluetoothConnectionController::rfcommLink(cid));
            break;
        case 1:
            (incoming ? sppPort : cliPort)
                .processBuffer(data, len, BluetoothConnectionController::rfcommLink(cid));
            break;
        default:
            if (logger.debug()) {
                logger.debug(fmt::format("Incoming data on unexpected RFCOMM channel {}", channel));
            }
            break;
    }
}

// Failures of incoming links end here without an event. For outgoing ones the status becomes a
// reason: 0x08 gives 3, 0x0E gives 4, and a status not listed, such as 0x01, gives 2.
void BluetoothSubsystem::onRfcommOpenFailed(std::uint16_t channel, bool incoming, const std::string& address,
                                            std::uint8_t status) {
    if (logger.debug()) {
        logger.debug(fmt::format("onRfcommOpenFailed channel {}, addr {}, status {}", channel, address, status));
    }
    if (incoming) {
        return;
    }
    std::uint8_t reason = 2;
    switch (status) {
        case 0x04:
        case 0x08: reason = 3; break;
        case 0x05:
        case 0x0E:
        case 0x66: reason = 4; break;
        default: break;
    }
    postClientEvent(3, address, reason);
}

// Finds the link by its connection handle, not by its cid. The stored rssi goes out with the next
// onLinkStatusTimer; an unknown handle changes nothing.
void BluetoothSubsystem::onLinkStatusReport(std::uint16_t handle, std::int8_t rssi, const std::string& role) {
    std::lock_guard<std::mutex> lock(connectionsMutex);
    for (auto& [cid, c] : connections) {
        if (c.handle != handle) {
            continue;
        }
        c.rssi = rssi;
        if (logger.debug()) {
            logger.debug(fmt::format("{} {} ch {}, role: {}, RSSI: {}", c.address, c.incoming ? "IN" : "OUT", c.channel,
                                     role, rssi));
        }
        return;
    }
}

// The events sent from here are 1 for an outgoing link that opened, 2 for one that closed and 3
// for one that failed to open. The address bytes start as zeros, so they are defined whatever the
// conversion writes.
void BluetoothSubsystem::postClientEvent(std::uint8_t event, const std::string& address, std::uint8_t reason) {
    std::uint8_t bytes[6] = {};
    zek::bluetooth::utils::str_to_btaddr(address, bytes);
    TOLK::BTClientEventMsg msg;
    msg.addClientEvent(event, bytes, reason, 1);
    if (msg.generateZekMessage()) {
        post<159>(std::move(msg.zekMsg));
    }
}

template <int N>
void BluetoothSubsystem::post(std::string frame) {
    auto centre = getZekNotifCenter();
    // An empty frame means the message could not be generated, and without a centre there is
    // nobody to tell; both are passed over quietly.
    if (centre && !frame.empty()) {
        centre->postNotification(new ZekNotification<N>(std::move(frame), Poco::Timestamp()));
    }
}

// The template's body is in this file, while BluetoothMessages.cpp posts these four numbers.
// Without the explicit instantiations it would not link, and a new number posted from there needs
// a line here too. 159 is used in this file alone.
template void BluetoothSubsystem::post<157>(std::string);
template void BluetoothSubsystem::post<158>(std::string);
template void BluetoothSubsystem::post<162>(std::string);
template void BluetoothSubsystem::post<233>(std::string);

// The line is fed to the port's terminal as if the peer had typed it, under the peer's own link
// id, so it is kept apart from a line that another link has begun.
void BluetoothSubsystem::onSrSvcConnection(std::uint16_t cid) {
    svcPort.processBuffer(std::string("em,,nmea/GGA\r\n"), BluetoothConnectionController::rfcommLink(cid));
}

void BluetoothSubsystem::onSrSvcDisconnection(std::uint16_t cid) {
    svcPort.processBuffer(std::string("dm\r\n"), BluetoothConnectionController::rfcommLink(cid));
}

// Each link gets the full data. With no link that fits the port, the bytes go nowhere.
void BluetoothSubsystem::sendToLinks(BT_DEV_PORT which, const std::uint8_t* data, unsigned len) {
    for (std::uint16_t cid : getRfcommConnections(which)) {
        adapter.sendRfcommData(cid, data, len);
    }
}

void BluetoothSubsystem::rfcommProgress(BT_DEV_PORT which, std::size_t& held, std::uint64_t& taken) {
    held = 0;
    taken = 0;
    for (std::uint16_t cid : getRfcommConnections(which)) {
        const BTstackAdapter::SendProgress link = adapter.rfcommProgress(cid);
        // Each link gets the same bytes and the limit applies to one link, so the fullest decides.
        // Links holding 300 and 1200 bytes give held 1200; if they took 5000 and 7000, taken is
        // 12000.
        held = std::max(held, link.held);
        taken += link.taken;
    }
}

void BluetoothSubsystem::onSendProgress() {
    // The adapter does not say whose link moved, so every port that was given a LinkRoom is woken.
    // bleSvcPort has none and is left out.
    for (BluetoothConnectionController* p : {&sppPort, &cliPort, &svcPort, &blePort, &bleCliPort}) {
        p->linksMoved();
    }
}

void BluetoothSubsystem::onSppPortNotification(const std::uint8_t* data, unsigned len) { sendToLinks(SPP, data, len); }

void BluetoothSubsystem::onCliPortNotification(const std::uint8_t* data, unsigned len) { sendToLinks(CLI, data, len); }

void BluetoothSubsystem::onSvcPortNotification(const std::uint8_t* data, unsigned len) { sendToLinks(SVC, data, len); }

void BluetoothSubsystem::onBlePortNotification(const std::uint8_t* data, unsigned len) {
    bleService.sendStreamingOutData(data, len);
}

void BluetoothSubsystem::onBleCliPortNotification(const std::uint8_t* data, unsigned len) {
    // A broadcast listener has nobody to send to.
    if (!bleClientListens) {
        bleClient.sendStreamingOutData(data, len);
    }
}

void BluetoothSubsystem::onBleSvcPortNotification(const std::uint8_t* data, unsigned len) {
    broadcastSource.sendBroadcastData(data, len);
}

// The handle becomes the link id, as in the closed-link callback of initialize(), so a peer's
// unfinished line can be found and dropped when it goes.
void BluetoothSubsystem::onStreamingInData(std::uint16_t handle, const std::uint8_t* data, unsigned len) {
    blePort.processBuffer(data, len, BluetoothConnectionController::leLink(handle));
}

// Both the broadcast listener and the streaming client deliver here. No handle comes with their
// data, so it is passed on without a link id.
void BluetoothSubsystem::onBleCliRxData(const std::uint8_t* data, unsigned len) { bleCliPort.processBuffer(data, len); }
