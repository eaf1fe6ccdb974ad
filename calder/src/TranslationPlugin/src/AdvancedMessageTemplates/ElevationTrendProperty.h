// "/calder/elevationTrend": for every receiver channel of the last satellite list, whether the
// satellite rises, sets, culminates, bottoms out or stands still, worked out from the receiver's
// own almanacs, time and position, with the satellite's almanac.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/greg_date.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "AdvancedMessageTemplates/ComputedTemplate.h"
#include "Calculators/AlmanacCalculator.h"
#include "Template/TemplateProperty.h"

class SatelliteIndicesBasicMessage;

class ElevationTrendTemplate : public computed::ComputedTemplate {
  public:
    static std::shared_ptr<Template> constructTemplate(const std::string& name);
};

class ElevationTrendProperty : public TemplateList {
  public:
    explicit ElevationTrendProperty(const std::string& name);
    static std::shared_ptr<ElevationTrendProperty> constructProperty(const std::string& name);
    static void addProperty(const std::string& name, std::shared_ptr<TBasicObject> object,
                            std::shared_ptr<ElevationTrendProperty> list, std::shared_ptr<Permission> permission);
    using TemplateList::addProperty;

    void updateSatelliteIndices(const std::vector<int>& indices);
    void updateGlonassNumbers(const std::vector<int>& numbers);
    void updateReceiverTime(const int& milliseconds);
    void updateReceiverDate(const boost::gregorian::date& date);
    void updateReceiverXyzPosition(const almanac_data::Position::_XYZ& xyz);
    void updateReceiverGeoPosition(const almanac_data::Position::_GEO& geo);
    void addAlmanac(std::shared_ptr<almanac_data::Almanac>& almanac);
    void addUtcToGpsTimeOffset(unsigned short week, char offset);

    // The index the entry is computed under; 0 for a GLONASS channel without a GLONASS number.
    unsigned short getUsi(int index) const;
    // Empty when the inputs are not complete.
    std::string calculateElevationTrend(int index);
    static std::string getElevationTrend(almanac_data::EElevationTrend trend);
    void getAlmanac(TDocument& doc, TValue& value, int index);
    using TemplateList::getRapidJson;
    void getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) override;
    bool isMergeable() override { return true; }
    int mergeableLength() override;

    CAlmanacCalculator& calculator() { return m_calculator; }

  private:
    // Not a date-time until both the date and the time of day have arrived.
    boost::posix_time::ptime receiverInstant() const;

    std::shared_ptr<SatelliteIndicesBasicMessage> m_satelliteIndicesMessage;
    CAlmanacCalculator m_calculator;
    boost::gregorian::date m_receiverDate;
    int m_receiverTime = -1;
    almanac_data::Position::Whole m_currentPosition{};
    std::vector<int> m_satelliteIndices;
    std::vector<int> m_glonassNumbers;
};
