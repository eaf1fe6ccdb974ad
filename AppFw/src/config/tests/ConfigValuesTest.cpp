// What the settings files are given is what three starts read back, or it is refused at the write
// and the value before it stays: one setting per hard value, all written, then three loads.
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "HardValues.h"

namespace {

using configtest::ScratchRoot;
using configtest::TestStore;
using configtest::xml;

TEST(ConfigValues, EveryValueReadsBackAfterThreeStartsOrIsRefusedAndTheOldOneStays) {
    ScratchRoot root;
    const auto values = testsupport::hardValues();
    std::string settings;
    for (std::size_t i = 0; i < values.size(); ++i)
        settings += "<v" + std::to_string(i) + " a=\"old\">old</v" + std::to_string(i) + ">";
    std::map<std::string, std::string> expected;
    {
        TestStore store;
        ASSERT_TRUE(configtest::loadStoreFiles(store, root, xml("<flush_interval>0</flush_interval>"),
                                               xml("<par>" + settings + "<last>x</last></par>")));
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The value of an element and of an attribute.
            for (const std::string& key :
                 {"par.v" + std::to_string(i), "par.v" + std::to_string(i) + "[@a]"}) {
                const int rc = store.setString(key, values[i].bytes, true);
                expected[key] = rc == 0 ? values[i].bytes : "old";
                if (values[i].textTakes)
                    EXPECT_EQ(rc, 0) << values[i].name << " refused";
            }
        }
        // A refused value holds up no other save.
        ASSERT_EQ(store.setString("par.last", "saved", true), 0);
        EXPECT_FALSE(store.settingsUnsaved());
    }
    std::size_t before = 0;
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const std::string text = testsupport::readFile(root.config("TolkConfig.xml"));
        if (start > 1)
            EXPECT_EQ(text.size(), before) << "the file grew from one start to the next";
        before = text.size();
        TestStore store;
        ASSERT_EQ(store.TolkInitialize(root.config("TolkConfig.xml")), 0);
        EXPECT_EQ(root.initLogText().find("Started from"), std::string::npos) << "the file was set aside";
        for (std::size_t i = 0; i < values.size(); ++i) {
            for (const std::string& key :
                 {"par.v" + std::to_string(i), "par.v" + std::to_string(i) + "[@a]"}) {
                std::string read;
                ASSERT_EQ(store.getString(key, read), 0) << values[i].name;
                EXPECT_EQ(read, expected[key]) << values[i].name << " of " << key;
            }
        }
        std::string last;
        ASSERT_EQ(store.getString("par.last", last), 0);
        EXPECT_EQ(last, "saved");
        // Each start writes the file again, as a set does.
        ASSERT_EQ(store.setString("par.last", "saved", true), 0);
    }
}

}  // namespace

namespace {

// The refusal says which setting and why, never the value, and is said once a minute at most.
TEST(ConfigValues, ARefusedValueIsSaidWithoutItsText) {
    ScratchRoot root;
    TestStore store;
    ASSERT_TRUE(configtest::loadStoreFiles(store, root, xml("<flush_interval>0</flush_interval>"),
                                           xml("<par><net><ip><hostname>quor</hostname></ip></net></par>")));
    EXPECT_EQ(store.setString("par.net.ip.hostname", "sec\x01ret", true), ConfigUtil::kTextRefused);
    EXPECT_EQ(store.addString("par.net.ip.other", "sec\x01ret"), ConfigUtil::kTextRefused);
    EXPECT_FALSE(store.has("par.net.ip.other"));
    std::string kept;
    ASSERT_EQ(store.getString("par.net.ip.hostname", kept), 0);
    EXPECT_EQ(kept, "quor");
    const std::string log = root.initLogText();
    EXPECT_NE(
        log.find("setString(par.net.ip.hostname): the value holds a control character (0x01) at byte 4"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("ret"), std::string::npos) << log;
    EXPECT_EQ(log.find("addString"), std::string::npos) << "said twice within a minute: " << log;
}

}  // namespace
