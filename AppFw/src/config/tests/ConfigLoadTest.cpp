// Loading with recovery, saving, the flush timer and persistent values.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "LogCapture.h"
#include "TmpfsChild.h"

namespace {

using configtest::ScratchRoot;
using configtest::TestStore;
using configtest::xml;
using testsupport::readFile;
using testsupport::writeFile;
using namespace std::chrono_literals;

const std::string kBackup = xml("<marker>backup</marker>");
const std::string kHomeDefault = xml("<marker>home-default</marker>");
const std::string kEtcDefault = xml("<marker>etc-default</marker>");

struct Recovery {
    const char* what;
    const char* working;  // nullptr: file missing
    bool backup, homeDefault, etcDefault;
    int status;
    const char* marker;  // expected value after loading; nullptr: not loaded
};

TEST(ConfigLoad, RecoversFromBackupThenDefaults) {
    const Recovery cases[] = {
        {"good file", "<config><marker>working</marker></config>", true, true, true, 0, "working"},
        {"missing, backup", nullptr, true, true, true, 0, "backup"},
        {"empty, backup", "", true, true, true, 0, "backup"},
        {"corrupt, backup", "<config><marker>", true, true, true, 0, "backup"},
        {"missing, home default", nullptr, false, true, true, 0, "home-default"},
        {"corrupt, etc default only", "<config>", false, false, true, 0, "etc-default"},
        {"empty, nothing to recover from", "", false, false, false, 1, nullptr},
        {"missing, nothing to recover from", nullptr, false, false, false, 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchRoot root;
        if (c.working != nullptr) {
            writeFile(root.config("AppFwConfig.xml"), c.working);
        }
        if (c.backup) {
            writeFile(root.config("AppFwConfig_bckp.xml"), kBackup);
        }
        if (c.homeDefault) {
            writeFile(root.config("DefAppFwConfig.xml"), kHomeDefault);
        }
        if (c.etcDefault) {
            writeFile(root.etc("DefAppFwConfig.xml"), kEtcDefault);
        }
        TestStore store;
        EXPECT_EQ(store.ConfigInitialize(root.config("AppFwConfig.xml")), c.status);
        EXPECT_TRUE(store.app().loaded);
        std::string marker;
        if (c.marker == nullptr) {
            EXPECT_EQ(store.getString("marker", marker), 3);
            EXPECT_NE(root.initLogText().find(" RETRY also failed!!!"), std::string::npos);
        } else {
            EXPECT_EQ(store.getString("marker", marker), 0);
            EXPECT_EQ(marker, c.marker);
        }
    }
}

// Whatever stands in a settings file's place is read without waiting and within its bounds: what
// is no regular file, too large or nested too deep is set aside with a line, and the store starts
// from the backup, which takes the file's name (a link is set aside itself, what it points to
// stays). A backup so damaged is set aside in turn, and the defaults are taken.
TEST(ConfigLoad, ADamagedFileIsSetAsideAndTheBackupTakesItsPlace) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const ScratchRoot&, const std::string& file)> put;
        const char* line;
        enum { whole, fifo, linkToFifo } backup = whole;
    };
    const auto fifo = [](const ScratchRoot&, const std::string& file) {
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    };
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<a>";
    deep = "<config>" + deep + "</config>";
    const Case cases[] = {
        {"a FIFO", fifo, "is no regular file: set aside as "},
        {"a link to a FIFO",
         [](const ScratchRoot& root, const std::string& file) {
             ASSERT_EQ(::mkfifo(root.config("elsewhere").c_str(), 0600), 0);
             fs::create_symlink(root.config("elsewhere"), file);
         },
         "is no regular file: set aside as "},
        {"a folder", [](const ScratchRoot&, const std::string& file) { fs::create_directories(file + "/x"); },
         "is no regular file: set aside as "},
        {"/dev/zero",
         [](const ScratchRoot&, const std::string& file) { fs::create_symlink("/dev/zero", file); },
         "is no regular file: set aside as "},
        {"a file larger than a start reads",
         [](const ScratchRoot&, const std::string& file) {
             writeFile(file, xml("<marker>huge</marker>") + std::string(ConfigUtil::kMaxFileBytes, ' '));
         },
         "is larger than 2097152 bytes: set aside as "},
        {"20 000 nested elements",
         [&](const ScratchRoot&, const std::string& file) { writeFile(file, deep); },
         "is nested deeper than 32 levels: set aside as "},
        {"a FIFO, and a FIFO as its backup", fifo, "is no regular file: set aside as ", Case::fifo},
        {"a folder, and a link to a FIFO as its backup",
         [](const ScratchRoot&, const std::string& file) { fs::create_directories(file); },
         "is no regular file: set aside as ", Case::linkToFifo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchRoot root;
        const std::string file = root.config("TolkConfig.xml");
        const std::string backup = root.config("TolkConfig_bckp.xml");
        c.put(root, file);
        if (c.backup == Case::fifo) {
            ASSERT_EQ(::mkfifo(backup.c_str(), 0600), 0);
        } else if (c.backup == Case::linkToFifo) {
            ASSERT_EQ(::mkfifo(root.config("elsewhere").c_str(), 0600), 0);
            fs::create_symlink(root.config("elsewhere"), backup);
        } else {
            writeFile(backup, kBackup);
        }
        writeFile(root.config("DefTolkConfig.xml"), kHomeDefault);
        TestStore store;
        auto load = std::async(std::launch::async, [&] { return store.TolkInitialize(file); });
        const bool waited = load.wait_for(30s) == std::future_status::timeout;
        if (waited) {  // so that the test fails rather than hangs
            for (const std::string& f : {file, backup, root.config("elsewhere")})
                ::close(::open(f.c_str(), O_WRONLY | O_NONBLOCK));
        }
        EXPECT_EQ(load.get(), 0);
        EXPECT_FALSE(waited) << "the load waited";
        ASSERT_FALSE(store.tolk().xmlConfig.isNull());
        EXPECT_EQ(store.tolk().xmlConfig->getString("marker", ""),
                  c.backup == Case::whole ? "backup" : "home-default");
        const std::string log = root.initLogText();
        EXPECT_NE(log.find(file + " " + c.line + file + ".damaged, taken as damaged"), std::string::npos)
            << log;
        if (c.backup != Case::whole) {
            EXPECT_NE(log.find(backup + " is no regular file: set aside as " + backup + ".damaged"),
                      std::string::npos)
                << log;
        }
        EXPECT_TRUE(fs::exists(fs::symlink_status(file + ".damaged")));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << "the backup took the file's name";
        EXPECT_EQ(store.tolk().path, file);
        if (fs::exists(fs::symlink_status(root.config("elsewhere")))) {
            EXPECT_TRUE(fs::is_fifo(root.config("elsewhere"))) << "what the link points to stays";
        }
        EXPECT_LT(fs::file_size(file), 64u * 1024) << "what is written back is what was read";
    }
}

