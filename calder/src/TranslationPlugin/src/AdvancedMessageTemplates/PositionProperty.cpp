/*
 * Gathers the receiver's position, velocity, errors, dilution of precision and solution status,
 * and renders them as one JSON object. Each decoder signals its own update method on
 * CalderPositionProperty, and some are also kept so that a render can ask whether their cache is
 * valid. getPropertyListRapidJson first settles the solution type, which decides whether anything
 * else is shown, and then adds each group of members whose own data is valid.
 * PositionInTimeProperty is simpler: it registers one geodetic decoder and hands its signal to a
 * slot the caller supplies.
 */
#include "AdvancedMessageTemplates/PositionProperty.h"

#include "AdvancedBasicField/PropertyFunctions.h"
#include "AdvancedBasicMessage/PositionBasicMessages.h"
#include "AdvancedMessageTemplates/DateTimeTemplate.h"

using namespace almanac_data;
namespace pf = position_message_funcs;

std::shared_ptr<Template> CalderPositionTemplate::constructTemplate(const std::string& name) {
    return computed::makeTemplate<CalderPositionTemplate>(name, CalderPositionProperty::constructProperty("position"),
                                                          DateTimeProperty::constructProperty("receiverTime"));
}

std::shared_ptr<Template> PositionInTimeTemplate::constructTemplate(const std::string& name,
                                                                    const TGeoPositionSlot& slot) {
    return computed::makeTemplate<PositionInTimeTemplate>(name,
                                                          PositionInTimeProperty::constructProperty("position", slot));
}

// shared_from_this() works only once a shared_ptr owns the property, so neither this nor the add
// methods built on it may be called from the constructor; constructProperty creates the property
// first.
void CalderPositionProperty::addBasicObject(const std::string& name, std::shared_ptr<TBasicObject> object,
                                            std::shared_ptr<Permission> permission) {
    message::functions::addProperty(name, std::move(object),
                                    std::static_pointer_cast<TemplateList>(shared_from_this()), std::move(permission));
}

// The decoder is registered before it is moved into the member; the other way round, a null
// pointer would be registered. The member is needed because the render calls isCacheValid() on it
// without a null check.
void CalderPositionProperty::addGeoPositionBasicMessage(const std::string& name,
                                                        std::shared_ptr<GeoPositionBasicMessage> decoder,
                                                        std::shared_ptr<Permission> permission) {
    addBasicObject(name, decoder, std::move(permission));
    m_geoMessage = std::move(decoder);
}

void CalderPositionProperty::addGeoVelocityBasicMessage(const std::string& name,
                                                        std::shared_ptr<GeoVelocityBasicMessage> decoder,
                                                        std::shared_ptr<Permission> permission) {
    addBasicObject(name, decoder, std::move(permission));
    m_velMessage = std::move(decoder);
}

void CalderPositionProperty::addPositionErrorsBasicMessage(const std::string& name,
                                                           std::shared_ptr<PositionErrorsBasicMessage> decoder,
                                                           std::shared_ptr<Permission> permission) {
    addBasicObject(name, decoder, std::move(permission));
    m_rmsMessage = std::move(decoder);
}

void CalderPositionProperty::addDilutionOfPrecisionBasicMessage(
    const std::string& name, std::shared_ptr<DilutionOfPrecisionBasicMessage> decoder,
    std::shared_ptr<Permission> permission) {
    addBasicObject(name, decoder, std::move(permission));
    m_dopMessage = std::move(decoder);
}

void CalderPositionProperty::addStatusOfSolutionBasicMessage(const std::string& name,
                                                             std::shared_ptr<StatusOfSolutionBasicMessage> decoder,
                                                             std::shared_ptr<Permission> permission) {
    addBasicObject(name, decoder, std::move(permission));
    m_piMessage = std::move(decoder);
}

// The property must be built here to be rendered, since this fills the decoder members the render
// relies on. The Cartesian decoder is not kept: its state counts only through m_xyz.valid.
std::shared_ptr<CalderPositionProperty> CalderPositionProperty::constructProperty(const std::string& name) {
    auto list = std::make_shared<CalderPositionProperty>(name);
    auto permission = std::make_shared<Permission>(1, 1, 1);
    auto xyz = std::make_shared<XyzPositionBasicMessage>();
    xyz->m_signal.connect(computed::weakSlot(list, &CalderPositionProperty::updateReceiverXyzPosition));
    list->addBasicObject("cartesianPosition", xyz, permission);
    auto geo = std::make_shared<GeoPositionBasicMessage>();
    geo->m_signal.connect(computed::weakSlot(list, &CalderPositionProperty::updateReceiverGeoPosition));
    list->addGeoPositionBasicMessage("geodeticPosition", geo, permission);
    auto vel = std::make_shared<GeoVelocityBasicMessage>();
    vel->m_signal.connect(computed::weakSlot(list, &CalderPositionProperty::updateReceiverGeoVelocities));
    list->addGeoVelocityBasicMessage("geodeticVelocity", vel, permission);
    auto rms = std::make_shared<PositionErrorsBasicMessage>();
    rms->m_signal.connect(computed::weakSlot(list, &CalderPositionProperty::updateReceiverPositionErrors));
    list->addPositionErrorsBasicMessage("geodeticErrors", rms, permission);
    auto dop = std::make_shared<DilutionOfPrecisionBasicMessage>();
    dop->m_signal.connect(computed::weakSlot(list, &CalderPositionProperty::updateReceiverDilutionOfPrecision));
    list->addDilutionOfPrecisionBasicMessage("dilutionOfPosition", dop, permission);
    auto pi = std::make_shared<StatusOfSolutionBasicMessage>();
    pi->m_signal.connect(computed::weakSlot(list, &CalderPositionProperty::updateReceiverStatusOfSolution));
    list->addStatusOfSolutionBasicMessage("statusOfSolution", pi, permission);
    return list;
}

