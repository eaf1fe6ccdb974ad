#include "common.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <cjson/cJSON.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <toml++/toml.h>

#include "Configurator.h"
#include "logger/log.h"
#include "platform/RootPath.h"
#include "sys/sys_services.h"

void removeFirstAndLast(char ch, std::string& text) {
    if (!text.empty() && text.back() == ch) {
        text.pop_back();
    }
    if (!text.empty() && text.front() == ch) {
        text.erase(0, 1);
    }
}

bool searchJsonKeyReturnValue(cJSON* json, std::string key, std::string& out) {
    if (json == nullptr) {
        return false;
    }
    cJSON* item = cJSON_GetObjectItemCaseSensitive(json, key.c_str());
    if (item == nullptr) {
        return false;
    }
    char* printed = cJSON_PrintUnformatted(item);
    if (printed == nullptr) {
        return false;
    }
    out += zek::cJSON_CopyAndFree(printed);
    cJSON_DeleteItemFromObjectCaseSensitive(json, key.c_str());
    return true;
}

std::string to_hex_string(const std::string& bytes, bool compact) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!compact && i != 0) {
            out += ' ';
        }
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

void getKeysTree(const cJSON* node, std::string path, std::list<std::string>& keys, std::string prefix) {
    // Siblings are walked in a loop, children by recursion: a long member list cannot exhaust the stack.
    for (; node != nullptr; node = node->next) {
        const std::string name = node->string != nullptr ? std::string("/") + node->string : std::string();
        if (node->child != nullptr) {
            getKeysTree(node->child, path + name, keys, prefix);
        } else if (!name.empty()) {
            keys.push_back(prefix + path + name);
        }
    }
}

bool validateJson(const std::string& text, const bool& allowEmpty) {
    if (text.empty() && allowEmpty) {
        return true;
    }
    rapidjson::Document document;
    document.Parse(text.c_str());
    if (!document.HasParseError()) {
        return true;
    }
    zek::log::warn(ZEK_LOG_LOC, "JSON Validation Failed: |{}|", zek::maskSecrets(text));
    return false;
}

namespace zek {

std::string cJSON_Compact(const cJSON* node) { return cJSON_CopyAndFree(cJSON_PrintUnformatted(node)); }

bool readWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

cJSON* readJsonFile(const std::string& path) {
    std::string text;
    if (!readWholeFile(path, text)) {
        return nullptr;
    }
    return cJSON_ParseWithLength(text.data(), text.size());
}

std::string cJSON_CopyAndFree(char* text) {
    if (text == nullptr) {
        return {};
    }
    std::string copy(text);
    cJSON_free(text);
    return copy;
}

std::string md5HashHex(const std::string& text) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
                    EVP_DigestUpdate(context, text.data(), text.size()) == 1 &&
                    EVP_DigestFinal_ex(context, digest, &length) == 1;
    EVP_MD_CTX_free(context);
    if (!ok) {
        return {};
    }
    return to_hex_string(std::string(reinterpret_cast<const char*>(digest), length), true);
}

std::string getSettingFromToml(const std::string& file, const std::string& table, const std::string& key) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        return {};
    }
    try {
        const toml::table parsed = toml::parse_file(file);
        const auto* section = parsed.get_as<toml::table>(table);
        if (section == nullptr) {
            return {};
        }
        const auto* value = section->get_as<std::string>(key);
        return value != nullptr ? value->get() : std::string();
    } catch (const toml::parse_error& e) {
        zek::log::warn(ZEK_LOG_LOC, "toml {} error: {}", file, std::string(e.description()));
        return {};
    }
}

std::string getReceiverId() {
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] {
        const std::string tool = platform::rooted("/usr/bin/barcode");
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(tool, ec))) {
            // The tool's path is ours, not a client's.
            const auto [status, output] = zek::os::execute(fmt::format("{} --hwid", tool));
            if (status == 0) {
                id = output;
            }
        }
        if (id.empty()) {
            id = "none";
        }
    });
    return id;
}

namespace {
std::string radioModelFromToml(const std::string& file) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
        return "none";
    }
    std::string radio = "none";
    try {
        const toml::table parsed = toml::parse_file(file);
        if (const auto* value = parsed["peripheral"]["radio"].as_string()) {
            radio = value->get();
        }
    } catch (const toml::parse_error& e) {
        zek::log::log_location_t loc = ZEK_LOG_LOC;
        loc.function = "getRadioFromToml";
        zek::log::error(loc, "toml {} error: {}", file, std::string(e.description()));
        return "none";
    }
    static const std::array<std::pair<const char*, const char*>, 4> models{{{"Alinco", "XE9030EP"},
                                                                            {"SATEL TR4+", "SATELTR489"},
                                                                            {"SATEL TR9", "SATELTR489"},
                                                                            {"SATEL TR489", "SATELTR489"}}};
    for (const auto& [text, model] : models) {
        if (radio == text) {
            return model;
        }
    }
    return "none";
}
}  // namespace

std::string getModemModel() {
    static std::once_flag once;
    static std::string model;
    std::call_once(once, [] {
        const std::string folder = Configurator::instance().get_tree_value("folders.rcv_config");
        model = radioModelFromToml((std::filesystem::path(folder) / (getReceiverId() + ".toml")).string());
    });
    return model;
}

namespace {
bool isSecretName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    return name == "old" || name == "new" || name == "confirm" || name.find("pass") != std::string::npos;
}

void maskValue(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator, int depth) {
    if (depth > 64) {
        return;
    }
    if (value.IsObject()) {
        for (auto& member : value.GetObject()) {
            if (isSecretName(member.name.GetString())) {
                member.value.SetString("***", allocator);
            } else {
                maskValue(member.value, allocator, depth + 1);
            }
        }
    } else if (value.IsArray()) {
        for (auto& element : value.GetArray()) {
            maskValue(element, allocator, depth + 1);
        }
    }
}
}  // namespace

std::string maskTolkSecrets(const std::string& lines) {
    std::string out;
    out.reserve(lines.size());
    std::size_t start = 0;
    while (start < lines.size()) {
        auto end = lines.find('\n', start);
        end = end == std::string::npos ? lines.size() : end + 1;
        std::string line = lines.substr(start, end - start);
        start = end;
        std::size_t body = line.size();
        while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) {
            --body;
        }
        const auto pathStart = line.find(',');
        const auto valueStart = pathStart == std::string::npos ? pathStart : line.find(',', pathStart + 1);
        if (valueStart != std::string::npos && valueStart < body) {
            std::string path = line.substr(pathStart + 1, valueStart - pathStart - 1);
            for (auto& c : path) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (path.find("pass") != std::string::npos || path.find("pwd") != std::string::npos) {
                line.replace(valueStart + 1, body - valueStart - 1, "***");
            }
        }
        out += line;
    }
    return out;
}

std::string maskSecrets(const std::string& json) {
    if (json.empty()) {
        return json;
    }
    rapidjson::Document document;
    document.Parse(json.c_str(), json.size());
    if (document.HasParseError()) {
        return fmt::format("<{} bytes not shown>", json.size());
    }
    maskValue(document, document.GetAllocator(), 0);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

namespace net {
bool is_loopback(const std::string& host) {
    static const std::array<std::string, 2> names{"127.0.0.1", "localhost"};
    return std::find(names.begin(), names.end(), host) != names.end();
}
}  // namespace net

}  // namespace zek
