#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "framework/Settings.h"

namespace {

using orvelle::framework::Settings;
using orvelle::framework::SettingsError;

TEST(OrvelleSettingsTest, DottedPathsAndTypedReads) {
    const Settings s = Settings::fromText(R"({
        // comments are allowed, as in the framework's own files
        "service": {"api": "fastcgi", "worker_threads": 4},
        "orvelle": {"root": {"sync": "config", "async": "async"}, "debug": true}
    })");
    EXPECT_EQ(s.getString("service.api"), "fastcgi");
    EXPECT_EQ(s.getInt("service.worker_threads"), 4);
    EXPECT_TRUE(s.getBool("orvelle.debug"));
    EXPECT_EQ(s.getString("orvelle.root.sync"), "config");
    EXPECT_EQ(s.getString("orvelle.root.rpc", "rpc"), "rpc");
    EXPECT_FALSE(s.has("orvelle.root.sync.more"));
    EXPECT_FALSE(s.has("orvelle.root.rpc"));
    EXPECT_TRUE(s.has("orvelle.root"));

    struct Case {
        const char* what;
        void (*read)(const Settings&);
    };
    for (const Case& c :
         {Case{"missing", [](const Settings& x) { x.getString("orvelle.root.rpc"); }},
          Case{"int as text", [](const Settings& x) { x.getString("service.worker_threads"); }},
          Case{"text as int", [](const Settings& x) { x.getInt("service.api", 1); }},
          Case{"object as text", [](const Settings& x) { x.getString("orvelle.root", ""); }},
          Case{"text as bool", [](const Settings& x) { x.getBool("service.api"); }}}) {
        EXPECT_THROW(c.read(s), SettingsError) << c.what;
    }
}

TEST(OrvelleSettingsTest, CommandLineNamesTheFile) {
    testsupport::TempDir dir{"orvelle-settings"};
    const std::string file = dir.path() + "/orvelle.js";
    testsupport::writeFile(file, R"({"orvelle": {"root": {"sync": "config"}}})");
    const char* argv[] = {"orvelle", "-c", file.c_str()};
    EXPECT_EQ(Settings::fromCommandLine(3, argv).getString("orvelle.root.sync"), "config");

    const char* none[] = {"orvelle"};
    EXPECT_THROW(Settings::fromCommandLine(1, none), SettingsError);
    const char* dangling[] = {"orvelle", "-c"};
    EXPECT_THROW(Settings::fromCommandLine(2, dangling), SettingsError);
    EXPECT_THROW(Settings::fromFile(dir.path() + "/none.js"), SettingsError);
    for (const char* text : {"{\"a\": ", "[1, 2]", "{\"a\": 1, \"a\": 2}"})
        EXPECT_THROW(Settings::fromText(text), SettingsError) << text;
}

}  // namespace
