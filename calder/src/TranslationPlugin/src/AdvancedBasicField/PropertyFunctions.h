// Registration of a basic object as a permissioned entry of a computed template, and one JSON
// member as text.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Permission.h"
#include "TBasicObject.h"
#include "Template/TemplateProperty.h"

namespace message::functions {
void addProperty(const std::string& name, std::shared_ptr<TBasicObject> object, std::shared_ptr<TemplateList> list,
                 std::shared_ptr<Permission> permission);
// false when objects holds no such key.
bool addProperty(const std::string& name, const std::string& key,
                 const std::map<std::string, std::shared_ptr<TBasicObject>>& objects,
                 std::shared_ptr<TemplateList> list);
// Nothing is escaped.
std::string getKeyValueJSON(const std::string& key, const std::string& value, const bool& quoted,
                            const bool& separated);
}  // namespace message::functions
