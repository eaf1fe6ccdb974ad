// The print tree: keys, child tables, the walk and its listings, the configuration leaves, the
// module leaves, the shared root and /par.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Util/Application.h>
#include <Poco/Util/Subsystem.h>
#include <gtest/gtest.h>

#include "PrintTreeConfig.h"
#include "ScriptedModule.h"
#include "TestTerminal.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/TolkPathBase.h"

using tolk::remote::print::TolkPathBase;
using tolk::remote::print::TolkVerboseState;
using tolk::remote::print::TPB_Top;
using Key = util::StringOrNumber<int>;

namespace {

// Exercises the print tree from its parts up to the shared root: key parsing and table order
// first, then walks over small nodes built by the tests, then configuration and module leaves, and
// last the whole of /par and the root. The fixture loads the shared configuration and sends prints
// and lists to a given node with a common terminal. It creates no application, so module leaves
// fail under it; a derived fixture further down adds a scripted module. Tests that change the
// shared store or process-wide settings restore them before they end.
class PrintTree : public ::testing::Test {
  protected:
    void SetUp() override { printtest::loadConfig(); }

    // Returns the node's result and leaves clearing of the text to the caller. Tests use this to
    // preload it with a word such as "kept" and see that a failed walk did not touch it.
    int print(TolkPathBase& node, const std::string& rest, std::string& out, int verbose = 0) {
        TolkVerboseState state;
        state.verbose = verbose;
        return node.Print(rest, term, state, out);
    }
    // The path handed over is a fixed "/x", whatever the node. Attributes such as hide are still
    // found for a node built with a real path, so they do not depend on this argument.
    int list(TolkPathBase& node, const std::string& rest, std::string& out) {
        return node.List(rest, term, out, "/x");
    }

    TestTerminal term;
};

int fixedResult(int result, std::string& out) {
    // The text repeats the result, so that a listing shows which results still contribute text: a
    // child with 8 shows up as r8.
    out = "r" + std::to_string(result);
    return result;
}

TolkPathBase::NodeFactory resultLeaf(const std::string& path, int result) {
    // The number is captured by value because the factory is called long after this function has
    // returned.
    return TolkPathBase::getCustomPrintNode(
        [result](const std::string&, TermFeedbackIF&, TolkVerboseState, std::string& out) {
            return fixedResult(result, out);
        },
        path);
}

// A node that its test fills.
class Node : public TolkPathBase {
  public:
    // With userOrdered set, the walk follows the order of insertion; otherwise it follows the key
    // order, numbers before texts.
    explicit Node(const std::string& path, bool userOrdered = false) : TolkPathBase(path, userOrdered) {}
    UserOrderedMap& table() { return _children; }
    UserOrderedMap& printOnly() { return _printOnlyChildren; }
};

class LeafC : public TolkPathBase {
  public:
    // The child is registered in the constructor, which takes no arguments because the class is
    // handed to getSubnode as a type alone.
    LeafC() : TolkPathBase("/n/d", false) { _children[Key("c")] = PrintConst("/n/d/c", "2"); }
};

}  // namespace

