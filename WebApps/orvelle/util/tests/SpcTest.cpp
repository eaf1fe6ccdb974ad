#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "framework/Log.h"
#include "platform/RootPath.h"
#include "util/Spc.h"

namespace {

using orvelle::util::Spc;
namespace log = orvelle::framework::log;

class OrvelleSpcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        log::setSink([this](log::Level level, std::string_view module, std::string_view text) {
            std::lock_guard<std::mutex> g(mutex);
            lines.push_back(std::string(log::levelName(level)) + " " + std::string(module) + " " +
                            std::string(text));
        });
    }
    void TearDown() override {
        log::setSink(nullptr);
        platform::setRootDirForTesting("");
    }
    testsupport::TempDir dir{"orvelle-spc"};
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(OrvelleSpcTest, MissingKeyGivesNeutralValuesAndOnlyTypedReadsLog) {
    std::string value = "stale";
    SPC_PAR_T type = 7;
    EXPECT_EQ(Spc::GetString("net/none"), "");
    EXPECT_EQ(Spc::GetInt("net/none"), 0);
    EXPECT_EQ(Spc::GetFloat("net/none"), 0.0f);
    EXPECT_FALSE(Spc::Get("net/none", value, type));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(Spc::Exists("net/none"));
    const std::string line = "debug orvelle FAIL spclib::getPar \"net/none\"";
    EXPECT_EQ(lines, (std::vector<std::string>{line, line, line}));
}

TEST_F(OrvelleSpcTest, ValuesKeepTheirTypesAndListsAreSorted) {
    ASSERT_TRUE(Spc::Set("net/wifi/vendor", "laird"));
    ASSERT_TRUE(Spc::Set("net/wifi/region_code", std::string("ETSI")));
    ASSERT_TRUE(Spc::Set("net/eth1/mtu", 1500));
    ASSERT_TRUE(Spc::Set("net/gain", 2.5f));
    EXPECT_EQ(Spc::GetList("net/wifi/"),
              (std::vector<std::string>{"net/wifi/region_code", "net/wifi/vendor"}));
    EXPECT_EQ(Spc::GetList("").size(), 4u);
    EXPECT_EQ(Spc::GetInt("net/eth1/mtu"), 1500);
    EXPECT_EQ(Spc::GetFloat("net/gain"), 2.5f);
    std::string value;
    SPC_PAR_T type = 3;
    ASSERT_TRUE(Spc::Get("net/eth1/mtu", value, type));
    EXPECT_EQ(type, SPC_PAR_INT);
    EXPECT_EQ(value, "1500");
    EXPECT_TRUE(Spc::Exists("net/wifi/vendor"));
    char buffer[cSpcLib::kBufferSize] = {};
    EXPECT_EQ(Spc::GetPar("net/wifi/vendor", buffer), 0);
    EXPECT_STREQ(buffer, "laird");
    EXPECT_TRUE(Spc::Delete("net/wifi/vendor"));
    EXPECT_FALSE(Spc::Exists("net/wifi/vendor"));
    EXPECT_FALSE(Spc::Delete("net/wifi/vendor"));
    EXPECT_EQ(lines, (std::vector<std::string>{"error orvelle FAIL spclib::delPar \"net/wifi/vendor\""}));
}

TEST_F(OrvelleSpcTest, FailedWriteReturnsFalseAndLogsTheKey) {
    // A file where the store's folder should be: every write fails.
    const std::filesystem::path folder = std::filesystem::path(cSpcLib::StorePath()).parent_path();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder.string()) << "in the way";
    EXPECT_FALSE(Spc::Set("net/wifi/vendor", "laird"));
    EXPECT_FALSE(Spc::Set("net/eth1/mtu", 1500));
    EXPECT_EQ(lines, (std::vector<std::string>{"error orvelle FAIL spclib::setPar \"net/wifi/vendor\"",
                                               "error orvelle FAIL spclib::setPar \"net/eth1/mtu\""}));
}

TEST_F(OrvelleSpcTest, ConcurrentWritersLoseNothing) {
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([w] {
            for (int i = 0; i < 25; ++i)
                Spc::Set("t/" + std::to_string(w) + "/" + std::to_string(i), i);
        });
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(Spc::GetList("t/").size(), 100u);
    EXPECT_EQ(Spc::GetInt("t/3/24"), 24);
    EXPECT_TRUE(lines.empty());
}

}  // namespace
