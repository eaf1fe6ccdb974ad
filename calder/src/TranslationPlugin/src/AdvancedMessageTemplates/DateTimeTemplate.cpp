/*
 * Turns three receiver messages into two JSON values. Time and date arrive separately through weak
 * slots and are kept side by side in DateTimeProperty, which joins them only when rendered;
 * UtcOffsetProperty does the same for the leap seconds. The two properties share no state.
 */
#include "AdvancedMessageTemplates/DateTimeTemplate.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "AdvancedBasicField/PropertyFunctions.h"
#include "AdvancedBasicMessage/TimeBasicMessages.h"

namespace pt = boost::posix_time;

std::shared_ptr<Template> DateTimeTemplate::constructTemplate(const std::string& name) {
    return computed::makeTemplate<DateTimeTemplate>(name, DateTimeProperty::constructProperty("receiverTime"),
                                                    UtcOffsetProperty::constructProperty("utcOffset"));
}

// not_a_date_time marks that no date has arrived, which getRapidJson tests. The time of day starts
// at zero, so a date that comes first renders as midnight.
DateTimeProperty::DateTimeProperty(const std::string& name)
    : TemplateList(name), m_date(boost::gregorian::not_a_date_time), m_timeOfDay(0, 0, 0) {}

std::shared_ptr<DateTimeProperty> DateTimeProperty::constructProperty(const std::string& name) {
    auto property = std::make_shared<DateTimeProperty>(name);
    auto permission = std::make_shared<Permission>(1, 1, 1);
    auto time = std::make_shared<ReceiverTimeBasicMessage>();
    time->m_signal.connect(computed::weakSlot(property, &DateTimeProperty::updateReceiverTime));
    message::functions::addProperty("receiverTime", time, property, permission);
    auto date = std::make_shared<ReceiverDateBasicMessage>();
    date->m_signal.connect(computed::weakSlot(property, &DateTimeProperty::updateReceiverDate));
    message::functions::addProperty("receiverDate", date, property, permission);
    return property;
}

// The count is widened before it is multiplied: late in the day, 86,399,000 ms gives
// 86,399,000,000 µs, far beyond a 32-bit int.
void DateTimeProperty::updateReceiverTime(const int& milliseconds) {
    m_timeOfDay = pt::microseconds(static_cast<std::int64_t>(milliseconds) * 1000);
}

void DateTimeProperty::updateReceiverDate(const boost::gregorian::date& date) { m_date = date; }

// Null until a date is known, even if the time has arrived. With 2024-05-01 and 45,296,789 ms the
// text is 2024-05-01T12:34:56.789000; a whole second has no fraction.
void DateTimeProperty::getRapidJson(TDocument& doc, TValue& value, std::uint16_t) {
    if (m_date.is_not_a_date()) {
        value.SetNull();
        return;
    }
    const std::string text = pt::to_iso_extended_string(pt::ptime(m_date) + m_timeOfDay);
    value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
}

std::shared_ptr<UtcOffsetProperty> UtcOffsetProperty::constructProperty(const std::string& name) {
    auto property = std::make_shared<UtcOffsetProperty>(name);
    auto permission = std::make_shared<Permission>(1, 1, 1);
    auto utc = std::make_shared<UtcBasicMessage>();
    utc->m_signal.connect(computed::weakSlot(property, &UtcOffsetProperty::updateUtcLeapSeconds));
    message::functions::addProperty("utcTimeOffset", utc, property, permission);
    return property;
}

// The week is not used. The cast gives the same result whether char is signed or not: byte 0xC8
// becomes 200, not -56.
void UtcOffsetProperty::updateUtcLeapSeconds(const unsigned short&, const char& leapSeconds) {
    m_offset = static_cast<unsigned char>(leapSeconds);
}

void UtcOffsetProperty::getRapidJson(TDocument&, TValue& value, std::uint16_t) { value.SetInt(m_offset); }
