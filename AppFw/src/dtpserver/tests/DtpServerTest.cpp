#include "dtpserver/dtpserver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Util/Application.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "config/tests/ConfigTestSupport.h"
#include "platform/RootPath.h"
#include "util/ClientThread.h"
#include "util/OpenFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TestApp : public Poco::Util::Application {};

// Claimed for this process: a port the kernel handed out and that we closed again could go to
// another test's server before ours binds it.
int freePort() { return testsupport::freeLoopbackPort(); }

// One client of the transfer server: the command line first, then whatever the test sends.
class Transfer {
  public:
    Transfer(int port, const std::string& line)
        : _socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port))) {
        _socket.setReceiveTimeout(Poco::Timespan(60, 0));
        send(line);
    }
    void send(const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size();) {
            const int n = _socket.sendBytes(
                bytes.data() + at, static_cast<int>(std::min<std::size_t>(bytes.size() - at, 1 << 16)));
            if (n <= 0)
                return;
            at += static_cast<std::size_t>(n);
        }
    }
    // Ends the link with a reset, as a terminal whose transfer was ended does.
    void reset() {
        _socket.setLinger(true, 0);
        _socket.close();
    }
    // The client has sent everything: the reply until the server closes the transfer.
    std::string finish() {
        _socket.shutdownSend();
        return reply();
    }
    // The first line of the reply, the connection left open.
    std::string line() {
        std::string text;
        char c = 0;
        while (text.find("\r\n") == std::string::npos && _socket.receiveBytes(&c, 1) == 1)
            text.push_back(c);
        return text;
    }
    // The first n bytes of the reply (fewer when it ends first), the connection left open.
    std::string take(std::size_t n) {
        std::string text(n, '\0');
        std::size_t got = 0;
        for (int r; got < n && (r = _socket.receiveBytes(text.data() + got, static_cast<int>(n - got))) > 0;)
            got += static_cast<std::size_t>(r);
        text.resize(got);
        return text;
    }
    std::string reply() {
        std::string text;
        char buffer[256];
        try {
            for (int n; (n = _socket.receiveBytes(buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<std::size_t>(n));
        } catch (const Poco::Exception&) {
            // A reset after the reply: what came is the reply.
        }
        return text;
    }

  private:
    Poco::Net::StreamSocket _socket;
};

// Sends one command line and reads the reply until the server closes the transfer.
std::string exchange(int port, const std::string& line) {
    Transfer t(port, line);
    return t.reply();
}

// The process's store, loaded once, with a transfer folder in its scratch root.
std::string dtpFolder() {
    static const bool loaded = configtest::loadProcessStore(
        "dtp", configtest::xml(""),
        configtest::xml("<velcor_config><dtp_port>1</dtp_port><dtp_dir>/home/root/dtp</dtp_dir>"
                        "<dtp_reserve_mb>0</dtp_reserve_mb></velcor_config>"));
    EXPECT_TRUE(loaded);
    const std::string folder = platform::rooted("/home/root/dtp");
    fs::create_directories(folder);
    return folder;
}

// A server on a port of its own, keeping reserveMb free.
struct Server {
    explicit Server(std::uint64_t reserveMb = 0) {
        dtpFolder();
        ConfigUtil::getInstance().setUInt("velcor_config.dtp_port", static_cast<unsigned>(port), false);
        ConfigUtil::getInstance().setUInt64("velcor_config.dtp_reserve_mb", reserveMb, false);
        // One application a process.
        static TestApp app;
        server.initialize(app);
    }
    ~Server() { server.uninitialize(); }
    int port = freePort();
    dtpserver server;
};

std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".dtp-part") != std::string::npos)
            names.push_back(e.path().filename());
    return names;
}

bool waitForTemporary(const std::string& folder, std::size_t count) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        if (temporaries(folder).size() >= count)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool waitForNoTemporary(const std::string& folder) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
        if (temporaries(folder).empty())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

const std::string kBusy = "ERROR: the file is being written by another transfer\r\n";
const std::string kLogged = "ERROR: the file is being written by the receiver\r\n";
const std::string kPastEnd = "ERROR: the offset lies past the end of the file\r\n";

}  // namespace

