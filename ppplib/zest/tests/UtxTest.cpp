/*
 * Checks how assertion failures are formatted and handed to a replaceable handler, and how log
 * receivers share two file slots. The assert tests swap in a handler that records its arguments in
 * one global, and a guard puts the former handler back. The log tests write into a scratch folder
 * and read the files back to see what has reached the disk and when. The slot table utx::fid is
 * shared by all receivers, so each test has to leave its slots free for the next one.
 */
#include "utx/debug/assert/utx_assert.h"
#include "utx/logger/utx_LogReceiverFlash.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The raw msg pointer is kept just to tell a null message from an empty one. The text is copied
// during the call, so later checks do not depend on how long the caller's buffer lives.
struct Reported {
    std::string condition, func, file;
    const char* msg = nullptr;
    std::string msgText;
    int line = 0;
    int calls = 0;
};
Reported g_reported;

// The handler receives the message second, whereas ReportFailure takes its format last. Null
// strings are replaced by empty ones because a std::string cannot be built from null.
utx::Assert::FailBehavior recordingHandler(const char* condition, const char* msg, const char* func,
                                           const char* file, int line) {
    g_reported.condition = condition ? condition : "";
    g_reported.func = func ? func : "";
    g_reported.file = file ? file : "";
    g_reported.msg = msg;
    g_reported.msgText = msg ? msg : "";
    g_reported.line = line;
    ++g_reported.calls;
    return utx::Assert::Continue;
}

// Saves the current handler on construction, so it must be declared before the test installs its
// own; the destructor restores it even when an ASSERT leaves the test early.
struct HandlerRestorer {
    utx::Assert::Handler saved = utx::Assert::GetHandler();
    ~HandlerRestorer() { utx::Assert::SetHandler(saved); }
};

// A file that cannot be opened also reads as an empty string.
std::string readLog(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A scratch folder of this test's own.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        // mkdtemp replaces the X characters in place, hence a modifiable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "utx_log_XXXXXX").string();
        path = mkdtemp(tmpl.data());
    }
    // Tests declare the folder before their receivers, so the receivers are destroyed first and
    // their files are closed before the folder goes.
    ~ScratchDir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(UtxAssert, ReportFailureFormatsAndHandsOverInTheHandlersOrder) {
    HandlerRestorer restore;
    EXPECT_EQ(utx::Assert::GetHandler(), &utx::Assert::DefaultHandler);
    utx::Assert::SetHandler(recordingHandler);
    EXPECT_EQ(utx::Assert::GetAssertHandlerInstance(), &recordingHandler);

    g_reported = {};
    EXPECT_EQ(utx::Assert::ReportFailure("i < n", "fn", "a.cpp", 12, nullptr), utx::Assert::Continue);
    // Without a format the handler gets a null message, not an empty text.
    EXPECT_EQ(g_reported.msg, nullptr);
    EXPECT_EQ(g_reported.condition, "i < n");
    EXPECT_EQ(g_reported.func, "fn");
    EXPECT_EQ(g_reported.file, "a.cpp");
    EXPECT_EQ(g_reported.line, 12);

    utx::Assert::ReportFailure("c", "f", "b.cpp", 3, "index %d", 5);
    EXPECT_EQ(g_reported.msgText, "index 5");

    const std::string longText(2000, 'x');
    utx::Assert::ReportFailure("c", "f", "b.cpp", 3, "%s", longText.c_str());
    // The formatted message is cut at 1023 characters; the rest is dropped.
    EXPECT_EQ(g_reported.msgText, longText.substr(0, 1023));
    EXPECT_EQ(g_reported.calls, 3);
}

TEST(UtxAssert, DefaultHandlerPrintsOnlyWhatItHas) {
    testing::internal::CaptureStdout();
    // The null condition, message and function each lose their whole line in the output, label
    // included.
    EXPECT_EQ(utx::Assert::DefaultHandler(nullptr, nullptr, nullptr, "x.cpp", 7), utx::Assert::Halt);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nAssertion failed!\nFile: x.cpp\nLine: 7\n");
    testing::internal::CaptureStdout();
    utx::Assert::DefaultHandler("a > 0", "bad a", "g", "y.cpp", 9);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nAssertion failed!\nFunction: g\nFile: y.cpp\nLine: 9\nCondition: a > 0\nMessage: bad a\n");
}

