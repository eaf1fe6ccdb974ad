#include "framework/Json.h"

#include "platform/ParseBounds.h"

namespace orvelle::framework {

Json::CharReaderBuilder boundedJsonReader() {
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = platform::kMaxNesting;
    return builder;
}

bool parseBoundedJson(const Json::CharReaderBuilder& builder, std::istream& in, Json::Value& out,
                      std::string& errors) {
    try {
        return Json::parseFromStream(builder, in, &out, &errors);
    } catch (const Json::Exception& e) {
        errors = std::string("nested deeper than ") + std::to_string(platform::kMaxNesting) + " levels (" +
                 e.what() + ")";
        out = Json::Value();
        return false;
    }
}

}  // namespace orvelle::framework
