// "/calder/satelliteList": one object per tracked satellite of the last satellite-index message,
// with its constellation, number, elevation, azimuth, signal-to-noise values per signal, lock
// time, status, almanac and elevation trend.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AdvancedMessageTemplates/ComputedTemplate.h"
#include "Template/TemplateProperty.h"

class ModernizedSignalToNoiseBasicMessage;
class ModernizedRawMeasurementsMessageRX;
class SatelliteIndicesBasicMessage;

class SatelliteListTemplate : public computed::ComputedTemplate {
  public:
    static std::shared_ptr<Template> constructTemplate(
        const std::string& name, const std::map<std::string, std::shared_ptr<TBasicObject>>& basicMessages);
};

// Combines several messages by satellite. Create instances through constructProperty: the
// constructor sets just the name and leaves the decoder pointers null, yet mergeableLength and the
// rendering code dereference them unchecked.
class SatelliteListProperty : public TemplateList {
  public:
    using TRegistry = std::map<std::string, std::shared_ptr<TBasicObject>>;

    explicit SatelliteListProperty(const std::string& name) : TemplateList(name) {}
    static std::shared_ptr<SatelliteListProperty> constructProperty(const std::string& name, const TRegistry& registry);
    // Static, with the list passed in as a shared_ptr. Declaring this name hides the base
    // versions, which is why the using-declaration below is needed.
    static void addProperty(const std::string& name, std::shared_ptr<TBasicObject> object,
                            std::shared_ptr<SatelliteListProperty> list, std::shared_ptr<Permission> permission);
    // false when the registry has no key.
    static bool addProperty(const std::string& name, const std::string& key, const TRegistry& registry,
                            std::shared_ptr<SatelliteListProperty> list);
    using TemplateList::addProperty;

    void updateSatelliteIndices(const std::vector<int>& indices);
    void updateGlonassNumbers(const std::vector<int>& numbers);
    // The list is rendered element by element through the overload that takes an index, running
    // from 0 to one below the list size.
    bool isMergeable() override { return true; }
    int mergeableLength() override;
    using TemplateList::getRapidJson;
    void getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) override;

    // 255 is the receiver's mark of no value.
    static TValue getSignalToNoiseValue(const int& value);
    static TValue getSignalToNoiseValue(const TValue& value);

  private:
    // These helpers expect an index already checked against m_satelliteIndices.
    void appendSatelliteTypeAndNumber(TDocument& doc, TValue& value, int index);
    void appendModernSignalToNoise(TDocument& doc, TValue& value, int index, int type);
    // The overload above selects the slots for a constellation and calls this one for each of
    // them.
    void appendModernSignalToNoise(TDocument& doc, TValue& value, const std::map<std::uint8_t, std::uint8_t>& slots,
                                   std::uint8_t slot, const std::string& name);
    void appendModernizedRawMeasurments(TDocument& doc, TValue& value, int index, int type);

    std::shared_ptr<ModernizedSignalToNoiseBasicMessage> m_modernS2N;
    std::shared_ptr<ModernizedRawMeasurementsMessageRX> m_modernRaw;
    std::shared_ptr<SatelliteIndicesBasicMessage> m_satelliteIndicesMessage;
    // The position in this vector is the satellite's index during rendering.
    std::vector<int> m_satelliteIndices;
    // Holds GLONASS satellites alone, so its positions differ from those above: the second GLONASS
    // index belongs to the second number here. Both vectors arrive in separate messages and can
    // differ in age.
    std::vector<int> m_glonassNumbers;
};
