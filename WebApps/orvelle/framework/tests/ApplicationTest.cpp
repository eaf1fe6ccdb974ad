/*
 * Checks that a tree of Applications leads a URL to the right handler, that keys are turned back
 * into links, and that Regex matches whole texts. Site builds the tree, and its handlers write
 * what they were called with into a shared list, so a test sees both the call made and that no
 * second one followed.
 */
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/Application.h"
#include "framework/Regex.h"

namespace {

using orvelle::framework::Application;
using orvelle::framework::Regex;

// The site's shape: a router with settings and network children, its root on the general page.
struct Site {
    // The handlers capture this, so a Site has to stay where it was built. The two pointers refer
    // to the children handed over to top.
    Application top;
    Application* settings = nullptr;
    Application* network = nullptr;
    std::vector<std::string> calls;

    Site() {
        auto s = std::make_unique<Application>();
        // With a single argument this sets the link used when no key is given, as in
        // url("/settings").
        s->mapper().assign("/");
        s->mapper().assign("general", "/general");
        s->mapper().assign("about_file", "/about/{1}/{2}");
        s->dispatcher().map("/general", [this](const auto&) { calls.push_back("general"); });
        s->dispatcher().map("/about/([^/]+)/([^/]+)",
                            [this](const auto& a) { calls.push_back("about " + a.at(0) + " " + a.at(1)); });
        s->dispatcher().map("/?", [this](const auto&) { calls.push_back("settings index"); });
        auto n = std::make_unique<Application>();
        n->mapper().assign("ethernet1", "/ethernet1");
        n->dispatcher().map("/ethernet1", [this](const auto&) { calls.push_back("ethernet1"); });
        // The list picks the groups passed on, so a.at(1) is group 2, the optional x. For "/eth"
        // that group took no part and arrives as an empty string.
        n->dispatcher().map("/(eth)(x)?", [this](const auto& a) { calls.push_back("eth [" + a.at(1) + "]"); },
                            {0, 2});
        // Group 1 goes down to the child as its URL: "/settings/general" becomes "/general", and
        // "/settings" becomes "", which the child's "/?" accepts. Up to three segments pass, so
        // "/settings/a/b/c/d" finds nothing.
        settings = &top.attach(std::move(s), "settings", "/settings{1}", "/settings((?:/[^/]*){0,3}$)", 1);
        // Only one segment may follow, and this child has no pattern for "" or "/", so "/network"
        // and "/network/" are not found.
        network = &top.attach(std::move(n), "network", "/network{1}", "/network(/[^/]*$)?", 1);
        top.dispatcher().map("/?", [this](const auto&) { calls.push_back("general"); });
        top.mapper().root("/config");
    }
};

TEST(OrvelleApplicationTest, DispatchTriesWholeMatchesInOrderAndDescends) {
    struct Case {
        std::string url;
        std::string call;  // empty: not found
    };
    for (const Case& c :
         {Case{"/settings/general", "general"}, Case{"", "general"}, Case{"/", "general"},
          Case{"/settings", "settings index"}, Case{"/settings/", "settings index"},
          Case{"/settings/about/openssl/LICENSE", "about openssl LICENSE"}, Case{"/settings/a/b/c/d", ""},
          Case{"/settings/generalx", ""}, Case{"/network/ethernet1", "ethernet1"}, Case{"/network", ""},
          Case{"/network/", ""}, Case{"/network/eth", "eth []"}, Case{"/xnetwork/ethernet1", ""},
          Case{"/network/ethernet1/x", ""}, Case{"/nothing", ""}}) {
        // A new Site per case keeps the calls of one URL out of the next.
        Site site;
        const bool found = site.top.main(c.url);
        EXPECT_EQ(found, !c.call.empty()) << c.url;
        EXPECT_EQ(site.calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call})
            << c.url;
    }
}

TEST(OrvelleApplicationTest, MapperBuildsLinksUnderTheRoot) {
    Site site;
    EXPECT_EQ(site.top.url("/settings/general"), "/config/settings/general");
    EXPECT_EQ(site.top.url("/settings/"), "/config/settings/");
    EXPECT_EQ(site.top.url("/settings"), "/config/settings/");
    EXPECT_EQ(site.top.url("/network/ethernet1"), "/config/network/ethernet1");
    // A key without a leading slash belongs to the application asked; with one, the search starts
    // at the top, so a child can link to its sibling.
    EXPECT_EQ(site.settings->url("general"), "/config/settings/general");
    EXPECT_EQ(site.network->url("/settings/general"), "/config/settings/general");
    EXPECT_EQ(site.top.url("/settings/about_file", {"openssl", "LICENSE"}),
              "/config/settings/about/openssl/LICENSE");
    // A placeholder without an argument becomes empty, while an unknown key gives an empty link.
    EXPECT_EQ(site.top.url("/settings/about_file", {"openssl"}), "/config/settings/about/openssl/");
    EXPECT_EQ(site.top.url("/settings/none"), "");
    EXPECT_EQ(site.top.url("/none/general"), "");
    EXPECT_EQ(site.top.url("/network"), "");  // no default key there
}

TEST(OrvelleApplicationTest, RegexMatchesWholeTextsOnly) {
    std::vector<std::string> groups;
    const Regex re("/network(/([^/]*))?");
    ASSERT_TRUE(re.fullMatch("/network", groups));
    // Optional groups that took no part still have their place as empty strings, so the indices
    // stay fixed.
    EXPECT_EQ(groups, (std::vector<std::string>{"/network", "", ""}));
    ASSERT_TRUE(re.fullMatch("/network/dns", groups));
    EXPECT_EQ(groups, (std::vector<std::string>{"/network/dns", "/dns", "dns"}));
    EXPECT_FALSE(re.fullMatch("/network/dns/x"));
    EXPECT_FALSE(re.fullMatch("x/network"));
    // A mere search would find 63 of the 64 letters; a whole match must refuse.
    EXPECT_FALSE(Regex("[a-z]{1,63}").fullMatch(std::string(64, 'a')));
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);
}

}  // namespace
