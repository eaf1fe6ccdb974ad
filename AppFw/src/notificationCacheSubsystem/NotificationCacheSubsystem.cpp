#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"

NotificationCacheSubsystem::NotificationCacheSubsystem() = default;

const char* NotificationCacheSubsystem::name() const { return "NotificationCache"; }

void NotificationCacheSubsystem::initialize(Poco::Util::Application&) {}

void NotificationCacheSubsystem::uninitialize() {}
