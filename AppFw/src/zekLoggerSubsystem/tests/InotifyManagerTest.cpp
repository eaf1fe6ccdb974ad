/*
 * Feeds hand-built inotify buffers to an InotifyManager and checks which counts and paths reach
 * its clients. RecordingClient stores the callbacks under a mutex and wakes waiting tests, while
 * EventBuffer builds the raw bytes that processEvents parses. The hand-fed tests read the recorded
 * vectors straight after sendTo, so they rely on the callbacks having run when processEvents
 * returns. The last test uses the shared instance with real deletions, where events arrive on
 * another thread and the test has to wait for them.
 */
#include <sys/inotify.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "TestSupport.h"
#include "zekLoggerSubsystem/InotifyManager.h"

using namespace zeklog;
namespace fs = std::filesystem;

namespace {

class RecordingClient : public InotifyClient {
  public:
    explicit RecordingClient(const std::string& name) : InotifyClient(name) {}
    void onFileDeleted(unsigned count) override {
        std::lock_guard<std::mutex> lock(mutex);
        deleted.push_back(count);
        changed.notify_all();
    }
    void onWatchedFileDeleted(const fs::path& path) override {
        {
            // The inner scope releases the mutex before onWatched runs. The mutex is not
            // recursive, so a hook that came back to this client through one of its locking
            // methods would otherwise block forever.
            std::lock_guard<std::mutex> lock(mutex);
            watchedDeleted.push_back(path);
            changed.notify_all();
        }
        if (onWatched) onWatched();
    }
    void onMoveEvent(unsigned count) override {
        std::lock_guard<std::mutex> lock(mutex);
        moved.push_back(count);
        changed.notify_all();
    }
    // Takes the mutex itself, so it must not be called from a predicate given to waitFor, which
    // runs with the mutex already held.
    unsigned totalDeleted() {
        std::lock_guard<std::mutex> lock(mutex);
        unsigned n = 0;
        for (unsigned c : deleted) n += c;
        return n;
    }
    // Returns the last value of the predicate, so false means that the limit passed without it
    // becoming true. The predicate runs under the mutex and may read the vectors directly.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, done);
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<unsigned> deleted;
    std::vector<unsigned> moved;
    std::vector<fs::path> watchedDeleted;
    std::function<void()> onWatched;
};

// Builds a buffer of inotify events as the kernel lays them out.
struct EventBuffer {
    EventBuffer& add(int wd, std::uint32_t mask, const std::string& name = "") {
        // A name is padded to a multiple of 16 bytes with at least one terminating zero: "a" takes
        // 16 bytes, and a name of 16 characters takes 32. An event without a name has length 0 and
        // consists of the header alone.
        const std::uint32_t len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() / 16 + 1) * 16);
        inotify_event header{};
        header.wd = wd;
        header.mask = mask;
        header.len = len;
        const std::size_t at = bytes.size();
        // Growing with zeros supplies both the terminator and the padding, so only the characters
        // of the name need copying below.
        bytes.resize(at + sizeof header + len, '\0');
        // Events of odd position or type are copied as bytes, because the vector holds plain
        // characters and not inotify_event objects.
        std::memcpy(bytes.data() + at, &header, sizeof header);
        std::memcpy(bytes.data() + at + sizeof header, name.data(), name.size());
        return *this;
    }
    void sendTo(InotifyManager& watcher) { watcher.processEvents(bytes.data(), static_cast<int>(bytes.size())); }
    std::vector<char> bytes;
};

}  // namespace

// A fresh watcher has its own inotify descriptor, so the base directory gets descriptor 1 and its
// subdirectories 2, 3, ... in walk order; the tests feed events for them by hand.
TEST(InotifyManager, BatchesCountsPerBuffer) {
    engineTestConfig();
    testsupport::TempDir dir("inotify");
    RecordingClient client("c");
    InotifyManager watcher("InotifyManagerTest");
    watcher.registerBaseDirWatch(dir.path(), &client);

    // An inotify_event header takes 16 bytes, so 15 cannot hold even one event and nothing may be
    // read from them.
    std::vector<char> shortBuffer(15, '\0');
    watcher.processEvents(shortBuffer.data(), 15);
    EventBuffer().add(99, IN_DELETE, "x").sendTo(watcher);  // unknown descriptor
    EventBuffer().add(99, IN_Q_OVERFLOW).sendTo(watcher);
    EXPECT_TRUE(client.deleted.empty());

    // Three deletions in one buffer give a single callback with 3. The deleted subdirectory counts
    // like a file.
    EventBuffer().add(1, IN_DELETE, "a").add(1, IN_DELETE, "bb").add(1, IN_DELETE | IN_ISDIR, "sub").sendTo(watcher);
    EXPECT_EQ(client.deleted, std::vector<unsigned>{3});
    // The same number of deletions in separate buffers gives three callbacks of 1, since counts
    // are not carried over from one buffer to the next.
    for (const char* name : {"a", "b", "c"}) EventBuffer().add(1, IN_DELETE, name).sendTo(watcher);
    EXPECT_EQ(client.deleted, (std::vector<unsigned>{3, 1, 1, 1}));

    // Moved in counts, moved out and created are only logged.
    EventBuffer().add(1, IN_MOVED_TO, "m1").add(1, IN_MOVED_TO, "m2").add(1, IN_MOVED_FROM, "o").add(1, IN_CREATE, "n").sendTo(watcher);
    EXPECT_EQ(client.moved, std::vector<unsigned>{2});
    // Still the four entries from above, so the file moved out was not credited as a deletion.
    EXPECT_EQ(client.deleted.size(), 4u);
    watcher.removeBaseDirWatch(&client);
}

