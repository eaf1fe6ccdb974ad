#include "Seams.h"
#include "platform/AppendFile.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

namespace {

// What may stand at a name a writer uses: left by a cut write, or put there by an account that may
// write the folder.
enum class Planted { fifo, linkToFifo, folder, linkOutside, linkToNode, node, hardLinkOutside, leftover };

struct Outside {
    std::string file;  // a file elsewhere that a link leads to
    struct stat before {};
};

std::string plantedName(Planted p) {
    switch (p) {
        case Planted::fifo:
            return "a FIFO";
        case Planted::linkToFifo:
            return "a link to a FIFO";
        case Planted::folder:
            return "a folder";
        case Planted::linkOutside:
            return "a link to a file elsewhere";
        case Planted::linkToNode:
            return "a link to a device node";
        case Planted::node:
            return "a device node";
        case Planted::hardLinkOutside:
            return "a second name of a file elsewhere";
        case Planted::leftover:
            return "a file a cut write left";
    }
    return "";
}

// Puts `p` at `path`; false when this machine cannot make it (a device node without the right).
bool plant(Planted p, const std::string& path, const std::string& dir, Outside& outside) {
    outside.file = dir + "/elsewhere/victim.txt";
    std::filesystem::create_directories(dir + "/elsewhere");
    {
        std::FILE* f = std::fopen(outside.file.c_str(), "w");
        std::fputs("the victim's own bytes\n", f);
        std::fclose(f);
        ::chmod(outside.file.c_str(), 0644);
    }
    const std::string node = dir + "/elsewhere/zero";
    switch (p) {
        case Planted::fifo:
            return ::mkfifo(path.c_str(), 0600) == 0;
        case Planted::linkToFifo:
            return ::mkfifo((dir + "/elsewhere/fifo").c_str(), 0600) == 0 &&
                   ::symlink((dir + "/elsewhere/fifo").c_str(), path.c_str()) == 0;
        case Planted::folder:
            std::filesystem::create_directories(path + "/inside");
            return true;
        case Planted::linkOutside:
            return ::symlink(outside.file.c_str(), path.c_str()) == 0 &&
                   ::stat(outside.file.c_str(), &outside.before) == 0;
        case Planted::linkToNode:
            return ::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0 &&
                   ::symlink(node.c_str(), path.c_str()) == 0 && ::stat(node.c_str(), &outside.before) == 0;
        case Planted::node:
            return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0 &&
                   ::stat(path.c_str(), &outside.before) == 0;
        case Planted::hardLinkOutside:
            return ::link(outside.file.c_str(), path.c_str()) == 0 &&
                   ::stat(outside.file.c_str(), &outside.before) == 0;
        case Planted::leftover: {
            std::FILE* f = std::fopen(path.c_str(), "w");
            std::fputs("half a settings fi", f);
            std::fclose(f);
            return true;
        }
    }
    return false;
}

std::string fileText(const std::string& path) {
    std::string text;
    return platform::readRegularFile(path, text, O_NOFOLLOW) ? text : "<no regular file>";
}

// What a link led to, or what stood elsewhere, is as it was: bytes, mode and time.
void expectUntouched(Planted p, const Outside& outside, const std::string& dir) {
    struct stat now {};
    if (p == Planted::linkOutside || p == Planted::hardLinkOutside) {
        ASSERT_EQ(::stat(outside.file.c_str(), &now), 0);
        EXPECT_EQ(fileText(outside.file), "the victim's own bytes\n");
        EXPECT_EQ(now.st_mode, outside.before.st_mode);
        EXPECT_EQ(now.st_mtim.tv_sec, outside.before.st_mtim.tv_sec);
        EXPECT_EQ(now.st_mtim.tv_nsec, outside.before.st_mtim.tv_nsec);
    }
    if (p == Planted::linkToNode) {
        ASSERT_EQ(::stat((dir + "/elsewhere/zero").c_str(), &now), 0);
        EXPECT_EQ(now.st_mode, outside.before.st_mode) << "the node's mode";
    }
    if (p == Planted::linkToFifo) {
        EXPECT_TRUE(std::filesystem::is_fifo(dir + "/elsewhere/fifo"));
    }
}

template <typename Call>
auto withoutWaiting(const std::string& dir, Call call) {
    auto done = std::async(std::launch::async, call);
    // A call that waits on a FIFO would never return: the test plays its reader after a generous
    // wait, so that it fails rather than hangs.
    const bool waited = done.wait_for(30s) == std::future_status::timeout;
    if (waited) {
        for (const std::string& fifo : {dir + "/elsewhere/fifo", dir + "/file", dir + "/file.new"}) {
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            if (reader >= 0)
                ::close(reader);
        }
    }
    EXPECT_FALSE(waited) << "it waited on what stood there";
    return done.get();
}

const Planted kAllPlanted[] = {
    Planted::fifo,       Planted::linkToFifo, Planted::folder,          Planted::linkOutside,
    Planted::linkToNode, Planted::node,       Planted::hardLinkOutside, Planted::leftover};

}  // namespace

