// The interface of the radio drivers: each speaks its radio's command language over the link
// that the modem request manager lends it for the call.
#pragma once

#include <memory>
#include <string>

#include "ReceiverResponse.h"
#include "radio/RadioManager.h"

class IModem {
  public:
    virtual ~IModem() = default;
    // One field's exchange: the command text (with its line end) and the field's name.
    virtual std::shared_ptr<ReceiverResponse> radioInfo(std::unique_ptr<RadioManager>& link,
                                                        const std::string& command, const std::string& name) = 0;
    // Data mode to command mode; false when the radio did not confirm it.
    virtual bool conSettings(std::unique_ptr<RadioManager>& link) = 0;
    // Command mode back to data mode.
    virtual bool disconSettings(std::unique_ptr<RadioManager>& link) = 0;
    virtual bool reset(std::unique_ptr<RadioManager>& link) = 0;
};
