/*
 * Builds one JSON template object from basic-field keys that come from a JSON array file, the
 * caller or the manager's own name list. Each key is looked up in the manager, filtered by its
 * permissions, split at slashes and inserted recursively into a properties tree. Nodes and copied
 * strings are allocated from the caller's document, so the result is usable only while that
 * document lives. RapidJSON moves a value when it is added, so a new node is filled before it is
 * attached to its parent.
 */
#include "TemplateSerializer/ExportTemplateManager.h"

#include <cstdio>
#include <memory>

#include <rapidjson/error/en.h>

#include "TemplateManager/TemplateManager.h"
#include "common.h"
#include "platform/BoundedJson.h"

namespace {

// Copies the characters into the document's allocator; without it the value would only point at
// the string, which is often a temporary here.
TValue text(const std::string& s, TDocument& doc) {
    return TValue(s.c_str(), static_cast<rapidjson::SizeType>(s.size()), doc.GetAllocator());
}

// Built anew for each use, because adding the array to an object moves it and leaves the source
// null.
TValue getPost(TDocument& doc) {
    TValue array(rapidjson::kArrayType);
    array.PushBack(TValue("GET"), doc.GetAllocator());
    array.PushBack(TValue("POST"), doc.GetAllocator());
    return array;
}

// Keeps empty segments: "a/b" gives a and b, "/a" gives an empty one and a, and an empty key gives
// one empty segment.
std::vector<std::string> split(const std::string& key) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto slash = key.find('/', start);
        out.push_back(key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) {
            return out;
        }
        start = slash + 1;
    }
}

}  // namespace

bool ExportTemplateManager::loadExportFieldsFromFile(const std::string& file, std::vector<std::string>& fields) {
    std::string text;
    if (zek::readStartFile(file, text) != zek::StartFile::read) {
        return false;
    }
    TDocument doc;
    platform::parseJson(doc, text);
    if (doc.HasParseError() || !doc.IsArray()) {
        return false;
    }
    // Entries that are not strings are skipped; the rest are appended to what the caller already
    // holds.
    for (const auto& e : doc.GetArray()) {
        if (e.IsString()) {
            fields.emplace_back(e.GetString(), e.GetStringLength());
        }
    }
    return true;
}

bool ExportTemplateManager::createExportTemplateJsonFromFile(const std::string& file, const std::string& prefix,
                                                             TDocument& doc, TValue& value) {
    std::vector<std::string> fields;
    return loadExportFieldsFromFile(file, fields) && createExportTemplateJson(fields, prefix, doc, value);
}

bool ExportTemplateManager::createExportTemplateJson(const std::string& prefix, TDocument& doc, TValue& value) {
    return createExportTemplateJson(m_manager->getBasicFieldsNames(), prefix, doc, value);
}

bool ExportTemplateManager::createExportTemplateJson(const std::vector<std::string>& fields, const std::string& prefix,
                                                     TDocument& doc, TValue& value) {
    value.SetObject();
    // With the prefix "s1" the name is "/s1/export/template", so the prefix is passed without
    // slashes.
    const std::string name = prefix.empty() ? "/export/template" : "/" + prefix + "/export/template";
    TValue t(rapidjson::kObjectType);
    addDescriptionJson(doc, t);
    addPermissionsJson(doc, t);
    addPropertiesJson(fields, doc, t);
    value.AddMember(text(name, doc), t, doc.GetAllocator());
    return true;
}

void ExportTemplateManager::addDescriptionJson(TDocument& doc, TValue& value) {
    value.AddMember("description", TValue("Template used to implement export functionality"), doc.GetAllocator());
}

// These rights cover the template as a whole and do not depend on the fields; guest gets none
// here, though a single leaf may list it.
void ExportTemplateManager::addPermissionsJson(TDocument& doc, TValue& value) {
    TValue rights(rapidjson::kObjectType);
    rights.AddMember("admin", getPost(doc), doc.GetAllocator());
    rights.AddMember("user", getPost(doc), doc.GetAllocator());
    value.AddMember("x-permission", rights, doc.GetAllocator());
}

