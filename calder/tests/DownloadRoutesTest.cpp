// Downloads: the registry of one-time URLs, what a download may name, file and archive streaming
// over a real connection (framing, flat blocks, cut transfers), and the download and log archive
// routes of the HTTP server with their rights.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/regex.hpp>
#include <rapidjson/document.h>

#include "ArchiveServer.h"
#include "CHTTPInterface.h"
#include "CHTTPManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "DownloadRoutes.h"
#include "FakeTerminal.h"
#include "FileServer.h"
#include "HttpManagerUnderTest.h"
#include "HttpResponse.h"
#include "LogCapture.h"
#include "QuietLink.h"
#include "SettingsFile.h"
#include "SocketHarness.h"
#include "TemplateManager/TemplateManager.h"
#include "TestSupport.h"
#include "UserManagement.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Record = CHTTPManager::TemporaryDownloadAPI;

// Named: the unity build joins this file with others that have helpers of the same names.
namespace download_test {

// Holds as much of one response as arrived. If the connection ends before a whole head is in,
// status stays 0 and complete stays false, so a test can tell a cut transfer from an error reply.
struct Reply {
    int status = 0;
    std::string head;
    std::string body;  // de-chunked when chunked
    bool complete = false;  // chunked: the terminating chunk came; plain: Content-Length bytes came
    std::string raw;        // everything after the head, as it came
};

// Reads a reply from a connection until it is complete or the connection ends (60 s at most).
Reply readReply(boost::asio::ip::tcp::socket& socket) {
    Reply reply;
    std::string in;
    char buffer[65536];
    // Starts over from the first byte on each call and returns false while more bytes are needed,
    // so how the reply was split over the reads makes no difference.
    const auto parse = [&] {
        const auto end = in.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        // Keeps the line end of the last header, so a test can search for any header line together
        // with its \r\n.
        reply.head = in.substr(0, end + 2);
        // In "HTTP/1.1 200 OK" the version takes eight characters and a space follows, so the
        // three digits start at index 9.
        reply.status = std::stoi(reply.head.substr(9, 3));
        std::string rest = in.substr(end + 4);
        reply.raw = rest;
        static const boost::regex length("Content-Length: (\\d+)", boost::regex::icase);
        boost::smatch m;
        if (reply.head.find("Transfer-Encoding: chunked") == std::string::npos) {
            // Without a Content-Length, n is 0 and the reply counts as complete as soon as its
            // head is in.
            const std::size_t n = boost::regex_search(reply.head, m, length) ? std::stoul(m[1]) : 0;
            reply.body = rest.substr(0, n);
            return reply.complete = rest.size() >= n;
        }
        // An earlier call may have decoded some chunks already; without clearing, they would be in
        // the body twice.
        reply.body.clear();
        std::size_t at = 0;
        while (true) {
            const auto line = rest.find("\r\n", at);
            if (line == std::string::npos) return false;
            // The size line is hexadecimal: "8000" stands for 32768 bytes of data.
            const std::size_t size = std::stoul(rest.substr(at, line - at), nullptr, 16);
            // A chunk counts only once its data and the \r\n after it are in. The closing
            // "0\r\n\r\n" passes the same test: with at = 0 and line = 1 it needs 1 + 2 + 0 + 2 =
            // 5 bytes, so the empty last line has to arrive as well.
            if (rest.size() < line + 2 + size + 2) return false;
            if (size == 0) return reply.complete = true;
            reply.body += rest.substr(line + 2, size);
            at = line + 2 + size + 2;
        }
    };
    // Parses before the first read and after each later one, so the loop ends without waiting for
    // the server to close once the reply is whole.
    while (!parse()) {
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
        // With a receive time-out set, a signal interrupts the read even when nothing handles it
        // (the SIGCHLD of a program the server ran): read again.
        if (ec == boost::asio::error::interrupted) continue;
        // The end of the connection arrives here as an error too. What was parsed so far is
        // returned, with complete still false.
        if (ec) break;
        in.append(buffer, n);
    }
    return reply;
}

// The socket uses the caller's io_context, which must outlive it. The context is never run,
// because the helpers here make synchronous calls only.
boost::asio::ip::tcp::socket connectTo(boost::asio::io_context& io, unsigned short port) {
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return socket;
}

// One request on a fresh connection, closed by the server after the reply.
Reply fetch(unsigned short port, const std::string& method, const std::string& path, const std::string& session,
            const std::string& body = {}) {
    boost::asio::io_context io;
    auto socket = connectTo(io, port);
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // An empty session sends no cookie at all, which is how the tests make a request without a
    // session.
    if (!session.empty()) request += "Cookie: User=token:" + session + "\r\n";
    // The length is sent even when it is 0, so the server knows where the request ends without
    // waiting for more.
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    boost::asio::write(socket, boost::asio::buffer(request));
    return readReply(socket);
}

// The members of a zip archive by name; "!" holds the reader's error, if any.
std::map<std::string, std::string> unzip(const std::string& bytes, const std::string& passphrase = {}) {
    std::map<std::string, std::string> out;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    // With no passphrase given, an encrypted member fails to read and shows up as "!", which the
    // tests use to prove that an archive is encrypted.
    if (!passphrase.empty()) archive_read_add_passphrase(a, passphrase.c_str());
    if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
        // The error text belongs to the archive object, so it is copied into the map before the
        // object is freed.
        out["!"] = archive_error_string(a);
        archive_read_free(a);
        return out;
    }
    archive_entry* entry = nullptr;
    int r = ARCHIVE_OK;
    while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK) {
        std::string data;
        char block[8192];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, block, sizeof block)) > 0) data.append(block, static_cast<std::size_t>(n));
        // A member that fails midway is still stored below with the data read so far. A caller
        // that expects a failure therefore looks for "!" and not for a missing name.
        if (n < 0) out["!"] = archive_error_string(a);
        // The map keeps one member for each name: if the archive held the same name twice, the
        // later one would replace the earlier.
        out[archive_entry_pathname(entry)] = data;
    }
    // Running into the end of the archive is the normal way out of the loop; any other result
    // means that the archive is damaged or cut.
    if (r != ARCHIVE_EOF) out["!"] = archive_error_string(a);
    archive_read_free(a);
    return out;
}

