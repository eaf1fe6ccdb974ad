// The object model: line check, field lines, typed renderings, messages, definition readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParamTypes.h"
#include "BasicField/BasicFieldParser.h"
#include "BasicField/HiddenSignalField.h"
#include "BasicMessage/BasicMessage.h"
#include "BasicMessage/BasicMessageParser.h"
#include "BasicModem/BasicModem.h"
#include "HardValues.h"
#include "JsonText.h"
#include "LogCapture.h"
#include "TemplateManager/TemplateManager.h"
#include "TemplateSerializer/TemplateSerializer.h"
#include "TestSupport.h"
#include "TolkLineCheck.h"
#include "common.h"

namespace {

// Renders a raw reply through one parameter alone, with no field around it. The text is made
// before returning because a RapidJSON value may point into memory its document owns, and both end
// with this call.
std::string render(TBasicParam& p, const std::string& reply) {
    TDocument doc;
    TValue v;
    p.getRapidJsonValue(doc, v, reply);
    return jsonText(v);
}

// Renders what the object already holds, so a test calls setValue first; the overload above takes
// the reply as an argument instead.
std::string render(TBasicObject& o) { return jsonText(o); }

// Builds a field with a single parameter whose name is the receiver path and whose boolean words
// are on and off. Without alt the field keeps its default kind; otherwise alt must be an index
// from 0 to 5 into the table below, as nothing checks its upper end.
std::shared_ptr<BasicField> field(BasicFieldParam::EBasicFieldType type, const std::string& path, int alt = -1) {
    auto f = std::make_shared<BasicField>();
    auto p = makeBasicFieldParam(type);
    p->setName(path);
    p->setTrue("on");
    p->setFalse("off");
    f->addParameter(p);
    // The tests pass these by position: 0 is Port, 1 DefMsgSet, 3 OMode, 4 Cur and 5 File. A new
    // name belongs at the end, since one put in between would shift the kinds the tests ask for.
    static const char* alts[] = {"Port", "DefMsgSet", "PreDefMsgSet", "OMode", "Cur", "File"};
    if (alt >= 0) {
        f->setAlt(alts[alt]);
    }
    return f;
}

// Asks an object for the command lines of one request and drops the tag. An empty result means the
// request was refused, with the reason in err. The caller owns err, and the tests clear it between
// cases so that an old reason is not taken for a new one.
std::vector<std::string> lines(TBasicObject& o, TBasicObject::ECommandType c, const std::string& v,
                               const std::string& body, std::string& err, const std::string& instance = "") {
    std::string tag;
    return o.getTOLKString(c, o.getName(), v, body, tag, err, instance, "", "");
}

}  // namespace

// Separators such as ; && || and # pass only inside quotes or brackets, and the line has to end in
// its one CR LF. The bracket rows show where that cover stops: in [a]b;c the semicolon comes after
// the closing bracket, and in the row with a quoted ] the quote does not keep the bracket open. An
// escaped quote does not end the quoted text.
TEST(TolkLineCheck, OneCommandOnly) {
    struct Case {
        const char* line;
        bool ok;
    } cases[] = {
        {"set,/par/x,1\r\n", true},
        {"set,/par/x,\"a;b\"\r\n", true},
        {"set,/par/x,'a&&b'\r\n", true},
        {"set,/par/x,[x#y]\r\n", true},
        {"set,/par/x,\"a\\\";b\"\r\n", true},
        {"set,/par/x,;print,/par\r\n", false},
        {"set,/par/x,a&&b\r\n", false},
        {"set,/par/x,a||b\r\n", false},
        {"set,/par/x,x#y\r\n", false},
        {"set,/par/x,\"open\r\n", false},
        {"set,/par/x,a\r\nprint,/par\r\n", false},
        {"set,/par/x,a\rb\r\n", false},
        {"set,/par/x,[a]b;c\r\n", false},
        {"set,/par/x,[\"]\";x]\r\n", false},
        {"set,/par/x,x},print,/par\r\n", false},
        {"event,\"name=a;b\"\r\n", true},
        {"print,/par/out/a;b:on\r\n", false},
        {"set,/par/x,\ta\r\n", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zek::calder::tolk::isSingleCommand(c.line), c.ok) << c.line;
    }
}

TEST(BasicField, AVerbosePrintsEchoedPathIsNotPartOfTheValue) {
    std::string err;
    auto f = field(BasicFieldParam::efbtInteger, "/par/pos/elm");
    // The echo is taken off only when the whole path stands before the equals sign:
    // /par/pos/elm=10 leaves 10, while /par/pos/elmx=10 stays whole and is no integer, hence null.
    // An echo with nothing after it leaves empty text, which is null for an integer too.
    lines(*f, TBasicObject::ectPrint, "", "", err);
    for (const auto& [reply, json] : std::vector<std::pair<std::string, std::string>>{
             {"/par/pos/elm=10", "10"}, {"10", "10"}, {"/par/pos/elmx=10", "null"}, {"/par/pos/elm=", "null"}}) {
        f->setValue(reply);
        EXPECT_EQ(render(*f), json) << reply;
    }
    // The signal takes place 1, counted from zero, of 2. Once the echoed path is gone {off,on} has
    // on there, so the field renders true.
    GpsL5Q l5("/par/lock/gps/l5", 2, 1, {});
    l5.setValue("/par/lock/gps/l5={off,on}");
    EXPECT_EQ(render(l5), "true");
}

