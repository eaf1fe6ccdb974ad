#pragma once

#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

// Texts that several request handlers answer with. One definition: the handlers share
// compilation units in the unity build, where two file-local copies would clash.
namespace request_texts {

// The error text of a refused configuration request; the details say why.
inline const std::string kRefused = "Cannot satisfy the request";

// A text as a JSON string, quotes included and escaped.
inline std::string jsonString(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
    return {buffer.GetString(), buffer.GetSize()};
}

}  // namespace request_texts
