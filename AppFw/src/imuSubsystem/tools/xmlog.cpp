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

namespace {

Poco::Logger* xmBindLogger(const char* name, const char* greeting) {
    Poco::Logger& logger = DebugLogger::getInstance().getLogger(name);
    if (logger.trace()) {
        logger.trace(greeting);
    }
    return &logger;
}

void xmWriteLine(bool initialized, Poco::Logger* log, int priority, const std::string& text,
                 const char* file, int line) {
    if (!initialized || log == nullptr) {
        std::cout << text << '\n';
        return;
    }
    if (log->is(priority)) {
        log->log(Poco::Message(log->name(), text, static_cast<Poco::Message::Priority>(priority), file, line));
    }
}

}  // namespace

bool XmLogger::_initialized = false;
Poco::Logger* XmLogger::_plog = nullptr;
bool DtLogger::_initialized = false;
Poco::Logger* DtLogger::_plog = nullptr;

void XmLogger::initialize() {
    _plog = xmBindLogger("ImuXmLogger", "XmLogger initialized");
    _initialized = true;
}

void XmLogger::information(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_INFORMATION, text, file, line);
}
void XmLogger::warning(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_WARNING, text, file, line);
}
void XmLogger::error(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_ERROR, text, file, line);
}

void DtLogger::initialize() {
    _plog = xmBindLogger("ImuDtLogger", "DtLogger initialized");
    _initialized = true;
}

void DtLogger::information(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_INFORMATION, text, file, line);
}
void DtLogger::warning(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_WARNING, text, file, line);
}
void DtLogger::error(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_ERROR, text, file, line);
}
