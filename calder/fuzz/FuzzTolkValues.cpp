// Fuzz target: the TOLK value parser (JSON values and brace lists) over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <cjson/cJSON.h>

#include "cTOLK_Parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The parser reads a NUL-terminated text: a copy gives it one.
    const std::string input(reinterpret_cast<const char*>(data), size);
    cJSON* tree = cTOLK_Parse(input.c_str());
    if (tree != nullptr) {
        cJSON_free(cJSON_PrintUnformatted(tree));
        cJSON_Delete(tree);
    }
    return 0;
}
