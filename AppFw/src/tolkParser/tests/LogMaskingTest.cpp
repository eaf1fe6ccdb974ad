#include <gtest/gtest.h>

#include "tolkParser/LogMasking.h"

namespace {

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

}  // namespace
