// What every web read and write costs in the templates: a 100-entry parameter template rendered
// for admin and for guest (guest may read half), a merged rendering of 60 elements, and the
// translation of a 100-member POST body into objects and lines.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParamTypes.h"
#include "BasicMessage/BasicMessage.h"
#include "JSONRequest.h"
#include "Template/Template.h"

namespace {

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
        pair->setPermission(std::make_shared<Permission>(3, 1, i % 2 ? 1 : 0));
        t->addProperty(pair);
    }
    return t;
}

void render(benchmark::State& state, std::uint16_t group) {
    auto t = parameterTemplate(100);
    for (auto _ : state) {
        TDocument doc;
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
        m->addParameter(basic_message_param_funcs::makeParameter(name + 4, "[u1", true, -1));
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

static void BM_Post100Members(benchmark::State& state) {
    auto t = parameterTemplate(100);
    std::string body = "{";
    for (int i = 0; i < 100; ++i) {
        body += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
    }
    body += "}";
    auto request = std::make_shared<JSONRequest>("/bench/params", "POST", body);
    for (auto _ : state) {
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
            lines += t->getTOLK(object, Permission::eptPost, labels.first, body, a, b, "", "").size();
        }
        cJSON_Delete(parsed);
        benchmark::DoNotOptimize(lines);
    }
}
BENCHMARK(BM_Post100Members);
