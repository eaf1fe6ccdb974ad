#include "tolkInterpreter/TolkAst.h"
#include "tolkInterpreter/TolkType.h"

#include <climits>
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

using tolk::type;

namespace {

type enumOffOn(unsigned index) { return type(index, std::vector<std::string>{"off", "on"}); }

TEST(TolkType, TextFormsByKind) {
    std::string typed = "0x1F";
    const type hex(typed, 31);
    const std::vector<type> inner{type(2), type(3)};
    struct Case {
        type value;
        std::string text;
    } cases[] = {
        {type(), ""},
        {type(-12), "-12"},
        {type(2.0), "2.00"},
        {type(3.14159), "3.14"},
        {type(true), "on"},
        {type(false), "off"},
        {type(std::string(" a b ")), " a b "},
        {hex, "31"},
        {type(type::AUX, "t1"), "&t1"},
        {type(std::vector<type>{type(1), type(2.5), type("x"), type(true), type(inner)}), "{1,2.50,x,on,{2,3}}"},
        {type(std::vector<type>{}), "{}"},
        {enumOffOn(1), "on"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.to_string(), c.text);
    }
    EXPECT_EQ(tolk::to_string(std::vector<type>{}, false), "");
    EXPECT_EQ(type(2.0).str_val(), "2.000000");
    EXPECT_EQ(hex.orig_str(), "0x1F");
    EXPECT_EQ(hex.int_val(), 31);
    EXPECT_EQ(type(31).orig_str(), "");
    const type aux(type::AUX, "t1");
    EXPECT_EQ(aux.str_val(), "t1");
    EXPECT_EQ(aux.orig_str(), "");
}

TEST(TolkType, ReadersConvertOrThrow) {
    EXPECT_EQ(type(2.7).int_val(), 2);
    EXPECT_EQ(type(-2.7).int_val(), -2);
    EXPECT_EQ(type(1e30).int_val(), INT_MAX);
    EXPECT_EQ(type(-1e30).int_val(), INT_MIN);
    EXPECT_DOUBLE_EQ(type(3).real_val(), 3.0);
    EXPECT_THROW(type(true).int_val(), std::bad_any_cast);
    EXPECT_THROW(type().str_val(), std::bad_any_cast);
    EXPECT_THROW(type("x").list_val(), std::bad_any_cast);
    try {
        type(1).bool_val();
        FAIL() << "bool_val on an INT must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Not a bool type");
    }
    EXPECT_THROW(type(static_cast<const char*>(nullptr)), std::logic_error);
}

TEST(TolkType, MoveLeavesNone) {
    std::string typed = "+5";
    type a(typed, 5);
    type b(std::move(a));
    EXPECT_EQ(a.kind, type::NONE);
    EXPECT_FALSE(a.value.has_value());
    EXPECT_EQ(a.orig, "");
    EXPECT_EQ(b.int_val(), 5);
    EXPECT_EQ(b.orig, "+5");
    std::vector<type> items{type(1)};
    type list(std::move(items));
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(list.to_string(), "{1}");
}

TEST(TolkType, EnumAssignmentKeepsNames) {
    EXPECT_THROW(enumOffOn(2), std::runtime_error);
    EXPECT_THROW(type(0u, std::vector<std::string>{}), std::runtime_error);
    type e = enumOffOn(1);
    e = type("off");
    EXPECT_EQ(e.kind, type::ENUM);
    EXPECT_EQ(e.enum_val().index, 0u);
    e = type(true);
    EXPECT_EQ(e.to_string(), "on");
    e = type(false);
    EXPECT_EQ(e.enum_val().index, 0u);
    try {
        e = type("maybe");
        FAIL();
    } catch (const std::runtime_error& ex) {
        EXPECT_STREQ(ex.what(), "Wrong enum value assigned");
    }
    EXPECT_EQ(e.enum_val().index, 0u);
    e = type();
    EXPECT_EQ(e.kind, type::NONE);
}

TEST(TolkType, Equality) {
    EXPECT_EQ(type(), type());
    EXPECT_NE(type(1), type(1.0));
    EXPECT_EQ(type(0.1 + 0.2), type(0.3));
    EXPECT_NE(type(1.0), type(1.0 + 1e-15));
    EXPECT_NE(type(1e20), type(std::nextafter(1e20, 1e30)));
    EXPECT_NE(type(std::nan("")), type(std::nan("")));
    EXPECT_NE(type(std::vector<type>{type(1)}), type(std::vector<type>{type(1), type(2)}));
    EXPECT_EQ(type(type::AUX, "r"), type(type::AUX, "r"));
    EXPECT_NE(enumOffOn(0), enumOffOn(1));
    const type::option_t o1{"/a", type(1), type()};
    const type::option_t o2{"/a", type(1), type(2)};
    EXPECT_EQ(type(o1), type(o1));
    EXPECT_NE(type(o1), type(o2));
}

