// Fuzz target: JSON-RPC request bodies through the call dispatcher.
#include <cstddef>
#include <cstdint>
#include <string>

#include <json/value.h>

#include "framework/JsonRpc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static orvelle::framework::JsonRpcServer* server = [] {
        auto* s = new orvelle::framework::JsonRpcServer();
        s->bind("general_dynamic_status", [] { return Json::Value("ok"); });
        s->bind("wifi_get_channels", [](const std::string& code) { return Json::Value(code); });
        s->bind("fails", []() -> Json::Value { throw orvelle::framework::CallError("no"); });
        return s;
    }();
    (void)server->call(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
