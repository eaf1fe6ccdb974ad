/*
 * Ties the terminal to the application's subsystem life cycle: initialize() creates it and
 * registers for notifications, reInit() then receives them, and the destructor deregisters before
 * the members go.
 */
#pragma once

#include <memory>

#include <Poco/NObserver.h>

#include "connections/TCPClientConnectionController.h"
#include "framework/BrandelSubsystem.h"
#include "notification/SysNotification.h"

// Owns the outgoing TCP terminal "tcpc_a" and hands it every configuration change.
class TCPClientConnectionSubsystem : public BrandelSubsystem {
public:
    TCPClientConnectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    // Call only after initialize(): the pointer is null until then.
    TCPClientConnectionController& port() { return *controller; }

protected:
    ~TCPClientConnectionSubsystem() override;

private:
    // Destroying it shuts the connection down and joins its reader thread.
    std::unique_ptr<TCPClientConnectionController> controller;
    std::shared_ptr<zek::NotificationCenter> centre;
    std::unique_ptr<Poco::NObserver<TCPClientConnectionSubsystem, SysReinitNotification>> observer;
};
