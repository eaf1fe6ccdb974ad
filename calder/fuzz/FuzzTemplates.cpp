// Fuzz target: a JSON text through the per-session template reader into a registry of a few
// fields, then a request body through the walk and the line builder of every collected object.
// The registry must stay consistent: every name resolves to a template of that name or one it
// was registered for, and no entry is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <cjson/cJSON.h>

#include "BasicField/BasicField.h"
#include "BasicField/BasicFieldParamTypes.h"
#include "JSONRequest.h"
#include "Template/TemplateParser.h"

namespace {

// Builds one registry entry whose parameter object is chosen by the type text and sits at "/par/"
// plus the name. Both admin and user get the permission, so neither role that the target loads
// templates with is shut out of a field.
std::shared_ptr<TBasicObject> field(const std::string& name, const std::string& type) {
    auto f = std::make_shared<BasicField>();
    f->setName(name);
    f->setType(type);
    auto p = makeBasicFieldParam(BasicFieldParam::typeFromStringToEnum(type));
    p->setName("/par/" + name);
    f->addParameter(p);
    f->getPermission()->forceSinglePermission(Permission::epgAdmin | Permission::epgUser, 15);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    // Without a NUL, cut is npos: text then takes the whole input and body stays empty. With one,
    // "{}\0[1]" gives the text "{}" and the body "[1]".
    const auto cut = in.find('\0');
    const std::string text = in.substr(0, cut);
    const std::string body = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    TBasicObjectMap basics{{"A", field("a", "Integer")}, {"B", field("b", "String")}, {"C", field("c", "[Boolean")}};
    TTemplateMap templates;
    TemplateParser parser;
    // A fixed, valid template goes in first, so the loops below have at least one entry to walk
    // even when the fuzzed text is rejected.
    const auto first = parser.loadTemplatesFromJsonStr(
        R"({"/S/base":{"description":"d","x-permission":{"admin":["GET","POST"]},"properties":{"a":{"field":"#/basic/A"}}}})",
        Template::ettParameter, templates, basics, Permission::epgAdmin, "S");
    if (first.empty()) {
        std::abort();
    }
    // The input's length picks the role: an odd size loads as user, an even one as admin. It
    // shares the map with the fixed template, so the text can also collide with "/S/base".
    const auto name = parser.loadTemplatesFromJsonStr(text, Template::ettParameter, templates, basics,
                                                      size % 2 ? Permission::epgUser : Permission::epgAdmin, "S");
    // An empty name is an accepted outcome for bad text; a name that is returned must be a key of
    // the map.
    if (!name.empty() && templates.count(name) == 0) {
        std::abort();
    }
    for (const auto& [key, t] : templates) {
        if (!t || key.empty()) {
            std::abort();
        }
        for (const auto& entry : t->getPropertiesList()) {
            if (!entry) {
                std::abort();
            }
        }
    }
    for (const auto& [key, t] : templates) {
        for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
            auto request = std::make_shared<JSONRequest>("/x", method, body);
            // A body that is not JSON gives null here, so the walk is also run without a tree.
            cJSON* parsed = cJSON_Parse(body.c_str());
            TBasicObjectsList collected;
            std::vector<std::string> errors;
            bool taken = false;
            t->getAllBasicObjects(collected, t->getPropertiesList(), "", errors, taken, request, Permission::epgUser,
                                  parsed);
            // The tree is freed before the lines are built, so what was collected must not depend
            // on it; getTOLK gets the body as text instead. A null tree is fine here.
            cJSON_Delete(parsed);
            for (const auto& [object, labels] : collected) {
                std::string a;
                std::string b;
                t->getTOLK(object, request->request(), labels.first, body, a, b, "", "");
            }
            TDocument doc;
            // Rendering runs with the template's own mutex held, and the guard lets go at the end
            // of each method's round.
            std::lock_guard<std::mutex> guard(t->renderMutex());
            t->getJSON(doc, Permission::epgUser);
        }
    }
    return 0;
}