// The defaults' copies are read under their own names too: a link to a FIFO in the first one's
// place is set aside itself, what it points to stays, and the next copy is taken.
TEST(ConfigLoad, TheDefaultsAreReadAsStartFiles) {
    ScratchRoot root;
    writeFile(root.config("TolkConfig.xml"), xml("<marker>working</marker>"));
    ASSERT_EQ(::mkfifo(root.config("elsewhere").c_str(), 0600), 0);
    std::filesystem::create_symlink(root.config("elsewhere"), root.config("DefTolkConfig.xml"));
    writeFile(root.etc("DefTolkConfig.xml"), kEtcDefault);
    TestStore store;
    ASSERT_EQ(store.TolkInitialize(root.config("TolkConfig.xml")), 0);
    auto defaults = std::async(std::launch::async, [&] { return store.tolkDefaults(); });
    if (defaults.wait_for(30s) == std::future_status::timeout) {
        ::close(::open(root.config("elsewhere").c_str(), O_WRONLY | O_NONBLOCK));  // fails rather than hangs
        ADD_FAILURE() << "the defaults' read waited";
    }
    const auto got = defaults.get();
    ASSERT_FALSE(got.isNull());
    EXPECT_EQ(got->getString("marker", ""), "etc-default");
    EXPECT_TRUE(std::filesystem::is_symlink(root.config("DefTolkConfig.xml.damaged")));
    EXPECT_TRUE(std::filesystem::is_fifo(root.config("elsewhere")));
}

// The start-up log, written before the logger is up and read into it once it is: a FIFO in its
// place holds neither the lines written nor the read, and is set aside when read.
TEST(ConfigLoad, AFifoAtTheStartUpLogHoldsNothing) {
    ScratchRoot root;
    TestStore().initLogger();  // its logger set up before it is captured (nothing to read yet)
    ASSERT_EQ(::mkfifo(root.initLog().c_str(), 0600), 0);
    TestStore store;
    auto start = std::async(std::launch::async, [&] {
        store.TolkInitialize(root.config("TolkConfig.xml"));  // missing: it writes lines
        testsupport::LogCapture lines("ConfigUtil");
        store.initLogger();
        return lines.all();
    });
    if (start.wait_for(30s) == std::future_status::timeout) {
        ADD_FAILURE() << "the start waited on the start-up log";
        // Fails rather than hangs: later opens make a plain file, and the waiting one gets its peer.
        const std::string stale = root.initLog() + ".stale";
        std::filesystem::rename(root.initLog(), stale);
        const int reader = ::open(stale.c_str(), O_RDONLY | O_NONBLOCK);
        ::close(::open(stale.c_str(), O_WRONLY | O_NONBLOCK));
        start.wait();
        ::close(reader);
    }
    const std::string said = start.get();
    EXPECT_NE(said.find(root.initLog() + " is no regular file: set aside as " + root.initLog() + ".damaged"),
              std::string::npos)
        << said;
    EXPECT_TRUE(std::filesystem::is_fifo(root.initLog() + ".damaged"));
}

// A settings file given as a link to a file elsewhere is read through it, but the link is never the
// way the saves go: the first save sets it aside and makes the file afresh at its own name.
TEST(ConfigLoad, ALinkAtTheSettingsFileIsReadThroughButNeverSavedThrough) {
    ScratchRoot root;
    const std::string elsewhere = root.dir / "elsewhere.xml";
    const std::string text = xml("<par><a>1</a></par>");
    writeFile(elsewhere, text);
    std::filesystem::create_symlink(elsewhere, root.config("TolkConfig.xml"));
    writeFile(root.config("AppFwConfig.xml"), xml("<flush_interval>0</flush_interval>"));
    writeFile(root.config("TolkPersistConfig.xml"), xml("<par/>"));
    TestStore store;
    ASSERT_EQ(store.ConfigInitialize(root.config("AppFwConfig.xml")), 0);
    ASSERT_EQ(store.TolkInitialize(root.config("TolkConfig.xml")), 0);
    ASSERT_EQ(store.TolkPersistInitialize(root.config("TolkPersistConfig.xml")), 0);
    ASSERT_EQ(store.setString("par.a", "2", true), 0);
    EXPECT_EQ(readFile(elsewhere), text);
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(root.config("TolkConfig.xml"))));
    EXPECT_NE(readFile(root.config("TolkConfig.xml")).find("<a>2</a>"), std::string::npos);
}

