// calder's upload routes as a browser reaches them: multipart bodies from curl through nginx with
// the session cookie of a login, and cut or oversized bodies from a raw client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CalderWebHarness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The seed fixes the content, so every run sends the same bytes and a failure can be repeated.
// Content without a pattern makes a lost, doubled or shifted block show in the comparisons the
// tests make.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen());
    return out;
}

// Counts the temporaries of uploads on their way. The mark is searched for in the whole path, so
// the folder's own path must not contain it. With ec given, a folder that cannot be opened yields
// no entries instead of an exception, so zero also stands for a folder that is not there yet.
int unfinished(const fs::path& folder) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().string().find(".unfinished") != std::string::npos)
            ++n;
    }
    return n;
}

// Raw bytes to nginx; with answer, reads until the connection ends or 60 s pass.
std::string raw(int port, const std::string& bytes, bool answer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The limit applies to one recv call, so it starts afresh with each block that arrives.
    timeval deadline{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string in;
    // If the connection is refused, the empty string goes back, and the callers' comparison with a
    // status line then fails.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // send may take fewer bytes than offered, so the loop goes on from done. A server may
        // refuse and close before it has the whole body; MSG_NOSIGNAL turns the SIGPIPE this would
        // raise, which ends the test process, into an error return, and an answer already sent can
        // still be read.
        for (std::size_t done = 0; done < bytes.size();) {
            const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Without answer the loop below ends before its first recv, and the socket closes as soon
        // as the bytes are handed over. That is how a test cuts a body short of its
        // Content-Length.
        char buffer[4096];
        // With the time-out set, a signal interrupts recv even when nothing handles it: read again.
        for (ssize_t n; answer && ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0 || (n < 0 && errno == EINTR));)
            if (n > 0)
                in.append(buffer, n);
    }
    ::close(fd);
    return in;
}

