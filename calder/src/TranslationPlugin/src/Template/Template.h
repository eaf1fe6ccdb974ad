// A template: one API path's ordered list of basic objects. This is the small form the object
// model needs (message-set look-up); the template classes replace it.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "TBasicObject.h"

class BasicMessage;

using TemplatePair = std::pair<std::shared_ptr<TBasicObject>, std::pair<std::string, std::string>>;
using TemplateList = std::list<TemplatePair>;

class TemplateProperty {
  public:
    TemplateProperty(std::shared_ptr<TBasicObject> object, float predefinedPeriod, bool isList = false)
        : m_object(std::move(object)), m_predefinedPeriod(predefinedPeriod), m_isList(isList) {}
    std::shared_ptr<TBasicObject> getBasicObject() const { return m_object; }
    float getPredefinedPeriod() const { return m_predefinedPeriod; }
    bool isList() const { return m_isList; }

  private:
    std::shared_ptr<TBasicObject> m_object;
    float m_predefinedPeriod;
    bool m_isList;
};

class Template {
  public:
    Template(std::string name, std::string sessionId = {}) : m_name(std::move(name)), m_sessionId(std::move(sessionId)) {}

    std::string getName(bool = false) const { return m_name; }
    std::vector<std::shared_ptr<TemplateProperty>> getPropertiesList() const { return m_properties; }
    void addProperty(std::shared_ptr<TemplateProperty> p) { m_properties.push_back(std::move(p)); }
    // The basic objects of the given properties, in order.
    void getAllBasicObjects(const std::vector<std::shared_ptr<TemplateProperty>>& properties, TemplateList& out);
    bool isDynamic() const { return !m_sessionId.empty(); }
    bool compare(const std::list<std::shared_ptr<BasicMessage>>& messages) const;

  private:
    std::string m_name;
    std::string m_sessionId;
    std::vector<std::shared_ptr<TemplateProperty>> m_properties;
};
