/*
 * Builds the modem variants of a serial port, each of which only passes its names down to the
 * serial base.
 */
#include "connections/ModemConnectionController.h"

ModemConnectionControllerBase::ModemConnectionControllerBase(const std::string& loggerName,
                                                             std::string terminalName)
    : SerialConnectionController(loggerName, std::move(terminalName)) {}

ModemConnectionControllerBase::~ModemConnectionControllerBase() {
    // The reader calls virtual methods, so it is joined before this part of the object goes.
    detach();
    stopReader();
}

SatelModem::SatelModem(const std::string& loggerName, std::string terminalName)
    : ModemConnectionControllerBase(loggerName, std::move(terminalName)) {}

AlincoModem::AlincoModem(const std::string& loggerName, std::string terminalName)
    : ModemConnectionControllerBase(loggerName, std::move(terminalName)) {}
