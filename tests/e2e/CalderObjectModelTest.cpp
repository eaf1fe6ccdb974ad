// The shipped definitions against a real Brandel with the module simulator replaying a real log:
// every field read as the web API will read it, its reply rendered as its type, and a write round
// trip of each writable type with the original value put back.
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BasicField/BasicField.h"
#include "BrandelHarness.h"
#include "LinkUnderTest.h"
#include "TemplateManager/TemplateManager.h"

namespace {

using namespace std::chrono_literals;

class CalderObjectModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEK_SHARED_DATA_OR_SKIP(data);
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        tcpPort = testsupport::freeLoopbackPort();
        root = dir / "root";
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-port",
                                     std::to_string(tcpPort), "--tcp-password", "e2e-pw"});
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
                                  {"--pace", "1", "--replay", data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf",
                                   "--replay-streams"});
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        testsupport::writeFile(dir / "calder.conf",
                               fmt::format("[tolk]\nhost=127.0.0.1\nport={}\npasswd=e2e-pw\ntimeout=5\n"
                                           "retry_min_ms=100\nretry_max_ms=1000\n[log]\nconsole=true\nseverity=warn\n",
                                           tcpPort));
        under.configure(dir / "calder.conf");
        under.start();
        ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected; }, 60s)) << under.status();

        // The definitions exactly as make-root shipped them, with the hidden signal fields.
        auto& manager = TemplateManager::getInstance();
        manager.basicFields().clear();
        ASSERT_GT(TemplateManager::loadFieldDefinitions(root + "/home/root/application/etc/calder/basic_fields",
                                                        manager.basicFields(), 0),
                  0);
        manager.loadCustomSignalBasicFields();
    }

    void TearDown() override {
        under.stop();
        TemplateManager::getInstance().basicFields().clear();
        if (brandel && brandel->running()) {
            EXPECT_TRUE(brandel->stop().has_value());
        }
        if (sim) {
            sim->signal(SIGTERM);
            sim->wait(10s);
        }
    }

    // Sends the object's lines for the command, tagged, and gives the replies in line order.
    std::vector<ReceiverResponse::Response> run(TBasicObject& object, TBasicObject::ECommandType command,
                                                const std::string& value = {}, const std::string& body = {}) {
        std::string tag;
        std::string err;
        const auto lines = object.getTOLKString(command, object.getName(), value, body, tag, err, "", "", "");
        EXPECT_TRUE(err.empty()) << object.getName() << ": " << err;
        const int uid = ++nextUid;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            under.link->pushRequest(fmt::format("%{}_{}%{}", uid, i, lines[i]), false);
        }
        std::vector<ReceiverResponse::Response> mine;
        waitFor(
            [&] {
                mine.clear();
                for (const auto& r : under.replies()) {
                    if (r.sgsClientReqId == uid) mine.push_back(r);
                }
                return mine.size() >= lines.size();
            },
            30s);
        EXPECT_EQ(mine.size(), lines.size()) << object.getName() << ": " << (lines.empty() ? "" : lines[0]);
        return mine;
    }

    // Reads the object and stores its reply as the request layer will.
    std::string read(TBasicObject& object) {
        const auto command = object.getRequest() == TBasicObject::ectList ? TBasicObject::ectList : TBasicObject::ectPrint;
        const auto replies = run(object, command);
        if (replies.size() != 1) return "none";
        if (replies[0].sgsId == "RE") {
            object.setSupported(true);
            object.setValue(replies[0].text());
        } else if (replies[0].text().rfind("{3,", 0) == 0) {
            object.setSupported(false);
        }
        return replies[0].sgsId + " " + replies[0].text();
    }

    static std::string json(TBasicObject& object) {
        TDocument doc;
        TValue v;
        object.getRapidJsonValue(doc, v);
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        v.Accept(w);
        return out.GetString();
    }

    testsupport::TempDir dir{"calder-objects"};
    std::string root;
    int tcpPort = 0;
    int nextUid = 100;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    LinkUnderTest under;
};

