// Fuzz target: receiver replies through every field parameter type (nested ones included) and
// radio-setting parameter, and message bodies through message definitions. Nothing may throw,
// crash or read past its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "BasicField/BasicFieldParamTypes.h"
#include "BasicMessage/BasicMessage.h"
#include "BasicModem/BasicModem.h"

namespace {

// Runs one reply through a parameter or message built in advance, then writes the resulting JSON
// out. The helpers create the fixed set of definitions once; the first byte selects one of them
// and the rest is the reply. Parameters are also asked to turn the same text back into TOLK form,
// so both directions see the same malformed input. The definitions live across runs, and their
// order decides which byte reaches which of them.
std::shared_ptr<BasicFieldParam> leaf(BasicFieldParam::EBasicFieldType type, const char* name, const char* jsonType) {
    auto p = makeBasicFieldParam(type);
    p->setName(name);
    p->setJsonType(jsonType);
    p->setTrue("on");
    p->setFalse("off");
    return p;
}

// Returns 36 entries: indices 0 to 16 are field types 1 to 17, 17 is the list with one child, and
// 18 to 35 are radio parameters of types 0 to 17. Byte 20 therefore picks the radio parameter of
// type 2. Adding an entry changes the divisor and with it the meaning of saved inputs.
std::vector<std::shared_ptr<TBasicParam>> fieldParams() {
    std::vector<std::shared_ptr<TBasicParam>> all;
    for (int t = 1; t <= 17; ++t) {
        auto p = leaf(static_cast<BasicFieldParam::EBasicFieldType>(t), "p", "");
        if (t == BasicFieldParam::efbtList || t == BasicFieldParam::efbtArrayList) {
            p->addParameter(leaf(BasicFieldParam::efbtInteger, "a", ""));
            p->addParameter(leaf(BasicFieldParam::efbtString, "b", ""));
            p->addParameter(leaf(BasicFieldParam::efbtTime, "c", ""));
        }
        if (t == BasicFieldParam::efbtArray) {
            p->addParameter(leaf(BasicFieldParam::efbtInteger, "e", "ignore"));
        }
        // Puts an object inside an object, and an array inside that, so replies with nested braces
        // have levels to descend into. The inner one is marked as having a key and the outer one
        // is not, which covers both forms.
        if (t == BasicFieldParam::efbtObject) {
            auto inner = leaf(BasicFieldParam::efbtObject, "pos", "key");
            inner->setHasKey("true");
            inner->addParameter(leaf(BasicFieldParam::efbtFloat, "x", "value"));
            inner->addParameter(leaf(BasicFieldParam::efbtString, "y", "value"));
            inner->addParameter(leaf(BasicFieldParam::efbtArray, "z", ""));
            p->addParameter(inner);
            p->addParameter(leaf(BasicFieldParam::efbtInteger, "n", "value"));
            p->addParameter(leaf(BasicFieldParam::efbtMessage, "m", "value"));
        }
        all.push_back(p);
    }
    // The lists made in the loop have three children; this one has a single child that is itself
    // an array.
    auto oneChild = leaf(BasicFieldParam::efbtArrayList, "one", "");
    oneChild->addParameter(leaf(BasicFieldParam::efbtArrayInteger, "v", ""));
    all.push_back(oneChild);
    for (int t = 0; t <= 17; ++t) {
        auto m = std::make_shared<BasicModemParam>();
        m->setName("m");
        m->setType(static_cast<BasicFieldParam::EBasicFieldType>(t));
        // Only even types get a radix, so no type is tried both with and without one.
        if (t % 2 == 0) {
            m->setRadix();
        }
        // Children are added whatever the type is, alternating integer and string, so the types
        // that do use children find some.
        for (int c = 0; c < 4; ++c) {
            auto child = std::make_shared<BasicModemParam>();
            child->setName("c");
            child->setType(c % 2 == 0 ? BasicFieldParam::efbtInteger : BasicFieldParam::efbtString);
            m->addParameter(child);
        }
        all.push_back(m);
    }
    return all;
}

// Fixed-type parameters come first, then the text, the two arrays and the raw one, so a short body
// can end inside or before different kinds of parameter.
std::shared_ptr<BasicMessage> message() {
    using basic_message_param_funcs::makeParameter;
    auto m = std::make_shared<BasicMessage>();
    m->setName("rvs/F");
    for (const char* t : {"a1", "i1", "i2", "i4", "u1", "u2", "u4", "f4", "f8"}) {
        m->addParameter(makeParameter(std::string("s") + t, t, false, -1));
    }
    m->addParameter(makeParameter("text", "str", false, -1));
    m->addParameter(makeParameter("arr", "[i2", true, -1));
    m->addParameter(makeParameter("flt", "[f4", true, -1));
    m->addParameter(makeParameter("raw", "raw", false, 3));
    return m;
}

// Accept visits the whole value, so a string or member left pointing at bad memory is read here,
// not just stored. Its result is ignored: RapidJSON's default Writer stops at a NaN or infinity,
// and that does not count as a failure.
void write(const TValue& v) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    v.Accept(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto params = fieldParams();
    static const auto msg = message();
    if (size == 0) {
        return 0;
    }
    const std::string reply(reinterpret_cast<const char*>(data) + 1, size - 1);
    TDocument doc;
    // 0xff is set aside for the message. As a parameter index it would have been 255 % 36 = 3,
    // which bytes 3, 39 and others still reach. A lone 0xff hands setValue an empty body.
    if (data[0] == 0xff) {
        std::vector<std::uint8_t> body(data + 1, data + size);
        msg->setValue(body);
        // Covers -1 and the first four positions, each into a fresh value.
        for (int position = -1; position < 4; ++position) {
            TValue v;
            msg->getRapidJsonValue(doc, v, position);
            write(v);
        }
        return 0;
    }
    auto& p = params[data[0] % params.size()];
    TValue v;
    p->getRapidJsonValue(doc, v, reply);
    write(v);
    std::string out;
    p->toTOLK(reply, out);
    return 0;
}
