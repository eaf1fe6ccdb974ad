// "/calder/almanacs": the newest almanac of every satellite the receiver reported, one element a
// satellite, ordered by satellite number and then constellation. The store has its own
// readers-writer lock, so almanacs may arrive while the template renders.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>

#include "AdvancedMessageTemplates/ComputedTemplate.h"
#include "AdvancedMessageTemplates/almanac_data.h"
#include "Template/TemplateProperty.h"

class AlmanacTemplate : public computed::ComputedTemplate {
  public:
    static std::shared_ptr<Template> constructTemplate(std::string const& name);
};

class AlmanacProperty : public TemplateList {
  public:
    explicit AlmanacProperty(const std::string& name) : TemplateList(name) {}
    static std::shared_ptr<AlmanacProperty> constructProperty(std::string const& name);
    static void addProperty(std::string const& name, std::shared_ptr<TBasicObject> object,
                            std::shared_ptr<AlmanacProperty> property, std::shared_ptr<Permission> permission);
    using TemplateList::addProperty;

    void addAlmanac(std::shared_ptr<almanac_data::Almanac>& almanac);
    void addUtcToGpsTimeOffset(unsigned short week, char offset);
    void getAlmanac(TDocument& doc, TValue& value, int index);
    using TemplateList::getRapidJson;
    void getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) override;
    bool isMergeable() override { return true; }
    int mergeableLength() override;

  private:
    // (satellite number, constellation code)
    std::map<std::pair<std::uint16_t, std::int32_t>, std::shared_ptr<almanac_data::Almanac>> m_almanacs;
    std::shared_mutex m_lock;
};

namespace almanac_json {
// The members of an almanac of the given constellation, as the almanac template shows them,
// ending with "receiverTime" (moved from receiverTime); false when the record is of another
// kind. trendOrder: NavIC's keys in the elevation trend's order.
bool write(TDocument& doc, TValue& value, const almanac_data::Almanac& almanac, almanac_data::ESatelliteType kind,
           TValue& receiverTime, bool trendOrder);
}  // namespace almanac_json
