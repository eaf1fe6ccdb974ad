#include "tolkInterpreter/TolkSession.h"

#include "loggers/DebugLogger.h"

namespace tolk {

std::atomic<std::uint32_t> session::SESSION_COUNT{0};

namespace {

// One logger object for every session; looked up once rather than per command.
Poco::Logger& sessionLogger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("TOLK-session");
    return logger;
}

}  // namespace

session::session() : _id(SESSION_COUNT.fetch_add(1)), _logger(sessionLogger()), _log(_logger) {}

session::~session() {
    if (_logger.trace()) {
        _log.trace() << "Tolk session " << _id << " has ended" << std::endl;
    }
}

void session::start() {
    if (_logger.trace()) {
        _log.trace() << "Tolk session " << _id << " has started" << std::endl;
    }
}

}  // namespace tolk
