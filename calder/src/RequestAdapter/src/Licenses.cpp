/*
 * Lists the licence files found under one folder as JSON, grouped by subfolder. The constructor
 * reads the directory once into m_groups, and getOpenSrcLicensesJson only writes out what was
 * found then, so later changes on disk do not show.
 */
#include "Licenses.h"

#include <algorithm>
#include <filesystem>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "logger/log.h"

namespace stdfs = std::filesystem;

// Goes one level deep: files directly in the folder and folders inside a group are skipped. A
// missing or unreadable folder is logged and not passed on, and what was gathered up to then
// stays.
Licenses::Licenses(const std::string& folder) : m_folder(folder) {
    try {
        for (const auto& entry : stdfs::directory_iterator(m_folder)) {
            if (entry.is_directory()) {
                m_groups.emplace(entry.path().filename().string(), std::vector<std::string>());
            }
        }
        for (auto& [group, items] : m_groups) {
            for (const auto& entry : stdfs::directory_iterator(m_folder + "/" + group)) {
                if (entry.is_regular_file()) {
                    items.push_back(entry.path().filename().string());
                }
            }
            // The listing's order is the file system's; sorted, the answer is the same every start.
            std::sort(items.begin(), items.end());
        }
    } catch (const std::exception& e) {
        zek::log::warn(ZEK_LOG_LOC, "[Ex] {}", e.what());
    }
}

// A group "mit" holding a.txt and b.txt gives [{"groupName":"mit","items":["a.txt","b.txt"]}], and
// no groups give [].
std::string Licenses::getOpenSrcLicensesJson() const {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const auto& [group, items] : m_groups) {
        writer.StartObject();
        writer.Key("groupName");
        writer.String(group.c_str(), static_cast<rapidjson::SizeType>(group.size()));
        writer.Key("items");
        writer.StartArray();
        for (const auto& item : items) {
            writer.String(item.c_str(), static_cast<rapidjson::SizeType>(item.size()));
        }
        writer.EndArray();
        writer.EndObject();
    }
    writer.EndArray();
    return {buffer.GetString(), buffer.GetSize()};
}
