/*
 * Exercises the logging stack in one process: the logger registry, its RAM-backed loggers and
 * thread-name reports, the escaping of control bytes, the bounded asynchronous queue and the
 * console channel. The Registry tests share singletons and one scratch root, loaded once from a
 * small XML file whose odd values are the test cases. Because that state outlives a test, those
 * that move the root or default level end by setting 6 again. The queue and console tests stand
 * apart and build their own channels, with an output that stalls or a descriptor that is swapped
 * underneath.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include <Poco/Channel.h>
#include <Poco/Message.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "loggers/ConsoleOutput.h"
#include "loggers/DebugLogger.h"
#include "loggers/PocoRamLogger.h"
#include "platform/RootPath.h"

namespace {

// Keeps what reaches it, so that index i in texts and in priorities belongs to the same message.
// The mutex is public because a test reading the vectors while another thread may still log has to
// hold it.
class CaptureChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(msg.getText());
        priorities.push_back(msg.getPriority());
    }
    std::mutex mutex;
    std::vector<std::string> texts;
    std::vector<int> priorities;
};

// One process-wide store and logger registry, loaded once from a scratch root folder.
class Registry : public ::testing::Test {
  protected:
    // The folder is a function-local static, so it lasts until the program exits, as the
    // singletons that hold paths inside it do. The root is set before anything is initialised,
    // because "~/log" has to resolve below the scratch folder and not on the real system.
    static void SetUpTestSuite() {
        static testsupport::TempDir dir{"debuglogger"};
        root = dir.path();
        platform::setRootDirForTesting(root);
        std::filesystem::create_directories(root + "/home/root/log");
        const std::string app = root + "/AppFwConfig.xml";
        // X0, X9 and Xtext carry levels that have to be refused. R carries a buffer size and file
        // count that have to be replaced by defaults, while R0 carries a file count of 0 that has
        // to be kept, and "TRUE" in capitals.
        testsupport::writeFile(
            app,
            "<config><debug_config><LogFileName>~/log/app.log</LogFileName><isLogToFile>false</isLogToFile>"
            "<all_level>6</all_level><X0_level>0</X0_level><X9_level>9</X9_level><Xtext_level>abc</"
            "Xtext_level>"
            "<Seven_level>7</Seven_level>"
            "<R_level ramBased=\"true\" bufferSize=\"0\" numFiles=\"-1\">5</R_level>"
            "<R0_level ramBased=\"TRUE\" bufferSize=\"4096\" numFiles=\"0\">5</R0_level>"
            "<ThreadIdReporting_level ramBased=\"true\" bufferSize=\"65536\">7</ThreadIdReporting_level>"
            "</debug_config></config>");
        // The configuration is loaded first, since the registry takes its levels from it.
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
        DebugLogger::getInstance().initialize();
    }
    static DebugLogger& registry() { return DebugLogger::getInstance(); }
    // Stored lines reach the file only through a flush, so one is made before reading. A flush
    // with nothing stored creates no file, and the result is then an empty string.
    static std::string threadReports() {
        PocoRamLogger::getPocoRamLoggerInstance("ThreadIdReporting")->flush();
        const std::string path = root + "/home/root/log/ramlogs/ThreadIdReporting.log";
        return std::filesystem::exists(path) ? testsupport::readFile(path) : std::string();
    }
    static std::string root;
};

std::string Registry::root;

// Level 3 set by hand has to survive the second initialize; were the configuration applied again,
// the root would be back at 6.
TEST_F(Registry, InitializeSetsTheDefaultLevelOnce) {
    EXPECT_EQ(Poco::Logger::root().getLevel(), 6);
    EXPECT_EQ(Poco::Logger::get(DebugLogger::s_defaultLoggerName).getLevel(), 6);
    Poco::Logger::root().setLevel(3);
    registry().initialize();
    EXPECT_EQ(Poco::Logger::root().getLevel(), 3);
    Poco::Logger::root().setLevel(6);
}

// Comparing addresses proves that it is the same logger object and not a copy, and level 2 that a
// lookup does not apply the configured 6 again.
TEST_F(Registry, EmptyNameGivesTheDefaultLoggerUntouched) {
    Poco::Logger& def = Poco::Logger::get(DebugLogger::s_defaultLoggerName);
    def.setLevel(2);
    Poco::Logger& got = registry().getLogger("");
    EXPECT_EQ(&got, &def);
    EXPECT_EQ(got.getLevel(), 2);
    def.setLevel(6);
}

// Poco's priorities run from 1 (fatal) to 8 (trace), so 0 and 9 fall just outside at either end
// and "abc" is no number. Seven shows that a level within the range is taken as it stands.
TEST_F(Registry, InvalidLevelKeysFallBackToTheDefault) {
    for (const char* name : {"X0", "X9", "Xtext"}) {
        EXPECT_EQ(registry().getLogger(name).getLevel(), 6) << name;
    }
    EXPECT_EQ(registry().getLogger("Seven").getLevel(), 7);
}

TEST_F(Registry, MissingLevelKeyIsReportedOnce) {
    Poco::AutoPtr<CaptureChannel> capture(new CaptureChannel);
    for (int call = 0; call < 2; ++call) {
        // The channel is attached before the lookup because the notice goes out through the logger
        // being looked up, before that logger is moved to the main output. It is attached again in
        // the second round, so a repeated notice would be caught as well.
        Poco::Logger::get("NoKey").setChannel(capture);
        Poco::Logger& logger = registry().getLogger("NoKey");
        EXPECT_EQ(logger.getLevel(), 6);
        EXPECT_NE(logger.getChannel(), capture.get()) << "moved to the main output";
    }
    // Loggers are looked up again and again; the missing key is told the first time only.
    ASSERT_EQ(capture->texts.size(), 1u);
    EXPECT_EQ(capture->texts[0], "log key:debug_config.NoKey_level not found in xml file");
    EXPECT_EQ(capture->priorities[0], Poco::Message::PRIO_NOTICE);
}

// A buffer size of 0 turns into 1048576 bytes and a file count of -1 into 5, but a file count of 0
// is a valid choice and stays 0.
TEST_F(Registry, RamBasedLoggersShareOneBuffer) {
    Poco::Logger& r = registry().getLogger("R");
    auto ram = PocoRamLogger::getPocoRamLoggerInstance("R");
    ASSERT_FALSE(ram.isNull());
    EXPECT_EQ(r.getChannel(), ram.get());
    EXPECT_EQ(ram->capacity(), 1048576u);
    EXPECT_EQ(ram->fileCount(), 5u);
    EXPECT_EQ(ram->path(), root + "/home/root/log/ramlogs/R.log");
    registry().getLogger("R0");
    EXPECT_EQ(PocoRamLogger::getPocoRamLoggerInstance("R0")->fileCount(), 0u);

    // The first lookup fixes the buffer for good: after the configured size changes to 8192, a new
    // lookup still yields the same object with its old capacity, so lines already stored are not
    // lost.
    ASSERT_EQ(ConfigUtil::getInstance().setString("debug_config.R_level[@bufferSize]", "8192", false), 0);
    registry().getLogger("R");
    EXPECT_EQ(PocoRamLogger::getPocoRamLoggerInstance("R").get(), ram.get());
    EXPECT_EQ(ram->capacity(), 1048576u);

    r.warning("kept in memory");
    DebugLogger::flushLogger("R");
    EXPECT_NE(testsupport::readFile(ram->path()).find("[Warning] kept in memory"), std::string::npos);
}

// A name changes that logger alone, while "all" reaches the existing loggers, the root and the
// default for loggers made later. The level 9 is out of range and comes out as 4, the warning
// level.
TEST_F(Registry, SetDebugLevel) {
    registry().getLogger("SBF");
    registry().setDebugLevel("SBF", 7);
    EXPECT_EQ(Poco::Logger::get("SBF").getLevel(), 7);
    EXPECT_EQ(Poco::Logger::root().getLevel(), 6);
    registry().setDebugLevel("all", 9);
    EXPECT_EQ(Poco::Logger::get("SBF").getLevel(), 4);
    EXPECT_EQ(Poco::Logger::root().getLevel(), 4);
    EXPECT_EQ(registry().getLogger("Unconfigured").getLevel(), 4) << "default level follows";
    registry().setDebugLevel("", 6);
}

// Linux keeps 15 characters of a thread name plus the terminator, so the 20 characters of
// "TwentyCharacterName!" are cut to "TwentyCharacter". The report still gives the name in full.
TEST_F(Registry, ThreadNamesAreCutAndReported) {
    const std::string longName = "TwentyCharacterName!";
    char name[32] = {};
    std::thread t([&] {
        DebugLogger::setAndLogThreadName(longName, "file.cpp", 12);
        pthread_getname_np(pthread_self(), name, sizeof name);
    });
    // The join makes the name buffer, written by the thread, ready to be read here.
    t.join();
    EXPECT_EQ(std::string(name), longName.substr(0, 15));
    std::string reports = threadReports();
    EXPECT_NE(reports.find("File: file.cpp, Line: 12, Thread/timer name (TwentyCharacterName!) is too long."),
              std::string::npos)
        << reports;
    EXPECT_NE(reports.find("SET_AND_LOG_THREAD_NAME: Setting thread name: TwentyCharacterName!, LWP ID: "),
              std::string::npos);

    // The thread lives until its name has been read: a thread that has ended has no name to read.
    std::promise<void> release;
    std::thread quiet([done = release.get_future()] { done.wait(); });
    DebugLogger::logStdThreadId(quiet, "Exactly15Chars.", "file.cpp", 20);
    const int got = pthread_getname_np(quiet.native_handle(), name, sizeof name);
    // Released and joined ahead of the assertion: leaving the test early with a joinable
    // std::thread would end the whole program.
    release.set_value();
    quiet.join();
    ASSERT_EQ(got, 0);
    EXPECT_EQ(std::string(name), "Exactly15Chars.");
    // A name of exactly 15 characters fits, so no line is reported for it.
    EXPECT_EQ(threadReports().find("LOG_STD_THREAD_ID"), std::string::npos);
}

TEST_F(Registry, UnnamedFrameworkThreadsAreAskedToBeNamed) {
    // Declared before the thread and so destroyed after it, because Poco::Thread::start keeps a
    // reference to the runnable and makes no copy.
    struct Report : Poco::Runnable {
        void run() override { DebugLogger::logThreadId("worker.cpp", 7); }
    } report;
    Poco::Thread thread;  // the framework names it "#<n>"
    thread.start(report);
    thread.join();
    const std::string reports = threadReports();
    EXPECT_NE(reports.find("File: worker.cpp, Line: 7, You must name your threads."), std::string::npos)
        << reports;
    EXPECT_NE(reports.find("LOG_THREAD_ID: Setting thread name: #"), std::string::npos);
}

}  // namespace

TEST(DebugLoggerText, ControlBytesAreWrittenAsEscapes) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL byte and what follows it; as a plain literal the text would stop
    // at \x7f. Each control byte becomes \x and two lower-case hex digits, so a carriage return is
    // written as \x0d.
    EXPECT_EQ(escapeControlBytes("print,/par\x1b[2J\r\n\x7f\0end"s), "print,/par\\x1b[2J\\x0d\\x0a\\x7f\\x00end");
    // Tab is the one control byte left alone here, and the two UTF-8 bytes of the umlaut pass
    // unchanged.
    EXPECT_EQ(escapeControlBytes("tab\tand M\xc3\xbcller stay"), "tab\tand M\xc3\xbcller stay");
}

namespace {

// An output that holds its first line until released, as a medium that stopped taking writes.
class StalledChannel : public CaptureChannel {
  public:
    void log(const Poco::Message& msg) override {
        {
            // The gate is let go before the base class takes its own mutex, so the two are never
            // held together. Once released is set it stays set, and later lines pass without
            // waiting.
            std::unique_lock<std::mutex> lock(gate);
            entered = true;
            moved.notify_all();
            moved.wait(lock, [this] { return released; });
        }
        CaptureChannel::log(msg);
    }
    // Waits on a flag and not on the bare notification, so it also returns when the line had
    // arrived before this call.
    void waitEntered() {
        std::unique_lock<std::mutex> lock(gate);
        moved.wait(lock, [this] { return entered; });
    }
    void letThrough() {
        std::lock_guard<std::mutex> lock(gate);
        released = true;
        moved.notify_all();
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts.size();
    }

  private:
    std::mutex gate;
    std::condition_variable moved;
    bool entered = false;
    bool released = false;
};

}  // namespace

// Waiting until "first" sits in the stalled output means nothing can drain during the burst. The
// burst is three times the bound, so at most a third of it can be kept and at least two thirds
// have to be dropped.
TEST(DebugLoggerQueue, ABurstBeyondTheBoundIsDroppedAndCountedNotKept) {
    Poco::AutoPtr<StalledChannel> output(new StalledChannel);
    auto async = DebugLogger::makeAsync(output);
    async->log(Poco::Message("t", "first", Poco::Message::PRIO_ERROR));
    output->waitEntered();
    constexpr std::size_t kBurst = 3 * DebugLogger::kQueueBound;
    for (std::size_t i = 0; i < kBurst; ++i)
        async->log(Poco::Message("t", "burst " + std::to_string(i), Poco::Message::PRIO_ERROR));
    output->letThrough();
    // Once there is room again, the next line brings the count of those dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool last = false;
    while (!last && std::chrono::steady_clock::now() < deadline) {
        // Holds back "after" until a line has got through, and sends it anew in each round, since
        // one attempt may itself find the queue full.
        if (output->count() > 0) {
            async->log(Poco::Message("t", "after", Poco::Message::PRIO_ERROR));
            std::lock_guard<std::mutex> lock(output->mutex);
            last = std::find(output->texts.begin(), output->texts.end(), "after") != output->texts.end();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Closed before the mutex is taken for the checks below, because delivering a line needs that
    // same mutex.
    async->close();
    ASSERT_TRUE(last);
    std::lock_guard<std::mutex> lock(output->mutex);
    const auto burst = std::count_if(output->texts.begin(), output->texts.end(),
                                     [](const std::string& t) { return t.rfind("burst ", 0) == 0; });
    EXPECT_LE(static_cast<std::size_t>(burst), DebugLogger::kQueueBound) << "the queue held more than its bound";
    EXPECT_GT(burst, 0);
    const auto notice = std::find_if(output->texts.begin(), output->texts.end(),
                                     [](const std::string& t) { return t.find("ropped") != std::string::npos; });
    ASSERT_NE(notice, output->texts.end()) << "the lines dropped are counted";
    // The number in the notice has to match what is missing: the size of the burst less the burst
    // lines that arrived.
    EXPECT_NE(notice->find(std::to_string(kBurst - static_cast<std::size_t>(burst))), std::string::npos) << *notice;
}

namespace {

// A global, because a signal handler cannot carry captures, and atomic, so that the handler may
// add to it.
std::atomic<int> g_pipeSignals{0};

// Needs a non-blocking descriptor: the loop ends when read returns -1 for an empty pipe, where a
// blocking one would wait for as long as a writer is open.
std::string readAvailable(int fd) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    return got;
}

// A console that cannot take a line (its reader gone, the disk under it full) costs that line and
// no signal; the count of what was lost comes before the first line it takes again.
TEST(ConsoleOutput, AFailedWriteCostsItsLineOnlyAndTheConsoleResumes) {
    // The counting handler also keeps a stray SIGPIPE from ending the test program, which is its
    // default effect.
    struct sigaction counting = {}, previous = {};
    counting.sa_handler = [](int) { g_pipeSignals.fetch_add(1); };
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &previous), 0);
    // The framework blocks SIGPIPE in the main thread; the program unblocks it, as here.
    sigset_t pipeOnly, mask;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipeOnly, &mask);
    int gone[2], reader[2];
    ASSERT_EQ(::pipe(gone), 0);
    ASSERT_EQ(::pipe2(reader, O_NONBLOCK), 0);
    ::close(gone[0]);
    // Every write to /dev/full fails for want of space, which gives a second kind of failure
    // beside the broken pipe.
    const int full = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(full, 0);
    // The channel holds this number throughout, and dup2 changes what lies behind it, so the
    // console fails and recovers without the channel being told.
    const int console = ::dup(gone[1]);
    Poco::AutoPtr<ConsoleOutputChannel> channel(new ConsoleOutputChannel(console));
    const auto line = [&](const std::string& text) {
        channel->log(Poco::Message("t", text, Poco::Message::PRIO_ERROR));
    };
    line("lost to the pipe");
    line("lost to the pipe too");
    ASSERT_EQ(::dup2(full, console), console);
    line("lost to the full disk");
    EXPECT_EQ(g_pipeSignals.load(), 0) << "a write raised SIGPIPE";
    ASSERT_EQ(::dup2(reader[1], console), console);
    line("back");
    line("and on");
    // Two lines lost to the pipe and one to the full disk make 3, and the reason named is that of
    // the first failure.
    EXPECT_EQ(readAvailable(reader[0]),
              "3 log lines could not be written to the console (Broken pipe); it takes them again from here\n"
              "back\nand on\n");
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGPIPE, &previous, nullptr);
    for (int fd : {gone[1], reader[0], reader[1], full, console})
        ::close(fd);
}

}  // namespace
