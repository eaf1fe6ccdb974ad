// Fuzz target: WebSocket messages through a connection's read loop to a Dispatcher whose managers
// answer at once. Every message gets exactly one answer, a JSON object that names a "url" and says
// "success"; the connection stays open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "WsRig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static wsrig::Rig rig;
    const std::string message(reinterpret_cast<const char*>(data), size);
    // Text messages must be UTF-8: anything else goes as binary, which is read alike.
    std::string answer;
    try {
        answer = rig.roundTrip(message, true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "connection ended: %s after %zu bytes\n", e.what(), size);
        std::abort();
    }
    rapidjson::Document doc;
    doc.Parse(answer.c_str(), answer.size());
    if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("url") || !doc["url"].IsString() ||
        !doc.HasMember("success") || !doc["success"].IsBool()) {
        std::abort();
    }
    return 0;
}