// The accept loop sleeps until a transfer comes, one ends or the server stops: more transfers
// one after another than may run at once are all served, and the stop ends a waiting loop.
TEST(DtpServer, ServesTransfersOneAfterAnotherAndStopsWhileWaiting) {
    auto server = std::make_unique<Server>();
    const int port = server->port;
    for (int i = 0; i < 12; ++i) {
        const std::string reply = exchange(port, "\r\n");
        ASSERT_EQ(reply.rfind("ERROR: ", 0), 0u) << "transfer " << i << ": " << reply;
        ASSERT_EQ(reply.find("too many"), std::string::npos) << "transfer " << i;
    }
    server.reset();
    EXPECT_THROW(exchange(port, "\r\n"), Poco::Exception) << "no longer listening";
}

// While a put writes a file, a second put or a resume of it is refused at once; the first stores
// its own bytes whole, and the name is free again afterwards.
TEST(DtpServer, APutOfAFileBeingWrittenIsRefused) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string file = folder + "/same.bin";
    const std::string a(1 << 20, 'A');
    // The same file through another name of its folder.
    fs::create_directory_symlink(".", folder + "/alias");
    Transfer first(server.port, "1:/same.bin:4096:30:0:0:0\r\n");
    first.send(a.substr(0, a.size() / 2));
    ASSERT_TRUE(waitForTemporary(folder, 1));
    for (const std::string line : {"1:/same.bin:4096:30:0:0:0\r\n", "1:/same.bin:4096:30:512:0:0\r\n",
                                   "1:/alias/same.bin:4096:30:0:0:0\r\n"}) {
        Transfer second(server.port, line);
        second.send(std::string(4096, 'B'));
        EXPECT_EQ(second.finish(), kBusy) << line;
    }
    first.send(a.substr(a.size() / 2));
    EXPECT_EQ(first.finish(), "") << "stored";
    EXPECT_EQ(testsupport::readFile(file), a);
    EXPECT_TRUE(temporaries(folder).empty());

    Transfer again(server.port, "1:/same.bin:4096:30:0:0:0\r\n");
    again.send("C");
    EXPECT_EQ(again.finish(), "");
    EXPECT_EQ(testsupport::readFile(file), "C");
}

// Writers that know nothing of each other (two servers here) each write a temporary of their own:
// whoever ends last replaces the file whole, and a put that ends first is not written into after.
TEST(DtpServer, WritersOfOneNameNeverShareBytes) {
    Server one;
    Server two;
    const std::string folder = dtpFolder();
    const std::string file = folder + "/both.bin";
    const std::string a(1 << 20, 'A');
    const std::string b(1 << 20, 'B');
    Transfer first(one.port, "1:/both.bin:4096:30:0:0:0\r\n");
    first.send(a.substr(0, a.size() / 2));
    ASSERT_TRUE(waitForTemporary(folder, 1));
    Transfer second(two.port, "1:/both.bin:4096:30:0:0:0\r\n");
    second.send(b);
    EXPECT_EQ(second.finish(), "");
    EXPECT_TRUE(testsupport::readFile(file) == b) << "the second sender's bytes, whole";
    first.send(a.substr(a.size() / 2));
    EXPECT_EQ(first.finish(), "");
    EXPECT_TRUE(testsupport::readFile(file) == a) << "the last sender's bytes, whole";
    EXPECT_TRUE(temporaries(folder).empty());
}

// A temporary that a power cut left is removed by the next put of its name; another name's stays.
TEST(DtpServer, APutRemovesTheLeftoverOfItsName) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string leftover = folder + "/.left.bin.0123456789abcdef.dtp-part";
    const std::string other = folder + "/.other.bin.0123456789abcdef.dtp-part";
    testsupport::writeFile(leftover, std::string(1000, 'x'));
    testsupport::writeFile(other, "y");
    Transfer t(server.port, "1:/left.bin:4096:30:0:0:0\r\n");
    t.send("new");
    EXPECT_EQ(t.finish(), "");
    EXPECT_EQ(testsupport::readFile(folder + "/left.bin"), "new");
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(other));
    fs::remove(other);
}

