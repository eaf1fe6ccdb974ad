// "/calder/position": the receiver's current solution with its errors, dilution of precision,
// velocity and techniques, beside its date and time; and the position-in-time template, which
// hands every geodetic position to its creator's slot and renders nothing.
#pragma once

#include <memory>
#include <string>

#include <boost/signals2/slot.hpp>

#include "AdvancedMessageTemplates/ComputedTemplate.h"
#include "AdvancedMessageTemplates/almanac_data.h"
#include "Template/TemplateProperty.h"

// Forward declarations are enough here because these types appear only inside shared_ptr; code
// that calls into a decoder needs its full header.
class GeoPositionBasicMessage;
class GeoVelocityBasicMessage;
class PositionErrorsBasicMessage;
class DilutionOfPrecisionBasicMessage;
class StatusOfSolutionBasicMessage;

using TGeoPositionSlot = boost::signals2::slot<void(const almanac_data::Position::_GEO&)>;

class CalderPositionTemplate : public computed::ComputedTemplate {
  public:
    static std::shared_ptr<Template> constructTemplate(const std::string& name);
};

class PositionInTimeTemplate : public computed::ComputedTemplate {
  public:
    // The slot decides who receives each position. A Boost slot can track shared_ptr owners, which
    // is the way to have the connection expire together with the object behind it.
    static std::shared_ptr<Template> constructTemplate(const std::string& name, const TGeoPositionSlot& slot);
};

// Keeps the latest record of each kind that the update methods were given. The records are
// replaced independently of one another, so at a given moment they may stem from different
// messages.
class CalderPositionProperty : public TemplateList {
  public:
    // Sets the name alone: the message pointers are still null after it, so the decoders have to
    // be attached in a later step.
    explicit CalderPositionProperty(const std::string& name) : TemplateList(name) {}
    static std::shared_ptr<CalderPositionProperty> constructProperty(const std::string& name);

    void addBasicObject(const std::string& name, std::shared_ptr<TBasicObject> object,
                        std::shared_ptr<Permission> permission);
    void addGeoPositionBasicMessage(const std::string& name, std::shared_ptr<GeoPositionBasicMessage> decoder,
                                    std::shared_ptr<Permission> permission);
    void addGeoVelocityBasicMessage(const std::string& name, std::shared_ptr<GeoVelocityBasicMessage> decoder,
                                    std::shared_ptr<Permission> permission);
    void addPositionErrorsBasicMessage(const std::string& name, std::shared_ptr<PositionErrorsBasicMessage> decoder,
                                       std::shared_ptr<Permission> permission);
    void addDilutionOfPrecisionBasicMessage(const std::string& name,
                                            std::shared_ptr<DilutionOfPrecisionBasicMessage> decoder,
                                            std::shared_ptr<Permission> permission);
    void addStatusOfSolutionBasicMessage(const std::string& name, std::shared_ptr<StatusOfSolutionBasicMessage> decoder,
                                         std::shared_ptr<Permission> permission);

    // This and the five update methods below copy the whole record over the previous one. Nothing
    // is merged, so a field left at zero by the sender also overwrites an older value.
    void updateReceiverXyzPosition(const almanac_data::Position::_XYZ& record) { m_xyz = record; }
    void updateReceiverGeoPosition(const almanac_data::Position::_GEO& record) { m_geo = record; }
    void updateReceiverGeoVelocities(const almanac_data::Position::_VEL& record) { m_vel = record; }
    void updateReceiverPositionErrors(const almanac_data::Position::_RMS& record) { m_rms = record; }
    void updateReceiverDilutionOfPrecision(const almanac_data::Position::_DOP& record) { m_dop = record; }
    void updateReceiverStatusOfSolution(const almanac_data::Position::_PI& record) { m_pi = record; }

    using TemplateList::getRapidJson;
    // An override hides the base overloads of the same name, so the using-declaration above is
    // what keeps the other getRapidJson forms callable on this class.
    void getRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    void getPropertyListRapidJson(TDocument& doc, TValue& value, std::uint16_t group) override;
    // There is one solution per receiver and so nothing to index; the length of 0 below has to
    // agree with this answer.
    bool isMergeable() override { return false; }
    int mergeableLength() override { return 0; }

  private:
    // The braces value-initialise each record, so before the first update the fields read as zeros
    // instead of indeterminate memory. A zero therefore does not prove that a message has arrived.
    almanac_data::Position::_XYZ m_xyz{};
    almanac_data::Position::_GEO m_geo{};
    almanac_data::Position::_VEL m_vel{};
    almanac_data::Position::_DOP m_dop{};
    almanac_data::Position::_RMS m_rms{};
    almanac_data::Position::_PI m_pi{};
    // Null in a newly constructed property. There are five message pointers for six records: the
    // XYZ record has no counterpart here.
    std::shared_ptr<GeoPositionBasicMessage> m_geoMessage;
    std::shared_ptr<GeoVelocityBasicMessage> m_velMessage;
    std::shared_ptr<PositionErrorsBasicMessage> m_rmsMessage;
    std::shared_ptr<DilutionOfPrecisionBasicMessage> m_dopMessage;
    std::shared_ptr<StatusOfSolutionBasicMessage> m_piMessage;
};

// Exists for the side effect of its slot, not for output.
class PositionInTimeProperty : public TemplateList {
  public:
    explicit PositionInTimeProperty(const std::string& name) : TemplateList(name) {}
    static std::shared_ptr<PositionInTimeProperty> constructProperty(const std::string& name,
                                                                     const TGeoPositionSlot& slot);
    using TemplateList::getRapidJson;
    // The empty bodies leave the caller's value exactly as it was passed in, and they keep the
    // base class rendering from running for this property.
    void getRapidJson(TDocument&, TValue&, std::uint16_t) override {}
    void getPropertyListRapidJson(TDocument&, TValue&, std::uint16_t) override {}
};

namespace position_property_funcs {
// {"orient", "deg", "min", "sec"} of an angle in radians, seconds to 6 decimals.
void radiansToDegreesJSON(TDocument& doc, TValue& value, const double& radians, bool latitude);
}  // namespace position_property_funcs
