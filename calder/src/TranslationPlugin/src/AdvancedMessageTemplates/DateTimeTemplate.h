// "/calder/dateTime": the receiver's date and time of day as one ISO 8601 text, and the UTC
// offset in leap seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/gregorian/greg_date.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "AdvancedMessageTemplates/ComputedTemplate.h"
#include "Template/TemplateProperty.h"

// DateTimeTemplate shows two independent properties. Each one's constructProperty connects
// decoders to its update methods, which only store the latest value, and getRapidJson formats what
// is stored.
class DateTimeTemplate : public computed::ComputedTemplate {
  public:
    static std::shared_ptr<Template> constructTemplate(const std::string& name);
};

class DateTimeProperty : public TemplateList {
  public:
    explicit DateTimeProperty(const std::string& name);
    static std::shared_ptr<DateTimeProperty> constructProperty(const std::string& name);

    void updateReceiverTime(const int& milliseconds);
    void updateReceiverDate(const boost::gregorian::date& date);
    using TemplateList::getRapidJson;
    void getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    bool isMergeable() override { return false; }

  private:
    // Date and time of day are kept apart because they come in separate messages, in either order;
    // each update leaves the other part as it was.
    boost::gregorian::date m_date;
    boost::posix_time::time_duration m_timeOfDay;
};

class UtcOffsetProperty : public TemplateList {
  public:
    explicit UtcOffsetProperty(const std::string& name) : TemplateList(name) {}
    static std::shared_ptr<UtcOffsetProperty> constructProperty(const std::string& name);

    void updateUtcLeapSeconds(const unsigned short& week, const char& leapSeconds);
    using TemplateList::getRapidJson;
    void getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    bool isMergeable() override { return false; }

  private:
    // Stays 0 until the first UTC message, so a client cannot tell "not yet received" from a real
    // offset of zero.
    std::int32_t m_offset = 0;
};
