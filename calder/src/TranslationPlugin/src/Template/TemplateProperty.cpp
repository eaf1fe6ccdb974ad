#include "Template/TemplateProperty.h"

#include <algorithm>

#include "BasicMessage/BasicMessage.h"
#include "logger/log.h"

void TemplateProperty::getRapidJson(TDocument&, TValue&, std::uint16_t) {
    zek::log::error(ZEK_LOG_LOC, "Not implemented");
}

void TemplateProperty::getRapidJson(TDocument&, TValue&, int, std::uint16_t) {
    zek::log::error(ZEK_LOG_LOC, "Not implemented");
}

void TemplateProperty::getPropertyListRapidJson(TDocument&, TValue&, std::uint16_t) {
    zek::log::error(ZEK_LOG_LOC, "Not implemented");
}

void TemplateProperty::dump() { zek::log::trace(ZEK_LOG_LOC, "Type: {} name: {}", static_cast<int>(m_type), m_name); }

TemplatePair::TemplatePair(std::string name, std::shared_ptr<TBasicObject> object)
    : TemplateProperty(etpPair, std::move(name)), m_object(std::move(object)),
      m_permission(std::make_shared<Permission>(0, 0, 0)) {}

bool TemplatePair::mayRead(std::uint16_t group) const {
    return m_permission && m_permission->checkPermissions(group, Permission::eptGet);
}

void TemplatePair::getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) {
    value.SetObject();
    if (!m_object) {
        zek::log::error(ZEK_LOG_LOC, "BasicObject is null");
        return;
    }
    if (!mayRead(group)) {
        value.SetNull();
        zek::log::debug(ZEK_LOG_LOC, "Permission not valid: {}", m_object->getName());
        return;
    }
    if (m_object->getSupported() || m_object->isRcvEnabled()) {
        m_object->getRapidJsonValue(doc, value);
        return;
    }
    zek::log::debug(ZEK_LOG_LOC, "BasicField not supported: {}", m_object->getName());
    value.SetNull();
}

void TemplatePair::getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) {
    if (!m_object) {
        zek::log::error(ZEK_LOG_LOC, "BasicObject is null");
        return;
    }
    if (!mayRead(group)) {
        zek::log::debug(ZEK_LOG_LOC, "Permission not valid: {}", m_object->getName());
        return;
    }
    if (m_object->getSupported() || m_object->isRcvEnabled()) {
        m_object->getRapidJsonValue(doc, value, index);
        return;
    }
    zek::log::warn(ZEK_LOG_LOC, "BasicField not supported: {}", m_object->getName());
}

void TemplatePair::getPropertyListRapidJson(TDocument& doc, TValue& value, std::uint16_t group) {
    if (!m_object) {
        zek::log::error(ZEK_LOG_LOC, "BasicObject is null");
        return;
    }
    if (mayRead(group)) {
        m_object->getRapidJsonValue(doc, value);
        return;
    }
    zek::log::warn(ZEK_LOG_LOC, "BasicObject not supported: {}", m_object->getName());
}

// A pair without object has no mergeable data.
bool TemplatePair::isMergeable() { return m_object && m_object->isMergeable(); }

int TemplatePair::mergeableLength() {
    if (!isMergeable()) {
        return -1;
    }
    auto* message = dynamic_cast<BasicMessage*>(m_object.get());
    return message != nullptr ? message->mergeableLength() : -1;
}

void TemplatePair::dump() {
    TemplateProperty::dump();
    if (m_object) {
        m_object->dump();
    }
}

void TemplateList::getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) {
    value.SetObject();
    getPropertyListRapidJson(doc, value, group);
}

void TemplateList::getPropertyListRapidJson(TDocument& doc, TValue& value, std::uint16_t group) {
    // Keeps the list and its entries alive while it renders.
    const auto self = shared_from_this();
    const auto entries = m_entries;
    value.SetObject();
    if (entries.empty()) {
        value.SetNull();
        return;
    }
    for (const auto& entry : entries) {
        // A rendering past its bound stops here; the template gives it up.
        if (doc.GetAllocator().over()) {
            break;
        }
        if (!entry) {
            continue;
        }
        const auto type = entry->getType();
        if (type != etpPair && type != etpList) {
            zek::log::warn(ZEK_LOG_LOC, "Unhandled property type {}", static_cast<int>(type));
            continue;
        }
        TValue v;
        entry->getRapidJson(doc, v, group);
        if (!v.IsNull()) {
            TValue name(entry->getName().c_str(), static_cast<rapidjson::SizeType>(entry->getName().size()),
                        doc.GetAllocator());
            value.AddMember(name, v, doc.GetAllocator());
        }
    }
    if (value.MemberCount() == 0) {
        value.SetNull();
    }
}

void TemplateList::getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) {
    for (const auto& entry : m_entries) {
        if (entry) {
            entry->getRapidJson(doc, value, index, group);
        }
    }
}

bool TemplateList::isMergeable() {
    for (const auto& entry : m_entries) {
        if (entry && entry->isMergeable()) {
            return true;
        }
    }
    return false;
}

int TemplateList::mergeableLength() {
    int length = -1;
    for (const auto& entry : m_entries) {
        if (entry && entry->isMergeable()) {
            const int m = entry->mergeableLength();
            length = length == -1 ? m : std::min(length, m);
        }
    }
    return length;
}

void TemplateList::dump() {
    TemplateProperty::dump();
    for (const auto& entry : m_entries) {
        if (entry) {
            entry->dump();
        }
    }
}
