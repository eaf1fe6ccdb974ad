#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HardValues.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "spc/SpcLib.h"
#include "spc/StoreWatch.h"

namespace {

using namespace std::chrono_literals;

class SpcTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setRootDirForTesting(dir.path()); }
    void TearDown() override { platform::setRootDirForTesting(""); }
    testsupport::TempDir dir{"spc"};
    cSpcLib spc{8};
};

TEST_F(SpcTest, KeepsEachValueWithItsTypeAcrossClients) {
    ASSERT_EQ(spc.setPar("gprs/sim_type", 3), 0);
    ASSERT_EQ(spc.setPar("/net/gain", 2.5f), 0);
    ASSERT_EQ(spc.setPar("uhfradio/channel_list", std::string("1\t430.0\n2\t431\\x")), 0);
    ASSERT_EQ(spc.setPar("debug/seriald", "on"), 0);

    cSpcLib other(24);  // another client, as another process would be
    struct Case {
        const char* name;
        SPC_PAR_T type;
        std::string text;
    };
    for (const Case& c : {Case{"/gprs/sim_type", SPC_PAR_INT, "3"}, Case{"net/gain", SPC_PAR_FLOAT, "2.5"},
                          Case{"uhfradio/channel_list", SPC_PAR_STRING, "1\t430.0\n2\t431\\x"},
                          Case{"//debug/seriald", SPC_PAR_STRING, "on"}}) {
        std::string text;
        SPC_PAR_T type = 3;
        ASSERT_EQ(other.getPar(c.name, text, &type), 0) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(text, c.text) << c.name;
    }
    int i = -1;
    float f = 0;
    EXPECT_EQ(other.getPar("gprs/sim_type", &i), 0);
    EXPECT_EQ(i, 3);
    EXPECT_EQ(other.getPar("net/gain", &f), 0);
    EXPECT_FLOAT_EQ(f, 2.5f);
    EXPECT_EQ(other.getPar("net/gain", &i), 0);
    EXPECT_EQ(i, 2);
    i = 77;
    EXPECT_NE(other.getPar("debug/seriald", &i), 0);
    EXPECT_EQ(i, 77) << "a failed read keeps the caller's default";
}

TEST_F(SpcTest, MissingAndBadNamesFail) {
    std::string text = "kept";
    EXPECT_NE(spc.getPar("nothing/here", text), 0);
    EXPECT_EQ(text, "kept");
    EXPECT_NE(spc.delPar("nothing/here"), 0);
    EXPECT_NE(spc.setPar("", 1), 0);
    EXPECT_NE(spc.setPar("/", 1), 0);
    EXPECT_NE(spc.setPar(std::string(128, 'n'), 1), 0);
    EXPECT_EQ(spc.setPar(std::string(127, 'n'), 1), 0);
    ASSERT_EQ(spc.setPar("a/b", 1), 0);
    EXPECT_EQ(spc.delPar("/a/b"), 0);
    EXPECT_NE(spc.getPar("a/b", text), 0);
}

TEST_F(SpcTest, CharBufferGetsAtMost128BytesWithItsNul) {
    ASSERT_EQ(spc.setPar("long", std::string(300, 'v')), 0);
    char buffer[130];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    ASSERT_EQ(spc.getPar("long", buffer), 0);
    EXPECT_EQ(std::string(buffer), std::string(127, 'v'));
    EXPECT_EQ(buffer[128], '#');
}

TEST_F(SpcTest, ListsTheNamesUnderAPathInByteOrder) {
    for (const char* name :
         {"serial/port/gprs/function", "serial/port/aux/function", "serialx", "serial", "gprs/apn"}) {
        ASSERT_EQ(spc.setPar(name, "v"), 0);
    }
    auto list = [&](const std::string& path) {
        std::vector<std::string> names;
        EXPECT_EQ(spc.getList(path, 0), 0);
        char buffer[cSpcLib::kBufferSize];
        while (spc.getNext(buffer, 0) == 0) {
            names.push_back(buffer);
        }
        return names;
    };
    EXPECT_EQ(list("/serial/"),
              (std::vector<std::string>{"serial/port/aux/function", "serial/port/gprs/function"}));
    EXPECT_EQ(list(""), (std::vector<std::string>{"gprs/apn", "serial", "serial/port/aux/function",
                                                  "serial/port/gprs/function", "serialx"}));
    EXPECT_TRUE(list("nothing").empty());
    EXPECT_EQ(spc.commit(), 0);
    EXPECT_EQ(spc.FlushReadCache(), 0);
}

