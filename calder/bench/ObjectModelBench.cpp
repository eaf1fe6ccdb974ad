// Message rates are what users feel: slicing and rendering a 60-satellite EL body, and one
// field's read round (lines, reply, JSON).
#include <benchmark/benchmark.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParamTypes.h"
#include "BasicMessage/BasicMessage.h"

// One message object takes the same body again in each iteration; slicing, building the JSON and
// writing it out are timed together.
static void BM_ElevationBody60(benchmark::State& state) {
    BasicMessage el;
    el.setName("rvs/EL");
    // The elements are one byte wide, so the 60 bytes of the body stand for 60 satellites.
    el.addParameter(basic_message_param_funcs::makeParameter("elev", "[i1", true, -1));
    std::vector<std::uint8_t> body(60);
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Values from 0 to 59 give numbers of one and two digits in the output.
        body[i] = static_cast<std::uint8_t>(i);
    }
    for (auto _ : state) {
        el.setValue(body);
        TDocument doc;
        TValue v;
        // The merged rendering: one object per satellite.
        TValue all(rapidjson::kArrayType);
        for (int position = 0; position < el.mergeableLength(); ++position) {
            TValue one;
            el.getRapidJsonValue(doc, one, position);
            // The array takes the value over by moving it and grows in the document's allocator,
            // so doc has to live until the writer is done.
            all.PushBack(one, doc.GetAllocator());
        }
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> w(out);
        all.Accept(w);
        benchmark::DoNotOptimize(out.GetSize());
    }
}
BENCHMARK(BM_ElevationBody60);

// No link is involved: the lines for a print are built, the reply is put in by hand, and the value
// is rendered.
static void BM_FieldReadRound(benchmark::State& state) {
    BasicField field;
    auto p = makeBasicFieldParam(BasicFieldParam::efbtInteger);
    p->setName("/par/pos/elm");
    field.addParameter(p);
    std::string tag;
    for (auto _ : state) {
        std::string err;
        auto lines = field.getTOLKString(TBasicObject::ectPrint, "Receiver/Position/ElevationMask", "", "", tag, err,
                                         "", "", "");
        field.setValue("5");
        TDocument doc;
        TValue v;
        field.getRapidJsonValue(doc, v);
        benchmark::DoNotOptimize(lines.size());
        // GetInt needs a JSON integer, so the field has to turn the text "5" into a number first.
        benchmark::DoNotOptimize(v.GetInt());
    }
}
BENCHMARK(BM_FieldReadRound);
