// What a client's repeated subscription lines leave behind on the heap: a port with the program's
// own message writer, the configuration store and the module's output bookkeeping behind it.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "PortFixture.h"
#include "mosaicSubsystem/MosaicMessagesUtil.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "notificationCacheSubsystem/SubscriptionServices.h"

namespace {

using namespace porttest;
using testsupport::liveHeapBytes;
using util::notification::TYPE;

// The module accepts every output command.
class AcceptingModule : public MosaicControllerIF {
  public:
    int sendMsg(const std::string&, std::vector<std::string>& replies, bool) override {
        replies.clear();
        ++sent;
        return 0;
    }
    std::size_t sent = 0;
};

class SubscriptionMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        loadConfig();
        ConfigUtil& config = ConfigUtil::getInstance();
        // The messages as the receiver defines them, and one output stream, so that the module's
        // output set is kept as on the receiver.
        const std::pair<const char*, const char*> messages[] = {{"rvs.PO", "PVTCartesian,PosCovCartesian"},
                                                                {"rvs.PG", "PVTGeodetic,PosCovGeodetic"},
                                                                {"rvs.VG", "PVTGeodetic,VelCovGeodetic"},
                                                                {"rvs.SG", "PosCovGeodetic,VelCovGeodetic"},
                                                                {"nmea.GGA", ""}};
        for (const auto& [path, blocks] : messages) {
            const std::string key = std::string("msg.") + path;
            if (config.has(key))
                continue;
            for (const auto& [field, value] : {std::pair{".period", 1}, std::pair{".phase", 0},
                                               std::pair{".count", 0}, std::pair{".flags", 0}})
                config.addInt(key + field, value);
            if (*blocks != '\0')
                config.addString(key + "[@sbf]", blocks);
        }
        config.addInt("mosaic_stream_intervals_ms.Stream1", 1000);
        outputs.initialize();
        outputs.setInvalidateHook([](TYPE) {});
        auto& services = MsgSubscriptionServices::instance();
        services.enableDisableMessages = [this](const std::vector<MsgSubscription>& batch,
                                                const std::string& client) {
            return outputs.enableDisableMessages(batch, client);
        };
        connections::PortServices::instance().makeOutput =
            [this](const std::string& term, connections::PortOutputIF::WriteFunction write) {
                return connections::messageWriter(term, std::move(write), cache.get());
            };
        // What out writes at once: the newest cached message of each kind.
        for (const char* name : {"PO", "PG", "VG", "SG"})
            cache->handleNotification(
                new ZekMsgNotification(util::notification::TypeUtils::toType("rvs", name),
                                       std::string(name) + "x\n", Poco::Timestamp()));
    }
    void TearDown() override {
        connections::PortServices::reset();
        MsgSubscriptionServices::instance() = MsgSubscriptionServices::defaults();
    }

    // Runs the lines on the port, each `times` over, and waits for the reply that follows them.
    static void run(TestPort& port, const std::vector<std::string>& lines, int times) {
        std::string block;
        for (const auto& line : lines)
            block += line + "\r\n";
        for (int i = 0; i < times; ++i) {
            port.proc(block);
            port.clear();
        }
        port.proc("%done%print,/par/dtp/maxbs\r\n");
        ASSERT_NE(port.written().find("%done%"), std::string::npos);
        port.clear();
    }

    AcceptingModule module;
    MosaicMessagesUtil outputs{module};
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
};

// Each accepted line replaces or ends a subscription: it may cost memory only for what stays
// subscribed, however often it comes, and nothing once the client is gone. The removed settings
// of the replaced subscriptions stayed on the heap for good: about 660 bytes a line.
TEST_F(SubscriptionMemory, RepeatedLinesCostNothingOnceWarm) {
    const std::vector<std::string> lines = {
        "out,,rvs/PO",           "out,,{rvs/PO,rvs/PG,rvs/VG,rvs/SG}",
        "em,/cur/term,rvs/PO:1", "em,/cur/term,nmea/GGA:1",
        "dm,/cur/term,nmea/GGA",
        "em,/cur/term,rvs/ZZ:1",  // refused
        "em,/cur/term,rvs/PG:1", "dm,/cur/term",
    };
    const std::size_t before = liveHeapBytes();
    {
        TestPort port("tcp_b");
        port.initialize(false);
        // Warm: the port's lists, the store's elements and the allocator's first blocks.
        run(port, lines, 20);
        const std::size_t warm = liveHeapBytes();
        const std::size_t sentBefore = module.sent;
        run(port, lines, 500);
        const std::size_t after = liveHeapBytes();
        EXPECT_GT(module.sent, sentBefore) << "the lines reached the module's output bookkeeping";
        // 4000 lines: a leak of the old size would hold well over 2 MB.
        EXPECT_LT(after, warm + 128 * 1024) << "grew by " << (after - warm) << " bytes over 4000 lines";
        port.proc("dm,/cur/term\r\n");
    }
    const std::size_t gone = liveHeapBytes();
    EXPECT_LT(gone, before + 128 * 1024) << "the client gone, " << (gone - before) << " bytes stay";
}

}  // namespace