// A link at the start-up log is never appended through: it goes aside, and the fresh log says so.
TEST(ConfigLoad, ALinkAtTheStartUpLogIsSetAsideNotWrittenThrough) {
    ScratchRoot root;
    const std::string outside = root.dir / "outside.txt";
    writeFile(outside, "kept\n");
    std::filesystem::create_symlink(outside, root.initLog());
    writeInitLog("a line of the start");
    EXPECT_EQ(readFile(outside), "kept\n");
    const std::string log = root.initLogText();
    EXPECT_NE(log.find(root.initLog() + " is no regular file: set aside as " + root.initLog() + ".damaged\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\ta line of the start\n"), std::string::npos) << log;
    EXPECT_TRUE(std::filesystem::is_symlink(root.initLog() + ".damaged"));
}

TEST(ConfigLoad, MissingFileIsTriedFourTimesWithItsMessages) {
    ScratchRoot root;
    TestStore store;
    EXPECT_EQ(store.TolkInitialize(root.config("TolkConfig.xml")), 1);
    const std::string log = root.initLogText();
    std::size_t retries = 0;
    for (auto at = log.find("RETRYING by copying backup config file..."); at != std::string::npos;
         at = log.find("RETRYING by copying backup config file...", at + 1)) {
        ++retries;
    }
    EXPECT_EQ(retries, 3u) << log;
    EXPECT_NE(log.find("Error opening XML configuration file: "), std::string::npos);
    EXPECT_NE(log.find("Trying to copy backup config file: " + root.config("TolkConfig_bckp.xml")),
              std::string::npos);
    EXPECT_NE(log.find("Backup configuration file not found: " + root.etc("DefTolkConfig.xml")),
              std::string::npos);
}

TEST(ConfigLoad, SecondLoadOfARecordKeepsTheFirst) {
    ScratchRoot root;
    writeFile(root.config("AppFwConfig.xml"), xml("<marker>one</marker>"));
    TestStore store;
    ASSERT_EQ(store.ConfigInitialize(root.config("AppFwConfig.xml")), 0);
    writeFile(root.config("AppFwConfig.xml"), xml("<marker>two</marker>"));
    EXPECT_EQ(store.ConfigInitialize(root.config("AppFwConfig.xml")), 0);
    std::string marker;
    ASSERT_EQ(store.getString("marker", marker), 0);
    EXPECT_EQ(marker, "one");
}

class LoadedStore : public ::testing::Test {
  protected:
    void load(int flushInterval) {
        writeFile(root.config("AppFwConfig.xml"), xml("<flush_interval>" + std::to_string(flushInterval) +
                                                      "</flush_interval><sample_value>1</sample_value>"));
        writeFile(root.config("TolkConfig.xml"), xml("<par><a>1</a><b><c>2</c></b><d>3</d></par>"));
        writeFile(root.config("TolkPersistConfig.xml"),
                  xml("<par><a>pa</a><b><c x=\"attr\">pc</c></b></par>"));
        ASSERT_EQ(store->ConfigInitialize(root.config("AppFwConfig.xml")), 0);
        ASSERT_EQ(store->TolkInitialize(root.config("TolkConfig.xml")), 0);
        ASSERT_EQ(store->TolkPersistInitialize(root.config("TolkPersistConfig.xml")), 0);
    }
    std::string tolkText() { return readFile(root.config("TolkConfig.xml")); }

    ScratchRoot root;
    std::unique_ptr<TestStore> store = std::make_unique<TestStore>();
};

TEST_F(LoadedStore, WithoutTimerEverySavedChangeIsWrittenAtOnce) {
    load(99);
    ASSERT_EQ(store->setString("par.d", "now", true), 0);
    EXPECT_NE(tolkText().find("<d>now</d>"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root.config("TolkConfig.xml.new"))) << "side file left behind";
    ASSERT_EQ(store->setString("par.d", "later", false), 0);
    EXPECT_EQ(tolkText().find("later"), std::string::npos);
}

TEST_F(LoadedStore, WithTimerAChangeWaitsForTheFlush) {
    load(100);
    ASSERT_EQ(store->setString("par.d", "soon", true), 0);
    EXPECT_TRUE(store->tolk().dirty);
    EXPECT_EQ(tolkText().find("soon"), std::string::npos);
    store->flushNow();
    EXPECT_FALSE(store->tolk().dirty);
    EXPECT_NE(tolkText().find("<d>soon</d>"), std::string::npos);
}

TEST_F(LoadedStore, ApplicationKeysWithSaveMarkAndFlushTheApplicationFile) {
    load(100);
    ASSERT_EQ(store->setString("sample_value", "2", true), 0);
    EXPECT_TRUE(store->app().dirty);
    EXPECT_FALSE(store->tolk().dirty);
    store->flushNow();
    EXPECT_NE(readFile(root.config("AppFwConfig.xml")).find("<sample_value>2</sample_value>"),
              std::string::npos);
}

