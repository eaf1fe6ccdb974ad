#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Folder {
    std::string path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "durable.XXXXXX").string();
        path = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

TEST(ReadRegularFile, ReadsAFileWholeAndRefusesWhatIsNoneWithoutWaiting) {
    Folder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.path + "/file";
    ASSERT_TRUE(platform::writeFileDurably(file, std::string(100000, 'x') + "end"));
    std::string text;
    ASSERT_TRUE(platform::readRegularFile(file, text));
    EXPECT_EQ(text.size(), 100003u);
    EXPECT_EQ(text.substr(100000), "end");

    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path}) {
        // An open that waits for a FIFO's writer would never return: the test plays the writer
        // after a generous wait, so that it fails rather than hangs.
        auto read = std::async(std::launch::async, [&] {
            std::string out = "kept";
            const bool ok = platform::readRegularFile(path, out);
            return std::make_pair(ok, ok ? 0 : errno);
        });
        const bool waited = read.wait_for(30s) == std::future_status::timeout;
        if (waited) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        const auto [ok, error] = read.get();
        EXPECT_FALSE(waited) << path << ": the read waited on it";
        EXPECT_FALSE(ok) << path;
        EXPECT_EQ(error, EINVAL) << path;
    }
    EXPECT_FALSE(platform::readRegularFile(dir.path + "/none", text));
    EXPECT_EQ(errno, ENOENT);
}

// A status line that another program keeps in a world-writable folder: read up to its bound, and
// nothing that stands there in its place (a FIFO, a link to one, a folder) holds the reader.
TEST(ReadRegularFile, AHeadReadStopsAtItsBoundAndWaitsOnNothingInTheFilesPlace) {
    Folder dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string file = dir.path + "/status";
    ASSERT_TRUE(platform::writeFileDurably(file, "{'received': 12}\n" + std::string(200000, 'y')));
    std::string head;
    ASSERT_TRUE(platform::readRegularFileHead(file, head, 100, O_NOFOLLOW));
    EXPECT_EQ(head.size(), 100u);
    EXPECT_EQ(head.substr(0, 17), "{'received': 12}\n");

    const std::string fifo = dir.path + "/fifo";
    const std::string link = dir.path + "/link";
    const std::string folder = dir.path + "/folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    for (const std::string& path : {fifo, link, folder}) {
        auto read = std::async(std::launch::async, [&] {
            std::string out = "kept";
            const bool ok = platform::readRegularFileHead(path, out, 4096, O_NOFOLLOW);
            return std::make_pair(ok, out);
        });
        const bool waited = read.wait_for(30s) == std::future_status::timeout;
        if (waited) {
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        const auto [ok, out] = read.get();
        EXPECT_FALSE(waited) << path << ": the read waited on it";
        EXPECT_FALSE(ok) << path;
        EXPECT_EQ(out, "kept") << path;
    }
}
