// Templates: entries and their renderings, the request walk and command types, the JSON template
// reader with its rights and sub-templates, message sets, the per-session store, the manager's
// look-ups and removals, the export template and the satellite index.
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include "AdvancedMessageTemplates/almanac_data.h"
#include "BasicField/BasicField.h"
#include "BasicMessage/BasicMessage.h"
#include "Configurator.h"
#include "JSONRequest.h"
#include "JsonText.h"
#include "LogCapture.h"
#include "Template/Template.h"
#include "Template/TemplateParser.h"
#include "TemplateManager/TemplateManager.h"
#include "TemplateSerializer/ExportTemplateManager.h"
#include "TemplateSerializer/TemplateSerializer.h"
#include "TestSupport.h"
#include "UserManagement.h"
#include "common.h"
#include "config/config.h"

namespace {

// A basic object with a fixed rendering and one line per command.
class Fake : public TBasicObject {
  public:
    // The json argument is parsed at each rendering, so it must be valid JSON text; the default
    // makes an entry render as the number 1.
    explicit Fake(std::string name, std::string json = "1") : m_json(std::move(json)) { setName(std::move(name)); }
    // The line echoes command, object name and value, so a test can see what reached the object.
    // Only commands above 14 are refused here. A command of -1 would still get a line, so an empty
    // answer for -1 must come from the template that called, not from this fake.
    std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                           const std::string& value, const std::string&, std::string&,
                                           std::string& errorText, std::string, const std::string&,
                                           const std::string&) override {
        if (static_cast<int>(command) > 14) {
            errorText = "Unhandled command";
            return {};
        }
        return {std::to_string(command) + "," + objectName + "," + value + "\r\n"};
    }
    // The parsed document borrows the target's allocator, so whatever it allocates lives as long
    // as doc and not just as long as this call.
    void getRapidJsonValue(TDocument& doc, TValue& value) override {
        TDocument parsed(&doc.GetAllocator());
        parsed.Parse(m_json.c_str());
        value.CopyFrom(parsed, doc.GetAllocator());
    }
    std::string m_json;
};

// A text value, copied into the document once, as the receiver's string settings are.
class FakeText : public TBasicObject {
  public:
    FakeText(std::string name, std::string text) : m_text(std::move(text)) { setName(std::move(name)); }
    // A text object has no commands; the empty list is enough because the tests that use it only
    // render.
    std::vector<std::string> getTOLKString(ECommandType, const std::string&, const std::string&,
                                           const std::string&, std::string&, std::string&, std::string,
                                           const std::string&, const std::string&) override {
        return {};
    }
    // Passing the allocator makes RapidJSON copy the text into the document. The copy is what the
    // size tests count: the same object rendered forty times takes forty copies, though the source
    // string exists once. The explicit size keeps control characters and needs no search for an
    // end.
    void getRapidJsonValue(TDocument& doc, TValue& value) override {
        value.SetString(m_text.c_str(), static_cast<rapidjson::SizeType>(m_text.size()), doc.GetAllocator());
    }
    std::string m_text;
};

// A mergeable message of a given length: element i is {name: i}.
class FakeMessage : public BasicMessage {
  public:
    // The flag has to be set as well as the length, since a list looks only at entries that are
    // mergeable when it works out its own length.
    FakeMessage(std::string name, int length) : m_length(length) {
        setName(std::move(name));
        m_mergeable = true;
    }
    int mergeableLength() override { return m_length; }
    // The value must already be an object, as AddMember requires. For the index in m_gap, or one
    // at or past the length, nothing is added, so the caller is left with an object this message
    // has put nothing into. The name is copied into the document and does not depend on this
    // object afterwards.
    void getRapidJsonValue(TDocument& doc, TValue& value, int index) override {
        if (index < m_length && index != m_gap) {
            value.AddMember(TValue(getName().c_str(), doc.GetAllocator()), TValue(index), doc.GetAllocator());
        }
    }
    int m_length;
    // Indexes start at 0, so -1 means that no element is left out.
    int m_gap = -1;
};

// The default rights give all four method bits, 1, 2, 4 and 8, to each of the three groups. The
// default argument is evaluated at every call, so pairs built without explicit rights never share
// one Permission, whereas a test that passes the same pointer twice does share it.
std::shared_ptr<TemplatePair> pair(const std::string& name, std::shared_ptr<TBasicObject> object,
                                   std::shared_ptr<Permission> rights = std::make_shared<Permission>(15, 15, 15)) {
    auto p = std::make_shared<TemplatePair>(name, std::move(object));
    p->setPermission(std::move(rights));
    return p;
}

// The value's memory belongs to the local document, so it has to be turned into text before the
// function returns; a caller could not keep the value itself.
std::string render(TemplateProperty& entry, std::uint16_t group = Permission::epgAdmin) {
    TDocument doc;
    TValue v;
    entry.getRapidJson(doc, v, group);
    return jsonText(v);
}

}  // namespace

TEST(TemplateEntries, RenderWhatTheGroupMayReadAndWhatIsAvailable) {
    auto readable = pair("a", std::make_shared<Fake>("A", "5"));
    EXPECT_EQ(render(*readable), "5");
    // This pair is built directly because the pair helper would give it rights.
    auto refused = std::make_shared<TemplatePair>("b", std::make_shared<Fake>("B"));
    EXPECT_EQ(render(*refused), "null") << "a pair without rights is refused to every group";
    auto guestless = pair("c", std::make_shared<Fake>("C"), std::make_shared<Permission>(1, 1, 0));
    EXPECT_EQ(render(*guestless, Permission::epgGuest), "null");
    // With rights but no object behind it, a pair renders an empty object; null is the answer for
    // refused or unavailable entries.
    EXPECT_EQ(render(*pair("d", nullptr)), "{}");
    auto off = std::make_shared<Fake>("E", "7");
    off->setSupported(false);
    off->setRcvEnabled(false);
    auto unavailable = pair("e", off);
    EXPECT_EQ(render(*unavailable), "null");
    TDocument doc;
    TValue v;
    unavailable->getPropertyListRapidJson(doc, v, Permission::epgAdmin);
    EXPECT_EQ(jsonText(v), "7") << "the property-list form does not test availability";

    auto list = std::make_shared<TemplateList>("l");
    EXPECT_EQ(render(*list), "null") << "a list without entries";
    // The list now has an entry, but one the group may not read. It renders null as it did when
    // empty, so a caller need not tell the two cases apart.
    list->addProperty(refused);
    EXPECT_EQ(render(*list), "null") << "a list of which nothing renders";
    list->addProperty(readable);
    // The refused entry is left out of the object altogether instead of appearing with a null
    // value.
    EXPECT_EQ(render(*list), "{\"a\":5}");

    TemplateProperty base(TemplateProperty::etpPair, "x");
    LogCapture log;
    // A preset value of 3 shows that the base class does not write to the value at all; a reset to
    // null would be noticed.
    TValue untouched(3);
    base.getRapidJson(doc, untouched, Permission::epgAdmin);
    EXPECT_EQ(untouched.GetInt(), 3);
    EXPECT_EQ(log.count("Not implemented"), 1);
}

TEST(TemplateEntries, MergeableLengthIsTheShortestOfTheMergeableEntries) {
    TemplateList list("l");
    EXPECT_FALSE(list.isMergeable());
    // With no mergeable entry the length is -1, which keeps it apart from a mergeable length of 0.
    // The plain pair added next does not change that.
    EXPECT_EQ(list.mergeableLength(), -1);
    list.addProperty(pair("p", std::make_shared<Fake>("P")));
    EXPECT_EQ(list.mergeableLength(), -1);
    list.addProperty(pair("m5", std::make_shared<FakeMessage>("m5", 5)));
    list.addProperty(pair("m3", std::make_shared<FakeMessage>("m3", 3)));
    EXPECT_TRUE(list.isMergeable());
    // The minimum of 5 and 3 is 3, and the plain pair takes no part. The shortest entry sets the
    // length because an index past it would lack that entry's member.
    EXPECT_EQ(list.mergeableLength(), 3);
}

// The prefix removed is a slash, the session id and nothing more. /s1/par/x loses /s1 for its own
// session and stays whole for s2. With an empty session id the prefix shrinks to the slash alone,
// so /par/pos becomes par/pos.
TEST(Templates, NamesWithAndWithoutTheSessionPrefix) {
    struct Case {
        const char* session;
        const char* name;
        const char* stripped;
    } cases[] = {{"s1", "/s1/par/x", "/par/x"}, {"s2", "/s1/par/x", "/s1/par/x"}, {"", "/par/pos", "par/pos"}};
    for (const auto& c : cases) {
        Template t(Template::ettParameter);
        t.setSessionId(c.session);
        t.setName(c.name);
        EXPECT_EQ(t.getName(true), c.stripped) << c.name;
        EXPECT_EQ(t.getName(false), c.name);
    }
    EXPECT_EQ(Template::addSessionId("S", "/a"), "/S/a");
}

TEST(Templates, PlainAndMergedRenderings) {
    TDocument doc;
    Template one(Template::ettParameter);
    one.setName("/a/b");
    // A null entry is refused and not stored, so code that walks the entries later does not meet
    // one added this way.
    EXPECT_FALSE(one.addProperty(nullptr));
    EXPECT_EQ(one.getPropertiesCount(), 0);
    {
        LogCapture log;
        EXPECT_EQ(one.getJSON(doc, Permission::epgAdmin), "");
        EXPECT_EQ(log.count("error Template is empty: /a/b"), 1);
    }
    one.addProperty(pair("b", std::make_shared<Fake>("B", "{\"k\":1}")));
    // Each rendering gets its own document, as getJSON builds its result in the one it is given
    // and a second rendering would find the first still there.
    TDocument d1;
    EXPECT_EQ(one.getJSON(d1, Permission::epgAdmin), "{\"k\":1}") << "the only entry named like the path is the reply";
    one.addProperty(pair("c", std::make_shared<Fake>("C", "2")));
    TDocument d2;
    // The entry b still matches the last part of /a/b, but with a second entry beside it the
    // wrapping object is needed again to tell the two apart.
    EXPECT_EQ(one.getJSON(d2, Permission::epgAdmin), "{\"b\":{\"k\":1},\"c\":2}");
    TDocument d3;
    EXPECT_EQ(one.getJSON(d3, Permission::epgGuest), "{\"b\":{\"k\":1},\"c\":2}");

    Template refused(Template::ettParameter);
    refused.setName("/r");
    refused.addProperty(pair("x", std::make_shared<Fake>("X"), std::make_shared<Permission>(0, 0, 0)));
    // When every entry is refused the text is empty, which lets a caller tell a reply with nothing
    // in it from an object that happens to have no members.
    TDocument d4;
    EXPECT_EQ(refused.getJSON(d4, Permission::epgAdmin), "") << "not {}";

    // Equal lengths give one record per index, with the members of both messages merged. With a
    // gap at 1 neither message adds anything there, so record 1 is dropped and two records remain
    // instead of an empty object in the middle. Lengths 5 and 7 do not agree, so nothing is
    // rendered.
    struct Case {
        int first;
        int second;
        int gap;
        const char* expect;
    } merged[] = {
        {3, 3, -1, "[{\"m\":0,\"n\":0},{\"m\":1,\"n\":1},{\"m\":2,\"n\":2}]"},
        {3, 3, 1, "[{\"m\":0,\"n\":0},{\"m\":2,\"n\":2}]"},
        {5, 7, -1, ""},
    };
    for (const auto& c : merged) {
        Template t(Template::ettMessage);
        t.setName("/m");
        auto m = std::make_shared<FakeMessage>("m", c.first);
        auto n = std::make_shared<FakeMessage>("n", c.second);
        // Both messages miss the same index; if only one did, the record would still hold the
        // other's member.
        m->m_gap = n->m_gap = c.gap;
        t.addProperty(pair("m", m));
        t.addProperty(pair("n", n));
        EXPECT_TRUE(t.isMergeable());
        TDocument d;
        EXPECT_EQ(t.getJSON(d, Permission::epgAdmin), c.expect) << c.first << " " << c.second;
    }
}

