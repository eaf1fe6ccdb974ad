#include "ntripSubsystem/NtripDefaults.h"

#include <mutex>

#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "ntripSubsystem/NtripFields.h"
#include "util/NetUtils.h"

namespace ntrip {

ModuleSender moduleSender() {
    return [](const std::string& command, std::vector<std::string>& replies, bool quiet) {
        return Poco::Util::Application::instance().getSubsystem<MosaicControllerIF>().sendMsg(command,
                                                                                              replies, quiet);
    };
}

HostResolver hostResolver() {
    return [](const std::string& host) { return zek::net::getIpAddrByName(host); };
}

Forward outgoingForward() {
    return [](const std::string& iface, int port, const std::string& address, int targetPort) {
        return MosaicForwarder::getInstance().forwardOut(iface, port, address, targetPort);
    };
}

Forward incomingForward() {
    return [](const std::string& iface, int port, const std::string& address, int targetPort) {
        return MosaicForwarder::getInstance().forwardIn(iface, port, address, targetPort);
    };
}

Forward outgoingUnforward() {
    return [](const std::string& iface, int port, const std::string& address, int targetPort) {
        return MosaicForwarder::getInstance().unforwardOut(iface, port, address, targetPort);
    };
}

bool namesCaster(const std::string& address, int port) {
    return port > 0 && !address.empty() && address != "0.0.0.0";
}

namespace {

std::mutex casterMutex;
std::string casterHost, casterResolved;

}  // namespace

void noteCasterAddress(const std::string& host, const std::string& address) {
    std::lock_guard<std::mutex> lock(casterMutex);
    casterHost = host;
    casterResolved = address;
}

std::string casterAddress(const std::string& host) {
    std::lock_guard<std::mutex> lock(casterMutex);
    return host == casterHost ? casterResolved : std::string();
}

std::string forwardAddress() {
    std::string address = kNtripFwdAddr;
    ConfigUtil::getInstance().getString("mosaic_config.ntrip_fwd_addr", address);
    return address;
}

int forwardPort() {
    int port = kNtripFwdPort;
    ConfigUtil::getInstance().getInt("mosaic_config.ntrip_fwd_port", port);
    return port;
}

}  // namespace ntrip
