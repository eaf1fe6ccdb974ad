// What every web read and write costs in the templates: a 100-entry parameter template rendered
// for admin and for guest (guest may read half), a merged rendering of 60 elements, and the
// translation of a 100-member POST body into objects and lines; and the heap a per-session
// template holds once read, beside the estimate the template store's bounds count.
#include <malloc.h>

#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParamTypes.h"
#include "BasicMessage/BasicMessage.h"
#include "JSONRequest.h"
#include "Template/Template.h"
#include "Template/TemplateParser.h"

namespace {

// Builds a template of integer fields that already hold values, so it can be rendered without a
// receiver. Entry i is the member "m" + i, backed by the parameter "/par/bench/f" + i, with the
// value i * 7.
std::shared_ptr<Template> parameterTemplate(int entries) {
    auto t = std::make_shared<Template>(Template::ettParameter);
    t->setName("/bench/params");
    for (int i = 0; i < entries; ++i) {
        auto f = std::make_shared<BasicField>();
        f->setName("f" + std::to_string(i));
        f->setType("Integer");
        auto p = makeBasicFieldParam(BasicFieldParam::efbtInteger);
        p->setName("/par/bench/f" + std::to_string(i));
        f->addParameter(p);
        f->setValue(std::to_string(i * 7));
        auto pair = std::make_shared<TemplatePair>("m" + std::to_string(i), f);
        // Only the last value changes: 1 for odd entries and 0 for even ones, which gives the
        // guest 50 of 100 entries.
        pair->setPermission(std::make_shared<Permission>(3, 1, i % 2 ? 1 : 0));
        t->addProperty(pair);
    }
    return t;
}

// The same template is rendered for the given group, so the two benchmarks that call this differ
// only in what the permissions let through.
void render(benchmark::State& state, std::uint16_t group) {
    auto t = parameterTemplate(100);
    for (auto _ : state) {
        TDocument doc;
        // Declared after the document, so the lock is released before the document is freed.
        std::lock_guard<std::mutex> guard(t->renderMutex());
        benchmark::DoNotOptimize(t->getJSON(doc, group).size());
    }
}

}  // namespace

static void BM_Render100ForAdmin(benchmark::State& state) { render(state, Permission::epgAdmin); }
BENCHMARK(BM_Render100ForAdmin);

static void BM_Render100ForGuest(benchmark::State& state) { render(state, Permission::epgGuest); }
BENCHMARK(BM_Render100ForGuest);

static void BM_Merged60(benchmark::State& state) {
    Template t(Template::ettMessage);
    t.setName("/bench/sats");
    std::vector<std::uint8_t> body(60);
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<std::uint8_t>(i);
    }
    for (const char* name : {"rvs/EL", "rvs/AZ", "rvs/EC"}) {
        auto m = std::make_shared<BasicMessage>();
        m->setName(name);
        // name + 4 skips "rvs/", so the member for "rvs/EL" is called "EL".
        m->addParameter(basic_message_param_funcs::makeParameter(name + 4, "[u1", true, -1));
        // All three messages get bodies of the same length, so each of the 60 merged elements can
        // draw on all of them.
        m->setValue(body);
        auto pair = std::make_shared<TemplatePair>(name, m);
        pair->setPermission(std::make_shared<Permission>(1, 1, 1));
        t.addProperty(pair);
    }
    for (auto _ : state) {
        TDocument doc;
        benchmark::DoNotOptimize(t.getJSON(doc, Permission::epgAdmin).size());
    }
}
BENCHMARK(BM_Merged60);

