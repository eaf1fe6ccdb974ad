#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/Menu.h"
#include "data/Message.h"
#include "framework/Application.h"
#include "framework/Log.h"

namespace {

using orvelle::data::Menu;
using orvelle::data::Message;
using orvelle::data::ResultClass;
namespace fw = orvelle::framework;

TEST(OrvelleMessageTest, FactoriesAndBoxClasses) {
    struct Case {
        Message message;
        ResultClass result;
        std::string box;
    };
    Message recoloured = Message::OK("x", false);
    recoloured.SetCssClass("warning");
    Message cleared = Message::OK("saved", false);
    cleared.Clear();
    for (const Case& c :
         {Case{Message(), ResultClass::None, ""},
          Case{Message::OK("a", true), ResultClass::Ok, "success static form_result_msg"},
          Case{Message::Error("b", false), ResultClass::Error, "failure form_result_msg"},
          Case{Message::Custom("c", "note", false), ResultClass::Custom, "note form_result_msg"},
          Case{recoloured, ResultClass::Custom, "warning form_result_msg"},
          Case{cleared, ResultClass::Ok, "success form_result_msg"},
          Case{Message::SaveOK(), ResultClass::Ok, "success form_result_msg"}}) {
        EXPECT_EQ(c.message.GetResultClass(), c.result) << c.message.GetText();
        EXPECT_EQ(c.message.BoxClass(), c.box) << c.message.GetText();
    }
    EXPECT_TRUE(cleared.IsEmpty());
    EXPECT_EQ(Message::SaveError().GetText(), "Save error: The form values were not saved.");
    EXPECT_EQ(Message::ValidationError().GetText(), "Invalid values: The form values were not saved.");
    EXPECT_FALSE(Message::ValidationError().IsPersistent());
}

TEST(OrvelleMenuTest, IdsUrlsAndChildren) {
    fw::Application top;
    auto settings = std::make_unique<fw::Application>();
    settings->mapper().assign("firmware", "/firmware");
    settings->mapper().assign("about_file", "/about/{1}");
    top.attach(std::move(settings), "settings", "/settings{1}", "/settings(.*)", 1);
    top.mapper().root("/config");

    EXPECT_EQ(Menu("Assembly SN  x", "").Id(), "Assembly_SN__x");
    EXPECT_EQ(Menu("Settings", "").Url(top), "");
    EXPECT_EQ(Menu("Firmware", "/settings/firmware").Url(top), "/config/settings/firmware");
    EXPECT_EQ(Menu("Notices", "/settings/about_file", "openssl").Url(top), "/config/settings/about/openssl");

    std::vector<std::string> logged;
    fw::log::setSink(
        [&logged](fw::log::Level, std::string_view, std::string_view text) { logged.emplace_back(text); });
    Menu heading("Settings", "");
    Menu firmware("Firmware", "/settings/firmware");
    firmware << Menu("Deep", "");
    heading << firmware << Menu("Reboot", "/settings/reboot");
    heading << heading;
    fw::log::setSink(nullptr);
    ASSERT_EQ(heading.GetChildren().size(), 2u);
    EXPECT_EQ(heading.GetChildren()[0].GetChildren().size(), 1u);
    EXPECT_EQ(heading.GetChildren()[1].GetText(), "Reboot");
    EXPECT_EQ(logged, (std::vector<std::string>{"Cannot add menu to itself!"}));
}

}  // namespace
