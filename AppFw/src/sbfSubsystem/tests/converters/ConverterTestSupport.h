#pragma once

// Fixtures shared by the converter tests: a receiver-message centre that records what is posted,
// a captured logger, and SBF notifications made from block bytes.

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NObserver.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"
#include "sbfSubsystem/converters/SbfConverterBase.h"

namespace convtest {

// Speed of light, m/s.
constexpr double kC = 299792458.0;

// Keeps the configuration store inside a scratch root for the whole test program, loaded from a
// small file of its own.
inline void useScratchRoot() {
    static testsupport::TempDir dir("sbfconv");
    static bool once = [] {
        platform::setRootDirForTesting(dir.path());
        const std::string path = dir / "AppFwConfig.xml";
        testsupport::writeFile(path, "<config><imu_config><solutionPeriodmSec>0</solutionPeriodmSec></imu_config>"
                                     "</config>");
        ConfigUtil::getInstance().ConfigInitialize(path);
        return true;
    }();
    (void)once;
}

// The TOLK settings that converters read and write, in a file of their own in the scratch root,
// loaded once for the test program.
inline bool useScratchTolkConfig() {
    useScratchRoot();
    static bool loaded = [] {
        testsupport::writeFile(platform::rooted("/TolkConfig.xml"),
                               "<config><par><ant><rcv><dc>off</dc></rcv></ant>"
                               "<dev><thermo><out>0</out></thermo>"
                               "<event><a><in>off</in></a><b><in>off</in></b></event></dev></par></config>");
        return ConfigUtil::getInstance().TolkInitialize("/TolkConfig.xml") == 0;
    }();
    return loaded;
}

// The receiver-message centre, registered for the converters, recording every message posted.
class ZekCentre {
  public:
    ZekCentre() {
        useScratchRoot();
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, centre);
        centre->addObserver(observer);
        SbfConverter::setCacheInvalidator([this](util::notification::TYPE t) {
            std::lock_guard<std::mutex> lock(m);
            invalidated.push_back(t);
        });
    }
    ~ZekCentre() {
        centre->removeObserver(observer);
        SbfConverter::setCacheInvalidator(nullptr);
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    }
    void on(const Poco::AutoPtr<MsgNotification>& n) {
        std::lock_guard<std::mutex> lock(m);
        posted.push_back(n);
    }
    std::string textOf(int type) { return textOf(static_cast<util::notification::TYPE>(type)); }
    std::vector<Poco::AutoPtr<MsgNotification>> take() {
        std::lock_guard<std::mutex> lock(m);
        auto out = std::move(posted);
        posted.clear();
        return out;
    }
    // The text of the first posted message of a TYPE; empty when none.
    std::string textOf(util::notification::TYPE type) {
        std::lock_guard<std::mutex> lock(m);
        for (const auto& n : posted)
            if (n->getType() == type)
                return n->getMessage();
        return {};
    }

    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();
    std::mutex m;
    std::vector<Poco::AutoPtr<MsgNotification>> posted;
    std::vector<util::notification::TYPE> invalidated;

  private:
    Poco::NObserver<ZekCentre, MsgNotification> observer{*this, &ZekCentre::on};
};

class RecordingChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(msg.getText());
        priorities.push_back(msg.getPriority());
    }
    std::mutex m;
    std::vector<std::string> lines;
    std::vector<Poco::Message::Priority> priorities;
};

// Captures one named logger at the given level while it lives. Make it after the converter:
// taking a logger by name resets its level and channel.
class LogCapture {
  public:
    explicit LogCapture(const std::string& name, int level = Poco::Message::PRIO_TRACE)
        : logger(DebugLogger::getInstance().getLogger(name)), previous(logger.getChannel(), true),
          previousLevel(logger.getLevel()) {
        logger.setChannel(channel);
        logger.setLevel(level);
    }
    ~LogCapture() {
        logger.setChannel(previous);
        logger.setLevel(previousLevel);
    }
    // Lines containing `text`.
    int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(channel->m);
        int n = 0;
        for (const auto& l : channel->lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    // Priority of the first line containing `text`, 0 when none.
    int priorityOf(const std::string& text) {
        std::lock_guard<std::mutex> lock(channel->m);
        for (std::size_t i = 0; i < channel->lines.size(); ++i)
            if (channel->lines[i].find(text) != std::string::npos)
                return channel->priorities[i];
        return 0;
    }

    Poco::Logger& logger;
    Poco::AutoPtr<RecordingChannel> channel{new RecordingChannel};

  private:
    Poco::AutoPtr<Poco::Channel> previous;
    int previousLevel;
};

// GPS time stamp of a block header, as the SBF intake makes it.
inline Poco::Timestamp sbfTimestamp(std::uint32_t tow, std::uint16_t wnc) {
    if (tow == sbf::kDnuU4 || wnc == sbf::kDnuU2)
        return Poco::Timestamp(0);
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(tow) * 1000 +
                           static_cast<Poco::Timestamp::TimeVal>(wnc) * 604800000000LL + 315964800000000LL);
}

// A typed notification of a block, time-stamped from its own header.
template <class N>
Poco::AutoPtr<N> notify(std::vector<std::uint8_t> bytes, std::uint32_t flags = 0) {
    const sbf::BlockView view(bytes);
    const auto stamp = sbfTimestamp(view.u4(sbf::kOffsetTow).value_or(sbf::kDnuU4),
                                    view.u2(sbf::kOffsetWnc).value_or(sbf::kDnuU2));
    Poco::AutoPtr<SbfNotification> plain(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes)), stamp, flags));
    return Poco::AutoPtr<N>(new N(*plain));
}

// A little-endian value of a frame, at a byte offset.
template <typename T>
T valueAt(const std::string& frame, std::size_t offset) {
    T v;
    std::memcpy(&v, frame.data() + offset, sizeof v);  // little-endian host, as the frames
    return v;
}

// One converter subscribed on its own SBF centre, with the messages it posts.
template <class C>
struct ConverterRig {
    ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();
    C converter;
    ConverterRig() { converter.subscribe(sbf); }
    ~ConverterRig() { converter.unsubscribe(sbf); }
    template <class N>
    void post(std::vector<std::uint8_t> b, std::uint32_t flags = 0) {
        sbf->postNotification(notify<N>(std::move(b), flags));
    }
    // The texts posted since the last call, of one TYPE.
    std::vector<std::string> posted(int type) {
        std::vector<std::string> out;
        for (auto& n : zek.take())
            if (n->getType() == util::notification::TYPE(type))
                out.push_back(n->getMessage());
        return out;
    }
};

// A binary frame: `head` (identifier and length digits), `size` bytes with its checksum byte and "\n".
inline void expectFrame(const std::string& f, const char* head, std::size_t size) {
    ASSERT_EQ(f.size(), size) << head;
    EXPECT_EQ(f.substr(0, 5), head);
    EXPECT_EQ(static_cast<unsigned char>(f[size - 2]), TOLK::tolkChecksum(f.substr(0, size - 2)));
    EXPECT_EQ(f.back(), '\n');
}

}  // namespace convtest
