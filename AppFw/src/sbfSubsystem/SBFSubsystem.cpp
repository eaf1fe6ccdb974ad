#include "sbfSubsystem/SBFSubsystem.h"

#include "config/ConfigUtil.h"

SBFSubsystem::SBFSubsystem() = default;

const char* SBFSubsystem::name() const { return "SBF Subsystem"; }

void SBFSubsystem::initialize(Poco::Util::Application&) {
    _sbfCenter = std::make_shared<Poco::NotificationCenter>();
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::SBF, _sbfCenter);
}

void SBFSubsystem::uninitialize() {}

void SBFSubsystem::stop() {}
