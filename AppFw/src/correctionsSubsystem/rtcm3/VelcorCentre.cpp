#include "correctionsSubsystem/rtcm3/VelcorCentre.h"

#include "config/ConfigUtil.h"

std::shared_ptr<Poco::NotificationCenter> receiverCentre() {
    std::shared_ptr<Poco::NotificationCenter> centre;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, centre) != 0) {
        centre.reset();
    }
    return centre;
}