// A put that would take the disk's reserve stops with an error line: a fresh one leaves the old
// file and no temporary, a resume gives back what it wrote beyond the file's size.
TEST(DtpServer, APutStopsBeforeTheReserve) {
    const std::string folder = dtpFolder();
    struct statvfs figures {};
    ASSERT_EQ(::statvfs(folder.c_str(), &figures), 0);
    const std::uint64_t available = static_cast<std::uint64_t>(figures.f_bavail) * figures.f_frsize;
    // More than the disk has: not one byte may go.
    Server server((available >> 20) + 1024);
    const std::string file = folder + "/kept.bin";
    testsupport::writeFile(file, "old bytes");
    for (const std::string offset : {"0", "9", "4"}) {
        Transfer t(server.port, "1:/kept.bin:4096:30:" + offset + ":0:0\r\n");
        t.send(std::string(100000, 'n'));
        EXPECT_EQ(t.finish(), "ERROR: not enough room on the disk\r\n") << offset;
        EXPECT_EQ(testsupport::readFile(file), "old bytes") << offset;
        EXPECT_TRUE(temporaries(folder).empty()) << offset;
    }
}

// A resume continues a file: an offset past its end (or onto no file) is refused and writes
// nothing, so that no file is larger than what its clients sent; one at the end appends.
TEST(DtpServer, AResumePastTheEndIsRefused) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string file = folder + "/resumed.bin";
    testsupport::writeFile(file, "0123456789");
    for (const std::string offset : {"11", "2147000000", "18446744073709551615"}) {
        Transfer t(server.port, "1:/resumed.bin:4096:30:" + offset + ":0:0\r\n");
        t.send("x");
        EXPECT_EQ(t.finish(), kPastEnd) << offset;
        EXPECT_EQ(testsupport::readFile(file), "0123456789") << offset;
    }
    Transfer none(server.port, "1:/none.bin:4096:30:1:0:0\r\n");
    none.send("x");
    EXPECT_EQ(none.finish(), kPastEnd);
    EXPECT_FALSE(fs::exists(folder + "/none.bin"));

    Transfer end(server.port, "1:/resumed.bin:4096:30:10:0:0\r\n");
    end.send("ab");
    EXPECT_EQ(end.finish(), "");
    EXPECT_EQ(testsupport::readFile(file), "0123456789ab");
}

// A file the receiver's loggers have open is neither replaced nor written into by a put, by
// whatever name it is reached; once the logger has closed it, a put may replace it.
TEST(DtpServer, APutNeverTouchesAFileTheReceiverIsWriting) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string file = folder + "/held.bin";
    testsupport::writeFile(file, "records");
    const int logger = util::OpenFiles::instance().openAppend(file, 0600, false).fd;
    ASSERT_GE(logger, 0);
    fs::create_directory_symlink(".", folder + "/via");
    fs::create_hard_link(file, folder + "/hard.bin");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    for (const std::string line : {"1:/held.bin:4096:30:0:0:0\r\n", "1:/held.bin:4096:30:3:0:0\r\n",
                                   "1:/via/held.bin:4096:30:0:0:0\r\n", "1:/hard.bin:4096:30:0:0:0\r\n",
                                   "1:/hard.bin:4096:30:7:0:0\r\n"}) {
        Transfer t(server.port, line);
        t.send(std::string(5000, 'c'));
        EXPECT_EQ(t.finish(), kLogged) << line;
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << line << ": the logger's file stays in place";
        EXPECT_EQ(testsupport::readFile(file), "records") << line;
        EXPECT_TRUE(temporaries(folder).empty()) << line;
    }
    ASSERT_EQ(util::OpenFiles::instance().close(logger), 0);
    Transfer t(server.port, "1:/held.bin:4096:30:0:0:0\r\n");
    t.send("client");
    EXPECT_EQ(t.finish(), "");
    EXPECT_EQ(testsupport::readFile(file), "client");
    fs::remove(folder + "/hard.bin");
    fs::remove(folder + "/via");
}