TEST_F(SpcTest, StoreFileIsOwnerOnly) {
    // A temporary file an interrupted write left open to everyone.
    std::filesystem::create_directories(std::filesystem::path(cSpcLib::StorePath()).parent_path());
    testsupport::writeFile(cSpcLib::StorePath() + ".tmp", "");
    std::filesystem::permissions(cSpcLib::StorePath() + ".tmp", std::filesystem::perms::all);
    ASSERT_EQ(spc.setPar("x", 1), 0);
    const auto perms = std::filesystem::status(cSpcLib::StorePath()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(spc.addFile("files/cert", "/home/root/cert.pem", 0666), 0);
    std::string path;
    EXPECT_EQ(spc.getPar("files/cert", path), 0);
    EXPECT_EQ(path, "/home/root/cert.pem");
}

}  // namespace

// A FIFO, a folder or an endless device in the store's place holds no client: it is set aside, the
// store reads as empty, and the next write makes a fresh file. A write the next read would refuse
// as too large leaves the store as it was.
TEST(SpcStore, ADamagedStoreIsSetAsideAndATooLargeOneNeverWritten) {
    namespace fs = std::filesystem;
    const std::function<void(const std::string&)> kinds[] = {
        [](const std::string& file) { ::mkfifo(file.c_str(), 0600); },
        [](const std::string& file) { fs::create_directories(file + "/x"); },
        [](const std::string& file) { fs::create_symlink("/dev/zero", file); },
    };
    for (const auto& put : kinds) {
        testsupport::TempDir dir{"spc"};
        platform::setRootDirForTesting(dir.path());
        const std::string file = cSpcLib::StorePath();
        fs::create_directories(fs::path(file).parent_path());
        put(file);
        cSpcLib spc(8);
        std::string text = "kept";
        auto read = std::async(std::launch::async, [&] { return spc.getPar("a/b", text); });
        if (read.wait_for(30s) == std::future_status::timeout) {
            ::close(::open(file.c_str(), O_WRONLY | O_NONBLOCK));  // fails rather than hangs
            ADD_FAILURE() << "the read waited";
            read.get();
            platform::setRootDirForTesting("");
            continue;  // a write would wait as well
        }
        EXPECT_EQ(read.get(), 3) << "an empty store: the name is absent";
        EXPECT_TRUE(fs::exists(fs::symlink_status(file + ".damaged")));
        ASSERT_EQ(spc.setPar("a/b", "1"), 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(spc.getPar("a/b", text), 0);
        EXPECT_EQ(text, "1");

        const std::string before = testsupport::readFile(file);
        EXPECT_NE(spc.setPar("a/c", std::string(cSpcLib::kMaxStoreBytes, 'x')), 0);
        EXPECT_EQ(testsupport::readFile(file), before);
        platform::setRootDirForTesting("");
    }
}

// A FIFO or a link at the side file or at the lock holds no client and is never written through:
// each goes aside and the value is stored.
TEST(SpcStore, WhatStandsAtTheSideFileOrTheLockIsSetAside) {
    namespace fs = std::filesystem;
    for (const char* name : {".tmp", ".lock"}) {
        for (const bool link : {false, true}) {
            SCOPED_TRACE(std::string(name) + (link ? " link" : " FIFO"));
            testsupport::TempDir dir{"spc"};
            platform::setRootDirForTesting(dir.path());
            const std::string at = cSpcLib::StorePath() + name;
            const std::string outside = dir / "outside.txt";
            testsupport::writeFile(outside, "kept\n");
            fs::create_directories(fs::path(at).parent_path());
            if (link) {
                fs::create_symlink(outside, at);
            } else {
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
            }
            cSpcLib spc(8);
            auto write = std::async(std::launch::async, [&] { return spc.setPar("a/b", "1"); });
            if (write.wait_for(30s) == std::future_status::timeout) {
                ADD_FAILURE() << "the write waited";
                const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
                write.get();
                ::close(reader);
            } else {
                EXPECT_EQ(write.get(), 0);
            }
            std::string text;
            EXPECT_EQ(spc.getPar("a/b", text), 0);
            EXPECT_EQ(text, "1");
            EXPECT_EQ(testsupport::readFile(outside), "kept\n");
            EXPECT_TRUE(fs::exists(fs::symlink_status(at + ".damaged")));
            platform::setRootDirForTesting("");
        }
    }
}

namespace {

// Every hard value is kept byte for byte by every later client, or refused at the write with the
// value before it kept: a NUL (the board's library keeps C strings) and what makes the store
// larger than a read takes.
TEST_F(SpcTest, EveryValueReadsBackOrIsRefusedAtTheWrite) {
    const auto values = testsupport::hardValues();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string name = "test/v" + std::to_string(i);
        ASSERT_EQ(spc.setPar(name, "old"), 0);
        const int rc = spc.setPar(name, values[i].bytes);
        expected.push_back(rc == 0 ? values[i].bytes : "old");
        if (values[i].textTakes || values[i].name == "10 KB")
            EXPECT_EQ(rc, 0) << values[i].name;
    }
    EXPECT_EQ(expected[2], "\\");
    const auto nul =
        std::find_if(values.begin(), values.end(), [](const auto& v) { return v.name == "NUL"; });
    EXPECT_EQ(expected[static_cast<std::size_t>(nul - values.begin())], "old") << "a NUL was kept";
    const auto size = std::filesystem::file_size(cSpcLib::StorePath());
    for (int reader = 0; reader < 3; ++reader) {
        cSpcLib other(30 + reader);
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::string text;
            ASSERT_EQ(other.getPar("test/v" + std::to_string(i), text), 0) << values[i].name;
            EXPECT_EQ(text, expected[i]) << values[i].name;
        }
        // Written again whole by another change: the same bytes.
        ASSERT_EQ(other.setPar("test/other", "x"), 0);
        ASSERT_EQ(other.delPar("test/other"), 0);
        EXPECT_EQ(std::filesystem::file_size(cSpcLib::StorePath()), size);
    }
}