// The same seed gives the same bytes on each run. Random data hardly compresses, so an archive of
// it stays about as large as its input, which the test of a cut archive relies on.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(gen());
    return out;
}

// The replies are compared as whole strings, so the order of the members and the code written as a
// string are part of what is checked. The details go in unescaped and must not hold a quote or a
// backslash.
std::string errorBody(int code, const std::string& details) {
    return "[{\"message\":\"Cannot satisfy the request\",\"details\":\"" + details + "\",\"code\":\"" +
           std::to_string(code) + "\"}]";
}

// Polls every 10 ms and gives up with false after 60 s. The condition is tested first, so one that
// holds already costs no sleep. It runs on the calling thread and must take any lock it needs
// itself.
bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A board root with media_flash (/mnt/flash) and the default medium (/tmp), the log folders,
// settings as the text gives them, and the HTTP server of a Dispatcher in front, with an
// administrator's session "ADM" and a user's session "USR".
class Downloads : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root is shared by the whole process; the old one is kept so that TearDown can put it
        // back for other tests.
        oldRoot = platform::rootDir();
        // Resolved first, so that the paths the tests build from root contain no link of the
        // temporary folder's own location.
        root = fs::canonical(dir.path()).string();
        platform::setRootDirForTesting(root);
        for (const char* d : {"tmp/f/sub", "tmp/empty", "mnt/flash", "etc", "log/calder/old", "syslog/deep"})
            fs::create_directories(root + "/" + d);
        testsupport::writeFile(root + "/tmp/media_flash", "/mnt/flash\n");
        ::chmod((root + "/tmp/media_flash").c_str(), 0644);
        testsupport::writeFile(root + "/etc/passwd", "secret");
        testsupport::writeFile(root + "/tmp/f/a.log", "A-log");
        // 70000 bytes are more than two blocks of 32768, so sending this file takes several steps.
        testsupport::writeFile(root + "/tmp/f/b.log", randomBytes(70000, 1));
        testsupport::writeFile(root + "/tmp/f/sub/c.log", "C");
        // These links lie inside the medium but lead out of it, one to a folder and one to a file.
        // The tests expect them to be refused when named and left out when met inside a folder.
        fs::create_symlink(root + "/etc", root + "/tmp/f/etc");
        fs::create_symlink(root + "/etc/passwd", root + "/tmp/f/passwd");
        fs::create_symlink(root + "/etc", root + "/tmp/etclink");
        UserManagement::instance()->registerSession("ADM");
        UserManagement::instance()->registerSession("USR", "user");
    }
    // The extra text lands inside the [log] section, so its first lines are log settings; it may
    // then open sections of its own. Port 0 lets the system pick a free port, which is why the
    // tests ask for boundPort().
    void start(const std::string& extra = {}) {
        settings.load(dir / "calder.conf", "[log]\nfile_path = " + root + "/log/calder/calder.log\n" + extra +
                                               "[service]\nhttp_port = 0\n[params]\nadmin_password = x\n[files]\n"
                                               "password_location = " + (dir / "password") + "\n");
        testsupport::writeFile(dir / "password", "0123456789abcdef0123456789abcdef");
        // A failed ASSERT leaves only this function and not the test that called it; http and
        // dispatcher are then still null.
        ASSERT_TRUE(server.start());
        http = server.http.get();
        dispatcher = server.dispatcher.get();
    }
    void TearDown() override {
        // The server stops first, so that no request is being handled while the sessions and the
        // root change under it.
        server.stop();
        UserManagement::instance()->clear();
        platform::setRootDirForTesting(oldRoot);
    }
    // POST then GET: the GET's reply.
    Reply download(const std::string& path, const std::string& body, const std::string& session = "ADM") {
        // The POST only asks for the URL; the content comes with the GET below, made with the same
        // session.
        const Reply posted = fetch(http->boundPort(), "POST", "/download/" + path, session, body);
        EXPECT_EQ(posted.status, 200) << posted.body;
        // A refused POST is returned as the reply, so the caller sees its status and body and no
        // GET is made.
        if (posted.status != 200) return posted;
        // The answer is a JSON string, so the quotes at both ends are cut off. The URL is kept for
        // tests that use it a second time.
        lastUrl = posted.body.substr(1, posted.body.size() - 2);
        return fetch(http->boundPort(), "GET", lastUrl, session);
    }

    // Declared before the server and so destroyed after it: the folder outlives whatever the
    // server still has open in it.
    testsupport::TempDir dir{"calderdownload"};
    std::string root, oldRoot, lastUrl;
    SettingsFile settings;
    HttpManagerUnderTest server;
    // Borrowed from the server, which owns both objects; null until start() has succeeded.
    CHTTPManager* http = nullptr;
    Dispatcher* dispatcher = nullptr;
};

