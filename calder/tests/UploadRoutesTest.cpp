// The upload routes over a real connection: multipart bodies from curl and from a raw client
// (short, cut or malformed ones), the targets of the four kinds and what each refuses, and the
// radio channel file's apply request through a Dispatcher.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/regex.hpp>

#include "CHTTPManager.h"
#include "HttpManagerUnderTest.h"
#include "ClientRequest.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "FileMode.h"
#include "IRequestManager.h"
#include "LogCapture.h"
#include "QuietLink.h"
#include "SettingsFile.h"
#include "SocketHarness.h"
#include "TemplateManager/TemplateManager.h"
#include "TerminalClientRequest.h"
#include "TestSupport.h"
#include "UploadHead.h"
#include "UploadRoutes.h"
#include "UserManagement.h"
#include "platform/RootPath.h"

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using namespace std::chrono_literals;
using http_manager_consts::ERequest;

namespace {

struct Reply {
    int status = 0;
    std::string head;
    std::string body;
};

// One request of raw bytes on a fresh connection; the reply (status 0 when none came).
Reply exchange(unsigned short port, const std::string& bytes, std::size_t cutAfter = std::string::npos) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval timeout{60, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(bytes.data(), std::min(cutAfter, bytes.size())), ec);
    Reply reply;
    if (cutAfter != std::string::npos) {
        socket.close();
        return reply;
    }
    std::string in;
    // With a receive time-out set, a signal interrupts the read even when nothing handles it: read again.
    std::size_t end = 0;
    do {
        end = boost::asio::read_until(socket, boost::asio::dynamic_buffer(in), "\r\n\r\n", ec);
    } while (ec == boost::asio::error::interrupted);
    if (ec)
        return reply;
    reply.head = in.substr(0, end);
    reply.status = std::stoi(reply.head.substr(9, 3));
    static const boost::regex lengthHeader("Content-Length: (\\d+)", boost::regex::icase);
    boost::smatch m;
    std::size_t length = 0;
    if (boost::regex_search(reply.head, m, lengthHeader))
        length = std::stoul(m[1]);
    while (in.size() < end + length) {
        boost::asio::read(socket, boost::asio::dynamic_buffer(in),
                          boost::asio::transfer_exactly(end + length - in.size()), ec);
        if (ec && ec != boost::asio::error::interrupted)
            break;
    }
    reply.body = in.substr(end, length);
    return reply;
}

std::string part(const std::string& disposition, const std::string& content,
                 const std::string& boundary = "XyZ") {
    std::string body = "--" + boundary + "\r\n";
    if (!disposition.empty())
        body += "Content-Disposition: " + disposition + "\r\n";
    body += "Content-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
    return body;
}

std::string fileDisposition(const std::string& name) {
    return "form-data; name=\"file\"; filename=\"" + name + "\"";
}

// length: the Content-Length to claim (-1 the body's, -2 none); session: the cookie's token.
std::string post(const std::string& path, const std::string& body, std::string extraHead = "",
                 long long length = -1, bool contentType = true, const std::string& session = "UPL") {
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!session.empty())
        head += "Cookie: User=token:" + session + "\r\n";
    if (contentType)
        head += "Content-Type: multipart/form-data; boundary=XyZ\r\n";
    if (length != -2)
        head +=
            "Content-Length: " + std::to_string(length < 0 ? static_cast<long long>(body.size()) : length) +
            "\r\n";
    return head + extraHead + "\r\n" + body;
}

std::string errorBody(int code, const std::string& message, const std::string& details) {
    return "[{\"message\":\"" + message + "\",\"details\":\"" + details + "\",\"code\":\"" +
           std::to_string(code) + "\"}]";
}
bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

const std::string kSuccess = errorBody(200, "Success", "");
const std::string kCannot = "Cannot satisfy the request";

// Files whose name contains the text, anywhere below the folder.
int filesNamed(const fs::path& folder, const std::string& text) {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename().string().find(text) != std::string::npos)
            ++n;
    }
    return n;
}

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen());
    return out;
}

// Answers the radio channel file's apply request with the text it is given (an error list is
// sent as errors), and records the request's body.
class ModemStub : public IRequestManager {
  public:
    using IRequestManager::IRequestManager;
    bool addClientRequest(std::shared_ptr<ClientRequest> r) override {
        body = r->getJson()->body();
        url = r->getUrl(true);
        if (fail) {
            ErrorStructVector errors{
                {calder_errors::eBadRequest, "Cannot satisfy the request", "Can not apply the file"}};
            r->getInterface()->sendError(errors, url);
        } else {
            r->getInterface()->send(kSuccess, url, Permission::eptPost);
        }
        return true;
    }
    bool addClientRequest(std::shared_ptr<TerminalClientRequest>) override { return false; }
    using IRequestManager::addClientRequest;
    std::string body, url;
    bool fail = false;
};

