/*
 * Checks the text tolk::maskSecrets leaves of a command line before it is logged. The first test
 * works on paths whose last name alone marks a secret; the second loads a small configuration,
 * because a list written to a group can be judged only by the children that group has.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "tolkParser/LogMasking.h"

namespace {

// The value goes whatever its separator or quotes: ":xyz" turns into ",***", and the quoted "a;b"
// is masked as one value although it holds a command separator. A print of such a path gets ",***"
// too, while tags, separators and neighbouring commands stay.
TEST(LogMasking, SecretValuesNeverReachTheLog) {
    const struct {
        std::string line, logged;
    } cases[] = {
        {"set,/par/x,1", "set,/par/x,1"},
        {"print,/par/net/tcp/pass", "print,/par/net/tcp/pass,***"},
        {"set,/par/net/tcp/pass,abc;print,/par/x", "set,/par/net/tcp/pass,***;print,/par/x"},
        {"%1%set,/par/ntrip/c/password:xyz", "%1%set,/par/ntrip/c/password,***"},
        {"set,net/wifi/psk,\"a;b\"&&set,/par/y,2", "set,net/wifi/psk,***&&set,/par/y,2"},
        {"set, /par/cell/pin ,1234", "set, /par/cell/pin,***"},
        {"foo", "foo"},
    };
    for (const auto& c : cases) {
        const std::string logged = tolk::maskSecrets(c.line);
        EXPECT_EQ(logged, c.logged) << c.line;
        for (const char* secret : {"abc", "xyz", "a;b", "1234"}) {
            if (c.line.find(secret) != std::string::npos && c.logged.find(secret) == std::string::npos) {
                EXPECT_EQ(logged.find(secret), std::string::npos) << c.line;
            }
        }
    }
}

// A list written to a group carries the secrets of its children.
TEST(LogMasking, ListsWrittenToGroupsWithSecrets) {
    // Static, so the folder outlives the test body, as the root directory and the ConfigUtil
    // instance set up from it do.
    static testsupport::TempDir dir("logmask");
    platform::setRootDirForTesting(dir.path());
    std::filesystem::create_directories(dir.path() + "/home/root/config");
    testsupport::writeFile(dir / "tolk.xml",
                           "<config><par><pos><a>1</a><b>2</b></pos><ntrip><caster><user/><passwd/></caster>"
                           "</ntrip></par><app><ntrip><caster><usr><_1><name/><passwd/></_1></usr></caster>"
                           "</ntrip></app></config>");
    ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(dir / "tolk.xml"), 0);
    const struct {
        std::string line, logged;
    } cases[] = {
        {"set,/app/ntrip/caster/usr/1,{bob,s3cret}", "set,/app/ntrip/caster/usr/1,***"},
        {"set,ntrip/caster,{bob,s3cret}", "set,ntrip/caster,***"},
        {"set,/par/ntrip/caster/user,bob", "set,/par/ntrip/caster/user,bob"},
        {"set,/par/pos,{1,2}", "set,/par/pos,{1,2}"},
        {"print,/app/ntrip", "print,/app/ntrip"},
    };
    // Writing the single leaf "user" stays readable, but a list to its parent is masked whole,
    // since one element lands in "passwd".
    for (const auto& c : cases) {
        EXPECT_EQ(tolk::maskSecrets(c.line), c.logged) << c.line;
    }
}

}  // namespace
