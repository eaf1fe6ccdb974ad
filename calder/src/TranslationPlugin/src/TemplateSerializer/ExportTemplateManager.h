// Writes the export template ("/export/template") from the list of exportable basic-field keys:
// one leaf a field, nested by the key's segments, with the per-group rights the field allows.
#pragma once

#include <string>
#include <vector>

#include "TBasicObject.h"

class TemplateManager;

class ExportTemplateManager {
  public:
    // Keeps the pointer without owning or checking it; the manager must outlive this object.
    explicit ExportTemplateManager(TemplateManager* manager) : m_manager(manager) {}

    // False when the file cannot be read or holds no JSON array; value is then left untouched.
    bool createExportTemplateJsonFromFile(const std::string& file, const std::string& prefix, TDocument& doc,
                                          TValue& value);
    bool createExportTemplateJsonFromFile(const std::string& file, TDocument& doc, TValue& value) {
        return createExportTemplateJsonFromFile(file, {}, doc, value);
    }
    bool loadExportFieldsFromFile(const std::string& file, std::vector<std::string>& fields);
    bool createExportTemplateJson(const std::vector<std::string>& fields, const std::string& prefix, TDocument& doc,
                                  TValue& value);
    bool createExportTemplateJson(const std::string& prefix, TDocument& doc, TValue& value);

  private:
    void addDescriptionJson(TDocument& doc, TValue& value);
    void addPermissionsJson(TDocument& doc, TValue& value);
    void addPropertiesJson(const std::vector<std::string>& fields, TDocument& doc, TValue& value);
    // segments is passed by value, so each level of the recursion can consume its first element
    // while key stays whole.
    void addBasicField(const std::string& key, std::vector<std::string> segments, TDocument& doc, TValue& object);
    // False when no group qualifies; leaf then gains no x-permission member.
    bool addBasicFieldPermissions(const std::string& key, TDocument& doc, TValue& leaf);
    void addBasicFieldPermissionsArray(std::uint16_t group, const std::string& key, TDocument& doc, TValue& array);

    // Its look-ups and name lists take the manager's lock shared, so a thread that already holds
    // that lock must not build a template here.
    TemplateManager* m_manager;
};