TEST(TemporaryDownloads, IdsAreRandomAndACollisionIsDrawnAgain) {
    LogCapture log;
    CHTTPManager manager(nullptr);
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        auto record = std::make_shared<Record>();
        record->path = "default/f";  // the same request each time
        ASSERT_TRUE(manager.addTemporaryAPI(record));
        // 32 hexadecimal digits are 128 bits, so a repeat among the 50 ids is not to be expected
        // by chance.
        EXPECT_TRUE(boost::regex_match(record->id, boost::regex("[0-9a-f]{32}"))) << record->id;
        ids.insert(record->id);
    }
    EXPECT_EQ(ids.size(), 50u);

    // A taken id is drawn again; ten taken ids refuse the record.
    std::vector<std::string> draws = {"a", "a", "b"};
    // Gives out a, a, b and then a for ever. The first record takes "a"; the second draws "a",
    // finds it taken and gets "b"; the third draws nothing but the taken "a" until it is refused.
    manager.newId = [&] {
        std::string next = draws.empty() ? "a" : draws.front();
        if (!draws.empty()) draws.erase(draws.begin());
        return next;
    };
    auto first = std::make_shared<Record>(), second = std::make_shared<Record>(), third = std::make_shared<Record>();
    EXPECT_TRUE(manager.addTemporaryAPI(first));
    EXPECT_TRUE(manager.addTemporaryAPI(second));
    EXPECT_EQ(first->id, "a");
    EXPECT_EQ(second->id, "b");
    // Checked before the third record is added, because its failed draws are for the same id and
    // could add more of these log lines.
    EXPECT_EQ(log.count("Temporary API retry: a"), 1);
    EXPECT_FALSE(manager.addTemporaryAPI(third));
    // A refused record gets no creation time, so it can't be mistaken for one that is registered.
    EXPECT_FALSE(third->created.has_value());
    // The 50 records of the loop plus "a" and "b"; the refused one left nothing behind.
    EXPECT_EQ(manager.temporaryApiCount(), 52u);
}

TEST(TemporaryDownloads, ExpireAt301SecondsAndAreUsedOnce) {
    CHTTPManager manager(nullptr);
    auto now = std::chrono::system_clock::now();
    // The clock reads the local variable by reference, so moving now is enough to age the records
    // without any waiting.
    manager.clock = [&] { return now; };
    // The time runs on from row to row, but each record is added at the start of its own row, so
    // its age is just the number given. At 300 s it survives the cleaning, at 301 s it does not.
    for (const auto& [age, kept] : {std::pair{300s, true}, {301s, false}, {302s, false}}) {
        auto record = std::make_shared<Record>();
        ASSERT_TRUE(manager.addTemporaryAPI(record));
        now += age;
        manager.cleanTemporaryAPI();
        std::shared_ptr<Record> out;
        EXPECT_EQ(manager.removeTemporaryAPI(record->id, out), kept) << age.count();
        // When the id is unknown, the record handed in must not turn up in out.
        EXPECT_EQ(out == record, kept);
        // Fails in all rows: either the call above took the record out, or the cleaning had
        // already removed it.
        EXPECT_FALSE(manager.removeTemporaryAPI(record->id, out));  // used up
    }
}

TEST_F(Downloads, PathListsNameEntriesOfTheTargetFolder) {
    start();
    const std::string f = root + "/tmp/f/";
    // The rows give the raw request body. An error does not always mean an empty list: for
    // [\"..\", \"a.log\"] the good entry is returned beside the error, so a caller has to look at
    // the errors and not at the list alone.
    struct Row {
        const char* body;
        std::vector<std::string> list;
        std::string details;  // of the first error record; empty: none
    } rows[] = {
        {R"("a.log")", {f + "a.log"}, ""},
        {R"(["a.log"])", {f + "a.log"}, ""},
        {R"(["a.log","sub"])", {f + "a.log", f + "sub"}, ""},
        {R"([])", {}, "Invalid parameters: json element is not a string or array of strings"},
        {R"({"a":"a.log"})", {}, "Invalid parameters: json element is not a string or array of strings"},
        {R"(7)", {}, "Invalid parameters: json element is not a string or array of strings"},
        {R"("a.log" x)", {}, "Invalid parameters: json element is not a string or array of strings"},
        {R"(["a.log",1])", {}, "Invalid parameters: json element is not a string"},
        {R"(["sub/c.log"])", {}, "Invalid parameters: json element contains a parent path"},
        {R"(["..", "a.log"])", {f + "a.log"}, "Invalid parameters: invalid field .."},
        {R"(["none.log"])", {}, "Path not exists: default/f/none.log"},
        // Links out of the medium: to a folder and to a file.
        {R"(["etc"])", {}, "Invalid file requested"},
        {R"(["passwd"])", {}, "Invalid file requested"},
    };
    for (const auto& row : rows) {
        ErrorStructVector errors;
        const auto list = CHTTPManager::getPathList("default/f", row.body, errors);
        std::vector<std::string> got;
        for (const auto& p : list) got.push_back(p.string());
        EXPECT_EQ(got, row.list) << row.body;
        // Only the first error is compared; when there is none, an empty string stands in, which
        // matches the rows without details.
        EXPECT_EQ(errors.empty() ? std::string() : errors.front().details, row.details) << row.body;
    }
}

