#pragma once

#include <memory>

#include <Poco/NotificationCenter.h>

#include "framework/BrandelSubsystem.h"

// Reads the module's SBF stream and publishes each block on the SBF centre (eMsgType::SBF),
// which it registers itself.
class SBFSubsystem : public BrandelSubsystem {
public:
    SBFSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    // Stops the converter and the block publisher and unsubscribes every converter.
    void stop() override;

private:
    std::shared_ptr<Poco::NotificationCenter> _sbfCenter;
};
