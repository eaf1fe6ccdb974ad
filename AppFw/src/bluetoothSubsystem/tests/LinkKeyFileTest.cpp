#include "bluetoothSubsystem/LinkKeyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "AdapterTestSupport.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "bluetoothSubsystem/BtUtils.h"
#include "config/ConfigUtil.h"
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

namespace {

std::array<std::uint8_t, 6> device(unsigned n) {
    return {0x02,
            0x00,
            0x00,
            static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

bool bonded(LinkKeyFile& keys, unsigned n) {
    std::uint8_t key[16];
    std::uint8_t type = 0;
    return keys.get_link_key(device(n).data(), key, &type);
}

void bond(LinkKeyFile& keys, unsigned n) {
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i) {
        key[i] = static_cast<std::uint8_t>(n + i);
    }
    keys.put_link_key(device(n).data(), key, 4);
}

std::vector<std::string> addresses(const std::string& path) {
    std::vector<std::string> found;
    std::istringstream lines(slurp(path));
    for (std::string line; std::getline(lines, line);) {
        found.push_back(line.substr(0, 17));
    }
    return found;
}

std::string text(unsigned n) {
    return zek::bluetooth::utils::btaddr_to_str(device(n).data());
}

struct LinkKeyStore : ::testing::Test {
    void SetUp() override {
        bttest::loadConfigOnce();
        path = platform::rooted("/home/root/config/bounded_link_keys");
        std::filesystem::remove(path);
    }
    void TearDown() override {
        std::filesystem::remove(path);
        ConfigUtil::getInstance().setUInt64("velcor_config.dtp_reserve_mb", 16, false);
    }
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("BluetoothSubsystem");
    std::string path;
};

}  // namespace

TEST_F(LinkKeyStore, HoldsItsCapacityAndDropsTheLeastRecentlyUsed) {
    {
        LinkKeyFile keys(path, logger, 3);
        bond(keys, 1);
        bond(keys, 2);
        bond(keys, 3);
        // Device 1 connects again: now device 2 is the least recently used.
        EXPECT_TRUE(bonded(keys, 1));
        bond(keys, 4);
        EXPECT_EQ(keys.size(), 3u);
        EXPECT_FALSE(bonded(keys, 2));
        EXPECT_EQ(addresses(path), (std::vector<std::string>{text(3), text(1), text(4)}));
        // A device bonding again keeps one entry, the most recent.
        bond(keys, 3);
        EXPECT_EQ(addresses(path), (std::vector<std::string>{text(1), text(4), text(3)}));

        // However many bonds come, the file keeps its size: each bond rewrites a bounded file.
        for (unsigned n = 100; n < 200; ++n) {
            bond(keys, n);
            ASSERT_EQ(std::filesystem::file_size(path), 3u * 53) << n;
        }
        EXPECT_TRUE(bonded(keys, 199));
    }
    // The order of use survives a restart with the next bond.
    LinkKeyFile again(path, logger, 3);
    EXPECT_EQ(again.size(), 3u);
    EXPECT_TRUE(bonded(again, 197));
    bond(again, 500);
    EXPECT_EQ(addresses(path), (std::vector<std::string>{text(199), text(197), text(500)}));
    // A file written with a larger bound: the most recent bonds are kept, the older left out.
    LinkKeyFile smaller(path, logger, 2);
    EXPECT_EQ(smaller.size(), 2u);
    EXPECT_FALSE(bonded(smaller, 199));
    EXPECT_TRUE(bonded(smaller, 197));
    EXPECT_TRUE(bonded(smaller, 500));
}

TEST_F(LinkKeyStore, ABondThatCannotBeWrittenIsNotKeptAndSaysSo) {
    LinkKeyFile keys(path, logger, 4);
    bond(keys, 1);
    const std::string before = slurp(path);
    // The disk below the reserve of the files clients write, then a folder that takes no file.
    ConfigUtil::getInstance().setUInt64("velcor_config.dtp_reserve_mb", 1ull << 24, false);
    bond(keys, 2);
    EXPECT_FALSE(bonded(keys, 2));
    EXPECT_EQ(slurp(path), before);
    EXPECT_TRUE(keys.takeUnsaved(device(2).data()));
    EXPECT_FALSE(keys.takeUnsaved(device(2).data())) << "said once";
    EXPECT_FALSE(keys.takeUnsaved(device(1).data()));
    // Nothing already bonded is lost: a new key for a bonded device that cannot be written
    // leaves the old one.
    const std::uint8_t other[16] = {0xAA};
    keys.put_link_key(device(1).data(), other, 5);
    std::uint8_t key[16];
    std::uint8_t type = 0;
    ASSERT_TRUE(keys.get_link_key(device(1).data(), key, &type));
    EXPECT_EQ(type, 4);
    EXPECT_EQ(slurp(path), before);
    ConfigUtil::getInstance().setUInt64("velcor_config.dtp_reserve_mb", 16, false);

    LinkKeyFile nowhere(platform::rooted("/home/root/no-such-folder/keys"), logger, 4);
    bond(nowhere, 3);
    EXPECT_FALSE(bonded(nowhere, 3));
    EXPECT_TRUE(nowhere.takeUnsaved(device(3).data()));

    // With room again the bond is kept, and forgetting a device works below the reserve too.
    bond(keys, 2);
    EXPECT_TRUE(bonded(keys, 2));
    EXPECT_FALSE(keys.takeUnsaved(device(2).data()));
    ConfigUtil::getInstance().setUInt64("velcor_config.dtp_reserve_mb", 1ull << 24, false);
    keys.delete_link_key(device(1).data());
    EXPECT_EQ(addresses(path), std::vector<std::string>{text(2)});
}

TEST_F(LinkKeyStore, RemovingAllForgetsEveryBondInMemoryAndOnTheDisk) {
    LinkKeyFile keys(path, logger, 4);
    bond(keys, 1);
    bond(keys, 2);
    testsupport::writeFile(path + ".new", text(3) + " f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff 4\n");
    EXPECT_TRUE(keys.removeAll());
    EXPECT_FALSE(bonded(keys, 1));
    EXPECT_FALSE(bonded(keys, 2));
    EXPECT_EQ(keys.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    // The next bond writes itself alone, and a restart finds only it.
    bond(keys, 4);
    EXPECT_EQ(addresses(path), std::vector<std::string>{text(4)});
    EXPECT_EQ(LinkKeyFile(path, logger, 4).size(), 1u);
    EXPECT_TRUE(keys.removeAll()) << "a second removal finds nothing to remove";

    // A file that cannot go is said; the bonds are forgotten in memory all the same.
    bond(keys, 5);
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/taken");
    EXPECT_FALSE(keys.removeAll());
    EXPECT_FALSE(bonded(keys, 5));
    std::filesystem::remove_all(path);
}

// An endless device or a FIFO in the file's place (one endless line took 2 GB) is set aside with a
// line: no bond is known, and the next bond makes a fresh file.
TEST_F(LinkKeyStore, ADamagedFileIsSetAsideAndTheNextBondMakesAFreshOne) {
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "/dev/zero");
        std::filesystem::remove_all(path + ".damaged");
        if (fifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/zero", path);
        }
        testsupport::LogCapture lines("BluetoothSubsystem");
        auto made =
            std::async(std::launch::async, [&] { return std::make_unique<LinkKeyFile>(path, logger); });
        if (made.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));  // fails rather than hangs
            made.get();
            FAIL() << "the load waited";  // an endless device would be read to its end as well
        }
        const std::unique_ptr<LinkKeyFile> keys = made.get();
        EXPECT_EQ(keys->size(), 0u);
        EXPECT_EQ(lines.count(path + " is no regular file: set aside as " + path + ".damaged"), 1u)
            << lines.all();
        bond(*keys, 1);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(slurp(path).size(), 53u);
        std::filesystem::remove(path);
    }
    std::filesystem::remove_all(path + ".damaged");
}

