#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "TestSupport.h"
#include "TransferServer.h"
#include "config/ConfigUtil.h"
#include "connections/ConnectionController.h"
#include "connections/OutputQueue.h"
#include "connections/PortServices.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"

namespace porttest {

using testsupport::TransferServer;

// Every port key the tests of this folder use; the store loads its files once per process.
inline const char* const kPortConfig = R"(<config>
<par>
  <dtp><maxbs>4096</maxbs></dtp>
  <dev>
    <ser>
      <a><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp><rate>115200</rate></a>
      <b><addr></addr><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp></b>
      <c><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp><rvs>
        <_0><mode>nscmd</mode><id>35</id><skip>on</skip><port></port></_0>
        <_1><mode>nsecho</mode><id>36</id><skip>on</skip><port>/dev/ser/a</port></_1>
        <_2><mode>rtcm3</mode><id>-1</id><skip>off</skip><port></port></_2>
      </rvs></c>
    </ser>
    <tcpc><a><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp></a></tcpc>
    <usb><a><addr></addr><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp></a></usb>
    <usbh><a><addr></addr><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp><rate>115200</rate><bits>8</bits><rtscts>off</rtscts><parity>N</parity><stops>1</stops><connected>off</connected></a></usbh>
    <modem><a><addr></addr><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp><rate>115200</rate></a></modem>
    <tcp><a><imode>cmd</imode><echo>/dev/null</echo><dup>/dev/null</dup><dtp></dtp><omode>std</omode><ewrap>on</ewrap><eoff>#OFF#</eoff><wsize>128</wsize><idle>0</idle></a><b><imode>cmd</imode><echo>/dev/null</echo><dup>/dev/null</dup><dtp></dtp><omode>std</omode><ewrap>on</ewrap><eoff>#OFF#</eoff><wsize>128</wsize><idle>0</idle></b><c><imode>cmd</imode><echo>/dev/null</echo><dup>/dev/null</dup><dtp></dtp><omode>std</omode><ewrap>on</ewrap><eoff>#OFF#</eoff><wsize>128</wsize><idle>0</idle></c></tcp>
    <cfg><ubs><mode>on</mode><char>1</char><len>128</len></ubs></cfg>
  </dev>
  <rover><mode><rtcm>off</rtcm><rtcm3>off</rtcm3><cmr>off</cmr><rvs>off</rvs></mode></rover>
  <lband><stream>off</stream></lband>
  <dtp><maxbs>4096</maxbs></dtp>
  <sess><stat><time><next type="string">__d__h__m__s</next></time></stat></sess>
  <net><tcpc><enable>off</enable><addr>127.0.0.1</addr><port>0</port><timeout>0</timeout><error>0</error></tcpc><tcp><port>0</port><idle>10</idle><nodelay>off</nodelay><noauth>off</noauth><login>user</login><pass>secret</pass></tcp></net>
</par>
</config>)";

inline void loadConfig() {
    static bool loaded = [] {
        static testsupport::TempDir dir("portcfg");
        platform::setRootDirForTesting(dir.path());
        std::filesystem::create_directories(dir.path() + "/home/root/config");
        testsupport::writeFile(
            dir / "app.xml",
            "<config><flush_interval>3000</flush_interval><velcor_config><tcp_ports>3</tcp_ports><dtp_dir>/home/root/dtp</dtp_dir>"
            "</velcor_config>"
            "<TCP_Term_config><tcp_c>0</tcp_c></TCP_Term_config><TCP_Loop_config><lo_a>0</lo_a></TCP_Loop_config>"
            "</config>");
        testsupport::writeFile(dir / "tolk.xml", kPortConfig);
        testsupport::writeFile(dir / "persist.xml", "<config><par/></config>");
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, std::make_shared<zek::NotificationCenter>());
        return c.ConfigInitialize(dir / "app.xml") == 0 && c.TolkInitialize(dir / "tolk.xml") == 0 &&
               c.TolkPersistInitialize(dir / "persist.xml") == 0;
    }();
    ASSERT_TRUE(loaded);
}