// What a template renders grows with the values its entries name, and references multiply it: a
// rendering stops at its bound, in the document it builds and in its text, and gives up whole.
TEST(Templates, ARenderingPastItsBoundIsGivenUp) {
    // Against the bound of 4194304 bytes, 40 values of 65536 bytes make 2621440 and fit, while 80
    // make 5242880 and do not. The size is a large share of the bound so that a handful of entries
    // is enough to reach either side.
    constexpr std::size_t kValue = 64 * 1024;
    const auto large = std::make_shared<FakeText>("V", std::string(kValue, 'v'));
    // A megabyte of control characters: six megabytes of text from one value.
    const auto controls = std::make_shared<FakeText>("C", std::string(1024 * 1024, '\x01'));
    // Every entry points to the same object, so the template itself stays small and only its
    // rendering grows with the number of entries.
    const auto flat = [&](int entries, const std::shared_ptr<FakeText>& object) {
        auto t = std::make_shared<Template>(Template::ettParameter);
        t->setName("/flat");
        for (int i = 0; i < entries; ++i)
            t->addProperty(pair("e" + std::to_string(i), object));
        return t;
    };
    // Lists of lists, as "#/template/" references make them.
    const auto nested = [&](int lists, int entries) {
        // One inner list hangs under every outer list. With 3 lists of 40 entries the template
        // holds 40 pairs but renders 120 values, 7864320 bytes; 4 lists of 8 entries render 32
        // values, 2097152 bytes, and fit.
        auto inner = std::make_shared<TemplateList>("inner");
        for (int i = 0; i < entries; ++i)
            inner->addProperty(pair("e" + std::to_string(i), large));
        auto t = std::make_shared<Template>(Template::ettParameter);
        t->setName("/nested");
        for (int i = 0; i < lists; ++i) {
            auto outer = std::make_shared<TemplateList>("l" + std::to_string(i));
            outer->addProperty(inner);
            t->addProperty(outer);
        }
        return t;
    };
    // Here no single value is large: the size comes from the number of records. This covers the
    // merged path, which loops over indexes instead of entries.
    const auto merged = [](int records) {
        auto t = std::make_shared<Template>(Template::ettMessage);
        t->setName("/merged");
        t->addProperty(pair("m", std::make_shared<FakeMessage>("m", records)));
        t->addProperty(pair("n", std::make_shared<FakeMessage>("n", records)));
        return t;
    };
    // The row of control characters fits as a document, one byte each for a mebibyte, but every
    // such byte is written as a six-character escape. The text would reach 6291456 bytes, so that
    // row trips the bound on the text and not the one on the document.
    struct Case {
        const char* what;
        std::shared_ptr<Template> t;
        bool tooLarge;
    } cases[] = {
        {"40 large values", flat(40, large), false},
        {"80 large values", flat(80, large), true},
        {"3 references of 40 large values", nested(3, 40), true},
        {"4 references of 8 large values", nested(4, 8), false},
        {"300000 merged records", merged(300000), true},
        {"1000 merged records", merged(1000), false},
        {"a text six times its document", flat(1, controls), true},
    };
    for (const auto& c : cases) {
        TDocument doc;
        // The test takes the template's render mutex before it calls render and holds it to the
        // end of the pass, so the checks on the result are covered too.
        std::lock_guard lock(c.t->renderMutex());
        const auto rendering = c.t->render(doc, Permission::epgAdmin);
        EXPECT_EQ(rendering.tooLarge, c.tooLarge) << c.what;
        // The document stops within one value's worth past the bound.
        EXPECT_LE(doc.GetAllocator().handedOut(), Template::kMaxRenderingBytes + 2 * kValue) << c.what;
        // The limit is put on the allocator for one rendering. If it stayed there, later work in
        // the same document would be judged by a bound that was not meant for it.
        EXPECT_FALSE(doc.GetAllocator().over()) << c.what << ": the document's limit outlived the rendering";
        if (c.tooLarge) {
            EXPECT_TRUE(rendering.text.empty()) << c.what;
            EXPECT_TRUE(doc.IsNull()) << c.what << ": the document is given up too";
        } else {
            // A lower limit on the length guards against a rendering that fits only because it
            // came out nearly empty.
            EXPECT_GT(rendering.text.size(), 1000U) << c.what;
            EXPECT_LE(rendering.text.size(), Template::kMaxRenderingBytes) << c.what;
            // The closing bracket shows that the text was finished and not cut at the bound: a
            // merged rendering is an array, any other in this table an object.
            EXPECT_EQ(rendering.text.back(), c.t->isMergeable() ? ']' : '}') << c.what;
        }
    }
    EXPECT_EQ(Template::tooLargeDetails(), "Reply too large: at most 4194304 bytes");
}

TEST(Templates, MergeableCountRestartsAfterAMismatch) {
    // For 5, 7, 7 the second length disagrees with the first and resets the count, then the third
    // starts it afresh at 7. For 5, 7 nothing follows the mismatch, so the count stays 0, the same
    // answer as for a template with no entries.
    struct Case {
        std::vector<int> lengths;
        int count;
    } cases[] = {{{5, 7, 7}, 7}, {{5, 7}, 0}, {{5, 5}, 5}, {{}, 0}};
    for (const auto& c : cases) {
        Template t(Template::ettMessage);
        for (const int l : c.lengths) {
            t.addProperty(pair("m", std::make_shared<FakeMessage>("m", l)));
        }
        EXPECT_EQ(t.mergeableCount(), c.count);
    }
}

TEST(Templates, CompareMatchesNamesAndPeriods) {
    auto el = std::make_shared<BasicMessage>();
    el->setName("rvs/EL");
    // The two sides of a comparison use different fields: the set's own message carries a
    // predefined period, while the messages passed in carry their current period.
    el->setPredefinedPeriod(2.0F);
    const auto message = [](const char* name, float period) {
        auto m = std::make_shared<BasicMessage>();
        m->setName(name);
        m->setPeriod(period);
        return m;
    };
    Template set(Template::ettMessage);
    set.addProperty(pair("rvs/EL", el));
    EXPECT_TRUE(set.compare({message("rvs/EL", 2.0F)}));
    EXPECT_FALSE(set.compare({message("rvs/EL", 1.0F)}));
    EXPECT_FALSE(set.compare({message("rvs/AZ", 2.0F)}));
    // The first message matches and the second has no counterpart, so having every message of the
    // set is not enough: the list must not name more than the set does.
    EXPECT_FALSE(set.compare({message("rvs/EL", 2.0F), message("rvs/AZ", 2.0F)}));
    // Giving the template a session id changes the rule for periods. The message's predefined 2.0
    // is no longer consulted and 1.0 is expected instead, so the same message that failed above
    // now matches.
    set.setSessionId("s");
    EXPECT_TRUE(set.compare({message("rvs/EL", 1.0F)})) << "a per-session set expects period 1";
    EXPECT_TRUE(Template(Template::ettMessage).compare({}));
    // A list has no message to compare, so a set that contains one matches nothing, even when the
    // name is the same.
    Template withList(Template::ettMessage);
    withList.addProperty(std::make_shared<TemplateList>("l"));
    EXPECT_FALSE(withList.compare({message("l", 1.0F)}));
}

TEST(Templates, DescribeNamesEntriesAndTypesNestingLists) {
    auto field = std::make_shared<BasicField>();
    field->setType("Integer");
    Template t(Template::ettParameter);
    t.setName("/a");
    t.addProperty(pair("f", field));
    t.addProperty(pair("m", std::make_shared<BasicMessage>()));
    auto outer = std::make_shared<TemplateList>("l");
    auto inner = std::make_shared<TemplateList>("k");
    inner->addProperty(pair("g", field));
    outer->addProperty(inner);
    t.addProperty(outer);
    const std::string text = t.describe();
    // A backslash would mean that an inner list had been put in as an escaped string and not as a
    // nested JSON object.
    EXPECT_EQ(text.find('\\'), std::string::npos);
    cJSON* parsed = cJSON_Parse(text.c_str());
    ASSERT_NE(parsed, nullptr) << text;
    // Parsing and printing again makes the comparison independent of white space. The message
    // without a type shows up as the string "null", and each list becomes an object under its own
    // name.
    EXPECT_EQ(zek::cJSON_Compact(parsed), "{\"/a\":{\"f\":\"Integer\",\"m\":\"null\",\"l\":{\"k\":{\"g\":\"Integer\"}}}}");
    cJSON_Delete(parsed);
}

namespace {

// Holds everything one walk produces: the objects taken, the refusals, the taken flag and what is
// left of the body.
struct Walk {
    TBasicObjectsList collected;
    std::vector<std::string> errors;
    bool taken = false;
    std::string rest;
    // In each collected item the labels hold the value text first and the path second, so the two
    // are swapped here to read as path=value.
    std::string names() const {
        std::string out;
        for (const auto& [object, labels] : collected) {
            out += labels.second + "=" + labels.first + ";";
        }
        return out;
    }
};

// A null method stands for a walk without any request, and a null body for a request that brings
// none. The two differ inside the walk, so both can be left out separately.
Walk walk(Template& t, const char* method, const char* body, std::uint16_t group = Permission::epgAdmin) {
    Walk w;
    auto request = method != nullptr ? std::make_shared<JSONRequest>("/x", method, body ? body : "") : nullptr;
    cJSON* parsed = body != nullptr ? cJSON_Parse(body) : nullptr;
    // The walk removes from the parsed body the members it has dealt with, so the body cannot be
    // used again as input. What remains is printed before the tree is deleted and shows which
    // members no entry claimed.
    t.getAllBasicObjects(w.collected, t.getPropertiesList(), "", w.errors, w.taken, request, group, parsed);
    w.rest = parsed != nullptr ? zek::cJSON_Compact(parsed) : "";
    cJSON_Delete(parsed);
    return w;
}

}  // namespace

TEST(TemplateRequests, TheWalkCollectsWhatTheBodyNamesAndTheGroupMayUse) {
    Template t(Template::ettParameter);
    t.setName("/t");
    t.addProperty(pair("x", std::make_shared<Fake>("X")));
    t.addProperty(pair("y", std::make_shared<Fake>("Y")));
    auto l = std::make_shared<TemplateList>("l");
    // Rights of 1 allow only reading, so the same entry is collected by a GET and refused for a
    // POST.
    l->addProperty(pair("z", std::make_shared<Fake>("Z"), std::make_shared<Permission>(1, 1, 1)));
    t.addProperty(l);

    // The second row wraps the values in a member w that the template does not know; x and y are
    // still found inside, and the emptied wrapper stays behind. In the third row the refused l/z
    // leaves the body as well, so the rest is empty though only x was collected. Without a body,
    // every entry comes back with an empty value.
    struct Case {
        const char* method;
        const char* body;
        const char* names;
        const char* rest;
        const char* error;
    } cases[] = {
        {"PUT", "{\"a\":1,\"b\":2}", "", "{\"a\":1,\"b\":2}", nullptr},
        {"PUT", "{\"w\":{\"x\":1,\"y\":\"v\"}}", "x=1;y=\"v\";", "{\"w\":{}}", nullptr},
        {"POST", "{\"x\":3,\"l\":{\"z\":4}}", "x=3;", "{}", "Invalid permission for: l/z"},
        {"GET", nullptr, "x=;y=;l/z=;", "", nullptr},
        {nullptr, nullptr, "x=;y=;l/z=;", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body ? c.body : "no body");
        const Walk w = walk(t, c.method, c.body);
        EXPECT_EQ(w.names(), c.names);
        EXPECT_EQ(w.rest, c.rest);
        if (c.error != nullptr) {
            ASSERT_EQ(w.errors.size(), 1U);
            EXPECT_EQ(w.errors[0], c.error);
        } else {
            EXPECT_TRUE(w.errors.empty());
        }
    }
}

