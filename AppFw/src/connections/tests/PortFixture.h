#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/NotificationCenter.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "connections/ConnectionController.h"
#include "connections/PortServices.h"
#include "platform/RootPath.h"

namespace porttest {

// Every port key the tests of this folder use; the store loads its files once per process.
inline const char* const kPortConfig = R"(<config>
<par>
  <dev>
    <ser>
      <a><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp><rate>115200</rate></a>
      <b><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp></b>
      <c><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp></c>
    </ser>
    <tcp><a><imode>cmd</imode><echo></echo><dup></dup><dtp></dtp></a></tcp>
    <cfg><ubs><mode>on</mode><char>1</char><len>128</len></ubs></cfg>
  </dev>
  <rover><mode><rtcm>off</rtcm><rtcm3>off</rtcm3><cmr>off</cmr><rvs>off</rvs></mode></rover>
  <lband><stream>off</stream></lband>
</par>
</config>)";

inline void loadConfig() {
    static bool loaded = [] {
        static testsupport::TempDir dir("portcfg");
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(
            dir / "app.xml",
            "<config><flush_interval>0</flush_interval><velcor_config><tcp_ports>3</tcp_ports></velcor_config>"
            "</config>");
        testsupport::writeFile(dir / "tolk.xml", kPortConfig);
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, std::make_shared<Poco::NotificationCenter>());
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    ASSERT_TRUE(loaded);
}

inline std::string cfg(const std::string& key) {
    std::string value;
    ConfigUtil::getInstance().getString(key, value);
    return value;
}

// Sets a key and tells every port, as a set command does.
inline void setAndNotify(const std::string& key, const std::string& value) {
    ConfigUtil::getInstance().setString(key, value, false);
    ConfigUtil::getInstance().requestReinitialize(key);
}

struct Recorded {
    std::mutex mutex;
    std::vector<std::string> chunks;
    std::string all() {
        std::lock_guard<std::mutex> g(mutex);
        std::string s;
        for (const auto& c : chunks) s += c;
        return s;
    }
    void add(std::string_view bytes) {
        std::lock_guard<std::mutex> g(mutex);
        chunks.emplace_back(bytes);
    }
};

class RecordingAgent : public connections::RvsAgentIF {
  public:
    explicit RecordingAgent(std::shared_ptr<Recorded> r) : rec(std::move(r)) {}
    void processMsg(std::string_view bytes) override { rec->add(bytes); }
    void setPort(ConnectionPORTS p) override { port = p; }
    void turnOn() override { on = true; }
    void turnOff() override { on = false; }
    std::shared_ptr<Recorded> rec;
    ConnectionPORTS port = PORT_NONE;
    bool on = false;
};

class RecordingOutput : public connections::PortOutputIF {
  public:
    explicit RecordingOutput(WriteFunction w) : write(std::move(w)) {}
    void initialize(bool) override {}
    void subscribe(const MsgSubscription& s) override { subs.push_back(s); }
    void unsubscribe(const MsgSubscription&) override {}
    void unsubscribeAll() override { subs.clear(); }
    int syncWithMosaic() override { return 0; }
    std::vector<MsgSubscription> getMessages() override { return subs; }
    void setClientName(const std::string& n) override { name = n; }
    WriteFunction write;
    std::vector<MsgSubscription> subs;
    std::string name;
};

// Agents and outputs of every port made while the fixture runs, by terminal name.
struct PortWorld {
    std::map<std::string, std::shared_ptr<Recorded>> rtcm3, rtcm2, cmr, autoIn, rvs;
    std::map<std::string, RecordingOutput*> outputs;

    PortWorld() {
        auto& s = connections::PortServices::instance();
        s.makeAgents = [this](const std::string& term) {
            connections::PortAgents a;
            a.rtcm3Agent = std::make_unique<RecordingAgent>(rtcm3[term] = std::make_shared<Recorded>());
            a.rtcm2Agent = std::make_unique<RecordingAgent>(rtcm2[term] = std::make_shared<Recorded>());
            a.cmrAgent = std::make_unique<RecordingAgent>(cmr[term] = std::make_shared<Recorded>());
            a.autoAgent = std::make_unique<RecordingAgent>(autoIn[term] = std::make_shared<Recorded>());
            a.rvsAgent = std::make_unique<RecordingAgent>(rvs[term] = std::make_shared<Recorded>());
            return a;
        };
        s.makeOutput = [this](const std::string& term, connections::PortOutputIF::WriteFunction w) {
            auto o = std::make_unique<RecordingOutput>(std::move(w));
            outputs[term] = o.get();
            return o;
        };
    }
    ~PortWorld() { connections::PortServices::reset(); }
};

// A port whose medium is a string.
class TestPort : public ConnectionController {
  public:
    explicit TestPort(std::string term, const std::string& loggerName = "TestPort")
        : ConnectionController(loggerName, std::move(term)) {}
    ~TestPort() override { detach(); }
    std::string written() { return out.all(); }
    void clear() {
        std::lock_guard<std::mutex> g(out.mutex);
        out.chunks.clear();
    }
    bool failWrites = false;
    Recorded out;

  protected:
    void writeImpl(const std::string& text) override {
        if (failWrites) throw Poco::IOException("broken pipe");
        out.add(text);
    }
};

}  // namespace porttest