TEST_F(LoadedStore, ChangesFromManyThreadsMeetTheFlushWhole) {
    load(100);
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        while (!done) {
            store->flushNow();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                ASSERT_EQ(
                    store->setString(t % 2 ? "par.d" : "sample_value", std::to_string(t * 1000 + i), true),
                    0);
                std::shared_ptr<zek::NotificationCenter> centre;
                store->getNotificationCenter(eMsgType::SYSTEM, centre);
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    done = true;
    flusher.join();
    store->flushNow();
    TestStore reread;
    ASSERT_EQ(reread.TolkInitialize(root.config("TolkConfig.xml")), 0);
    std::string value;
    ASSERT_EQ(reread.getString("par.d", value), 0);
    EXPECT_TRUE(value == "1099" || value == "3099") << value;
}

// Holds the store's first disk write from now on until released, as a busy disk would.
class FirstWriteHeld {
  public:
    explicit FirstWriteHeld(TestStore& store) : store(store) {
        store.beforeWrite = [this] {
            if (writes++ == 0) {
                reachedPromise.set_value();
                released.wait();
            }
        };
    }
    ~FirstWriteHeld() {
        release();
        store.beforeWrite = nullptr;
    }
    void waitReached() { reached.wait(); }
    void release() {
        if (!releasedOnce.exchange(true))
            back.set_value();
    }

  private:
    TestStore& store;
    std::atomic<int> writes{0};
    std::atomic<bool> releasedOnce{false};
    std::promise<void> reachedPromise;
    std::future<void> reached = reachedPromise.get_future();
    std::promise<void> back;
    std::shared_future<void> released = back.get_future().share();
};

// The disk write of a flush (its fsyncs can take seconds on a busy disk) holds up no reader or
// writer of the store: terminals' prints and sets go on while it waits.
TEST_F(LoadedStore, AFlushWaitingForTheDiskHoldsUpNoReaderOrWriter) {
    load(100);
    ASSERT_EQ(store->setString("par.d", "flushed", true), 0);
    auto held = std::make_unique<FirstWriteHeld>(*store);
    std::thread flusher([&] { store->flushNow(); });
    held->waitReached();
    auto access = std::async(std::launch::async, [&] {
        std::string value;
        store->getString("par.a", value);
        return store->setString("par.d", "after", true) == 0 && value == "pa";
    });
    const bool served = access.wait_for(20s) == std::future_status::ready;
    held->release();
    flusher.join();
    held.reset();
    EXPECT_TRUE(served) << "the store was locked while the disk write waited";
    EXPECT_TRUE(access.get());
    EXPECT_NE(tolkText().find("<d>flushed</d>"), std::string::npos);
    store->flushNow();
    EXPECT_NE(tolkText().find("<d>after</d>"), std::string::npos) << "the change during the write is saved next";
}

// A save whose text was taken while another's waited for the disk is written after it: the newer
// text is the one left on disk.
TEST_F(LoadedStore, ASaveTakenDuringAnothersWriteLeavesTheNewerText) {
    load(100);
    ASSERT_EQ(store->setString("par.d", "older", true), 0);
    const std::uint64_t before = store->tolk().snapshots.load();
    auto held = std::make_unique<FirstWriteHeld>(*store);
    std::thread first([&] { store->WriteToConfigFile(store->tolk()); });
    held->waitReached();
    EXPECT_EQ(store->setString("par.d", "newer", true), 0);
    std::thread second([&] { store->WriteToConfigFile(store->tolk()); });
    // The second waits for the first's file write; the first goes on once the second has its text.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (store->tolk().snapshots.load() < before + 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(store->tolk().snapshots.load(), before + 2);
    held->release();
    first.join();
    second.join();
    held.reset();
    EXPECT_NE(tolkText().find("<d>newer</d>"), std::string::npos) << tolkText();
}

TEST_F(LoadedStore, FailedSaveIsReportedAndStaysDirty) {
    load(100);
    ASSERT_EQ(store->setString("par.d", "x", true), 0);
    // A folder in the file's place goes aside with a line, and the save goes through.
    const std::string tolk = root.config("TolkConfig.xml");
    std::filesystem::remove(tolk);
    std::filesystem::create_directories(tolk + "/occupied");
    EXPECT_EQ(store->WriteToConfigFile(store->tolk()), 0);
    EXPECT_FALSE(store->tolk().dirty);
    EXPECT_NE(tolkText().find("<d>x</d>"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(tolk + ".damaged/occupied"));
    EXPECT_NE(root.initLogText().find(tolk + " is no regular file: set aside as " + tolk + ".damaged"),
              std::string::npos)
        << root.initLogText();
    std::filesystem::remove_all(tolk);
    ASSERT_EQ(store->setString("par.d", "y", true), 0);
    EXPECT_EQ(store->WriteToConfigFile(store->tolk()), 6);
    EXPECT_TRUE(store->tolk().dirty);
}

// What an account that may write the settings folder (or a cut save) can leave at the names a save
// uses: the side file, the kept copy and its link, the file itself. The save waits on none of it,
// writes through none of it and changes the mode of nothing it did not make: the file holds the
// value, a link's target is as it was, and each thing is set aside with a line.
TEST_F(LoadedStore, ASaveMakesItsFilesAfreshWhateverStandsAtTheirNames) {
    namespace fs = std::filesystem;
    enum class Kind { fifo, linkToFifo, folder, linkOutside };
    const struct {
        const char* file;
        Kind kind;
    } cases[] = {
        {"TolkConfig.xml.new", Kind::fifo},      {"TolkConfig.xml.new", Kind::linkToFifo},
        {"TolkConfig.xml.new", Kind::folder},    {"TolkConfig.xml.new", Kind::linkOutside},
        {"TolkConfig_bckp.xml.new", Kind::fifo}, {"TolkConfig_bckp.xml.new", Kind::linkOutside},
        {"TolkConfig_bckp.xml", Kind::folder},   {"TolkConfig.xml", Kind::linkOutside},
    };
    load(100);
    const std::string outside = root.dir / "outside.txt";
    const std::string fifo = root.dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(static_cast<int>(c.kind)));
        writeFile(outside, "the victim's own bytes\n");
        ::chmod(outside.c_str(), 0644);
        struct stat before {};
        ASSERT_EQ(::stat(outside.c_str(), &before), 0);
        const std::string at = root.config(c.file);
        fs::remove_all(at);
        fs::remove_all(at + ".damaged");
        switch (c.kind) {
            case Kind::fifo:
                ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
                break;
            case Kind::linkToFifo:
                fs::create_symlink(fifo, at);
                break;
            case Kind::folder:
                fs::create_directories(at + "/inside");
                break;
            case Kind::linkOutside:
                fs::create_symlink(outside, at);
                break;
        }
        const std::string value = "v" + std::to_string(++n);
        ASSERT_EQ(store->setString("par.d", value, true), 0);
        auto save = std::async(std::launch::async, [&] { return store->WriteToConfigFile(store->tolk()); });
        if (save.wait_for(30s) == std::future_status::timeout) {
            ADD_FAILURE() << "the save waited on what stood there";
            const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            const int reader2 = ::open(at.c_str(), O_RDONLY | O_NONBLOCK);
            save.wait();
            ::close(reader);
            ::close(reader2);
        }
        EXPECT_EQ(save.get(), 0);
        EXPECT_NE(tolkText().find("<d>" + value + "</d>"), std::string::npos);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root.config("TolkConfig.xml"))));
        struct stat after {};
        ASSERT_EQ(::stat(outside.c_str(), &after), 0);
        EXPECT_EQ(readFile(outside), "the victim's own bytes\n");
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_TRUE(fs::is_fifo(fifo));
        EXPECT_NE(root.initLogText().find(at + " is no regular file: set aside as " + at + ".damaged"),
                  std::string::npos)
            << root.initLogText();
        EXPECT_TRUE(fs::exists(fs::symlink_status(at + ".damaged")));
    }
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// A disk that refuses the save: the flush says so once, keeps the change in memory and the file
// dirty, tries again at every period, and says when a save has gone through again.
TEST_F(LoadedStore, AFailedSaveIsSaidOnceAndTriedAgainUntilItSucceeds) {
    load(100);
    EXPECT_FALSE(store->settingsUnsaved());
    store->failWrite = "No space left on device";
    ASSERT_EQ(store->setString("par.d", "kept", true), 0);
    for (int i = 0; i < 3; ++i) {
        store->flushNow();
    }
    EXPECT_TRUE(store->tolk().dirty);
    EXPECT_TRUE(store->settingsUnsaved());
    EXPECT_TRUE(store->settingsAtRisk());
    EXPECT_NE(store->saveSettingsNow(), 0);
    EXPECT_EQ(occurrences(root.initLogText(), "No space left on device"), 1u) << root.initLogText();
    EXPECT_EQ(tolkText().find("kept"), std::string::npos);
    std::string value;
    ASSERT_EQ(store->getString("par.d", value), 0);
    EXPECT_EQ(value, "kept") << "the change stays in effect";

    store->failWrite.clear();
    store->flushNow();
    EXPECT_FALSE(store->settingsUnsaved());
    EXPECT_FALSE(store->tolk().dirty);
    EXPECT_NE(tolkText().find("<d>kept</d>"), std::string::npos);
    EXPECT_NE(root.initLogText().find(root.config("TolkConfig.xml") + " saved again after 4 failed saves"),
              std::string::npos)
        << root.initLogText();
    // A later failure begins a stretch of its own.
    store->failWrite = "Input/output error";
    ASSERT_EQ(store->setString("par.d", "again", true), 0);
    store->flushNow();
    EXPECT_EQ(occurrences(root.initLogText(), "Input/output error"), 1u);
}