// A board root with media_flash and media_sd mounted, the update folder and a certificate folder
// configured, a Dispatcher without a radio modem manager, and the HTTP server in front, with an
// administrator's session "UPL" and a user's session "USR".
class Uploads : public ::testing::Test {
  protected:
    void SetUp() override {
        oldRoot = platform::rootDir();
        root = fs::canonical(dir.path()).string();
        platform::setRootDirForTesting(root);
        for (const char* d : {"tmp/x", "mnt/flash", "mnt/sd/logs", "etc", "fields", "templates"})
            fs::create_directories(root + "/" + d);
        marker("media_flash", "/mnt/flash\n");
        marker("media_sd", "/mnt/sd\n");
        testsupport::writeFile(root + "/etc/passwd", "keep");
        testsupport::writeFile(dir / "password", "0123456789abcdef0123456789abcdef");
        settings.load(dir / "calder.conf", "[folders]\nroot = " + root +
                                               "\nbasic_fields = fields\ntemplates = templates\n"
                                               "[files]\npassword_location = " +
                                               (dir / "password") + "\n[params]\nadmin_password = x\n");
        set("update.folder", "/tmp/calder-update");
        set("folders.ssl", "/home/root/ssl");
        UserManagement::instance()->registerSession("UPL");
        UserManagement::instance()->registerSession("USR", "user");
        set("service.http_port", "0");
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
        server.stop();
        UserManagement::instance()->clear();
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
        platform::setRootDirForTesting(oldRoot);
    }
    void marker(const std::string& name, const std::string& text) {
        const std::string path = root + "/tmp/" + name;
        testsupport::writeFile(path, text);
        ::chmod(path.c_str(), 0644);
    }
    void set(const std::string& key, const std::string& value) {
        Configurator::instance().set_conf_value(key, value);
    }
    unsigned short port() const { return server.port(); }
    Reply send(const std::string& bytes) { return exchange(port(), bytes); }
    fs::path update() const { return root + "/tmp/calder-update"; }
    fs::path ssl() const { return root + "/home/root/ssl"; }

    testsupport::TempDir dir{"calderupload"};
    std::string root, oldRoot;
    SettingsFile settings;
    HttpManagerUnderTest server;
};

TEST(UploadHead, PartHeadAndFileName) {
    const auto head = upload::parsePartHead(
        "--XyZ\r\nContent-Disposition: form-data; filename=\"a.bin\"\r\n"
        "content-type:  text/plain \r\n\r\nDATA");
    EXPECT_EQ(head.boundaryLine, 7u);
    EXPECT_EQ(head.headBytes, 80u);
    EXPECT_TRUE(head.complete);
    ASSERT_EQ(head.headers.count("Content-Type"), 1u);
    EXPECT_EQ(head.headers.find("CONTENT-TYPE")->second, "text/plain");
    EXPECT_FALSE(upload::parsePartHead("--XyZ\r\nContent-Disposition: x\r\n").complete);
    EXPECT_FALSE(upload::parsePartHead("--XyZ").complete);

    const std::pair<std::string, std::string> names[] = {
        {R"(form-data; name="file"; filename="a.bin")", "a.bin"},
        {R"(form-data; filename=plain.bin)", "plain.bin"},
        {R"(form-data; FileName = "sp ace;x.bin")", "sp ace;x.bin"},
        {R"(form-data; filename="a/b/c.bin")", "c.bin"},
        {R"(form-data; filename="a%2Fb%2Bc.bin")", "b%2Bc.bin"},  // decoded once: "a/b+c.bin" gives b+c
        {R"(form-data; filename="q\"uote")", "q\"uote"},
        {R"(form-data; filename="")", ""},
        {R"(form-data; filename=".")", ""},
        {R"(form-data; filename="x/..")", ""},
        {R"(form-data; filename="dir/")", ""},
        {R"(form-data; filename="nginx.key%00.pem")", ""},
        {R"(form-data; name="filename")", ""},
        {R"(form-data; filename*=UTF-8''x.bin)", ""},
    };
    for (const auto& [disposition, want] : names) {
        std::string attribute;
        const std::string got = upload::headerAttribute(disposition, "filename", attribute)
                                    ? upload::storedFileName(attribute)
                                    : std::string();
        EXPECT_EQ(got, want == "b%2Bc.bin" ? "b+c.bin" : want) << disposition;
    }

    std::uint64_t value = 0;
    std::string error;
    EXPECT_TRUE(upload::parseContentLength("4294967296", value, error));
    EXPECT_EQ(value, 4294967296ULL);
    EXPECT_TRUE(upload::parseContentLength("-1", value, error));
    EXPECT_EQ(value, ~0ULL) << "a negative length wraps, and exceeds every limit";
    EXPECT_FALSE(upload::parseContentLength("abc", value, error));
    EXPECT_EQ(error, "stoull");
}

