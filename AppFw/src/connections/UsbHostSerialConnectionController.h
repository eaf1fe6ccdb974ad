#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>

#include "connections/SerialConnectionController.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"

// The USB host port: a serial adapter on the host connector, opened while it is plugged in.
class UsbHostSerialConnectionController : public SerialConnectionController {
  public:
    explicit UsbHostSerialConnectionController(std::string terminalName);
    ~UsbHostSerialConnectionController() override;

    void Plug(const Poco::AutoPtr<SysUpdateUSBHCableNotification>& notification);

  protected:
    // An adapter whose reads keep failing is reopened once a second, not at once.
    std::chrono::milliseconds readFailurePause() const override { return std::chrono::seconds(1); }

  private:
    std::shared_ptr<zek::NotificationCenter> systemCentre;
    std::unique_ptr<Poco::NObserver<UsbHostSerialConnectionController, SysUpdateUSBHCableNotification>>
        plugObserver;
};
