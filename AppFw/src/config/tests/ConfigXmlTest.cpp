// The store's XML form: read and written as Poco's own, and a removal frees what it removed.
#include <sstream>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/SAX/InputSource.h>
#include <Poco/Util/XMLConfiguration.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigXml.h"

namespace {

using testsupport::liveHeapBytes;

Poco::AutoPtr<ConfigXml> ours(const std::string& text) {
    std::istringstream in(text);
    Poco::XML::InputSource source(in);
    return ConfigXml::parse(source, 10180);
}

Poco::AutoPtr<Poco::Util::XMLConfiguration> poco(const std::string& text) {
    std::istringstream in(text);
    Poco::XML::InputSource source(in);
    Poco::AutoPtr<Poco::Util::XMLConfiguration> xml(new Poco::Util::XMLConfiguration);
    xml->load(&source, 10180);
    return xml;
}

template <class X>
std::string saved(const X& xml) {
    std::ostringstream out;
    xml->save(out);
    return out.str();
}

const char* const kSmall = R"(<config>
  <extra><enabled_zek_messages><tcp_a>
    <rvs_PO interval="0" phase="0" count="1" flags="4" original_count="1"/>
    <rvs_PG interval="1000" phase="0" count="0" flags="0"/>
  </tcp_a></enabled_zek_messages></extra>
  <list><item id="first">1</item><item id="second">2</item><item>3</item></list>
  <text>  spaced  </text>
</config>)";

TEST(ConfigXml, ReadsAndWritesAsPocosOwn) {
    const std::string shipped =
        testsupport::readFile(testsupport::sourceDir() + "/AppFw/etc/Brandel/DefTolkConfig.xml");
    ASSERT_GT(shipped.size(), 10000u);
    for (const std::string& text : {shipped, std::string(kSmall)}) {
        auto a = ours(text);
        auto b = poco(text);
        EXPECT_EQ(saved(a), saved(b));
    }
}

// Every key form the store removes by: the document left is the one Poco's own removal leaves.
TEST(ConfigXml, RemovesWhatPocoRemoves) {
    for (const char* key :
         {"extra.enabled_zek_messages.tcp_a.rvs_PO", "extra.enabled_zek_messages.tcp_a",
          "extra.enabled_zek_messages.tcp_a.rvs_PG[@flags]", "list.item[1]", "list.item[@id=second]",
          "list.item[2]", "list", "text", "no.such.key", "list.item[7]"}) {
        auto a = ours(kSmall);
        auto b = poco(kSmall);
        a->remove(key);
        b->remove(key);
        EXPECT_EQ(saved(a), saved(b)) << key;
    }
}

// A subscription replaced again and again: its removed element and attributes were kept until the
// document itself went, about 600 bytes a time.
TEST(ConfigXml, ARemovalFreesWhatItRemoved) {
    auto xml = ours(kSmall);
    const std::string key = "extra.enabled_zek_messages.tcp_a.rvs_SG";
    auto cycle = [&] {
        for (const char* attribute : {"[@interval]", "[@phase]", "[@count]", "[@flags]", "[@original_count]"})
            xml->setInt(key + attribute, 1);
        xml->remove(key + "[@original_count]");
        xml->remove(key);
    };
    for (int i = 0; i < 50; ++i)
        cycle();
    const std::size_t warm = liveHeapBytes();
    for (int i = 0; i < 2000; ++i)
        cycle();
    const std::size_t after = liveHeapBytes();
    EXPECT_LT(after, warm + 16 * 1024) << "grew by " << (after - warm) << " bytes over 2000 removals";
    EXPECT_EQ(saved(xml), saved(poco(kSmall))) << "the document itself is as before";
}

std::string nested(int depth, const std::string& inner = "x") {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<a>";
    text += inner;
    for (int i = 0; i < depth; ++i)
        text += "</a>";
    return text;
}

// Nesting is bounded wherever the elements come from: the text itself or an entity that expands
// into them. A document at the bound reads as before; one past it is refused at the first element
// past the bound, so 20 000 levels cost neither the memory nor the time they did.
TEST(ConfigXml, ADocumentNestedPastTheBoundIsRefused) {
    const int bound = ConfigXml::kMaxDepth;
    std::string innermost = "a";
    for (int i = 2; i < bound; ++i)
        innermost += ".a";
    EXPECT_EQ(ours(nested(bound))->getString(innermost), "x");
    struct Case {
        const char* name;
        std::string text;
        bool refused;
    };
    const std::string entity = "<!DOCTYPE a [<!ENTITY e \"" + nested(bound - 1) + "\">]>";
    const Case cases[] = {
        {"at the bound", nested(bound), false},
        {"one past it", nested(bound + 1), true},
        {"20 000 levels", nested(20000), true},
        {"an entity that stays inside", entity + "<a>&e;</a>", false},
        {"an entity that leads past", entity + "<a><a>&e;</a></a>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = liveHeapBytes();
        bool refused = false;
        try {
            ours(c.text);
        } catch (const ConfigXml::TooDeep& e) {
            refused = true;
            EXPECT_NE(std::string(e.message()).find("nested deeper than 32 levels"), std::string::npos);
        }
        EXPECT_EQ(refused, c.refused);
        EXPECT_LT(liveHeapBytes(), before + 64 * 1024) << "what the refused parse built is gone";
    }
}

}  // namespace