TEST_F(Uploads, GeneralUploadsStoreTheBytesWhateverTheirSize) {
    PROGRAM_OR_SKIP(curl, "curl");
    LogCapture log;
    // Below and above the size the server reads before the handler; the closing part split at
    // every place a read can end.
    const std::pair<std::string, std::size_t> rows[] = {
        {"small.bin", 1000}, {"empty.bin", 0}, {"big.bin", 10485760 + 40000}, {"edge.bin", 32768 * 3 - 200}};
    unsigned seed = 1;
    for (const auto& [name, size] : rows) {
        const std::string bytes = randomBytes(size, seed++);
        testsupport::writeFile(dir / name, bytes);
        testsupport::ChildProcess child(
            {curl, "-sS", "--max-time", "120", "-b", "User=token:UPL", "-F", "file=@" + (dir / name),
             "http://127.0.0.1:" + std::to_string(port()) + "/upload/default/x"},
            {}, dir.path());
        ASSERT_EQ(child.wait(180s), std::optional<int>(0)) << child.err() << log.text();
        EXPECT_EQ(child.out(), kSuccess) << name;
        EXPECT_EQ(testsupport::readFile(root + "/tmp/x/" + name), bytes) << name;
    }
    EXPECT_EQ(filesNamed(root + "/tmp/x", ".unfinished"), 0);
    // A file part without a content type, and a name with folders in it.
    EXPECT_EQ(
        send(
            post("/upload/media_sd/logs",
                 "--XyZ\r\nContent-Disposition: form-data; filename=\"a/b/c.bin\"\r\n\r\nabc\r\n--XyZ--\r\n"))
            .body,
        kSuccess);
    EXPECT_EQ(testsupport::readFile(root + "/mnt/sd/logs/c.bin"), "abc");
}