// Goes through the plain commands first, then the alt kinds, whose set requests turn into other
// receiver commands such as em, dm and create.
TEST(BasicField, LinesOfEachCommandAndAlt) {
    std::string err;
    auto plain = field(BasicFieldParam::efbtInteger, "/par/pos/elm");
    EXPECT_EQ(lines(*plain, TBasicObject::ectPrint, "", "", err), std::vector<std::string>{"print,/par/pos/elm:on\r\n"});
    EXPECT_EQ(lines(*plain, TBasicObject::ectSet, "5", "{\"a\":5}", err), std::vector<std::string>{"set,/par/pos/elm,5\r\n"});
    EXPECT_EQ(lines(*plain, TBasicObject::ectLset, "5", "{\"a\":5}", err), std::vector<std::string>{"lset,/par/pos/elm,5\r\n"});
    // The value of an init works as a switch: true gives the line, without the value in it, and
    // false is refused further down with an error instead of an empty success.
    EXPECT_EQ(lines(*plain, TBasicObject::ectInit, "true", "", err), std::vector<std::string>{"init,/par/pos/elm\r\n"});
    EXPECT_EQ(lines(*plain, TBasicObject::ectList, "", "", err), std::vector<std::string>{"list,/par/pos/elm\r\n"});
    EXPECT_EQ(lines(*plain, TBasicObject::ectDm, "None", "{}", err), std::vector<std::string>{"dm,/par/pos/elm\r\n"});
    // The commands so far share one err, so this single check covers them all.
    EXPECT_TRUE(err.empty());
    EXPECT_TRUE(lines(*plain, TBasicObject::ectInit, "false", "", err).empty());
    EXPECT_EQ(err, "Wrong payload");
    err.clear();
    // The cast reaches a command number the field has no case for, which has to end in an error
    // and no line.
    EXPECT_TRUE(lines(*plain, static_cast<TBasicObject::ECommandType>(15), "", "", err).empty());
    EXPECT_EQ(err, "Unhandled command");

    err.clear();
    // A Cur field prints below /par/out/, and its set becomes an em of one message. The period 1
    // is written as 1.00 in the first of four places, and the places not given stay empty:
    // {1.00,,,}.
    auto cur = field(BasicFieldParam::efbtString, "cur/term", 4);
    EXPECT_EQ(lines(*cur, TBasicObject::ectPrint, "", "", err), std::vector<std::string>{"print,/par/out/cur/term:on\r\n"});
    EXPECT_EQ(lines(*cur, TBasicObject::ectSet, "{\"name\":\"rvs/EL\",\"period\":1}", "{}", err),
              std::vector<std::string>{"em,/cur/term,rvs/EL:{1.00,,,}\r\n"});
    // A Port field takes an array. One dm goes out first and then an em for each message in array
    // order, so the order of the lines is part of what is checked. A message without a period
    // still gets its braces, as {,,,}.
    auto port = field(BasicFieldParam::efbtString, "cur/term", 0);
    EXPECT_TRUE(lines(*port, TBasicObject::ectEm, "x", "{}", err).empty());
    EXPECT_EQ(lines(*port, TBasicObject::ectSet, "[{\"name\":\"a\",\"period\":1},{\"name\":\"b\"}]", "{}", err),
              (std::vector<std::string>{"dm,/cur/term\r\n", "em,/cur/term,a:{1.00,,,}\r\n", "em,/cur/term,b:{,,,}\r\n"}));
    // For OMode the name None means dm, which switches the output off. Another name is looked up
    // as a message set, and since no set is defined here the lookup fails with its own error.
    auto omode = field(BasicFieldParam::efbtString, "dev/tcp/a", 3);
    EXPECT_EQ(lines(*omode, TBasicObject::ectSet, "\"None\"", "{}", err), std::vector<std::string>{"dm,/dev/tcp/a\r\n"});
    EXPECT_TRUE(lines(*omode, TBasicObject::ectSet, "\"Nothing\"", "{}", err).empty());
    EXPECT_EQ(err, "Output message set not found");

    err.clear();
    // A File field appends the name to its path, which therefore ends in a slash, and puts the
    // file after a colon: /par/log/a/ with n and f gives /par/log/a/n:f.
    auto file = field(BasicFieldParam::efbtString, "/par/log/a/", 5);
    EXPECT_EQ(lines(*file, TBasicObject::ectCreate, "{\"name\":\"n\",\"file\":\"f\"}", "{}", err),
              std::vector<std::string>{"create,/par/log/a/n:f\r\n"});
    // A message set has to exist before it can be filled, so the create line comes ahead of the
    // set line. The period goes to the first place and the flags to the fourth, which gives
    // {2.00,,,0x1}.
    auto sets = field(BasicFieldParam::efbtArrayMessage, "/par/def/rvs/", 1);
    EXPECT_EQ(lines(*sets, TBasicObject::ectSet, "[{\"name\":\"s\",\"period\":2,\"flags\":\"0x1\"}]", "{}", err),
              (std::vector<std::string>{"create,/par/def/rvs/s\r\n", "set,/par/def/rvs/s,{2.00,,,0x1}\r\n"}));

    // A backslash reaches the receiver once, as the JSON string means it; a quote stays escaped.
    auto mount = field(BasicFieldParam::efbtString, "/par/ntrip/caster/mountpt");
    EXPECT_EQ(lines(*mount, TBasicObject::ectSet, R"("a\\b")", "{}", err),
              std::vector<std::string>{"set,/par/ntrip/caster/mountpt,\"a\\b\"\r\n"});
    EXPECT_EQ(lines(*mount, TBasicObject::ectSet, R"("a\"b\u0041")", "{}", err),
              std::vector<std::string>{"set,/par/ntrip/caster/mountpt,\"a\\\"bA\"\r\n"});
    // Here \n decodes to a real line break, which would start a second command even inside quotes,
    // so the whole setting is refused.
    EXPECT_TRUE(lines(*mount, TBasicObject::ectSet, R"("a\nprint,/par")", "{}", err).empty());
    err.clear();
    // The way back: the field holds one backslash, and JSON writes it as two.
    mount->setValue("a\\b");
    EXPECT_EQ(render(*mount), R"("a\\b")");

    // An event line carries only the last part of the path. Name and value stand together inside
    // one pair of quotes, so a blank in the value stays part of it.
    auto event = field(BasicFieldParam::efbtString, "/par/opts/_SIT");
    EXPECT_EQ(lines(*event, TBasicObject::ectEvent, "\"x y\"", "", err), std::vector<std::string>{"event,\"_SIT=x y\"\r\n"});

    // The plus marks where an instance belongs, but the line drops it and adds the instance at the
    // end: with b, /par/dev/tcp/+/imode becomes /par/dev/tcp//imode/b. The double slash is
    // expected.
    auto plus = field(BasicFieldParam::efbtString, "/par/dev/tcp/+/imode");
    EXPECT_EQ(lines(*plus, TBasicObject::ectPrint, "", "", err, "b"),
              std::vector<std::string>{"print,/par/dev/tcp//imode/b:on\r\n"});
    // The instance goes into the path unquoted, so a semicolon in it would split the line, and the
    // print is refused.
    EXPECT_TRUE(lines(*plus, TBasicObject::ectPrint, "", "", err, "a;b").empty());
    EXPECT_EQ(err, "Wrong payload");
    EXPECT_EQ(plus->getResponseCounter(), 0);

    err.clear();
    // The flag is set from text, as an attribute would give it. The same set of 5 passed on this
    // field above, so the refusal comes from the flag alone.
    plain->setReadOnly("True");
    EXPECT_TRUE(lines(*plain, TBasicObject::ectSet, "5", "{}", err).empty());
    EXPECT_EQ(err, "Read only parameter");
}

