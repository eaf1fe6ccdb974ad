#pragma once

#include <memory>

#include <Poco/NotificationQueue.h>

#include "framework/BrandelSubsystem.h"

class NmeaMessageReader;
class NmeaNotificationPublisher;

namespace Poco {
class Logger;
}

// Debug observer of NMEA sentences; nothing registers it, so it stays silent.
class TestNmeaRcv {
  public:
    TestNmeaRcv();

  private:
    Poco::Logger& _logger;
};

// Owns the NMEA road: the reader of the module's NMEA port, the sentence queue and the publisher.
class NmeaSubsystem : public BrandelSubsystem {
  public:
    NmeaSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOptions(const std::string& name, const std::string& value);
    void start() override;
    // Stops the NMEA publisher and the NMEA reader.
    void stop() override;

  protected:
    ~NmeaSubsystem() override;

  private:
    Poco::Logger& _logger;
    std::shared_ptr<Poco::NotificationQueue> _queue;
    std::unique_ptr<NmeaMessageReader> _reader;
    std::unique_ptr<NmeaNotificationPublisher> _publisher;
    TestNmeaRcv _debugObserver;
};
