// Compact JSON text of a value, for comparisons in tests.
#pragma once

#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "TBasicObject.h"

inline std::string jsonText(const TValue& value) {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    value.Accept(writer);
    return out.GetString();
}

inline std::string jsonText(TBasicObject& object) {
    TDocument doc;
    TValue value;
    object.getRapidJsonValue(doc, value);
    return jsonText(value);
}
