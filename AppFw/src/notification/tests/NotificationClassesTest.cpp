/*
 * These tests pin down how notification classes relate to each other and what their fields hold
 * after construction. One test registers observers of base and derived classes on a single centre
 * and reads the order of deliveries from a shared Recorder. The others build notifications
 * directly and check type, text, timestamp and the values of the system notifications.
 */
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "notification/CorrectionNotifications.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"

namespace {

// Counts what each observer class receives from one centre.
struct Recorder {
    // One log for all five handlers, so a comparison checks the order of deliveries as well as
    // their number.
    std::vector<std::string> seen;
    void onMsg(const Poco::AutoPtr<MsgNotification>& n) { seen.push_back("msg:" + n->getMessage()); }
    void onZek(const Poco::AutoPtr<ZekMsgNotification>&) { seen.push_back("zek"); }
    void onEE(const Poco::AutoPtr<ZekNotification<181>>&) { seen.push_back("EE"); }
    void onET(const Poco::AutoPtr<ZekNotification<183>>&) { seen.push_back("ET"); }
    void onRtcm3(const Poco::AutoPtr<RTCMv3::Notification>&) { seen.push_back("rtcm3"); }
};

}  // namespace

TEST(Notifications, ObserversReceiveTheirClassAndDerivedOnly) {
    zek::NotificationCenter centre;
    Recorder r;
    Poco::NObserver<Recorder, MsgNotification> o1(r, &Recorder::onMsg);
    Poco::NObserver<Recorder, ZekMsgNotification> o2(r, &Recorder::onZek);
    Poco::NObserver<Recorder, ZekNotification<181>> o3(r, &Recorder::onEE);
    Poco::NObserver<Recorder, ZekNotification<183>> o4(r, &Recorder::onET);
    Poco::NObserver<Recorder, RTCMv3::Notification> o5(r, &Recorder::onRtcm3);
    // The order of adding is the order expected in the log: the MsgNotification observer comes
    // first because it was added first, not because its class is the base.
    for (auto* o : std::vector<Poco::AbstractObserver*>{&o1, &o2, &o3, &o4, &o5})
        centre.addObserver(*o);

    centre.postNotification(new ZekNotification<181>("ee", Poco::Timestamp(5)));
    EXPECT_EQ(r.seen, (std::vector<std::string>{"msg:ee", "zek", "EE"}));

    // Cleared so that the next comparison sees only the RTCM post.
    r.seen.clear();
    centre.postNotification(
        new RTCMv3::Notification(util::notification::RTCM3_1005, "frame", Poco::Timestamp(0)));
    // RTCMv3::Notification is a MsgNotification but not a ZekMsgNotification, so "zek" must be
    // absent.
    EXPECT_EQ(r.seen, (std::vector<std::string>{"msg:frame", "rtcm3"}));

    for (auto* o : std::vector<Poco::AbstractObserver*>{&o1, &o2, &o3, &o4, &o5})
        centre.removeObserver(*o);
}

TEST(Notifications, FieldsAndRetyping) {
    // The explicit length keeps the zero byte and what follows it: 6 bytes, where a plain C string
    // would end after "PV". The type is not passed; it comes from the template argument 215.
    Poco::AutoPtr<ZekNotification<215>> pv(
        new ZekNotification<215>(std::string("PV\0bin", 6), Poco::Timestamp(42)));
    EXPECT_EQ(pv->getType(), util::notification::RVS_PV);
    EXPECT_EQ(pv->getMessage().size(), 6u);
    EXPECT_EQ(pv->getTimestamp().epochMicroseconds(), 42);

    Poco::AutoPtr<MsgNotification> src(
        new MsgNotification(util::notification::NO_TYPE, "$GPGGA*00\r\n", Poco::Timestamp(7)));
    // Constructing from a non-const MsgNotification takes the text out of the source. The source
    // keeps its type but is left with an empty message, so it must not be posted afterwards as if
    // it still held the sentence.
    Poco::AutoPtr<MsgNotification> moved(new MsgNotification(*src));
    EXPECT_EQ(moved->getMessage(), "$GPGGA*00\r\n");
    EXPECT_EQ(moved->getTimestamp().epochMicroseconds(), 7);
    EXPECT_TRUE(src->getMessage().empty());
    EXPECT_EQ(src->getType(), util::notification::NO_TYPE);
}

TEST(Notifications, SystemNotificationFields) {
    const struct {
        int reason;
        const char* name;
    } cases[] = {
        {1, "HollisPowerOff"}, {2, "RebootErr"}, {3, "Restart"},      {4, "Reboot"},
        {5, "Shutdown"},       {6, "PowerLoss"}, {7, "ShippingMode"}, {8, "SleepMode"},
        {9, "Unknown"},        {0, "Unknown"},   {-1, "Unknown"},
    };
    // Reasons 1 to 8 have names; 0, 9 and -1 probe both sides of that range and must give
    // "Unknown" instead of failing.
    for (const auto& c : cases) {
        Poco::AutoPtr<SysShutdownReasonNotification> n(new SysShutdownReasonNotification(c.reason));
        EXPECT_EQ(n->getReasonName(), c.name) << c.reason;
    }
    Poco::AutoPtr<SysReinitNotification> all(new SysReinitNotification(""));
    EXPECT_TRUE(all->getKey().empty());
    Poco::AutoPtr<SysUpdateUSBHCableNotification> usbh(new SysUpdateUSBHCableNotification(true));
    EXPECT_TRUE(usbh->isPresent());
    Poco::AutoPtr<SysUpdateBatteryLevelNotification> base(new SysUpdateBatteryLevelNotification(2));
    // The plain number 2 passed to the constructor must read back as the enumerator BecameBase.
    EXPECT_EQ(base->getLevel(), SysUpdateBatteryLevelNotification::BecameBase);
}
