/*
 * Links the nodes that read other subsystems into /par and prints the /par/net branch.
 * registerLinkedParNodes hands factories to the /par node list and has to run before a print can
 * reach these branches. Below /par/net, most leaves read a stored setting by its key, the
 * passwords go to PrintSecret, and the forwarding ports and the TCP client list come from live
 * objects. The client table is shared with the servers and is read under its mutex.
 */
#include "tolkInterpreter/printNodes/PrintParNet.h"

#include <mutex>

#include <fmt/format.h>

#include "connections/TCPConnectionSubsystem.h"
#include "ntripSubsystem/MosaicForwarder.h"
#include "tolkInterpreter/printNodes/PrintParDev.h"
#include "tolkInterpreter/printNodes/PrintParLband.h"
#include "tolkInterpreter/printNodes/PrintParRef.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/RegisteredSubsystem.h"

namespace tolk::remote::print {

// The names are relative to /par, so "vps/dec" answers for /par/vps/dec. Each must match the path
// that the node's own constructor passes to its base, because that path is used to build the leaf
// paths.
void registerLinkedParNodes() {
    registerParNode("net", &TolkPathBase::getSubnode<TPBParNet>);
    registerParNode("ntrip", &TolkPathBase::getSubnode<TPBNtrip>);
    registerParNode("ref", &TolkPathBase::getSubnode<TPBParRef>);
    registerParNode("cpu", &TolkPathBase::getSubnode<TPBParCpu>);
    registerParNode("dev", &TolkPathBase::getSubnode<TPBParDev>);
    registerParNode("lband", &TolkPathBase::getSubnode<TPBParLband>);
    registerParNode("vps/dec", &TolkPathBase::getSubnode<TPBParVeripos>);
}

namespace {

// Binds a leaf to the stored setting it shows: the path names the leaf, the key names the entry
// handed to PrintPersistent.
TolkPathBase::NodeFactory persistent(const std::string& leafPath, const char* key) {
    return TolkPathBase::ExtPrint(leafPath, &TolkPathBase::PrintPersistent, key);
}

// The forwarding port is shown only to a print that names its leaf.
int forwardingPort(const TolkVerboseState& state, std::string& out, const std::string& nodePath,
                   const std::string& childName, const std::atomic<std::int32_t>& port) {
    // For the node path /par/net/mosaic and the child "web", only a print of /par/net/mosaic/web
    // shows the port. A print of /par/net gets kHidden and out stays as it was.
    if (fmt::format("{}/{}", nodePath, childName) != state.path) {
        return TolkPathBase::kHidden;
    }
    out += std::to_string(port.load());
    return 0;
}

}  // namespace

TPBParNet::TPBParNet() : TolkPathBase("/par/net", false) {
    _children[Key("stat")] = &getSubnode<TPBParNetStat>;
    _children[Key("mosaic")] = &getSubnode<TPBParNetMosaic>;
    _children[Key("ip")] = &getSubnode<TPBParNetIp>;
    _children[Key("tcp")] = &getSubnode<TPBParNetTcp>;
    _children[Key("http")] = &getSubnode<TPBParNetHttp>;
}

// The setting's key follows the leaf's path: /par/net/ip/addr is bound to par.net.ip.addr. A new
// name in the list therefore needs a stored entry of the same name.
TPBParNetIp::TPBParNetIp() : TolkPathBase("/par/net/ip", false) {
    for (const char* name : {"addr", "mask", "hostname", "gw", "dns"}) {
        _children[Key(name)] = persistent(_path + "/" + name, (std::string("par.net.ip.") + name).c_str());
    }
}

TPBParNetTcp::TPBParNetTcp() : TolkPathBase("/par/net/tcp", false) {
    _children[Key("port")] = persistent(_path + "/port", "par.net.tcp.port");
    _children[Key("noauth")] = persistent(_path + "/noauth", "par.net.tcp.noauth");
    _children[Key("login")] = persistent(_path + "/login", "par.net.tcp.login");
    // Bound to PrintSecret and without a settings key, unlike its neighbours; using persistent
    // here would send the password down the same way as the port.
    _children[Key("pass")] = DirectPrint(_path + "/pass", &PrintSecret);
}

TPBParNetHttp::TPBParNetHttp() : TolkPathBase("/par/net/http", false) {
    _children[Key("port")] = persistent(_path + "/port", "par.net.http.port");
    _children[Key("userpasswd")] = DirectPrint(_path + "/userpasswd", &PrintSecret);
    _children[Key("adminpasswd")] = DirectPrint(_path + "/adminpasswd", &PrintSecret);
}

// The node path and child name are passed along because the printers compare them, joined by a
// slash, with the path the user asked for.
TPBParNetMosaic::TPBParNetMosaic() : TolkPathBase("/par/net/mosaic", false) {
    _children[Key("web")] = ExtPrint(_path + "/web", &printParNetMosaicWeb, _path, "web");
    _children[Key("rxtools")] = ExtPrint(_path + "/rxtools", &printParNetMosaicRxTools, _path, "rxtools");
}

TPBParNetStat::TPBParNetStat() : TolkPathBase("/par/net/stat", false) {
    _children[Key("tcpd")] = getCustomPrintNode(&ParNetStatTcpd, _path + "/tcpd");
}

int printParNetMosaicWeb(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out,
                         const std::string& nodePath, const std::string& childName) {
    return forwardingPort(state, out, nodePath, childName, MosaicForwarder::getInstance().webPort);
}

int printParNetMosaicRxTools(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out,
                             const std::string& nodePath, const std::string& childName) {
    return forwardingPort(state, out, nodePath, childName, MosaicForwarder::getInstance().rxToolsPort);
}

// Writes the clients in the map's order, which is by address text and not by time of connection.
// The key "a:80" with an empty letter gives {{a,80,n/a}}, or {1={ip=a,port=80,dev=n/a}} in verbose
// form. The number is only the position in this listing, so it can change when another client
// comes or goes. The connection count in the entry is not shown.
std::string tcpClientList(const std::map<std::string, std::pair<int, std::string>>& clients, bool verbose) {
    std::string text = "{";
    int n = 1;
    for (const auto& [address, entry] : clients) {
        // The key splits at its first colon; a key without one appears whole in both fields.
        const auto colon = address.find(':');
        const std::string ip = colon == std::string::npos ? address : address.substr(0, colon);
        const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
        const std::string dev = entry.second.empty() ? "n/a" : entry.second;
        if (verbose) {
            text += fmt::format("{}={{ip={},port={},dev={}}},", n++, ip, port, dev);
        } else {
            text += fmt::format("{{{},{},{}}},", ip, port, dev);
        }
    }
    // Each entry ends with a comma, so one is left over after the last. An empty table ends with
    // the opening brace and keeps it, which gives "{}".
    if (text.back() == ',') {
        text.pop_back();
    }
    return text + "}";
}

int ParNetStatTcpd(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    auto* servers = tolk::registeredSubsystem<TCPConnectionSubsystem>();
    // A program without TCP servers prints the same text as one with no clients, and the print
    // succeeds.
    if (servers == nullptr) {
        out = "{}";
        return 0;
    }
    TcpClientTable& table = servers->clientTable();
    // The lock is held until the text is complete, because tcpClientList walks the shared map
    // itself and not a copy.
    std::lock_guard<std::mutex> lock(table.mutex);
    out = tcpClientList(table.clients, state.verbose != 0);
    return 0;
}

}  // namespace tolk::remote::print
