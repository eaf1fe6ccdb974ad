// Fuzz target: field, radio-setting and message definition XML through their readers, then one
// read line and one rendering of every object read.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml2.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParser.h"
#include "BasicMessage/BasicMessage.h"
#include "BasicMessage/BasicMessageParser.h"
#include "BasicModem/BasicModem.h"

// Parses one XML text as a field, radio-setting or message definition, picked by the first byte
// modulo 3, and exercises what the reader put into the map. Each object builds a print request
// first, then takes a fixed reply with nested braces and renders it as JSON. Only the definition
// varies, so a failure in the loop comes from an object the XML shaped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const int kind = data[0] % 3;
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    // A lone selector byte stops here, as tinyxml2 reports an empty document. The root is tested
    // separately because a text holding only a comment parses without error yet has no root
    // element.
    if (doc.Parse(reinterpret_cast<const char*>(data) + 1, size - 1) != tinyxml2::XML_SUCCESS ||
        doc.RootElement() == nullptr) {
        return 0;
    }
    std::map<std::string, std::shared_ptr<TBasicObject>> map;
    BasicFieldParser parser;
    if (kind == 0) {
        parser.parse<BasicField, BasicFieldParam>(doc.RootElement(), map, 0);
    } else if (kind == 1) {
        parser.parse<BasicModem, BasicModemParam>(doc.RootElement(), map, 1);
    } else {
        BasicMessageParser::parse(doc.RootElement(), map);
    }
    for (auto& [key, object] : map) {
        std::string tag;
        std::string err;
        object->getTOLKString(TBasicObject::ectPrint, key, "", "", tag, err, "", "", "");
        object->setValue("{1,a=b,{c}}");
        TDocument json;
        TValue v;
        object->getRapidJsonValue(json, v);
    }
    return 0;
}
