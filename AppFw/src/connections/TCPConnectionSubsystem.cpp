#include "connections/TCPConnectionSubsystem.h"

#include <algorithm>
#include <chrono>

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/TCPConnectionController.h"
#include "loggers/DebugLogger.h"
#include "util/HeldPort.h"
#include "util/NetUtils.h"
#include "util/QueueBound.h"

namespace {
// The most connections of the main server when velcor_config.tcp_ports is missing; the terminal
// registry sizes its name pool with the same default.
constexpr int kDefaultTcpPorts = 5;
// Connections of one address that may be logging in at once on a server.
constexpr unsigned kDefaultPerSource = 2;
// Connections of the main server that may be logging in at once, beside its terminals.
constexpr unsigned kDefaultDialogues = 16;
// KiB of output a terminal may hold for a client that does not read (its Limits otherwise).
constexpr const char* kOutputLimitKey = "velcor_config.tcp_output_limit_kb";

// The door's port, tried at once: a port another program holds leaves the door closed, said,
// and tried again by its server, while every other door serves.
std::shared_ptr<util::HeldPort> holdPort(const std::string& door, const std::string& host, int port,
                                         bool setNoDelay, bool noDelay, Poco::Logger& logger) {
    auto held = std::make_shared<util::HeldPort>(
        util::HeldPort::Spec{door, host, static_cast<std::uint16_t>(port), 64, {}}, logger);
    if (setNoDelay)
        held->prepare = [noDelay](Poco::Net::ServerSocket& socket) { socket.setNoDelay(noDelay); };
    held->hold();
    return held;
}
}  // namespace

TCPConnectionSubsystem::TCPConnectionSubsystem()
    : logger(DebugLogger::getInstance().getLogger("TCPConnectionSubsystem")) {}

TCPConnectionSubsystem::~TCPConnectionSubsystem() {
    uninitialize();
}

const char* TCPConnectionSubsystem::name() const {
    return "TCPConnectionSubsystem";
}

void TCPConnectionSubsystem::initialize(Poco::Util::Application&) {
    // Until the shipped configuration names the TCP port, several programs started side by side
    // (the process tests) would all claim the default port and end on the fatal bind error.
    if (!ConfigUtil::getInstance().has("par.net.tcp.port")) {
        logger.warning("TCPConnectionSubsystem: par.net.tcp.port is not configured; no TCP terminals");
        return;
    }
    TCPConnectionController::clearNameForWebLink(logger);
    setup();
}

