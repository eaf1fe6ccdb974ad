#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "platform/ParseBounds.h"

// RapidJSON's parse for text from outside: bounded in size and nesting, and iterative, so that no
// text recurses on the stack whatever it holds.
namespace platform {

// Parses `text` into `doc`; empty on success, else why it was refused ("larger than N bytes",
// "nested deeper than 64 levels", or RapidJSON's own words and the offset). `doc` is null then and
// says a parse error, as for any text that does not parse.
// A `sizeLimit` of 0 sets none (the caller bounded the text where it read it).
template <typename Document>
std::string parseJson(Document& doc, std::string_view text, std::size_t sizeLimit = 0,
                      int depth = kMaxNesting) {
    // Refused as a text that does not parse: a caller that asks the document sees an error too.
    const auto refuse = [&doc](std::string why) {
        doc.template Parse<rapidjson::kParseIterativeFlag>("", 0);
        doc.SetNull();
        return why;
    };
    if (sizeLimit != 0 && text.size() > sizeLimit) {
        return refuse("larger than " + std::to_string(sizeLimit) + " bytes");
    }
    if (jsonNestsDeeper(text, depth)) {
        return refuse(depth == kMaxNesting ? kTooDeep
                                           : "nested deeper than " + std::to_string(depth) + " levels");
    }
    doc.template Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
    if (doc.HasParseError()) {
        const std::string why = std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " at byte " +
                                std::to_string(doc.GetErrorOffset());
        doc.SetNull();
        return why;
    }
    return {};
}

}  // namespace platform
