/*
 * Collects what the receiver reports about its channels, clock, position and almanacs, and renders
 * one JSON entry per channel from it. The decoders set up in constructProperty push their values
 * through weak slots into this list or on to its calculator. On a render, getRapidJson checks the
 * channel, getUsi turns it into the index the calculator knows, and the trend and almanac are then
 * looked up under that index. Nothing is computed when messages arrive; each render works from the
 * latest stored values.
 */
#include "AdvancedMessageTemplates/ElevationTrendProperty.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "AdvancedBasicMessage/AlmanacBasicMessages.h"
#include "AdvancedBasicMessage/PositionBasicMessages.h"
#include "AdvancedBasicMessage/SatelliteBasicMessages.h"
#include "AdvancedBasicMessage/TimeBasicMessages.h"
#include "AdvancedMessageTemplates/AlmanacProperty.h"
#include "AdvancedBasicField/PropertyFunctions.h"
#include "logger/log.h"

namespace pt = boost::posix_time;
using namespace almanac_data;

std::shared_ptr<Template> ElevationTrendTemplate::constructTemplate(const std::string& name) {
    return computed::makeTemplate<ElevationTrendTemplate>(name, ElevationTrendProperty::constructProperty("trend"));
}

ElevationTrendProperty::ElevationTrendProperty(const std::string& name)
    : TemplateList(name), m_receiverDate(boost::gregorian::not_a_date_time) {}

void ElevationTrendProperty::addProperty(const std::string& name, std::shared_ptr<TBasicObject> object,
                                         std::shared_ptr<ElevationTrendProperty> list,
                                         std::shared_ptr<Permission> permission) {
    message::functions::addProperty(name, std::move(object), std::move(list), std::move(permission));
}

std::shared_ptr<ElevationTrendProperty> ElevationTrendProperty::constructProperty(const std::string& name) {
    auto list = std::make_shared<ElevationTrendProperty>(name);
    auto permission = std::make_shared<Permission>(1, 1, 1);
    // Connects a decoder to its update method, then registers it. The slot must stay weak: the
    // list owns the indices decoder, so a strong pointer back would keep both alive for good. The
    // decoder is returned with its own type so that it can be stored.
    const auto add = [&](const char* entry, auto decoder, auto method) {
        decoder->m_signal.connect(computed::weakSlot(list, method));
        addProperty(entry, decoder, list, permission);
        return decoder;
    };
    // The only decoder kept, because mergeableLength() asks whether its cache is still valid.
    list->m_satelliteIndicesMessage = add("satelliteIndices", std::make_shared<SatelliteIndicesBasicMessage>(),
                                          &ElevationTrendProperty::updateSatelliteIndices);
    add("glonassNumber", std::make_shared<GlonassNumberBasicMessage>(), &ElevationTrendProperty::updateGlonassNumbers);
    add("receiverTime", std::make_shared<ReceiverTimeBasicMessage>(), &ElevationTrendProperty::updateReceiverTime);
    add("receiverDate", std::make_shared<ReceiverDateBasicMessage>(), &ElevationTrendProperty::updateReceiverDate);
    add("cartesianPosition", std::make_shared<XyzPositionBasicMessage>(),
        &ElevationTrendProperty::updateReceiverXyzPosition);
    add("geodeticPosition", std::make_shared<GeoPositionBasicMessage>(),
        &ElevationTrendProperty::updateReceiverGeoPosition);
    // The almanac decoders of every constellation share one slot, and the calculator tells the
    // records apart by satellite.
    add("gpsAlmanac", std::make_shared<GpsAlmanacBasicMessage>(), &ElevationTrendProperty::addAlmanac);
    add("glonassAlmanac", std::make_shared<GlonassAlmanacBasicMessage>(), &ElevationTrendProperty::addAlmanac);
    add("galileoAlmanac", std::make_shared<GalileoAlmanacBasicMessage>(), &ElevationTrendProperty::addAlmanac);
    add("beiDouAlmanac", std::make_shared<BeiDouAlmanacBasicMessage>(), &ElevationTrendProperty::addAlmanac);
    add("qzssAlmanac", std::make_shared<QzssAlmanacBasicMessage>(), &ElevationTrendProperty::addAlmanac);
    add("irnssAlmanac", std::make_shared<IrnssAlmanacBasicMessage>(), &ElevationTrendProperty::addAlmanac);
    add("waasAlmanac", std::make_shared<WaasAlmanacBasicMessage>(), &ElevationTrendProperty::addAlmanac);
    add("utcTimeOffset", std::make_shared<UtcBasicMessage>(), &ElevationTrendProperty::addUtcToGpsTimeOffset);
    return list;
}

void ElevationTrendProperty::updateSatelliteIndices(const std::vector<int>& indices) {
    zek::log::debug(ZEK_LOG_LOC, "ElevationTrendProperty updateSatelliteIndices UPDATED SIZE: {}", indices.size());
    m_satelliteIndices = indices;
}

void ElevationTrendProperty::updateGlonassNumbers(const std::vector<int>& numbers) {
    zek::log::debug(ZEK_LOG_LOC, "updateGlonassNumbers UPDATED SIZE: {}", numbers.size());
    m_glonassNumbers = numbers;
}