TEST_F(Uploads, RefusalsWriteNothing) {
    fs::create_directory_symlink(root + "/etc", root + "/mnt/sd/out");
    fs::create_symlink(root + "/etc/passwd", root + "/mnt/sd/evil");
    set("upload.limit", "600");
    const std::string ok = part(fileDisposition("f.bin"), "data");
    struct Row {
        std::string name;
        std::string request;
        int status;
        std::string details;
    };
    const Row rows[] = {
        {"no content type", post("/upload/default/x", ok, "", -1, false), 400,
         "Invalid parameters: Missing Content-Type"},
        {"no length", post("/upload/default/x", "", "", -2), 400,
         "Invalid parameters: Missing Content-Length"},
        // The server reads a chunked body whole and passes it on with its length.
        {"chunked", post("/upload/default/x", "4\r\nabcd\r\n0\r\n\r\n", "Transfer-Encoding: chunked\r\n", -2),
         400, "Invalid parameters: Content-length and file length differ"},
        {"above the limit", post("/upload/default/x", std::string(601, 'a')), 400, "File size exceeds limit"},
        {"no disposition", post("/upload/default/x", part("", "data")), 400,
         "Invalid parameters: Missing Content-Disposition"},
        {"no filename", post("/upload/default/x", part("form-data; name=\"file\"", "data")), 400,
         "Invalid parameters: Missing filename on Content-Disposition"},
        {"dot dot", post("/upload/default/x", part(fileDisposition(".."), "data")), 400,
         "Invalid parameters: Missing filename on Content-Disposition"},
        // A name with a control character is refused, not cut where it stands.
        {"NUL in the name", post("/upload/default/x", part(fileDisposition("passwd%00"), "data")), 400,
         "Invalid parameters: Control character in filename"},
        {"line end in the name", post("/upload/default/x", part(fileDisposition("a%0Ab.txt"), "data")), 400,
         "Invalid parameters: Control character in filename"},
        {"tab in the name", post("/upload/default/x", part(fileDisposition("a\tb.txt"), "data")), 400,
         "Invalid parameters: Control character in filename"},
        {"DEL in the name", post("/upload/default/x", part(fileDisposition("a%7Fb.txt"), "data")), 400,
         "Invalid parameters: Control character in filename"},
        {"no medium", post("/upload/other/x", ok), 400,
         "Invalid parameters: path should start with mountpoint"},
        {"medium absent", post("/upload/media_usb/x", ok), 400,
         "Invalid parameters: mount point not available"},
        {"dot dot folder", post("/upload/default/x/../../etc", ok), 400,
         "Invalid parameters: invalid field .."},
        {"escaped dot dot", post("/upload/default/%2e%2e/etc", ok), 400,
         "Invalid parameters: invalid field .."},
        {"link out of the medium", post("/upload/media_sd/out", ok), 400, "Invalid parameters: invalid path"},
        {"name a link out", post("/upload/media_sd", part(fileDisposition("evil"), "data")), 400,
         "Invalid parameters: invalid path"},
        {"a marker", post("/upload/default", part(fileDisposition("media_sd"), "data")), 400,
         "Invalid parameters: invalid path"},
        {"missing folder", post("/upload/default/none", ok), 400, "Invalid parameters: Open file error"},
        {"short length", post("/upload/default/x", ok, "", 40), 400,
         "Invalid parameters: Content-length and file length differ"},
        {"length one short", post("/upload/default/x", ok, "", static_cast<long long>(ok.size() - 5)), 400,
         "Invalid parameters: Content-length and file length differ"},
    };
    for (const auto& row : rows) {
        const Reply reply = send(row.request);
        EXPECT_EQ(reply.status, row.status) << row.name;
        EXPECT_EQ(reply.body, errorBody(row.status, kCannot, row.details)) << row.name;
    }
    EXPECT_EQ(testsupport::readFile(root + "/tmp/media_sd"), "/mnt/sd\n");
    EXPECT_EQ(testsupport::readFile(root + "/etc/passwd"), "keep");
    EXPECT_EQ(filesNamed(root, "f.bin"), 0);
    EXPECT_EQ(filesNamed(root, ".unfinished"), 0);
    EXPECT_TRUE(fs::is_symlink(root + "/mnt/sd/evil"));

    // The limit itself is taken; without the key it is 2147483648, and never above 4294967295.
    set("upload.limit", std::to_string(ok.size()));
    EXPECT_EQ(send(post("/upload/default/x", ok)).body, kSuccess);
    Configurator::instance().clear();
    Configurator::instance().set_config(settings.config.get());
    EXPECT_EQ(UploadRoutes::uploadLimit(), 2147483648ULL);
    set("upload.limit", "8589934592");
    EXPECT_EQ(UploadRoutes::uploadLimit(), 4294967295ULL);
    EXPECT_EQ(send(post("/upload/default/x", "", "", 4294967296LL)).body,
              errorBody(400, kCannot, "File size exceeds limit"));
    // Only an administrator's session uploads.
    const std::string g = part(fileDisposition("g.bin"), "data");
    EXPECT_EQ(send(post("/upload/default/x", g, "", -1, true, "")).body,
              errorBody(401, "Request not authorized", "Token undefined"));
    EXPECT_EQ(send(post("/upload/default/x", g, "", -1, true, "USR")).body,
              errorBody(401, kCannot, "Invalid permission for: file request"));
    EXPECT_FALSE(fs::exists(root + "/tmp/x/g.bin"));
}

// The front server asks before it passes an upload on, with the head alone: the answer is the
// route's own refusal (also in a header, the one part of it the front server can pass on), and a
// client without a session cannot make it log.
TEST_F(Uploads, ThePeekAnswersTheRoutesRefusalFromTheHeadAlone) {
    LogCapture log;
    struct Row {
        std::string cookie;
        int status;
        std::string refusal;
    };
    const Row rows[] = {
        {"User=token:UPL", 200, ""},
        {"", 401, errorBody(401, "Request not authorized", "Token undefined")},
        {"User=token:NOPE", 401, errorBody(401, "Request not authorized", "Token not recognized")},
        {"User=token:USR", 401, errorBody(401, kCannot, "Invalid permission for: file request")},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& row : rows) {
            // As nginx asks: the upload's head, without its body or length.
            const Reply reply = send("GET /login-peek HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                     (row.cookie.empty() ? "" : "Cookie: " + row.cookie + "\r\n") +
                                     "Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n");
            EXPECT_EQ(reply.status, row.status) << row.cookie;
            EXPECT_EQ(reply.body, row.refusal) << row.cookie;
            if (row.refusal.empty()) {
                EXPECT_EQ(reply.head.find("X-Upload-Refusal"), std::string::npos) << reply.head;
            } else {
                EXPECT_NE(reply.head.find("X-Upload-Refusal: " + row.refusal + "\r\n"), std::string::npos)
                    << reply.head;
            }
        }
    }
    const std::string lines = "\n" + log.text();
    for (const char* level : {"\ninfo ", "\nwarning ", "\nerror ", "\ncritical "}) {
        EXPECT_EQ(lines.find(level), std::string::npos) << lines;
    }
}