// Lists that share their entries, as references make them, stand for far more entries than they
// hold: a read counts what it collects and gives up whole at its bound, without collecting all.
TEST(TemplateRequests, AWalkPastTheReadBoundIsGivenUpWhole) {
    // Each level holds fanOut references to the one list below it. Five levels of 16 therefore
    // need only 80 stored entries but stand for 16 to the fifth, 1048576, when walked. Building
    // the levels from the bottom up lets them share the lower list.
    const auto shared = [](int levels, int fanOut, std::shared_ptr<Permission> rights) {
        auto level = std::make_shared<TemplateList>("l0");
        for (int i = 0; i < fanOut; ++i)
            level->addProperty(pair("e" + std::to_string(i), std::make_shared<Fake>("E"), rights));
        for (int l = 1; l < levels; ++l) {
            auto next = std::make_shared<TemplateList>("l" + std::to_string(l));
            for (int i = 0; i < fanOut; ++i)
                next->addProperty(level);
            level = next;
        }
        return level;
    };
    // The row with rights of 0 matters because a refusal leaves an error line instead of an
    // object: those lines have to count towards the bound too, or a refused walk could still grow
    // without end.
    const struct {
        const char* what;
        int levels;
        std::shared_ptr<Permission> rights;
        const char* method;
        bool tooLarge;
    } rows[] = {
        {"16^5 entries read", 5, std::make_shared<Permission>(15, 15, 15), "GET", true},
        {"16^5 entries refused", 5, std::make_shared<Permission>(0, 0, 0), "GET", true},
        {"16^5 entries without a request", 5, std::make_shared<Permission>(15, 15, 15), nullptr, true},
        {"16^2 entries read", 2, std::make_shared<Permission>(15, 15, 15), "GET", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Template t(Template::ettParameter);
        t.setName("/t");
        t.addProperty(shared(row.levels, 16, row.rights));
        const Walk w = walk(t, row.method, nullptr);
        EXPECT_EQ(w.collected.tooLarge, row.tooLarge);
        if (row.tooLarge) {
            // Nothing is kept of a walk that went past the bound, so an emptied list alone does
            // not mean that the template has no fields; tooLarge has to be looked at first.
            EXPECT_TRUE(w.collected.empty());
            EXPECT_LE(w.collected.bytes, Template::kMaxRenderingBytes + 4096) << "stopped at the bound";
        } else {
            // The 256 entries are counted over both lists, since each one ends up either collected
            // or refused.
            EXPECT_EQ(w.collected.size() + w.errors.size(), 16U * 16U);
        }
    }
}

TEST(TemplateRequests, AOneEntryTemplateTakesTheBodyItselfOnlyAtTheTop) {
    Template t(Template::ettParameter);
    t.setName("/t/e");
    t.addProperty(pair("e", std::make_shared<Fake>("E")));
    // The body 12 is not an object with members to look up, so it can only be the value of the
    // single entry e.
    EXPECT_EQ(walk(t, "POST", "12").names(), "e=12;");
    // A member with the entry's own name wins: the value is what stands under e, not the whole
    // body.
    EXPECT_EQ(walk(t, "POST", "{\"e\":{\"k\":1}}").names(), "e={\"k\":1};");
    // No member is called e here, so the body as a whole becomes the value, and it counts as used
    // up: nothing is left over to report.
    const Walk whole = walk(t, "POST", "{\"k\":1}");
    EXPECT_EQ(whole.names(), "e={\"k\":1};");
    EXPECT_EQ(whole.rest, "{}");

    Template nested(Template::ettParameter);
    auto l = std::make_shared<TemplateList>("l");
    l->addProperty(pair("only", std::make_shared<Fake>("O")));
    nested.addProperty(l);
    // The second entry keeps the template itself from having just one, so the rule for the top
    // level cannot apply and the result depends only on how the list inside is treated.
    nested.addProperty(pair("other", std::make_shared<Fake>("P")));
    EXPECT_EQ(walk(nested, "POST", "{\"l\":{\"k\":1}}").names(), "") << "inside a list the body is not the value";
}

TEST(TemplateRequests, CommandTypesByTemplateMethodRequestAndAlt) {
    const auto object = [](const char* request, const char* alt) {
        auto o = std::make_shared<Fake>("o");
        if (request != nullptr) o->setRequest(request);
        if (alt != nullptr) o->setAlt(alt);
        return o;
    };
    // The method is given as its permission bit, and -1 means that the template type has no
    // command for it. The object can shift the choice: for a parameter template, method 2 gives 13
    // by default, 7 with the request init and 14 with lset, and method 4 gives 3, or 1 with the
    // alt File or DefMsgSet.
    struct Case {
        Template::ETemplateType type;
        std::uint16_t method;
        const char* request;
        const char* alt;
        int expect;
    } cases[] = {
        {Template::ettParameter, 1, nullptr, nullptr, 10}, {Template::ettParameter, 1, "list", nullptr, 8},
        {Template::ettParameter, 2, "init", nullptr, 7},   {Template::ettParameter, 2, "lset", nullptr, 14},
        {Template::ettParameter, 2, nullptr, nullptr, 13}, {Template::ettParameter, 4, nullptr, "File", 1},
        {Template::ettParameter, 4, nullptr, "DefMsgSet", 1}, {Template::ettParameter, 4, "event", nullptr, 4},
        {Template::ettParameter, 4, nullptr, nullptr, 3},  {Template::ettParameter, 8, nullptr, "File", 12},
        {Template::ettParameter, 8, nullptr, nullptr, 2},  {Template::ettParameter, 0, nullptr, nullptr, -1},
        {Template::ettModem, 1, "list", nullptr, 8},       {Template::ettModem, 2, nullptr, nullptr, 13},
        {Template::ettModem, 4, nullptr, nullptr, -1},     {Template::ettModem, 8, nullptr, nullptr, -1},
        {Template::ettMessage, 1, nullptr, nullptr, 3},    {Template::ettMessage, 2, nullptr, nullptr, 2},
        {Template::ettMessage, 8, nullptr, nullptr, 2},    {Template::ettConfiguration, 1, nullptr, nullptr, -1},
    };
    for (const auto& c : cases) {
        Template t(c.type);
        const auto o = object(c.request, c.alt);
        EXPECT_EQ(t.commandType(o, c.method), c.expect) << c.type << " " << c.method;
        std::string a;
        std::string why;
        const auto lines = t.getTOLK(o, c.method, "v", "", a, why, "", "");
        // The fake would answer -1 with a line, so an empty result shows that getTOLK stops before
        // it asks the object when there is no command.
        EXPECT_EQ(lines.empty(), c.expect < 0);
    }
}

namespace {

// Registries for the reader: fields K1 and K2, the files of one folder.
class TemplateFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        basics["K1"] = std::make_shared<Fake>("K1", "1");
        basics["K2"] = std::make_shared<Fake>("K2", "2");
    }
    void file(const std::string& name, const std::string& text) {
        // The parent folders are made first so that a name such as sub/a.json can be written
        // directly.
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        testsupport::writeFile(dir / name, text);
    }
    // Every call adds to the same templates map. A second load in one test therefore meets the
    // names of the first, unless the test clears the map in between.
    bool load() { return parser.loadTemplates(dir.path(), templates, basics, Template::ettParameter); }
    // The names come in the map's order, and the expected strings in the tests rely on it being
    // sorted. Every name is followed by a space, the last one too.
    std::string keys() const {
        std::string out;
        for (const auto& [k, t] : templates) out += k + " ";
        return out;
    }
    std::uint16_t mask(const std::string& name, std::uint16_t group) {
        // A template that is not registered makes at() throw, which fails the test instead of
        // passing for a mask of 0.
        return templates.at(name)->getPermission()->getGroupPermissions(group);
    }

    testsupport::TempDir dir{"templates"};
    TemplateParser parser;
    TTemplateMap templates;
    TBasicObjectMap basics;
};

// Only c has rights of its own, narrower than the template's, so one text covers both an entry
// that takes over the template's rights and one that replaces them.
const char* const EXAMPLE = R"({"/example":{"description":"d","x-permission":{"admin":["GET","PUT"],"guest":["GET"]},
  "properties":{"a":{"field":"#/basic/K1"},"b":{"c":{"field":"#/basic/K2","x-permission":{"admin":["GET"]}}}}}})";

}  // namespace

TEST_F(TemplateFiles, TheWorkedExampleRegistersSubTemplatesSharingOneRightsObject) {
    file("t.json", EXAMPLE);
    ASSERT_TRUE(load());
    EXPECT_EQ(keys(), "/example /example/a /example/b /example/b/c ");
    // GET counts 1 and PUT 4, which gives 5 for admin. The user group is not named in the text and
    // gets 0: a missing group is refused, not defaulted.
    EXPECT_EQ(mask("/example", Permission::epgAdmin), 5);
    EXPECT_EQ(mask("/example", Permission::epgGuest), 1);
    EXPECT_EQ(mask("/example", Permission::epgUser), 0);
    for (const char* sub : {"/example/a", "/example/b", "/example/b/c"}) {
        // This compares pointers, not masks. The sub-templates hold the very object of their
        // template, so changing the rights through one of these names changes them for all four.
        EXPECT_EQ(templates.at(sub)->getPermission(), templates.at("/example")->getPermission()) << sub;
    }
    EXPECT_EQ(templates.at("/example")->getPropertiesCount(), 2);
    EXPECT_EQ(templates.at("/example/b")->getPropertiesCount(), 1);
    // c's own rights: admin GET only; K2 gained them and the template's.
    auto c = std::dynamic_pointer_cast<TemplatePair>(templates.at("/example/b/c")->getPropertiesList().at(0));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->getPermission()->getGroupPermissions(Permission::epgAdmin), 1);
    EXPECT_EQ(c->getPermission()->getGroupPermissions(Permission::epgGuest), 0);
    // The object collects rights from every place that names it: 1 from c itself joined with 5
    // from the template is 5. The pair c keeps its own narrower mask, so what the object allows
    // and what one entry allows are separate questions.
    EXPECT_EQ(basics["K2"]->getPermission()->getGroupPermissions(Permission::epgAdmin), 5);
    TDocument doc;
    // Guest has no right to c, so the list b renders nothing and is dropped with it, leaving only
    // a.
    EXPECT_EQ(templates.at("/example")->getJSON(doc, Permission::epgGuest), "{\"a\":1}");
}

TEST_F(TemplateFiles, FoldersAreReadInPathOrderAndBadFilesAreSkipped) {
    EXPECT_FALSE(load()) << "an empty folder";
    file("z.json", "not json");
    // The folder now has a file but still yields no template, and the result is the same as for an
    // empty folder.
    EXPECT_FALSE(load());
    file("sub/a.json", R"({"/first":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/K1"}}}})");
    file("y.json", R"({"/second":{"x-permission":{"admin":["GET"]},"properties":{"r":{"field":"#/template/first"}}}})");
    file("arr.json", R"([{"x":1}])");
    // The load counts as successful as soon as some file gave a template, although z.json and
    // arr.json are still in the folder and are passed over.
    EXPECT_TRUE(load());
    // sub/a.json sorts before y.json, so the reference resolves.
    EXPECT_TRUE(templates.count("/second"));
    // A reference is registered as a sub-template just as a list or a basic entry is, so it can be
    // asked for by its own path.
    EXPECT_TRUE(templates.count("/second/r"));
    EXPECT_FALSE(parser.loadTemplatesFromFile(dir / "arr.json", templates, basics, Template::ettParameter))
        << "an array root names no template";
}

TEST_F(TemplateFiles, RejectionsRemoveOnlyWhatTheLoadRegistered) {
    // The name /par is a plain string prefix of /parking. Undoing a rejected /par by comparing
    // only the first characters would take the accepted /parking with it. A self reference fails
    // because a template is not yet registered while its own properties are read.
    struct Case {
        const char* name;
        const char* text;
        const char* keys;
    } cases[] = {
        {"a prefix rejected", R"({"/par":{"x-permission":{"root":["GET"]},"properties":{"a":{"field":"#/basic/K1"}}}})",
         "/parking /parking/a "},
        {"an empty name rejected", R"({"":{"x-permission":{"admin":[]},"properties":{"a":{"field":"#/basic/K1"}}}})",
         "/parking /parking/a "},
        {"documentation only", R"({"/doc":{"x-permission":{"admin":["GET"]},"properties":{"a":{"text":"x"}}}})",
         "/parking /parking/a "},
        {"a self reference", R"({"/s":{"x-permission":{"admin":["GET"]},"properties":{"r":{"field":"#/template/s"}}}})",
         "/parking /parking/a "},
        {"an unknown reference", R"({"/u":{"x-permission":{"admin":["GET"]},"properties":{"r":{"field":"#/x/K1"}}}})",
         "/parking /parking/a "},
        {"a missing basic key skips the property",
         R"({"/m":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/K1"},"b":{"field":"#/basic/none"}}}})",
         "/m /m/a /parking /parking/a "},
        {"a duplicate", R"({"/parking":{"x-permission":{"admin":["GET"]},"properties":{"b":{"field":"#/basic/K2"}}}})",
         "/parking /parking/a "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The map has to be emptied because every case registers /parking again; otherwise all
        // later cases would be duplicates. The file names 0 and 1 fix the reading order, so
        // /parking is in the map before the tested text is read.
        templates.clear();
        testsupport::writeFile(dir / "0.json",
                               R"({"/parking":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/K1"}}}})");
        testsupport::writeFile(dir / "1.json", c.text);
        LogCapture log;
        load();
        EXPECT_EQ(keys(), c.keys);
        EXPECT_EQ(templates.at("/parking")->getPropertiesCount(), 1) << "the first keeps its entries";
        if (std::string(c.name) == "a duplicate") {
            // The second text offers an entry b, yet the count above stays at 1: a duplicate is
            // left out entirely and not merged into the first.
            EXPECT_EQ(log.count("Existing Template, not added /parking"), 1);
        }
    }
}

TEST_F(TemplateFiles, TemplateObjectMembersFriendlyNamePermissionsAndLists) {
    file("t.json", R"({"/f":{"FriendlyName":"Nice","x-permission":{"admin":["GET","BOGUS"]},"properties":{"a":{"field":"#/basic/K1"}}},
        "/late":{"properties":{"a":{"field":"#/basic/K1"}},"x-permission":{"admin":["GET"]}},
        "/g":{"FriendlyName":"G","x-permission":{"user":["GET"]},"properties":{"e":{"l":{}},"p":{"x-permission":{"admin":["GET"]},"field":"#/basic/K1"},"a":{"field":"#/basic/K1"}}}})");
    load();
    // An unknown method name rejects the template and stops the file.
    EXPECT_FALSE(templates.count("/f"));
    // The name /g comes later in the same text and is correct up to its own rights, but the file
    // is given up at /f.
    EXPECT_FALSE(templates.count("/g"));
    templates.clear();
    testsupport::writeFile(dir / "t.json", R"({"/late":{"properties":{"a":{"field":"#/basic/K1"}},"x-permission":{"admin":["GET"]}},
        "/g":{"FriendlyName":"G","x-permission":{"user":["GET"]},"properties":{"e":{"l":{"q":1}},"p":{"x-permission":{"admin":["GET"]},"field":"#/basic/K1"},"a":{"field":"#/basic/K1"}}}})");
    load();
    ASSERT_TRUE(templates.count("/late"));
    // Members are handled in the order in which they are written. The template is still
    // registered, only with no rights for anyone, so the order in a template file decides whether
    // it can be used.
    EXPECT_EQ(mask("/late", Permission::epgAdmin), 0) << "x-permission after properties is never read";
    ASSERT_TRUE(templates.count("/g"));
    // The friendly name is kept as the JSON text of its value, with the quotation marks included.
    EXPECT_EQ(templates.at("/g")->getFriendlyName(), "\"G\"");
    EXPECT_FALSE(templates.count("/g/p")) << "a property whose first member is not the tag is documentation";
    EXPECT_FALSE(templates.count("/g/e")) << "an empty list leaves no sub-template";
    EXPECT_TRUE(templates.count("/g/a"));
}

