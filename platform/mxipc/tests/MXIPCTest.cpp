#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mxipc/MXIPC.h"
#include "mxipc/Wire.h"
#include "platform/RootPath.h"

namespace {

constexpr std::int32_t kTextType = 9001;

// A message of one string, as the real ones are made.
class TextMsg : public cMXIPCMsg {
  public:
    explicit TextMsg(std::string text = {}) : cMXIPCMsg(kTextType), text(std::move(text)) {}
    int Pack(char* buffer, unsigned int size) override {
        const int head = mxipc::packHead(buffer, size, m_type, 4 + mxipc::wireLength(text));
        if (head != 0) {
            return head;
        }
        mxipc::PackWriter out(buffer, size);
        out.putI32(m_type);
        out.putString(text);
        return static_cast<int>(out.length());
    }
    static std::unique_ptr<cMXIPCMsg> decode(const unsigned char* data, std::size_t size) {
        mxipc::UnpackReader in(data, size);
        std::int32_t type = 0;
        auto msg = std::make_unique<TextMsg>();
        in.getI32(type);
        in.getString(msg->text);
        return in.whole() ? std::move(msg) : nullptr;
    }
    std::string text;
};

struct Received {
    std::string text;
    std::string sender;
    uid_t uid;
};

class Recorder : public cMXIPC_Handler {
  public:
    int HandleMessage(cMXIPCMsg* message, char const* sender, cMXIPC& endpoint) override {
        auto* text = dynamic_cast<TextMsg*>(message);
        got.push_back({text ? text->text : "?", sender, endpoint.SenderUid()});
        return 0;
    }
    std::vector<Received> got;
};

class MxipcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cMXIPC::RegisterDecoder(kTextType, &TextMsg::decode);
        useRoot(dir.path());
    }
    void TearDown() override { platform::setRootDirForTesting(""); }
    static void useRoot(const std::string& root) {
        std::filesystem::create_directories(root + "/var/run");
        platform::setRootDirForTesting(root);
    }
    testsupport::TempDir dir{"mxipc"};
    Recorder handler;
};

TEST_F(MxipcTest, DeliversTypedMessagesWithTheSenderFromItsAddress) {
    cMXIPC receiver("kestrind", &handler);
    ASSERT_GE(receiver.GetFd(), 0);
    cMXIPC sender("client_1", nullptr);
    TextMsg hello("hello");
    ASSERT_EQ(sender.Send("kestrind", &hello), 10);
    TextMsg empty("");
    ASSERT_EQ(sender.Send("kestrind", &empty), 5);
    EXPECT_EQ(receiver.Process(), 2);
    ASSERT_EQ(handler.got.size(), 2u);
    EXPECT_EQ(handler.got[0].text, "hello");
    EXPECT_EQ(handler.got[0].sender, "client_1");
    EXPECT_EQ(handler.got[0].uid, ::getuid());
    EXPECT_EQ(handler.got[1].text, "");

    // Only the owner reaches the endpoints.
    struct stat st {};
    ASSERT_EQ(::stat(cMXIPC::Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((cMXIPC::Folder() + "/kestrind").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    receiver.Close();
    EXPECT_FALSE(std::filesystem::exists(cMXIPC::Folder() + "/kestrind"));
    errno = 0;
    EXPECT_LT(sender.Send("kestrind", &hello), 0);
    EXPECT_NE(errno, 0);
}

TEST_F(MxipcTest, WorksUnderARootPathLongerThanASocketAddress) {
    const std::string deep = dir.path() + "/" + std::string(60, 'r') + "/" + std::string(60, 's');
    useRoot(deep);
    cMXIPC receiver("kestrind", &handler);
    ASSERT_GE(receiver.GetFd(), 0) << std::strerror(errno);
    cMXIPC sender("kestrind_ctl_42", nullptr);
    TextMsg hello("far");
    ASSERT_GT(sender.Send("kestrind", &hello), 0) << std::strerror(errno);
    EXPECT_EQ(receiver.Process(), 1);
    ASSERT_EQ(handler.got.size(), 1u);
    EXPECT_EQ(handler.got[0].sender, "kestrind_ctl_42");
}

TEST_F(MxipcTest, ReplacesALeftoverSocketAndRemovesOnlyItsOwn) {
    cMXIPC old("seriald", &handler);
    ASSERT_GE(old.GetFd(), 0);
    cMXIPC fresh("seriald", &handler);
    ASSERT_GE(fresh.GetFd(), 0);
    old.Close();  // must not take the new socket away
    cMXIPC sender("peer", nullptr);
    TextMsg hello("x");
    ASSERT_GT(sender.Send("seriald", &hello), 0);
    EXPECT_EQ(fresh.Process(), 1);
}

TEST_F(MxipcTest, DropsWhatDoesNotDecodeWholeOrHasNoSender) {
    cMXIPC receiver("kestrind", &handler);
    ASSERT_GE(receiver.GetFd(), 0);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    };
    const std::vector<Case> cases = {
        {"short type", {0x29, 0x23}},
        {"unknown type", {1, 0, 0, 0, 'a', 0}},
        {"string without its NUL", {0x29, 0x23, 0, 0, 'a', 'b'}},
        {"bytes after the message", {0x29, 0x23, 0, 0, 'a', 0, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(receiver.Deliver(c.bytes.data(), c.bytes.size(), "peer", 0), 0) << c.what;
    }
    EXPECT_TRUE(handler.got.empty());

    // A datagram from an unnamed socket could not be answered.
    int raw = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = cMXIPC::Folder() + "/kestrind";
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const unsigned char good[] = {0x29, 0x23, 0, 0, 'a', 0};
    ASSERT_EQ(::sendto(raw, good, sizeof good, 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(sizeof good));
    ::close(raw);
    EXPECT_EQ(receiver.Process(), 0);
    EXPECT_TRUE(handler.got.empty());
}

TEST_F(MxipcTest, RefusesNamesThatAreNoPlainFileName) {
    for (const char* name : {"", ".", "..", "a/b", "../kestrind", "a b", "x\n"}) {
        EXPECT_FALSE(cMXIPC::ValidName(name)) << name;
        cMXIPC endpoint(name, nullptr);
        EXPECT_LT(endpoint.GetFd(), 0) << name;
    }
    EXPECT_FALSE(cMXIPC::ValidName(std::string(65, 'a')));
    EXPECT_TRUE(cMXIPC::ValidName(std::string(64, 'a')));
    cMXIPC sender("peer", nullptr);
    TextMsg hello("x");
    EXPECT_LT(sender.Send("../etc", &hello), 0);
}

TEST(MxipcPack, BaseMessageIsItsTypeAlone) {
    cMXIPCMsg request(9);
    char buffer[8] = {};
    EXPECT_EQ(request.Pack(buffer, 3), -1);
    EXPECT_EQ(request.Pack(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), std::string("\x09\0\0\0", 4));
}

}  // namespace
