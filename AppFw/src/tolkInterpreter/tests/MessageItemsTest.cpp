/*
 * Checks how the message items of an em command become subscriptions, in two stages. Item text
 * goes through the real parser, and decode_emdm_paths flattens the nested lists into pairs of a
 * full path and its option slots. getMsgsFromRawMsgs then merges those pairs with the
 * configuration and yields either a subscription list or an error code. The first tests stop after
 * decoding and need no configuration, while the Resolving fixture loads it before each test and
 * runs both stages.
 */
#include "tolkInterpreter/MessageItems.h"

#include <gtest/gtest.h>

#include "TolkConfigFixture.h"
#include "ParsedValues.h"

namespace {

using tolk::raw_message_t;
using tolk::subscription_t;
using util::notification::TYPE;

// The parameters after the target of one em line.
std::vector<tolk::type> params(const std::string& items) { return tolktest::params("em,/cur/term," + items); }

// Prints an unset slot as "-", so that it stays distinct from an explicit 0, and ends each slot
// with ";", so that the number of slots shows too.
std::string show(const raw_message_t& item) {
    std::string s = item.first + " [";
    for (const auto& slot : item.second) {
        s += (slot.kind == tolk::type::NONE ? "-" : slot.to_string()) + ";";
    }
    return s + "]";
}

// The expected return code is checked here, which is why the error cases can ignore the returned
// strings.
std::vector<std::string> decode(const std::string& items, int expected = 0) {
    std::vector<raw_message_t> out;
    EXPECT_EQ(tolk::decode_emdm_paths(params(items), out), expected) << items;
    std::vector<std::string> shown;
    for (const auto& i : out) {
        shown.push_back(show(i));
    }
    return shown;
}

using V = std::vector<std::string>;

TEST(MessageItems, DecodingTheParameterList) {
    EXPECT_EQ(decode("nmea/GGA"), V{"/msg/nmea/GGA [-;-;-;-;]"});
    EXPECT_EQ(decode("/msg/nmea/GGA/"), V{"/msg/nmea/GGA [-;-;-;-;]"});
    EXPECT_EQ(decode("/msg/nmea/GGA:0.5"), V{"/msg/nmea/GGA [0.50;-;-;-;]"});
    // A brace list after the colon fills the slots by position; an empty position stays unset.
    EXPECT_EQ(decode("/msg/nmea/GGA:{1,0.25}"), V{"/msg/nmea/GGA [1;0.25;-;-;]"});
    EXPECT_EQ(decode("/msg/nmea/GGA:{1,,3,4}"), V{"/msg/nmea/GGA [1;-;3;4;]"});
    EXPECT_EQ(decode("{nmea/GGA,nmea/RMC}"), (V{"/msg/nmea/GGA [-;-;-;-;]", "/msg/nmea/RMC [-;-;-;-;]"}));
    EXPECT_EQ(decode("{nmea/GGA,nmea/RMC}:2"), (V{"/msg/nmea/GGA [2;-;-;-;]", "/msg/nmea/RMC [2;-;-;-;]"}));
    // An outer option only fills slots the element left unset: GGA keeps its 2, RMC takes the 1.
    EXPECT_EQ(decode("/msg/nmea/{GGA:2,RMC}:1"), (V{"/msg/nmea/GGA [2;-;-;-;]", "/msg/nmea/RMC [1;-;-;-;]"}));
    // Merging is per slot: {,3} over {1,2,5} gives 1;3;5, and the fourth slot stays unset because
    // neither level sets it.
    EXPECT_EQ(decode("/msg/nmea/{GGA:{,3},RMC}:{1,2,5}"),
              (V{"/msg/nmea/GGA [1;3;5;-;]", "/msg/nmea/RMC [1;2;5;-;]"}));
    EXPECT_EQ(decode("/msg/rvs/{PV:1,SI}"), (V{"/msg/rvs/PV [1;-;-;-;]", "/msg/rvs/SI [-;-;-;-;]"}));
    EXPECT_EQ(decode("rtcm3/{1005,1077}"), (V{"/msg/rtcm3/1005 [-;-;-;-;]", "/msg/rtcm3/1077 [-;-;-;-;]"}));
    EXPECT_EQ(decode("nmea/GGA,nmea/RMC"), (V{"/msg/nmea/GGA [-;-;-;-;]", "/msg/nmea/RMC [-;-;-;-;]"}));
}

// For GGA, {,4} is filled from {2,,7} to 2;4;7, and only the fourth slot is left for the outer 1.
TEST(MessageItems, NestedElementsKeepTheirOwnOptionsFirst) {
    // The inner element's own slots, then its holder's, then the outer defaults.
    EXPECT_EQ(decode("/msg/nmea/{{GGA:{,4},RMC}:{2,,7}}:{1,1,1,1}"),
              (V{"/msg/nmea/GGA [2;4;7;1;]", "/msg/nmea/RMC [2;1;7;1;]"}));
}

TEST(MessageItems, DecodingErrors) {
    std::vector<raw_message_t> out;
    // An empty parameter list has its own code, 6; malformed items give 7.
    EXPECT_EQ(tolk::decode_emdm_paths({}, out), 6);
    decode(",nmea/GGA", 7);
    decode("5", 7);
    decode("on", 7);
    // There are four slots, so a fifth option is an error and is not dropped.
    decode("nmea/GGA:{1,2,3,4,5}", 7);
    decode("nmea/GGA:{1,{2}}", 7);
    decode("nmea/GGA:x", 7);
    decode("nmea/GGA:on", 7);
    decode("/msg/nmea/{GGA:x}", 7);
    decode("/msg/nmea/{on}", 7);
    decode("/msg/nmea/{{5}:1}", 7);
}

// Text before the first slash is discarded, so "msg/nmea" loses its "msg", and a trailing slash
// yields an empty last element.
TEST(MessageItems, PathElements) {
    EXPECT_EQ(tolk::get_messages_from_path("/msg/nmea/GGA"), (V{"msg", "nmea", "GGA"}));
    EXPECT_EQ(tolk::get_messages_from_path("msg/nmea"), (V{"nmea"}));
    EXPECT_EQ(tolk::get_messages_from_path("/msg/"), (V{"msg", ""}));
}

class Resolving : public ::testing::Test {
protected:
    void SetUp() override { tolktest::loadConfig(); }

