#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "imuSubsystem/tools/xmlog.h"
#include "loggers/DebugLogger.h"

namespace {

struct XmCollectChannel : Poco::Channel {
    std::vector<Poco::Message> got;
    void log(const Poco::Message& m) override { got.push_back(m); }
};

}  // namespace

// Binds the library's loggers for the rest of the process: the last test of the program.
TEST(XmLoggers, BoundLoggerPassesItsLevelOnly) {
    testing::internal::CaptureStdout();
    XmLogger::initialize();  // the debug logging without a configuration file says so on the standard output
    testing::internal::GetCapturedStdout();
    // The level that "debug_config.ImuXmLogger_level" would give, and a channel that keeps what passes.
    Poco::AutoPtr<XmCollectChannel> channel(new XmCollectChannel);
    Poco::Logger& named = DebugLogger::getInstance().getLogger("ImuXmLogger");
    named.setChannel(channel);
    named.setLevel(Poco::Message::PRIO_ERROR);
    testing::internal::CaptureStdout();
    XmLogger::error("XMVEngine::x || bad\n");
    XmLogger::warning("dropped");
    XmLogger::information("dropped too");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(channel->got.size(), 1u);
    EXPECT_EQ(channel->got[0].getText(), "XMVEngine::x || bad\n") << "the line keeps its own line feed";
    EXPECT_EQ(channel->got[0].getSource(), "ImuXmLogger");
    EXPECT_EQ(channel->got[0].getPriority(), Poco::Message::PRIO_ERROR);
    EXPECT_NE(std::string(channel->got[0].getSourceFile()).find("LoggerTest.cpp"), std::string::npos);

    EXPECT_FALSE(DtLogger::isInitialized()) << "the two classes keep apart";
    testing::internal::CaptureStdout();
    DtLogger::warning("before");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "before\n");
}