TEST(StringOrNumber, NumbersAndTexts) {
    struct Case {
        const char* text;
        bool isNumber;
        int number;
    };
    // A key is a number only if the whole text is an optional sign followed by digits and the
    // value fits an int. So 2147483647 is a number, while 2147483648, one more, stays a text, as
    // do blanks, a lone sign and hexadecimal forms.
    for (const Case& c : {Case{"7", true, 7}, {"007", true, 7}, {"+7", true, 7}, {"-0", true, 0},
                          {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
                          {"2147483648", false, 0}, {"-2147483649", false, 0}, {"99999999999", false, 0},
                          {"", false, 0}, {"-", false, 0}, {"+", false, 0}, {" 5", false, 0}, {"5 ", false, 0},
                          {"5a", false, 0}, {"1.5", false, 0}, {"0x10", false, 0}, {"--5", false, 0}}) {
        const Key key(c.text);
        EXPECT_EQ(key.isNumber, c.isNumber) << c.text;
        // The text is kept as written even for numbers: "007" has the number 7 but is still shown
        // as 007.
        EXPECT_EQ(key.text, c.text);
        if (c.isNumber) {
            EXPECT_EQ(key.number, c.number) << c.text;
        }
    }
}

TEST(UserOrderedMap, KeyOrderEqualityAndInsertion) {
    TolkPathBase::UserOrderedMap map;
    for (const char* k : {"a", "9a", "10", "2", "UserID", "ajm"}) {
        map[Key(k)] = TolkPathBase::PrintConst("", k);
    }
    std::vector<std::string> keyOrder;
    for (std::size_t i : map.keyOrder()) {
        keyOrder.push_back(map.entry(i).first.text);
    }
    // Numbers come first by value, so 2 precedes 10. Texts follow in byte order: the digit of 9a,
    // then the capital of UserID, then the small letters.
    EXPECT_EQ(keyOrder, (std::vector<std::string>{"2", "10", "9a", "UserID", "a", "ajm"}));
    EXPECT_EQ(map.entry(map.insertionOrder()[0]).first.text, "a");

    // 007 and +7 name the entry of 7; assignment replaces the factory in place, insert keeps it.
    map[Key("7")] = TolkPathBase::PrintConst("", "seven");
    // Equality goes by the number, so another spelling finds the entry. The test stops here if it
    // does not, since the result is dereferenced further down.
    ASSERT_NE(map.find(Key("007")), nullptr);
    EXPECT_FALSE(map.emplace(Key("+7"), TolkPathBase::PrintConst("", "other")));
    map[Key("07")] = TolkPathBase::PrintConst("", "replaced");
    // Six entries from the loop plus one for 7: the spellings +7 and 07 added none. The entry also
    // keeps the text it was first given.
    EXPECT_EQ(map.size(), 7u);
    EXPECT_EQ(map.entry(6).first.text, "7");
    TestTerminal term;
    std::string out;
    (*map.find(Key("7")))()->Print("", term, TolkVerboseState{}, out);
    EXPECT_EQ(out, "replaced");

    // The list form: of two equal keys the later factory wins, at the first one's place.
    TolkPathBase::UserOrderedMap listed{{Key("x"), TolkPathBase::PrintConst("", "1")},
                                        {Key("y"), TolkPathBase::PrintConst("", "2")},
                                        {Key("x"), TolkPathBase::PrintConst("", "3")}};
    EXPECT_EQ(listed.size(), 2u);
    out.clear();
    (*listed.find(Key("x")))()->Print("", term, TolkVerboseState{}, out);
    EXPECT_EQ(out, "3");

    // Numbers and texts whose order as texts disagrees with their order as numbers: the key order
    // is the same whatever order they come in (by text alone, 9 < 10 < 1a < 9 would go round).
    std::vector<std::string> mixed{"9", "1a", "10", "+a", "-3", "007"};
    // next_permutation ends once it reaches the last order, so the start must be the sorted one
    // for all 720 orders of the six keys to be tried.
    std::sort(mixed.begin(), mixed.end());
    do {
        TolkPathBase::UserOrderedMap m;
        for (const auto& k : mixed) {
            m.emplace(Key(k), TolkPathBase::PrintConst("", k));
        }
        std::vector<std::string> order;
        for (std::size_t i : m.keyOrder()) {
            order.push_back(m.entry(i).first.text);
        }
        // The first four are numbers sorted by value, with 007 lying between -3 and 9. The other
        // two are texts, and "+" precedes "1" in byte order.
        ASSERT_EQ(order, (std::vector<std::string>{"-3", "007", "9", "10", "+a", "1a"}));
    } while (std::next_permutation(mixed.begin(), mixed.end()));

    // An entry made by operator[] alone holds an empty factory; calling it throws.
    TolkPathBase::UserOrderedMap empty;
    const auto factory = empty[Key("z")];
    EXPECT_THROW(factory(), std::bad_function_call);
}

TEST_F(PrintTree, ListingShapes) {
    Node n("/n");
    n.table()[Key("b")] = TolkPathBase::PrintConst("/n/b", "x");
    n.table()[Key("a")] = TolkPathBase::PrintConst("/n/a", "1");
    n.table()[Key("d")] = &TolkPathBase::getSubnode<LeafC>;
    n.table()[Key("e")] = TolkPathBase::PrintConst("/n/e", "");
    // The second assignment replaces the constant, so e becomes an unsupported leaf. It is missing
    // from the prints and the list below, and none of them fails because of it.
    n.table()[Key("e")] = TolkPathBase::NotSupportedNode("/n/e");

    std::string out;
    EXPECT_EQ(print(n, "", out), 0);
    // Entered as b, a, d but shown as a, b, d, which is key order. A child that has children of
    // its own adds its own pair of braces.
    EXPECT_EQ(out, "{1,x,{2}}");
    EXPECT_EQ(print(n, "", out, 1), 0);
    EXPECT_EQ(out, "={a=1,b=x,d={c=2}}");
    EXPECT_EQ(list(n, "", out), 0);
    // A list gives names without values, and a group is followed by the names inside it.
    EXPECT_EQ(out, "={a,b,d={c}}");

    // Single values and paths below them.
    out.clear();
    EXPECT_EQ(print(n, "d/c", out, 1), 0);
    EXPECT_EQ(out, "=2");
    out.clear();
    EXPECT_EQ(print(n, "d", out), 0);
    EXPECT_EQ(out, "{2}");
    out = "kept";
    // Result 3 means that the path leads nowhere; the text is then left as it was, at the first
    // level and below a child alike.
    EXPECT_EQ(print(n, "nothing", out), 3);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(print(n, "d/nothing", out), 3);
    out.clear();
    // Addressed directly, the unsupported leaf does report its 25, which the listing above passed
    // over.
    EXPECT_EQ(print(n, "e", out), 25);

    // A verbose empty value is "=" alone.
    Node empty("/m");
    empty.table()[Key("v")] = TolkPathBase::PrintConst("/m/v", "");
    out.clear();
    EXPECT_EQ(print(empty, "v", out, 1), 0);
    EXPECT_EQ(out, "=");

    // A node without children.
    Node bare("/bare");
    // Without children a list is empty text, but a print still writes its braces.
    EXPECT_EQ(list(bare, "", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(list(bare, "x", out), 3);
    EXPECT_EQ(print(bare, "", out), 0);
    EXPECT_EQ(out, "{}");
}

TEST_F(PrintTree, KeysSpanningElements) {
    Node n("/n");
    n.table()[Key("id")] = TolkPathBase::PrintConst("/n/id", "single");
    // One key may cover two path elements. The leaf reports what was left of the path after its
    // key, which shows where the walk cut it.
    n.table()[Key("ids/id")] = TolkPathBase::getCustomPrintNode(
        [](const std::string& rest, TermFeedbackIF&, TolkVerboseState, std::string& out) {
            out = "rest:" + rest;
            return 0;
        },
        "/n/ids/id");
    n.table()[Key("ids/other")] = TolkPathBase::PrintConst("/n/ids/other", "o");
    n.table()[Key("10")] = TolkPathBase::PrintConst("/n/10", "ten");
    n.table()[Key("9")] = TolkPathBase::PrintConst("/n/9", "nine");

    std::string out;
    // No entry is called "ids" alone. The walk gathers the keys that start with "ids/" and shows
    // them as a group, under the part of the name that follows.
    EXPECT_EQ(print(n, "ids", out, 1), 0);
    EXPECT_EQ(out, "={id=rest:,other=o}");
    out.clear();
    EXPECT_EQ(print(n, "ids/id", out), 0);
    EXPECT_EQ(out, "rest:");
    out.clear();
    EXPECT_EQ(print(n, "ids/id/x", out), 0);
    // The whole key "ids/id" is taken off the path and the remaining x goes to the leaf, which
    // decides for itself whether to accept it.
    EXPECT_EQ(out, "rest:x");
    out.clear();
    // Keys are compared by whole elements, so "id" does not get mixed up with the "ids" group.
    EXPECT_EQ(print(n, "id", out), 0);
    EXPECT_EQ(out, "single");
    out.clear();
    EXPECT_EQ(print(n, "", out, 1), 0);
    EXPECT_EQ(out, "={9=nine,10=ten,id=single,ids={id=rest:,other=o}}");

    // When x and x/y both exist, the first in walk order decides what x shows.
    Node both("/b");
    both.table()[Key("x/y")] = TolkPathBase::PrintConst("/b/x/y", "deep");
    both.table()[Key("x")] = TolkPathBase::PrintConst("/b/x", "flat");
    // In key order x precedes x/y although it was added second, so the plain value is shown and
    // the deeper one is not.
    EXPECT_EQ(print(both, "", out), 0);
    EXPECT_EQ(out, "{flat}");
    Node userOrdered("/u", true);
    userOrdered.table()[Key("x/y")] = TolkPathBase::PrintConst("/u/x/y", "deep");
    userOrdered.table()[Key("x")] = TolkPathBase::PrintConst("/u/x", "flat");
    // The same two entries in insertion order: x/y comes first, so x is shown as a group holding
    // "deep".
    EXPECT_EQ(print(userOrdered, "", out), 0);
    EXPECT_EQ(out, "{{deep}}");
    // The group's own key inside its listing has no name there and is passed over.
    out.clear();
    EXPECT_EQ(print(userOrdered, "x", out), 0);
    EXPECT_EQ(out, "{deep}");
}

TEST_F(PrintTree, ResultsInsideListings) {
    struct Case {
        int childResult;
        int nodeResult;
        const char* text;  // "" when the node fails and leaves out alone
    };
    // Three outcomes for a child's result: 7 and 25 drop the child and the listing succeeds; 8
    // keeps the child's text, continues with the rest and becomes the answer of the node; 3, 27
    // and 1 fail the node with that same result.
    for (const Case& c : {Case{7, 0, "{1,x}"}, {25, 0, "{1,x}"}, {8, 8, "{1,r8,x}"}, {3, 3, ""}, {27, 27, ""},
                          {1, 1, ""}}) {
        Node n("/n");
        n.table()[Key("a")] = TolkPathBase::PrintConst("/n/a", "1");
        n.table()[Key("b")] = resultLeaf("/n/b", c.childResult);
        n.table()[Key("c")] = TolkPathBase::PrintConst("/n/c", "x");
        // Preloaded to prove that a failing node writes nothing, not even the part for a, which
        // was printed before b failed.
        std::string out = "before";
        EXPECT_EQ(print(n, "", out), c.nodeResult) << c.childResult;
        EXPECT_EQ(out, *c.text ? c.text : "before") << c.childResult;
    }
    // 8 inside a group is written but does not make the node's answer 8.
    Node n("/n");
    n.table()[Key("g/a")] = resultLeaf("/n/g/a", 8);
    std::string out;
    EXPECT_EQ(print(n, "", out), 0);
    EXPECT_EQ(out, "{{r8}}");
}

TEST_F(PrintTree, PrintOnlyChildrenAndHiddenEntries) {
    // The path matters: the configuration holds par.t.b with the hide attribute on, and this is
    // what hides the registered child b.
    Node n("/par/t");
    n.table()[Key("a")] = TolkPathBase::PrintConst("/par/t/a", "1");
    n.table()[Key("b")] = TolkPathBase::PrintConst("/par/t/b", "hidden-by-attribute");
    n.printOnly()[Key("p")] = TolkPathBase::PrintConst("/par/t/p", "po");
    // A print-only entry whose name is already among the ordinary children is passed over, so a
    // prints 1 and not this text.
    n.printOnly()[Key("a")] = TolkPathBase::PrintConst("/par/t/a", "not this");

    std::string out;
    EXPECT_EQ(list(n, "", out), 0);
    // Neither the print-only p nor the hidden b is listed; the print that follows does include p.
    EXPECT_EQ(out, "={a}");
    EXPECT_EQ(print(n, "", out), 0);
    EXPECT_EQ(out, "{1,po}");
    // Hidden from listings, still printed by its full path.
    out.clear();
    EXPECT_EQ(print(n, "b", out), 0);
    EXPECT_EQ(out, "hidden-by-attribute");
}

TEST_F(PrintTree, LeafFactoriesAndRest) {
    // Static because the member functions of a local class cannot use automatic variables of the
    // enclosing function. It is reset on the next line, as a static keeps its count if the test is
    // run again in the same process.
    static int calls = 0;
    calls = 0;
    struct Printers {
        static int withPath(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                            const std::string& leafPath, const std::string& extra) {
            ++calls;
            out = leafPath + "|" + extra;
            return 0;
        }
        static int flag(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out, bool on) {
            out = on ? "on" : "off";
            return 0;
        }
    };
    // Yields the key and factory as a pair ready for a child table. The leaf's path is made of
    // both parts, here "/par/p/7", and the extra argument is stored to be passed on at each print.
    const auto entry = TolkPathBase::buildHandler("/par/p", "7", &Printers::withPath, "cText");
    EXPECT_TRUE(entry.first.isNumber);
    EXPECT_EQ(entry.first.number, 7);
    EXPECT_EQ(entry.first.text, "7");
    std::string out;
    EXPECT_EQ(entry.second()->Print("", term, TolkVerboseState{}, out), 0);
    EXPECT_EQ(out, "/par/p/7|cText");
    out.clear();
    // A path that goes on below the leaf is refused with 3 before the printer runs, so the call
    // count stays at 1.
    EXPECT_EQ(entry.second()->Print("x", term, TolkVerboseState{}, out), 3);
    EXPECT_EQ(calls, 1);

    // A bit bound by reference is read when printed.
    bool bit = false;
    // Without std::ref the value false would be copied into the leaf now, and the change made on
    // the next line would not be seen.
    const auto byRef = TolkPathBase::ExtPrint("/par/bit", &Printers::flag, std::ref(bit));
    bit = true;
    EXPECT_EQ(byRef()->Print("", term, TolkVerboseState{}, out), 0);
    EXPECT_EQ(out, "on");

    const auto direct = TolkPathBase::DirectPrint(
        "/par/d", [](const std::string&, TermFeedbackIF&, TolkVerboseState, std::string& o) {
            o = "d";
            return 0;
        });
    EXPECT_EQ(direct()->Print("more", term, TolkVerboseState{}, out), 3);
    out.clear();
    // Unlike the two kinds of leaf above, a constant ignores the rest of the path and still
    // answers 0.
    EXPECT_EQ(TolkPathBase::PrintConst("/par/power", "on")()->Print("anything", term, TolkVerboseState{}, out), 0);
    EXPECT_EQ(out, "on");
    EXPECT_EQ(TolkPathBase::NotSupportedNode("/x")()->Print("", term, TolkVerboseState{}, out), 25);
    EXPECT_EQ(out, "N/A");
    EXPECT_EQ(TolkPathBase::NotSupportedNode("/x")()->List("", term, out, "/x"), 25);
}

TEST_F(PrintTree, ConfigurationKeysAndAttributes) {
    // The leading slash goes, slashes become dots, and an element that starts with a digit gets an
    // underscore, so /a/1b/22 becomes a._1b._22. The first element is exempt: /3/x stays 3.x.
    for (const auto& [path, key] : std::vector<std::pair<std::string, std::string>>{
             {"", ""},
             {"/par/pos/pd", "par.pos.pd"},
             {"par/x", "par.x"},
             {"/a/1b/22", "a._1b._22"},
             {"/3/x", "3.x"},
             {"/par/ref/avg/list/pnts/3", "par.ref.avg.list.pnts._3"}}) {
        EXPECT_EQ(TolkPathBase::XMLPathFromTolk(path), key) << path;
    }

    // par.foo exists but has no such attribute, and the answer is false even though the third
    // argument is true.
    EXPECT_FALSE(TolkPathBase::XMLboolAttribute("par.foo", "hide", true));
    EXPECT_TRUE(TolkPathBase::XMLboolAttribute("par.grp.b", "hide", false));
    EXPECT_TRUE(TolkPathBase::XMLboolAttribute("par.attr.ht", "hide", false));
    // The stored "yes" does not count as true, whereas Y and TRUE in the two checks above do.
    EXPECT_FALSE(TolkPathBase::XMLboolAttribute("par.attr.hy", "hide", false));

    struct Case {
        const char* key;
        int result;
        const char* out;
    };
    // With both attributes set, quot wins over asYN. The y/n form also depends on the exact value:
    // "on" becomes y, but "On" is printed as it stands. Hidden values give 7 and missing ones 6,
    // in both cases without touching the text. The wifi secrets give 7 although the configuration
    // sets no hide attribute on them.
    for (const Case& c : {Case{"par.foo", 0, "7"}, {"par.attr.q", 0, "\"on\""}, {"par.attr.yn", 0, "y"},
                          {"par.attr.both", 0, "\"on\""}, {"par.attr.capOn", 0, "On"}, {"par.attr.sp", 0, " v"},
                          {"par.attr.ht", 7, "untouched"}, {"par.attr.hy", 0, "x"}, {"par.missing", 6, "untouched"},
                          {"par.wifi.psk", 7, "untouched"}, {"par.wifi.password", 7, "untouched"}}) {
        std::string out = c.result == 0 ? "" : "untouched";
        EXPECT_EQ(TolkPathBase::getCfgString(c.key, out), c.result) << c.key;
        EXPECT_EQ(out, c.out) << c.key;
    }
}

TEST_F(PrintTree, ModuleQueries) {
    std::vector<std::string> replies;
    // No application, so no module interface.
    EXPECT_EQ(TolkPathBase::SendMosaicCommand("gnrc", replies), 28);
    std::string out = "untouched";
    // The failure to reach the module, 28 from the sending call, is reported as 27 by this one.
    EXPECT_EQ(TolkPathBase::MosaicConditionAnswer("gnrc", "x", "y", "n", out), 27);
    EXPECT_EQ(out, "untouched");

    // It is a Poco subsystem and a module interface at once, so that it can be registered with an
    // application and then be found as the module.
    struct FakeModule : Poco::Util::Subsystem, MosaicControllerIF {
        const char* name() const override { return "FakeModule"; }
        void initialize(Poco::Util::Application&) override {}
        void uninitialize() override {}
        int sendMsg(const std::string& command, std::vector<std::string>& r, bool) override {
            // A command that makes the sending itself fail, with a number other than the one the
            // callers are expected to report.
            if (command == "down") {
                return 4;
            }
            r = answer;
            return 0;
        }
        std::vector<std::string> answer;
    };
    struct App : Poco::Util::Application {};
    // Its lifetime ends with this test, so the tests after it run without an application again.
    App app;
    // Not deleted here, because the Poco application takes ownership when the subsystem is added.
    auto* module = new FakeModule;
    app.addSubsystem(module);

    module->answer = {"$R: gsbc", "  SBAS, auto"};
    EXPECT_EQ(TolkPathBase::MosaicConditionAnswer("gsbc", "auto", "on", "off", out), 0);
    EXPECT_EQ(out, "on");
    // The first line of a reply is the echo of the command. The word occurs in it alone, so the
    // condition must not hold.
    module->answer = {"auto only in the echo", "SBAS, EGNOS"};
    EXPECT_EQ(TolkPathBase::MosaicConditionAnswer("gsbc", "auto", "on", "off", out), 0);
    EXPECT_EQ(out, "off");
    module->answer = {"one line"};
    out = "untouched";
    // A reply with no line after the echo has nothing to search: the result is 6 and the text
    // stays as it was.
    EXPECT_EQ(TolkPathBase::MosaicConditionAnswer("gsbc", "", "on", "off", out), 6);
    EXPECT_EQ(out, "untouched");
    // The module's own 4 is not passed on; a failed sending is reported as 27.
    EXPECT_EQ(TolkPathBase::MosaicConditionAnswer("down", "", "on", "off", out), 27);
    module->answer = {"echo", "x"};
    const auto leaf = TolkPathBase::PrintMosaicConditionAnswer("/par/w", "gsbc", "", "found", "missing");
    EXPECT_EQ(leaf()->Print("any/rest", term, TolkVerboseState{}, out), 0);
    EXPECT_EQ(out, "found");
}

TEST_F(PrintTree, ConfigurationChildren) {
    // A node with no registered child lists nothing, but prints what the configuration holds.
    Node grp("/par/grp");
    std::string out;
    EXPECT_EQ(list(grp, "", out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(print(grp, "", out), 0);
    // The children come from the configuration: _5 loses its underscore and leads as a number,
    // then a, then the sub group. The hidden b is left out.
    EXPECT_EQ(out, "{five,1,{3}}");
    out.clear();
    EXPECT_EQ(print(grp, "5", out), 0);
    EXPECT_EQ(out, "five");
    // A registered child covers the element of its name.
    Node covered("/par/grp");
    covered.table()[Key("a")] = TolkPathBase::PrintConst("/par/grp/a", "registered");
    EXPECT_EQ(print(covered, "", out, 1), 0);
    // The registered a appears once, with its own value instead of the stored 1, while the other
    // elements still come from the configuration.
    EXPECT_EQ(out, "={5=five,a=registered,sub={c=3}}");
}

TEST_F(PrintTree, NtripPasswordsAreHiddenLeaves) {
    // The NTRIP groups as configuration nodes: their passwords are sent to the module, so they
    // are stored recoverable and must never come back in a reply.
    Node par("/par/ntrip");
    Node app("/app/ntrip");
    for (const auto& [node, rest] : std::vector<std::pair<Node*, std::string>>{
             {&par, "caster/passwd"}, {&par, "server/passwd"}, {&app, "server/2/passwd"},
             {&app, "caster/usr/1/passwd"}}) {
        std::string out;
        // None of these elements has a hide attribute in the test configuration, so the 7 does not
        // depend on someone setting one.
        EXPECT_EQ(print(*node, rest, out), 7) << rest;
        EXPECT_EQ(out, "") << rest;
    }
    std::string out;
    EXPECT_EQ(print(par, "", out, 1), 0);
    // The group whose single element is a password is still shown, but with nothing inside.
    EXPECT_EQ(out, "={caster={user=cu},server={}}");
    out.clear();
    EXPECT_EQ(print(app, "", out, 1), 0);
    EXPECT_EQ(out, "={caster={mode=false,usr={1={name=un}}},server={2={mode=true,user=su}}}");
}

TEST_F(PrintTree, ParNode) {
    TPB_Top& root = TPB_Top::getInstance();
    struct Case {
        const char* rest;
        int verbose;
        int result;
        const char* out;
    };
    // The power constant accepts a further element, while lpm and UserID refuse it with 3. Without
    // a module par/pos gives 28, and so does par/pos/elm although the configuration holds a 5, as
    // the registered leaf covers it. par/pos/mode/sp comes from the configuration and still works.
    // The stored "true" of the caster server's mode is printed as "on".
    for (const Case& c : {Case{"par/power", 0, 0, "on"}, {"par/power/x", 0, 0, "on"}, {"par/sleep", 0, 0, "off"},
                          {"par/stat/fsinit", 0, 0, "{100,100}"}, {"par/stat", 0, 0, "{{100,100}}"},
                          {"par/stat", 1, 0, "={fsinit={100,100}}"}, {"par/lpm", 0, 0, "high"},
                          {"par/lpm/x", 0, 3, ""}, {"par/UserID", 0, 0, "u42"}, {"par/UserID/x", 0, 3, ""},
                          {"par/foo", 0, 0, "7"}, {"par/nothing", 0, 3, ""}, {"par/pos", 0, 28, ""},
                          {"par/pos/elm", 0, 28, ""}, {"par/pos/mode/sp", 0, 0, "on"}, {"par/nmea/ver", 0, 28, ""}, {"par/waas/1/instead0", 0, 28, ""},
                          {"par/wifi", 1, 0, "={ssid=net}"}, {"par/wifi/psk", 0, 7, ""},
                          {"par/grp/b", 0, 7, ""}, {"par/t", 0, 0, "{}"}, {"foo", 0, 3, ""},
                          {"app/ntrip/server/2/mode", 0, 0, "on"}, {"dev/ser/a", 0, 3, ""}}) {
        std::string out;
        EXPECT_EQ(print(root, c.rest, out, c.verbose), c.result) << c.rest;
        EXPECT_EQ(out, c.out) << c.rest;
    }

    // Without a module link the module's leaves fail the whole of /par.
    std::string out;
    EXPECT_EQ(print(root, "par", out, 1), 28);
}

// Module leaves of /par against a module that answers each query with its lines.
class PrintTreeModule : public PrintTree {
  protected:
    // Must stay declared before the module pointer, which is initialised from it: members are
    // initialised in the order of their declaration.
    printtest::ScriptedModuleApp app;
    printtest::ScriptedModuleApp::Module* module = app.module;
};

TEST_F(PrintTreeModule, ParNodeWhole) {
    // UserID first, then keys in byte order with the configuration children among them; unbuilt
    // groups, hidden and secret values left out; the SBAS group "2" holds only a print-only leaf.
    // The antenna database, not loaded, is left out of a print that did not address it.
    TPB_Top& root = TPB_Top::getInstance();
    std::string out;
    EXPECT_EQ(print(root, "par", out, 1), 0);
    const std::string head =
        "={UserID=u42,ajm={wb=off},attr={both=\"on\",capOn=On,hy=x,q=\"on\",sp= v,yn=y},"
        "base={sentrydebug=off},board={clock={corr={active={delta=-12,duration=3600,started=100},"
        "reference={delta=0,duration=0,started=0}}}},bt={client={enable=n},cur={state=},device={addr=\"00:00:00:00:00:00\",mode=on,name=rx,"
        "txpower={20,20}},svc={a={pos={geo={W84}}}}},cmd={},cmr={base={desc={\"\",\"\",\"\"},stid= 0}},foo=7,grp={5=five,a=1,sub={c=3}},"
        "imu={calib={cfg={alt=0.0,";
    // Fixed stretches are compared rather than the whole text, because clock, running time and
    // version texts differ between runs.
    EXPECT_EQ(out.substr(0, head.size()), head);
    EXPECT_NE(out.find("test={imu={acceleration=,delta=,lost=,rcvtime=,received=,rotation=,srctime=,temperature=,twin=},"
                       "incl={acceleration=,delta=,lost=,rcvtime=,received=,srctime=,temperature=,twin=}}},"
                       "lock={beidou={b1c=off,b2=on,b3=on,sat={1=y,2=n,"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(",waas={l5=off,sat={120=y,121=n,"), std::string::npos) << out;
    // With a module that answers, elm prints 10 and not the 5 of the configuration, which again
    // shows the registered leaf covering the stored element.
    EXPECT_NE(out.find("=n}}},log={rot={count=0},sc={period=}},lpm=high,nmea={ver=v4.11},out={},pos={beidou={geo={sat={}},"
                       "meo={sat={}}},cd={maxage=60.000000,src={sbas=off}},dion={mode=off},elm=10,galileo={sat={}},"
                       "glo={fcn={-7=n,"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("},gps={sat={1=y,7=n,32=y,_x=on}},mode={cd=off,cur=pd,sp=on},msint=50,navsys={gln=off,gps=on},"
                       "pd={aflevel=,afperiod=1.0,dyn=1,env=,fixpos=on,"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("},netrtk=off,pen=20,reset=off,textr=10,vrs=off},ppp={source=terra,elm=8.000000,"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("seed/use=off},pppb={source=terra,"), std::string::npos) << out;
    EXPECT_NE(out.find("cont=on},qzss={sat={}},rtk={debug={mode=},"
                       "fullreset=off,measures={bds={b2s={,,,}}}},sbas={sat={}},sys={on,off}},power=on,pwr={charge={bat=auto,curbat=ab},chdc=0.0,curmode=bat,ext=0.00,"
                       "pb={bat={a={cap=0,temp=0},b={cap=0,temp=0}},cell={state=off},upd={info=\" Date: \",pdo=none,vbus=none}},"
                       "poweron=invalid,uhf=off},raw={corr={ca={carrier=mpnew,code=mpnew}}},rcv={id="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(",ver={gnss={fw=4.14.4,hw=mosaic-X5,rx=4.14.4-sim,sn=SN3900001},"
                       "imu={fw=undefined,hw=undefined,sn=undefined},main=\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("}},rover={base={ant={cur=got,got={id=}},id=0,pos={got={gps={geo={W84,,,-999.0000},"
                       "xyz={W84,+0.0000,+0.0000,+0.0000}}}},rcv={cur=got,got={class=\"\"}}}},"
                       "rtcm={base={stid= 0,text={gps=\"\"},ver=},rover={ver=}},rtcm3={base={stid= 0,svm=0},msm={signals=def}},"
                       "sess={active={0=n,1=n,"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(",delta=,next=}}},sleep=off,stat={fsinit={100,100}},t={},time={utc={clock="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("},vps={},waas={1={instead0=0,msg0as={120=0,121=0,"), std::string::npos) << out;
    const std::string tail = "157=0,158=0}},2={}},wifi={ssid=net},wlan={ap={hidessid=off,ip=1.2.3.4,mask=255.0.0.0,name=ap},"
                             "client={addr=\"0.0.0.0\"},country=\"global(00)\",mac=00:00:00:00:00:00,mode=}}";
    // Guards the subtraction on the next line: with a shorter text the unsigned difference would
    // wrap round and substr would throw.
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);

    ConfigUtil::getInstance().remove("product_toml.id.user_id");
    out.clear();
    // Without the stored user the leaf gives 4, and unlike 7 or 25 this result fails the enclosing
    // /par as well.
    EXPECT_EQ(print(root, "par/UserID", out), 4);
    EXPECT_EQ(print(root, "par", out), 4);
    // The store is shared by the whole process, and other tests expect u42 in it.
    ConfigUtil::getInstance().addString("product_toml.id.user_id", "u42");
}

TEST_F(PrintTreeModule, SbasAndNmeaVersion) {
    TPB_Top& root = TPB_Top::getInstance();
    const auto printed = [&](const std::string& rest, int verbose = 0) {
        std::string out;
        const int result = print(root, rest, out, verbose);
        return std::to_string(result) + ":" + out;
    };
    EXPECT_EQ(printed("par/waas/1/instead0"), "0:0");
    std::string zeros = "{0";
    // Satellites 120 to 158 make 39 values. The first zero is already in the text, so the loop
    // starts at 121.
    for (int satellite = 121; satellite <= 158; ++satellite) {
        zeros += ",0";
    }
    zeros += "}";
    EXPECT_EQ(printed("par/waas/1/msg0as"), "0:" + zeros);
    // Group "1" in key order (instead0, msg0as), then group "2" with its print-only leaf left out.
    EXPECT_EQ(printed("par/waas"), "0:{{0," + zeros + "},{}}");
    EXPECT_EQ(printed("par/waas/1/ion"), "25:N/A");
    EXPECT_EQ(printed("par/waas/1/instead0/x"), "3:");
    module->answers["gsbc"] = {"$R: gsbc", "  SBASCorrections, EGNOS, Test, x"};
    EXPECT_EQ(printed("par/waas/1/instead0"), "0:2");
    const std::string verbose = printed("par/waas/1/msg0as", 1);
    // Seventeen characters reach just into the third entry, so the opening, the first two
    // satellites and the separator are covered. The check after it takes the last seven
    // characters.
    EXPECT_EQ(verbose.substr(0, 17), "0:={120=2,121=2,1");
    EXPECT_EQ(verbose.substr(verbose.size() - 7), ",158=2}");
    // Each reply spoils one thing: the satellite choice, the case of "Test", the leading name, or
    // the whole line after the echo. All give 1 with empty text, and the enclosing group fails
    // with the same result.
    for (const std::vector<std::string>& reply :
         {std::vector<std::string>{"$R: gsbc", "  SBASCorrections, S124, Test"},
          {"$R: gsbc", "  SBASCorrections, auto, test"}, {"$R: gsbc", "  SBAS, auto, Test"}, {"$R: gsbc"}}) {
        module->answers["gsbc"] = reply;
        EXPECT_EQ(printed("par/waas/1/instead0"), "1:") << reply.back();
        EXPECT_EQ(printed("par/waas"), "1:") << reply.back();
    }

    EXPECT_EQ(printed("par/nmea/ver"), "0:v4.11");
    module->answers["getNMEAVersion"] = {"$R: getNMEAVersion", "  NMEAVersion, v3x"};
    EXPECT_EQ(printed("par/nmea/ver"), "0:v3.01");
    for (const std::vector<std::string>& reply :
         {std::vector<std::string>{"$R: getNMEAVersion", "  NMEAVersion, v2x"}, {"$R: getNMEAVersion"}}) {
        // An unknown version or a bare echo gives 25. When the parent is printed, that result
        // drops the leaf, so the answer is a successful empty group.
        module->answers["getNMEAVersion"] = reply;
        EXPECT_EQ(printed("par/nmea/ver"), "25:") << reply.back();
        EXPECT_EQ(printed("par/nmea"), "0:{}") << reply.back();
    }
}

TEST(PrintParTime, ClockAndDateTexts) {
    using tolk::remote::print::DateText;
    using tolk::remote::print::TimeOfDayText;
    // This is the last second before the earliest date that is shown. Earlier times, 0 included,
    // print a single blank instead of a date.
    EXPECT_EQ(DateText(1685577599), " ");  // 2023-05-31 23:59:59
    EXPECT_EQ(DateText(1685577600), "2023-06-01");
    EXPECT_EQ(DateText(1704412800), "2024-01-05");
    EXPECT_EQ(DateText(0), " ");
    EXPECT_EQ(TimeOfDayText(1704412800LL * 1000000000 + 7000000), "00:00:00.007");
    // DateText takes seconds, this function nanoseconds. 50709 seconds after midnight are 14
    // hours, 5 minutes and 9 seconds; the remaining 42999999 nanoseconds are cut to 042
    // milliseconds, not rounded to 043.
    EXPECT_EQ(TimeOfDayText(1704412800LL * 1000000000 + 50709042999999LL), "14:05:09.042");
}

TEST_F(PrintTree, TimeNodes) {
    TPB_Top& root = TPB_Top::getInstance();
    std::string out;
    EXPECT_EQ(print(root, "par/time/utc", out, 1), 0);
    // Searching backwards from position 0 can match at the very start alone, which makes this a
    // test for the prefix. The times themselves change and are not compared.
    EXPECT_EQ(out.rfind("={clock=", 0), 0u) << out;
    EXPECT_NE(out.find(",date="), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(print(root, "par/time", out), 0);
    EXPECT_EQ(out.rfind("{{", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 2), "}}");
    out.clear();
    EXPECT_EQ(print(root, "par/time/utc/clock/x", out), 3);
    EXPECT_EQ(print(root, "par/time/x", out), 3);
}

TEST_F(PrintTreeModule, RootIsSharedAndNeverChanged) {
    TPB_Top& root = TPB_Top::getInstance();
    EXPECT_EQ(&root, &TPB_Top::getInstance());
    // Copies the key texts in insertion order, so that an entry added or moved during the test
    // would show in the comparison at the end.
    const auto snapshot = [&root] {
        std::vector<std::string> keys;
        for (std::size_t i : root.children().insertionOrder()) {
            keys.push_back(root.children().entry(i).first.text);
        }
        return keys;
    };
    const std::vector<std::string> before = snapshot();
    EXPECT_EQ(before, (std::vector<std::string>{"par", "dev", "cur", "app", "log", "msg"}));
    EXPECT_TRUE(root.printOnlyChildren().empty());

    // Whole-tree prints and lists from several threads at once, and lookups that find nothing.
    std::vector<std::thread> threads;
    // No thread writes -1 itself as a marker; it stands for a print that has not stored its
    // result, so it cannot be taken for success.
    std::vector<int> results(8, -1);
    std::vector<std::string> texts(8);
    std::vector<std::string> lists(8);
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value because the loop changes it while the threads run. Each
        // thread writes to its own elements of vectors that are already at full size, so the
        // test's own data needs no lock.
        threads.emplace_back([&, i] {
            TestTerminal t;
            TolkVerboseState state;
            state.verbose = i % 2;
            std::string scratch;
            // These two lookups fail on purpose. Indexing a table with an unknown key would create
            // an entry, and the snapshot taken afterwards would then differ.
            root.Print("nothing", t, state, scratch);
            root.Print("par/nothing/x", t, state, scratch);
            root.List("", t, lists[i], "/");
            results[i] = root.Print("", t, state, texts[i]);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Each print reads the clock anew: times of day ("hh:mm:ss.mmm") are compared as "T", running
    // times and times of week ("1d02h03m04s") as "U".
    const auto withoutClock = [](std::string text) {
        text = std::regex_replace(text, std::regex("[0-9]+d[0-9]{2}h[0-9]{2}m[0-9]{2}s"), "U");
        const auto digit = [&text](std::size_t at) { return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); };
        // The pattern hh:mm:ss.mmm is twelve characters long, hence the bound. The size is read
        // anew on each round, because a replacement shortens the text by eleven.
        for (std::size_t at = 0; at + 12 <= text.size(); ++at) {
            if (digit(at) && digit(at + 1) && text[at + 2] == ':' && digit(at + 3) && digit(at + 4) && text[at + 5] == ':' &&
                digit(at + 6) && digit(at + 7) && text[at + 8] == '.' && digit(at + 9) && digit(at + 10) && digit(at + 11)) {
                text.replace(at, 12, "T");
            }
        }
        return text;
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(results[i], 0);
        // Even threads printed plainly and odd ones verbosely, so each text is compared with the
        // first of its own kind.
        EXPECT_EQ(withoutClock(texts[i]), withoutClock(texts[i % 2]));
        EXPECT_EQ(lists[i], lists[0]);
    }
    EXPECT_EQ(texts[1].rfind("={app={ble={client={state=},device={addr=", 0), 0u) << texts[1];
    EXPECT_NE(texts[1].find(",cur={file={},log=,term=/dev/ser/a},dev={blk={a=,cur=,d=}},msg={cmr={},"), std::string::npos)
        << texts[1];
    EXPECT_NE(texts[1].find("}},par={UserID=u42,"), std::string::npos) << texts[1];
    // The root's log folder prints nothing; the only group named log is /par/log.
    EXPECT_EQ(texts[1].find("log={"), texts[1].find("log={rot={count=")) << texts[1];
    EXPECT_EQ(lists[0].rfind("={app={ble={client={state},", 0), 0u) << lists[0];
    EXPECT_NE(lists[0].find(",cur={file,log,term},dev={blk={a,cur,d}},log,msg={cmr={},"), std::string::npos) << lists[0];
    EXPECT_NE(lists[0].find("}},par={UserID,ajm={wb},attr={both,"), std::string::npos) << lists[0];
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(root.children().size(), 6u);
    EXPECT_TRUE(root.printOnlyChildren().empty());

    // Whole-root answers walk the children in key order.
    std::vector<std::string> keyOrder;
    for (std::size_t i : root.children().keyOrder()) {
        keyOrder.push_back(root.children().entry(i).first.text);
    }
    // Differs from the insertion order checked at the start, where par came first; the root prints
    // its children in this order.
    EXPECT_EQ(keyOrder, (std::vector<std::string>{"app", "cur", "dev", "log", "msg", "par"}));
}

TEST_F(PrintTree, LaserAidNodeShowsTheActiveTransmitter) {
    using tolk::remote::print::TPBParPosPdNbeam;
    struct Case {
        const char* rest;
        int verbose;
        int result;
        const char* out;
    };
    const auto run = [&](const Case& c) {
        TPBParPosPdNbeam node;
        std::string out;
        EXPECT_EQ(print(node, c.rest, out, c.verbose), c.result) << c.rest;
        EXPECT_EQ(out, c.out) << c.rest;
    };
    // The stored tables have one row per transmitter, and with no source set row _1 is used. Sigma
    // is stored squared: 0.0025 prints as its root 0.0500, and a stored 0 prints as 0.0001. Status
    // 8 is a valid place without a value and gives 7, while 10 gives 3. The names of the stored
    // tables, such as run_v, cannot be addressed.
    for (const Case& c : {Case{"clb/run", 0, 0, "on"}, {"clb/sigma/3", 0, 0, "0.0500"}, {"clb/sigma/0", 0, 0, "0.0001"},
                          {"clb/status/9", 0, 0, "on"}, {"clb/status/8", 0, 7, ""}, {"clb/status/10", 0, 3, ""},
                          {"clb/sigma", 1, 0, "={0=0.0001,3=0.0500}"}, {"clb/run/x", 0, 3, ""},
                          {"clb/sigma/3/x", 0, 3, ""}, {"clb/run_v", 0, 3, ""}, {"clb/tet_v/1", 0, 3, ""},
                          {"xsigma_vx", 0, 3, ""}, {"clb/numc_v", 0, 3, ""}, {"sensid", 0, 0, "0"},
                          {"sensid/x", 0, 3, ""}, {"gain", 0, 0, "100.000"}, {"nothere", 0, 3, ""}}) {
        run(c);
    }
    // The row is the source's number plus one, so 3 selects run_v._4, which is off.
    nbeam::setAidSource([] { return 3u; });
    run({"clb/run", 0, 0, "off"});
    nbeam::setAidSource([] { return 1u; });
    // Source 1 selects sigma_v._2._3, stored as 0.000004, whose root is 0.0020.
    run({"clb/sigma/3", 0, 0, "0.0020"});
    std::string key = "par.pos.pd.nbeam.clb.sigma._3";
    // The key is rewritten in place: the table's name gains _v and the row of the active
    // transmitter, still source 1 here, is put before the last element.
    EXPECT_TRUE(tolk::remote::print::clbSiteVarKey("sigma", key));
    EXPECT_EQ(key, "par.pos.pd.nbeam.clb.sigma_v._2._3");
    // Source and sensor number are process-wide, so the test's source is dropped here and the
    // number is set back to 0 at the end.
    nbeam::setAidSource(nullptr);
    sensorIdMc = 2;
    run({"sensid", 0, 0, "2"});
    sensorIdMc = 0;
}
