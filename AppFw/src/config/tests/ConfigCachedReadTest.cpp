// Cached reads and writes of settings that converters touch on every block: as fresh as the plain
// accessors after any write path, failing and logging as they do.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "loggers/DebugLogger.h"

namespace {

using configtest::ScratchRoot;
using configtest::TestStore;
using configtest::xml;

// Keeps the text of each message in memory so that tests can count log lines. The lock is there
// because a Poco channel may be called from several threads.
class Lines : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(msg.getText());
    }
    int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(m);
        int n = 0;
        // Compares whole lines, so a message with anything before or after the expected text is
        // not counted.
        for (const auto& l : lines) n += l == text ? 1 : 0;
        return n;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

const std::string kKey = "par.pos.msint";

// One cache object serves all reads made through read(), so each later read may be answered from
// what an earlier one left there.
class CachedSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(configtest::loadStoreFiles(store, root, xml("<flush_interval>0</flush_interval>"),
                                               xml("<par><pos><msint>1000</msint><elm>5</elm></pos></par>")));
        store.initLogger();
        // Attached after initLogger, so that lines from the logger's own set-up are not counted.
        // At the information level the debug line of a successful read is not shown.
        logger.setChannel(lines);
        logger.setLevel(Poco::Message::PRIO_INFORMATION);
    }
    // The logger belongs to the process and outlives the fixture, so the capture has to be ended
    // here.
    void TearDown() override { logger.setChannel(nullptr); }
    int read(int& value) { return store.getInt(kKey, value, cache); }

    ScratchRoot root;
    TestStore store;
    ConfigUtil::Cached<int> cache;
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("ConfigUtil");
    Poco::AutoPtr<Lines> lines{new Lines};
};

