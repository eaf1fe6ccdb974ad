#include "imuSubsystem/tools/xmlog.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "loggers/DebugLogger.h"

std::string format_string(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0) {
        return std::string();
    }
    return std::string(buffer);
}

void XmTextLogger::initialize() {
    Poco::Logger& logger = DebugLogger::getInstance().getLogger(_name);
    if (logger.trace()) {
        logger.trace(_greeting);
    }
    _plog = &logger;
    _initialized = true;
}

void XmTextLogger::write(int priority, const std::string& text) const {
    if (!_initialized || _plog == nullptr) {
        std::cout << text << '\n';
        return;
    }
    if (_plog->is(priority)) {
        _plog->log(Poco::Message(_plog->name(), text, static_cast<Poco::Message::Priority>(priority)));
    }
}

void XmTextLogger::information(const std::string& text) const { write(Poco::Message::PRIO_INFORMATION, text); }
void XmTextLogger::warning(const std::string& text) const { write(Poco::Message::PRIO_WARNING, text); }
void XmTextLogger::error(const std::string& text) const { write(Poco::Message::PRIO_ERROR, text); }

XmTextLogger& XmLogger::instance() {
    static XmTextLogger logger("ImuXmLogger", "XmLogger initialized");
    return logger;
}

XmTextLogger& DtLogger::instance() {
    static XmTextLogger logger("ImuDtLogger", "DtLogger initialized");
    return logger;
}
