#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "forms/General.h"
#include "framework/Service.h"
#include "util/Validation.h"
#include "widgets/IpAddress.h"

namespace {

namespace fw = orvelle::framework;
namespace validation = orvelle::util::validation;

fw::Request post(fw::FormValues values) {
    fw::Request r;
    r.method = "POST";
    r.post = std::move(values);
    return r;
}

TEST(OrvelleValidationTest, AddClassFollowsTheGreedyClassPattern) {
    struct Case {
        std::string before, after;
    };
    for (const Case& c : {Case{"", "class='cppcms_error_msg'"},
                          Case{"class='wide'", "class='wide cppcms_error_msg'"},
                          Case{"class=\"wide\"", "class=\"wide cppcms_error_msg\""},
                          Case{"style='color:red'", "class='cppcms_error_msg'"},
                          Case{"size=3 class='a b' x", "size=3 class='a b cppcms_error_msg' x"},
                          Case{"class='a' title=\"t\"", "class='a' title=\"t cppcms_error_msg\""}}) {
        fw::Text w;
        w.attributes(c.before);
        validation::AddClass(w, "cppcms_error_msg");
        EXPECT_EQ(w.attributes(), c.after) << c.before;
    }
    fw::Text w;
    w.attributes("class='x'");
    validation::AddClass(w, "");
    EXPECT_EQ(w.attributes(), "class='x'");
}

TEST(OrvelleValidationTest, RulesAndMessages) {
    fw::Text text;
    text.name("t");
    validation::Length(text, 1, 64);
    EXPECT_EQ(text.errorMessage(), "Invalid length; minimum 1, maximum 64");
    for (const auto& [value, ok] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"a", true}, {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
             {"\xc3\xa9\xc3\xa9", true}, {"\xff", false}}) {
        text.load(post({{"t", value}}));
        EXPECT_EQ(text.validate(), ok) << value;
    }
    validation::MinLength(text, 3);
    EXPECT_EQ(text.errorMessage(), "Invalid length; minimum 3");
    text.load(post({{"t", std::string(500, 'x')}}));
    EXPECT_TRUE(text.validate());

    fw::Text empty;
    empty.name("e");
    validation::NonEmpty(empty);
    empty.load(post({}));
    EXPECT_FALSE(empty.validate());
    EXPECT_EQ(empty.errorMessage(), "This field is required");

    fw::Numeric number;
    number.name("n");
    number.range(1, 65535);
    validation::NonEmpty(number);
    for (const auto& [value, ok] : std::vector<std::pair<std::string, bool>>{
             {"", false}, {"1", true}, {"65535", true}, {"65536", false}, {"-1", false}, {"1e3", false},
             {"99999999999999999999999", false}}) {
        number.load(post({{"n", value}}));
        EXPECT_EQ(number.validate(), ok) << value;
    }

    fw::Select select;
    select.name("s");
    select.add("English", "");
    select.add("Other", "o");
    validation::NonEmpty(select);
    select.load(post({}));
    EXPECT_FALSE(select.validate());
    select.load(post({{"s", ""}}));
    EXPECT_TRUE(select.validate());
    EXPECT_EQ(select.selectedId(), "");
    select.load(post({{"s", "nosuch"}}));
    EXPECT_FALSE(select.validate());

    fw::SelectMultiple several;
    several.name("m");
    several.add("A", "a");
    several.add("B", "b");
    several.add("C", "c");
    several.load(post({{"m", "c"}, {"m", "a"}}));
    EXPECT_TRUE(several.validate());
    EXPECT_EQ(several.selectedIds(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(several.renderInput(),
              "<select name=\"m\" multiple=\"multiple\"><option value=\"a\" selected=\"selected\">A</option>"
              "<option value=\"b\">B</option><option value=\"c\" selected=\"selected\">C</option></select>");
    several.load(post({{"m", "z"}}));
    EXPECT_FALSE(several.validate());
}

TEST(OrvelleWidgetsTest, IpAddressPatterns) {
    orvelle::widgets::IpAddress ip;
    ip.name("ip");
    validation::NonEmpty(ip);
    const auto accepts = [&ip](const std::string& value) {
        ip.load(post({{"ip", value}}));
        return ip.validate();
    };
    for (const char* good : {"0.0.0.0", "255.255.255.255", "01.2.3.4", "192.168.1.1"})
        EXPECT_TRUE(accepts(good)) << good;
    for (const char* bad : {"256.1.1.1", "1.2.3", "1.2.3.4.5", " 1.2.3.4", "", "001.2.3.4"})
        EXPECT_FALSE(accepts(bad)) << bad;
    ip.SetAllowEmpty(true);
    validation::Length(ip, 0, -1);
    EXPECT_TRUE(ip.allow_empty);
    EXPECT_TRUE(accepts(""));
    EXPECT_TRUE(accepts("10.0.0.1"));
    ip.SetAllowEmpty(false);
    EXPECT_FALSE(accepts(""));
    EXPECT_EQ(&orvelle::widgets::IpAddress::RegexString(true), &orvelle::widgets::IpAddress::RegexString(true));
}

TEST(OrvelleFormsTest, UnnamedWidgetsAreNumberedAndEveryFailureIsMarked) {
    orvelle::forms::General form;
    std::vector<std::string> names;
    for (fw::Widget* w : form.widgets())
        names.push_back(w->name());
    // The fields by their store names, the button numbered.
    EXPECT_EQ(names, (std::vector<std::string>{"hostname", "language", "_1"}));
    form.device_name.attributes("class='x'");
    form.load(post({{"hostname", std::string(65, 'a')}}));  // no language either
    EXPECT_FALSE(form.validate());
    EXPECT_FALSE(form.device_name.valid());
    EXPECT_FALSE(form.language.valid());
    EXPECT_EQ(form.device_name.attributes(), "class='x cppcms_error_msg'");
    EXPECT_EQ(form.language.attributes(), "class='cppcms_error_msg'");
    EXPECT_TRUE(form.save.valid());

    orvelle::forms::General good;
    good.load(post({{"hostname", "rover-7"}, {"language", "en"}, {"_1", "Save"}}));
    EXPECT_TRUE(good.validate());
    EXPECT_EQ(good.language.selectedId(), "en");
    EXPECT_TRUE(good.save.pressed());
    EXPECT_EQ(good.device_name.value(), "rover-7");
}

TEST(OrvelleWidgetsTest, TwoPartRenderingEscapesValues) {
    fw::Text t;
    t.name("_1");
    t.id("cfg");
    t.value("<b id=x>\"");
    t.attributes("class='c'");
    EXPECT_EQ(t.renderInput(),
              "<input type=\"text\" name=\"_1\" id=\"cfg\" value=\"&lt;b id=x&gt;&quot;\" class='c' />");
    fw::Password p;
    p.name("pw");
    p.value("secret");
    EXPECT_EQ(p.renderInput().find("secret"), std::string::npos);
    fw::Select s;
    s.name("s");
    s.add("A&B", "a");
    s.selectedId("a");
    EXPECT_EQ(s.renderInput(),
              "<select name=\"s\"><option value=\"a\" selected=\"selected\">A&amp;B</option></select>");
}

}  // namespace