TEST(InotifyManager, RegistrationsAndTheirErrors) {
    engineTestConfig();
    testsupport::TempDir dir("inotify");
    fs::create_directories(dir / "one/deep");
    RecordingClient a("a");
    RecordingClient b("b");
    InotifyManager watcher("InotifyManagerTest");
    // Base directory and two subdirectories: descriptors 1 to 3.
    watcher.registerBaseDirWatch(dir.path(), &a);
    // Descriptor 3 belongs to one/deep, which shows that nested folders are watched too.
    // Descriptor 4 was never handed out, so its event adds nothing.
    EventBuffer().add(3, IN_DELETE, "x").sendTo(watcher);
    EventBuffer().add(4, IN_DELETE, "x").sendTo(watcher);
    EXPECT_EQ(a.deleted, std::vector<unsigned>{1});

    // A second registration of the same client changes nothing.
    watcher.registerBaseDirWatch(dir / "one", &a);
    // Descriptor 1 still credits the client, so the refused call did not replace its base
    // directory with the subdirectory.
    EventBuffer().add(1, IN_DELETE, "x").sendTo(watcher);
    EXPECT_EQ(a.deleted, (std::vector<unsigned>{1, 1}));

    // A second client of the same directory shares the descriptor; both are credited.
    watcher.registerBaseDirWatch(dir.path(), &b);
    EventBuffer().add(1, IN_DELETE, "x").add(1, IN_DELETE, "y").sendTo(watcher);
    EXPECT_EQ(a.deleted.back(), 2u);
    EXPECT_EQ(b.deleted, std::vector<unsigned>{2});

    RecordingClient c("c");
    try {
        watcher.registerBaseDirWatch(dir / "missing", &c);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Directory does not exist: " + (dir / "missing"));
    }
    // A file watch needs an existing file, just as a directory watch needs an existing directory.
    EXPECT_THROW(watcher.registerFileWatch(dir / "nofile", &c), std::runtime_error);
    watcher.removeBaseDirWatch(&c);  // never registered: only a warning

    watcher.removeBaseDirWatch(&b);
    watcher.removeBaseDirWatch(&b);  // only a warning
    // Once removed, b may register again, here on a folder that a already watches. The two
    // removals after it take the clients away in turn and only have to run without an exception.
    watcher.registerBaseDirWatch(dir / "one", &b);
    watcher.removeBaseDirWatch(&a);
    watcher.removeBaseDirWatch(&b);

    InotifyManager::WatchInfo info;
    info.watchedFilePath = dir / "f";
    info.client = &a;
    info.watchDescriptors = {5};
    const std::string text = watcher.toString(info);
    // Only the start and the end of the text are compared, so fields printed between the client
    // and the descriptors are left open. An empty base path is still printed as a line of its own.
    const std::string tail = "  watchDescriptors: [5]\n}";
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.rfind("WatchInfo {\n  baseDirPath: \n  watchedFilePath: " + (dir / "f") + "\n  client: a\n", 0), 0u);
}

