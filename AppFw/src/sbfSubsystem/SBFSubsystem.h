#pragma once

#include <memory>
#include <vector>

#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"
#include "sbfSubsystem/SbfBlockQueue.h"

#include "notification/NotificationCenter.h"

class SBFMessagePublisher;
class SBFtoZEKConverter;
class SbfConverter;
namespace Poco {
class Logger;
}

// Owns the SBF intake: the SBF centre (eMsgType::SBF, registered here), the block queue, the
// reading thread, the dispatch thread "SBF_Converter" and the converters in their fixed order.
class SBFSubsystem : public BrandelSubsystem {
  public:
    SBFSubsystem();
    ~SBFSubsystem() override;
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOptions(const std::string& name, const std::string& value);
    // Starts the dispatch thread, then the reader (which waits, bounded, for the first connection).
    void start() override;
    // Stops the dispatch thread, then the reader, and unsubscribes every converter.
    void stop() override;

    std::shared_ptr<zek::NotificationCenter> center() const { return sbfCenter; }
    SBFtoZEKConverter* dispatcher() const { return converter.get(); }
    SBFMessagePublisher* reader() const { return publisher.get(); }
    const std::vector<std::unique_ptr<SbfConverter>>& converterList() const { return converters; }

  private:
    void addSBFConvertersToConverterList();

    std::shared_ptr<zek::NotificationCenter> sbfCenter;
    std::shared_ptr<SbfBlockQueue> queue;
    std::unique_ptr<SBFMessagePublisher> publisher;
    std::unique_ptr<SBFtoZEKConverter> converter;
    Poco::Thread converterThread;
    std::vector<std::unique_ptr<SbfConverter>> converters;
    Poco::Logger& logger;
};
