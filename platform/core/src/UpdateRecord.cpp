/*
 * Turns an update record into one line of JSON and reads it back, and recognises the module texts
 * that tell how an update ended. Writer and parser share the member names state, size, received
 * and module, so a name changed in one must change in the other. The parser refuses a line without
 * a string state, while the other members may be absent.
 */
#include "platform/UpdateRecord.h"

#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "platform/BoundedJson.h"

namespace platform {

// Text after the first newline is ignored; without a newline, find gives npos and substr takes the
// whole text.
UpdateRecord parseUpdateRecord(std::string_view text) {
    UpdateRecord record;
    rapidjson::Document doc;
    if (!parseJson(doc, text.substr(0, text.find('\n')), kUpdateRecordLimit).empty() || !doc.IsObject()) {
        return record;
    }
    const auto state = doc.FindMember("state");
    if (state == doc.MemberEnd() || !state->value.IsString()) {
        return record;
    }
    // From here on a missing or wrongly typed member leaves its field at the default instead of
    // refusing the record.
    record.valid = true;
    record.state.assign(state->value.GetString(), state->value.GetStringLength());
    const auto module = doc.FindMember("module");
    if (module != doc.MemberEnd() && module->value.IsString()) {
        record.module.assign(module->value.GetString(), module->value.GetStringLength());
    }
    for (const auto& [key, value] :
         {std::pair{"size", &record.size}, std::pair{"received", &record.received}}) {
        const auto member = doc.FindMember(key);
        // A negative number, a fraction or a quoted number is no Uint64, so -1 or "12" leaves the
        // field as it was.
        if (member != doc.MemberEnd() && member->value.IsUint64()) {
            *value = member->value.GetUint64();
        }
    }
    return record;
}

std::string updateRecordLine(const std::string& state, std::uint64_t size, std::uint64_t received,
                             const std::string& module) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("state");
    // The length is passed along, so a zero byte inside the text does not cut it short.
    writer.String(state.c_str(), static_cast<rapidjson::SizeType>(state.size()));
    writer.Key("size");
    writer.Uint64(size);
    writer.Key("received");
    writer.Uint64(received);
    writer.Key("module");
    writer.String(module.c_str(), static_cast<rapidjson::SizeType>(module.size()));
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

bool saysItsEnd(const std::string& module) {
    for (const char* end : {kEndRebooting, kEndResumed, kEndUnresumed, kEndRefused}) {
        // Compares the start of the module only: text may follow the end word, and a module
        // shorter than the word does not match.
        if (module.compare(0, std::strlen(end), end) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace platform