// A live put's temporary is a file being written: a put of its name, fresh or resumed, is refused
// and the first put stores its own bytes whole.
TEST(DtpServer, APutOfALivePutsTemporaryIsRefused) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string a(1 << 20, 'A');
    Transfer first(server.port, "1:/victim.bin:4096:30:0:0:0\r\n");
    first.send(a.substr(0, a.size() / 2));
    ASSERT_TRUE(waitForTemporary(folder, 1));
    const std::string temporary = temporaries(folder).front();
    for (const std::string offset : {"0", "4096"}) {
        Transfer second(server.port, "1:/" + temporary + ":4096:30:" + offset + ":0:0\r\n");
        second.send(std::string(65536, 'B'));
        EXPECT_EQ(second.finish(), kBusy) << offset;
    }
    first.send(a.substr(a.size() / 2));
    EXPECT_EQ(first.finish(), "");
    EXPECT_TRUE(testsupport::readFile(folder + "/victim.bin") == a) << "the first sender's bytes, whole";
    EXPECT_TRUE(temporaries(folder).empty());
}

// A time-out of any value the line can carry is honoured: the put ends when the client does.
TEST(DtpServer, ALargeTimeOutStillStoresThePut) {
    Server server;
    const std::string folder = dtpFolder();
    testsupport::writeFile(folder + "/t.bin", "old file");
    const std::string sent(100000, 't');
    for (const std::string timeout : {"3000000", "4294967295"}) {
        Transfer t(server.port, "1:/t.bin:4096:" + timeout + ":0:0:0\r\n");
        t.send(sent);
        EXPECT_EQ(t.finish(), "") << timeout;
        EXPECT_TRUE(testsupport::readFile(folder + "/t.bin") == sent) << timeout;
        fs::remove(folder + "/t.bin");
    }
}

// A stop of the server in the middle of a put stores nothing, and neither does a reset of the
// put's link (a terminal whose transfer was ended): what came may be only a part. A fresh put
// leaves the old file and no temporary, a resumed one is cut back to its size.
TEST(DtpServer, AStopOrAResetInTheMiddleOfAPutKeepsTheFileAsItWas) {
    const std::string folder = dtpFolder();
    for (const bool stop : {true, false}) {
        for (const std::string offset : {"0", "8"}) {
            SCOPED_TRACE(std::string(stop ? "stop" : "reset") + " at " + offset);
            testsupport::writeFile(folder + "/cut.bin", "old file");
            auto server = std::make_unique<Server>();
            Transfer t(server->port, "1:/cut.bin:4096:600:" + offset + ":0:0\r\n");
            t.send(std::string(100000, 'c'));
            ASSERT_TRUE(offset != "0" || waitForTemporary(folder, 1));
            // The bytes are in before the end: the file is as long as the old one and what came.
            const auto resumedTo = [&](std::uintmax_t size) {
                for (auto until = std::chrono::steady_clock::now() + 30s;
                     offset != "0" && fs::file_size(folder + "/cut.bin") != size &&
                     std::chrono::steady_clock::now() < until;) {
                    std::this_thread::sleep_for(10ms);
                }
            };
            resumedTo(100008);
            if (stop) {
                server.reset();
            } else {
                t.reset();
                resumedTo(8);
                EXPECT_TRUE(waitForNoTemporary(folder));
            }
            const std::string kept = testsupport::readFile(folder + "/cut.bin");
            EXPECT_TRUE(kept == "old file") << kept.size() << " bytes";
            EXPECT_TRUE(temporaries(folder).empty());
        }
    }
}

// A refused put's name is free again while the refusal drains the client's bytes.
TEST(DtpServer, ARefusedPutReleasesItsNameBeforeTheDrain) {
    Server server;
    const std::string folder = dtpFolder();
    testsupport::writeFile(folder + "/drain.bin", "kept");
    Transfer refused(server.port, "1:/drain.bin:4096:30:100:0:0\r\n");
    refused.send("x");
    EXPECT_EQ(refused.line(), kPastEnd);
    // The refused client has not closed: the server still drains it.
    Transfer next(server.port, "1:/drain.bin:4096:30:0:0:0\r\n");
    next.send("new");
    EXPECT_EQ(next.finish(), "");
    EXPECT_EQ(testsupport::readFile(folder + "/drain.bin"), "new");
}

// Connections that never send their command line take no transfer's place: with many of them
// open, a get still arrives whole.
TEST(DtpServer, IdleConnectionsDoNotKeepTransfersOut) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string file(300000, 'g');
    testsupport::writeFile(folder + "/got.bin", file);
    std::vector<std::unique_ptr<Poco::Net::StreamSocket>> idle;
    // More than may wait at once, and more than may be open at once.
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<Poco::Net::StreamSocket>(
            Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(server.port))));
    }
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(exchange(server.port, "2:/got.bin:4096:30:0:0:0\r\n") == file) << "round " << round;
    }
}

