#include "AdvancedBasicField/PropertyFunctions.h"

#include "constants.h"

namespace message::functions {

void addProperty(const std::string& name, std::shared_ptr<TBasicObject> object, std::shared_ptr<TemplateList> list,
                 std::shared_ptr<Permission> permission) {
    auto pair = std::make_shared<TemplatePair>(name, object);
    object->getPermission()->addPermission(permission);
    pair->setPermission(permission);
    list->addProperty(pair);
}

bool addProperty(const std::string& name, const std::string& key,
                 const std::map<std::string, std::shared_ptr<TBasicObject>>& objects,
                 std::shared_ptr<TemplateList> list) {
    auto permission = std::make_shared<Permission>(1, 1, 1);
    const auto found = objects.find(key);
    if (found == objects.end()) return false;
    addProperty(name, found->second, std::move(list), std::move(permission));
    return true;
}

std::string getKeyValueJSON(const std::string& key, const std::string& value, const bool& quoted,
                            const bool& separated) {
    namespace cst = zek::calder::constants;
    std::string out = std::string(cst::JSON_QUOTE) + key + cst::JSON_QUOTE + cst::JSON_COLON;
    if (quoted) out += cst::JSON_QUOTE;
    out += value;
    if (quoted) out += cst::JSON_QUOTE;
    if (separated) out += cst::JSON_SEPARATOR;
    return out;
}

}  // namespace message::functions