void TCPConnectionSubsystem::setup() {
    ConfigUtil& config = ConfigUtil::getInstance();
    int port = 8888;
    config.getInt("par.net.tcp.port", port);
    logger.debug("TCP Client Handler Subsystem using port: " + std::to_string(port));
    bool noDelay = false;
    config.getBool("par.net.tcp.nodelay", noDelay);
    logger.debug(std::string("TCP Client Handler Subsystem nodelay: ") + (noDelay ? "on" : "off"));

    int connections = kDefaultTcpPorts;
    config.getInt("velcor_config.tcp_ports", connections);
    // Every terminal may fall this far behind before it is closed, the loopback ones (calder's
    // link) included: at most that many times the terminals' count is held for slow clients.
    if (config.has(kOutputLimitKey)) {
        unsigned kb = 0;
        if (config.getUInt(kOutputLimitKey, kb) == 0 && kb > 0)
            TCPConnectionController::limits().maxQueuedBytes =
                QueueBound::clamped(static_cast<std::uint64_t>(kb) * 1024u);
        else
            logger.error(fmt::format("{} is not a positive number of KiB; {} bytes kept", kOutputLimitKey,
                                     TCPConnectionController::limits().maxQueuedBytes));
    }
    // One record of the addresses under penalty for every server with a login: a stranger
    // refused at one door is refused at the others.
    connections::login::SourcePenalties::Rules rules;
    const auto readSeconds = [&](const char* key, std::chrono::seconds& value) {
        const std::string name = std::string("TCP_login.") + key;
        unsigned n = 0;
        if (config.has(name) && config.getUInt(name, n) == 0)
            value = std::chrono::seconds(n);
    };
    readSeconds("penalty_noauth", rules.noLogin);
    readSeconds("penalty_failed", rules.failed);
    readSeconds("penalty_grace", rules.overTime);
    readSeconds("penalty_min", rules.threshold);
    readSeconds("penalty_max", rules.most);
    unsigned sources = 0;
    if (config.has("TCP_login.penalty_sources") && config.getUInt("TCP_login.penalty_sources", sources) == 0)
        rules.maxSources = sources;
    auto penalties = std::make_shared<connections::login::SourcePenalties>(rules);
    unsigned perSource = kDefaultPerSource;
    if (config.has("TCP_login.per_source"))
        config.getUInt("TCP_login.per_source", perSource);
    const int share = static_cast<int>(std::min(perSource, 1000u));
    unsigned dialogues = kDefaultDialogues;
    if (config.has("TCP_login.dialogues"))
        config.getUInt("TCP_login.dialogues", dialogues);
    const int mainDialogues = static_cast<int>(std::clamp(dialogues, 1u, 256u));
    // A door of one terminal needs fewer.
    const int auxDialogues = std::max(2, mainDialogues / 4);
    // A connection that cannot be served is told what a full server tells it.
    const auto door = [](const TcpLoginSlots& slots, int port) {
        return util::ClientServer::Door{fmt::format("the TCP terminal port {}", port),
                                        connections::login::kTerminalInUse,
                                        static_cast<unsigned>(slots.threads())};
    };
    {
        auto slots = std::make_shared<TcpLoginSlots>(connections > 0 ? connections : 1, mainDialogues,
                                                     penalties, share);
        auto held =
            holdPort(fmt::format("the TCP terminal port {}", port), bindHost, port, true, noDelay, logger);
        servers.push_back(std::make_shared<util::ClientServer>(
            new TCPConnectionFactory("", table, false, slots), held, door(*slots, port), logger));
        servers.back()->setConnectionFilter(new TcpLoginSlotFilter(slots));
        // No client holds the terminal then.
        servers.back()->setNoThreadRefusal(connections::login::kNoTerminalNow);
    }

    bool loopNoAuth = false;
    if (config.has(TCPConnectionController::kLoopNoAuthKey)) {
        config.getBool(TCPConnectionController::kLoopNoAuthKey, loopNoAuth);
    }
    const auto addServers = [&](const char* section, const std::string& host, bool fixed) {
        std::vector<std::string> entries;
        config.enumerate(section, entries);
        for (const auto& entry : entries) {
            config.getInt(std::string(section) + "." + entry, port);
            auto slots = std::make_shared<TcpLoginSlots>(1, auxDialogues, penalties, share);
            auto held = holdPort(fmt::format("the TCP terminal port {} ({})", port, entry), host, port, fixed,
                                 noDelay, logger);
            servers.push_back(std::make_shared<util::ClientServer>(
                new TCPConnectionFactory(entry, table, !fixed && loopNoAuth, slots), held, door(*slots, port),
                logger));
            servers.back()->setConnectionFilter(new TcpLoginSlotFilter(slots));
            servers.back()->setNoThreadRefusal(connections::login::kNoTerminalNow);
        }
    };
    addServers("TCP_Term_config", bindHost, true);
    addServers("TCP_Loop_config", "127.0.0.1", false);
}

void TCPConnectionSubsystem::start() {
    for (auto& server : servers) {
        server->start();
    }
}

void TCPConnectionSubsystem::uninitialize() {
    for (auto& server : servers) {
        server->stop();
    }
    servers.clear();
}

std::vector<unsigned short> TCPConnectionSubsystem::ports() const {
    std::vector<unsigned short> result;
    for (const auto& server : servers) {
        result.push_back(server->port());
    }
    return result;
}

int TCPConnectionSubsystem::connectionsServed() const {
    int served = 0;
    for (const auto& server : servers) {
        served += static_cast<int>(server->serving());
    }
    return served;
}