// Polls until the condition holds or the limit passes.
template <class F>
bool eventually(F f, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!f()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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

// Message i of a numbered stream: its number, then filler to `size` bytes, ending in CR LF.
inline std::string numbered(int i, std::size_t size) {
    std::string m = "<" + std::to_string(1000000 + i).substr(1) + ">";
    m.resize(size - 2, static_cast<char>('a' + i % 26));
    return m + "\r\n";
}

// The numbers of the whole messages of such a stream at the start of `bytes`, in the order they
// came; -1 for one that is cut or damaged. `rest` is what follows the last one.
inline std::vector<int> numbers(const std::string& bytes, std::size_t size, std::string* rest = nullptr) {
    std::vector<int> out;
    std::size_t at = 0;
    for (; at < bytes.size() && bytes[at] == '<'; at += size) {
        const int i = std::atoi(bytes.substr(at + 1, 6).c_str());
        out.push_back(bytes.compare(at, size, numbered(i, size)) == 0 ? i : -1);
    }
    if (rest)
        *rest = at < bytes.size() ? bytes.substr(at) : std::string();
    return out;
}

// True when the numbers run up from 0, whole and in order, with gaps where messages were dropped.
inline bool wholeInOrder(const std::vector<int>& got) {
    for (std::size_t k = 0; k < got.size(); ++k)
        if (got[k] < 0 || (k == 0 ? got[k] != 0 : got[k] <= got[k - 1]))
            return false;
    return !got.empty();
}

// Writes `count` numbered messages of `size` bytes to the port from a thread of its own, as the
// thread that posts every port's messages does: the most the port held meanwhile, or nothing
// when the writes have not ended within a minute (`release` then lets a write that waits return).
template <class Port>
std::optional<std::size_t> postAll(Port& port, int count, std::size_t size,
                                   const std::function<void()>& release) {
    std::atomic<bool> giveUp{false};
    auto posting = std::async(std::launch::async, [&] {
        std::size_t most = 0;
        for (int i = 0; i < count && !giveUp; ++i) {
            port.write(numbered(i, size));
            most = std::max(most, port.queuedOutput());
        }
        return most;
    });
    if (posting.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
        return posting.get();
    giveUp = true;
    release();
    return std::nullopt;
}

// Collects the lines of one logger while it lives.
using LogCapture = testsupport::LogCapture;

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
        if (refuse)
            throw std::runtime_error("Mosaic sendMsg failed with 1 error code");
        std::lock_guard<std::mutex> g(mutex);
        chunks.emplace_back(bytes);
    }
    // As the module's input does while it refuses the decoder.
    std::atomic<bool> refuse{false};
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
    ~RecordingOutput() override {
        if (!byName) return;
        std::lock_guard<std::recursive_mutex> g(*lock);
        for (auto it = byName->begin(); it != byName->end();) {
            it = it->second == this ? byName->erase(it) : std::next(it);
        }
    }
    void initialize(bool) override {}
    void subscribe(const MsgSubscription& s) override { subs.push_back(s); }
    void unsubscribe(const MsgSubscription&) override {}
    void unsubscribeAll() override { subs.clear(); }
    int syncWithMosaic() override { return 0; }
    std::vector<MsgSubscription> getMessages() override { return subs; }
    void setClientName(const std::string& n) override {
        name = n;
        if (!byName) return;
        std::lock_guard<std::recursive_mutex> g(*lock);
        (*byName)[n] = this;
    }
    WriteFunction write;
    std::map<std::string, RecordingOutput*>* byName = nullptr;
    std::recursive_mutex* lock = nullptr;
    std::vector<MsgSubscription> subs;
    std::string name;
};

// Agents and outputs of every port made while the fixture runs, by terminal name.
struct PortWorld {
    std::map<std::string, std::shared_ptr<Recorded>> rtcm3, rtcm2, cmr, autoIn, rvs;
    std::shared_ptr<Recorded> lbandDecoded = std::make_shared<Recorded>();
    std::map<std::string, RecordingOutput*> outputs;
    // Guards the maps above: ports are made and destroyed on their connections' threads.
    std::recursive_mutex outputsLock;

    // Delivers a message through a live port's writer; false once the port is gone.
    bool deliver(const std::string& term, const std::string& text) {
        std::lock_guard<std::recursive_mutex> g(outputsLock);
        auto it = outputs.find(term);
        if (it == outputs.end()) return false;
        it->second->write(Poco::AutoPtr<MsgNotification>(
            new ZekMsgNotification(static_cast<util::notification::TYPE>(1), text, Poco::Timestamp())));
        return true;
    }

    PortWorld() {
        auto& s = connections::PortServices::instance();
        s.makeAgents = [this](const std::string& term) {
            // TCP connections make their ports on their own threads, at once in a flood.
            std::lock_guard<std::recursive_mutex> g(outputsLock);
            connections::PortAgents a;
            a.rtcm3Agent = std::make_unique<RecordingAgent>(rtcm3[term] = std::make_shared<Recorded>());
            a.rtcm2Agent = std::make_unique<RecordingAgent>(rtcm2[term] = std::make_shared<Recorded>());
            a.cmrAgent = std::make_unique<RecordingAgent>(cmr[term] = std::make_shared<Recorded>());
            a.autoAgent = std::make_unique<RecordingAgent>(autoIn[term] = std::make_shared<Recorded>());
            a.rvsAgent = std::make_unique<RecordingAgent>(rvs[term] = std::make_shared<Recorded>());
            return a;
        };
        s.decodeRtcm2 = [rec = lbandDecoded](std::string_view bytes) { rec->add(bytes); };
        s.makeOutput = [this](const std::string& term, connections::PortOutputIF::WriteFunction w) {
            auto o = std::make_unique<RecordingOutput>(std::move(w));
            std::lock_guard<std::recursive_mutex> g(outputsLock);
            outputs[term] = o.get();
            o->byName = &outputs;
            o->lock = &outputsLock;
            return o;
        };
    }
    ~PortWorld() { connections::PortServices::reset(); }

    // True once every output made here is gone: a port's controller destroys its output last of
    // what touches this world, after its handler gave its terminal name back.
    bool outputsGone() {
        std::lock_guard<std::recursive_mutex> g(outputsLock);
        return outputs.empty();
    }
};

// Another stall limit for the relays of the bounded ports while it lives.
struct OutputBoundStall {
    explicit OutputBoundStall(std::chrono::milliseconds stall)
        : kept(connections::OutputBound::relayStall()) {
        connections::OutputBound::relayStall() = stall;
    }
    ~OutputBoundStall() { connections::OutputBound::relayStall() = kept; }
    std::chrono::milliseconds kept;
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
    void startTransfer() { signalDtpStart(); }
    bool failWrites = false;
    Recorded out;

  protected:
    void writeImpl(const std::string& text) override {
        if (failWrites) throw Poco::IOException("broken pipe");
        out.add(text);
    }
};

}  // namespace porttest
