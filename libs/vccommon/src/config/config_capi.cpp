/*
 * Gives C callers an opaque configuration object to open, read by dotted key and close. Opening
 * goes through the ordinary command-line parsing with a built argument list, and the readers
 * convert texts from the merged tree. Ownership passes to the caller until config_close.
 */
#include "config/config_capi.h"

#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"

namespace {

// No exception may cross into C: every failure leaves the output as it was.
template <class T>
bool readValue(void* pobj, const char* key, T& out) {
    try {
        out = static_cast<zek::config*>(pobj)->tree().get<T>(std::string(key));
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

extern "C" {

void* config_open(const char* name) {
    if (name == nullptr) {
        return nullptr;
    }
    try {
        auto conf = std::make_unique<zek::config>();
        // The first entry fills the program name's place; --config rules out the search for a
        // default file.
        const char* argv[] = {"capi", "--config", name};
        conf->init(3, argv, true);
        return conf.release();
    } catch (...) {
        return nullptr;
    }
}

void config_close(void* pobj) { delete static_cast<zek::config*>(pobj); }

void config_read_string(void* pobj, const char* key, char* value, int* length) {
    if (pobj == nullptr || key == nullptr || value == nullptr) {
        return;
    }
    std::string text;
    if (!readValue(pobj, key, text) || text.empty()) {
        return;
    }
    // The size test keeps a lone quote from counting as both ends. A bare pair of quotes yields an
    // empty text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
    }
    std::memcpy(value, text.c_str(), text.size() + 1);
    if (length != nullptr) {
        *length = static_cast<int>(text.size());
    }
}

void config_read_int(void* pobj, const char* key, int* value) {
    if (pobj == nullptr || key == nullptr || value == nullptr) {
        return;
    }
    readValue(pobj, key, *value);
}

void config_read_bool(void* pobj, const char* key, bool* value) {
    if (pobj == nullptr || key == nullptr || value == nullptr) {
        return;
    }
    // Both 1/0 and true/false convert; yes does not.
    readValue(pobj, key, *value);
}

}  // extern "C"