// Holds one stack per test. The tests call start() themselves instead of using SetUp, because the
// root's options and calder's settings differ between them and must be known before the stack
// starts.
class CalderUpload : public ::testing::Test {
  protected:
    // Both members are read while the stack builds its root and configuration, so they are set
    // first. The login comes after the start and fills the cookie jar, from which upload() and
    // head() take the session.
    void start(const std::vector<std::string>& rootArgs, const std::map<std::string, std::string>& settings) {
        stack.makeRootArgs = rootArgs;
        stack.calderSettings = settings;
        CALDER_WEB_START_OR_SKIP(stack);
        std::string problem;
        ASSERT_TRUE(stack.login(problem)) << problem;
        // The route /upload/default/x stores its files here.
        fs::create_directories(stack.root() + "/tmp/x");
        // Set last on purpose: a skip or a failed ASSERT returns from this function alone, not
        // from the test that called it. Each test therefore checks started and leaves when it is
        // still false.
        started = true;
    }
    // curl -F through nginx: the status and the body.
    std::pair<std::string, std::string> upload(const std::string& path, const std::string& file,
                                               const std::string& name) {
        // The answer's body goes to this file and the status code to curl's standard output, so
        // the two come back apart. The file is shared by all calls, so they must run one after
        // another; the parallel tests use their own curl or raw().
        const std::string out = stack.root() + "/upload-reply";
        testsupport::ChildProcess curl(
            {"/usr/bin/curl", "-s", "--max-time", "120", "-H", "Cookie: " + stack.cookie(), "-F",
             "file=@" + file + ";filename=" + name, "-o", out, "-w", "%{http_code}", stack.url() + path},
            {}, stack.root());
        // Without -f curl also ends with 0 on a 400, so this checks that an answer came, not that
        // it was favourable. The wait outlasts curl's own 120 s, so a stalled transfer ends by
        // curl's limit first.
        EXPECT_EQ(curl.wait(180s), std::optional<int>(0)) << curl.err();
        return {curl.out(), testsupport::readFile(out)};
    }
    // The length is the caller's claim and is not tied to what is sent after it, so a test can
    // announce more than it delivers. Bodies that follow must use the boundary b.
    std::string head(const std::string& path, unsigned long long length) {
        return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(stack.webPort()) +
               "\r\nCookie: " + stack.cookie() + "\r\nContent-Type: multipart/form-data; boundary=b\r\n" +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    fs::path update() const { return stack.root() + "/var/run/zek/calder-update"; }
    // The exact JSON of a refusal. upload() results are compared with it whole; raw() replies are
    // searched for it, as they carry the status line and headers too. The details are put in
    // unescaped.
    static std::string refusal(const std::string& details) {
        return "[{\"message\":\"Cannot satisfy the request\",\"details\":\"" + details +
               "\",\"code\":\"400\"}]";
    }

    e2e::CalderWebStack stack;
    bool started = false;
    const std::string success = "[{\"message\":\"Success\",\"details\":\"\",\"code\":\"200\"}]";
};

TEST_F(CalderUpload, FilesPackagesAndCertificatesThroughNginx) {
    start({}, {});
    if (!started)
        return;
    // Below and above the body size calder reads before the route runs.
    for (const auto& [name, size] :
         {std::pair<std::string, std::size_t>{"small.bin", 3000000}, {"large.bin", 12000000}}) {
        // The size doubles as the seed, so the two files differ in content as well as in length.
        const std::string bytes = randomBytes(size, static_cast<unsigned>(size));
        testsupport::writeFile(stack.root() + "/" + name, bytes);
        EXPECT_EQ(upload("/upload/default/x", stack.root() + "/" + name, name),
                  std::make_pair(std::string("200"), success));
        // cmp ends with 0 just for identical files, so this covers both the length and the content
        // of what was stored.
        testsupport::ChildProcess cmp(
            {"/usr/bin/cmp", stack.root() + "/" + name, stack.root() + "/tmp/x/" + name}, {}, stack.root());
        EXPECT_EQ(cmp.wait(60s), std::optional<int>(0)) << name;
    }
    // One file serves for all three requests, as upload() sets the name that is sent. On
    // /updatessl the name alone makes the difference between nginx.key, refused, and server.pem,
    // stored.
    testsupport::writeFile(stack.root() + "/key.pem", "KEY");
    // A marker's name, and the installed certificate pair's names, are refused.
    EXPECT_EQ(upload("/upload/default", stack.root() + "/key.pem", "media_sd"),
              std::make_pair(std::string("400"), refusal("Invalid parameters: invalid path")));
    EXPECT_FALSE(fs::exists(stack.root() + "/tmp/media_sd"));
    EXPECT_EQ(upload("/updatessl", stack.root() + "/key.pem", "nginx.key"),
              std::make_pair(std::string("400"), refusal("Invalid parameters: invalid path")));
    EXPECT_EQ(upload("/updatessl", stack.root() + "/key.pem", "server.pem"),
              std::make_pair(std::string("200"), success));
    EXPECT_EQ(testsupport::readFile(stack.sslDir() + "/server.pem"), "KEY");

    // A route takes one file a body: a body of many parts, or one that does not end with its
    // closing delimiter, is refused and nothing of it is stored.
    std::string parts;
    // The part contents run from 0 to 96 bytes, so delimiters fall at changing offsets. With 75
    // bytes of framing a part, the body comes to about 12.3 MB, more than large.bin above, while
    // the unclosed body is tiny: the two refusals are tried on both sides of the size calder reads
    // beforehand.
    for (int i = 0; i < 100000; ++i)
        parts += "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"many.txt\"\r\n\r\n" +
                 std::string(static_cast<std::size_t>(i % 97), 'p') + "\r\n";
    parts += "--b--\r\n";
    // The last delimiter is --c-- while the head announces b, so the Content-Length is right and
    // yet the part is never closed.
    const std::string unclosed =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"many.txt\"\r\n\r\nabc\r\n--c--\r\n";
    for (const auto& [body, details] : {std::pair<std::string, std::string>{parts, "More than one part"},
                                        {unclosed, "Content-length and file length differ"}}) {
        std::string request = head("/upload/default/x", body.size()) + body;
        // The header goes in right after the request line. It makes the server end the connection
        // after its answer; on a connection kept alive, raw() would go on waiting for more until
        // its time-out.
        request.insert(request.find("\r\n") + 2, "Connection: close\r\n");
        const std::string reply = raw(stack.webPort(), request, true);
        EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 400"), 0) << reply.substr(0, 200);
        EXPECT_NE(reply.find(refusal("Invalid parameters: " + details)), std::string::npos)
            << reply.substr(0, 400);
        EXPECT_FALSE(fs::exists(stack.root() + "/tmp/x/many.txt"));
        EXPECT_EQ(unfinished(stack.root() + "/tmp/x"), 0);
    }

    // A firmware upload cut halfway leaves the earlier package whole.
    const std::string package = randomBytes(2000000, 5);
    testsupport::writeFile(stack.root() + "/pkg.itb", package);
    ASSERT_EQ(upload("/update", stack.root() + "/pkg.itb", "pkg.itb"),
              std::make_pair(std::string("200"), success));
    const std::string partHead =
        "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"pkg.itb\"\r\n\r\n";
    // The head promises more than 20,000,000 bytes, of which the part's head and 5,000,000 bytes
    // are sent, so the connection closes long before the body is complete.
    const std::size_t length = partHead.size() + 20000000 + 10;
    // Counts the removals in the log instead of looking for one, since the refused uploads above
    // may have left such lines already.
    const auto removals = [&] {
        const std::string log = stack.calderLog();
        std::size_t n = 0;
        for (auto at = log.find("Upload not completed, removed"); at != std::string::npos;
             at = log.find("Upload not completed, removed", at + 1))
            ++n;
        return n;
    };
    const std::size_t removedBefore = removals();
    raw(stack.webPort(), head("/update", length) + partHead + randomBytes(5000000, 6), false);
    // raw() returns before calder has noticed the closed connection, so the log is polled. The
    // folder is examined after the removal is logged; earlier, the temporary could still rightly
    // be there.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (removals() == removedBefore && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_GT(removals(), removedBefore);
    // The cut upload used another seed, so any of its bytes in the stored package would show here.
    EXPECT_EQ(testsupport::readFile(update() / "pkg.itb"), package);
    EXPECT_EQ(unfinished(update()), 0);
}

// Parallel packages: one is taken at a time, the others are refused while it is on its way, and
// the folder ends with one package and nothing unfinished.
TEST_F(CalderUpload, ParallelPackagesLeaveOnePackage) {
    start({}, {});
    if (!started)
        return;
    // 64 MiB keep each transfer going long enough for the six to overlap. They send the same file
    // under the names pkg0.itb to pkg5.itb, so a second package left behind would be a file of its
    // own and raise the count at the end.
    const std::string package = randomBytes(64u << 20, 7);
    testsupport::writeFile(stack.root() + "/big.itb", package);
    std::vector<std::unique_ptr<testsupport::ChildProcess>> uploads;
    for (int i = 0; i < 6; ++i) {
        uploads.push_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{
                "/usr/bin/curl", "-s", "--max-time", "300", "-H", "Cookie: " + stack.cookie(), "-F",
                "file=@" + stack.root() + "/big.itb;filename=pkg" + std::to_string(i) + ".itb", "-o",
                "/dev/null", "-w", "%{http_code}", stack.url() + "/update"},
            std::map<std::string, std::string>{}, stack.root()));
    }
    int most = 0, stored = 0, refused = 0;
    // Samples the folder until all six have ended. The wait is also the pause between samples:
    // after the first curl found running, the others are not asked, so a round takes about 20 ms.
    for (bool running = true; running;) {
        most = std::max(most, unfinished(update()));
        running = false;
        for (auto& curl : uploads)
            running = running || !curl->wait(std::chrono::milliseconds(20));
    }
    for (auto& curl : uploads) {
        EXPECT_EQ(curl->wait(300s), std::optional<int>(0)) << curl->err();
        if (curl->out() == "200")
            ++stored;
        else if (curl->out() == "409")
            ++refused;
        else
            ADD_FAILURE() << "answer " << curl->out();
    }
    // More than one may succeed: an upload that arrives after another has finished is taken too,
    // and replaces the package. Two stored and four refused is as good a result as one and five;
    // the folder holds one package either way.
    EXPECT_GE(stored, 1);
    EXPECT_EQ(stored + refused, 6);
    EXPECT_LE(most, 1);
    EXPECT_EQ(unfinished(update()), 0);
    int packages = 0;
    for (const auto& entry : fs::directory_iterator(update())) {
        if (entry.is_regular_file()) {
            ++packages;
            EXPECT_EQ(fs::file_size(entry.path()), package.size()) << entry.path();
        }
    }
    EXPECT_EQ(packages, 1);
}

