#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "loggers/AppendFileChannel.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Poco::Message line(const std::string& text) {
    return Poco::Message("test", text, Poco::Message::PRIO_ERROR);
}

}  // namespace

// Lines at the size limit move to numbered archives, the newest first, and no more of them are
// kept than asked; what stands at the log's name that is no regular file goes aside first, said at
// the head of the fresh file, and is never waited on or written through.
TEST(AppendFileChannel, RotatesIntoNumberedArchivesAndSetsAsideWhatIsNoFile) {
    testsupport::TempDir dir{"appendchannel"};
    const std::string path = dir / "application.log";
    const std::string victim = dir / "victim.txt";
    testsupport::writeFile(victim, "kept\n");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo", path);

    Poco::AutoPtr<AppendFileChannel> channel(new AppendFileChannel);
    channel->setProperty("path", path);
    channel->setProperty("rotation", "1 K");
    channel->setProperty("purgeCount", "2");
    auto first = std::async(std::launch::async, [&] { channel->log(line("first")); });
    const bool waited = first.wait_for(30s) == std::future_status::timeout;
    if (waited) {
        const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
        ::close(reader);
    }
    first.get();
    ASSERT_FALSE(waited) << "the open waited on the FIFO";
    EXPECT_EQ(testsupport::readFile(path),
              path + " is no regular file: set aside as " + path + ".damaged\nfirst\n");
    EXPECT_TRUE(fs::is_symlink(path + ".damaged"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));

    const std::string text(100, 'x');
    for (int i = 0; i < 40; ++i) {
        channel->log(line(text));
    }
    EXPECT_TRUE(fs::exists(path + ".0"));
    EXPECT_TRUE(fs::exists(path + ".1"));
    EXPECT_FALSE(fs::exists(path + ".2")) << "two archives kept";
    for (const std::string& file : {path, path + ".0", path + ".1"}) {
        EXPECT_LE(fs::file_size(file), 1024u + 101) << file;
    }

    // A link put at the name while it is closed (a log partition emptied and made again).
    channel->close();
    fs::remove(path);
    fs::create_symlink(victim, path);
    channel->log(line("after"));
    EXPECT_EQ(testsupport::readFile(victim), "kept\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_NE(testsupport::readFile(path).find("after\n"), std::string::npos);
}

TEST(AppendFileChannel, RotationSizesAreReadAsFileChannelReadsThem) {
    EXPECT_EQ(AppendFileChannel::parseSize("100 M"), 100u << 20);
    EXPECT_EQ(AppendFileChannel::parseSize("10M"), 10u << 20);
    EXPECT_EQ(AppendFileChannel::parseSize("512 K"), 512u << 10);
    EXPECT_EQ(AppendFileChannel::parseSize("4096"), 4096u);
    EXPECT_EQ(AppendFileChannel::parseSize("never"), 0u);
    EXPECT_THROW(AppendFileChannel::parseSize("daily"), Poco::InvalidArgumentException);
    EXPECT_THROW(AppendFileChannel::parseSize("0 M"), Poco::InvalidArgumentException);
}