TEST_F(TemplateFiles, PerSessionTemplatesAreNarrowedByTheObjectsAndRevertedWhole) {
    // Loading this template is what gives the object K1 its rights: GET and POST for admin, GET
    // for user and none for guest. The later checks measure the session templates against these.
    file("t.json", R"({"/base":{"x-permission":{"admin":["GET","POST"],"user":["GET"]},"properties":{"a":{"field":"#/basic/K1"}}}})");
    ASSERT_TRUE(load());
    const auto text = [](const std::string& name, const std::string& rights, const std::string& props) {
        return "{\"" + name + "\":{\"description\":\"d\",\"x-permission\":" + rights + ",\"properties\":" + props + "}}";
    };
    // The properties come after x-permission in the text built by the helper, as rights written
    // later would not be read.
    const std::string props = R"({"a":{"field":"#/basic/K1"}})";
    // The user's group may only GET K1: the template's PUT goes.
    EXPECT_EQ(parser.loadTemplatesFromJsonStr(text("/S1/mine", R"({"user":["GET","PUT"]})", props),
                                              Template::ettParameter, templates, basics, Permission::epgUser, "S1"),
              "/S1/mine");
    // The text asks for GET and PUT, 5, and the object allows the user only GET, so the mask ends
    // as 1. The sub-template /S1/mine/a follows because it shares the rights.
    EXPECT_EQ(mask("/S1/mine", Permission::epgUser), 1);
    EXPECT_EQ(mask("/S1/mine/a", Permission::epgUser), 1);
    // Created by admin it keeps them.
    EXPECT_EQ(parser.loadTemplatesFromJsonStr(text("/S1/admin", R"({"admin":["GET","PUT"]})", props),
                                              Template::ettParameter, templates, basics, Permission::epgAdmin, "S1"),
              "/S1/admin");
    // The object allows admin GET and POST only, yet PUT stays in the mask: the narrowing applied
    // to the user's template is not applied to one that admin creates.
    EXPECT_EQ(mask("/S1/admin", Permission::epgAdmin), 5);
    // A property's own rights give no group more than the object does.
    ASSERT_FALSE(parser.loadTemplatesFromJsonStr(
                           text("/S1/own", R"({"user":["GET"]})",
                                R"({"a":{"field":"#/basic/K1","x-permission":{"user":["GET","POST"],"guest":["GET"]}}})"),
                           Template::ettParameter, templates, basics, Permission::epgUser, "S1")
                     .empty());
    auto own = std::dynamic_pointer_cast<TemplatePair>(templates.at("/S1/own")->getPropertiesList().at(0));
    // The entry's own rights are cut in the same way: the user keeps GET and loses POST, and
    // guest, to whom the object gives nothing, ends with 0 even though the entry names it.
    EXPECT_EQ(own->getPermission()->getGroupPermissions(Permission::epgUser), 1);
    EXPECT_EQ(own->getPermission()->getGroupPermissions(Permission::epgGuest), 0);

    // Comparing the complete list of names after each refusal shows that the sub-templates are
    // taken back too, not only the template's own name.
    const std::string before = keys();
    // Unlike a load from files, which skips a property with an unknown basic key, a text from a
    // session is refused as a whole for it. In the last row the first template is in order, and it
    // has to be undone when the second one turns out to lie outside the session.
    struct Refused {
        const char* why;
        std::string text;
        const char* session;
    } refused[] = {
        {"not JSON", "{", "S1"},
        {"no description", R"({"/S1/x":{"x-permission":{},"properties":{}}})", "S1"},
        {"a missing basic key", text("/S1/x", R"({"user":["GET"]})", R"({"a":{"field":"#/basic/K1"},"b":{"field":"#/basic/gone"}})"), "S1"},
        {"a registered name", text("/S1/mine", R"({"user":["GET"]})", props), "S1"},
        {"a name outside the session", text("/base2", R"({"user":["GET"]})", props), "S1"},
        {"a second template outside the session",
         R"({"/S1/y":{"description":"d","x-permission":{"user":["GET"]},"properties":{"a":{"field":"#/basic/K1"}}},)"
         R"("/base3":{"description":"d","x-permission":{"user":["GET"]},"properties":{"a":{"field":"#/basic/K1"}}}})",
         "S1"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(parser.loadTemplatesFromJsonStr(r.text, Template::ettParameter, templates, basics, Permission::epgUser,
                                                  r.session),
                  "")
            << r.why;
        EXPECT_EQ(keys(), before) << r.why;
    }
}

TEST_F(TemplateFiles, MessageSetsBindRegisteredMessagesOrAddTheirOwn) {
    auto el = std::make_shared<BasicMessage>();
    el->setName("rvs/EL");
    // The file gives this message the period 1, so 5 makes it visible which of the two the set
    // uses.
    el->setPredefinedPeriod(5.0F);
    basics["rvs/EL"] = el;
    file("sets.xml", R"(<Sets><Set Id="1" Name="One" Other="x"><Message Name="rvs/EL" Period="1"/><Message Name="rvs/NEW" Period="2"/></Set>
        <Set Name="One"><Message Name="rvs/AZ"/></Set><Other Name="Skip"/></Sets>)");
    LogCapture log;
    ASSERT_TRUE(parser.loadMessageSetsFromFile(dir / "sets.xml", templates, basics));
    EXPECT_EQ(keys(), "One ");
    const auto set = templates.at("One");
    // The second set with the name One brings rvs/AZ. The count of 2 shows that it neither
    // replaces the first set nor adds to it.
    ASSERT_EQ(set->getPropertiesCount(), 2);
    // The set holds the registered object itself and not a copy, so later changes to that message
    // are seen through the set.
    EXPECT_EQ(std::static_pointer_cast<TemplatePair>(set->getPropertiesList()[0])->getBasicObject(), el);
    EXPECT_TRUE(basics.count("rvs/NEW")) << "a set's own message joins the registry";
    EXPECT_EQ(log.count("xmlElementToTemplate: Id:1"), 1);
    EXPECT_EQ(log.count("xmlElementToTemplate: Other:x"), 0) << "attributes after Name are not looked at";
    auto m = std::make_shared<BasicMessage>();
    m->setName("rvs/EL");
    m->setPeriod(5.0F);
    auto n = std::make_shared<BasicMessage>();
    n->setName("rvs/NEW");
    n->setPeriod(2.0F);
    EXPECT_TRUE(set->compare({m, n})) << "the registered message's period counts";
    file("empty.xml", "<Sets/>");
    // A readable file without any set is a success; only a file that cannot be read is a failure.
    EXPECT_TRUE(parser.loadMessageSetsFromFile(dir / "empty.xml", templates, basics));
    EXPECT_FALSE(parser.loadMessageSetsFromFile(dir / "none.xml", templates, basics));
}

TEST_F(TemplateFiles, TheStoreIsWrittenAtEachChangeAndRestoresOnlyActiveSessions) {
    file("t.json", R"({"/base":{"x-permission":{"admin":["GET"],"user":["GET"]},"properties":{"a":{"field":"#/basic/K1"}}}})");
    ASSERT_TRUE(load());
    const std::string store = dir / "params.json";
    const std::string events = dir / "events.json";
    TemplateSerializer first;
    first.setTemplateParameterFile(store);
    first.setFreeEventFile(events);
    {
        LogCapture log;
        EXPECT_FALSE(first.restoreParameterTemplate(templates, basics));
        EXPECT_FALSE(first.restoreFreeEvent(basics));
        EXPECT_EQ(log.count("Unable to open file, maybe it does not exists"), 2);
    }
    const auto body = [](const std::string& session, const std::string& name) {
        return "{\"/" + session + name +
               "\":{\"x-permission\":{\"user\":[\"GET\"]},\"properties\":{\"a\":{\"field\":\"#/basic/K1\"}},\"description\":\"d\"}}";
    };
    // Only live is registered; the store accepts templates for gone all the same, since it does
    // not look at sessions when it adds, only when it restores.
    UserManagement::instance()->registerSession("live");
    // /b is added before /a so that the order in the file can only come from the names.
    EXPECT_TRUE(first.addParameterTemplate("/live/b", 4, body("live", "/b"), "live"));
    EXPECT_TRUE(first.addParameterTemplate("/live/a", 4, body("live", "/a"), "live"));
    EXPECT_TRUE(first.addParameterTemplate("/gone/x", 4, body("gone", "/x"), "gone"));
    EXPECT_FALSE(first.addParameterTemplate("/live/a", 4, body("live", "/a"), "live"));
    // Written at once, in name order.
    const std::string written = testsupport::readFile(store);
    EXPECT_LT(written.find("/gone/x"), written.find("/live/a"));
    EXPECT_LT(written.find("/live/a"), written.find("/live/b"));
    // Searching backwards from position 0 is a test for how the text begins. The entry keeps the
    // session id and the creator beside the body, as a restore needs both to build the template
    // again.
    EXPECT_EQ(written.rfind("[{\"sessionId\":\"gone\",\"creator\":4,\"body\":{", 0), 0U) << written;
    // The stored name is /live/a, but the description shows it without the session, in the form
    // the session itself uses.
    EXPECT_EQ(first.describeParameterTemplate("/a", "live"),
              "{\"/a\":{\"x-permission\":{\"user\":[\"GET\"]},\"properties\":{\"a\":{\"field\":\"#/basic/K1\"}},"
              "\"description\":\"d\"}}");
    EXPECT_EQ(first.describeParameterTemplate("/a", "other"), "");
    EXPECT_TRUE(first.deleteParameterTemplate("/live/b"));
    EXPECT_FALSE(first.deleteParameterTemplate("/live/b"));
    EXPECT_EQ(testsupport::readFile(store).find("/live/b"), std::string::npos);

    // A second serializer shares nothing with the first but the file, so it stands for a restart.
    // The templates map has not seen /live/a before, because adding to the store does not touch
    // that map.
    TemplateSerializer second;
    second.setTemplateParameterFile(store);
    ASSERT_TRUE(second.restoreParameterTemplate(templates, basics));
    EXPECT_TRUE(templates.count("/live/a"));
    EXPECT_FALSE(templates.count("/gone/x")) << "an expired session's template is not made again";
    EXPECT_EQ(testsupport::readFile(store).find("/gone/x"), std::string::npos) << "and is gone from the file";
    // The session registry is one shared instance for the whole process, so a session left behind
    // would still be active in later tests.
    UserManagement::instance()->removeSession("live");

    // A Free Event value is kept as one JSON string of its text, quotes and backslashes included.
    auto event = std::make_shared<Fake>("ev");
    // The request event is what marks an object for this file: K1 and K2 are in the same registry
    // and do not appear in the text written.
    event->setRequest("event");
    event->setValue("say \"hi\" a\\b");
    basics["ev"] = event;
    EXPECT_TRUE(first.saveFreeEvent(basics));
    EXPECT_EQ(testsupport::readFile(events), "{\"ev\":\"say \\\"hi\\\" a\\\\b\"}");
    EXPECT_TRUE(first.restoreFreeEvent(basics));
    EXPECT_EQ(event->getValue(), "say \"hi\" a\\b");
    basics.erase("ev");
    // With no event object left the file is still written, as an empty object, so the old value
    // cannot return at the next restore.
    EXPECT_TRUE(first.saveFreeEvent(basics));
    EXPECT_EQ(testsupport::readFile(events), "{}");
    EXPECT_TRUE(first.restoreFreeEvent(basics));
}

// Every change reaches the store file before it is answered, or it is undone; and a session can
// add only so much.
TEST_F(TemplateFiles, TheStoreIsBoundedAndAChangeThatCannotBeWrittenIsRefused) {
    const std::string store = dir / "params.json";
    TemplateSerializer serializer;
    serializer.setTemplateParameterFile(store);
    // When bytes is given, the description is padded so that the complete body has exactly that
    // size: the bytes less the head and the tail. With 0, or a size too small for both, a single
    // letter is used and the body is as short as it can be.
    const auto body = [](const std::string& session, const std::string& name, std::size_t bytes = 0) {
        const std::string head = "{\"/" + session + name + "\":{\"properties\":{},\"description\":\"";
        const std::string tail = "\"}}";
        return head +
               std::string(bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 1, 'd') +
               tail;
    };
    TemplateSerializer::SRefusal why;
    const auto add = [&](const std::string& session, const std::string& name, std::size_t bytes = 0) {
        // Clearing the refusal first means that a code seen after a call was set by that call and
        // is not left over from an earlier one.
        why = {};
        return serializer.addParameterTemplate("/" + session + name, 2, body(session, name, bytes), session,
                                               &why);
    };

    // A folder where the file should be: no rename can replace it.
    std::filesystem::create_directories(store);
    EXPECT_FALSE(add("s1", "/a"));
    EXPECT_EQ(why.code, 500);
    EXPECT_EQ(why.details, "Unable to save the template");
    EXPECT_EQ(serializer.describeParameterTemplate("/a", "s1"), "") << "an unsaved add leaves nothing behind";
    // The folder is empty, so remove takes it away and the same add can then succeed, which shows
    // that the refusal came from the file alone.
    std::filesystem::remove(store);
    ASSERT_TRUE(add("s1", "/a"));
    std::filesystem::remove(store);
    std::filesystem::create_directories(store);
    // The failed write has to put back what was taken out in memory; otherwise the template would
    // be gone now and return at the next start.
    why = {};
    EXPECT_FALSE(serializer.deleteParameterTemplates({"/s1/a"}, &why));
    EXPECT_EQ(why.code, 500);
    EXPECT_NE(serializer.describeParameterTemplate("/a", "s1"), "") << "an unsaved delete keeps the template";
    std::filesystem::remove(store);
    EXPECT_TRUE(serializer.deleteParameterTemplate("/s1/a"));
    EXPECT_EQ(testsupport::readFile(store), "[]");

    // Bounds: an entry's size, a session's entries and bytes, the store's bytes.
    const std::size_t entry = TemplateSerializer::kMaxTemplateBytes;
    // One byte over the limit is refused with 413, and the refused body does not count for the
    // session, which can still fill up completely below.
    EXPECT_FALSE(add("s1", "/big", entry + 1));
    EXPECT_EQ(why.code, 413);
    EXPECT_EQ(why.details, "Template too large: at most 262144 bytes");
    // The earlier template of s1 was deleted, so the session starts from none and takes exactly
    // 32; the next one is refused for the count although these bodies are tiny.
    for (std::size_t i = 0; i < TemplateSerializer::kMaxSessionTemplates; ++i) {
        ASSERT_TRUE(add("s1", "/n" + std::to_string(i))) << i;
    }
    EXPECT_FALSE(add("s1", "/one-more"));
    EXPECT_EQ(why.details, "Too many templates: at most 32 per session");
    EXPECT_TRUE(add("s2", "/own")) << "another session's count is its own";
    std::size_t added = 0;
    // Four bodies of 262144 bytes make 1048576, exactly the limit of a session, and are accepted.
    // The fifth is refused, this time with 409, as the body itself is within its limit.
    while (add("s3", "/b" + std::to_string(added), entry))
        ++added;
    EXPECT_EQ(added, TemplateSerializer::kMaxSessionBytes / entry);
    EXPECT_EQ(why.code, 409);
    EXPECT_EQ(why.details, "Templates too large: at most 1048576 bytes per session");
    bool full = false;
    // No session here adds more than four bodies, so the limit per session is not reached and only
    // the store's can stop the loop. Together with the four of s3, the sixteenth large body would
    // make 4194304 bytes even without the small ones already stored.
    for (int s = 4; s < 20 && !full; ++s) {
        for (int i = 0; i < 4; ++i) {
            if (!add("s" + std::to_string(s), "/b" + std::to_string(i), entry)) {
                full = true;
                break;
            }
        }
    }
    ASSERT_TRUE(full);
    EXPECT_EQ(why.details, "Template store full: at most 4194304 bytes in all");
    // The margin covers what the file adds around the bodies, such as the session id and creator
    // of each entry.
    EXPECT_LE(testsupport::readFile(store).size(), TemplateSerializer::kMaxStoreBytes + 64 * 1024);
}

namespace {

// A manager built from a configuration of its own folders.
class ManagerTest : public ::testing::Test {
  protected:
    // The fields have one integer each, with B read-only, and the templates contain /abc both as a
    // name and inside /x/abc. No folder for modem fields is configured, so the manager has to cope
    // with a missing key.
    void SetUp() override {
        std::filesystem::create_directories(dir / "fields");
        std::filesystem::create_directories(dir / "templates");
        testsupport::writeFile(dir / "fields/f.xml", R"(<Objects><Object Name="R">
            <Variable Name="A" Type="Integer"><TOLK Parameter="/par/a"/></Variable>
            <Variable Name="B" Type="Integer" Attr="ReadOnly"><TOLK Parameter="/par/b"/></Variable>
            <Variable Name="C" Type="Integer"><TOLK Parameter="/par/c"/></Variable></Object></Objects>)");
        testsupport::writeFile(dir / "templates/t.json",
                               R"({"/abc":{"x-permission":{"admin":["GET","POST"],"user":["GET","POST"]},
                "properties":{"a":{"field":"#/basic/R/A"},"b":{"field":"#/basic/R/B"}}},
                "/x/abc":{"x-permission":{"admin":["GET"]},"properties":{"c":{"field":"#/basic/R/C"}}}})");
        // The list holds a number, a read-only field, an unknown key and a repeated key on
        // purpose, since the export template must leave all of them out.
        testsupport::writeFile(dir / "export.json", R"(["R/A", 3, "R/B", "R/none", "R/A"])");
        testsupport::writeFile(dir / "calder.conf", "[folders]\nroot = " + dir.path() +
                                                        "\nbasic_fields = fields\ntemplates = templates\n"
                                                        "[files]\nparams = params.json\nevents = events.json\n"
                                                        "[export]\nfields = export.json\n");
        config = std::make_unique<zek::config>();
        const std::string path = dir / "calder.conf";
        const char* argv[] = {"calder", "--config", path.c_str()};
        config->init(3, argv, true);
        // The configurator is shared by the whole process. It is cleared before it gets the new
        // configuration, so nothing read for an earlier test is used again.
        Configurator::instance().clear();
        Configurator::instance().set_config(config.get());
    }
    void TearDown() override {
        // The manager goes first, while the configuration it was built with is still installed.
        // Then the shared configurator gives up its pointer, as the configuration object dies with
        // this fixture.
        manager.reset();
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
    }

    // A template of the session "S", admin's to read: its name below the session, its properties.
    static std::string sessionTemplate(const std::string& name, const std::string& properties) {
        return "{\"/S" + name + R"(":{"x-permission":{"admin":["GET"]},"properties":{)" + properties +
               R"(},"description":"d"}})";
    }

    // n entries p0, p1, ... each naming the reference.
    static std::string sessionEntries(std::size_t n, const std::string& reference) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i)
            text += (i ? ",\"p" : "\"p") + std::to_string(i) + R"(":{"field":")" + reference + "\"}";
        return text;
    }

    // Takes the stored template out of the store file, as a file of an older run may lack it.
    void dropStored(const std::string& name) {
        const std::string path = dir / "params.json";
        cJSON* root = cJSON_Parse(testsupport::readFile(path).c_str());
        ASSERT_NE(root, nullptr);
        // The template's full name is the key of the body's first member, so that is what is
        // compared; the entry has no name field of its own.
        for (cJSON* e = root->child; e != nullptr; e = e->next) {
            const cJSON* body = cJSON_GetObjectItemCaseSensitive(e, "body");
            if (body != nullptr && body->child != nullptr && name == body->child->string) {
                // The entry is freed here, so the loop has to end at once: going on would read the
                // next pointer from freed memory.
                cJSON_Delete(cJSON_DetachItemViaPointer(root, e));
                break;
            }
        }
        char* text = cJSON_PrintUnformatted(root);
        testsupport::writeFile(path, text);
        cJSON_free(text);
        cJSON_Delete(root);
    }

    // How many fields the session's template reads.
    std::size_t reads(const std::string& name) const {
        const auto t = manager->getTemplate(name, "S");
        if (!t)
            return 0;
        TBasicObjectsList collected;
        std::vector<std::string> errors;
        bool taken = false;
        // Without a request the walk collects the entries even for group 0, so the result counts
        // fields and does not depend on anyone's rights. An entry reached through several
        // references is counted each time.
        t->getAllBasicObjects(collected, t->getPropertiesList(), "", errors, taken, nullptr, 0, nullptr);
        return collected.size();
    }

    testsupport::TempDir dir{"manager"};
    std::unique_ptr<zek::config> config;
    std::unique_ptr<TemplateManager> manager;
};

}  // namespace

TEST_F(ManagerTest, LooksUpListsAddsAndRemovesTemplates) {
    LogCapture log;
    manager = std::make_unique<TemplateManager>();
    ASSERT_TRUE(manager->isInitialized());
    // A folder that is not configured costs one log line and nothing else; the manager is still
    // initialized.
    EXPECT_EQ(log.count("Unable to load basic modem from: '' : cfg key 'folders.basic_modem'"), 1);
    // The template is registered as /abc and is found without its slash as well, but only under
    // its own type.
    EXPECT_TRUE(manager->templateIsPresent("abc", Template::ettParameter));
    EXPECT_FALSE(manager->templateIsPresent("abc", Template::ettMessage));
    EXPECT_TRUE(manager->getBasicField("R/A"));
    std::string why;
    EXPECT_TRUE(manager->getTOLK(TBasicObject::ectPrint, "nope", "", "", why).empty());

    // Only a live session's templates are kept.
    const std::string s1 = "S1";
    // Two sessions are needed to see that the names of one are not listed for the other.
    UserManagement::instance()->registerSession(s1);
    UserManagement::instance()->registerSession("S2");
    const auto mine = [](const std::string& name) {
        return "{\"" + name +
               "\":{\"x-permission\":{\"user\":[\"GET\"]},\"properties\":{\"a\":{\"field\":\"#/basic/R/A\"}},"
               "\"description\":\"d\"}}";
    };
    EXPECT_FALSE(manager->addTemplate(mine("/S1/abc"), Permission::epgUser, s1, Template::ettParameter))
        << "a per-session name that names a global template";
    EXPECT_FALSE(manager->templateIsPresent("/S1/abc", Template::ettParameter)) << "the refused one left the map";
    EXPECT_TRUE(manager->addTemplate(mine("/S1/own"), Permission::epgUser, s1, Template::ettParameter));
    EXPECT_TRUE(manager->addTemplate(mine("/S2/own"), Permission::epgUser, "S2", Template::ettParameter));
    // The text is acceptable in itself; it is the type that is refused, as templates cannot be
    // added for the modem or under the type 3.
    EXPECT_FALSE(manager->addTemplate(mine("/S1/radio"), Permission::epgUser, s1, Template::ettModem));
    EXPECT_FALSE(manager->addTemplate(mine("/S1/x"), Permission::epgUser, s1, 3));
    // The name is first looked up as it was given, which misses and leaves the log line checked
    // next, and then with the session in front.
    EXPECT_EQ(manager->getTemplate("/own", s1)->getName(false), "/S1/own");
    EXPECT_EQ(log.count("Cannot find key in templates map: /own"), 1);
    const auto names = manager->getTemplatesNames(Template::ettParameter, s1, true);
    EXPECT_NE(std::find(names.begin(), names.end(), "/own"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "abc"), names.end()) << "a global name loses its leading /";
    EXPECT_EQ(std::find(names.begin(), names.end(), "/S2/own"), names.end());
    // An empty session with false lists every template with its full name, those of both sessions
    // included, so there are more names than S1 gets to see.
    EXPECT_GT(manager->getTemplatesNames(Template::ettParameter, "", false).size(), names.size());
    EXPECT_FALSE(manager->describeTemplate("/own", s1, Template::ettParameter).empty());

    // Everything whose path contains /abc goes, not only what lies below it, so /x/abc and its
    // sub-template are removed together with /abc/a. /S1/own contains no such part and stays.
    EXPECT_TRUE(manager->removeTemplate("/abc", Template::ettParameter));
    EXPECT_FALSE(manager->templateIsPresent("/abc/a", Template::ettParameter));
    EXPECT_FALSE(manager->templateIsPresent("/x/abc/c", Template::ettParameter)) << "contained anywhere";
    EXPECT_TRUE(manager->templateIsPresent("/S1/own", Template::ettParameter));
    EXPECT_FALSE(manager->removeTemplate("/abc", Template::ettParameter));
    EXPECT_TRUE(manager->removeTemplate("/S1/own", Template::ettParameter));
    EXPECT_EQ(manager->describeTemplate("/own", s1, Template::ettParameter), "");
    UserManagement::instance()->removeSession(s1);
    UserManagement::instance()->removeSession("S2");

    // Hiding takes a field out of the list of names only; it can still be looked up by its key.
    // Hiding an unknown key changes nothing.
    manager->hideBasicField("R/C");
    manager->hideBasicField("absent");
    const auto fields = manager->getBasicFieldsNames();
    EXPECT_EQ(std::find(fields.begin(), fields.end(), "R/C"), fields.end());
    EXPECT_TRUE(manager->getBasicField("R/C"));
}

TEST_F(ManagerTest, PerSessionTemplatesSurviveAKilledOrRestartedManagerWhileTheSessionLives) {
    UserManagement::instance()->registerSession("live");
    manager = std::make_unique<TemplateManager>();
    const std::string body = R"({"/live/keep":{"x-permission":{"user":["GET"]},"properties":{"a":{"field":"#/basic/R/A"}},"description":"d"}})";
    ASSERT_TRUE(manager->addParameterTemplate(body, Permission::epgUser, "live"));
    // In the file before any exit.
    EXPECT_NE(testsupport::readFile(dir / "params.json").find("/live/keep"), std::string::npos);
    // The old manager must be gone before the new one is made. A plain assignment would build the
    // second while the first was still alive, and both would work on the same store file.
    manager.reset();
    manager = std::make_unique<TemplateManager>();
    EXPECT_TRUE(manager->templateIsPresent("/live/keep", Template::ettParameter));
    manager.reset();
    // The session ends while no manager exists, so only the next start can notice it, and it has
    // to clean the file as well as the registry.
    UserManagement::instance()->removeSession("live");
    manager = std::make_unique<TemplateManager>();
    EXPECT_FALSE(manager->templateIsPresent("/live/keep", Template::ettParameter));
    EXPECT_EQ(testsupport::readFile(dir / "params.json").find("/live/keep"), std::string::npos);
}

// A session's templates last as long as the session: those of an ended one (logged out, its time
// run out) leave the registry, the store file and the store's room, so a full store takes a new
// session's add again.
TEST_F(ManagerTest, EndedSessionsGiveTheirTemplatesRoomBack) {
    manager = std::make_unique<TemplateManager>();
    const auto users = UserManagement::instance();
    const auto body = [](const std::string& session, const std::string& name, std::size_t bytes) {
        const std::string head =
            "{\"/" + session + name +
            R"(":{"x-permission":{"admin":["GET"]},"properties":{"a":{"field":"#/basic/R/A"}},)"
            R"("description":")";
        // The letters fill the body up to exactly the given size, where 3 is the length of the
        // closing characters. The size must be at least the head plus 3, as the subtraction is
        // unsigned and would wrap round.
        return head + std::string(bytes - head.size() - 3, 'd') + "\"}}";
    };
    // The receiver link's own requests read templates of a session no login has.
    ASSERT_TRUE(manager->addParameterTemplate(body("vvkk", "/link", 1000), Permission::epgAdmin, "vvkk"));
    TemplateManager::SRefusal why;
    std::vector<std::string> sessions;
    // Four bodies of 250000 bytes stay below the limit of one session, so the store's limit is met
    // first. Four sessions hold 4000000 bytes plus the link's 1000, and the first body of the
    // fifth would pass 4194304. The loop ends with five sessions, the last of them without a
    // template.
    while (why.code == 0 && sessions.size() < 8) {
        sessions.push_back("full" + std::to_string(sessions.size()));
        users->registerSession(sessions.back());
        for (int i = 0;
             i < 4 && manager->addParameterTemplate(body(sessions.back(), "/t" + std::to_string(i), 250000),
                                                    Permission::epgAdmin, sessions.back(), &why);
             ++i) {
        }
    }
    ASSERT_EQ(why.details, "Template store full: at most 4194304 bytes in all");
    users->registerSession("late");
    EXPECT_FALSE(
        manager->addParameterTemplate(body("late", "/t", 250000), Permission::epgAdmin, "late", &why));

    // All but the first end, as a logout ends them: each template's own name and its entry's go.
    const std::string kept = sessions.front();
    ASSERT_TRUE(users->endSessions(
        [&](const User& u) { return u.sessionId.rfind("full", 0) == 0 && u.sessionId != kept; }));
    // One session is kept and the last one stored nothing, which leaves three with four templates
    // each. Every template was registered under two names, its own and that of its entry a, so 3
    // times 4 times 2, or 24, names go.
    EXPECT_EQ(manager->forgetEndedSessions(), 4 * (sessions.size() - 2) * 2);
    EXPECT_EQ(manager->forgetEndedSessions(), 0U);
    // A session whose time ran out: its template goes at the next add.
    ASSERT_TRUE(users->addUser("brief", "admin", 0));
    ASSERT_TRUE(manager->addParameterTemplate(body("brief", "/t", 1000), Permission::epgAdmin, "brief"));
    EXPECT_TRUE(manager->addParameterTemplate(body("late", "/t", 250000), Permission::epgAdmin, "late", &why))
        << why.details;
    const std::string stored = testsupport::readFile(dir / "params.json");
    for (const auto& id : sessions) {
        // The same condition covers the kept session, the ended ones and the last one, which never
        // stored anything and must be absent as well.
        EXPECT_EQ(manager->templateIsPresent("/" + id + "/t0", Template::ettParameter), id == kept) << id;
        EXPECT_EQ(manager->templateIsPresent("/" + id + "/t0/a", Template::ettParameter), id == kept) << id;
        EXPECT_EQ(stored.find("/" + id + "/t0") != std::string::npos, id == kept) << id;
    }
    EXPECT_EQ(stored.find("/brief/"), std::string::npos);
    EXPECT_NE(stored.find("/late/t"), std::string::npos);
    EXPECT_TRUE(manager->getTemplate("/export/template", manager->getInternalSessionID()))
        << "the export template's own session never ends";
    EXPECT_TRUE(manager->templateIsPresent("/vvkk/link", Template::ettParameter)) << "nor the link's";
    for (const auto& id : {kept, std::string("late"), std::string("brief")})
        users->removeSession(id);
}

// What a template makes once read counts with its text: many small entries, references that copy
// another template's entries, or long names repeated in every entry's path are refused like a
// large text, before they take the memory, and leave nothing behind; a start applies the same
// bound to what an older run stored.
TEST_F(ManagerTest, WhatATemplateMakesOnceReadIsBounded) {
    UserManagement::instance()->registerSession("S");
    manager = std::make_unique<TemplateManager>();
    const auto tmpl = &sessionTemplate;
    const auto entries = &sessionEntries;
    // The path of each leaf repeats all the names above it. With 20 names of 2000 bytes and 200
    // leaves the text is some 40 kB of names, but the paths come to about 8000000 bytes.
    const auto nested = [&](std::size_t depth, std::size_t keyBytes, std::size_t leaves) {
        std::string text;
        for (std::size_t d = 0; d < depth; ++d)
            text += "\"" + std::string(keyBytes, static_cast<char>('a' + d % 26)) + "\":{";
        text += entries(leaves, "#/basic/R/A");
        return text + std::string(depth, '}');
    };
    // A template that the fan-out below refers to, from each of its entries.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/base", entries(100, "#/basic/R/A")), Permission::epgAdmin, "S"));
    // The order of the rows matters, since later ones refer to those accepted before: t8 needs t1,
    // and t64 needs t8. A refused row leaves no template, so no later row may name it.
    const struct {
        const char* what;
        std::string body;
        int code;
    } rows[] = {
        {"a few entries, as the shipped templates have", tmpl("/few", entries(19, "#/basic/R/A")), 0},
        {"4400 small entries", tmpl("/many", entries(4400, "#/basic/R/A")), 413},
        {"references copying 100 entries each", tmpl("/fan", entries(400, "#/template/S/base")), 413},
        {"2 kB names nested 20 deep", tmpl("/deep", nested(20, 2000, 200)), 413},
        // A reference costs what it names, through every level.
        {"one reference to 100 entries", tmpl("/one", entries(1, "#/template/S/base")), 0},
        {"8 references to 100 entries", tmpl("/eight", entries(8, "#/template/S/base")), 413},
        {"8 references to one reference to 100 entries", tmpl("/chain", entries(8, "#/template/S/one")), 413},
        // Three levels of 8: each named list stands for all it holds every time it is met.
        {"1 entry", tmpl("/t1", entries(1, "#/basic/R/A")), 0},
        {"8 references to 1 entry", tmpl("/t8", entries(8, "#/template/S/t1")), 0},
        {"8 references to 8", tmpl("/t64", entries(8, "#/template/S/t8")), 0},
        {"8 references to 64", tmpl("/t512", entries(8, "#/template/S/t64")), 413},
        // Lists met again inside one named template count again: 2, 16, 128, then 512 refused.
        {"2 entries", tmpl("/u2", entries(2, "#/basic/R/A")), 0},
        {"8 references to 2 entries", tmpl("/u16", entries(8, "#/template/S/u2")), 0},
        {"8 references to 16", tmpl("/u128", entries(8, "#/template/S/u16")), 0},
        {"4 references to 128", tmpl("/u512", entries(4, "#/template/S/u128")), 413},
        {"a list naming the template around it",
         tmpl("/loop", R"("L":{"a":{"field":"#/basic/R/A"},"r":{"field":"#/template/S/loop"}})"), 413},
        {"a list naming the list around it",
         tmpl("/loop2", R"("L":{"a":{"field":"#/basic/R/A"},"M":{"r":{"field":"#/template/S/loop2/L"}}})"),
         413},
    };
    for (const auto& row : rows) {
        // Every text is below the limit as written, so a 413 can only come from what the template
        // would grow into.
        ASSERT_LT(row.body.size(), TemplateSerializer::kMaxTemplateBytes) << row.what;
        const auto before = manager->getTemplatesNames(Template::ettParameter, "", false).size();
        TemplateManager::SRefusal why;
        const bool added = manager->addParameterTemplate(row.body, Permission::epgAdmin, "S", &why);
        EXPECT_EQ(added, row.code == 0) << row.what;
        EXPECT_EQ(why.code, row.code) << row.what;
        if (row.code == 413) {
            EXPECT_EQ(why.details, "Template too large: at most 262144 bytes") << row.what;
            // The number of registered names has to be the same as before, as a refused template
            // could otherwise leave some of its sub-templates behind.
            EXPECT_EQ(manager->getTemplatesNames(Template::ettParameter, "", false).size(), before)
                << row.what;
        }
    }
    const std::string stored = testsupport::readFile(dir / "params.json");
    EXPECT_NE(stored.find("/S/few"), std::string::npos);
    EXPECT_EQ(stored.find("/S/many"), std::string::npos);

    // A reference shares the entries it named at its add; the named template stays while
    // the referrer does.
    EXPECT_EQ(reads("/one"), 100U);
    // Each level multiplies: 8 times 8 times 1 entry gives 64, and with 2 entries at the bottom it
    // gives 128.
    EXPECT_EQ(reads("/t64"), 64U);
    EXPECT_EQ(reads("/u128"), 128U);
    TemplateManager::SRefusal held;
    // The refusal is a conflict and not a missing name: /base exists but is still named by other
    // stored templates such as /one.
    EXPECT_FALSE(manager->removeTemplate("/S/base", Template::ettParameter, &held));
    EXPECT_EQ(held.code, 409);
    EXPECT_EQ(reads("/one"), 100U);
    // Stored before the template it names, by name.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/a", entries(1, "#/template/S/few")), Permission::epgAdmin, "S"));

    // An older run's file holding one: dropped at the next start, the rest kept.
    manager.reset();
    std::string file = testsupport::readFile(dir / "params.json");
    ASSERT_EQ(file.back(), ']');
    // The closing bracket is taken off so that one more entry can be appended to the array by
    // hand; the manager itself would refuse to store this template.
    file.pop_back();
    file += R"(,{"sessionId":"S","creator":2,"body":)" + tmpl("/many", entries(4400, "#/basic/R/A")) + "}]";
    testsupport::writeFile(dir / "params.json", file);
    LogCapture log;
    manager = std::make_unique<TemplateManager>();
    EXPECT_FALSE(manager->templateIsPresent("/S/many", Template::ettParameter));
    // Only the entry that breaks the bound is dropped. /a is kept too, although it is stored ahead
    // of the /few it refers to.
    EXPECT_TRUE(manager->templateIsPresent("/S/few", Template::ettParameter));
    EXPECT_TRUE(manager->templateIsPresent("/S/a", Template::ettParameter));
    EXPECT_EQ(log.count("1 stored templates beyond the store's bounds dropped"), 1);
    UserManagement::instance()->removeSession("S");
}

// A refused add changes no stored template: a list or a reference whose own path another
// template of the session holds is refused, however often it is tried, and what that template
// reads stays as it was.
TEST_F(ManagerTest, AnAddNeverGrowsAStoredTemplateOfItsName) {
    UserManagement::instance()->registerSession("S");
    manager = std::make_unique<TemplateManager>();
    const auto tmpl = &sessionTemplate;
    std::string list;
    for (int i = 0; i < 280; ++i)
        list += (i ? ",\"e" : "\"e") + std::to_string(i) + R"(":{"field":"#/basic/R/A"})";
    // This template is registered as /S/k/L, the very path that a list or reference L inside a
    // template /k would need for its sub-template. The single entry B makes any entry of A that
    // slips in easy to see.
    ASSERT_TRUE(manager->addParameterTemplate(tmpl("/k/L", R"("a":{"field":"#/basic/R/B"})"),
                                              Permission::epgAdmin, "S"));
    ASSERT_TRUE(manager->addParameterTemplate(tmpl("/base", R"("a":{"field":"#/basic/R/A"})"),
                                              Permission::epgAdmin, "S"));
    // The shape joins the number of entries with the rendering, so it notices an entry that was
    // added even if it did not render.
    const auto shape = [&] {
        const auto t = manager->getTemplate("/S/k/L");
        TDocument doc;
        return t ? std::to_string(t->getPropertiesCount()) + " " + t->getJSON(doc, Permission::epgAdmin) : "";
    };
    const std::string before = shape();
    ASSERT_EQ(before.substr(0, 2), "1 ");
    const auto names = manager->getTemplatesNames(Template::ettParameter, "", false);
    const std::string stored = testsupport::readFile(dir / "params.json");
    const struct {
        const char* what;
        std::string body;
    } rows[] = {
        {"a list of the name alone", tmpl("/k", "\"L\":{" + list + "}")},
        {"a list of the name beside an entry",
         tmpl("/k", "\"L\":{" + list + R"(},"x":{"field":"#/basic/R/A"})")},
        {"a reference of the name",
         tmpl("/k", R"("x":{"field":"#/basic/R/A"},"L":{"field":"#/template/S/base"})")},
    };
    for (const auto& row : rows) {
        // The same add is tried three times, since a refusal that left something behind could
        // change the answer, or the stored template, on a later attempt.
        for (int i = 0; i < 3; ++i) {
            TemplateManager::SRefusal why;
            EXPECT_FALSE(manager->addParameterTemplate(row.body, Permission::epgAdmin, "S", &why))
                << row.what;
            EXPECT_EQ(why.code, 409) << row.what;
            EXPECT_EQ(why.details, "Template name taken: /k/L") << row.what;
        }
        EXPECT_EQ(shape(), before) << row.what;
        EXPECT_EQ(manager->getTemplatesNames(Template::ettParameter, "", false), names) << row.what;
    }
    // The file is compared as a whole: a refused add must not rewrite it with different content.
    EXPECT_EQ(testsupport::readFile(dir / "params.json"), stored);
    UserManagement::instance()->removeSession("S");
}

// A template that stored references name counts against theirs at its add: one that would make a
// referrer pass its bound at the next start, which reads the referrer again, is refused now, so a
// start drops nothing that was answered Success.
TEST_F(ManagerTest, AnAddNamedByStoredReferencesCountsAgainstTheirBound) {
    UserManagement::instance()->registerSession("S");
    manager = std::make_unique<TemplateManager>();
    const auto tmpl = &sessionTemplate;
    const auto entries = &sessionEntries;
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/w0", entries(1, "#/basic/R/A")), Permission::epgAdmin, "S"));
    // w1 reaches w0 without naming the session and w2 reaches w1 with it; both forms lead to the
    // session's own template.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/w1", entries(24, "#/template/w0")), Permission::epgAdmin, "S"));
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/w2", entries(1, "#/template/S/w1")), Permission::epgAdmin, "S"));
    // The named one gone from an older run's file: the start keeps its referrers.
    manager.reset();
    // The file is edited while no manager is running, because the next one reads it only when it
    // is built.
    dropStored("/S/w0");
    manager = std::make_unique<TemplateManager>();
    TemplateManager::SRefusal why;
    // With 250 entries w0 would turn the 24 references of w1 into 6000 entries. The refusal names
    // w1, the template that would grow too large, and has the code 409 instead of the 413 used for
    // a body that is too large by itself.
    EXPECT_FALSE(manager->addParameterTemplate(tmpl("/w0", entries(250, "#/basic/R/A")), Permission::epgAdmin,
                                               "S", &why));
    EXPECT_EQ(why.code, 409);
    EXPECT_EQ(why.details, "Named by a stored template that would pass 262144 bytes: /w1");
    EXPECT_FALSE(manager->templateIsPresent("/S/w0", Template::ettParameter));
    // One that the referrers still hold at the next start is taken, and the start keeps them all.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/w0", entries(4, "#/basic/R/A")), Permission::epgAdmin, "S"));
    manager.reset();
    LogCapture log;
    manager = std::make_unique<TemplateManager>();
    for (const char* name : {"/S/w0", "/S/w1", "/S/w2"})
        EXPECT_TRUE(manager->templateIsPresent(name, Template::ettParameter)) << name;
    EXPECT_EQ(log.count("beyond the store's bounds dropped"), 0);
    UserManagement::instance()->removeSession("S");
}

// Templates that name each other by name cannot be read by a start, which reads each stored
// template after those it names: the add that closes the circle is refused, and a start keeps
// every template that was answered Success.
TEST_F(ManagerTest, AnAddThatClosesACircleOfNamesIsRefused) {
    UserManagement::instance()->registerSession("S");
    manager = std::make_unique<TemplateManager>();
    const auto tmpl = &sessionTemplate;
    const auto entries = &sessionEntries;
    // Each template names the one before it, so c leads to b and b to a. Once /a is missing from
    // the file, a new /a can be tried that points back into the chain.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/a", entries(1, "#/basic/R/A")), Permission::epgAdmin, "S"));
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/b", entries(1, "#/template/a")), Permission::epgAdmin, "S"));
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/c", entries(1, "#/template/S/b")), Permission::epgAdmin, "S"));
    // A delete cannot take /a from under /b; an older run's file may lack it.
    manager.reset();
    dropStored("/S/a");
    manager = std::make_unique<TemplateManager>();
    TemplateManager::SRefusal why;
    // The first name closes the circle in one step, through b alone, and the second goes through c
    // and b, so a check of direct references would not be enough.
    for (const char* named : {"#/template/b", "#/template/S/c"}) {
        SCOPED_TRACE(named);
        why = {};
        EXPECT_FALSE(
            manager->addParameterTemplate(tmpl("/a", entries(1, named)), Permission::epgAdmin, "S", &why));
        EXPECT_EQ(why.code, 409);
        EXPECT_FALSE(manager->templateIsPresent("/S/a", Template::ettParameter));
    }
    // The refusal is left over from the second pass, where /a named /c, and the message spells out
    // that longer way round.
    EXPECT_EQ(why.details, "Template names itself through stored templates: /a -> /c -> /b -> /a");
    // Naming another template is taken, and the start reads all of them.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/a", entries(1, "#/basic/R/A")), Permission::epgAdmin, "S"));
    // Two references to the top of the chain make the next start resolve every level, and the
    // chain has no circle any more.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/d", entries(2, "#/template/c")), Permission::epgAdmin, "S"));
    manager.reset();
    LogCapture log;
    manager = std::make_unique<TemplateManager>();
    for (const char* name : {"/S/a", "/S/b", "/S/c", "/S/d"})
        EXPECT_TRUE(manager->templateIsPresent(name, Template::ettParameter)) << name;
    EXPECT_EQ(log.count("Reference template not found"), 0);
    UserManagement::instance()->removeSession("S");
}

// A start reads each stored template after those it names: a template that another names stays
// until that one is gone, across starts.
TEST_F(ManagerTest, ADeleteOfATemplateAnotherNamesIsRefused) {
    UserManagement::instance()->registerSession("S");
    manager = std::make_unique<TemplateManager>();
    const auto tmpl = &sessionTemplate;
    const auto entries = &sessionEntries;
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/t3", entries(2, "#/basic/R/A")), Permission::epgAdmin, "S"));
    ASSERT_TRUE(manager->addParameterTemplate(tmpl("/t2", R"("L":{"x":{"field":"#/template/S/t3"}})"),
                                              Permission::epgAdmin, "S"));
    // The reference goes to the list L inside t2 and not to t2 itself. It must hold t2 all the
    // same, because removing t2 would take its sub-template along.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/t1", entries(1, "#/template/t2/L")), Permission::epgAdmin, "S"));
    // The second pass runs after a restart, so what names what must have been worked out again
    // from the stored texts.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        for (const auto& [name, user] : {std::pair{"/S/t3", "/t2"}, std::pair{"/S/t2", "/t1"}}) {
            TemplateManager::SRefusal why;
            EXPECT_FALSE(manager->removeTemplate(name, Template::ettParameter, &why)) << name;
            // A refused removal also leaves the entries readable, which the counts after this loop
            // check for all three templates.
            EXPECT_EQ(why.code, 409) << name;
            EXPECT_EQ(why.details, std::string("Template named by stored templates: ") + user) << name;
        }
        for (const char* name : {"/t1", "/t2", "/t3"})
            EXPECT_EQ(reads(name), 2U) << name;
        manager.reset();
        manager = std::make_unique<TemplateManager>();
    }
    // Taken from the top down.
    for (const char* name : {"/S/t1", "/S/t2", "/S/t3"})
        EXPECT_TRUE(manager->removeTemplate(name, Template::ettParameter)) << name;
    UserManagement::instance()->removeSession("S");
}

// A file of an older run may hold a template naming one that is gone: the start keeps it whole in
// the store and reads it without that entry, with one line, and a template naming it reads it.
TEST_F(ManagerTest, AStoredTemplateNamingAMissingOneIsKept) {
    UserManagement::instance()->registerSession("S");
    manager = std::make_unique<TemplateManager>();
    const auto tmpl = &sessionTemplate;
    // /gone is stored first because an add needs the template it names; it is taken out of the
    // file later, when no manager is running.
    ASSERT_TRUE(manager->addParameterTemplate(tmpl("/gone", R"("g":{"field":"#/basic/R/A"})"),
                                              Permission::epgAdmin, "S"));
    ASSERT_TRUE(manager->addParameterTemplate(
        tmpl("/cd", R"("a":{"field":"#/basic/R/A"},"r":{"field":"#/template/gone"})"), Permission::epgAdmin,
        "S"));
    // Stored ahead of the template it names.
    ASSERT_TRUE(
        manager->addParameterTemplate(tmpl("/ab", R"("x":{"field":"#/template/cd"})"), Permission::epgAdmin, "S"));
    manager.reset();
    dropStored("/S/gone");
    // Several starts show that keeping the template is stable: the stored text is not altered, so
    // each start reports the missing name again and none of them drops anything.
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        LogCapture log;
        manager = std::make_unique<TemplateManager>();
        EXPECT_FALSE(manager->templateIsPresent("/S/gone", Template::ettParameter));
        // /cd has two entries in its text and reads one, the field a, as the reference to the
        // missing template adds nothing. /ab in turn reads what /cd has left.
        EXPECT_EQ(reads("/cd"), 1U);
        EXPECT_EQ(reads("/ab"), 1U);
        EXPECT_EQ(log.count("/cd names templates that are missing (/gone): kept"), 1);
        // The broader text is also found once only, so /ab is not reported: the template it names
        // is present, even if that one is incomplete.
        EXPECT_EQ(log.count("names templates that are missing"), 1);
        EXPECT_EQ(log.count("dropped"), 0);
        const std::string stored = testsupport::readFile(dir / "params.json");
        EXPECT_NE(stored.find("#/template/gone"), std::string::npos);
        EXPECT_NE(stored.find("/S/ab"), std::string::npos);
        manager.reset();
    }
    UserManagement::instance()->removeSession("S");
}

TEST_F(ManagerTest, TheExportTemplateListsTheWritableFieldsWithTheirRights) {
    manager = std::make_unique<TemplateManager>();
    ExportTemplateManager exporter(manager.get());
    TDocument doc;
    TValue value;
    ASSERT_TRUE(exporter.createExportTemplateJsonFromFile(dir / "export.json", doc, value));
    EXPECT_EQ(jsonText(value),
              "{\"/export/template\":{\"description\":\"Template used to implement export functionality\","
              "\"x-permission\":{\"admin\":[\"GET\",\"POST\"],\"user\":[\"GET\",\"POST\"]},"
              "\"properties\":{\"R\":{\"A\":{\"title\":\"#/basic/R/A\",\"x-permission\":{\"admin\":[\"GET\",\"POST\"],"
              "\"user\":[\"GET\",\"POST\"]}}}}}}")
        << "B is read-only, the number and the unknown key are skipped, A placed once";
    TValue other;
    // Both spellings, with the word Receiver in front and with a leading slash, are given as keys.
    // With a session id the template's name starts with that session.
    ASSERT_TRUE(exporter.createExportTemplateJson({"Receiver/R/A", "/R/A"}, "abc", doc, other));
    EXPECT_EQ(jsonText(other).rfind("{\"/abc/export/template\"", 0), 0U);
    TValue none;
    testsupport::writeFile(dir / "obj.json", "{}");
    EXPECT_FALSE(exporter.createExportTemplateJsonFromFile(dir / "obj.json", doc, none));
    // The value is left null when the file holds no array, so a caller does not get half a
    // template.
    EXPECT_TRUE(none.IsNull());
    // The manager loaded it for its own session.
    const auto t = manager->getTemplate("/export/template", manager->getInternalSessionID());
    // The export template was made while the manager was built; this test did not add it, and it
    // is found only with the manager's internal session id.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->getCreator(), Permission::epgAdmin);
}

TEST(SatelliteIndex, RangesOfEveryConstellation) {
    using namespace almanac_data;
    // A result of 0 means that there is no such satellite, and most rows sit at the edge of a
    // range. BeiDou is split: 38 to 50 lie at 69 above the number (38 gives 107), 51 to 58 at 194
    // above (51 gives 245), and 59 to 63 at 181 above (59 gives 240).
    struct ToUsi {
        ESatelliteType type;
        unsigned short number;
        unsigned short usi;
    } toUsi[] = {{estGps, 37, 37},      {estGps, 38, 0},       {estGlonass, 24, 61}, {estGlonass, 25, 0},
                 {estSbas, 119, 0},     {estSbas, 159, 0},     {estSbas, 120, 120},  {estGalileo, 36, 106},
                 {estBeiDou, 37, 239},  {estBeiDou, 38, 107},  {estBeiDou, 50, 119}, {estBeiDou, 51, 245},
                 {estBeiDou, 58, 252},  {estBeiDou, 59, 240},  {estBeiDou, 63, 244}, {estBeiDou, 64, 0},
                 {estQzss, 183, 183},   {estQzss, 203, 0},     {estIrnss, 14, 182},  {estIrnss, 15, 0},
                 {estGps, 0, 0},        {estNone, 5, 0},       {static_cast<ESatelliteType>(8), 5, 0}};
    for (const auto& c : toUsi) {
        EXPECT_EQ(satelliteToUsi(c.type, c.number), c.usi) << c.type << " " << c.number;
    }
    // The ranges have gaps, such as at 159 and 168, which belong to no type. 183 comes back as
    // SBAS although it is also the result for QZSS 183, so the two functions are not inverses for
    // that value.
    struct Type {
        unsigned short usi;
        ESatelliteType type;
    } types[] = {{62, estGlonass}, {183, estSbas}, {193, estQzss}, {107, estBeiDou}, {252, estBeiDou},
                 {159, estNone},   {168, estNone}, {253, estNone}, {0, estNone},     {1, estGps}};
    for (const auto& c : types) {
        EXPECT_EQ(usiToSatelliteType(c.usi), c.type) << c.usi;
    }
    // The values 40 and 45 are GLONASS, and their numbers come from the second list by position
    // among the GLONASS entries: index 1 is the first of them and gives 3, index 3 is the second
    // and gives 7. If the list is too short, or the index lies outside, the result is 0.
    const std::vector<int> usis{5, 40, 12, 45};
    EXPECT_EQ(usiToSatelliteNumber(1, usis, {3, 7}), 3);
    EXPECT_EQ(usiToSatelliteNumber(3, usis, {3, 7}), 7);
    EXPECT_EQ(usiToSatelliteNumber(0, usis, {3, 7}), 5);
    EXPECT_EQ(usiToSatelliteNumber(4, usis, {3, 7}), 0);
    EXPECT_EQ(usiToSatelliteNumber(-1, usis, {3, 7}), 0);
    EXPECT_EQ(usiToSatelliteNumber(3, usis, {3}), 0);
    for (const auto& [usi, number] : std::vector<std::pair<int, int>>{{193, 1}, {183, 183}, {240, 59}, {253, 0}}) {
        EXPECT_EQ(usiToSatelliteNumber(0, {usi}, {}), number) << usi;
    }
    // A value without a name gives an empty string, both inside the numbering and past its end.
    EXPECT_EQ(solutionTypeToString(static_cast<ESolutionType>(6)), "");
    EXPECT_EQ(solutionTypeToString(static_cast<ESolutionType>(19)), "");
    EXPECT_EQ(solutionTypeToString(esoVFix), "VFIX");
    EXPECT_EQ(solutionTypeToString(esoPppVariable), "PPPVARIABLE");
}

// The shipped templates as make-root places them: guest may only read, and never a credential.
TEST_F(ManagerTest, ShippedTemplatesGiveGuestReadOnlyAndNoCredential) {
    const auto etc = std::filesystem::path(__FILE__).parent_path().parent_path() / "etc";
    // This replaces the configuration from SetUp with the folders of the source tree, found
    // relative to this source file, so the test needs that tree at run time.
    testsupport::writeFile(dir / "calder.conf",
                           "[folders]\nroot = " + etc.string() +
                               "\nbasic_fields = basic_fields\nbasic_modem = basic_modem\nbasic_messages = "
                               "basic_messages\ntemplates = templates\nmodem_templates = modem_templates\n"
                               "message_templates = message_templates\n[files]\nmsg_set = msg_set.xml\n"
                               "[export]\nfields = export_fields.json\n");
    const std::string path = dir / "calder.conf";
    const char* argv[] = {"calder", "--config", path.c_str()};
    config = std::make_unique<zek::config>();
    config->init(3, argv, true);
    Configurator::instance().clear();
    Configurator::instance().set_config(config.get());
    manager = std::make_unique<TemplateManager>();
    // Every entry with the rights it carries (its own, or its template's): a credential or an
    // identifier of the cellular modem or the SIM is never guest-readable.
    const auto secret = [](std::string name) {
        // The name is taken by value and put in lower case, so the words match whatever the
        // spelling in the field definitions.
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        for (const char* word : {"pass", "secret", "imei", "ccid", "imsi"}) {
            if (name.find(word) != std::string::npos)
                return true;
        }
        return false;
    };
    int checked = 0;
    int entries = 0;
    std::function<void(const std::string&, const std::vector<std::shared_ptr<TemplateProperty>>&,
                       std::uint16_t)>
        walk = [&](const std::string& name, const std::vector<std::shared_ptr<TemplateProperty>>& list,
                   std::uint16_t inherited) {
            for (const auto& entry : list) {
                if (!entry)
                    continue;
                if (entry->getType() == TemplateProperty::etpList) {
                    // A list only passes the rights of its template down; the pairs inside may
                    // still carry their own.
                    walk(name, std::static_pointer_cast<TemplateList>(entry)->getProperties(), inherited);
                    continue;
                }
                const auto pair = std::static_pointer_cast<TemplatePair>(entry);
                const auto rights = pair->getPermission();
                // A pair's own rights take the place of the inherited ones and are not joined with
                // them, so a pair can be stricter or wider than its template. That is why each
                // pair is looked at and not just the template.
                const std::uint16_t guest =
                    rights ? rights->getGroupPermissions(Permission::epgGuest) : inherited;
                EXPECT_TRUE(guest == 0 || guest == Permission::eptGet) << name << " " << entry->getName();
                const auto object = pair->getBasicObject();
                if (!object)
                    continue;
                ++entries;
                // The object, the entry, its parameters and their direct children are all
                // searched, since a harmless entry name can stand for a structure with a password
                // in one of its parts.
                bool identifying = secret(object->getName()) || secret(entry->getName());
                for (const auto& parameter : object->getParameters()) {
                    if (parameter) {
                        identifying = identifying || secret(parameter->name());
                        for (const auto& child : parameter->children()) {
                            identifying = identifying || (child && secret(child->name()));
                        }
                    }
                }
                if (identifying) {
                    EXPECT_EQ(guest, 0) << name << " " << entry->getName() << " " << object->getName();
                }
            }
        };
    int modems = 0;
    // The modem templates are among the parameter templates.
    for (const int type : {Template::ettParameter, Template::ettMessage}) {
        for (const auto& name : manager->getTemplatesNames(type, "", false)) {
            const auto t = type == Template::ettMessage ? manager->getMessageTemplate(name) : manager->getTemplate(name);
            ASSERT_TRUE(t) << name;
            const std::uint16_t guest = t->getPermission()->getGroupPermissions(Permission::epgGuest);
            EXPECT_TRUE(guest == 0 || guest == Permission::eptGet) << name;
            walk(name, t->getPropertiesList(), guest);
            modems += t->getType() == Template::ettModem ? 1 : 0;
            ++checked;
        }
    }
    // The loops above would pass without a single check if the folders were not found, so these
    // lower limits make an empty load fail.
    EXPECT_GT(modems, 3);
    EXPECT_GT(entries, 100);
    EXPECT_GT(checked, 40);
    // Every visible shipped field is bound by some template; the built-in fields only when a
    // template names them.
    const std::set<std::string> builtIn = {
        "Receiver/AdminPassword", "Receiver/DefaultAntenna", "Receiver/FlashMemoryTotalBytes",
        "Receiver/FlashMemoryAvailBytes", "Receiver/Port/Ntrip/Client/SourceTable",
        "Receiver/Satellites/BeiDou/Satellites/Pos/All", "Receiver/Ntrip/Caster/Monitor/Clients",
        "Receiver/Ntrip/Caster/Monitor/Servers", "Receiver/Ntrip/Caster/Monitor/Statistics"};
    for (const auto& key : manager->getBasicFieldsNames()) {
        if (builtIn.count(key) != 0) continue;
        // A field gets its rights from the templates that name it, so a field that admin cannot
        // read is one that no template binds.
        EXPECT_TRUE(manager->getBasicField(key)->getPermission()->hasPermissions(Permission::epgAdmin, Permission::eptGet))
            << key;
    }
}

TEST_F(ManagerTest, RegistersTheBuiltInFieldsDecodersAndComputedTemplates) {
    manager = std::make_unique<TemplateManager>();
    for (const char* key :
         {"Receiver/AdminPassword", "Receiver/DefaultAntenna", "Receiver/FlashMemoryTotalBytes",
          "Receiver/FlashMemoryAvailBytes", "Receiver/Port/Ntrip/Client/SourceTable",
          "Receiver/Satellites/BeiDou/Satellites/Pos/All", "Receiver/Ntrip/Caster/Monitor/Clients",
          "Receiver/Ntrip/Caster/Monitor/Servers", "Receiver/Ntrip/Caster/Monitor/Statistics"}) {
        // The test configuration defines only R/A, R/B and R/C, so these fields can only come from
        // the manager itself.
        EXPECT_TRUE(manager->findBasicField(key)) << key;
    }
    // The key is what identifies a decoder. Two of the keys share the message name rvs/rS, so a
    // look-up by that name alone would not tell them apart.
    const std::pair<const char*, const char*> decoders[] = {
        {"ModernizedSignalToNoise", "rvs/rS"}, {"LBandStatusOfService", "rvs/S1"},
        {"LBandSubscriptionOfService", "rvs/S2"}, {"LBandTrackingInformation", "rvs/LB"},
        {"DataLinkInformation", "rvs/DL"}, {"TextInformation", "rvs/TX"}, {"BT/LinkStatus", "rvs/Bs"},
        {"BT/DeviceDiscoveryResult", "rvs/BD"}, {"BT/ServiceDiscoveryResult", "rvs/SD"}, {"BT/Event", "rvs/BE"},
        {"ReferenceStationParam", "rvs/RP"}, {"L2PseudorangeSmoothingCorrections", "rvs/C2"},
        {"L1PseudorangeSmoothingCorrections", "rvs/C1"}, {"L1CAPseudorangeSmoothingCorrections", "rvs/CC"},
        {"BeiDouRawNavigationData", "rvs/BN"}, {"IrnssL5SpsRawBitStream", "rvs/IN"},
        {"GalileoCommercialServiceNavigationData", "rvs/MD"}, {"ModernizedRawMeasurements", "rvs/rS"},
        {"ModernizedRawMeasurementsRX", "rvs/rX"}, {"GPSL2CGlonassL2CAPseudorangeSmoothingCorrections", "rvs/C3"},
        {"SbasRawDataMessage", "rvs/WD"}, {"GlonassNavData", "rvs/LD"}, {"GpsRawNavData", "rvs/GD"},
        {"SpoofingData", "rvs/X1"}};
    for (const auto& [key, name] : decoders) {
        const auto decoder = manager->getBasicMessage(std::string("Calder/") + key);
        ASSERT_TRUE(decoder) << key;
        EXPECT_EQ(decoder->getName(), name) << key;
    }
    for (const char* name : {"/calder/elevationTrend", "/calder/satelliteList", "/calder/position",
                             "/calder/dateTime", "/calder/almanacs", "/calder/spectrumAnalyzer"}) {
        const auto t = manager->getMessageTemplate(name);
        ASSERT_TRUE(t) << name;
        EXPECT_EQ(t->getType(), Template::ettMessage);
        EXPECT_TRUE(t->getPermission()->checkPermissions(Permission::epgGuest, Permission::eptGet)) << name;
        // Not even admin may post to these templates, since their replies are computed and have
        // nothing to set.
        EXPECT_FALSE(t->getPermission()->checkPermissions(Permission::epgAdmin, Permission::eptPost)) << name;
    }
    const auto dateTime = manager->getMessageTemplate("/calder/dateTime");
    std::lock_guard lock(dateTime->renderMutex());
    TDocument doc;
    // The reply holds only the offset because no message has arrived from a receiver in this test.
    EXPECT_EQ(dateTime->getJSON(doc, Permission::epgGuest), R"({"utcOffset":0})");
}
