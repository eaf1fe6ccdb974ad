#pragma once

#include <cstddef>
#include <string>

#include <json/value.h>

#include "apps/Base.h"
#include "data/Ethernet1.h"
#include "data/PortForwarding.h"

namespace orvelle::data {
class OpenVPN;
}

namespace orvelle::apps {

// What a fetch from an outside server may cost: a server that is slow, silent or endless
// holds one worker for a bounded time and memory, never more.
struct FetchLimits {
    long connectSeconds = 10;
    long totalSeconds = 30;
    // Slower than this many bytes a second over lowSpeedSeconds is given up.
    long lowSpeedBytes = 64;
    long lowSpeedSeconds = 10;
    // A bootstrap answer is a VPN configuration with its certificates inline: tens of KB.
    std::size_t maxBytes = 256 * 1024;
};

// The network pages (each page method comes with its page).
class Network : public Base {
  public:
    explicit Network(framework::Service& service);
    ~Network() override = default;

    std::string StatusUrl() const { return apps::StatusUrl(settings()); }

    void Ethernet1();
    void Cellular();
    void AccessPoint();
    void Wlan();
    void PortForwarding();
    void OpenVPN();
    void Meshtra3D();
    void Ntpd();
    void DNSServer();
    // The form of one wired interface against its five store keys.
    void EthernetInternal(data::Ethernet1& record, const std::string& title, const std::string& modeKey,
                          const std::string& addressKey, const std::string& netmaskKey, const std::string& gatewayKey,
                          const std::string& speedsKey);
    // Posts the request as JSON over the caller's libcurl handle; the answer parsed into `response`
    // when it is not null. False with a readable `error` on failure, a limit passed included. With
    // `https` only HTTPS is spoken, redirects included, with the peer's certificate and host name
    // checked.
    static bool _PostQuery(void* curl, const std::string& server, const std::string& path, bool https,
                           const Json::Value& request, Json::Value* response, std::string& error,
                           const FetchLimits& limits = FetchLimits());

    struct BoundedAnswer {
        std::string text;
        std::size_t limit = 0;
        bool over = false;
    };
    // libcurl's write callback of _PostQuery: appends to the BoundedAnswer `stream`, and stops the
    // transfer past its limit.
    static std::size_t _OpenVPNWriteDataCallback(void* data, std::size_t size, std::size_t count, void* stream);
    // The name a bootstrapped configuration is installed under.
    static std::string _GenerateCertFileName(const Json::Value& reply);
    // The fetched configuration written whole under a fresh name of the spool; "" when none could
    // be made (the install's size check then refuses it).
    static std::string _StageConfiguration(const std::string& spool, const std::string& text);
    // Installs the file at `path` as /etc/openvpn/`name` and records it in the store.
    static bool _OpenVPNUpdate(const std::string& path, const std::string& name, std::string& error);

  private:
    void _OpenVPNBootstrap(data::OpenVPN& record);
    void _PortForwardingLoadData(data::PortForwardingRules& rules);
    bool _PortForwardingCheckRule(data::PortForwarding& record, const data::PortForwardingKey& key);
    bool _PortForwardingAddHandler(data::PortForwarding& record);
    bool _PortForwardingSaveHandler(data::PortForwarding& record);
    bool _PortForwardingDeleteHandler(data::PortForwarding& record);
    bool _PortForwardingEditHandler(data::PortForwarding& record);
    bool _PortForwardingCancelHandler(data::PortForwarding& record);
    // False when the store could not be written; the store then holds the rule as before.
    bool _PortForwardingSpcWriteEntry(const data::PortForwardingKey& key,
                                      const data::PortForwardingEntry& entry);
    bool _PortForwardingSpcDeleteEntry(const data::PortForwardingKey& key);
};

}  // namespace orvelle::apps