namespace {

// A text as the JSON string a client sends.
std::string jsonString(const std::string& text) {
    cJSON* node = cJSON_CreateString(text.c_str());
    std::string out = zek::cJSON_Compact(node);
    cJSON_Delete(node);
    return out;
}

// The inside of the last quoted text of a line ("...\"\r\n"), as the receiver keeps it.
std::string quotedInside(const std::string& line, const std::string& head) {
    return line.substr(head.size(), line.size() - head.size() - 3);
}

// What the request entry refuses before any field sees it.
bool refusedAtTheEntry(const testsupport::HardValue& v) {
    return v.bytes.find('\0') != std::string::npos || v.name.find("UTF-8") != std::string::npos;
}

}  // namespace

// The one codec between a client's text and the receiver's quoted text: a string setting is sent
// so that the receiver keeps it and a print gives it back as it was sent, quotes and backslashes
// included; what a line cannot carry is refused before anything is sent.
TEST(BasicField, EveryTextASettingTakesReadsBackAsItWasSent) {
    auto setting = field(BasicFieldParam::efbtString, "/par/rcv/name");
    for (const auto& v : testsupport::hardValues()) {
        if (refusedAtTheEntry(v))
            continue;
        SCOPED_TRACE(v.name);
        // The codec is tried alone before the field uses it, so a failure here points to quoting
        // and not to the way the field builds its line.
        EXPECT_EQ(zek::calder::tolk::unquoteText(zek::calder::tolk::quoteText(v.bytes)), v.bytes);
        std::string err;
        const auto sent = lines(*setting, TBasicObject::ectSet, jsonString(v.bytes), "{}", err);
        // A refusal is accepted only for a value marked as one a text does not take. Without that
        // check a field that refused everything would pass.
        if (sent.empty()) {
            EXPECT_EQ(err, "Wrong payload");
            EXPECT_FALSE(v.textTakes) << "refused";
            continue;
        }
        // These are ASSERTs because the following lines index sent[0] and cut it by the length of
        // head; going on with a wrong shape would read past the line.
        ASSERT_EQ(sent.size(), 1U);
        const std::string head = "set,/par/rcv/name,\"";
        ASSERT_EQ(sent[0].rfind(head, 0), 0U) << sent[0];
        EXPECT_TRUE(zek::calder::tolk::isSingleCommand(sent[0]));
        // The receiver prints what stood between the quotes.
        setting->setValue(quotedInside(sent[0], head));
        EXPECT_EQ(render(*setting), jsonString(v.bytes));
    }
    // A reply the receiver quoted itself is read without its quotes.
    setting->setValue("\"Stellan Quor\"");
    EXPECT_EQ(render(*setting), "\"Stellan Quor\"");
}

// The Free Events' codec: every value a PUT can give goes to the receiver as its text, is kept in
// the file as one JSON string and is read back the same by every later start, the file byte for
// byte the same; what the event line cannot carry is refused before anything is sent or kept.
TEST(FreeEvents, EveryValueIsSentKeptAndReadBackAsItCameAcrossThreeStarts) {
    testsupport::TempDir dir("free-events");
    const std::string file = dir / "events.json";
    const auto values = testsupport::hardValues();
    // Each call makes a fresh set of fields, which stand in for a new start. They begin with the
    // text before, so a value that a restore did not touch differs from one it set to empty. The
    // index in the key ties a field to its entry in values.
    const auto makeFields = [&] {
        TBasicObjectMap basics;
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto f = field(BasicFieldParam::efbtString, "/par/opts/_V" + std::to_string(i));
            f->setRequest("event");
            f->setValue("before");
            basics["Receiver/Events/_V" + std::to_string(i)] = f;
        }
        return basics;
    };
    TBasicObjectMap basics = makeFields();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& v = values[i];
        SCOPED_TRACE(v.name);
        auto& f = *basics.at("Receiver/Events/_V" + std::to_string(i));
        // One entry is added for each value before any continue can skip the rest, which keeps
        // expected in step with values. A skipped or refused value therefore expects the untouched
        // text before.
        expected.push_back("before");
        if (refusedAtTheEntry(v))
            continue;
        std::string err;
        const auto sent = lines(f, TBasicObject::ectEvent, jsonString(v.bytes), "", err);
        // The receiver refuses an event line longer than its command line ("input is too long").
        if (!sent.empty() && sent[0].size() > 4096)
            continue;
        // An oversized line has already been passed over, so an empty result here is a true
        // refusal and has to match the value's own mark.
        if (sent.empty()) {
            EXPECT_EQ(err, "Wrong payload");
            EXPECT_FALSE(v.textTakes) << "refused";
            continue;
        }
        const std::string head = "event,\"_V" + std::to_string(i) + "=";
        ASSERT_EQ(sent.size(), 1U);
        ASSERT_EQ(sent[0].rfind(head, 0), 0U) << sent[0];
        EXPECT_TRUE(zek::calder::tolk::isSingleCommand(sent[0]));
        // The text between the quotes is unescaped as the receiver would do it and compared with
        // the raw bytes, so the line is checked without the field's own reading code.
        EXPECT_EQ(zek::calder::tolk::unquoteText(quotedInside(sent[0], head)), v.bytes)
            << "the receiver's text";
        // What a receiver's RE makes of it.
        f.setValue(BasicField::eventText(jsonString(v.bytes)));
        // Runs only once the value has been sent, replacing the placeholder with the bytes every
        // later start has to restore.
        expected.back() = v.bytes;
    }
    TemplateSerializer first;
    first.setFreeEventFile(file);
    ASSERT_TRUE(first.saveFreeEvent(basics));
    // The file as first saved is the measure for the later starts. It is compared as bytes, so a
    // change in escaping shows even where the values still load alike.
    const std::string saved = testsupport::readFile(file);
    // Serializer and fields are new in each round, so only the file carries values from one start
    // to the next. Each round saves again, and an escape that grew by one at each save would show
    // at once.
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        TBasicObjectMap restored = makeFields();
        TemplateSerializer serializer;
        serializer.setFreeEventFile(file);
        ASSERT_TRUE(serializer.restoreFreeEvent(restored));
        for (std::size_t i = 0; i < values.size(); ++i) {
            auto& f = *restored.at("Receiver/Events/_V" + std::to_string(i));
            // The raw value and its JSON are checked apart: a wrong text and a wrong escape on the
            // way out would otherwise look the same.
            EXPECT_EQ(f.getValue(), expected[i]) << values[i].name;
            EXPECT_EQ(render(f), jsonString(expected[i])) << values[i].name;
        }
        ASSERT_TRUE(serializer.saveFreeEvent(restored));
        EXPECT_EQ(testsupport::readFile(file), saved) << "the file changed from one start to the next";
    }
}

