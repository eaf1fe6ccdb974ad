/*
 * Builds and runs the two ends of the NMEA path: a reader and a publisher that share one
 * notification queue. The publisher posts to the notification centre configured for NMEA.
 * initialize must come before start, because until then both pointers are null and start and stop
 * only log.
 */
#include "nmeaSubsystem/NmeaSubsystem.h"

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "nmeaSubsystem/NmeaMessageReader.h"
#include "nmeaSubsystem/NmeaNotificationPublisher.h"

TestNmeaRcv::TestNmeaRcv() : _logger(DebugLogger::getInstance().getLogger("TestNmeaRcv")) {}

NmeaSubsystem::NmeaSubsystem() : _logger(DebugLogger::getInstance().getLogger("NmeaSubsystem")) {}

NmeaSubsystem::~NmeaSubsystem() {
    // The publisher first: it consumes what the reader produces.
    _publisher.reset();
    _reader.reset();
}

const char* NmeaSubsystem::name() const {
    return "NMEA Subsystem";
}

void NmeaSubsystem::initialize(Poco::Util::Application&) {
    _logger.debug("NMEA_subsystem::initialize");
    // On a repeated initialize the old pair goes first, publisher before reader, before a new
    // queue replaces theirs.
    _publisher.reset();
    _reader.reset();
    _queue = std::make_shared<Poco::NotificationQueue>();
    std::shared_ptr<zek::NotificationCenter> centre;
    // Any result other than 0 means that no centre was obtained; a private one lets the publisher
    // run all the same.
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::NMEA, centre) != 0)
        centre = std::make_shared<zek::NotificationCenter>();  // nobody observes it; sentences go nowhere
    _reader = std::make_unique<NmeaMessageReader>(_queue);
    _publisher = std::make_unique<NmeaNotificationPublisher>(centre, _queue);
}

// Only logs: reader, publisher and queue stay until the next initialize or the destructor.
void NmeaSubsystem::uninitialize() {
    if (_logger.trace())
        _logger.trace("NMEA_subsystem::uninitialize");
}

void NmeaSubsystem::defineOptions(Poco::Util::OptionSet& options) {
    if (_logger.trace())
        _logger.trace("NMEA_subsystem::defineOptions");
    BrandelSubsystem::defineOptions(options);
}

void NmeaSubsystem::handleOptions(const std::string&, const std::string&) {
    if (_logger.trace())
        _logger.trace("NMEA_subsystem::handleOptions");
}

void NmeaSubsystem::start() {
    _logger.debug("NMEA_subsystem::start");
    // The consumer waits on the queue before the first sentence arrives.
    if (_publisher)
        _publisher->start();
    if (_reader)
        _reader->start();
}

// The publisher stops before the reader, as in the destructor. Both objects are kept, so stopping
// does not discard the queue.
void NmeaSubsystem::stop() {
    _logger.debug("NMEA_subsystem::stop");
    if (_publisher)
        _publisher->stop();
    if (_reader)
        _reader->stop();
}
