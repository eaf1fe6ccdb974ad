/*
 * Empty defaults, so a subsystem overrides only the hooks it needs.
 */
#include "framework/BrandelSubsystem.h"

void BrandelSubsystem::reinitialize(Poco::Util::Application&) {}

void BrandelSubsystem::start() {}

void BrandelSubsystem::stop() {}
