#pragma once

#include "framework/BrandelSubsystem.h"

class NotificationCacheSubsystem : public BrandelSubsystem {
public:
    NotificationCacheSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