TEST(UtxLogReceiverFlash, TwoSlotsAreSharedAndAFreedSlotIsReused) {
    ScratchDir dir;
    const auto p1 = dir.path / "one.log", p2 = dir.path / "two.log", p3 = dir.path / "three.log";
    utx::LogReceiverFlash a, b, c;
    EXPECT_TRUE(c.close());  // closed: nothing to do
    c.flush();               // no file: no slot touched
    EXPECT_EQ(utx::fid[0], nullptr);

    ASSERT_TRUE(a.open(p1.c_str()));
    ASSERT_TRUE(b.open(p2.c_str()));
    // Slot numbers start at 1 and slot s uses fid[s - 1]; 0 means that no slot is held.
    EXPECT_EQ(a.slot(), 1);
    EXPECT_EQ(b.slot(), 2);
    FILE* first = utx::fid[0];
    EXPECT_TRUE(a.open(p3.c_str()));  // already open: keeps its file
    EXPECT_EQ(utx::fid[0], first);
    EXPECT_FALSE(std::filesystem::exists(p3));

    // Both slots are taken, so a third receiver is refused and gets no number.
    EXPECT_FALSE(c.open(p3.c_str()));
    EXPECT_EQ(c.slot(), 0);

    a << "hello "
      << "world";
    // Eleven characters are too few to trigger a write, so they stay in the buffer until close
    // puts them in the file.
    EXPECT_EQ(std::string(a.buffer().buffer), "hello world");
    EXPECT_TRUE(a.close());
    EXPECT_EQ(utx::fid[0], nullptr);
    EXPECT_EQ(readLog(p1), "hello world");

    ASSERT_TRUE(c.open(p3.c_str()));
    EXPECT_EQ(c.slot(), 1);
    utx::LogReceiverFlash::buffer_t extra;
    extra.append("sent ");
    c.send(extra);
    c << "flushed";
    c.flush();
    // The file is read while still open: flush must have carried the text through to the file,
    // behind what send wrote.
    EXPECT_EQ(readLog(p3), "sent flushed");
    EXPECT_EQ(c.buffer().where_, 0);
    EXPECT_TRUE(c.close());
    EXPECT_TRUE(b.close());
    EXPECT_EQ(utx::fid[1], nullptr);
}

TEST(UtxLogReceiverFlash, AFailedOpenKeepsItsSlotNamedButNeverWritesThere) {
    ScratchDir dir;
    utx::LogReceiverFlash bad, good;
    EXPECT_FALSE(bad.open((dir.path / "missing" / "x.log").c_str()));
    EXPECT_EQ(bad.slot(), 1);
    EXPECT_EQ(utx::fid[0], nullptr);
    const auto p = dir.path / "good.log";
    ASSERT_TRUE(good.open(p.c_str()));
    // The failed receiver still names slot 1, yet its entry is null and counts as free, so both
    // objects now carry the same number. The flush of bad must therefore not go by the slot number
    // alone, or "stray" would land in good's file.
    EXPECT_EQ(good.slot(), 1);
    bad << "stray";
    bad.flush();
    EXPECT_TRUE(good.close());
    EXPECT_EQ(readLog(p), "");
}

TEST(UtxLogReceiverFlash, TheDestructorWritesTheRestAndFreesTheSlot) {
    ScratchDir dir;
    const auto p = dir.path / "d.log";
    {
        utx::LogReceiverFlash r;
        ASSERT_TRUE(r.open(p.c_str()));
        r << "kept";
    }
    // Leaving the inner scope ran the destructor with no explicit flush or close.
    EXPECT_EQ(utx::fid[0], nullptr);
    EXPECT_EQ(readLog(p), "kept");
    // Long text goes out once the buffer holds 448 characters.
    const auto q = dir.path / "long.log";
    utx::LogReceiverFlash r;
    ASSERT_TRUE(r.open(q.c_str()));
    const std::string chunk(100, 'a');
    for (int i = 0; i < 5; ++i) {
        r << chunk.c_str();
    }
    // Four chunks make 400 characters and stay buffered; the fifth brings 500, passes 448 and
    // empties the buffer, so the file holds everything before close.
    EXPECT_EQ(r.buffer().where_, 0);
    EXPECT_EQ(readLog(q).size(), 500u);
    r.close();
}

// What stands at the log's name is never written through: a link or a second name of a file
// elsewhere leaves that file as it was, a FIFO is set aside without a wait, and the log is a new
// file of its own.
TEST(UtxLogReceiverFlash, WhatStandsAtTheNameIsNeverWrittenThrough) {
    ScratchDir dir;
    const auto outside = dir.path / "outside.txt";
    const auto log = dir.path / "log.txt";
    const struct {
        const char* shape;
        void (*plant)(const std::filesystem::path& outside, const std::filesystem::path& log);
    } shapes[] = {
        {"a symbolic link", [](const auto& o, const auto& l) { std::filesystem::create_symlink(o, l); }},
        {"a hard link", [](const auto& o, const auto& l) { std::filesystem::create_hard_link(o, l); }},
        {"a FIFO", [](const auto&, const auto& l) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); }},
    };
    for (const auto& c : shapes) {
        // remove deletes a link itself, not its target. Clearing both names gives each shape the
        // same start.
        std::filesystem::remove(log);
        std::filesystem::remove(std::filesystem::path(log.string() + ".damaged"));
        { std::ofstream(outside) << "keep me"; }
        // The outside file must exist by now, since a hard link needs a target. The FIFO has no
        // reader, so a blocking open for writing would hang here.
        c.plant(outside, log);
        utx::LogReceiverFlash r;
        ASSERT_TRUE(r.open(log.c_str())) << c.shape;
        r << "new";
        EXPECT_TRUE(r.close());
        EXPECT_EQ(readLog(outside), "keep me") << c.shape;
        // symlink_status does not follow links; a plain status check would also accept a link to a
        // regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log))) << c.shape;
        EXPECT_EQ(readLog(log), "new") << c.shape;
    }
}