// A FIFO or a link (to a file elsewhere) at the side file of a save holds no bond and is never
// written through: it goes aside with a line, and the keys are saved.
TEST_F(LinkKeyStore, WhatStandsAtTheSideFileIsSetAside) {
    const std::string side = path + ".new";
    const std::string outside = path + ".outside";
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a FIFO");
        std::filesystem::remove_all(side + ".damaged");
        testsupport::writeFile(outside, "kept\n");
        if (link) {
            std::filesystem::create_symlink(outside, side);
        } else {
            ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0);
        }
        testsupport::LogCapture lines("BluetoothSubsystem");
        LinkKeyFile keys(path, logger);
        auto saved = std::async(std::launch::async, [&] { bond(keys, link ? 2 : 1); });
        if (saved.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            const int reader = ::open(side.c_str(), O_RDONLY | O_NONBLOCK);
            saved.get();
            ::close(reader);
            FAIL() << "the save waited";
        }
        saved.get();
        EXPECT_EQ(testsupport::readFile(outside), "kept\n");
        EXPECT_EQ(lines.count(side + " is no regular file: set aside as " + side + ".damaged"), 1u)
            << lines.all();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(side)));
    }
    std::filesystem::remove_all(side + ".damaged");
    std::filesystem::remove(outside);
}