// Whatever stands at the side file's name, the target's or the kept copy's, the new file is made
// afresh and renamed into place: nothing waits on what it finds, nothing is written, truncated or
// chmod'ed through a name, and each thing found is set aside with a line.
TEST(ReplaceFile, WhatStandsAtItsNamesIsSetAsideAndNeverWrittenThrough) {
    struct Where {
        const char* name;
        const char* file;  // under the folder: where the thing is put
    };
    const Where places[] = {{"at the side file", "file.new"},
                            {"at the target", "file"},
                            {"at the kept copy", "file_bckp"},
                            {"at the kept copy's link", "file_bckp.new"}};
    for (const Where& where : places) {
        for (const Planted p : kAllPlanted) {
            SCOPED_TRACE(plantedName(p) + " " + where.name);
            Folder dir;
            ASSERT_FALSE(dir.path.empty());
            const std::string target = dir.path + "/file";
            const std::string at = dir.path + "/" + where.file;
            const bool atTarget = std::string(where.file) == "file";
            if (!atTarget) {
                ASSERT_TRUE(platform::writeFileDurably(target, "old\n"));
            }
            Outside outside;
            if (!plant(p, at, dir.path, outside)) {
                continue;  // no device node without the right to make one
            }
            platform::ReplaceOptions options;
            options.side = target + ".new";
            options.keep = dir.path + "/file_bckp";
            const platform::FileWrite wrote =
                withoutWaiting(dir.path, [&] { return platform::replaceFile(target, "new\n", options); });
            EXPECT_TRUE(wrote.done) << wrote.error;
            EXPECT_EQ(fileText(target), "new\n");
            struct stat st {};
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            expectUntouched(p, outside, dir.path);
            if (!atTarget) {
                EXPECT_EQ(fileText(dir.path + "/file_bckp"), "old\n") << "the old file is kept";
            }
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target + ".new")) &&
                         p != Planted::node)
                << "no side file stays";
            const bool saysNothing = p == Planted::leftover || p == Planted::hardLinkOutside ||
                                     (p == Planted::node && std::string(where.file) != "file");
            if (saysNothing) {
                continue;
            }
            ASSERT_EQ(wrote.setAside.size(), 1u);
            if (p == Planted::node) {
                EXPECT_EQ(wrote.setAside.front(), at + " is a device node: replaced by the new file");
            } else {
                EXPECT_EQ(wrote.setAside.front(),
                          at + " is no regular file: set aside as " + at + ".damaged");
                EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(at + ".damaged")));
            }
        }
    }
}

