// The print verb through the interpreter: path rules, verbose and auxiliary echo, errors, and
// the technical-dump status.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"
#include "platform/RootPath.h"
#include "tolkParser/TOLKConverter.h"

namespace {

class PrintCommand : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }

    std::string run(const std::string& line) {
        TestTerminal term;
        tolk::TOLKConverter converter;
        std::string reply;
        converter.convert(line, reply, term);
        return reply;
    }
};

TEST_F(PrintCommand, ValuesBranchesAndErrors) {
    struct Case {
        const char* line;
        const char* reply;
    };
    for (const Case& c : {
             Case{"%a%print,/par/foo", "RE005%a% 7"},
             {"%a%print,foo", "RE005%a% 7"},
             {"%a%print,/par/foo:on", "RE00D%a%/par/foo=7"},
             {"%a%print,foo:on", "RE00D%a%/par/foo=7"},
             {"%a%print,/par/foo&abc:on", "RE011%a%/par/foo&abc=7"},
             {"%a%print,/par/foo&abc:off", "RE005%a% 7"},
             {"%a%print,/par/foo&abc", "RE005%a% 7"},
             {"%a%print,/par/stat", "RE00E%a%{{100,100}}"},
             {"%a%print,/par/stat:on", "RE01F%a%/par/stat={fsinit={100,100}}"},
             {"%a%print,/par/grp", "RE00F%a%{five,1,{3}}"},
             {"%a%print,/par/lpm:on", "RE010%a%/par/lpm=high"},
             {"%a%print,/par/nothing", "ER01B%a%{3,,wrong 1st parameter}"},
             {"%a%print,/nothing:on", "ER01B%a%{3,,wrong 1st parameter}"},
             {"%a%print,/par/foo,1", "ER015%a%{1,,wrong command}"},
             {"%a%print", "ER01B%a%{3,,wrong 1st parameter}"},
             // A group whose nodes live in a library this program does not link.
             {"%a%print,/par/net", "ER016%a%{25,,not supported}"},
             // Without a module link the module's values cannot be read.
             {"%a%print,/par/waas/1/instead0", "ER014%a%{28,,broken file}"},
             // cur/term becomes the asking terminal's own node (not built yet, so 25 rather than 3).
             {"%a%print,cur/term/imode", "ER016%a%{25,,not supported}"},
             {"%a%print,/par/cux/term/imode", "ER01B%a%{3,,wrong 1st parameter}"},
             {"%a%print,/par/wifi/psk", "ER01B%a%{7,,wrong 2nd parameter}"},
             {"%a%print,/x/support/techdump/status", "ER01B%a%{3,,wrong 1st parameter}"},
         }) {
        EXPECT_EQ(run(c.line), c.reply) << c.line;
    }
}

TEST_F(PrintCommand, WholeTree) {
    printtest::ScriptedModuleApp module;
    const std::string plain = run("%w%print,/");
    EXPECT_EQ(plain.rfind("RE", 0), 0u) << plain;
    EXPECT_NE(plain.find("%w%{{{{},{\"00:00:00:00:00:00\",rx,"), std::string::npos) << plain;
    EXPECT_NE(plain.find("{u42,"), std::string::npos) << plain;
    // Verbose: the root's listing without its leading "=".
    const std::string verbose = run("%w%print,/:on");
    EXPECT_EQ(verbose.rfind("RE004%w%{\r\n", 0), 0u) << verbose;
    EXPECT_NE(verbose.find("%w% app={ble={client={state=},device={addr="), std::string::npos) << verbose;
    EXPECT_NE(verbose.find("par={UserID=u42,"), std::string::npos) << verbose;
    EXPECT_EQ(verbose.find("psk"), std::string::npos);
    EXPECT_EQ(verbose.find("abc"), std::string::npos);
}

TEST_F(PrintCommand, TechdumpStatus) {
    const std::string file = platform::rooted("/tmp/techdumpStatus.txt");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::remove(file);
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE01C%s% Techdump is not running.");

    std::ofstream(file) << "Techdump started.\nTechdump completed.\n";
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE017%s% Techdump completed.");
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE01C%s% Techdump is not running.");

    std::ofstream(file) << "Techdump running: 40%\n";
    EXPECT_EQ(run("%s%print,/support/techdump/status/x"), "RE019%s% Techdump running: 40%");
    EXPECT_EQ(run("%s%print,/support/techdump/status"), "RE019%s% Techdump running: 40%");
}

}  // namespace
