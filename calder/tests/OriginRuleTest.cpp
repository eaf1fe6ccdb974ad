// The Origin rule of state-changing requests and WebSocket upgrades, and its setting.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "OriginRule.h"
#include "SettingsFile.h"

namespace {

// One call of originAllowed with its expected verdict. An empty origin stands for a request that
// sent none, and an empty host for a missing Host header.
struct Row {
    const char* origin;
    const char* host;
    std::vector<std::string> allowed;
    bool pass;
};

TEST(OriginRule, HostPortAndAllowedEntries) {
    // An allowed entry with a scheme must agree in scheme, host and port; one without a scheme
    // accepts http and https alike. "tool.example" without a port covers the default ports only,
    // so port 3000 is refused. Empty entries are skipped rather than ending the search, and "*" is
    // no wildcard.
    const Row rows[] = {
        // Without an Origin (curl, field software) every request passes.
        {"", "", {}, true},
        {"", "rx.local:8080", {}, true},
        // The receiver's own page: the host and port of the Host header.
        {"http://127.0.0.1:8080", "127.0.0.1:8080", {}, true},
        {"http://RX.Local:8080", "rx.local:8080", {}, true},
        {"HTTP://rx.local", "rx.local", {}, true},
        {"http://rx.local", "rx.local:80", {}, true},
        {"http://rx.local:80", "rx.local", {}, true},
        {"https://rx.local", "rx.local:443", {}, true},
        {"https://rx.local", "rx.local", {}, true},
        {"ws://rx.local", "rx.local:80", {}, true},
        {"wss://rx.local:443", "rx.local", {}, true},
        {"http://[::1]:8080", "[::1]:8080", {}, true},
        // Another site, another port of the same host, a lookalike host.
        {"http://evil.example", "rx.local", {}, false},
        {"http://rx.local:8081", "rx.local:8080", {}, false},
        {"https://rx.local", "rx.local:80", {}, false},
        {"http://rx.local", "rx.local:443", {}, false},
        {"http://rx.local.evil.example", "rx.local", {}, false},
        {"http://evil.example", "", {}, false},
        // Opaque and malformed origins never match.
        {"null", "null", {}, false},
        {"rx.local", "rx.local", {}, false},
        {"http://", "", {}, false},
        {"http://rx.local:8080/", "rx.local:8080", {}, false},
        {"http://rx.local:8080/path", "rx.local:8080", {}, false},
        {"http://user@rx.local", "rx.local", {}, false},
        {"http://rx.local:", "rx.local", {}, false},
        {"http://rx.local:0", "rx.local:0", {}, false},
        {"http://rx.local:65536", "rx.local:65536", {}, false},
        {"http://rx.local:+80", "rx.local", {}, false},
        {"http://rx local", "rx local", {}, false},
        {"ftp://rx.local", "rx.local", {}, false},
        {"ftp://rx.local:21", "rx.local:21", {}, true},
        {"http://[::1", "[::1", {}, false},
        {"http://[]", "[]", {}, false},
        // Allowed entries: whole origins (scheme included) or host[:port].
        {"http://tool.example:3000", "rx.local", {"http://tool.example:3000"}, true},
        {"http://tool.example:3000", "rx.local", {" http://tool.example:3000 "}, true},
        {"https://tool.example:3000", "rx.local", {"http://tool.example:3000"}, false},
        {"https://Tool.Example", "rx.local", {"https://tool.example:443"}, true},
        {"http://tool.example:3000", "rx.local", {"tool.example:3000"}, true},
        {"http://tool.example", "rx.local", {"tool.example"}, true},
        {"https://tool.example", "rx.local", {"tool.example"}, true},
        {"http://tool.example:3000", "rx.local", {"tool.example"}, false},
        {"http://other.example", "rx.local", {"tool.example", "", "other.example"}, true},
        {"http://evil.example", "rx.local", {"", "null", "http://", "*"}, false},
        {"null", "rx.local", {"null"}, false},
    };
    for (const auto& row : rows) {
        // EXPECT rather than ASSERT lets the remaining rows run after a failure. The message
        // prints only the number of allowed entries, so rows that share origin and host are told
        // apart by reading the table.
        EXPECT_EQ(socketadapter::originAllowed(row.origin, row.host, row.allowed), row.pass)
            << "origin '" << row.origin << "' host '" << row.host << "' allowed " << row.allowed.size();
    }
}

// allowedOrigins() takes no argument and reads whatever settings are in force, so each check has
// to follow a load(). The folder is declared before the settings and therefore outlives them on
// destruction.
class OriginSetting : public ::testing::Test {
  protected:
    void load(const std::string& ini) { settings.load(dir / "calder.conf", ini); }
    testsupport::TempDir dir{"calderorigin"};
    SettingsFile settings;
};

TEST_F(OriginSetting, CommaSeparatedListDefaultEmpty) {
    load("[service]\nws_port = 1\n");
    EXPECT_TRUE(socketadapter::allowedOrigins().empty());
    // A key that is present but empty must give the same empty list as a missing key, not a list
    // holding one empty string.
    load("[service]\nallowed_origins =\n");
    EXPECT_TRUE(socketadapter::allowedOrigins().empty());
    // The commas cut this value into five pieces. Blanks around each are trimmed and the two empty
    // ones dropped, which leaves three entries in their written order.
    load("[service]\nallowed_origins = http://a.example:3000 , b.example,, https://c.example ,\n");
    EXPECT_EQ(socketadapter::allowedOrigins(),
              (std::vector<std::string>{"http://a.example:3000", "b.example", "https://c.example"}));
}

}  // namespace
