/*
 * Builds the terminal's controller once and passes the key of each reinit notification to its
 * Connect(), which leaves the dialling to the controller's own thread.
 */
#include "connections/TCPClientConnectionSubsystem.h"

#include "config/ConfigUtil.h"
#include "notification/NotificationCenter.h"

TCPClientConnectionSubsystem::TCPClientConnectionSubsystem() = default;

TCPClientConnectionSubsystem::~TCPClientConnectionSubsystem() {
    // Both are null if initialize() never got a centre; otherwise the observer refers to this
    // object and must be deregistered before it goes.
    if (centre && observer) {
        centre->removeObserver(*observer);
    }
}

const char* TCPClientConnectionSubsystem::name() const { return "TCPClientConnection_subsystem"; }

void TCPClientConnectionSubsystem::initialize(Poco::Util::Application&) {
    if (!controller) {
        controller = std::make_unique<TCPClientConnectionController>("tcpc_a");
        controller->initialize(false);
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has("par.net.tcpc.error")) {
        config.setInt("par.net.tcpc.error", 0, true);
    }
    // A repeated initialize() keeps the registered observer, so one notification does not call
    // reInit() twice.
    if (!observer && config.getNotificationCenter(eMsgType::SYSTEM, centre) == 0) {
        observer = std::make_unique<Poco::NObserver<TCPClientConnectionSubsystem, SysReinitNotification>>(
            *this, &TCPClientConnectionSubsystem::reInit);
        centre->addObserver(*observer);
    }
}

void TCPClientConnectionSubsystem::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    // With a socket present, a key such as "par.net.tcp.port" changes nothing; an empty one
    // rereads the settings.
    if (controller) {
        controller->Connect(notification->getKey());
    }
}

// Resets only the error value: the controller and its thread last until destruction.
void TCPClientConnectionSubsystem::uninitialize() {
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has("par.net.tcpc.error")) {
        config.setInt("par.net.tcpc.error", 0, true);
    }
}