    static tolk::utils::msgs_result_t resolve(const std::string& items) {
        std::vector<raw_message_t> out;
        EXPECT_EQ(tolk::decode_emdm_paths(params(items), out), 0) << items;
        return tolk::utils::getMsgsFromRawMsgs(out);
    }
    // Returns 0 when resolving gave a subscription list, so 0 stands for no error.
    static int error(const std::string& items) {
        const auto r = resolve(items);
        return std::holds_alternative<zek::tolk::tolk_er_codes>(r) ? std::get<zek::tolk::tolk_er_codes>(r) : 0;
    }
    // On an error code the test is marked as failed and an empty list comes back, because std::get
    // on the wrong alternative would throw.
    static std::vector<subscription_t> msgs(const std::string& items) {
        const auto r = resolve(items);
        EXPECT_TRUE(std::holds_alternative<std::vector<subscription_t>>(r)) << items;
        return std::holds_alternative<std::vector<subscription_t>>(r) ? std::get<std::vector<subscription_t>>(r)
                                                                       : std::vector<subscription_t>{};
    }
};

// Periods are written in seconds and stored in milliseconds: 0.5 becomes 500, and {1,0.25} becomes
// 1000 and 250.
TEST_F(Resolving, SingleMessagesTakeConfigThenItemOptions) {
    const auto gga = util::notification::TypeUtils::toType("nmea", "GGA");
    const auto rmc = util::notification::TypeUtils::toType("nmea", "RMC");
    const auto gsv = util::notification::TypeUtils::toType("nmea", "GSV");
    const auto zda = util::notification::TypeUtils::toType("nmea", "ZDA");
    const auto r1005 = util::notification::TypeUtils::toType("rtcm3", "1005");
    EXPECT_EQ(msgs("/msg/nmea/GGA:0.5"), (std::vector<subscription_t>{{gga, 500, 0, 0, 0}}));
    EXPECT_EQ(msgs("/msg/nmea/GGA:0"), (std::vector<subscription_t>{{gga, 0, 0, 0, 0}})) << "every epoch";
    EXPECT_EQ(msgs("/msg/nmea/GGA:{1,0.25}"), (std::vector<subscription_t>{{gga, 1000, 250, 0, 0}}));
    EXPECT_EQ(msgs("/msg/nmea/{GGA:2,RMC}:1"),
              (std::vector<subscription_t>{{gga, 2000, 0, 0, 0}, {rmc, 1000, 0, 0, 0}}));
    // Flag 0x10 in the configuration keeps the configured interval.
    EXPECT_EQ(msgs("nmea/GSV:2"), (std::vector<subscription_t>{{gsv, 5000, 0, 0, 16}}));
    // Unreadable period counts as 0.
    EXPECT_EQ(msgs("nmea/ZDA"), (std::vector<subscription_t>{{zda, 0, 0, 3, 0}}));
    EXPECT_EQ(msgs("rtcm3/1005"), (std::vector<subscription_t>{{r1005, 10000, 0, 0, 0}}));
    // The three empty slots leave the configured 1000 in place; the fourth slot sets the last
    // field.
    EXPECT_EQ(msgs("nmea/GGA:{,,,128},nmea/RMC:{,,,0}"),
              (std::vector<subscription_t>{{gga, 1000, 0, 0, 128}, {rmc, 1000, 0, 0, 0}}));
}

TEST_F(Resolving, Errors) {
    // Code 5 marks an option value out of range, 7 a path that does not resolve. A period of 0 is
    // accepted, yet 0.01 is refused.
    EXPECT_EQ(error("/msg/nmea/GGA:0.01"), 5);
    EXPECT_EQ(error("/msg/nmea/GGA:-1"), 5) << "a negative period is none";
    EXPECT_EQ(error("/msg/nmea/GGA:{,,1.5}"), 5);
    EXPECT_EQ(error("/msg/nmea/XYZ"), 7);
    EXPECT_EQ(error("/msg/nmea/GGA/x"), 7);
    EXPECT_EQ(error("/par/nmea/GGA"), 7);
    EXPECT_EQ(error("/msg/nosuchset"), 7);
    EXPECT_EQ(error("nmea/VTG"), 7) << "no default node";
    EXPECT_EQ(error("/msg/broken"), 7) << "a set member without a default node";
    EXPECT_EQ(error("nmea/GGA,/msg/nmea/XYZ"), 7) << "nothing of the earlier items";
}

TEST_F(Resolving, MessageSets) {
    const auto gga = util::notification::TypeUtils::toType("nmea", "GGA");
    const auto r1005 = util::notification::TypeUtils::toType("rtcm3", "1005");
    // Set order; unknown kinds left out; the set node overrides the default node.
    EXPECT_EQ(msgs("/msg/base"), (std::vector<subscription_t>{{r1005, 2000, 0, 0, 0}, {gga, 1000, 0, 0, 0}}));
    // A period given on the set item replaces the period of each member, here 2000 and 1000.
    EXPECT_EQ(msgs("/msg/base:5"), (std::vector<subscription_t>{{r1005, 5000, 0, 0, 0}, {gga, 5000, 0, 0, 0}}));
    EXPECT_EQ(tolk::utils::getMsgSetNameFromRawMsg({"/msg/base", {}}), std::optional<std::string>("base"));
    EXPECT_EQ(tolk::utils::getMsgSetNameFromRawMsg({"/msg/base/x", {}}), std::nullopt);
    // A message name starting with a digit gets a leading underscore in the configuration path,
    // and an empty set name drops that path element.
    EXPECT_EQ(tolk::utils::getMsgConfigPath({r1005, 0, 0, 0, 0}, "base"), "msg.base.rtcm3._1005");
    EXPECT_EQ(tolk::utils::getMsgConfigPath({gga, 0, 0, 0, 0}, ""), "msg.nmea.GGA");
}

}  // namespace
