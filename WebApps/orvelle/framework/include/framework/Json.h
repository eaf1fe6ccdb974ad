#pragma once

#include <istream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

// JSON from outside (a request body, a reply, a file) as every part of orvelle reads it.
namespace orvelle::framework {

// A reader whose nesting is bounded by the board's one limit (JsonCpp's own "stackLimit" is a
// thousand levels of recursion).
Json::CharReaderBuilder boundedJsonReader();

// Json::parseFromStream with `builder` (one of boundedJsonReader's); a text nested past the bound,
// which JsonCpp throws on, fails like any other with its reason in `errors`.
bool parseBoundedJson(const Json::CharReaderBuilder& builder, std::istream& in, Json::Value& out,
                      std::string& errors);

}  // namespace orvelle::framework
