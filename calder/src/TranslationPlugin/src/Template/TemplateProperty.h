// The entries of a template: a pair binds one JSON member name to one basic object under rights
// of its own; a list groups further entries under one name and renders as a nested object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Permission.h"
#include "TBasicObject.h"

class TemplateProperty : public std::enable_shared_from_this<TemplateProperty> {
  public:
    enum ETemplatePropType : std::int32_t { etpPair = 0, etpList = 1 };

    TemplateProperty(ETemplatePropType type, std::string name) : m_type(type), m_name(std::move(name)) {}
    virtual ~TemplateProperty() = default;

    // Plain rendering of the entry into value.
    virtual void getRapidJson(TDocument& doc, TValue& value, std::uint16_t group);
    // Indexed rendering: adds element index of the entry's data to value, shared by all entries.
    virtual void getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group);
    // The entry's content alone, when the entry stands for the whole template.
    virtual void getPropertyListRapidJson(TDocument& doc, TValue& value, std::uint16_t group);
    virtual bool isMergeable() { return false; }
    // -1: no mergeable data.
    virtual int mergeableLength() { return -1; }
    virtual void dump();

    void setType(ETemplatePropType type) { m_type = type; }
    ETemplatePropType getType() const { return m_type; }
    void setName(const std::string& name) { m_name = name; }
    const std::string& getName() const { return m_name; }

  private:
    ETemplatePropType m_type;
    std::string m_name;
};

class TemplatePair : public TemplateProperty {
  public:
    TemplatePair(std::string name, std::shared_ptr<TBasicObject> object);

    void getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    void getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) override;
    void getPropertyListRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    bool isMergeable() override;
    int mergeableLength() override;
    void dump() override;

    std::shared_ptr<TBasicObject> getBasicObject() const { return m_object; }
    void setBasicObject(std::shared_ptr<TBasicObject> object) { m_object = std::move(object); }
    std::shared_ptr<Permission> getPermission() const { return m_permission; }
    void setPermission(std::shared_ptr<Permission> permission) { m_permission = std::move(permission); }

  private:
    bool mayRead(std::uint16_t group) const;

    std::shared_ptr<TBasicObject> m_object;
    std::shared_ptr<Permission> m_permission;
};

class TemplateList : public TemplateProperty {
  public:
    explicit TemplateList(std::string name) : TemplateProperty(etpList, std::move(name)) {}

    void getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    void getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) override;
    void getPropertyListRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    bool isMergeable() override;
    int mergeableLength() override;
    void dump() override;
    virtual void addProperty(std::shared_ptr<TemplateProperty> entry) { m_entries.push_back(std::move(entry)); }

    std::vector<std::shared_ptr<TemplateProperty>> getProperties() const { return m_entries; }
    const std::vector<std::shared_ptr<TemplateProperty>>& entries() const { return m_entries; }
    std::size_t getPropertiesSize() const { return m_entries.size(); }

  private:
    std::vector<std::shared_ptr<TemplateProperty>> m_entries;
};
