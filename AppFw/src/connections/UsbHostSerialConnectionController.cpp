#include "connections/UsbHostSerialConnectionController.h"

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"

UsbHostSerialConnectionController::UsbHostSerialConnectionController(std::string terminalName)
    : SerialConnectionController("UsbHostSerialConnectionController", std::move(terminalName)) {
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, systemCentre) == 0 &&
        systemCentre) {
        plugObserver = std::make_unique<
            Poco::NObserver<UsbHostSerialConnectionController, SysUpdateUSBHCableNotification>>(
            *this, &UsbHostSerialConnectionController::Plug);
        systemCentre->addObserver(*plugObserver);
    }
}

UsbHostSerialConnectionController::~UsbHostSerialConnectionController() {
    if (systemCentre && plugObserver) {
        systemCentre->removeObserver(*plugObserver);
    }
    // The reader calls this class's overrides: it ends before this part of the object goes.
    detach();
    stopReader();
}

void UsbHostSerialConnectionController::Plug(
    const Poco::AutoPtr<SysUpdateUSBHCableNotification>& notification) {
    if (notification->isPresent()) {
        // The announcement repeats while the device stays attached: an open device is kept.
        if (isConnected()) {
            if (logger().debug())
                logger().debug("USBH Plugged in: the device is open already");
            return;
        }
        logger().information("USBH Plugged in");
        open();
    } else {
        logger().information("USBH Unplugged");
        // The device that asked for a transfer is gone; the next one gets a port in command mode,
        // on an empty line.
        clientGone();
        close();
    }
}
