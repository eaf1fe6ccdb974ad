/*
 * Drives a UHF channel list through its public calls and compares the result with the text kept
 * under one key of the parameter store. Each test runs on its own temporary root directory, so it
 * starts with no list unless it stores one first. The helpers reach the store through a separate
 * library object, which means that a check sees what was saved and not what the list holds in
 * memory. Tests that need given contents must call store() before InitializeChannelList(), because
 * that call reads the text.
 */
#include "pellow/UHFChannelList.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "TestSupport.h"
#include "platform/RootPath.h"

namespace {

using zek_util::ChannelEntry;
using zek_util::UHFChannelList;

const std::string kListName = "/uhfradio/channel_list";

class UHFChannelListTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setRootDirForTesting(_root.path()); }
    void TearDown() override { platform::setRootDirForTesting(""); }

    std::string stored() {
        cSpcLib spc(3);
        std::string text;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
        // returns a string cannot do.
        EXPECT_EQ(spc.getPar(kListName, text), 0);
        return text;
    }
    void store(const std::string& text) {
        cSpcLib spc(3);
        // A fatal failure leaves only this helper; the calling test runs on.
        ASSERT_EQ(spc.setPar(kListName, text), 0);
    }

    testsupport::TempDir _root{"pellow"};
};

TEST_F(UHFChannelListTest, FirstUseWritesTheDefaultList) {
    UHFChannelList list;
    // Constructing the list reads nothing; the channels appear with InitializeChannelList().
    EXPECT_TRUE(list.channels.empty());
    list.InitializeChannelList();
    // Each record is "#number,frequency,spacing", and the number becomes the key in the map.
    EXPECT_EQ(stored(), "#1,464.550,12.5#2,464.500,12.5");
    ASSERT_EQ(list.channels.size(), 2u);
    EXPECT_EQ(list.channels[1].frequency, "464.550");
    EXPECT_EQ(list.channels[2].frequency, "464.500");
    EXPECT_EQ(list.channels[2].spacing, "12.5");
    EXPECT_EQ(UHFChannelList::GetSPCPath(UHFChannelList::SPC_FEC), "/uhfradio/fec");
}

TEST_F(UHFChannelListTest, ParsingKeepsOnlyRecordsOfThreeFields) {
    UHFChannelList list;
    std::map<int, ChannelEntry> parsed;
    // Empty records and fields are dropped; the number takes leading blanks and trailing text.
    list.ParseChannelList(parsed, "##5,450.000##,6,451.000,,25,extra#7,452.1#  8x,453.000,6.25#");
    // "5" and "7" have two fields and are dropped. In the record of 6 the empty fields vanish,
    // leaving 6, 451.000, 25 and an ignored fourth field. The size is checked first because
    // operator[] below would add a missing entry.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[6].frequency, "451.000");
    EXPECT_EQ(parsed[6].spacing, "25");
    EXPECT_EQ(parsed[8].spacing, "6.25");
    EXPECT_EQ(parsed.count(5), 0u);
    EXPECT_EQ(parsed.count(7), 0u);
}

TEST_F(UHFChannelListTest, ANumberWithoutDigitsThrows) {
    UHFChannelList list;
    std::map<int, ChannelEntry> parsed;
    EXPECT_THROW(list.ParseChannelList(parsed, "#x,450.000,25"), std::invalid_argument);
    // Eleven digits do not fit an int, which gives a different exception from text without digits.
    EXPECT_THROW(list.ParseChannelList(parsed, "#99999999999,450.000,25"), std::out_of_range);
    store("#1,450.000,25#abc,451.000,25");
    // One bad number makes the whole load throw, even after a good record.
    EXPECT_THROW(list.InitializeChannelList(), std::invalid_argument);
}

TEST_F(UHFChannelListTest, SpacingNamesAreComparedExactly) {
    // An empty text still counts as a stored list, so the two default channels stay out of the
    // result.
    store("");
    UHFChannelList list;
    list.InitializeChannelList();
    EXPECT_TRUE(list.channels.empty());
    for (const char* bad : {"12,5", "12.50", "6.250", "10.0", " 25", "", "12.5 "}) {
        EXPECT_FALSE(list.AddChannel(3, "450.000", bad)) << bad;
    }
    EXPECT_EQ(stored(), "");
    for (const char* good : {"6.25", "10", "12.5", "20", "25"}) {
        EXPECT_TRUE(list.AddChannel(3, "450.000", good)) << good;
    }
    // Each accepted call replaced channel 3, so one record remains, with the last spacing tried.
    EXPECT_EQ(stored(), "#3,450.000,25");
}