TEST_F(CalderUpload, OversizedUploadsAreRefused) {
    // The free space demanded is the largest unsigned 64-bit number, so even the seven-byte
    // package below is refused, and a check that added a size to it would wrap round to a small
    // number. The upload limit of 8 GiB lets the 4 GiB request at the end pass nginx and reach
    // calder.
    start({"--upload-limit", "8589934592"}, {{"update.free", "18446744073709551615"}});
    if (!started)
        return;
    testsupport::writeFile(stack.root() + "/pkg.itb", "package");
    EXPECT_EQ(upload("/update", stack.root() + "/pkg.itb", "pkg.itb"),
              std::make_pair(std::string("400"), refusal("Not enough space")));
    EXPECT_FALSE(fs::exists(update() / "pkg.itb"));
    // Nor is there room for certificates: 128 sent at once are all refused, and none is stored.
    const std::string certificate = randomBytes(65536, 3);
    std::atomic<int> noSpace{0}, stored{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 128; ++i) {
        // i is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives them, as they are joined below. raw() is used since
        // upload() shares one reply file.
        senders.emplace_back([&, i] {
            const std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c" +
                                     std::to_string(i) + ".pem\"\r\n\r\n" + certificate + "\r\n--b--\r\n";
            const std::string request =
                "POST /updatessl HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(stack.webPort()) +
                "\r\nConnection: close\r\nCookie: " + stack.cookie() +
                "\r\nContent-Type: multipart/form-data; boundary=b\r\n" +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            const std::string reply = raw(stack.webPort(), request, true);
            if (reply.find(refusal("Not enough space")) != std::string::npos)
                ++noSpace;
            if (reply.compare(0, 12, "HTTP/1.1 200") == 0)
                ++stored;
        });
    }
    for (auto& sender : senders)
        sender.join();
    // No certificate may be stored, but not every sender has to see the refusal: a reply that got
    // lost counts in neither number.
    EXPECT_EQ(stored.load(), 0);
    EXPECT_GT(noSpace.load(), 0);
    std::vector<std::string> kept;
    // Beside the pair's folders and links, nothing.
    for (const auto& entry : fs::directory_iterator(stack.sslDir()))
        if (entry.path().filename().string().rfind("nginx.pair", 0) != 0)
            kept.push_back(entry.path().filename().string());
    // A directory is listed in no set order, so the names are sorted before they are compared with
    // a fixed list.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"nginx.crt", "nginx.key"}));
    // nginx admits 4294967296 bytes here; calder's counts do not.
    const std::string reply =
        raw(stack.webPort(), head("/upload/default/x", 4294967296ULL) + "--b\r\n", true);
    // Just the head and five bytes of the body were sent, so the refusal rests on the announced
    // length. 4294967296 is 2^32, which a 32-bit count would take for 0.
    EXPECT_EQ(reply.compare(0, 12, "HTTP/1.1 400"), 0) << reply;
    EXPECT_NE(reply.find(refusal("File size exceeds limit")), std::string::npos) << reply;
}

}  // namespace