// A file an earlier run wrote held the text its reads answered, each backslash already doubled by
// the starts before; it loads as the strings it holds, and no start doubles them again. One that
// holds what no answer may carry loses that value alone, said.
TEST(FreeEvents, AnEarlierRunsFileLoadsAsItsStringsAndStopsDoubling) {
    testsupport::TempDir dir("free-events-old");
    const std::string file = dir / "events.json";
    // Two layers of escaping apply here, C++ and then JSON. For _SIT eight backslashes in the
    // source are four in the file and two in the loaded string; for _DSC four become two and then
    // one.
    const std::string old =
        "{\"Receiver/Events/_ANH\":\"0.0\",\"Receiver/Events/_DSC\":\"say \\\\hi\\\\ "
        "now\",\"Receiver/Events/_SIT\":\"a\\\\\\\\b\",\"Receiver/Events/_ANT\":\"x\\u0001y\",\"Receiver/"
        "Events/_DYM\":\"\xff\",\"Receiver/Events/_NUL\":\"a\\u0000b\",\"Receiver/Events/_NUM\":12,"
        "\"Receiver/Events/_LNG\":\"" +
        std::string(100000, 'x') + "\"}";
    testsupport::writeFile(file, old);
    TBasicObjectMap basics;
    // Each key of the file needs a field under the same name. No value is set beforehand, so an
    // entry that is left out shows as empty text.
    for (const char* key : {"_ANH", "_DSC", "_SIT", "_ANT", "_DYM", "_NUL", "_NUM", "_LNG"}) {
        auto f = field(BasicFieldParam::efbtString, std::string("/par/opts/") + key);
        f->setRequest("event");
        basics[std::string("Receiver/Events/") + key] = f;
    }
    // The capture begins before the first start and stays open over all three, so the counts below
    // cover the whole run.
    LogCapture log;
    for (int start = 1; start <= 3; ++start) {
        TemplateSerializer serializer;
        serializer.setFreeEventFile(file);
        ASSERT_TRUE(serializer.restoreFreeEvent(basics));
        // The number of backslashes must be the same in every round, though each round saves what
        // it loaded. These fields are shared by the rounds, unlike the fresh ones in the test
        // above.
        EXPECT_EQ(basics.at("Receiver/Events/_SIT")->getValue(), "a\\\\b");
        EXPECT_EQ(basics.at("Receiver/Events/_DSC")->getValue(), "say \\hi\\ now");
        EXPECT_EQ(basics.at("Receiver/Events/_ANH")->getValue(), "0.0");
        EXPECT_EQ(basics.at("Receiver/Events/_ANT")->getValue(), "") << "a control character is left out";
        EXPECT_EQ(basics.at("Receiver/Events/_DYM")->getValue(), "") << "text that is no UTF-8 is left out";
        // What no write stores, hand-edited in: a NUL (not cut at it), a number, 100 000 bytes.
        for (const char* key : {"_NUL", "_NUM", "_LNG"})
            EXPECT_EQ(basics.at(std::string("Receiver/Events/") + key)->getValue(), "") << key;
        ASSERT_TRUE(serializer.saveFreeEvent(basics));
    }
    // Each complaint is expected once over three loads: the first save writes the file anew from
    // the fields, where the left-out values are empty, so later starts find nothing to report.
    EXPECT_EQ(log.count("The stored Free Event value of Receiver/Events/_ANT holds a control character"), 1);
    EXPECT_EQ(log.count("The stored Free Event value of Receiver/Events/_DYM holds invalid UTF-8"), 1);
    EXPECT_EQ(log.count("The stored Free Event value of Receiver/Events/_NUL holds a control character"), 1);
    EXPECT_EQ(log.count("The stored Free Event value of Receiver/Events/_NUM is no text: left out"), 1);
    EXPECT_EQ(log.count("The stored Free Event value of Receiver/Events/_LNG holds 100000 bytes, more than one "
                        "command line to the receiver takes: left out"),
              1);
}

// Puts the same separators into every kind of field that converts JSON into a line. Names, flags
// and array items are written without quotes and so refuse them, while a quoted string may carry
// them.
TEST(BasicField, ConvertedValuesNeverMakeASecondCommand) {
    const char* attacks[] = {";print,/par", "a&&b", "x#y"};
    for (const char* a : attacks) {
        std::string err;
        auto s = field(BasicFieldParam::efbtString, "/par/x");
        // A JSON string keeps its quotes in a set line; unquoted text is refused.
        EXPECT_TRUE(lines(*s, TBasicObject::ectSet, a, "{}", err).empty()) << a;
        EXPECT_EQ(err, "Wrong payload");
        err.clear();
        // The same text as a JSON string is accepted: its quotes remain in the line, so the
        // separator is data there.
        EXPECT_EQ(lines(*s, TBasicObject::ectSet, std::string("\"") + a + "\"", "{}", err).size(), 1U) << a;
        auto cur = field(BasicFieldParam::efbtString, "cur/term", 4);
        EXPECT_TRUE(lines(*cur, TBasicObject::ectSet, std::string("{\"name\":\"") + a + "\"}", "{}", err).empty()) << a;
        err.clear();
        auto file = field(BasicFieldParam::efbtString, "/par/log/a/", 5);
        EXPECT_TRUE(lines(*file, TBasicObject::ectCreate, std::string("{\"name\":\"") + a + "\"}", "{}", err).empty()) << a;
        err.clear();
        auto sets = field(BasicFieldParam::efbtArrayMessage, "/par/def/rvs/", 1);
        EXPECT_TRUE(lines(*sets, TBasicObject::ectSet, std::string("[{\"name\":\"s\",\"flags\":\"") + a + "\"}]", "{}", err).empty()) << a;
        err.clear();
        // The text stands bare between the items of the array, so what follows the 1 is no
        // integer, and the whole list is refused instead of being cut short.
        auto list = field(BasicFieldParam::efbtArrayInteger, "/par/x");
        EXPECT_TRUE(lines(*list, TBasicObject::ectSet, std::string("[1,") + a + "]", "{}", err).empty()) << a;
    }
    std::string err;
    auto file = field(BasicFieldParam::efbtString, "/par/log/a/", 5);
    // The JSON escapes decode to a real CR LF inside the name. A create line has no quotes around
    // the name, so the rest would become a command of its own.
    EXPECT_TRUE(lines(*file, TBasicObject::ectCreate, "{\"name\":\"n\\r\\nprint,/par\"}", "{}", err).empty());
    auto strings = field(BasicFieldParam::efbtQString, "/par/x");
    err.clear();
    // A closing bracket followed by a semicolon is harmless inside a quoted string, so exactly one
    // line is expected.
    EXPECT_EQ(lines(*strings, TBasicObject::ectSet, "\"a]b;c\"", "{}", err).size(), 1U);
}