void CalderPositionProperty::getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) {
    value.SetObject();
    getPropertyListRapidJson(doc, value, group);
}

void CalderPositionProperty::getPropertyListRapidJson(TDocument& doc, TValue& value, std::uint16_t) {
    value.SetObject();
    auto& allocator = doc.GetAllocator();
    // The type stays invalid unless the geodetic position, velocity, error and dilution caches are
    // all valid. After that the Cartesian position decides first: if m_xyz is not valid but m_geo
    // is, the geodetic solution type is used, and if neither is valid the result is still
    // esoInvalid.
    ESolutionType s = esoInvalid;
    if (m_geoMessage->isCacheValid() && m_velMessage->isCacheValid() && m_rmsMessage->isCacheValid() &&
        m_dopMessage->isCacheValid()) {
        s = m_xyz.valid ? m_xyz.solType : m_geo.valid ? m_geo.solType : esoInvalid;
    }
    const std::string text = pf::solutionTypeToString(s);
    // Written in every case, so a client finds this member even when there is no solution; it is
    // then the only one. The allocator copies the text, which is local to this call.
    value.AddMember("solutionType", TValue(text.c_str(), allocator), allocator);
    if (s == esoInvalid) return;
    const auto round4 = [](double x) { return pf::roundNumberOfDecimals(x, 4); };
    // Still tested here, because the type may have come from the Cartesian position alone; the
    // entry then has a solution type but no coordinates.
    if (m_geo.valid) {
        // The literal is referenced, not copied, which is fine for a constant but would not be for
        // a local string.
        value.AddMember("datum", "W84", allocator);
        TValue lat, lon;
        position_property_funcs::radiansToDegreesJSON(doc, lat, m_geo.lat, true);
        position_property_funcs::radiansToDegreesJSON(doc, lon, m_geo.lon, false);
        value.AddMember("latitude", lat, allocator);
        value.AddMember("longitude", lon, allocator);
        value.AddMember("height", round4(m_geo.alt), allocator);
    }
    if (m_dop.valid) value.AddMember("PDOP", round4(m_dop.pdop), allocator);
    if (m_rms.valid) {
        value.AddMember("HRMS", round4(m_rms.hpos), allocator);
        value.AddMember("VRMS", round4(m_rms.vpos), allocator);
    }
    if (m_vel.valid) {
        value.AddMember("latitudeVelocity", round4(m_vel.lat), allocator);
        value.AddMember("longitudeVelocity", round4(m_vel.lon), allocator);
        value.AddMember("heightVelocity", round4(m_vel.alt), allocator);
    }
    // The techniques depend on the solution type as well as on the status message. When there are
    // none the member is left out, so a client never gets an empty array.
    if (m_pi.valid) {
        const auto techniques = pf::getPositioningTechniquesUsed(m_pi, s);
        if (!techniques.empty()) {
            TValue list(rapidjson::kArrayType);
            // Each text must be copied through the allocator, because techniques is gone before
            // the document is written out.
            for (const auto& t : techniques) list.PushBack(TValue(t.c_str(), allocator), allocator);
            value.AddMember("techniquesUsed", list, allocator);
        }
    }
}

// The slot is connected as given, without weakSlot, so how long its target lives is up to the
// caller. The property itself stores no position.
std::shared_ptr<PositionInTimeProperty> PositionInTimeProperty::constructProperty(const std::string& name,
                                                                                  const TGeoPositionSlot& slot) {
    auto property = std::make_shared<PositionInTimeProperty>(name);
    auto permission = std::make_shared<Permission>(1, 1, 1);
    auto geo = std::make_shared<GeoPositionBasicMessage>();
    geo->m_signal.connect(slot);
    message::functions::addProperty("geodeticPosition", geo, property, permission);
    return property;
}

namespace position_property_funcs {

// Converts to degrees first, so 0.5 rad becomes about 28.64789, and lets degreesToString split
// that into deg, min, sec and orient. The latitude flag is passed on to that split. Only the
// seconds are rounded, after the split, so the conversion keeps full precision until then.
void radiansToDegreesJSON(TDocument& doc, TValue& value, const double& radians, bool latitude) {
    const double degrees = radians * 180 / 3.141592653589793;
    int deg = 0, min = 0;
    double sec = 0;
    std::string orient;
    pf::degreesToString(degrees, latitude, deg, min, sec, orient);
    sec = pf::roundNumberOfDecimals(sec, 6);
    auto& allocator = doc.GetAllocator();
    value.SetObject();
    value.AddMember("orient", TValue(orient.c_str(), allocator), allocator);
    value.AddMember("deg", deg, allocator);
    value.AddMember("min", min, allocator);
    value.AddMember("sec", sec, allocator);
}

}  // namespace position_property_funcs
