#include "ErrorStruct.h"

#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {
// Texts count up to a first zero byte.
rapidjson::Value textValue(const std::string& text, rapidjson::Document::AllocatorType& allocator) {
    const auto length = static_cast<rapidjson::SizeType>(std::strlen(text.c_str()));
    return rapidjson::Value(text.c_str(), length, allocator);
}
}  // namespace

bool ErrorStructVector::getRapidJsonError(rapidjson::Document& document, rapidjson::Value& value) const {
    auto& allocator = document.GetAllocator();
    value.SetArray();
    for (const auto& record : *this) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("message", textValue(record.message, allocator), allocator);
        item.AddMember("details", textValue(record.details, allocator), allocator);
        item.AddMember("code", textValue(std::to_string(static_cast<int>(record.code)), allocator), allocator);
        value.PushBack(item, allocator);
    }
    return true;
}

std::string ErrorStructVector::getErrorList() const {
    rapidjson::Document document;
    rapidjson::Value list;
    getRapidJsonError(document, list);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    list.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}