// Numbers are read strictly: +5 is 5, but 05 is null. Dates of digits are day, month and year, and
// a missing leading zero is accepted, so 50324 is 2024-03-05. A time is seconds since midnight on
// a fixed day: 86399 is 23:59:59. Arrays drop the names in a reply, so {gps=5,glo=7} is [5,7], and
// an empty place becomes null.
TEST(FieldParamTypes, RepliesRender) {
    struct Case {
        BasicFieldParam::EBasicFieldType type;
        const char* reply;
        const char* json;
    } cases[] = {
        {BasicFieldParam::efbtInteger, "+5", "5"},        {BasicFieldParam::efbtInteger, "05", "null"},
        {BasicFieldParam::efbtFloat, "3", "3"},           {BasicFieldParam::efbtFloat, "1e+3", "1000.0"},
        {BasicFieldParam::efbtBoolean, "\"on\"", "true"}, {BasicFieldParam::efbtBoolean, "On", "false"},
        {BasicFieldParam::efbtBoolean, "", "null"},       {BasicFieldParam::efbtString, "\"My base\"", "\"My base\""},
        {BasicFieldParam::efbtString, "", "\"\""},        {BasicFieldParam::efbtDate, "150324", "\"2024-03-15\""},
        {BasicFieldParam::efbtDate, "50324", "\"2024-03-05\""}, {BasicFieldParam::efbtDate, "2026-12-29", "\"2026-12-29\""},
        {BasicFieldParam::efbtDate, "2026-1x-29", "\"\""}, {BasicFieldParam::efbtTime, "86399", "\"1988-01-01 23:59:59\""},
        {BasicFieldParam::efbtTime, "abc", "null"},       {BasicFieldParam::efbtArrayInteger, "{gps=5,glo=7}", "[5,7]"},
        {BasicFieldParam::efbtArrayInteger, "{1,,3}", "[1,null,3]"}, {BasicFieldParam::efbtArrayBoolean, "{on,off}", "[true,false]"},
        {BasicFieldParam::efbtArrayString, "{abc,def}", "[\"abc\",\"def\"]"}, {BasicFieldParam::efbtArrayString, "{x,y", "null"},
        {BasicFieldParam::efbtMessage, "\"abc\"", "\"abc\""}, {BasicFieldParam::efbtArrayMessage, "{}", "\"None\""},
        {BasicFieldParam::efbtArray, "{1,2}", "null"},    {BasicFieldParam::efbtObject, "abc", "null"},
    };
    for (const auto& c : cases) {
        auto p = makeBasicFieldParam(c.type);
        // Only the true word is set. On differs from it in case and renders false, while an empty
        // reply is null and not false.
        p->setTrue("on");
        EXPECT_EQ(render(*p, c.reply), c.json) << c.type << " " << c.reply;
    }
    // List values are matched by position, not by the names in the reply: x=1,y=xyz fills a and b.
    // Three values for two parameters cannot be matched, so the whole reply is null.
    auto list = makeBasicFieldParam(BasicFieldParam::efbtList);
    auto a = makeBasicFieldParam(BasicFieldParam::efbtInteger);
    a->setName("a");
    auto b = makeBasicFieldParam(BasicFieldParam::efbtString);
    b->setName("b");
    list->addParameter(a);
    list->addParameter(b);
    EXPECT_EQ(render(*list, "{x=1,y=xyz}"), "{\"a\":1,\"b\":\"xyz\"}");
    EXPECT_EQ(render(*list, "{1,2,3}"), "null");
    std::string out;
    // The JSON names b first, but the receiver reads by position, so the output follows the order
    // the parameters were added in: a and then b, with the string quoted.
    std::string in = "{\"b\":\"q\",\"a\":1}";
    EXPECT_TRUE(list->listToTolk(in, out));
    EXPECT_EQ(out, "{1,\"q\"}");

    // One parameter serves as the type of every item, however many the reply holds. With no
    // parameter, as in the table above, an array renders null.
    auto array = makeBasicFieldParam(BasicFieldParam::efbtArray);
    array->addParameter(makeBasicFieldParam(BasicFieldParam::efbtInteger));
    EXPECT_EQ(render(*array, "{1,2,3}"), "[1,2,3]");

    auto object = makeBasicFieldParam(BasicFieldParam::efbtObject);
    // With a key the name comes from the reply: p becomes the JSON name and the parameter's own
    // name pos does not appear. The values inside are named by position, x and y, and remain
    // strings because their parameters are.
    auto pos = makeBasicFieldParam(BasicFieldParam::efbtObject);
    pos->setName("pos");
    pos->setHasKey("true");
    pos->setJsonType("key");
    for (const char* n : {"x", "y"}) {
        auto s = makeBasicFieldParam(BasicFieldParam::efbtString);
        s->setName(n);
        s->setJsonType("value");
        pos->addParameter(s);
    }
    object->addParameter(pos);
    EXPECT_EQ(render(*object, "{p={1,2}}"), "{\"p\":{\"x\":\"1\",\"y\":\"2\"}}");

    auto records = makeBasicFieldParam(BasicFieldParam::efbtArrayList);
    EXPECT_EQ(render(*records, "{x.y,12,1000}"), "null");  // fewer than three parameters
    for (const char* n : {"a", "b", "c"}) {
        auto s = makeBasicFieldParam(BasicFieldParam::efbtString);
        s->setName(n);
        records->addParameter(s);
    }
    // The three strings give only the names; the record's places decide the types. The second
    // place is a number and the third a time, so 1000 seconds is 00:16:40. Both numbers of the
    // second record are beyond 32 bits and become null, while its text still renders.
    EXPECT_EQ(render(*records, "{x.y,12,1000},{p.q,99999999999,9999999999}"),
              "[{\"a\":\"x.y\",\"b\":12,\"c\":\"1988-01-01 00:16:40\"},{\"a\":\"p.q\",\"b\":null,\"c\":null}]");
}

