/*
 * Fills a position record, turns it into a message and passes it, stamped with the current time,
 * to the manager's writer.
 */
#include "regionRestrictionsSubsystem/PGmessageGenerator.h"

#include <Poco/Timestamp.h>

#include "notification/MsgNotification.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"
#include "sbfSubsystem/converters/SbfConverterPG.h"

void PGmessageGenerator::publishZekMessage(double latitude, double longitude, double height) {
    TOLK::GeoPosZekMsg msg;
    msg.data.lat = latitude;
    msg.data.lon = longitude;
    msg.data.alt = height;
    msg.data.pSigma = 1.0f;
    msg.data.solType = 1;
    // Must follow the assignments above, since the notification is built from zekMsg.
    msg.generateZekMessage();
    const Poco::AutoPtr<MsgNotification> n(new ZekNotification<211>(msg.zekMsg, Poco::Timestamp()));
    _manager.writer()(n);
}