// Follows a POST from the text to the lines for the receiver: parse, collect the objects that the
// members name, then build the lines of each.
static void BM_Post100Members(benchmark::State& state) {
    auto t = parameterTemplate(100);
    std::string body = "{";
    for (int i = 0; i < 100; ++i) {
        // The comma is put before every member but the first, which gives {"m0":0,"m1":1 and so on
        // up to "m99":99.
        body += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    }
    body += "}";
    auto request = std::make_shared<JSONRequest>("/bench/params", "POST", body);
    for (auto _ : state) {
        // Parsed again in each iteration, so the cost of parsing and of freeing the tree is
        // included.
        cJSON* parsed = cJSON_Parse(body.c_str());
        TBasicObjectsList collected;
        std::vector<std::string> errors;
        bool taken = false;
        t->getAllBasicObjects(collected, t->getPropertiesList(), "", errors, taken, request, Permission::epgAdmin,
                              parsed);
        std::size_t lines = 0;
        for (const auto& [object, labels] : collected) {
            std::string a;
            std::string b;
            // Counts the lines of all objects, so the result depends on every call and none can be
            // dropped.
            lines += t->getTOLK(object, Permission::eptPost, labels.first, body, a, b, "", "").size();
        }
        // The tree is freed only after the last line has been built, as collecting the objects
        // works on it.
        cJSON_Delete(parsed);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_Post100Members);

namespace {

// The heap one per-session template holds once read (glibc's count of bytes in use, before and
// after, with the template kept in its map) beside the parser's own estimate, which the store's
// bounds count: per entry and as a ratio. Session ids are the 32 hex digits a login draws.
void parsedHeap(benchmark::State& state, const std::string& properties, std::size_t entries) {
    // The session id is the first part of every template name built here and has to match the one
    // BM_ParsedHeapReferences writes into its references.
    const std::string session(32, 'a');
    TBasicObjectMap basics;
    auto field = std::make_shared<BasicField>();
    field->setName("R/A");
    basics["R/A"] = field;
    TTemplateMap templates;
    TemplateParser parser;
    // Wraps a list of members into a whole template file whose single template is named "/",
    // session id, name; props must come without outer braces.
    const auto text = [&](const std::string& name, const std::string& props) {
        return "{\"/" + session + name + R"(":{"x-permission":{"admin":["GET"]},"properties":{)" + props +
               R"(},"description":"d"}})";
    };
    // What the references below copy.
    std::string base;
    for (int i = 0; i < 20; ++i)
        base += (i ? ",\"b" : "\"b") + std::to_string(i) + R"(":{"field":"#/basic/R/A"})";
    // Loaded before the loop and never removed, so references can be resolved and its own heap is
    // not part of the measured growth.
    parser.loadTemplatesFromJsonStr(text("/base", base), Template::ettParameter, templates, basics, 2,
                                    session);
    const std::string body = text("/t", properties);
    double heap = 0;
    double estimate = 0;
    for (auto _ : state) {
        // The count covers the whole process, so only the difference between two readings says
        // anything, and nothing unrelated should allocate in between.
        const std::size_t before = mallinfo2().uordblks;
        TemplateParser::SCost cost;
        std::vector<std::string> inserted;
        parser.loadTemplatesFromJsonStr(body, Template::ettParameter, templates, basics, 2, session,
                                        &inserted, &cost);
        // Read while the list of inserted names is still alive, so its small share is included.
        // The value of the last iteration is the one reported.
        heap = static_cast<double>(mallinfo2().uordblks - before);
        estimate = static_cast<double>(cost.bytes);
        state.PauseTiming();
        // Removes what this iteration added, so that the next one inserts the template anew and
        // does not meet it already in the map. The pause keeps this out of the time.
        parser.removeTemplate(templates, inserted);
        state.ResumeTiming();
    }
    state.counters["text_bytes"] = static_cast<double>(body.size());
    state.counters["heap_bytes"] = heap;
    state.counters["estimate_bytes"] = estimate;
    // Above 1, the template holds more heap than the estimate says; below 1, less.
    state.counters["heap_per_estimate"] = heap / estimate;
    state.counters["heap_per_entry"] = heap / static_cast<double>(entries);
}

// Makes n members that all carry the same reference, "p0" to "p" + (n - 1), as the inside of an
// object; the caller adds the braces.
std::string flat(std::size_t n, const std::string& reference) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i)
        text += (i ? ",\"p" : "\"p") + std::to_string(i) + R"(":{"field":")" + reference + "\"}";
    return text;
}

}  // namespace

static void BM_ParsedHeapFlat(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    parsedHeap(state, flat(n, "#/basic/R/A"), n);
}
// Two sizes show how far the heap per entry depends on the fixed cost of a template, which 19
// entries share less thinly than 300.
BENCHMARK(BM_ParsedHeapFlat)->Arg(19)->Arg(300)->Iterations(20);

static void BM_ParsedHeapLists(benchmark::State& state) {
    // Ten lists of 30 entries, each list name 40 bytes long.
    std::string text;
    // A single digit follows the 39 letters, so ten lists are the most that keep names of 40
    // bytes.
    for (int l = 0; l < 10; ++l)
        text += (l ? ",\"" : "\"") + std::string(39, 'l') + std::to_string(l) + "\":{" +
                flat(30, "#/basic/R/A") + "}";
    // 10 * 30 entries make the same 300 as the larger flat run, so the difference between the two
    // is what the lists add.
    parsedHeap(state, text, 300);
}
BENCHMARK(BM_ParsedHeapLists)->Iterations(20);

static void BM_ParsedHeapReferences(benchmark::State& state) {
    // The count given is the 50 references, while each of them stands for the 20 fields of the
    // base; the heap per entry is therefore that of a whole copied base.
    parsedHeap(state, flat(50, "#/template/" + std::string(32, 'a') + "/base"), 50);
}
BENCHMARK(BM_ParsedHeapReferences)->Iterations(20);
