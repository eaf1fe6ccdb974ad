// One radio link bound to the command frame of the fitted radio model.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "radio/AdapterConnection.h"
#include "radio/RadioData.h"

class RadioManager {
  public:
    // An exception of the link passes out unchanged.
    RadioManager(const std::string& model, const std::string& address, std::chrono::milliseconds timeout);

    // The command text of the id and kind with "\r\n" (also when the text is empty), sent with
    // its answer collected.
    template <class Id, class... Args>
    std::string writeToModem(Id id, radio::ETypeCmd kind, Args... args) {
        return connection->writeModemWithResponse(radioData->generateCmd(id, kind, args...) + "\r\n");
    }

    // Destroyed in reverse: the link first, then the frame, then the model.
    std::string model;
    std::unique_ptr<RadioData> radioData;
    std::shared_ptr<AdapterConnection> connection;
};