TEST_F(Downloads, AFolderIsZippedUnlessOneFileIsNamed) {
    start();
    const fs::path f = root + "/tmp/f";
    // A folder is zipped when the list is empty, names a folder or has several entries, and sent
    // plain when the list is one file. If the path is itself a file, the list makes no difference,
    // and a missing path gives false, so this answer does not tell whether the path exists.
    struct Row {
        fs::path path;
        std::list<fs::path> list;
        bool zip;
    } rows[] = {
        {f, {}, true},
        {f, {f / "a.log"}, false},
        {f, {f / "sub"}, true},
        {f, {f / "a.log", f / "b.log"}, true},
        {f / "a.log", {f / "a.log", f / "b.log"}, false},
        {f / "none", {}, false},
    };
    for (const auto& row : rows) EXPECT_EQ(CHTTPManager::shallUseZip(row.path, row.list), row.zip) << row.path;
}

TEST_F(Downloads, ArchiveEntryNamesAndCompressionLevel) {
    start();
    // The slash at the end of the base matters: with /media/sd/logs the entry keeps its folder and
    // becomes 2024/a.log, with /media/sd/logs/ it is only a.log. With an empty base the path stays
    // as it is.
    struct Name {
        const char* base;
        const char* file;
        const char* name;
    } names[] = {
        {"/media/sd/logs", "/media/sd/logs/2024/a.log", "2024/a.log"},
        {"/media/sd/logs/", "/media/sd/logs/2024/a.log", "a.log"},
        {"", "x/a.log", "x/a.log"},
    };
    for (const auto& n : names) EXPECT_EQ(ArchiveServer::entryName(n.base, n.file), n.name) << n.base;

    // Given directly: files by the rule, an empty folder by its last element, a link excluded;
    // met inside a folder: links skipped.
    const fs::path f = root + "/tmp/f";
    // No response is needed, because only the list of entries is looked at and nothing is sent.
    // The file a.log is reached twice, by its own name and through its folder, and both entries
    // stay.
    ArchiveServer archive(root + "/tmp", {f / "a.log", root + "/tmp/empty", f / "passwd", f}, nullptr, true, "");
    std::vector<std::string> entries = archive.entries();
    // The two given directly keep the order in which they were given. The rest come from walking a
    // folder, where the order is up to the file system, so only they are sorted.
    std::sort(entries.begin() + 2, entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"f/a.log", "empty", "f/a.log", "f/b.log", "f/sub/c.log"}));

    // An absent level means 0, and values outside 0 to 9 are moved to the nearer end: 12 becomes 9
    // and -3 becomes 0.
    for (const auto& [level, option] : {std::pair<const char*, const char*>{nullptr, "zip:compression-level=0"},
                                        {"6", "zip:compression-level=6"},
                                        {"12", "zip:compression-level=9"},
                                        {"-3", "zip:compression-level=0"}}) {
        // The Configurator is shared by the whole process, so the value of the previous row has to
        // go before the next one is tried. This also drops what start() loaded, so nothing after
        // it may count on those settings.
        Configurator::instance().clear();
        if (level) Configurator::instance().set_conf_value("archiver.compression_level", level);
        EXPECT_EQ(ArchiveServer::compressionOption(), option);
    }
    // The pause after each block: the shipped 100 us when absent, bounded to 0 to 100 ms.
    for (const auto& [pause, us] : {std::pair<const char*, long>{nullptr, 100},
                                    {"0", 0},
                                    {"250", 250},
                                    {"-5", 0},
                                    {"999999", 100000}}) {
        Configurator::instance().clear();
        if (pause)
            Configurator::instance().set_conf_value("archiver.block_pause_us", pause);
        EXPECT_EQ(downloadBlockPause().count(), us) << (pause ? pause : "absent");
        // A new FileServer takes the setting over when it is made, with the same default and the
        // same bounds.
        EXPECT_EQ(FileServer().pause.count(), us);
    }
    // Leaves no pause setting behind for the tests that run after this one.
    Configurator::instance().clear();
}

