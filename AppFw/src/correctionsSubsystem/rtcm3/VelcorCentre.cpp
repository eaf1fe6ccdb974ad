#include "correctionsSubsystem/rtcm3/VelcorCentre.h"

#include "config/ConfigUtil.h"

std::shared_ptr<zek::NotificationCenter> receiverCentre() {
    std::shared_ptr<zek::NotificationCenter> centre;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, centre) != 0) {
        centre.reset();
    }
    return centre;
}