TEST_F(UHFChannelListTest, AddingChangesAndSavesInChannelOrder) {
    UHFChannelList list;
    list.InitializeChannelList();
    EXPECT_TRUE(list.AddChannel(0, "440.000", "25"));
    EXPECT_TRUE(list.AddChannel(2, "464.600", "20"));
    // Channel 0 was added after 1 and 2 were loaded but is written first, and channel 2 is
    // replaced in place.
    EXPECT_EQ(stored(), "#0,440.000,25#1,464.550,12.5#2,464.600,20");
    // An unchanged channel is not saved again: a change made behind its back stays.
    store("other");
    EXPECT_TRUE(list.AddChannel(2, "464.600", "20"));
    EXPECT_EQ(stored(), "other");
}

TEST_F(UHFChannelListTest, TwelveHundredChannelsStopAdding) {
    std::string text;
    for (int n = 1; n <= 1200; ++n) {
        text += "#" + std::to_string(n) + ",450.000,25";
    }
    store(text);
    UHFChannelList list;
    list.InitializeChannelList();
    ASSERT_EQ(list.channels.size(), 1200u);
    EXPECT_FALSE(list.AddChannel(1201, "450.000", "25"));
    EXPECT_FALSE(list.AddChannel(5, "451.000", "25"));  // a change to a listed channel too
    EXPECT_TRUE(list.AddChannel(5, "450.000", "25"));   // the same value needs no room
    // Deleting one channel brings the count to 1199, which leaves room for exactly one new one.
    // The limit is on the count, not on the number, so 1300 is accepted.
    EXPECT_TRUE(list.DeleteChannel(1200));
    EXPECT_TRUE(list.AddChannel(1300, "450.000", "25"));
    EXPECT_EQ(list.channels.size(), 1200u);
}

TEST_F(UHFChannelListTest, ASaveKeepsTheFirst1201Records) {
    std::string text;
    // The records are stored in descending order, so that finding 1 to 1201 afterwards proves the
    // save goes by channel number and not by position in the text.
    for (int n = 1210; n >= 1; --n) {
        text += "#" + std::to_string(n) + ",450.000,25";
    }
    store(text);
    UHFChannelList list;
    list.InitializeChannelList();
    // Loading is not held to the 1200 that stop AddChannel(): all 1210 records come in.
    EXPECT_EQ(list.channels.size(), 1210u);
    EXPECT_TRUE(list.SaveChannelList());

    UHFChannelList reread;
    reread.InitializeChannelList();
    ASSERT_EQ(reread.channels.size(), 1201u);
    EXPECT_EQ(reread.channels.begin()->first, 1);
    EXPECT_EQ(reread.channels.rbegin()->first, 1201);
}

TEST_F(UHFChannelListTest, DeletingTheLastChannelWritesTheEmptyText) {
    store("#4,450.000,25");
    UHFChannelList list;
    list.InitializeChannelList();
    // An unlisted number is reported with false.
    EXPECT_FALSE(list.DeleteChannel(5));
    EXPECT_TRUE(list.DeleteChannel(4));
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(list.channelListText, "");

    UHFChannelList reread;
    reread.InitializeChannelList();  // the empty list exists: no default comes back
    EXPECT_TRUE(reread.channels.empty());
}

TEST_F(UHFChannelListTest, CurrentChannelsOnlyWhenStored) {
    UHFChannelList list;
    EXPECT_TRUE(list.GetCurrentChannels().empty());
    cSpcLib spc(3);
    spc.setPar("/uhfradio/current_channel", 7);
    EXPECT_EQ(list.GetCurrentChannels(), std::vector<int>({7}));
    spc.setPar("uhfradio/r2c/current_channel", 3);
    // The result does not follow the order of storing: 7 was stored first but comes second.
    EXPECT_EQ(list.GetCurrentChannels(), std::vector<int>({3, 7}));
}

}  // namespace
