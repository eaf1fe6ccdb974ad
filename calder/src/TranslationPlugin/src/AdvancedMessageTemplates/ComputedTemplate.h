// What every computed "/calder/..." template shares: a message template that every group may read
// and none may write, and the slots that reach a property only while it lives.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "Permission.h"
#include "Template/Template.h"

namespace computed {

// A message template with GET for every group.
class ComputedTemplate : public Template {
  public:
    ComputedTemplate() : Template(ettMessage) { setPermission(std::make_shared<Permission>(1, 1, 1)); }
};

// A slot that calls method on the property while it exists; it holds the property weakly, so a
// decoder that outlives its property calls nothing.
template <class Property, class Method>
auto weakSlot(const std::shared_ptr<Property>& property, Method method) {
    return [weak = std::weak_ptr<Property>(property), method](auto&&... args) {
        if (const auto strong = weak.lock()) ((*strong).*method)(std::forward<decltype(args)>(args)...);
    };
}

// The template of the given class, named, with the given properties in order.
template <class T, class... Properties>
std::shared_ptr<Template> makeTemplate(const std::string& name, Properties&&... properties) {
    auto t = std::make_shared<T>();
    t->setName(name);
    (t->addProperty(std::forward<Properties>(properties)), ...);
    return t;
}

}  // namespace computed
