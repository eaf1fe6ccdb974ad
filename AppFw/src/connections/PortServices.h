#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <Poco/AutoPtr.h>

#include "connections/ConnectionTypes.h"
#include "notification/MsgNotification.h"
#include "notification/MsgSubscription.h"

class NotificationCacheSubsystem;

namespace connections {

// A port's subscribed-message output: the subscriptions of one client and the writer that
// delivers each due message through the port's write function.
class PortOutputIF {
  public:
    using WriteFunction = std::function<void(const Poco::AutoPtr<MsgNotification>&)>;
    virtual ~PortOutputIF() = default;
    virtual void initialize(bool restore) = 0;
    virtual void subscribe(const MsgSubscription& s) = 0;
    virtual void unsubscribe(const MsgSubscription& s) = 0;
    virtual void unsubscribeAll() = 0;
    virtual int syncWithMosaic() = 0;
    virtual std::vector<MsgSubscription> getMessages() = 0;
    virtual void setClientName(const std::string& name) = 0;
};

// The program's own subscribed-message output of a port: the client's subscriptions and their
// writer over the message cache (the application's when none is given).
std::unique_ptr<PortOutputIF> messageWriter(const std::string& term, PortOutputIF::WriteFunction write,
                                            NotificationCacheSubsystem* cache = nullptr);

// Takes one kind of correction input of a port.
class CorrectionsAgentIF {
  public:
    virtual ~CorrectionsAgentIF() = default;
    virtual void processMsg(std::string_view bytes) = 0;
};

// Takes a port's receiver-format input for the positioning subsystem.
class RvsAgentIF : public CorrectionsAgentIF {
  public:
    virtual void setPort(ConnectionPORTS port) = 0;
    virtual void turnOn() = 0;
    virtual void turnOff() = 0;
};

struct PortAgents {
    std::unique_ptr<CorrectionsAgentIF> autoAgent;
    std::unique_ptr<CorrectionsAgentIF> cmrAgent;
    std::unique_ptr<CorrectionsAgentIF> rtcm2Agent;
    std::unique_ptr<CorrectionsAgentIF> rtcm3Agent;
    std::unique_ptr<RvsAgentIF> rvsAgent;
};

// What a port needs of other subsystems, replaceable as a whole (tests install recording
// forms). The defaults are the program's own.
struct PortServices {
    std::function<std::unique_ptr<PortOutputIF>(const std::string& term, PortOutputIF::WriteFunction)> makeOutput;
    std::function<PortAgents(const std::string& term)> makeAgents;
    // The positioning subsystem's decoder status for RTCM 2 and RTCM 3 input ports.
    std::function<void(ConnectionPORTS)> updateRtcmDecoderPort;
    std::function<void(ConnectionPORTS)> updateRtcm3DecoderPort;
    // The L-band receiver's stream option: while it is on, RTCM 2 input goes to the positioning
    // subsystem's own decoder instead of the port's agent.
    std::function<bool()> lbandStream;
    std::function<void(std::string_view)> decodeRtcm2;
    // Host and port of the local data-transfer server.
    std::string dtpHost = "127.0.0.1";
    unsigned short dtpPort = 6001;
    // Set by the program's own data-transfer server: false while another program holds its port,
    // so that no transfer goes there. Unset: no server of ours to ask (tests with their own).
    std::function<bool()> dtpServerHolds;
    // What the server reads a put's time-out of 0 as: a refused put's rest is dropped for as long.
    unsigned dtpFastTimeoutSeconds = 2;

    static PortServices& instance();
    // Back to the program's own services.
    static void reset();
};

}  // namespace connections
