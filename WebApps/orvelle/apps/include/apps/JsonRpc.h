#pragma once

#include <json/value.h>

#include "framework/JsonRpc.h"
#include "framework/Service.h"

class cMXIPCMsgGPRSStats;

namespace orvelle::apps {

// The status methods that the page scripts poll, served on the event thread one at a time; those
// that ask the status daemons (which may keep them waiting) on a lane of their own.
class JsonRpc : public framework::JsonRpcServer {
  public:
    explicit JsonRpc(framework::Service& service);
    ~JsonRpc() override;

    // Whether the request calls a method that asks a status daemon.
    static bool asksAStatusDaemon(const framework::Request& request);

    Json::Value FirmwareUpgradeStatus();
    Json::Value GeneralStatus();
    Json::Value Ethernet1Status();
    Json::Value PortForwardingStatus();
    Json::Value TailSyslog();
    Json::Value NtpServerStatus();
    Json::Value NtpdStatus();
    Json::Value ChronydStatus();
    Json::Value DnsServerStatus();
    Json::Value Reload();
    Json::Value wifiApStatus();
    Json::Value wifiClientStatus();
    Json::Value wifiGetChannels(const std::string& country);
    Json::Value PrepareFWUpgrade();
    // Ends with HTTP 404 and no answer when our messaging endpoint cannot be opened.
    Json::Value CellularStatus();
    Json::Value OpenvpnStatus();
    Json::Value Meshtra3dStatus();

    // The modem's keys of the cellular status from the serial daemon's statistics.
    static void ModemStatus(const cMXIPCMsgGPRSStats& stats, Json::Value& out);

  private:
    framework::Service& _service;
};

}  // namespace orvelle::apps