// The kept copy is of the owner only, like the file it keeps, and is never made by changing the mode
// of a name: an old file another name shares, or one left wider, is copied afresh.
TEST(ReplaceFile, TheKeptCopyIsLinkedOnlyWhenItIsTheFilesOwnAndCopiedOtherwise) {
    Folder dir;
    const std::string target = dir.path + "/file";
    const std::string keep = dir.path + "/file_bckp";
    platform::ReplaceOptions options;
    options.side = target + ".new";
    options.keep = keep;

    ASSERT_TRUE(platform::writeFileDurably(target, "first\n"));
    struct stat first {};
    ASSERT_EQ(::stat(target.c_str(), &first), 0);
    ASSERT_TRUE(platform::replaceFile(target, "second\n", options).done);
    struct stat kept {};
    ASSERT_EQ(::stat(keep.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_ino, first.st_ino) << "the very file, linked";

    // Shared with a name elsewhere, and (apart) left readable by all by an older program.
    const std::string other = dir.path + "/other";
    for (const bool wider : {false, true}) {
        SCOPED_TRACE(wider ? "wider" : "shared");
        ASSERT_TRUE(platform::writeFileDurably(target, "old\n"));
        std::filesystem::remove(other);
        if (wider) {
            ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        } else {
            ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        }
        struct stat old {};
        ASSERT_EQ(::stat(target.c_str(), &old), 0);
        ASSERT_TRUE(platform::replaceFile(target, "new\n", options).done);
        ASSERT_EQ(::stat(keep.c_str(), &kept), 0);
        EXPECT_EQ(fileText(keep), "old\n");
        EXPECT_EQ(kept.st_mode & 0777, 0600u);
        EXPECT_NE(kept.st_ino, old.st_ino) << "a copy of its own";
        EXPECT_EQ(old.st_mode & 0777, wider ? 0644u : 0600u);
        if (!wider) {
            struct stat shared {};
            ASSERT_EQ(::stat(other.c_str(), &shared), 0);
            EXPECT_EQ(fileText(other), "old\n") << "the other name keeps its file";
            EXPECT_EQ(shared.st_mode & 0777, 0600u);
        }
    }
}

// The mode is the one asked for, set on the new file's own descriptor, whatever the umask; a name
// of its own serves when the fixed side name stays taken.
TEST(ReplaceFile, ModeIsTheOneAskedForAndADeviceNodeAtTheSideNameIsLeft) {
    Folder dir;
    const std::string target = dir.path + "/module.cfg";
    const mode_t umaskWas = ::umask(077);
    platform::ReplaceOptions options;
    options.side = target + ".new";
    options.mode = 0644;
    const platform::FileWrite wrote = platform::replaceFile(target, "lines\n", options);
    ::umask(umaskWas);
    ASSERT_TRUE(wrote.done) << wrote.error;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    if (::mknod(options.side.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0) {
        ASSERT_TRUE(platform::replaceFile(target, "again\n", options).done);
        EXPECT_EQ(fileText(target), "again\n");
        ASSERT_EQ(::lstat(options.side.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a device node itself is never moved";
        std::size_t names = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
            (void)entry;
            ++names;
        }
        EXPECT_EQ(names, 2u) << "the name of its own went with the rename";
    }
}

TEST(RemoveFile, RemovesALinkItselfAndRefusesAFolder) {
    Folder dir;
    Outside outside;
    const std::string file = dir.path + "/keys";
    ASSERT_TRUE(plant(Planted::linkOutside, file, dir.path, outside));
    EXPECT_TRUE(platform::removeFile(file).done);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
    expectUntouched(Planted::linkOutside, outside, dir.path);
    EXPECT_TRUE(platform::removeFile(file).done) << "gone already";
    std::filesystem::create_directories(file + "/inside");
    const platform::FileWrite removed = platform::removeFile(file);
    EXPECT_FALSE(removed.done);
    EXPECT_FALSE(removed.error.empty());
    EXPECT_TRUE(std::filesystem::exists(file + "/inside"));
}

// A log, a list or a flag appended to through its name: opened without waiting and without
// following a link, and only when it is a regular file of that one name; anything else is set aside
// with a line and a fresh file of the owner made in its place. A device node is left, unwritten.
TEST(OpenAppendFile, AppendsOnlyToARegularFileOfItsOwnName) {
    for (const Planted p : kAllPlanted) {
        SCOPED_TRACE(plantedName(p));
        Folder dir;
        const std::string file = dir.path + "/file";
        Outside outside;
        if (!plant(p, file, dir.path, outside)) {
            continue;
        }
        const platform::AppendFile opened =
            withoutWaiting(dir.path, [&] { return platform::openAppendFile(file, 0600); });
        if (p == Planted::node) {
            EXPECT_EQ(opened.fd, -1);
            EXPECT_EQ(opened.line, file + " is a device node: not written");
            struct stat st {};
            ASSERT_EQ(::lstat(file.c_str(), &st), 0);
            EXPECT_TRUE(S_ISCHR(st.st_mode));
            continue;
        }
        ASSERT_GE(opened.fd, 0) << opened.line;
        ASSERT_EQ(::write(opened.fd, "line\n", 5), 5);
        ::close(opened.fd);
        expectUntouched(p, outside, dir.path);
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        if (p == Planted::leftover) {
            EXPECT_EQ(opened.line, "");
            EXPECT_EQ(fileText(file), "half a settings filine\n") << "appended to";
            continue;
        }
        EXPECT_EQ(fileText(file), "line\n");
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string why =
            p == Planted::hardLinkOutside ? "is linked to another name" : "is no regular file";
        EXPECT_EQ(opened.line, file + " " + why + ": set aside as " + file + ".damaged");
    }
}

TEST(OpenAppendFile, MakesAFreshFileOfItsModeOnlyWhenAsked) {
    Folder dir;
    const std::string file = dir.path + "/users";
    platform::AppendFile opened = platform::openAppendFile(file, 0600, false);
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(opened.line, "");
    EXPECT_FALSE(std::filesystem::exists(file));
    ::mkfifo(file.c_str(), 0600);
    opened = platform::openAppendFile(file, 0600, false);
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.line, file + " is no regular file: set aside as " + file + ".damaged");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));

    const mode_t umaskWas = ::umask(0);
    opened = platform::openAppendFile(file, 0600);
    ::umask(umaskWas);
    ASSERT_GE(opened.fd, 0);
    ::close(opened.fd);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

namespace {

// Another account's, as a stranger's file in a shared folder would be: false when this process may
// not give a file away.
bool giveAway(const std::string& path) {
    return ::chown(path.c_str(), 65534, 65534) == 0;
}

}  // namespace

// An old file of another account's is never linked as the kept copy: a copy of our own is made,
// and the other account's file keeps its owner.
TEST(ReplaceFile, AnOldFileOfAnotherAccountIsCopiedNotLinked) {
    Folder dir;
    const std::string target = dir.path + "/file";
    ASSERT_TRUE(platform::writeFileDurably(target, "old\n"));
    if (!giveAway(target)) {
        GTEST_SKIP() << "no file can be given to another account here: " << std::strerror(errno);
    }
    struct stat old {};
    ASSERT_EQ(::stat(target.c_str(), &old), 0);
    platform::ReplaceOptions options;
    options.keep = dir.path + "/file_bckp";
    ASSERT_TRUE(platform::replaceFile(target, "new\n", options).done);
    struct stat kept {};
    ASSERT_EQ(::stat(options.keep.c_str(), &kept), 0);
    EXPECT_NE(kept.st_ino, old.st_ino) << "a copy of its own";
    EXPECT_EQ(kept.st_uid, ::geteuid());
    EXPECT_EQ(fileText(options.keep), "old\n");
}

// What is put at the name between the appender's look and its open is caught on what was opened.
TEST(OpenAppendFile, WhatIsSwappedInBeforeTheOpenIsNotWritten) {
    static Outside outside;
    Folder dir;
    const std::string file = dir.path + "/file";
    ASSERT_TRUE(plant(Planted::leftover, file, dir.path, outside));
    ASSERT_EQ(::stat(outside.file.c_str(), &outside.before), 0);
    platform::seams::appendOpen = [](const std::string& path) {
        ::unlink(path.c_str());
        ::link(outside.file.c_str(), path.c_str());
    };
    const platform::AppendFile opened = platform::openAppendFile(file, 0600);
    platform::seams::appendOpen = nullptr;
    EXPECT_EQ(opened.fd, -1);
    EXPECT_EQ(opened.error, "changed while it was opened");
    if (opened.fd >= 0) {
        ::write(opened.fd, "line\n", 5);
        ::close(opened.fd);
    }
    EXPECT_EQ(fileText(outside.file), "the victim's own bytes\n");
}

namespace {

// A folder every account may write, as /tmp is.
struct SharedFolder : Folder {
    SharedFolder() { ::chmod(path.c_str(), 01777); }
};

}  // namespace

// In a folder another account can write, a reader takes only a regular file of that one name and of
// ours or root's; a link there, on the way or at the name, is never followed. Nothing waits.
TEST(SharedFolder, ReadersTakeOnlyWhatNoStrangerCanHavePut) {
    struct Case {
        Planted planted;
        int error;
    };
    const Case cases[] = {
        {Planted::fifo, EINVAL},
        {Planted::linkToFifo, ELOOP},
        {Planted::folder, EINVAL},
        {Planted::linkOutside, ELOOP},
        {Planted::linkToNode, ELOOP},
        {Planted::node, EINVAL},
        {Planted::hardLinkOutside, EMLINK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plantedName(c.planted));
        SharedFolder dir;
        const std::string file = dir.path + "/file";
        Outside outside;
        if (!plant(c.planted, file, dir.path, outside)) {
            continue;
        }
        const auto [ok, error] = withoutWaiting(dir.path, [&] {
            std::string text = "kept";
            const bool read = platform::readRegularFileHead(file, text, 100);
            return std::make_pair(read, read ? 0 : errno);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, c.error) << platform::openRefusal(error);
        expectUntouched(c.planted, outside, dir.path);
    }

    SharedFolder dir;
    const std::string file = dir.path + "/status";
    ASSERT_TRUE(platform::writeFileDurably(file, "Techdump completed.\n"));
    std::string text;
    EXPECT_TRUE(platform::readRegularFileHead(file, text, 100));
    EXPECT_EQ(text, "Techdump completed.\n");
    if (giveAway(file)) {
        EXPECT_FALSE(platform::readRegularFileHead(file, text, 100));
        EXPECT_EQ(errno, EPERM);
        EXPECT_EQ(platform::openRefusal(errno), "belongs to another account");
    }

    // A stranger's file there is neither appended to nor written in place: set aside, or refused.
    const std::string log = dir.path + "/log";
    ASSERT_TRUE(platform::writeFileDurably(log, "theirs\n"));
    if (giveAway(log)) {
        EXPECT_EQ(platform::openOwnFile(log, O_WRONLY), -1);
        EXPECT_EQ(errno, EPERM);
        const platform::AppendFile appended = platform::openAppendFile(log, 0600);
        ASSERT_GE(appended.fd, 0) << appended.error;
        ::close(appended.fd);
        EXPECT_EQ(appended.line, log + " belongs to another account: set aside as " + log + ".damaged");
        struct stat aside {};
        ASSERT_EQ(::lstat((log + ".damaged").c_str(), &aside), 0);
        EXPECT_EQ(aside.st_uid, 65534u) << "the stranger's file itself, moved";
        EXPECT_EQ(fileText(log), "");
    }

    // A folder of ours reached through a link a stranger put in the shared folder.
    Folder ours;
    ASSERT_TRUE(platform::writeFileDurably(ours.path + "/status", "theirs\n"));
    ASSERT_EQ(::symlink(ours.path.c_str(), (dir.path + "/work").c_str()), 0);
    EXPECT_FALSE(platform::readRegularFileHead(dir.path + "/work/status", text, 100));
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(platform::replaceFile(dir.path + "/work/status", "new\n").done);
    EXPECT_EQ(platform::openAppendFile(dir.path + "/work/status").fd, -1);
    EXPECT_EQ(platform::openFreshFile(dir.path + "/work/other", 0600), -1);
    EXPECT_EQ(fileText(ours.path + "/status"), "theirs\n");
    EXPECT_FALSE(std::filesystem::exists(ours.path + "/other"));
    // The same link in a folder of ours is followed.
    ASSERT_EQ(::symlink(ours.path.c_str(), (ours.path + "/self").c_str()), 0);
    EXPECT_TRUE(platform::readRegularFileHead(ours.path + "/self/status", text, 100));
}

TEST(OpenFreshFile, MakesANewFileOfItsModeOnlyWhereNothingStands) {
    Folder dir;
    const std::string file = dir.path + "/new";
    const mode_t umaskWas = ::umask(0);
    const int fd = platform::openFreshFile(file, 0640);
    ::umask(umaskWas);
    ASSERT_GE(fd, 0);
    ::close(fd);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    for (const Planted p : kAllPlanted) {
        SCOPED_TRACE(plantedName(p));
        Folder other;
        const std::string at = other.path + "/file";
        Outside outside;
        if (!plant(p, at, other.path, outside)) {
            continue;
        }
        const auto [opened, error] = withoutWaiting(other.path, [&] {
            const int fd = platform::openFreshFile(at, 0600);
            return std::make_pair(fd, errno);
        });
        EXPECT_EQ(opened, -1);
        EXPECT_EQ(error, EEXIST);
        expectUntouched(p, outside, other.path);
    }
}

TEST(OpenDevice, TakesACharacterDeviceOnlyAndNeverWaits) {
    Folder dir;
    const std::string file = dir.path + "/ttyX";
    ASSERT_TRUE(platform::writeFileDurably(file, "not a port\n"));
    EXPECT_EQ(platform::openDevice(file, O_RDWR), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(fileText(file), "not a port\n");
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(withoutWaiting(dir.path, [&] { return platform::openDevice(fifo, O_RDONLY); }), -1);
    const int taken = withoutWaiting(dir.path, [&] { return platform::openDevice(fifo, O_RDONLY, true); });
    EXPECT_GE(taken, 0) << "a FIFO when asked for";
    EXPECT_EQ(::fcntl(taken, F_GETFL) & O_NONBLOCK, 0) << "blocking as asked";
    ::close(taken);
    const int null = platform::openDevice("/dev/null", O_WRONLY);
    EXPECT_GE(null, 0);
    ::close(null);
}

TEST(OwnFolder, IsRootsAloneAndWhatElseStandsThereIsSetAside) {
    Folder dir;
    platform::setRootDirForTesting(dir.path);
    const std::string path = dir.path + "/var/run/zek";
    std::string line;
    EXPECT_EQ(platform::ownFolder(line), path);
    EXPECT_EQ(line, "");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::filesystem::remove_all(path);
    ASSERT_EQ(::symlink(dir.path.c_str(), path.c_str()), 0);
    EXPECT_EQ(platform::ownFolder(line), path);
    EXPECT_EQ(line, path + " is no folder: set aside as " + path + ".damaged");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(::stat(dir.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "the link's target keeps its mode";

    ASSERT_EQ(::chmod(path.c_str(), 0777), 0);
    EXPECT_EQ(platform::ownFolder(line), path);
    EXPECT_EQ(line, path + " is open to other accounts: set aside as " + path + ".damaged");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    platform::setRootDirForTesting("");
}

// A file written in place is cut only once it is known to be a file of that one name.
TEST(OpenOwnFile, CutsOnlyAFileOfItsOwnName) {
    for (const Planted p : {Planted::hardLinkOutside, Planted::linkOutside, Planted::leftover}) {
        SCOPED_TRACE(plantedName(p));
        Folder dir;
        const std::string file = dir.path + "/value";
        Outside outside;
        ASSERT_TRUE(plant(p, file, dir.path, outside));
        const int fd = platform::openOwnFile(file, O_WRONLY | O_TRUNC);
        if (p == Planted::leftover) {
            ASSERT_GE(fd, 0);
            ::close(fd);
            EXPECT_EQ(fileText(file), "");
            continue;
        }
        EXPECT_EQ(fd, -1);
        expectUntouched(p, outside, dir.path);
    }
}