TEST(BasicMessage, SlicesAndRenders) {
    BasicMessage m;
    m.setName("rvs/T");
    m.addParameter(basic_message_param_funcs::makeParameter("a", "u2", false, -1));
    m.addParameter(basic_message_param_funcs::makeParameter("arr", "[i1", true, -1));
    m.addParameter(basic_message_param_funcs::makeParameter("b", "u4", false, -1));
    // Only the fixed parts count: 2 bytes for u2 and 4 for u4. The array has no length of its own
    // and adds nothing.
    EXPECT_EQ(m.getKnownSize(), 6);
    // Of 10 bytes 6 are fixed, so arr gets the 4 in the middle. Low bytes come first, so 1,0 reads
    // as 1 and 7,0,0,0 as 7, and 0xff as a signed byte is -1.
    std::vector<std::uint8_t> body{1, 0, 0xff, 2, 3, 4, 7, 0, 0, 0};
    m.setValue(body);
    EXPECT_EQ(render(m), "{\"a\":1,\"arr\":[-1,2,3,4],\"b\":7}");
    EXPECT_EQ(m.mergeableLength(), 4);
    TDocument doc;
    TValue v;
    // With an index the mergeable array gives one item, counted from zero, so 1 picks the 2. The
    // fields that are not merged stay as they are.
    m.getRapidJsonValue(doc, v, 1);
    EXPECT_EQ(jsonText(v), "{\"a\":1,\"arr\":2,\"b\":7}");
    std::string tag;
    std::string err;
    // The period goes into the em line with six decimals, and the empty place after em is the
    // port, which is not given here.
    m.setPeriod(1.0F);
    EXPECT_EQ(m.getTOLKString(TBasicObject::ectEm, "rvs/T", "", "", tag, err, "", "", ""),
              std::vector<std::string>{"em,,rvs/T:1.000000\r\n"});
    EXPECT_TRUE(m.getTOLKString(TBasicObject::ectSet, "rvs/T", "1;print,/par", "", tag, err, "", "/dev/a", "").empty());
    EXPECT_EQ(err, "Wrong payload");
    EXPECT_TRUE(m.setFlags("0xff"));
    EXPECT_EQ(m.getFlags(), 255U);
}

TEST(HiddenSignalField, ReadsAndWritesOneElement) {
    // The arguments are the number of places and the zero-based place of this signal. A set writes
    // every place, with off in those that are not its own, hence {off,on,off} for place 1 of 3.
    GalileoE6B e6b("/par/lock/galileo/E6", 3, 1, {});
    std::string tag;
    std::string err;
    EXPECT_EQ(e6b.getTOLKString(TBasicObject::ectSet, "", "true", "", tag, err, "", "", ""),
              std::vector<std::string>{"set,/par/lock/galileo/E6,{off,on,off}\r\n"});
    GpsL5Q l5("/par/lock/gps/l5", 2, 1, {});
    EXPECT_EQ(l5.getTOLKString(TBasicObject::ectSet, "", "\"on\"", "", tag, err, "", "", ""),
              std::vector<std::string>{"set,/par/lock/gps/l5,{off,error}\r\n"});
    EXPECT_EQ(l5.getTOLKString(TBasicObject::ectPrint, "", "", "", tag, err, "", "", ""),
              std::vector<std::string>{"print,/par/lock/gps/l5:on\r\n"});
    // Only the second place decides, so {on,off} is false. A blank after the comma is accepted,
    // but a wrong number of places or a word in capitals makes the whole reply null, even when the
    // bad word stands in the signal's own place.
    for (const auto& [reply, json] : std::vector<std::pair<std::string, std::string>>{
             {"{on,off}", "false"}, {"{off, on}", "true"}, {"{on}", "null"}, {"{on,OFF}", "null"}, {"", "null"}}) {
        l5.setValue(reply);
        EXPECT_EQ(render(l5), json) << reply;
    }
}

TEST(BasicFieldParser, FiltersAndFirmwareNumbers) {
    // The digits before p are joined and a last digit holds the patch, zero if there is none: 4.2
    // gives 420 and 4.2p1 gives 421. A third part is dropped with its patch, so 4.2.1p3 is 420
    // again. Text that does not start with a number gives 0.
    for (const auto& [v, n] : std::vector<std::pair<std::string, int>>{
             {"4.2", 420}, {"4.2p1", 421}, {"4.2.7", 420}, {"4.2.1p3", 420}, {"5", 50}, {"5p2", 52}, {"4.10", 4100}, {"", 0}, {"x1", 0}}) {
        EXPECT_EQ(BasicFieldParser::translateFwVersion(v), n) << v;
    }
    // Both ends of a range are included and compared as those numbers: 4.2p7 is 427, between 420
    // and 430, while 4.3p1 is 431 and falls outside. A range without its upper end matches nothing
    // here, not even its lower end.
    EXPECT_TRUE(BasicFieldParser::checkFwVersion("4.2-4.3", "4.2p7"));
    EXPECT_FALSE(BasicFieldParser::checkFwVersion("4.2-4.3", "4.3p1"));
    EXPECT_FALSE(BasicFieldParser::checkFwVersion("4.2-", "4.2"));
    EXPECT_TRUE(BasicFieldParser::checkFwVersion("4.2;4.5-5.0p3", "5.0p3"));
    // The star needs at least one more character, so BRD_1* does not take BRD_1 itself, and the
    // question mark stands for exactly one. An empty filter takes no model, and a semicolon
    // separates alternatives.
    EXPECT_TRUE(BasicFieldParser::checkModel("BRD_1*", "BRD_12"));
    EXPECT_FALSE(BasicFieldParser::checkModel("BRD_1*", "BRD_1"));
    EXPECT_TRUE(BasicFieldParser::checkModel("BRD_?", "BRD_3"));
    EXPECT_FALSE(BasicFieldParser::checkModel("BRD_?", "BRD_34"));
    EXPECT_FALSE(BasicFieldParser::checkModel("", "B"));
    EXPECT_TRUE(BasicFieldParser::checkModel("A;B", "B"));
}