TEST(TolkType, OptionTextAndUnpacking) {
    const type items(std::vector<type>{type("GGA"), type("RMC")});
    EXPECT_EQ(tolk::to_string(type::option_t{"/msg/nmea", items, type(1)}), "/msg/nmea{GGA,RMC}:1");
    EXPECT_EQ(tolk::to_string(type::option_t{"/msg/nmea/", items, type()}), "/msg/nmea/{GGA,RMC}:");

    struct Case {
        type::option_t option;
        std::vector<std::string> paths;
    } cases[] = {
        {{"/msg/nmea", items, type(1)}, {"/msg/nmea/GGA:1", "/msg/nmea/RMC:1"}},
        {{"/msg/nmea/", type("GGA"), type()}, {"/msg/nmea/GGA"}},
        {{"/msg/nmea", type("/GGA"), type()}, {"/msg/nmea/GGA"}},
        {{"/msg/nmea/", type("/GGA"), type()}, {"/msg/nmea//GGA"}},
        // A nested option carries its own value, not the outer one.
        {{"/msg/rvs/", type(std::vector<type>{type(type::option_t{"", type("PV"), type(1)}), type("SI")}), type(5)},
         {"/msg/rvs/PV:1", "/msg/rvs/SI:5"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"stale"};
        tolk::unpack_option(c.option, out);
        EXPECT_EQ(out, c.paths);
    }
}

TEST(TolkType, SeparatorsAndNumberReaders) {
    EXPECT_EQ(tolk::split_val("|"), 0);
    EXPECT_EQ(tolk::split_val(";"), 1);
    EXPECT_EQ(tolk::split_val("||"), 2);
    EXPECT_EQ(tolk::split_val("&&"), 3);
    EXPECT_EQ(tolk::split_val(""), 0);
    EXPECT_EQ(tolk::dec("12abc"), 12);
    EXPECT_EQ(tolk::hex("0x1F"), 31);
    EXPECT_EQ(tolk::hex("1f"), 31);
    EXPECT_EQ(tolk::oct("017"), 15);
    EXPECT_EQ(tolk::dec("99999999999"), INT_MAX);
    EXPECT_EQ(tolk::dec("-99999999999"), INT_MIN);
    EXPECT_EQ(tolk::hex("0xFFFFFFFF"), INT_MAX);
    EXPECT_EQ(tolk::dec(" -5"), -5);
    EXPECT_EQ(tolk::real("abc"), 0.0);
    EXPECT_DOUBLE_EQ(tolk::real("-.5e-3"), -0.0005);
}

TEST(TolkAst, OptionsAndTreeEquality) {
    tolk::cmd_options_t a;
    a.location = {"  /par/x ", type(true)};
    const tolk::ast create({"", tolk::CMD_CREATE}, a, "");
    EXPECT_EQ(create.options.location.first, "/par/x");
    EXPECT_EQ(create.options.location.second, type("y"));
    const tolk::ast print({"", tolk::CMD_PRINT}, a, "");
    EXPECT_EQ(print.options.location.second, type(true));

    tolk::ast t1({"%t%", tolk::CMD_SET}, {}, "@12");
    tolk::ast t2 = t1;
    t2.split = 3;
    EXPECT_EQ(t1, t2) << "the separator is not compared";
    EXPECT_NE(t1, tolk::ast());
    EXPECT_EQ(tolk::ast(), tolk::ast({"", tolk::CMD_NONE}, {}, ""));
}

TEST(TolkAst, SyntaxErrorCodeByPlace) {
    EXPECT_EQ(tolk::make_syntax_error(0, "m", 4, "%t%")->code, 1);
    EXPECT_EQ(tolk::make_syntax_error(1, "m", 4, "")->code, 3);
    EXPECT_EQ(tolk::make_syntax_error(2, "m", 4, "")->code, 7);
    EXPECT_EQ(tolk::make_syntax_error(5, "m", 4, "")->code, 7);
    EXPECT_EQ(tolk::make_syntax_error(0, "m", 4, "%t%")->tag, "%t%");
}

}  // namespace