TEST_F(Uploads, ARefusedBodyLeavesTheConnectionClosed) {
    // A refusal before the body was read: the client reads the answer, then the connection ends
    // (what is left of the body must not be read as the next request).
    set("upload.limit", "100000");
    const std::string body = part(fileDisposition("media_sd"), std::string(50000, 'a'));
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
    boost::asio::write(socket, boost::asio::buffer(post("/upload/default", body, "", 20000000)));
    std::string in;
    boost::system::error_code ec;
    boost::asio::read(socket, boost::asio::dynamic_buffer(in), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
    EXPECT_NE(in.find("Connection: close\r\n"), std::string::npos) << in;
    EXPECT_NE(in.find("File size exceeds limit"), std::string::npos) << in;
}

TEST_F(Uploads, FirmwareAndCertificatesReplaceTheirFileOnlyWhenComplete) {
    LogCapture log;
    const std::string package = randomBytes(100000, 7);
    struct Row {
        std::string route, name;
        fs::path folder;
        mode_t fileMode;
    };
    const Row rows[] = {{"/update", "pkg.itb", update(), 0600}, {"/updatessl", "server.pem", ssl(), 0600}};
    for (const auto& row : rows) {
        const std::string body = part(fileDisposition(row.name), package);
        ASSERT_EQ(send(post(row.route, body)).body, kSuccess) << row.route;
        const fs::path stored = row.folder / row.name;
        EXPECT_EQ(testsupport::readFile(stored), package);
        EXPECT_EQ(modeOf(stored), row.fileMode) << row.route;
        EXPECT_EQ(modeOf(row.folder), 0700u) << row.route;
        // Cut halfway through a body the handler reads itself: the earlier file stays whole and no
        // temporary file is left.
        const std::string second = post(row.route, part(fileDisposition(row.name), randomBytes(11000000, 8)));
        const int before = log.count("Upload not completed, removed");
        exchange(port(), second, second.size() / 2);
        EXPECT_TRUE(waitFor([&] { return log.count("Upload not completed, removed") > before; }))
            << row.route;
        EXPECT_EQ(filesNamed(row.folder, ".unfinished"), 0) << row.route;
        EXPECT_EQ(testsupport::readFile(stored), package) << row.route;
        // A body shorter than its own framing writes nothing, and keeps the earlier file.
        EXPECT_EQ(send(post(row.route, part(fileDisposition(row.name), "x"), "", 50)).body,
                  errorBody(400, kCannot, "Invalid parameters: Content-length and file length differ"));
        EXPECT_EQ(testsupport::readFile(stored), package);
    }
    // The installed certificate pair is not replaced through an upload.
    for (const char* name : {"nginx.key", "nginx.crt"}) {
        EXPECT_EQ(send(post("/updatessl", part(fileDisposition(name), "KEY"))).body,
                  errorBody(400, kCannot, "Invalid parameters: invalid path"));
        EXPECT_FALSE(fs::exists(ssl() / name));
    }
    // Without room for it a package is refused before anything is written.
    set("update.free", "18446744073709551615");
    EXPECT_EQ(send(post("/update", part(fileDisposition("big.itb"), "x"))).body,
              errorBody(400, kCannot, "Not enough space"));
    EXPECT_FALSE(fs::exists(update() / "big.itb"));
    // Without a certificate folder nothing is stored.
    set("folders.ssl", "");
    EXPECT_EQ(send(post("/updatessl", part(fileDisposition("a.pem"), "x"))).body,
              errorBody(400, kCannot, "Empty logmedia file"));
}

// A user's file or a certificate leaves the disk's reserve free: one that would take it is refused
// before anything is written, and is stored once the reserve allows it.
TEST_F(Uploads, FilesAndCertificatesLeaveTheReserve) {
    struct statvfs figures {};
    ASSERT_EQ(::statvfs(root.c_str(), &figures), 0);
    const std::uint64_t freeMb = (static_cast<std::uint64_t>(figures.f_bfree) * figures.f_frsize) >> 20;
    const struct {
        std::string route;
        fs::path stored;
    } rows[] = {{"/upload/default/x", root + "/tmp/x/r.pem"},
                {"/upload/media_sd/logs", root + "/mnt/sd/logs/r.pem"},
                {"/updatessl", ssl() / "r.pem"}};
    // More than the disk has, by far more than other writers move meanwhile.
    set("upload.reserve_mb", std::to_string(freeMb + (1 << 20)));
    for (const auto& row : rows) {
        EXPECT_EQ(send(post(row.route, part(fileDisposition("r.pem"), "data"))).body,
                  errorBody(400, kCannot, "Not enough space"))
            << row.route;
        EXPECT_EQ(filesNamed(row.stored.parent_path(), "r.pem"), 0) << row.route;
    }
    set("upload.reserve_mb", "0");
    for (const auto& row : rows) {
        EXPECT_EQ(send(post(row.route, part(fileDisposition("r.pem"), "data"))).body, kSuccess) << row.route;
        EXPECT_EQ(testsupport::readFile(row.stored), "data") << row.route;
    }
}

TEST_F(Uploads, ACutGeneralUploadLeavesNothing) {
    LogCapture log;
    const std::string request =
        post("/upload/default/x", part(fileDisposition("cut.bin"), randomBytes(11000000, 3)));
    exchange(port(), request, request.size() / 2);
    ASSERT_TRUE(waitFor([&] { return log.count("Upload not completed, removed") > 0; }));
    EXPECT_EQ(filesNamed(root + "/tmp/x", ".unfinished"), 0);
    EXPECT_FALSE(fs::exists(root + "/tmp/x/cut.bin"));
}

TEST_F(Uploads, TheUpdateFolderHoldsOnePackageThatFits) {
    ASSERT_EQ(send(post("/update", part(fileDisposition("first.itb"), "one"))).body, kSuccess);
    ASSERT_EQ(send(post("/update", part(fileDisposition("second.itb"), "two"))).body, kSuccess);
    EXPECT_FALSE(fs::exists(update() / "first.itb"));
    EXPECT_EQ(testsupport::readFile(update() / "second.itb"), "two");

    // A package larger than the room the medium has is refused before a byte is written. The room to
    // keep is set far beyond the medium's, as the medium's own free space moves with other writers.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(update().c_str(), &fs), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
    set("update.free", std::to_string(free + (std::uint64_t{1} << 40)));
    EXPECT_EQ(send(post("/update", part(fileDisposition("big.itb"), randomBytes(5000, 2)))).body,
              errorBody(400, kCannot, "Not enough space"));
    EXPECT_FALSE(fs::exists(update() / "big.itb"));
    EXPECT_EQ(filesNamed(update(), ".unfinished"), 0);

    // Room to keep that the medium has, but not beside the package: refused all the same. The
    // margins (1 GiB left, a 3 GiB package) are far beyond what other writers move meanwhile.
    ASSERT_EQ(::statvfs(update().c_str(), &fs), 0);
    const std::uint64_t now = static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
    const std::uint64_t gib = std::uint64_t{1} << 30;
    ASSERT_GT(now, 2 * gib) << "too little free space for the case";
    set("upload.limit", std::to_string(4 * gib));
    set("update.free", std::to_string(now - gib));
    EXPECT_EQ(send(post("/update", part(fileDisposition("beside.itb"), randomBytes(200000, 5)), "", static_cast<long long>(3 * gib)))
                  .body,
              errorBody(400, kCannot, "Not enough space"));
    EXPECT_FALSE(fs::exists(update() / "beside.itb"));
    EXPECT_EQ(filesNamed(update(), ".unfinished"), 0);
}

// Certificates keep the room that the folder's file system must keep, as packages do, and uploads
// side by side take it together: two that each fit alone do not both fit.
TEST_F(Uploads, CertificatesKeepTheRoomTogether) {
    LogCapture log;
    set("update.free", "18446744073709551615");
    EXPECT_EQ(send(post("/updatessl", part(fileDisposition("a.pem"), "x"))).body,
              errorBody(400, kCannot, "Not enough space"));
    EXPECT_EQ(filesNamed(ssl(), "a.pem"), 0);

    // Margins of 1 GiB, far beyond what other writers move meanwhile: 3 GiB beyond the room to
    // keep, and uploads that claim 2 GiB each.
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(ssl().c_str(), &fs), 0);
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bfree) * fs.f_frsize;
    const std::uint64_t gib = std::uint64_t{1} << 30;
    ASSERT_GT(free, 4 * gib) << "too little free space for the case";
    set("upload.limit", std::to_string(4 * gib));
    set("update.free", std::to_string(free - 3 * gib));
    const auto claimed = static_cast<long long>(2 * gib);
    // More than the server's first read, which it takes before it reads the part's head.
    const std::string start = randomBytes(100000, 1);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket first(io);
    first.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
    boost::asio::write(first, boost::asio::buffer(post(
                                  "/updatessl", part(fileDisposition("first.pem"), start), "", claimed)));
    ASSERT_TRUE(waitFor([&] { return filesNamed(ssl(), ".unfinished") == 1; }));
    boost::asio::ip::tcp::socket second(io);
    second.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
    boost::asio::write(second, boost::asio::buffer(post(
                                   "/updatessl", part(fileDisposition("second.pem"), start), "", claimed)));
    ASSERT_TRUE(waitFor([&] { return log.count("Not enough space in") == 2; })) << "taken beside the first";
    std::string answer;
    boost::system::error_code ec;
    boost::asio::read(second, boost::asio::dynamic_buffer(answer), ec);
    EXPECT_NE(answer.find(errorBody(400, kCannot, "Not enough space")), std::string::npos) << answer;
    EXPECT_EQ(filesNamed(ssl(), "second.pem"), 0);
    // Once the first has ended, its room is free again.
    first.close();
    ASSERT_TRUE(waitFor([&] { return log.count("Upload not completed, removed") > 0; }));
    boost::asio::ip::tcp::socket third(io);
    third.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
    boost::asio::write(third, boost::asio::buffer(post(
                                  "/updatessl", part(fileDisposition("third.pem"), start), "", claimed)));
    EXPECT_TRUE(waitFor([&] { return filesNamed(ssl(), "third.pem") == 1; }));
}