// A persistent value is saved at once; one whose save failed is saved by the flush once it can be.
TEST_F(LoadedStore, AFailedSaveOfAPersistentValueIsTriedAgainByTheFlush) {
    load(100);
    store->failWrite = "No space left on device";
    ASSERT_EQ(store->setString("par.a", "later", true), 0);
    EXPECT_TRUE(store->settingsUnsaved());
    store->failWrite.clear();
    store->flushNow();
    EXPECT_FALSE(store->settingsUnsaved());
    EXPECT_NE(readFile(root.config("TolkPersistConfig.xml")).find("<a>later</a>"), std::string::npos);
}

// A disk with room for less than another copy of the file puts the next save at risk before any
// has failed: a command that changed a setting then saves at once.
TEST_F(LoadedStore, ASaveIsAtRiskWhenTheDiskHasNoRoomForAnotherCopy) {
    load(100);
    const long long size = static_cast<long long>(std::filesystem::file_size(root.config("TolkConfig.xml")));
    for (const auto& [room, atRisk] : std::vector<std::pair<long long, bool>>{
             {-1, false}, {0, true}, {2 * size + 64 * 1024 - 1, true}, {2 * size + 64 * 1024, false}}) {
        store->room = room;
        EXPECT_EQ(store->settingsAtRisk(), atRisk) << room;
    }
}