// For each path the first read fills the cache and the second may use it. Reads must leave the
// generation alone and a write must move it, because the generation is what shows that a cached
// value may be stale.
TEST_F(CachedSettings, EveryWritePathIsSeenAtTheNextRead) {
    const std::string source = root.dir.path() + "/replace.xml";
    testsupport::writeFile(source, xml("<par><pos><msint>2000</msint></pos></par>"));
    const struct {
        const char* path;
        std::function<void(TestStore&)> write;
    } cases[] = {
        {"setInt", [](TestStore& s) { s.setInt(kKey, 2000, false); }},
        {"setString", [](TestStore& s) { s.setString(kKey, "2000", true); }},
        {"addString", [](TestStore& s) { s.addString(kKey, "2000"); }},
        {"recursiveReplace", [&](TestStore& s) { s.recursiveReplace(source, "par.pos.msint", {}); }},
        {"direct write", [](TestStore& s) { s.tolk().xmlConfig->setInt(kKey, 2000); }},
        {"reload", [&](TestStore& s) {
             // The record must be unloaded first, since loading one that is already loaded keeps
             // the old content. The file is written after that, because UnInitialize can save and
             // would overwrite it.
             s.UnInitialize();
             testsupport::writeFile(root.config("TolkConfig.xml"),
                                    xml("<par><pos><msint>2000</msint><elm>5</elm></pos></par>"));
             s.TolkInitialize(root.config("TolkConfig.xml"));
         }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(store.setInt(kKey, 1000, false), 0) << c.path;
        int value = 0;
        ASSERT_EQ(read(value), 0) << c.path;
        ASSERT_EQ(value, 1000) << c.path;
        const std::uint64_t quiet = store.generation();
        ASSERT_EQ(read(value), 0) << c.path;
        EXPECT_EQ(store.generation(), quiet) << c.path;
        c.write(store);
        EXPECT_NE(store.generation(), quiet) << c.path;
        ASSERT_EQ(read(value), 0) << c.path;
        EXPECT_EQ(value, 2000) << c.path;
    }
}

// A failure must neither be answered from the last good value nor be logged only once: two failing
// reads give two lines, and the output keeps the 1000 of the last good read.
TEST_F(CachedSettings, RemovedMissingOrBadValuesFailAndLogAtEveryRead) {
    int value = 7;
    ASSERT_EQ(read(value), 0);
    ASSERT_EQ(store.remove(kKey), 0);
    EXPECT_EQ(read(value), 6);
    EXPECT_EQ(read(value), 6);
    EXPECT_EQ(value, 1000);
    EXPECT_EQ(lines->count("ConfigUtil::getInt() FAILED. Tag does not exist: par.pos.msint"), 2);

    ASSERT_EQ(store.addString(kKey, "fast"), 0);
    EXPECT_EQ(read(value), 1);
    EXPECT_EQ(read(value), 1);
    EXPECT_EQ(value, 1000);
    int syntax = 0;
    // Matches only the start of the line, because the exception's own text follows it.
    for (const auto& l : lines->lines) syntax += l.rfind("ConfigUtil::getInt par.pos.msint Syntax EXCEPTION: ", 0) == 0;
    EXPECT_EQ(syntax, 2);

    // A semaphore writes "on": no number either.
    ASSERT_EQ(store.setInt(kKey, 500, false), 0);
    // Puts 500 in the cache, so that the read after the semaphore would wrongly succeed if the
    // cache were not refreshed.
    ASSERT_EQ(read(value), 0);
    ASSERT_EQ(store.incSemaphore(kKey, false), 0);
    EXPECT_EQ(read(value), 1);
}

// The cache must not swallow the debug line: three reads give three lines, though the value never
// changes.
TEST_F(CachedSettings, ADebugLevelShowsEveryRead) {
    logger.setLevel(Poco::Message::PRIO_DEBUG);
    int value = 0;
    for (int k = 0; k < 3; ++k) ASSERT_EQ(read(value), 0);
    EXPECT_EQ(lines->count("getInt: par.pos.msint : 1000"), 3);
}

TEST_F(CachedSettings, PresenceAndTextFollowRemovalAndAddition) {
    ConfigUtil::Cached<bool> present;
    ConfigUtil::Cached<std::string> text;
    const std::string key = "par.dev.tcp.a.imode";
    EXPECT_FALSE(store.has(key, present));
    // The second call may be answered from the cached "absent", which the addition that follows
    // must overturn.
    EXPECT_FALSE(store.has(key, present));
    ASSERT_EQ(store.addString(key, "rtcm3"), 0);
    EXPECT_TRUE(store.has(key, present));
    std::string mode;
    ASSERT_EQ(store.getString(key, mode, text), 0);
    EXPECT_EQ(mode, "rtcm3");
    ASSERT_EQ(store.setString(key, "cmd", false), 0);
    ASSERT_EQ(store.getString(key, mode, text), 0);
    EXPECT_EQ(mode, "cmd");
    ASSERT_EQ(store.remove(key), 0);
    EXPECT_FALSE(store.has(key, present));
}

// Remembering the last value written is not enough to skip a write. A skip also needs the store to
// be unchanged since then, which the unmoved generation after the second set of 45 shows.
TEST_F(CachedSettings, ACachedWriteSkipsOnlyWhileTheStoreHoldsTheValue) {
    ConfigUtil::Cached<int> written;
    const std::string key = "par.pos.elm";
    ASSERT_EQ(store.setInt(key, 45, false, written), 0);
    const std::uint64_t after = store.generation();
    ASSERT_EQ(store.setInt(key, 45, false, written), 0);
    EXPECT_EQ(store.generation(), after);

    // Another writer's value is put right at the next write.
    ASSERT_EQ(store.setInt(key, 50, false), 0);
    // The cache still remembers 45 while the store holds 50, so skipping on the remembered value
    // alone would leave 50 in place.
    ASSERT_EQ(store.setInt(key, 45, false, written), 0);
    int value = 0;
    ASSERT_EQ(store.getInt(key, value), 0);
    EXPECT_EQ(value, 45);

    // A key that is not there fails and logs each time.
    EXPECT_EQ(store.setInt("par.pos.none", 1, false, written), 1);
    EXPECT_EQ(store.setInt("par.pos.none", 1, false, written), 1);
    EXPECT_EQ(lines->count("ConfigUtil::setInt() FAILED. Tag does not exist: par.pos.none"), 2);
}

}  // namespace