// A file or an archive streamed on a connection of its own.
class Streaming : public ::testing::Test {
  protected:
    // The reply once the transfer has let its response go: nothing is left in flight.
    Reply serve(const std::function<void(const std::shared_ptr<HttpResponse>&)>& start) {
        // The handler runs on a thread of the server while the test thread waits, so made and
        // started are touched only under this lock.
        std::mutex lock;
        // Held weakly, so that the test itself does not keep the response alive and expired()
        // tells when its last owner is gone.
        std::weak_ptr<HttpResponse> made;
        // A weak pointer that was never set counts as expired too; without this flag, the wait
        // below could end before there was any response.
        bool started = false;
        HttpHarness server([&](const std::shared_ptr<HttpSession>& session) {
            auto response = std::make_shared<HttpResponse>(session);
            {
                std::lock_guard<std::mutex> guard(lock);
                made = response;
                started = true;
            }
            // Called after the lock is released, so a transfer that starts right here can't hold
            // up the test thread's check.
            start(response);
        });
        boost::asio::io_context io;
        auto socket = connectTo(io, server.port());
        boost::asio::write(socket, boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
        Reply reply = readReply(socket);
        // The callbacks refer to local variables of the tests. Waiting until the response is gone
        // lets a test rename or rewrite its files afterwards without touching a running transfer.
        EXPECT_TRUE(waitFor([&] {
            std::lock_guard<std::mutex> guard(lock);
            return started && made.expired();
        }));
        return reply;
    }
    // Without a length the input carries none, as for a chunked reply, whose head announces no
    // size. Each call writes the same file, so one input has to be finished with before the next
    // is opened.
    std::shared_ptr<InputFile> open(const std::string& bytes, bool withLength) {
        const std::string path = dir / "input";
        testsupport::writeFile(path, bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        return std::make_shared<InputFile>(fd, withLength ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
    }
    testsupport::TempDir dir{"calderstream"};
};

TEST_F(Streaming, FilesInBlocksPlainAndChunked) {
    LogCapture log;
    // Exactly two blocks of 32768, so the end of the file falls on the edge of a block.
    const std::string plain = randomBytes(65536, 2);
    Reply reply = serve([&](const std::shared_ptr<HttpResponse>& r) {
        // The head is put into the response by the caller and FileServer adds only the body, so
        // its chunked flag has to agree with the header given here.
        r->append(CHTTPInterface::composeReply(200, {{"Content-Length", "65536"}}, {}));
        std::make_shared<FileServer>(false)->read_and_send(r, open(plain, true));
    });
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.body, plain);
    // The line may be logged a little after the client has the last byte, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return log.count("Transfer complete") == 1; }));

    const std::string chunked = randomBytes(40000, 3);
    reply = serve([&](const std::shared_ptr<HttpResponse>& r) {
        r->append(CHTTPInterface::composeReply(200, {{"Transfer-Encoding", "chunked"}}, {}));
        std::make_shared<FileServer>(true)->read_and_send(r, open(chunked, false));
    });
    // 40000 bytes split into 32768 (hex 8000) and 7232 (hex 1c40). The raw bytes are compared,
    // because a check of the decoded body alone would accept any other split.
    EXPECT_EQ(reply.raw, "8000\r\n" + chunked.substr(0, 32768) + "\r\n1c40\r\n" + chunked.substr(32768) + "\r\n0\r\n\r\n");
}

TEST_F(Streaming, AFileEndingBeforeItsLengthClosesTheConnection) {
    const std::string bytes = randomBytes(50000, 4);
    const Reply reply = serve([&](const std::shared_ptr<HttpResponse>& r) {
        r->append(CHTTPInterface::composeReply(200, {{"Content-Length", "90000"}}, {}));
        auto input = open(bytes, true);
        // The head promises 90000 bytes and the file has 50000. The head is already out when the
        // end is found, so closing the connection is the one way left to tell the client.
        input->length = 90000;  // the file shrank after it was measured
        std::make_shared<FileServer>(false)->read_and_send(r, input);
    });
    EXPECT_EQ(reply.status, 200);
    EXPECT_FALSE(reply.complete);  // the connection ended, not the client's patience
}

TEST_F(Streaming, ArchivesEmptyEncryptedAndCut) {
    // Builds and streams one archive with dir as the base, so the entries are named by their path
    // below it.
    const auto zipped = [&](const std::list<fs::path>& files, const std::string& passphrase) {
        return serve([&](const std::shared_ptr<HttpResponse>& r) {
            r->append(CHTTPInterface::composeReply(200, {{"Transfer-Encoding", "chunked"}}, {}));
            std::make_shared<ArchiveServer>(dir.path(), files, r, true, passphrase)->state_machine();
        });
    };
    Reply reply = zipped({}, "");
    ASSERT_TRUE(reply.complete);
    // An empty map also means that the reader reported no error: with no files to send the reply
    // is still a well-formed archive.
    EXPECT_TRUE(unzip(reply.body).empty());

    testsupport::writeFile(dir / "a.log", "first");
    const std::string big = randomBytes(300000, 5);
    testsupport::writeFile(dir / "b.bin", big);
    reply = zipped({dir / "a.log", dir / "b.bin"}, "s3cret");
    ASSERT_TRUE(reply.complete);
    EXPECT_EQ(unzip(reply.body, "s3cret"), (std::map<std::string, std::string>{{"a.log", "first"}, {"b.bin", big}}));
    EXPECT_EQ(unzip(reply.body, "wrong").count("!"), 1u);
    // The content of the small file must not be readable in the raw bytes; the names of the
    // members are not part of this check.
    EXPECT_EQ(reply.body.find("first"), std::string::npos);

    // Gone before its turn: before anything was sent the client gets the error reply, after the
    // header a broken transfer.
    reply = serve([&](const std::shared_ptr<HttpResponse>& r) {
        r->append(CHTTPInterface::composeReply(200, {{"Transfer-Encoding", "chunked"}}, {}));
        auto archive = std::make_shared<ArchiveServer>(dir.path(), std::list<fs::path>{dir / "b.bin"}, r, true, "");
        // The archive was made while the file was there, and the file goes before state_machine()
        // runs, so the failure comes when it is opened for sending.
        fs::rename(dir / "b.bin", dir / "c.bin");
        archive->state_machine();
    });
    // The 200 head was already appended but had not been sent, so the client sees only the error
    // reply.
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, errorBody(500, "Unhandled command"));
    // Puts the file back, because the next case needs it as the member that succeeds.
    fs::rename(dir / "c.bin", dir / "b.bin");
    testsupport::writeFile(dir / "a.log", "again");
    reply = serve([&](const std::shared_ptr<HttpResponse>& r) {
        r->append(CHTTPInterface::composeReply(200, {{"Transfer-Encoding", "chunked"}}, {}));
        // The order matters: b.bin goes first and is large, so the head and much data are out by
        // the time the missing a.log is reached.
        auto archive = std::make_shared<ArchiveServer>(dir.path(), std::list<fs::path>{dir / "b.bin", dir / "a.log"},
                                                       r, true, "");
        fs::remove(dir / "a.log");
        archive->state_machine();
    });
    EXPECT_EQ(reply.status, 200);
    // The status can no longer change, so the missing last chunk is what tells the client that the
    // archive is cut.
    EXPECT_FALSE(reply.complete);
    // More than one block came through, which shows that the transfer broke in the middle and not
    // at its start.
    EXPECT_GT(reply.body.size(), 32768u);
}

TEST_F(Downloads, TwoStepDownloadsOfFilesAndFolders) {
    start();
    // POST answers the URL as a JSON string; the GET sends the archive once.
    Reply reply = download("default/f", R"(["a.log","b.log"])");
    ASSERT_EQ(reply.status, 200);
    EXPECT_TRUE(boost::regex_match(lastUrl, boost::regex("/download/[0-9a-f]{32}")));
    EXPECT_NE(reply.head.find("Content-Disposition: attachment; filename=\"download.zip\"\r\n"), std::string::npos);
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(unzip(reply.body), (std::map<std::string, std::string>{
                                     {"a.log", "A-log"}, {"b.log", testsupport::readFile(root + "/tmp/f/b.log")}}));
    // The first GET used the record up, so the same URL is now as unknown as one that was never
    // given out.
    reply = fetch(http->boundPort(), "GET", lastUrl, "ADM");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, errorBody(400, "Invalid URL requested"));

