#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notification/MsgSubscription.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"
#include "platform/RootPath.h"

namespace cachetest {

// The store and the centre registry are process-wide: one configuration and one set of centres
// serve every test of this binary.
inline void loadConfig() {
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the work, so a load that fails is not tried again by the next test.
    loaded = true;
    // Static, so the folder lasts as long as the store that keeps its files in it.
    static testsupport::TempDir dir("cache");
    // The store makes its folders under the root folder: keep them inside the test's own.
    platform::setRootDirForTesting(dir.path());
    // restore_a holds two entries with full attributes and two, foo and rvs_QQ, with an interval
    // alone; drop_a is a second client's list.
    const std::string path = dir / "TolkConfig.xml";
    testsupport::writeFile(
        path,
        "<config><par><rcv><model>X Telmar 5</model><sn>S123</sn></rcv><ref><ant><id>ANT 1</id></ant></ref>"
        "<ant><inp>1</inp><curinp>2</curinp><dc>3</dc><rcv><inp>4</inp><curinp>5</curinp><dc>6</dc></rcv></"
        "ant>"
        "<base><mode><cmr>off</cmr><rtcm>off</rtcm><rtcm3>off</rtcm3></mode></base>"
        "<out><epochs><dev><tcp><a>7</a></tcp></dev></epochs></out></par>"
        "<extra><enabled_zek_messages><restore_a>"
        "<rvs_PV interval=\"1000\" phase=\"0\" count=\"0\" flags=\"0\"/>"
        "<rvs_EE interval=\"0\" phase=\"0\" count=\"0\" flags=\"2048\"/>"
        "<foo interval=\"1\"/><rvs_QQ interval=\"1\"/>"
        "</restore_a><drop_a><rvs_PV interval=\"1\"/></drop_a></enabled_zek_messages></extra></config>");
    // ASSERT_EQ returns from the function on failure, which is why loadConfig returns void; the
    // centres are then not set.
    ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(path), 0);
    for (int c = 0; c <= 6; ++c)
        ConfigUtil::getInstance().setNotificationCenter(static_cast<eMsgType>(c),
                                                        std::make_shared<zek::NotificationCenter>());
}

// Loads the configuration first, so a test may ask for a centre before it has made anything else.
inline std::shared_ptr<zek::NotificationCenter> centre(eMsgType type) {
    loadConfig();
    std::shared_ptr<zek::NotificationCenter> c;
    ConfigUtil::getInstance().getNotificationCenter(type, c);
    return c;
}

// Records what the managers hand to the module controller, the Bluetooth generator and the base
// switch.
struct RecordingServices : BluetoothULMessageGeneratorIF {
    // One entry per call: the client's name and the changes handed over in that batch.
    std::vector<std::pair<std::string, std::vector<MsgSubscription>>> batches;
    std::vector<std::string> bluetooth;
    int setAsBaseCalls = 0;
    // Returned for every batch; a test sets it to non-zero to play a failing module.
    int moduleResult = 0;

    RecordingServices() {
        loadConfig();
        auto& s = MsgSubscriptionServices::instance();
        // The lambdas hold this, so the object must stay at its address while installed. With two
        // alive the newer one gets the calls.
        s.enableDisableMessages = [this](const std::vector<MsgSubscription>& changes,
                                         const std::string& client) {
            batches.emplace_back(client, changes);
            return moduleResult;
        };
        s.bluetooth = [this]() -> BluetoothULMessageGeneratorIF& { return *this; };
        s.setAsBase = [this] { ++setAsBaseCalls; };
    }
    ~RecordingServices() override {
        // Without this the process-wide services would keep calling into a destroyed object. The
        // first of two to end restores the defaults for both.
        MsgSubscriptionServices::instance() = MsgSubscriptionServices::defaults();
    }
    void enableMessage(const std::string& name, unsigned intervalMs, const std::string& client) override {
        bluetooth.push_back("on " + name + " " + std::to_string(intervalMs) + " " + client);
    }
    void disableMessage(const std::string& name, const std::string& client) override {
        bluetooth.push_back("off " + name + " " + client);
    }
};

inline std::string configText(const std::string& key) {
    std::string v;
    // A marker text, so that a missing key differs from one stored with an empty value.
    if (ConfigUtil::getInstance().getString(key, v) != 0)
        return "<missing>";
    return v;
}

// A subscription tuple with the fields in the order tests think of them.
inline MsgSubscription sub(util::notification::TYPE type, int interval = 0, int count = 0, unsigned short flags = 0,
                           int phase = 0) {
    // The tuple's order is type, interval, phase, count, flags: sub(RVS_DP, 1000, 0, 0x0002, 5000)
    // gives {RVS_DP, 1000, 5000, 0, 0x0002}.
    return MsgSubscription{type, interval, phase, count, flags};
}

}  // namespace cachetest