void ExportTemplateManager::addPropertiesJson(const std::vector<std::string>& fields, TDocument& doc, TValue& value) {
    TValue tree(rapidjson::kObjectType);
    for (const auto& key : fields) {
        const auto field = m_manager->getBasicField(key);
        // A field enters the tree only when the admin group has both GET and POST on it; rights of
        // other groups alone do not bring it in.
        if (!field || !field->getPermission() ||
            !field->getPermission()->hasPermissions(Permission::epgAdmin, Permission::eptPost) ||
            !field->getPermission()->hasPermissions(Permission::epgAdmin, Permission::eptGet)) {
            continue;
        }
        auto segments = split(key);
        // Only the tree path loses a leading Receiver; the full key is still needed for the
        // look-up and the title. The key "Receiver" alone leaves no segments and adds nothing.
        if (!segments.empty() && segments.front() == "Receiver") {
            segments.erase(segments.begin());
        }
        addBasicField(key, segments, doc, tree);
    }
    value.AddMember("properties", tree, doc.GetAllocator());
}

// Descends one segment per call: "Receiver/A/B" arrives as A and B and ends as leaf B inside
// object A, titled "#/basic/Receiver/A/B".
void ExportTemplateManager::addBasicField(const std::string& key, std::vector<std::string> segments, TDocument& doc,
                                          TValue& object) {
    if (segments.empty()) {
        return;
    }
    const std::string first = segments.front();
    segments.erase(segments.begin());
    auto member = object.FindMember(first.c_str());
    if (member == object.MemberEnd()) {
        if (!segments.empty()) {
            TValue child(rapidjson::kObjectType);
            addBasicField(key, segments, doc, child);
            object.AddMember(text(first, doc), child, doc.GetAllocator());
            return;
        }
        TValue leaf(rapidjson::kObjectType);
        leaf.AddMember("title", text("#/basic/" + key, doc), doc.GetAllocator());
        if (addBasicFieldPermissions(key, doc, leaf)) {
            object.AddMember(text(first, doc), leaf, doc.GetAllocator());
        }
        return;
    }
    // The name is already taken: a longer path goes on inside the existing object, while a path
    // ending here is dropped, so the first entry stays.
    if (!segments.empty() && member->value.IsObject()) {
        addBasicField(key, segments, doc, member->value);
    }
}

bool ExportTemplateManager::addBasicFieldPermissions(const std::string& key, TDocument& doc, TValue& leaf) {
    TValue rights(rapidjson::kObjectType);
    const std::pair<std::uint16_t, const char*> groups[] = {
        {Permission::epgAdmin, "admin"}, {Permission::epgUser, "user"}, {Permission::epgGuest, "guest"}};
    for (const auto& [group, name] : groups) {
        TValue array(rapidjson::kArrayType);
        addBasicFieldPermissionsArray(group, key, doc, array);
        if (!array.Empty()) {
            rights.AddMember(TValue(rapidjson::StringRef(name)), array, doc.GetAllocator());
        }
    }
    // With no group listed the leaf is refused, and the caller leaves it out of the tree.
    if (rights.MemberCount() == 0) {
        return false;
    }
    leaf.AddMember("x-permission", rights, doc.GetAllocator());
    return true;
}

void ExportTemplateManager::addBasicFieldPermissionsArray(std::uint16_t group, const std::string& key, TDocument& doc,
                                                          TValue& array) {
    array.SetArray();
    const auto field = m_manager->getBasicField(key);
    if (!field || !field->getPermission()) {
        return;
    }
    const auto rights = field->getPermission();
    // A group gets both methods or none; a field marked "True" as read-only or write-only is
    // listed for no group, whatever its permissions.
    if (rights->hasPermissions(group, Permission::eptPost) && rights->hasPermissions(group, Permission::eptGet) &&
        field->getReadOnly() != "True" && field->getWriteOnly() != "True") {
        array = getPost(doc);
    }
}