// A transfer whose thread cannot be started is refused with a line; the server goes on, and the
// next transfer is served whole.
TEST(DtpServer, ATransferWithoutAThreadIsRefusedWithALineAndTheNextIsServed) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string file(100000, 'n');
    testsupport::writeFile(folder + "/next.bin", file);
    util::failClientThreads(1);
    EXPECT_EQ(exchange(server.port, "2:/next.bin:4096:30:0:0:0\r\n"),
              "ERROR: the receiver cannot start a transfer now; try again\r\n");
    EXPECT_TRUE(exchange(server.port, "2:/next.bin:4096:30:0:0:0\r\n") == file);
}

// What puts that a kill or a power cut ended left is gone once the server has started; a file
// that only looks alike stays.
TEST(DtpServer, LeftoversAreRemovedAtStart) {
    const std::string folder = dtpFolder();
    fs::create_directories(folder + "/deep/er");
    const std::vector<std::string> stale = {folder + "/.a.bin.0123456789abcdef.dtp-part",
                                            folder + "/deep/er/.b.c.fedcba9876543210.dtp-part"};
    const std::vector<std::string> kept = {folder + "/.a.bin.dtp-part",
                                           folder + "/a.bin.0123456789abcdef.dtp-part",
                                           folder + "/.a.bin.0123456789ABCDEF.dtp-part"};
    for (const auto& f : stale)
        testsupport::writeFile(f, "stale");
    for (const auto& f : kept)
        testsupport::writeFile(f, "kept");
    {
        Server server;
        for (const auto& f : stale)
            EXPECT_FALSE(fs::exists(f)) << f;
        for (const auto& f : kept)
            EXPECT_TRUE(fs::exists(f)) << f;
    }
    for (const auto& f : kept)
        fs::remove(f);
    fs::remove_all(folder + "/deep");
}

namespace {

// What a get meets at a name of a served folder, planted by whoever may write there.
enum class Shape { fifo, linkOut, hardLinkOut, folder, deviceLink };

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::fifo:
            return "a FIFO";
        case Shape::linkOut:
            return "a link to a file outside";
        case Shape::hardLinkOut:
            return "a hard link to a file outside";
        case Shape::folder:
            return "a folder";
        case Shape::deviceLink:
            return "a link to a device node";
    }
    return "";
}

// Plants shape at path; outside is a file outside the root, devices a folder of the root.
// A get's reply within a generous deadline; a get that waits in the open of a FIFO is let go (a
// writer opens it) so that the server can stop.
std::string answerWithin(int port, const std::string& line, const std::string& fifo) {
    auto reply = std::async(std::launch::async, [port, line] { return exchange(port, line.c_str()); });
    if (reply.wait_for(30s) != std::future_status::ready) {
        ADD_FAILURE() << line << ": the get waits";
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    }
    return reply.get();
}

void plant(Shape shape, const std::string& path, const std::string& outside, const std::string& devices) {
    switch (shape) {
        case Shape::fifo:
            ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
            break;
        case Shape::linkOut:
            fs::create_symlink(outside, path);
            break;
        case Shape::hardLinkOut:
            fs::create_hard_link(outside, path);
            break;
        case Shape::folder:
            fs::create_directory(path);
            break;
        case Shape::deviceLink: {
            // A zero device of the root's own, or the machine's where no node may be made.
            const std::string zero = devices + "/zero";
            fs::create_directories(devices);
            if (!fs::exists(fs::symlink_status(zero)) &&
                ::mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
                fs::create_symlink("/dev/zero", zero);
            }
            fs::create_symlink(zero, path);
            break;
        }
    }
}

}  // namespace