// A second package while one is on its way is refused: the folder never holds more than one
// unfinished package. Once the first ends, cut or whole, the next is taken.
TEST_F(Uploads, OnePackageUploadAtATime) {
    LogCapture log;
    // Half of it is beyond what the server reads before the route runs.
    const std::string first = post("/update", part(fileDisposition("first.itb"), randomBytes(24000000, 4)));
    for (bool cut : {true, false}) {
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket socket(io);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port()});
        boost::asio::write(socket, boost::asio::buffer(first.data(), first.size() / 2));
        ASSERT_TRUE(waitFor([&] { return filesNamed(update(), ".unfinished") == 1; }));
        EXPECT_EQ(send(post("/update", part(fileDisposition("second.itb"), "two"))).body,
                  errorBody(409, kCannot, "Another firmware upload is in progress"));
        EXPECT_EQ(filesNamed(update(), ".unfinished"), 1);
        EXPECT_FALSE(fs::exists(update() / "second.itb"));
        // Other uploads go on meanwhile.
        EXPECT_EQ(send(post("/upload/default/x", part(fileDisposition("other.bin"), "x"))).body, kSuccess);
        if (cut) {
            socket.close();
            ASSERT_TRUE(waitFor([&] { return log.count("Upload not completed, removed") > 0; }));
        } else {
            boost::asio::write(socket, boost::asio::buffer(first.data() + first.size() / 2,
                                                           first.size() - first.size() / 2));
            ASSERT_TRUE(waitFor([&] { return fs::exists(update() / "first.itb"); }));
        }
        ASSERT_TRUE(waitFor([&] {
            return send(post("/update", part(fileDisposition("third.itb"), "three"))).status == 200;
        }));
        EXPECT_EQ(filesNamed(update(), ".unfinished"), 0);
        EXPECT_FALSE(fs::exists(update() / "first.itb"));
        EXPECT_EQ(testsupport::readFile(update() / "third.itb"), "three");
    }
}

