#include "Template/Template.h"

#include "BasicMessage/BasicMessage.h"
#include "logger/log.h"

void Template::getAllBasicObjects(const std::vector<std::shared_ptr<TemplateProperty>>& properties, TemplateList& out) {
    for (const auto& p : properties) {
        if (p && p->getBasicObject()) {
            out.emplace_back(p->getBasicObject(), std::make_pair(std::string(), std::string()));
        }
    }
}

bool Template::compare(const std::list<std::shared_ptr<BasicMessage>>& messages) const {
    if (m_properties.size() != messages.size()) {
        zek::log::debug(ZEK_LOG_LOC, "Template size is different");
        return false;
    }
    auto message = messages.begin();
    for (const auto& p : m_properties) {
        if (p->isList()) {
            zek::log::debug(ZEK_LOG_LOC, "Predefined template do not have lists");
            return false;
        }
        const float period = isDynamic() ? 1.0F : p->getPredefinedPeriod();
        if (!p->getBasicObject() || p->getBasicObject()->getName() != (*message)->getName() ||
            (*message)->getPeriod() != period) {
            zek::log::debug(ZEK_LOG_LOC, "Message name or period are different");
            return false;
        }
        ++message;
    }
    return true;
}