    // One named file comes as itself; so does a file target, whatever the list.
    for (const auto& [path, body] : {std::pair<std::string, std::string>{"default/f", R"(["b.log"])"},
                                     {"default/f/b.log", ""}}) {
        reply = download(path, body);
        EXPECT_EQ(reply.status, 200) << path << body;
        EXPECT_NE(reply.head.find("Content-Type: application/octet-stream"), std::string::npos);
        EXPECT_NE(reply.head.find("Content-Length: 70000"), std::string::npos);
        EXPECT_NE(reply.head.find("Content-Disposition: attachment; filename=\"b.log\"\r\n"), std::string::npos);
        EXPECT_EQ(reply.body, testsupport::readFile(root + "/tmp/f/b.log"));
    }
    // A line end in a file's name never reaches the reply's head as one.
    testsupport::writeFile(root + "/tmp/f/x\r\nSet-Cookie: a", "X");
    // The escapes in the JSON text decode to a real carriage return and line feed, so the name
    // reaches the server exactly as it is on disk.
    reply = download("default/f", R"(["x\r\nSet-Cookie: a"])");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.head.find("\r\nSet-Cookie"), std::string::npos) << reply.head;
    // Both line end characters become an underscore, in the plain name and in the encoded one, so
    // the header stays on one line.
    EXPECT_NE(reply.head.find("filename=\"x__Set-Cookie: a\"; filename*=UTF-8''x__Set-Cookie%3A%20a\r\n"),
              std::string::npos)
        << reply.head;
    EXPECT_EQ(reply.body, "X");
    // Removed again, because the whole folder is counted further down and must hold three files.
    fs::remove(root + "/tmp/f/x\r\nSet-Cookie: a");
    // A name is one quoted parameter whatever it holds; other than ASCII comes as filename* too.
    struct Named {
        std::string name, list, disposition;
    };
    // In the plain name each byte outside ASCII becomes one underscore: the two letters of the
    // last row take two bytes each in UTF-8 and give four. The encoded form keeps the bytes as
    // %C3%A4 and %C3%9F.
    for (const auto& [name, list, disposition] : std::vector<Named>{
             {"a b;c=d.log", R"(["a b;c=d.log"])", R"(attachment; filename="a b;c=d.log")"},
             {"q\"\\.log", R"(["q\"\\.log"])", R"(attachment; filename="q\"\\.log")"},
             {"m\u00e4\u00df.log", "[\"m\u00e4\u00df.log\"]",
              R"(attachment; filename="m____.log"; filename*=UTF-8''m%C3%A4%C3%9F.log)"}}) {
        testsupport::writeFile(root + "/tmp/f/" + name, "N");
        reply = download("default/f", list);
        EXPECT_EQ(reply.status, 200) << name;
        EXPECT_NE(reply.head.find("\r\nContent-Disposition: " + disposition + "\r\n"), std::string::npos)
            << reply.head;
        fs::remove(root + "/tmp/f/" + name);
    }
    // A folder without a list, or with an empty one, is the whole folder. A listed folder: all of
    // it, the links inside left out; below the medium's root too.
    for (const char* none : {"", "[]", " [ ] "}) {
        reply = download("default/f", none);
        EXPECT_TRUE(reply.complete);
        auto whole = unzip(reply.body);
        // The three are a.log, b.log and sub/c.log; the two links are missing. The size is checked
        // before the lookups below, because looking up a missing name would add it to the map.
        EXPECT_EQ(whole.size(), 3u) << "body '" << none << "'";
        EXPECT_EQ(whole["a.log"], "A-log");
        EXPECT_EQ(whole["sub/c.log"], "C");
    }
    // Named from the folder above, the same files carry the folder in their names: f/a.log, where
    // the download of the folder itself gave a.log.
    reply = download("default", R"(["f"])");
    auto members = unzip(reply.body);
    EXPECT_EQ(members.size(), 3u);
    EXPECT_EQ(members["f/a.log"], "A-log");
    EXPECT_EQ(members["f/sub/c.log"], "C");
    EXPECT_EQ(members.count("f/b.log"), 1u);
    // A space in the URL.
    fs::create_directories(root + "/tmp/some folder");
    testsupport::writeFile(root + "/tmp/some folder/x.txt", "X");
    reply = download("default/some%20folder", R"("x.txt")");
    EXPECT_EQ(reply.body, "X");
}

