#include "bluetoothSubsystem/LinkKeyFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"

using zek::bluetooth::LinkKeyFile;

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(LinkKeyFile, KeysSurviveARestartInAnOwnerOnlyFile) {
    bttest::loadConfigOnce();
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("BluetoothSubsystem");
    const std::string path = platform::rooted("/home/root/config/test_link_keys");
    std::filesystem::remove(path);
    const std::uint8_t phone[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    const std::uint8_t tablet[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    {
        LinkKeyFile keys(path, logger);
        std::uint8_t out[16];
        std::uint8_t type = 0;
        EXPECT_FALSE(keys.get_link_key(phone, out, &type));
        keys.put_link_key(phone, key, 4);
        keys.put_link_key(tablet, key, 5);
        keys.delete_link_key(tablet);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(path), "00:1A:7D:DA:71:13 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff 4\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    // Damaged lines are left out; the good ones still count.
    std::ofstream(path, std::ios::app)
        << "garbage\n11:22:33:44:55:66 zz 4\n11:22:33:44:55 f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff 1\n";
    LinkKeyFile again(path, logger);
    std::uint8_t out[16] = {};
    std::uint8_t type = 0;
    ASSERT_TRUE(again.get_link_key(phone, out, &type));
    EXPECT_EQ(type, 4);
    EXPECT_TRUE(std::equal(out, out + 16, key));
    EXPECT_FALSE(again.get_link_key(tablet, out, &type));
}
