/*
 * Checks UUID generation and parsing, and the range checks on message values. One generated UUID
 * is written out, reshaped into accepted and broken text forms, and parsed back. The message
 * checks take values of varying type, so each case pairs a type with a value.
 */
#include <algorithm>
#include <any>
#include <string>

#include <gtest/gtest.h>

#include "types/gmessage.h"
#include "utils/vcuuid.h"

using zek::uuid::uuid_bin_t;

TEST(VcUuid, TextFormsRoundTrip) {
    const uuid_bin_t bin = zek::uuid::generate_bin();
    // RFC 4122 marks: version 4 in the high half of byte 6, variant 10 in the top two bits of byte
    // 8.
    EXPECT_EQ(bin[6] >> 4, 4);
    EXPECT_EQ(bin[8] & 0xC0, 0x80);
    const std::string text = zek::uuid::to_string(bin);
    EXPECT_EQ(text.size(), 36u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;

    std::string upper = text;
    for (auto& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string bare = text;
    bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
    for (const std::string& form : {text, upper, "{" + text + "}", bare, "{" + bare + "}"}) {
        EXPECT_EQ(zek::uuid::from_string(form), bin) << form;
    }

    // Parsing reports failure as the all-zero UUID, so a caller can't tell bad text from the nil
    // UUID's own text.
    const uuid_bin_t nil{};
    std::string oneDashMissing = text;
    // Position 8 is the first dash; dashes come all or none.
    oneDashMissing.erase(8, 1);
    for (const std::string& bad : {std::string(), "{" + text, text + "}", oneDashMissing, text + "0",
                                   text.substr(0, 35), std::string("zz") + text.substr(2)}) {
        EXPECT_EQ(zek::uuid::from_string(bad), nil) << bad;
    }
    EXPECT_EQ(zek::uuid::to_string(nil), "00000000-0000-0000-0000-000000000000");
    EXPECT_NE(zek::uuid::generate_string(), zek::uuid::generate_string());
    EXPECT_EQ(zek::uuid::generate_string().size(), 36u);
}

TEST(VcMessageChecks, RangesByKind) {
    using tolk::type;
    using namespace tolk::utils;
    EXPECT_TRUE(check_message_flags(type(255)));
    EXPECT_TRUE(check_message_flags(type(0)));
    EXPECT_FALSE(check_message_flags(type(256)));
    EXPECT_FALSE(check_message_flags(type(-1)));
    EXPECT_TRUE(check_message_flags(type(200.9)));
    EXPECT_THROW(check_message_flags(type(std::string("x"))), std::bad_any_cast);

    EXPECT_TRUE(check_message_phase_period(type(86400.0)));
    EXPECT_TRUE(check_message_phase_period(type(0.0)));
    EXPECT_FALSE(check_message_phase_period(type(86400.5)));
    EXPECT_FALSE(check_message_phase_period(type(-0.1)));
    // The 0 to 86400 limit holds for a double; this int and the string pass unchecked.
    EXPECT_TRUE(check_message_phase_period(type(999999)));
    EXPECT_TRUE(check_message_phase_period(type(std::string("x"))));

    EXPECT_TRUE(check_message_count(type(-256)));
    EXPECT_TRUE(check_message_count(type(32767)));
    EXPECT_FALSE(check_message_count(type(-257)));
    EXPECT_FALSE(check_message_count(type(32768)));
    // Here the int is limited, -256 to 32767, and a double passes.
    EXPECT_TRUE(check_message_count(type(1e9)));

    EXPECT_EQ(tolk::kMsgType.front(), "rvs");
    EXPECT_EQ(tolk::kMsgType.back(), "misc");
}