TEST_F(Downloads, RefusalsOfTargetsAndRights) {
    start();
    struct Row {
        std::string path, body;
        int status;
        std::string details;
    } rows[] = {
        {"default/etclink", "", 400, "Invalid file requested"},  // a link out of the medium
        {"default/f/passwd", "", 400, "Invalid file requested"},
        {"default/f", R"(["etc"])", 400, "Invalid file requested"},
        {"default/f", R"(["sub/c.log"])", 400, "Invalid parameters: json element contains a parent path"},
        {"default/../etc/passwd", "", 400, "Invalid parameters: invalid field .."},
        {"media_sd/x", "", 400, "Invalid parameters: mount point not available"},
        {"etc/passwd", "", 400, "Invalid parameters: path should start with mountpoint"},
        {"default/none", "", 400, "File not found"},
        {"default/f", "null", 400, "Invalid parameters: json element is not a string or array of strings"},
        {"default/f", "[1]", 400, "Invalid parameters: json element is not a string"},
        {"default/f", R"(["none"])", 400, "Path not exists: default/f/none"},
    };
    // Refused when the URL is asked for, not when it is used.
    for (const auto& row : rows) {
        // Uses fetch and not download(), because the POST itself is meant to fail here, and
        // download() would report that as a test failure.
        const Reply reply = fetch(http->boundPort(), "POST", "/download/" + row.path, "ADM", row.body);
        EXPECT_EQ(reply.status, row.status) << row.path;
        EXPECT_EQ(reply.body, errorBody(row.status, row.details)) << row.path;
    }
    // None of the refused requests may leave a record behind that a later GET could use.
    EXPECT_EQ(http->temporaryApiCount(), 0u);
    // The id has the right form but was never given out; it gets the same answer as a URL already
    // used.
    EXPECT_EQ(fetch(http->boundPort(), "GET", "/download/0123456789abcdef0123456789abcdef", "ADM").body,
              errorBody(400, "Invalid URL requested"));

    // A user may ask for a URL, but use it only while downloads are open to users; a guest or a
    // request without a session not at all.
    Reply reply = download("default/f/a.log", "", "USR");
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, errorBody(401, "Invalid permission for: file request"));
    // Set on the running server: the right is looked up when a URL is used, so no restart is
    // needed.
    dispatcher->downloadEnabled = true;
    EXPECT_EQ(download("default/f/a.log", "", "USR").body, "A-log");
    EXPECT_EQ(fetch(http->boundPort(), "POST", "/download/default/f", "").status, 401);
    EXPECT_EQ(fetch(http->boundPort(), "GET", "/download/calderlog", "").status, 401);
}

TEST_F(Downloads, RecordsNeverUsedExpireAtTheNextRequest) {
    start();
    auto now = std::chrono::system_clock::now();
    // Replaces the clock of the running server. The variable changes only between requests, each
    // of which is finished when fetch returns.
    http->clock = [&] { return now; };
    // Each POST leaves a record; the URLs are thrown away, so only expiry can remove them.
    for (int i = 0; i < 3; ++i) fetch(http->boundPort(), "POST", "/download/default/f", "ADM");
    EXPECT_EQ(http->temporaryApiCount(), 3u);
    now += 301s;
    EXPECT_EQ(fetch(http->boundPort(), "POST", "/download/default/f", "ADM").status, 200);
    // The last POST cleared out the three old records and added its own, so one is left and not
    // four.
    EXPECT_EQ(http->temporaryApiCount(), 1u);
}

