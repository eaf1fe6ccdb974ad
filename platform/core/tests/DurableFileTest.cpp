#include "platform/DurableFile.h"
#include "platform/StartFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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

// What a start file is replaced by, and how it must be read.
struct StartCase {
    const char* name;
    std::function<void(const std::string& dir, const std::string& file)> put;
    platform::StartFileState state;
    const char* line;  // part of the line, empty when none is due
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

// Every kind of thing that can stand where a start file belongs: none of them holds the reader,
// each that is no readable regular file within the bound is set aside (a link moved itself, never
// what it points to), and a file within the bound is read whole.
TEST(ReadStartFile, ReadsAFileWithinItsBoundAndSetsAsideAnythingElseWithoutWaiting) {
    constexpr std::size_t kBound = 4096;
    const std::string text = std::string(kBound - 3, 'x') + "end";
    const StartCase cases[] = {
        {"a regular file at the bound", [&](auto&, auto& f) { platform::writeFileDurably(f, text); },
         platform::StartFileState::read, ""},
        {"an empty file", [](auto&, auto& f) { platform::writeFileDurably(f, ""); },
         platform::StartFileState::read, ""},
        {"nothing", [](auto&, auto&) {}, platform::StartFileState::missing, ""},
        {"a link to nothing", [](auto& d, auto& f) { std::filesystem::create_symlink(d + "/none", f); },
         platform::StartFileState::missing, ""},
        {"a FIFO", [](auto&, auto& f) { ::mkfifo(f.c_str(), 0600); }, platform::StartFileState::damaged,
         "is no regular file: set aside as "},
        {"a link to a FIFO",
         [](auto& d, auto& f) {
             ::mkfifo((d + "/fifo").c_str(), 0600);
             std::filesystem::create_symlink(d + "/fifo", f);
         },
         platform::StartFileState::damaged, "is no regular file: set aside as "},
        {"a folder", [](auto&, auto& f) { std::filesystem::create_directories(f + "/inside"); },
         platform::StartFileState::damaged, "is no regular file: set aside as "},
        {"/dev/zero", [](auto&, auto& f) { std::filesystem::create_symlink("/dev/zero", f); },
         platform::StartFileState::damaged, "is no regular file: set aside as "},
        {"a link that leads to itself", [](auto&, auto& f) { std::filesystem::create_symlink(f, f); },
         platform::StartFileState::damaged, "is no regular file: set aside as "},
        {"a socket",
         [](auto&, auto& f) {
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::strncpy(a.sun_path, f.c_str(), sizeof a.sun_path - 1);
             ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
             ::close(s);
         },
         platform::StartFileState::damaged, "is no regular file: set aside as "},
        {"a file one byte too large", [&](auto&, auto& f) { platform::writeFileDurably(f, text + "!"); },
         platform::StartFileState::damaged, "is larger than 4096 bytes: set aside as "},
        // /proc's files say they are empty: the bound holds on what is read, not on the size said.
        {"a file that says it is empty",
         [](auto&, auto& f) { std::filesystem::create_symlink("/proc/self/maps", f); },
         platform::StartFileState::damaged, "is larger than 4096 bytes: set aside as "},
        {"a 2 GB file (sparse)",
         [](auto&, auto& f) {
             platform::writeFileDurably(f, "");
             ::truncate(f.c_str(), 2LL << 30);
         },
         platform::StartFileState::damaged, "is larger than 4096 bytes: set aside as "},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folder dir;
        ASSERT_FALSE(dir.path.empty());
        const std::string file = dir.path + "/start.xml";
        // An older damaged copy gives way to the newer one.
        std::filesystem::create_directories(file + ".damaged/old");
        c.put(dir.path, file);
        std::string out = "kept";
        // An open that waits on a FIFO would never return: the test plays its writer after a
        // generous wait, so that it fails rather than hangs.
        auto read =
            std::async(std::launch::async, [&] { return platform::readStartFile(file, kBound, out); });
        const bool waited = read.wait_for(30s) == std::future_status::timeout;
        if (waited) {
            const int writer = ::open((dir.path + "/fifo").c_str(), O_WRONLY | O_NONBLOCK);
            const int writer2 = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            ::close(writer);
            ::close(writer2);
        }
        const platform::StartFileRead got = read.get();
        EXPECT_FALSE(waited) << "the read waited";
        EXPECT_EQ(got.state, c.state);
        if (*c.line == '\0') {
            EXPECT_EQ(got.line, "");
        } else {
            EXPECT_NE(got.line.find(file + " " + c.line + file + ".damaged, taken as damaged"),
                      std::string::npos)
                << got.line;
        }
        if (c.state == platform::StartFileState::read) {
            EXPECT_EQ(out.size(), std::string(c.name) == "an empty file" ? 0u : kBound);
        } else {
            EXPECT_EQ(out, "kept");
        }
        if (c.state == platform::StartFileState::damaged) {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)))
                << "the name is free for the backup";
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file + ".damaged")));
            EXPECT_FALSE(std::filesystem::exists(file + ".damaged/old"));
        } else {
            EXPECT_TRUE(std::filesystem::exists(file + ".damaged/old")) << "nothing set aside";
        }
        if (std::filesystem::exists(std::filesystem::symlink_status(dir.path + "/fifo"))) {
            EXPECT_TRUE(std::filesystem::is_fifo(dir.path + "/fifo"))
                << "what a link points to stays where it is";
        }
    }
}

// A device node itself is refused and never moved: a name that led to one must not take it from the
// system (a link to one is moved as a link, above).
TEST(ReadStartFile, ADeviceNodeIsRefusedAndLeftWhereItIs) {
    Folder dir;
    const std::string node = dir.path + "/null";
    if (::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0) {
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    }
    std::string out = "kept";
    const platform::StartFileRead got = platform::readStartFile(node, 100, out);
    EXPECT_EQ(got.state, platform::StartFileState::damaged);
    EXPECT_NE(got.line.find(node + " is no regular file, taken as damaged (not set aside: a device node)"),
              std::string::npos)
        << got.line;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(node)));
    EXPECT_EQ(out, "kept");
}