// A get of what is no regular file of its folder is answered at once with a line and sends
// nothing: a FIFO is never waited on, a link or a second name of a file elsewhere never followed.
// However many such gets came, a get and a put of a file are served whole after them.
TEST(DtpServer, AGetOfWhatIsNoFileOfItsFolderIsRefusedAtOnceAndTransfersGoOn) {
    Server server;
    const std::string folder = dtpFolder();
    testsupport::TempDir outsideDir{"dtp-outside"};
    const std::string outside = outsideDir / "secret.txt";
    testsupport::writeFile(outside, "outside bytes\n");
    const std::string refused = "ERROR: file name refused\r\n";
    struct Case {
        Shape shape;
        const char* name;
    };
    for (const Case& c :
         {Case{Shape::fifo, "fifo"}, Case{Shape::linkOut, "link"}, Case{Shape::hardLinkOut, "hard"},
          Case{Shape::folder, "folder"}, Case{Shape::deviceLink, "zero"}}) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.name;
        ASSERT_NO_FATAL_FAILURE(plant(c.shape, path, outside, platform::rooted("/dev")));
        EXPECT_EQ(answerWithin(server.port, std::string("2:/") + c.name + ":4096:30:0:0:0\r\n", path),
                  refused);
    }
    EXPECT_EQ(testsupport::readFile(outside), "outside bytes\n");

    // More FIFO gets than transfers may run at once.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(answerWithin(server.port, "2:/fifo:4096:30:0:0:0\r\n", folder + "/fifo"), refused)
            << "get " << i;
    Transfer put(server.port, "1:/after.bin:4096:30:0:0:0\r\n");
    put.send("stored after the FIFOs");
    EXPECT_EQ(put.finish(), "");
    EXPECT_EQ(exchange(server.port, "2:/after.bin:4096:30:0:0:0\r\n"), "stored after the FIFOs");
    for (const char* name : {"fifo", "link", "hard", "zero", "after.bin"})
        fs::remove(folder + "/" + name);
    fs::remove(folder + "/folder");
}

// A resumed put writes into a regular file of that one name only: never through a link, a second
// name of a file elsewhere or into a FIFO or a device; a fresh put replaces what stands there.
TEST(DtpServer, AResumedPutWritesOnlyIntoAFileOfThatOneName) {
    Server server;
    const std::string folder = dtpFolder();
    testsupport::TempDir outsideDir{"dtp-outside"};
    const std::string outside = outsideDir / "user.txt";
    testsupport::writeFile(outside, "outside bytes\n");
    const std::string cannotOpen = "ERROR: cannot open file\r\n";
    for (const Shape shape : {Shape::fifo, Shape::linkOut, Shape::hardLinkOut, Shape::deviceLink}) {
        const std::string path = folder + "/resumed";
        SCOPED_TRACE(shapeName(shape));
        ASSERT_NO_FATAL_FAILURE(plant(shape, path, outside, platform::rooted("/dev")));
        Transfer resumed(server.port, "1:/resumed:4096:30:4:0:0\r\n");
        EXPECT_EQ(resumed.line(), cannotOpen);
        try {
            resumed.send("written through");
        } catch (const Poco::Exception&) {
            // The server closed after its line, as a refused put that leaves no file may.
        }
        EXPECT_EQ(testsupport::readFile(outside), "outside bytes\n");
        Transfer fresh(server.port, "1:/resumed:4096:30:0:0:0\r\n");
        fresh.send("fresh");
        EXPECT_EQ(fresh.finish(), "");
        EXPECT_EQ(testsupport::readFile(path), "fresh");
        EXPECT_EQ(testsupport::readFile(outside), "outside bytes\n");
        fs::remove(path);
    }
}

// A file of a few GB (sparse, so it takes no room) is streamed from any offset the line carries,
// never read whole: its last bytes come at once.
TEST(DtpServer, AGetOfAFileOfGigabytesStreamsFromItsOffset) {
    Server server;
    const std::string folder = dtpFolder();
    const std::string file = folder + "/big.bin";
    constexpr std::uint64_t kSize = 3ULL << 30;
    testsupport::writeFile(file, "");
    std::error_code ec;
    fs::resize_file(file, kSize, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string last = "2:/big.bin:4096:30:" + std::to_string(kSize - 10) + ":0:0\r\n";
    EXPECT_EQ(exchange(server.port, last.c_str()), std::string(10, '\0'));
    Transfer whole(server.port, "2:/big.bin:4096:30:0:0:0\r\n");
    EXPECT_TRUE(whole.take(1 << 20) == std::string(1 << 20, '\0')) << "the file's first bytes, no line";
    fs::remove(file);
}