TEST(BasicFieldParser, KeysListsAndRepeats) {
    testsupport::TempDir dir{"fielddefs"};
    // Makes the folders on the way as well, since the definitions lie in subfolders and an
    // ofstream does not create them.
    const auto write = [&](const std::string& name, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
        std::ofstream(dir / name) << text;
    };
    write("a/one.xml", R"(<Objects><Object Name="Receiver"><Object Name="P">
        <Variable Name="A" Type="Integer"><TOLK Parameter="/par/p" Index="0"/></Variable>
        <Variable Name="B" Type="String"><TOLK Parameter="/par/p" Index="1"/></Variable>
      </Object>
      <Variable Name="L5" Type="Object"><TOLK Parameter="/par/l5"><Parameter Name="x" Type="Bogus"><Parameter Name="deep" Type="String"/></Parameter><Parameter Name="y" Type="String" jsonType="value"/></TOLK></Variable>
      </Object><Variable Name="Top" Type="String"><TOLK Parameter="/par/top"/></Variable>
      <Variable Name="Orphan" Type="String"><TOLK Parameter="/par/o" Index="0"/></Variable></Objects>)");
    write("b/two.xml", R"(<Objects><Object Name="Receiver"><Variable Name="L5" Type="Object"><TOLK Parameter="/par/l5b"/></Variable></Object></Objects>)");
    write("c/bad.xml", "<Objects><Object>");
    TBasicObjectMap map;
    // The result counts the files that loaded. The broken third one is left out of the count and
    // does not stop the others.
    EXPECT_EQ(TemplateManager::loadFieldDefinitions(dir.path(), map, 0), 2);
    ASSERT_TRUE(map.count("Receiver/P"));
    // Variables with an Index share the entry of the Object around them: A and B become items 0
    // and 1 of one list parameter named after their common path, under the key Receiver/P.
    const auto list = map["Receiver/P"]->getParameters();
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0]->getName(), "/par/p");
    ASSERT_EQ(list[0]->getParameters().size(), 2U);
    EXPECT_EQ(list[0]->getParameters()[1]->getName(), "B");
    ASSERT_TRUE(map.count("Receiver/L5"));
    const auto l5 = map["Receiver/L5"]->getParameters();
    ASSERT_EQ(l5.size(), 2U);  // the second file adds its parameter
    ASSERT_EQ(l5[0]->getParameters().size(), 1U);  // the unknown type is skipped with its children
    EXPECT_EQ(l5[0]->getParameters()[0]->getName(), "y");
    EXPECT_TRUE(map.count("Top"));
    // Top stands outside any Object and gets its own name as key. Orphan has an Index but no
    // Object whose list it could join, so it adds no entry, not even one under an empty key.
    EXPECT_FALSE(map.count("") || map.count("Orphan"));
}

TEST(BasicMessageParser, KeysChecksumAndNamelessMessages) {
    testsupport::TempDir dir{"msgdefs"};
    std::ofstream(dir / "m.xml") << R"(<Objects><Object Name="Messages"><Object Name="SatelliteData">
      <Message Name="rvs/EL" Period="1"><Structure><Parameter Name="elev" Type="[i1" Merge="True"/><Parameter Name="cs" Type="u1"/></Structure></Message>
      <Message Period="2"><Structure><Parameter Name="x" Type="u1"/></Structure></Message>
      <Message Name="L"><Structure><Parameter Name="v" Length="4" Type="u2"/><Parameter Name="w" Type="u2" Length="4"/></Structure></Message>
    </Object></Object></Objects>)";
    // A file that is not XML in the same folder must not make the load fail.
    std::ofstream(dir / "junk.txt") << "not xml";
    TBasicObjectMap map;
    EXPECT_TRUE(BasicMessageParser::loadBasicMessages(dir.path(), map));
    // Three messages are defined, but the one without a name has no key to stand under and is left
    // out.
    EXPECT_EQ(map.size(), 2U);
    auto el = std::dynamic_pointer_cast<BasicMessage>(map["Messages/SatelliteData/rvs/EL"]);
    ASSERT_TRUE(el);
    // The cs parameter turns into the checksum mark of the message and is not kept as a parameter,
    // so only elev is counted below.
    EXPECT_TRUE(el->getChecksum());
    EXPECT_EQ(el->getParameters().size(), 1U);
    EXPECT_TRUE(el->isMergeable());
    auto l = std::dynamic_pointer_cast<BasicMessage>(map["Messages/SatelliteData/L"]);
    ASSERT_TRUE(l);
    // The order of the attributes matters: v gives Length before Type and counts as a single u2 of
    // 2 bytes, while w gives Type first and counts as four, 8 bytes.
    EXPECT_EQ(l->getKnownSize(), 2 + 8);
}

// Satel and Alinco settings build the radio's own texts through the command tables.
TEST(BasicModem, RadioCommandTexts) {
    // Makes a new modem for each call, so no case sees the state of another. The parameter's name
    // is the radio's command number and not a path, and a refusal comes back as text with its
    // reason, which makes a failed comparison readable.
    const auto line = [](const std::string& model, const char* id, TBasicObject::ECommandType command,
                         const std::string& value, BasicFieldParam::EBasicFieldType type) {
        BasicModem modem(model, std::make_unique<RadioData>(model));
        auto p = std::make_shared<BasicModemParam>();
        p->setName(id);
        p->setType(type);
        modem.addParameter(p);
        std::string tag;
        std::string err;
        const auto lines = modem.getTOLKString(command, "x", value, "{}", tag, err, "", "", "");
        return lines.empty() ? std::string("none: ") + err : lines.front();
    };
    const auto integer = BasicFieldParam::efbtInteger;
    EXPECT_EQ(line("SATELTR489", "12", TBasicObject::ectPrint, "", integer), "SL@P?\r\n");
    EXPECT_EQ(line("SATELTR489", "12", TBasicObject::ectSet, "500", integer), "SL@P=500");
    // Four values are given, and the command is filled up with empty places to seven.
    EXPECT_EQ(line("SATELTR489", "43", TBasicObject::ectSet, "\"0001,0002,0003,0004\"", BasicFieldParam::efbtString),
              "SL#A=0001,0002,0003,0004,,,");
    // A number the table does not hold gives no command text, only the line end a print adds.
    EXPECT_EQ(line("SATELTR489", "99", TBasicObject::ectPrint, "", integer), "\r\n");
    EXPECT_EQ(line("XE9030P", "4", TBasicObject::ectSet, "7", integer), "LINK CHAN 7");
    // Models of the same family write the channel differently: this one puts an E before it and
    // pads it to two digits, so 7 becomes E07.
    EXPECT_EQ(line("XE9030EP", "4", TBasicObject::ectSet, "7", integer), "LINK CHAN E07");
    EXPECT_EQ(line("XE9030EP", "15", TBasicObject::ectPrint, "", integer), "MODEM CSM\r\n");
}

