/*
 * Formats text and sends it to one of two named Poco loggers, or to the standard output while that
 * logger is not bound. bind() looks the logger up and keeps it in class-wide members; the three
 * level methods then hand text, priority and call site to xmWriteLine(), which picks the
 * destination.
 */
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

void xmWriteLine(bool initialized, Poco::Logger* log, int priority, const std::string& text, const char* file,
                 int line) {
    if (!initialized || log == nullptr) {
        std::cout << text << '\n';
        return;
    }
    // The message is built only when the logger's level lets it through; the standard output above
    // has no such filter.
    if (log->is(priority)) {
        log->log(Poco::Message(log->name(), text, static_cast<Poco::Message::Priority>(priority), file, line));
    }
}

}  // namespace

template <class Which>
bool XmClassLogger<Which>::_initialized = false;
template <class Which>
Poco::Logger* XmClassLogger<Which>::_plog = nullptr;

template <class Which>
void XmClassLogger<Which>::bind(const char* loggerName, const char* greeting) {
    Poco::Logger& logger = DebugLogger::getInstance().getLogger(loggerName);
    if (logger.trace()) {
        logger.trace(greeting);
    }
    _plog = &logger;
    _initialized = true;
}

template <class Which>
void XmClassLogger<Which>::information(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_INFORMATION, text, file, line);
}

template <class Which>
void XmClassLogger<Which>::warning(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_WARNING, text, file, line);
}

template <class Which>
void XmClassLogger<Which>::error(const std::string& text, const char* file, int line) {
    xmWriteLine(_initialized, _plog, Poco::Message::PRIO_ERROR, text, file, line);
}

// The member definitions are visible only here, so a further logger type needs its own
// instantiation here and an extern line in the header.
template class XmClassLogger<XmLogger>;
template class XmClassLogger<DtLogger>;