// Zero is a real time, midnight; only the initial -1 means that none has arrived, so tests on it
// use >= 0.
void ElevationTrendProperty::updateReceiverTime(const int& milliseconds) { m_receiverTime = milliseconds; }
void ElevationTrendProperty::updateReceiverDate(const boost::gregorian::date& date) { m_receiverDate = date; }
// Replaces the whole part with its valid flag, so a later invalid position also stops the trend
// from being calculated.
void ElevationTrendProperty::updateReceiverXyzPosition(const Position::_XYZ& xyz) { m_currentPosition.XYZ = xyz; }
void ElevationTrendProperty::updateReceiverGeoPosition(const Position::_GEO& geo) { m_currentPosition.GEO = geo; }
void ElevationTrendProperty::addAlmanac(std::shared_ptr<Almanac>& almanac) { m_calculator.addAlmanac(almanac); }
void ElevationTrendProperty::addUtcToGpsTimeOffset(unsigned short week, char offset) {
    m_calculator.addUtcToGpsTimeOffset(week, offset);
}

// The index must be within m_satelliteIndices; it is not checked here. A GLONASS channel is
// renumbered from its satellite number, so number 5 gives 42, and 218 is the last accepted, giving
// 255. Other channels keep the index as received.
unsigned short ElevationTrendProperty::getUsi(int index) const {
    const int u = m_satelliteIndices[static_cast<std::size_t>(index)];
    if (usiToSatelliteType(static_cast<unsigned short>(u)) == estGlonass) {
        const int number = usiToSatelliteNumber(index, m_satelliteIndices, m_glonassNumbers);
        // Without its GLONASS number the channel names no satellite (37 would be a GPS one).
        if (number <= 0 || number > 255 - 37) return 0;
        return static_cast<unsigned short>(37 + number);
    }
    return static_cast<unsigned short>(u);
}

// Both parts are needed: a date alone would otherwise yield an instant one millisecond before
// midnight, since the unset time is -1.
pt::ptime ElevationTrendProperty::receiverInstant() const {
    if (m_receiverDate.is_not_a_date() || m_receiverTime < 0) return pt::ptime(pt::not_a_date_time);
    return pt::ptime(m_receiverDate) + pt::milliseconds(m_receiverTime);
}

std::string ElevationTrendProperty::calculateElevationTrend(int index) {
    const unsigned short usi = getUsi(index);
    // The calculator needs the Cartesian and the geodetic position together, so one without the
    // other counts as incomplete.
    const bool complete = m_receiverTime >= 0 && m_currentPosition.XYZ.valid && m_currentPosition.GEO.valid;
    if (!complete) {
        zek::log::debug(ZEK_LOG_LOC, "TIME: {}", m_receiverTime);
        zek::log::debug(ZEK_LOG_LOC, "m_currentPosition.XYZ: {}", m_currentPosition.XYZ.x);
        zek::log::debug(ZEK_LOG_LOC, "m_currentPosition.GEO: {}", m_currentPosition.GEO.lat);
        return {};
    }
    if (usi == 0) return {};
    zek::log::debug(ZEK_LOG_LOC, "CALCULATION STARTED: {}", m_receiverTime);
    const EElevationTrend trend = m_calculator.calculateElevationTrend(usi, m_currentPosition, receiverInstant());
    zek::log::debug(ZEK_LOG_LOC, "CALCULATION ENDED: {}", m_receiverTime);
    return getElevationTrend(trend);
}

// "unknown" is a result and is shown to the client, unlike the empty text of
// calculateElevationTrend, which makes getRapidJson leave the member out.
std::string ElevationTrendProperty::getElevationTrend(EElevationTrend trend) {
    switch (trend) {
    case eetApogee: return "apogee";
    case eetAscending: return "ascending";
    case eetDescending: return "descending";
    case eetGeostationary: return "geostationary";
    case eetPit: return "pit";
    default: return "unknown";
    }
}

// Starts from null so that each early return leaves a usable value. It does not depend on the
// position, so an entry can carry an almanac while its trend is still missing.
void ElevationTrendProperty::getAlmanac(TDocument& doc, TValue& value, int index) {
    value.SetNull();
    const unsigned short usi = getUsi(index);
    if (usi == 0) return;
    const auto almanac = m_calculator.getAlmanaccById(usi);
    if (!almanac) return;
    const std::string time = pt::to_iso_extended_string(receiverInstant());
    TValue receiverTime(time.c_str(), static_cast<rapidjson::SizeType>(time.size()), doc.GetAllocator());
    // The type is taken from the index getUsi returned, the same one the almanac was found under.
    // If write refuses the record, the value is set back to null.
    if (!almanac_json::write(doc, value, *almanac, usiToSatelliteType(usi), receiverTime, true)) value.SetNull();
}

void ElevationTrendProperty::getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t) {
    // An object passed in keeps the members it already has, so this list can add to an entry begun
    // elsewhere.
    if (!value.IsObject()) value.SetObject();
    auto& allocator = doc.GetAllocator();
    // The satellite list may ask for a channel this list does not know.
    if (index < 0 || static_cast<std::size_t>(index) >= m_satelliteIndices.size()) {
        // An unknown channel gets both members as null, whereas a known channel with incomplete
        // inputs has no "trend" at all.
        value.AddMember("trend", TValue(), allocator);
        value.AddMember("almanac", TValue(), allocator);
        return;
    }
    const std::string trend = calculateElevationTrend(index);
    if (!trend.empty()) value.AddMember("trend", TValue(trend.c_str(), allocator), allocator);
    TValue almanac;
    getAlmanac(doc, almanac, index);
    value.AddMember("almanac", almanac, allocator);
}

// Without a valid satellite list the length is 0, even though m_satelliteIndices still holds the
// last channels.
int ElevationTrendProperty::mergeableLength() {
    return m_satelliteIndicesMessage && m_satelliteIndicesMessage->isCacheValid()
               ? static_cast<int>(m_satelliteIndices.size())
               : 0;
}
