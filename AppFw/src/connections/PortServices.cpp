/*
 * Builds the default services of a port and keeps them in one process-wide object, which callers
 * can change in place or put back with reset. Subscribed messages go through an adapter over
 * MsgNotificationManager, or nowhere when making it throws a Poco exception. Correction input ends
 * in agents that at most log its size. The transfer server's settings are read while the defaults
 * are built, so a later change to them shows only after a reset, whereas the L-band option is read
 * at each call.
 */
#include "connections/PortServices.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"

namespace connections {
namespace {

// Owns the manager and forwards each call to it, so a port depends on PortOutputIF alone.
class ManagerOutput : public PortOutputIF {
  public:
    explicit ManagerOutput(std::unique_ptr<MsgNotificationManager> manager) : _manager(std::move(manager)) {}
    void initialize(bool restore) override { _manager->initialize(restore); }
    void subscribe(const MsgSubscription& s) override { _manager->subscribe(s); }
    void unsubscribe(const MsgSubscription& s) override { _manager->unsubscribe(s); }
    void unsubscribeAll() override { _manager->unsubscribeAll(); }
    int syncWithMosaic() override { return _manager->syncWithMosaic(); }
    std::vector<MsgSubscription> getMessages() override { return _manager->getMessages(); }
    void setClientName(const std::string& name) override { _manager->setClientName(name); }

  private:
    std::unique_ptr<MsgNotificationManager> _manager;
};

// A port made where no message cache runs (a tool): subscriptions have nowhere to come from.
class NoOutput : public PortOutputIF {
  public:
    void initialize(bool) override {}
    void subscribe(const MsgSubscription&) override {}
    void unsubscribe(const MsgSubscription&) override {}
    void unsubscribeAll() override {}
    int syncWithMosaic() override { return 0; }
    std::vector<MsgSubscription> getMessages() override { return {}; }
    void setClientName(const std::string&) override {}
};

// Without the module's corrections input (tools and tests that run no module), a port's
// correction input is counted in the log and dropped.
class LoggingAgent : public RvsAgentIF {
  public:
    LoggingAgent(std::string term, const char* kind)
        : _term(std::move(term)), _kind(kind), _logger(DebugLogger::getInstance().getLogger("ConnectionAgents")) {}
    void processMsg(std::string_view bytes) override {
        // The text is put together only under trace, so dropped input otherwise costs one test.
        if (_logger.trace()) {
            _logger.trace("(" + _term + ") " + _kind + " input of " + std::to_string(bytes.size()) + " bytes dropped");
        }
    }
    void setPort(ConnectionPORTS) override {}
    void turnOn() override {}
    void turnOff() override {}

  private:
    std::string _term;
    std::string _kind;
    Poco::Logger& _logger;
};

PortServices defaults() {
    PortServices s;
    s.makeOutput = [](const std::string& term, PortOutputIF::WriteFunction write) -> std::unique_ptr<PortOutputIF> {
        try {
            // Only Poco exceptions lead to the fallback; others reach the caller. `write` may be
            // used up by then, but NoOutput has no need of it.
            return messageWriter(term, std::move(write));
        } catch (const Poco::Exception&) {
            DebugLogger::getInstance().getLogger("ConnectionAgents").warning(
                "(" + term + ") no message cache: the port writes no subscribed messages");
            return std::make_unique<NoOutput>();
        }
    };
    s.makeAgents = [](const std::string& term) {
        PortAgents a;
        a.autoAgent = std::make_unique<LoggingAgent>(term, "auto");
        a.cmrAgent = std::make_unique<LoggingAgent>(term, "CMR");
        a.rtcm2Agent = std::make_unique<LoggingAgent>(term, "RTCM");
        a.rtcm3Agent = std::make_unique<LoggingAgent>(term, "RTCM3");
        a.rvsAgent = std::make_unique<LoggingAgent>(term, "rvs");
        return a;
    };
    // The data-transfer server's port is a setting, so that a test can give it a free one.
    unsigned dtpPort = 0;
    // getUInt returns 0 on success. The range is checked before the cast, which would turn 70000
    // into 4464; a value outside 1 to 65535 leaves the default port.
    if (ConfigUtil::getInstance().getUInt("velcor_config.dtp_port", dtpPort) == 0 && dtpPort > 0 && dtpPort <= 65535) {
        s.dtpPort = static_cast<unsigned short>(dtpPort);
    }
    unsigned fast = 0;
    // A 0 is not taken over, so the default time-out stays.
    if (ConfigUtil::getInstance().getUInt("velcor_config.dtp_fast_timeout", fast) == 0 && fast > 0) {
        s.dtpFastTimeoutSeconds = fast;
    }
    // Empty functions rather than unset ones, because calling an unset std::function throws.
    s.updateRtcmDecoderPort = [](ConnectionPORTS) {};
    s.updateRtcm3DecoderPort = [](ConnectionPORTS) {};
    s.lbandStream = [] {
        bool on = false;
        // `on` counts only after a successful read, so an option that cannot be read is off.
        return ConfigUtil::getInstance().getBool("par.lband.stream", on) == 0 && on;
    };
    // Without the positioning subsystem (tests) the bytes are dropped.
    s.decodeRtcm2 = [](std::string_view bytes) {
        // Looked up on the first call and kept for the later ones.
        static Poco::Logger& logger = DebugLogger::getInstance().getLogger("ConnectionAgents");
        if (logger.trace()) {
            logger.trace("L-band stream input of " + std::to_string(bytes.size()) + " bytes dropped");
        }
    };
    return s;
}

}  // namespace

std::unique_ptr<PortOutputIF> messageWriter(const std::string& term, PortOutputIF::WriteFunction write,
                                            NotificationCacheSubsystem* cache) {
    return std::make_unique<ManagerOutput>(
        std::make_unique<MsgNotificationManager>(term, std::move(write), cache));
}

PortServices& PortServices::instance() {
    // Built at the first call, once even if several threads come together; the configuration has
    // to be ready by then.
    static PortServices services = defaults();
    return services;
}

void PortServices::reset() {
    // Assigns into the same object, so references from instance() stay valid and see the defaults,
    // while functions copied out earlier stay as they were. No lock guards this, so no other
    // thread may be using the services at that moment.
    instance() = defaults();
}

}  // namespace connections