// calder killed while large uploads stream in (to a medium and to the certificate folder) leaves
// their temporaries behind; its next start removes them, and says so.
TEST_F(CalderUpload, KilledUploadsAreRemovedAtStart) {
    start({}, {});
    if (!started)
        return;
    const fs::path media = stack.root() + "/home/root/log";
    const std::string big = stack.root() + "/big.bin";
    {
        // 200 MB that takes no disk: only what calder writes of it does.
        std::ofstream out(big, std::ios::binary);
        // Writing one byte at offset 209,715,199 gives a file of 209,715,200 bytes; the gap before
        // it reads as zeros.
        out.seekp(200ll * 1024 * 1024 - 1);
        out.put('\0');
    }
    struct Row {
        const char* route;
        fs::path folder;
    };
    // The medium comes twice, so the second kill meets a calder that has itself been restarted
    // after one.
    const Row rows[] = {
        {"/upload/media_flash", media}, {"/upload/media_flash", media}, {"/updatessl", stack.sslDir()}};
    for (const auto& row : rows) {
        // At 20 MiB a second the 200 MiB take about ten seconds, which leaves time to see the
        // temporary and kill calder in mid-transfer.
        testsupport::ChildProcess curl(
            {"/usr/bin/curl", "-s", "--max-time", "120", "--limit-rate", "20M", "-H",
             "Cookie: " + stack.cookie(), "-F", "file=@" + big + ";filename=big.bin", "-o", "/dev/null",
             stack.url() + row.route},
            {}, stack.root());
        ASSERT_TRUE(e2e::eventually([&] { return unfinished(row.folder) > 0; }, 120s)) << row.route;
        // SIGKILL cannot be caught, so calder gets no chance to clean up on its way out.
        stack.calder().signal(SIGKILL);
        curl.wait(180s);
        // Confirms that the kill left something behind; without this, the zero counts after the
        // restart would prove nothing.
        ASSERT_GT(unfinished(row.folder), 0) << row.route;
        std::string problem;
        ASSERT_TRUE(stack.restartCalder(problem)) << problem;
        EXPECT_EQ(unfinished(media), 0) << row.route;
        EXPECT_EQ(unfinished(stack.sslDir()), 0) << row.route;
        EXPECT_NE(stack.calderLog().find("Removed what an earlier run left unfinished"), std::string::npos);
    }
}