// Every key and value of a file, for comparing a file before and after a refused save.
std::vector<std::pair<std::string, std::string>> allValues(const std::string& path) {
    TestStore reread;
    EXPECT_EQ(reread.TolkInitialize(path), 0);
    std::vector<std::pair<std::string, std::string>> values;
    for (const char* key : {"par.a", "par.b.c", "par.d"}) {
        std::string value;
        EXPECT_EQ(reread.getString(key, value), 0) << key;
        values.emplace_back(key, value);
    }
    return values;
}

TEST_F(LoadedStore, SaveThatDoesNotSerialiseWholeReplacesNothing) {
    load(99);
    ASSERT_EQ(store->setString("par.d", "kept", true), 0);
    const std::string before = tolkText();
    const auto valuesBefore = allValues(root.config("TolkConfig.xml"));
    const std::string backupBefore = readFile(root.config("TolkConfig_bckp.xml"));
    struct Case {
        const char* what;
        std::function<void(Poco::Util::XMLConfiguration&, std::ostream&)> writer;  // empty: the real one
        std::string value;
    };
    const Case cases[] = {
        // Latin-1 "ü" reaching the store past every check.
        {"a byte the XML writer cannot encode", {}, "M\xfcller"},
        {"a writer whose stream fails part-way",
         [](Poco::Util::XMLConfiguration&, std::ostream& out) {
             out << "<config><par><a>";
             out.setstate(std::ios::badbit);
         },
         "x"},
        {"a writer that stops without an error",
         [](Poco::Util::XMLConfiguration&, std::ostream& out) { out << "<config><par><a>1</a>"; }, "y"},
        // The next start would set such a file aside.
        {"a text larger than a start reads", {}, std::string(ConfigUtil::kMaxFileBytes, 'z')},
        {"a text nested deeper than a start reads",
         [](Poco::Util::XMLConfiguration&, std::ostream& out) {
             for (int i = 0; i < 40; ++i)
                 out << "<config>";
             for (int i = 0; i < 40; ++i)
                 out << "</config>";
         },
         "w"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store->writer = c.writer;
        // Past the setter's own checks, which refuse the first and the fourth value.
        store->tolk().xmlConfig->setString("par.d", c.value);
        EXPECT_EQ(store->WriteToConfigFile(store->tolk()), 1);
        EXPECT_TRUE(store->tolk().dirty) << "the change is still to be saved";
        EXPECT_EQ(tolkText(), before);
        EXPECT_FALSE(std::filesystem::exists(root.config("TolkConfig.xml.new")));
        EXPECT_EQ(readFile(root.config("TolkConfig_bckp.xml")), backupBefore);
        EXPECT_EQ(allValues(root.config("TolkConfig.xml")), valuesBefore);
    }
    EXPECT_NE(root.initLogText().find("did not serialise whole"), std::string::npos) << root.initLogText();
    store->writer = {};
    ASSERT_EQ(store->setString("par.d", "fine", true), 0);
    EXPECT_NE(tolkText().find("<d>fine</d>"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(root.config("TolkConfig.xml.new"))) << "side file left behind";
    EXPECT_EQ(readFile(root.config("TolkConfig_bckp.xml")), before) << "the file it replaced is the backup";
}

// Every save keeps the file it replaces as the backup; a damaged file is started from it, and a
// damaged file is never made the backup.
TEST_F(LoadedStore, ACutFileStartsFromTheFileTheLastSaveReplaced) {
    load(99);
    ASSERT_EQ(store->setString("par.d", "first", true), 0);
    const std::string first = tolkText();
    ASSERT_EQ(store->setString("par.d", "second", true), 0);
    EXPECT_EQ(readFile(root.config("TolkConfig_bckp.xml")), first);

    const std::string second = tolkText();
    writeFile(root.config("TolkConfig.xml"), second.substr(0, second.size() / 2));
    ASSERT_EQ(store->setString("par.d", "third", true), 0);
    EXPECT_EQ(readFile(root.config("TolkConfig_bckp.xml")), first) << "a cut file is no backup";
    EXPECT_NE(root.initLogText().find("TolkConfig.xml does not parse"), std::string::npos) << root.initLogText();

    writeFile(root.config("TolkConfig.xml"), tolkText().substr(0, 40));
    TestStore restarted;
    ASSERT_EQ(restarted.TolkInitialize(root.config("TolkConfig.xml")), 0);
    std::string value;
    ASSERT_EQ(restarted.getString("par.d", value), 0);
    EXPECT_EQ(value, "first");
    EXPECT_NE(root.initLogText().find("Started from " + root.config("TolkConfig_bckp.xml") + ": " +
                                      root.config("TolkConfig.xml") + " could not be loaded"),
              std::string::npos)
        << root.initLogText();
}

TEST_F(LoadedStore, InterruptedSaveLeavesAWholeFileToRecoverFrom) {
    load(99);
    ASSERT_EQ(store->setString("par.d", "saved", true), 0);
    // A torn working file beside a whole backup (as a power loss left it on an older layout).
    const std::string whole = tolkText();
    writeFile(root.config("TolkConfig_bckp.xml"), whole);
    writeFile(root.config("TolkConfig.xml"), whole.substr(0, whole.size() / 2));
    TestStore restarted;
    ASSERT_EQ(restarted.TolkInitialize(root.config("TolkConfig.xml")), 0);
    std::string value;
    ASSERT_EQ(restarted.getString("par.d", value), 0);
    EXPECT_EQ(value, "saved");
}

unsigned fileMode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(LoadedStore, SavedFilesAreReadableByTheOwnerOnly) {
    load(99);
    const std::string tolk = root.config("TolkConfig.xml");
    ASSERT_EQ(::chmod(tolk.c_str(), 0644), 0);
    // A side file left by an older save, readable by all, must not lend its mode; nor the old
    // file to the backup it becomes.
    writeFile(root.config("TolkConfig.xml.new"), "stale");
    ASSERT_EQ(::chmod(root.config("TolkConfig.xml.new").c_str(), 0666), 0);
    ASSERT_EQ(store->setString("par.d", "now", true), 0);
    EXPECT_EQ(fileMode(tolk), 0600u);
    EXPECT_EQ(fileMode(root.config("TolkConfig_bckp.xml")), 0600u);
    EXPECT_NE(tolkText().find("<d>now</d>"), std::string::npos);
    ASSERT_EQ(::chmod(root.config("TolkPersistConfig.xml").c_str(), 0644), 0);
    ASSERT_EQ(store->setString("par.b.c", "changed", false), 0);
    EXPECT_EQ(fileMode(root.config("TolkPersistConfig.xml")), 0600u);
}

TEST(ConfigLoad, FileRestoredFromABackupIsReadableByTheOwnerOnly) {
    ScratchRoot root;
    writeFile(root.config("AppFwConfig_bckp.xml"), kBackup);
    ASSERT_EQ(::chmod(root.config("AppFwConfig_bckp.xml").c_str(), 0644), 0);
    TestStore store;
    ASSERT_EQ(store.ConfigInitialize(root.config("AppFwConfig.xml")), 0);
    EXPECT_EQ(fileMode(root.config("AppFwConfig.xml")), 0600u);
    EXPECT_EQ(readFile(root.config("AppFwConfig.xml")), kBackup);
}

TEST_F(LoadedStore, PersistentLeavesAreCopiedAndMirrored) {
    load(99);
    std::string value;
    ASSERT_EQ(store->getString("par.a", value), 0);
    EXPECT_EQ(value, "pa");
    ASSERT_EQ(store->getString("par.b.c", value), 0);
    EXPECT_EQ(value, "pc");
    EXPECT_FALSE(store->has("par.b.c[@x]")) << "attributes are not persistent values";
    EXPECT_NE(tolkText().find("<a>pa</a>"), std::string::npos);

    // A persistent key is saved at once into the persistent file, whatever the save flag says.
    ASSERT_EQ(store->setString("par.b.c", "changed", false), 0);
    EXPECT_NE(readFile(root.config("TolkPersistConfig.xml")).find(">changed</c>"), std::string::npos);
    EXPECT_FALSE(store->tolk().dirty);
    // Other keys stay out of it.
    ASSERT_EQ(store->setString("par.d", "4", true), 0);
    EXPECT_EQ(readFile(root.config("TolkPersistConfig.xml")).find("<d>"), std::string::npos);
}

TEST(ConfigLoad, PersistentFileBeforeTolkFileStillCopies) {
    ScratchRoot root;
    writeFile(root.config("TolkConfig.xml"), xml("<par><a>1</a></par>"));
    writeFile(root.config("TolkPersistConfig.xml"), xml("<par><a>persisted</a><new>n</new></par>"));
    TestStore store;
    ASSERT_EQ(store.TolkPersistInitialize(root.config("TolkPersistConfig.xml")), 0);
    ASSERT_EQ(store.TolkInitialize(root.config("TolkConfig.xml")), 0);
    std::string value;
    ASSERT_EQ(store.getString("par.a", value), 0);
    EXPECT_EQ(value, "persisted");
    ASSERT_EQ(store.getString("par.new", value), 0);
    EXPECT_EQ(value, "n");
}

TEST_F(LoadedStore, UnInitializeSavesOnceAndClearsTheRecords) {
    load(100);
    ASSERT_EQ(store->setString("par.d", "bye", true), 0);
    store->UnInitialize();
    EXPECT_NE(tolkText().find("<d>bye</d>"), std::string::npos);
    EXPECT_FALSE(store->tolk().loaded);
    store.reset();  // the destructor's second UnInitialize does nothing
}

TEST_F(LoadedStore, RecursiveReplaceRestoresASubtree) {
    load(99);
    const std::string source = root.dir / "source.xml";
    writeFile(source, xml("<par><b><c y=\"1\">fresh</c><e>new</e></b><only>s</only></par>"));
    ASSERT_EQ(store->recursiveReplace(source, "par.b", {"y"}), 0);
    std::string value;
    ASSERT_EQ(store->getString("par.b.c", value), 0);
    EXPECT_EQ(value, "fresh");
    ASSERT_EQ(store->getString("par.b.c[@y]", value), 0);
    EXPECT_EQ(value, "1");
    EXPECT_EQ(store->recursiveReplace(source, "par.only", {}), 1);
    EXPECT_FALSE(store->has("par.only"));
    EXPECT_EQ(store->recursiveReplace(root.dir / "absent.xml", "par.b", {}), 1);
}

TEST_F(LoadedStore, FactoryResetRemovesTheFilesAndTheBackupsSavesKept) {
    load(99);
    // Saves keep the files they replace; a reset must not start from them.
    ASSERT_EQ(store->setString("par.d", "mine", true), 0);
    ASSERT_EQ(store->setString("par.b.c", "mine", false), 0);
    writeFile(root.config("AppFwConfig_bckp.xml"), xml("<marker>kept</marker>"));
    ASSERT_TRUE(std::filesystem::exists(root.config("TolkConfig_bckp.xml")));
    ASSERT_TRUE(std::filesystem::exists(root.config("TolkPersistConfig_bckp.xml")));
    EXPECT_EQ(store->RemoveConfigFiles(), 0);
    EXPECT_FALSE(std::filesystem::exists(root.config("TolkConfig.xml")));
    EXPECT_FALSE(std::filesystem::exists(root.config("AppFwConfig.xml")));
    EXPECT_FALSE(std::filesystem::exists(root.config("TolkConfig_bckp.xml")));
    EXPECT_FALSE(std::filesystem::exists(root.config("AppFwConfig_bckp.xml")));
    EXPECT_EQ(store->RemoveConfigFiles(), 1);
    EXPECT_EQ(store->RemovePersistConfigFile(), 0);
    EXPECT_FALSE(std::filesystem::exists(root.config("TolkPersistConfig_bckp.xml")));
    EXPECT_EQ(store->RemovePersistConfigFile(), 1);
}

TEST(ConfigUptime, Formatting) {
    EXPECT_EQ(ConfigUtil::formatUptime(0), "0d00h00m00s");
    EXPECT_EQ(ConfigUtil::formatUptime(86400 + 2 * 3600 + 3 * 60 + 4), "1d02h03m04s");
    EXPECT_EQ(ConfigUtil::formatUptime(365ULL * 86400), "01y0d00h00m00s");
}

TEST(ConfigUptime, KernelUptimeIsTheKernelsSysinfoFigure) {
    // Read between two sysinfo calls: a second may start in between, never more.
    struct sysinfo before {};
    ASSERT_EQ(::sysinfo(&before), 0);
    const std::int64_t ours = ConfigUtil::getLinuxKernelUptime();
    struct sysinfo after {};
    ASSERT_EQ(::sysinfo(&after), 0);
    EXPECT_GE(ours, static_cast<std::int64_t>(before.uptime));
    EXPECT_LE(ours, static_cast<std::int64_t>(after.uptime));
}

// The settings on a real, small file system that something else fills.
TEST(ConfigFullDisk, SettingsOnASmallFullFileSystem) {
    tmpfschild::expectPassesOnASmallTmpfs("ConfigFullDisk.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts, with a tmpfs mounted in a namespace of its own.
TEST(ConfigFullDisk, DISABLED_InTheChild) {
    const char* mounted = std::getenv(tmpfschild::kDirVariable);
    ASSERT_NE(mounted, nullptr);
    const std::string dir = mounted;
    platform::setRootDirForTesting(dir);
    for (const char* sub : {"/home/root/config", "/home/root/log"}) {
        std::filesystem::create_directories(dir + sub);
    }
    const std::string tolk = dir + "/home/root/config/TolkConfig.xml";
    writeFile(dir + "/home/root/config/AppFwConfig.xml", xml("<flush_interval>100</flush_interval>"));
    writeFile(tolk, xml("<par><com><c><id>before</id></c></com></par>"));
    writeFile(dir + "/home/root/config/TolkPersistConfig.xml", xml("<par/>"));
    {
        TestStore store;
        ASSERT_EQ(store.ConfigInitialize(dir + "/home/root/config/AppFwConfig.xml"), 0);
        ASSERT_EQ(store.TolkInitialize(tolk), 0);
        ASSERT_EQ(store.TolkPersistInitialize(dir + "/home/root/config/TolkPersistConfig.xml"), 0);
        EXPECT_FALSE(store.settingsAtRisk());

        const std::string filler = dir + "/filler";
        tmpfschild::fillUp(filler);
        EXPECT_TRUE(store.settingsAtRisk()) << "a full disk, before any save failed";
        ASSERT_EQ(store.setString("par.com.c.id", "full", true), 0);
        EXPECT_NE(store.saveSettingsNow(), 0);
        store.flushNow();
        EXPECT_TRUE(store.settingsUnsaved());
        EXPECT_FALSE(std::filesystem::exists(tolk + ".new")) << "a cut side file keeps the last free blocks";
        {
            TestStore reread;
            ASSERT_EQ(reread.TolkInitialize(tolk), 0) << "the file on disk is whole";
            std::string id;
            ASSERT_EQ(reread.getString("par.com.c.id", id), 0);
            EXPECT_EQ(id, "before");
        }

        std::filesystem::remove(filler);
        store.flushNow();
        EXPECT_FALSE(store.settingsUnsaved()) << "saved once room came back, without a restart";
        EXPECT_FALSE(store.settingsAtRisk());
        EXPECT_NE(readFile(tolk).find("<id>full</id>"), std::string::npos);
    }
    platform::setRootDirForTesting("");
}

}  // namespace