TEST_F(CalderObjectModelTest, EveryShippedFieldReadsAndRendersAsItsType) {
    const std::set<std::string> lockLists{"Receiver/Satellites/Lock/GPS/L1C", "Receiver/Satellites/Lock/GPS/L5",
                                          "Receiver/Satellites/Lock/Galileo/E6", "Receiver/Satellites/Lock/QZSS/L1C",
                                          "Receiver/Satellites/Lock/QZSS/L5",   "Receiver/Satellites/Lock/GPS/L1CD",
                                          "Receiver/Satellites/Lock/GPS/L5Q",   "Receiver/Satellites/Lock/Galileo/E6B",
                                          "Receiver/Satellites/Lock/QZSS/L1CD", "Receiver/Satellites/Lock/QZSS/L5Q"};
    int read = 0;
    for (auto& [key, object] : TemplateManager::getInstance().basicFields()) {
        // Event fields are never read: the web API answers them from what it wrote.
        if (object->getRequest() == TBasicObject::ectEvent) continue;
        const std::string reply = this->read(*object);
        ++read;
        const std::string rendered = json(*object);
        SCOPED_TRACE(key + ": " + reply + " -> " + rendered);
        if (reply.rfind("ER {3,", 0) == 0) {
            EXPECT_TRUE(lockLists.count(key)) << "a path Brandel lacks";
            EXPECT_EQ(rendered, "null");
            continue;
        }
        ASSERT_EQ(reply.substr(0, 2), "RE");
        auto* field = dynamic_cast<BasicField*>(object.get());
        const std::string type = field != nullptr ? field->getType() : "hidden";
        char kind = rendered.empty() ? '?' : rendered[0];
        if (type == "Integer" || type == "Float") {
            EXPECT_TRUE(kind == '-' || (kind >= '0' && kind <= '9'));
        } else if (type == "Boolean" || type == "hidden") {
            EXPECT_TRUE(rendered == "true" || rendered == "false");
        } else if (type == "List" || type == "Object") {
            EXPECT_EQ(kind, '{');
        } else if (type.size() > 1 && (type[0] == '[' || type == "Array") && type != "[Message") {
            EXPECT_EQ(kind, '[');
        } else {
            EXPECT_EQ(kind, '"');
        }
    }
    EXPECT_GE(read, 30);
}

TEST_F(CalderObjectModelTest, AWriteOfEachWritableTypeRoundTrips) {
    struct Case {
        const char* key;
        const char* value;
        const char* expect;
    } cases[] = {
        {"Receiver/Position/ElevationMask", "12", "12"},
        {"Receiver/Base/SentryBorder", "1.5", "1.5"},
        {"Receiver/Position/SbasCorrections", "true", "true"},
        {"Receiver/Ntrip/Mountpoint", "\"MOUNT1\"", "\"MOUNT1\""},
        {"Receiver/Position/NavigationSystems", "{\"gps\":true,\"gln\":false,\"galileo\":true,\"beidou\":true,\"qzss\":true,\"sbas\":true}",
         "{\"gps\":true,\"gln\":false,\"galileo\":true,\"beidou\":true,\"qzss\":true,\"sbas\":true}"},
        {"Receiver/Satellites/Lock/GPS/L5Q", "true", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto object = TemplateManager::getInstance().getBasicField(c.key);
        ASSERT_TRUE(object);
        ASSERT_EQ(read(*object).substr(0, 2), "RE");
        const std::string original = json(*object);
        const auto written = run(*object, TBasicObject::ectSet, c.value, "{}");
        ASSERT_EQ(written.size(), 1U);
        EXPECT_EQ(written[0].sgsId, "RE") << written[0].text();
        ASSERT_EQ(read(*object).substr(0, 2), "RE");
        EXPECT_EQ(json(*object), c.expect);
        // Back as it was.
        const auto restored = run(*object, TBasicObject::ectSet, original, "{}");
        ASSERT_EQ(restored.size(), 1U);
        EXPECT_EQ(restored[0].sgsId, "RE") << restored[0].text();
        read(*object);
        EXPECT_EQ(json(*object), original);
    }
}

}  // namespace