TEST_F(Uploads, AFailingRenameOrWriteIsNoSuccess) {
    // A folder of the final name: the rename fails, and the temporary file goes.
    fs::create_directories(root + "/tmp/x/taken/inner");
    EXPECT_EQ(send(post("/upload/default/x", part(fileDisposition("taken"), "data"))).body,
              errorBody(500, kCannot, "Invalid file requested"));
    EXPECT_EQ(filesNamed(root + "/tmp/x", ".unfinished"), 0);
    // A file that cannot be written whole (the file size limit stands in for a full disk).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 50000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const Reply reply = send(post("/update", part(fileDisposition("pkg.itb"), randomBytes(100000, 9))));
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(reply.body, errorBody(500, kCannot, "Write file error"));
    EXPECT_FALSE(fs::exists(update() / "pkg.itb"));
    EXPECT_EQ(filesNamed(update(), ".unfinished"), 0);
}

// What an upload answers as stored is on the disk first: its temporary renamed to the final name,
// then the folder that holds both names synced, and only then the answer. Seen in this process's
// own system calls, as a power cut would find them.
TEST_F(Uploads, TheFolderIsSyncedAfterTheRenameAndBeforeTheAnswer) {
    PROGRAM_OR_SKIP(strace, "strace");
    const std::string trace = dir / "trace.txt";
    testsupport::ChildProcess tracer(
        {strace, "-f", "-y", "-s", "32", "-e",
         "trace=rename,renameat,renameat2,fsync,fdatasync,sendmsg,sendto,write,writev", "-o", trace, "-p",
         std::to_string(::getpid())},
        {}, dir.path());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (tracer.err().find("attached") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && !tracer.wait(0ms))
        std::this_thread::sleep_for(20ms);
    ASSERT_NE(tracer.err().find("attached"), std::string::npos) << tracer.err();
    const Reply reply = send(post("/upload/default/x", part(fileDisposition("synced.bin"), "bytes")));
    tracer.signal(SIGINT);
    ASSERT_TRUE(tracer.wait(60s)) << "strace did not detach";
    EXPECT_EQ(reply.body, kSuccess);
    // Line by line in the order the calls were made; an interrupted call's tail has a line of its own.
    std::vector<std::string> lines;
    {
        std::istringstream in(testsupport::readFile(trace));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    const auto first = [&](std::size_t from, const std::function<bool(const std::string&)>& is) {
        for (std::size_t i = from; i < lines.size(); ++i)
            if (is(lines[i]))
                return i;
        return lines.size();
    };
    const std::string folder = root + "/tmp/x";
    const std::size_t renamed = first(0, [&](const std::string& l) {
        return l.find("rename") != std::string::npos && l.find(".unfinished") != std::string::npos &&
               l.find(folder + "/synced.bin\"") != std::string::npos;
    });
    ASSERT_LT(renamed, lines.size()) << testsupport::readFile(trace);
    const std::size_t synced = first(renamed, [&](const std::string& l) {
        return l.find("fsync(") != std::string::npos && l.find("<" + folder + ">") != std::string::npos;
    });
    const std::size_t answered =
        first(0, [](const std::string& l) { return l.find("HTTP/1.1 200") != std::string::npos; });
    EXPECT_LT(synced, lines.size()) << "the folder is never synced\n" << testsupport::readFile(trace);
    EXPECT_LT(synced, answered) << "answered before the folder was synced\n" << testsupport::readFile(trace);
}

TEST_F(Uploads, RadioChannelFilesGoToAPrivateFolderAndAreApplied) {
    // No radio modem manager yet: the Dispatcher's refusal reaches the client, the file goes.
    const std::string request = post("/updateMCF", part(fileDisposition("media_sd"), "CHANNELS"));
    EXPECT_EQ(send(request).body, errorBody(400, kCannot, "Cannot find any request manager for 4"));
    EXPECT_EQ(modeOf(update() / "mcf"), 0700u);
    EXPECT_TRUE(fs::is_empty(update() / "mcf"));
    EXPECT_EQ(testsupport::readFile(root + "/tmp/media_sd"), "/mnt/sd\n") << "the marker of the same name";

    auto* modem = new ModemStub(*server.templates);
    ASSERT_TRUE(server.dispatcher->addManager(Template::ettModem, modem));
    EXPECT_EQ(send(request).body, kSuccess);
    EXPECT_EQ(modem->url, "/api/v2/config/modem/applyMcf");
    const boost::regex body("\\{\"path\":\"(.*)\"\\}");
    boost::smatch m;
    ASSERT_TRUE(boost::regex_match(modem->body, m, body)) << modem->body;
    const fs::path applied = m[1].str();
    EXPECT_EQ(applied.parent_path(), update() / "mcf");
    EXPECT_EQ(applied.filename().string().find("media_sd"), std::string::npos);
    EXPECT_EQ(testsupport::readFile(applied), "CHANNELS") << "left for the modem manager, which removes it";
    EXPECT_EQ(modeOf(applied), 0600u);

    // An error list from the apply: 400 with its first message and details.
    modem->fail = true;
    EXPECT_EQ(send(request).body, errorBody(400, kCannot, "Can not apply the file"));
    EXPECT_EQ(std::distance(fs::directory_iterator(update() / "mcf"), fs::directory_iterator()), 1)
        << "only the applied file of the success above is left";
    fs::remove(applied);

    // Beyond what the radios take: refused before the radio's worker sees it, and gone.
    modem->fail = false;
    modem->url.clear();
    const auto channels = [](int n) {
        std::string text = R"(<MCF Version="1.1"><Channels>)";
        for (int i = 0; i < n; ++i)
            text += R"(<Channel Number=")" + std::to_string(i) +
                    R"(" TXFrequency="438125000" RXFrequency="438125000" Spacing="12500" Power="500"/>)";
        return text + "</Channels></MCF>";
    };
    EXPECT_EQ(send(post("/updateMCF", part(fileDisposition("many.mcf"), channels(101)))).body,
              errorBody(413, kCannot, "Too many radio channels: 101 in the file, at most 100"));
    EXPECT_TRUE(modem->url.empty()) << "applied: " << modem->body;
    EXPECT_TRUE(fs::is_empty(update() / "mcf"));
    EXPECT_EQ(send(post("/updateMCF", part(fileDisposition("most.mcf"), channels(100)))).body, kSuccess);
    EXPECT_EQ(modem->url, "/api/v2/config/modem/applyMcf");
    modem->url.clear();
    const auto big = send(post("/updateMCF", part(fileDisposition("big.mcf"), std::string(262145, ' '))));
    EXPECT_EQ(big.body, errorBody(413, kCannot, "Radio channel file too large: at most 262144 bytes"));
    EXPECT_TRUE(modem->url.empty());
}

}  // namespace