TEST(BasicModem, LinesByRadioFamily) {
    BasicModem pavrin("PavrinUHF", std::make_unique<RadioData>("PavrinUHF"));
    auto p = std::make_shared<BasicModemParam>();
    p->setName("modem/fh/power");
    p->setType(BasicFieldParam::efbtInteger);
    pavrin.addParameter(p);
    std::string tag;
    std::string err;
    EXPECT_EQ(pavrin.getTOLKString(TBasicObject::ectPrint, "x", "", "", tag, err, "", "", ""),
              std::vector<std::string>{"print,modem/fh/power\r\n"});
    EXPECT_EQ(pavrin.getTOLKString(TBasicObject::ectSet, "x", "2", "{}", tag, err, "", "", ""),
              std::vector<std::string>{"set,modem/fh/power,2"});
    EXPECT_TRUE(pavrin.getTOLKString(TBasicObject::ectSet, "x", "2;print,/par", "{}", tag, err, "", "", "").empty());
    EXPECT_EQ(err, "Wrong payload");
    err.clear();
    // The value 2 was accepted above with {} as the body. With an empty body the same set is
    // refused, so the body is checked as well as the value.
    EXPECT_TRUE(pavrin.getTOLKString(TBasicObject::ectSet, "x", "2", "", tag, err, "", "", "").empty());
    EXPECT_EQ(err, "Wrong payload");
    // The reply is read by the parameter itself: a trailing h marks hexadecimal, so 1Fh is 31, and
    // a closing bar with the line end is cut off before 12 is read.
    for (const auto& [reply, json] : std::vector<std::pair<std::string, std::string>>{
             {"1Fh", "31"}, {"12|\r\n", "12"}, {"abc", "null"}, {"", "null"}}) {
        EXPECT_EQ(render(*p, reply), json) << reply;
    }
}

namespace {

// Without a time-out a value is kept until something says it changed: a write, a clean of the
// caches. Only values calder itself holds go without one.
TEST(BasicObjectCache, NoTimeOutHoldsOnlyUntilInvalidated) {
    auto f = field(BasicFieldParam::efbtInteger, "/par/net/tcp/idle");
    f->setTimeout("-1");
    EXPECT_FALSE(f->isCacheValid());
    // Asked twice, because the question itself must not make an empty cache count as valid.
    EXPECT_FALSE(f->isCacheValid()) << "nothing read yet";
    f->setValue("33");
    EXPECT_TRUE(f->isCacheValid());
    EXPECT_TRUE(f->isCacheValid());
    f->invalidateCache();
    EXPECT_FALSE(f->isCacheValid());
    f->setValue("55");
    EXPECT_TRUE(f->isCacheValid());

    tinyxml2::XMLDocument doc;
    // Reads the definitions the program ships, so the rule is held against the real fields and not
    // against a sample.
    const std::string path = testsupport::sourceDir() + "/calder/etc/basic_fields/receiver.xml";
    ASSERT_EQ(doc.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS) << path;
    std::size_t unbounded = 0;
    // An explicit stack walks the whole tree, so a field is found however deep it is nested. The
    // order of the visits does not matter, as only totals and single fields are checked.
    std::vector<const tinyxml2::XMLElement*> open = {doc.RootElement()};
    while (!open.empty()) {
        const tinyxml2::XMLElement* e = open.back();
        open.pop_back();
        for (const auto* c = e->FirstChildElement(); c != nullptr; c = c->NextSiblingElement())
            open.push_back(c);
        const char* timeout = e->Attribute("Timeout");
        if (timeout == nullptr || std::string(timeout) != "-1")
            continue;
        ++unbounded;
        const char* request = e->Attribute("Request");
        // EXPECT_STREQ accepts a null pointer, so a field without a Request fails the check and
        // does not crash the test.
        EXPECT_STREQ(request, "event") << e->Attribute("Name") << " is the receiver's and needs a time-out";
    }
    // The number is fixed on purpose of the check: a further field without a time-out fails here
    // until the count is changed with it.
    EXPECT_EQ(unbounded, 6u);
}

// The receiver's settings stamp moved: the receiver's cached values are stale, whatever their
// time-out, and a value read under an older look stays stale; values calder or the radio holds
// are not the receiver's.
TEST(BasicObjectCache, AMoveOfTheReceiversStampMakesItsValuesStale) {
    testsupport::TempDir dir("receiver-stamp");
    const std::string stamp = dir.path() + "/TolkConfig.changed";
    // utimensat changes the times of an existing file and does not create one, so the stamp is
    // written before the first move.
    testsupport::writeFile(stamp, "");
    ReceiverChanges& changes = ReceiverChanges::instance();
    changes.setPath(stamp);
    const auto move = [&](long nanoseconds) {
        // The access time is left alone and the seconds stay the same, so two moves differ only in
        // their nanoseconds. A comparison by whole seconds would miss them.
        const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, stamp.c_str(), times, 0), 0);
    };
    move(1);
    // The changes object is shared by the whole process and may have counted before, so later
    // epochs are checked relative to this one and not against fixed numbers.
    const std::uint64_t first = changes.observe();
    EXPECT_EQ(changes.observe(), first) << "an unmoved stamp keeps the epoch";

    auto receivers = field(BasicFieldParam::efbtInteger, "/par/pos/elm");
    auto events = field(BasicFieldParam::efbtString, "/par/events/site");
    // No time-out marks the value as calder's own, which is what keeps it valid when the stamp
    // moves.
    events->setTimeout("-1");
    BasicModem modem("SATEL TR489", nullptr);
    receivers->setValue("10");
    events->setValue("SITE");
    modem.validateCache();
    ASSERT_TRUE(receivers->isCacheValid());

    move(2);  // a nanosecond's difference is a move
    EXPECT_TRUE(receivers->isCacheValid()) << "nobody has looked yet";
    // The epoch goes up when somebody observes, not when the file changes, so the receiver's value
    // is still valid just before this call and stale right after it.
    EXPECT_EQ(changes.observe(), first + 1);
    EXPECT_FALSE(receivers->isCacheValid());
    EXPECT_TRUE(events->isCacheValid());
    EXPECT_TRUE(modem.isCacheValid());

    // A read that began under the old look answers after the move: its value is kept as old.
    receivers->setValue("12");
    // readUnder follows setValue and ties the value to the epoch its read began in. Under the old
    // epoch the fresh 12 is stale at once; under the current one the same 12 is valid.
    receivers->readUnder(first);
    EXPECT_FALSE(receivers->isCacheValid());
    receivers->setValue("12");
    receivers->readUnder(first + 1);
    EXPECT_TRUE(receivers->isCacheValid());

    ASSERT_EQ(::unlink(stamp.c_str()), 0);
    EXPECT_EQ(changes.observe(), first + 2) << "a stamp gone is a move too";
    // The shared object outlives this test and its folder, so the path is taken back to keep later
    // tests from watching a file that is gone.
    changes.setPath("");
}

}  // namespace