TEST(InotifyManager, WatchedFilesAndDeferredRemoval) {
    engineTestConfig();
    testsupport::TempDir dir("inotify");
    testsupport::writeFile(dir / "active.log", "");
    RecordingClient client("c");
    InotifyManager watcher("InotifyManagerTest");
    watcher.registerBaseDirWatch(dir.path(), &client);  // descriptor 1
    watcher.registerFileWatch(dir / "active.log", &client);  // descriptor 2

    // The directory has no subfolders, so the file watch received descriptor 2. IN_DELETE_SELF
    // carries no name, and the path reported comes from the registration.
    EventBuffer().add(2, IN_DELETE_SELF).sendTo(watcher);
    EXPECT_EQ(client.watchedDeleted, std::vector<fs::path>{dir / "active.log"});
    EXPECT_TRUE(client.deleted.empty());  // a file watch credits no directory count

    // The deletion of a watched file is also recognised by its name in an event of its directory.
    // It then reports the path and still counts as one of the two deletions.
    EventBuffer().add(1, IN_DELETE, "active.log").add(1, IN_DELETE, "other.log").sendTo(watcher);
    EXPECT_EQ(client.watchedDeleted.size(), 2u);
    EXPECT_EQ(client.watchedDeleted.back(), dir / "active.log");
    EXPECT_EQ(client.deleted, std::vector<unsigned>{2});

    // Removing the file watch from inside the callback waits for the end of the batch.
    client.onWatched = [&] { watcher.removeWatch(&client); };
    // The hook removes the file watch during the first event, yet the second event of the same
    // buffer must still be credited to the directory.
    EventBuffer().add(2, IN_DELETE_SELF).add(1, IN_DELETE, "x").sendTo(watcher);
    EXPECT_EQ(client.watchedDeleted.size(), 3u);
    EXPECT_EQ(client.deleted.back(), 1u);
    client.onWatched = nullptr;
    // After that batch the file watch is gone: neither its old descriptor nor its name in the
    // directory reports the path any more, so the size stays at 3.
    EventBuffer().add(2, IN_DELETE_SELF).add(1, IN_DELETE, "active.log").sendTo(watcher);
    EXPECT_EQ(client.watchedDeleted.size(), 3u);
    watcher.removeBaseDirWatch(&client);
}

// Real events: files deleted and moved by another process, also in a folder made after the
// registration, and the deletion of an individually watched file.
TEST(InotifyManager, RealDeletionsByAnotherProcess) {
    engineTestConfig();
    testsupport::TempDir dir("inotify");
    fs::create_directories(dir / "old");
    RecordingClient client("real");
    // This instance is shared by the whole process and outlives the local client, so the client
    // has to be removed before the test ends.
    InotifyManager& watcher = InotifyManager::getInstance();
    watcher.registerBaseDirWatch(dir.path(), &client);
    fs::create_directories(dir / "new");
    for (int i = 0; i < 3; ++i) testsupport::writeFile(dir / ("old/f" + std::to_string(i)), "x");
    testsupport::writeFile(dir / "watched.log", "x");
    watcher.registerFileWatch(dir / "watched.log", &client);

    // The quotes close before /old/f* so that the shell expands the pattern, while the path of the
    // temporary directory stays literal.
    const std::string command = "rm -f '" + dir.path() + "'/old/f* '" + dir.path() + "/watched.log'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Three files in old and the watched log make 4 deletions. They may arrive in several batches,
    // so the counts are added up. The sum is written out here because totalDeleted would lock the
    // mutex a second time.
    EXPECT_TRUE(client.waitFor([&] {
        unsigned n = 0;
        for (unsigned c : client.deleted) n += c;
        return n >= 4 && !client.watchedDeleted.empty();
    }));
    EXPECT_EQ(client.watchedDeleted.front(), dir / "watched.log");
    // The new folder's watch is added on the watcher thread; wait until it counts a deletion there.

    bool seen = false;
    // A deletion made before the new folder is watched goes unnoticed, so the file is written and
    // deleted again until one is counted. A hundred attempts of up to 100 ms of waiting each bound
    // the loop at roughly ten seconds.
    for (int attempt = 0; attempt < 100 && !seen; ++attempt) {
        const unsigned before = client.totalDeleted();
        testsupport::writeFile(dir / "new/g", "x");
        ASSERT_EQ(std::system(("rm -f '" + dir.path() + "/new/g'").c_str()), 0);
        seen = client.waitFor(
            [&] {
                unsigned n = 0;
                for (unsigned c : client.deleted) n += c;
                return n > before;
            },
            std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(seen);

    // The file is written beside the watched directory and then renamed into it, so the watcher
    // sees only the arrival. The directory's own name in the file name ties it to this run.
    testsupport::writeFile(dir.path() + "/../moved-in-" + fs::path(dir.path()).filename().string(), "x");
    fs::rename(dir.path() + "/../moved-in-" + fs::path(dir.path()).filename().string(), dir / "new/moved");
    EXPECT_TRUE(client.waitFor([&] { return !client.moved.empty(); }));
    watcher.removeBaseDirWatch(&client);
}