TEST_F(Downloads, LogArchives) {
    const std::string log = root + "/log/calder/";
    // Each file holds its own name, so a mix-up of contents would show. The activity log archive
    // takes the first two; a number after the extension, another name or a subfolder keeps a file
    // out.
    for (const char* name : {"calder.log", "calder-1.log", "calder.log.1", "other.log", "old/calder.log"})
        testsupport::writeFile(log + name, name);
    const std::string sys = root + "/syslog/";
    // The system log archive does look into subfolders and accepts a number after the extension,
    // but of one digit here: Application.log.3 is in and Application.log.10 is not. The file
    // kernel.log doesn't match by name.
    for (const char* name : {"Application.log", "Application.log.3", "Application.log.10", "deep/Application2.log",
                             "kernel.log"})
        testsupport::writeFile(sys + name, name);

    platform::RecordingCommandRunner commands;
    // The recorder answers in place of the real program, so the expected text does not depend on
    // the disks of the machine running the test.
    commands.setAnswer("df", 0, "Filesystem Size\n/dev/root 1G\n");
    platform::setCommandRunner(&commands);
    // Plays the terminal's side of the login and then answers one query. Each step waits for the
    // client's text before it sends, so a change in the order of the client's commands would stall
    // it.
    FakeTerminal terminal([](FakeConnection& c, int) {
        c.send("Login: ");
        c.readUntil("\r\n");
        // Drops the text of the login, so that the next wait looks only at what comes after it.
        c.received.clear();
        c.send("Password: ");
        c.readUntil("pw\r\n");
        c.send("RE019%Logged in on /dev/tcp/a%\r\n");
        c.readUntil("%end /%\r\n");
        c.send("RE00C%rcvinfo%/:on\r\n");
        c.readFor(200ms);
    });
    // The terminal has to exist by now, since its port goes into the settings. The first two lines
    // belong to [log], where start() puts them; [tolk] then opens its own section.
    start("system_log_dir = " + sys + "\nsystem_log_passwd = p4ss\n[tolk]\nport = " + std::to_string(terminal.port) +
          "\npasswd = pw\n");

    Reply reply = fetch(http->boundPort(), "GET", "/download/calderlog", "ADM");
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.head.find("Content-Disposition: attachment; filename=\"activity-log.zip\"\r\n"), std::string::npos);
    EXPECT_EQ(unzip(reply.body), (std::map<std::string, std::string>{{"calder.log", "calder.log"},
                                                                      {"calder-1.log", "calder-1.log"}}));

    reply = fetch(http->boundPort(), "GET", "/download/systemlog", "ADM");
    ASSERT_EQ(reply.status, 200);
    EXPECT_NE(reply.head.find("filename=\"stellanquor--log.zip\""), std::string::npos);
    auto members = unzip(reply.body, "p4ss");
    ASSERT_EQ(members.count("ReceiverInfo.log"), 1u);
    // This member has no file in the log folder: it is the terminal's answer followed directly by
    // the output of df.
    EXPECT_EQ(members["ReceiverInfo.log"], "RE00C%rcvinfo%/:on\r\nFilesystem Size\n/dev/root 1G\n");
    // Taken out so that the rest can be compared as a whole with the files written above.
    members.erase("ReceiverInfo.log");
    EXPECT_EQ(members, (std::map<std::string, std::string>{{"Application.log", "Application.log"},
                                                           {"Application.log.3", "Application.log.3"},
                                                           {"deep/Application2.log", "deep/Application2.log"}}));
    EXPECT_EQ(unzip(reply.body).count("!"), 1u);  // no member opens without the passphrase
    EXPECT_EQ(commands.commands(), std::vector<std::string>{"'df' '-h'"});
    // The recorder is a local variable, so the pointer to it must be withdrawn before the test
    // ends.
    platform::setCommandRunner(nullptr);

    // Without its passphrase the archive is refused.
    Configurator::instance().set_conf_value("log.system_log_passwd", "");
    reply = fetch(http->boundPort(), "GET", "/download/systemlog", "ADM");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, errorBody(400, "system log passphrase not set"));

    // The unit's own passphrase: drawn at the first start, owner only, kept by every later one.
    const std::string phraseFile = root + "/config/calder/system_log.passphrase";
    Configurator::instance().set_conf_value("files.system_log_passphrase", phraseFile);
    Configurator::instance().addSystemLogPassphrase();
    std::string phrase = testsupport::readFile(phraseFile);
    // 32 characters and a line end; the line end is cut off below because it is not part of the
    // passphrase.
    ASSERT_EQ(phrase.size(), 33u) << phrase;
    phrase.pop_back();
    struct stat st {};
    ASSERT_EQ(::stat(phraseFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second call finds the file and must leave it as it is, or the passphrase already handed to
    // the unit's owner would stop working.
    Configurator::instance().addSystemLogPassphrase();
    EXPECT_EQ(testsupport::readFile(phraseFile), phrase + "\n");
    reply = fetch(http->boundPort(), "GET", "/download/systemlog", "ADM");
    ASSERT_EQ(reply.status, 200);
    // The drawn passphrase now opens the archive, and the check below shows that the earlier p4ss
    // no longer does.
    EXPECT_EQ(unzip(reply.body, phrase)["Application.log"], "Application.log");
    EXPECT_EQ(unzip(reply.body, "p4ss").count("!"), 1u);
    // Another unit draws another.
    std::filesystem::remove(phraseFile);
    // With the file gone the call draws afresh. The new phrase has to differ, so it can't be a
    // fixed value or one derived from the path.
    Configurator::instance().addSystemLogPassphrase();
    EXPECT_NE(testsupport::readFile(phraseFile), phrase + "\n");
}

TEST_F(Downloads, NoSystemLogRouteWithoutItsFolder) {
    // The folder does not exist, so there is no route of that name and "systemlog" is looked up
    // like the id of a one-time URL, which fails.
    start("system_log_dir = " + root + "/nowhere\n");
    // The path falls to the temporary URLs.
    EXPECT_EQ(fetch(http->boundPort(), "GET", "/download/systemlog", "ADM").body,
              errorBody(400, "Invalid URL requested"));
}

}  // namespace download_test