// Every follower of the store in a process shares one watch thread; each hears of a write, a
// follower gone hears no more, and one may leave from inside its own callback.
TEST_F(SpcTest, OneWatchTellsEachFollowerOfAWrite) {
    const auto threads = [] {
        std::size_t n = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
            ++n;
        return n;
    };
    std::atomic<int> first{0}, second{0}, leaving{0};
    cSpcStoreWatch& watch = cSpcStoreWatch::instance();
    const std::size_t before = threads();
    const auto a = watch.subscribe([&] { ++first; });
    const auto b = watch.subscribe([&] { ++second; });
    cSpcStoreWatch::Id c = 0;
    c = watch.subscribe([&] {
        ++leaving;
        watch.unsubscribe(c);
    });
    EXPECT_EQ(threads(), before + 1);
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (!done() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return done();
    };

    ASSERT_EQ(spc.setPar("net/hostname", "one"), 0);
    EXPECT_TRUE(waitFor([&] { return first == 1 && second == 1 && leaving == 1; }))
        << first << " " << second << " " << leaving;
    watch.unsubscribe(b);
    ASSERT_EQ(spc.setPar("net/hostname", "two"), 0);
    EXPECT_TRUE(waitFor([&] { return first == 2; })) << first;
    EXPECT_EQ(second, 1);
    EXPECT_EQ(leaving, 1);
    watch.unsubscribe(a);
    EXPECT_TRUE(waitFor([&] { return threads() == before; })) << "the last follower gone ends the thread";
}

}  // namespace
