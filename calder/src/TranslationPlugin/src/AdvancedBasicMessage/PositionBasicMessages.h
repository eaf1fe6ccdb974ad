// Decoders of the position messages (PO, PG, VG, SG, DP, PI) into the records of the position
// templates, and the display texts of position values.
#pragma once

#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "AdvancedMessageTemplates/almanac_data.h"
#include "BasicMessage/BasicMessage.h"

// Accepts bodies of exactly 30 bytes; a body of another size emits nothing and leaves no trace.
class XyzPositionBasicMessage : public BasicMessage {
  public:
    XyzPositionBasicMessage();
    ~XyzPositionBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    // Slots run inside setValue, and the reference they get ends with that call. The same holds
    // for the signals of the classes below.
    boost::signals2::signal<void(const almanac_data::Position::_XYZ&)> m_signal;
};

// Same size and offsets as the XYZ message, but a separate record type, so slots cannot mix up the
// two.
class GeoPositionBasicMessage : public BasicMessage {
  public:
    GeoPositionBasicMessage();
    ~GeoPositionBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    boost::signals2::signal<void(const almanac_data::Position::_GEO&)> m_signal;
};

// Reads 4-byte floats where the position messages have 8-byte coordinates.
class GeoVelocityBasicMessage : public BasicMessage {
  public:
    GeoVelocityBasicMessage();
    ~GeoVelocityBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    boost::signals2::signal<void(const almanac_data::Position::_VEL&)> m_signal;
};

// Passes on four error values; the solution type in the body does not reach the slots through this
// record.
class PositionErrorsBasicMessage : public BasicMessage {
  public:
    PositionErrorsBasicMessage();
    ~PositionErrorsBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    boost::signals2::signal<void(const almanac_data::Position::_RMS&)> m_signal;
};

// The pdop given to slots is derived from hdop and vdop.
class DilutionOfPrecisionBasicMessage : public BasicMessage {
  public:
    DilutionOfPrecisionBasicMessage();
    ~DilutionOfPrecisionBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    boost::signals2::signal<void(const almanac_data::Position::_DOP&)> m_signal;
};

// Passes the bit field on undecoded; getPositioningTechniquesUsed turns it into texts.
class StatusOfSolutionBasicMessage : public BasicMessage {
  public:
    StatusOfSolutionBasicMessage();
    ~StatusOfSolutionBasicMessage() override = default;
    using BasicMessage::setValue;
    void setValue(std::vector<std::uint8_t>& body) override;
    boost::signals2::signal<void(const almanac_data::Position::_PI&)> m_signal;
};

namespace position_message_funcs {
// degrees is never negative: the sign is only in hemisphere, so both are needed to rebuild the
// angle. Infinite, NaN or huge values give zeros.
void degreesToString(const double& value, const bool& isLatitude, int& degrees, int& minutes, double& seconds,
                     std::string& hemisphere);
void degreesToString(const double& value, const bool& isLatitude, std::string& degrees, std::string& minutes,
                     std::string& seconds, std::string& hemisphere);
// Expects degrees; for radians use radiansToDegreesString.
void degreesToString(const double& value, const bool& isLatitude, std::string& text);
std::string radiansToDegreesString(const double& radians, bool isLatitude);
double roundNumberOfDecimals(const double& value, const int& decimals);
// A code without a text gives an empty string.
std::string solutionTypeToString(almanac_data::ESolutionType type);
// pi.valid must be set, or the list is empty whatever the bits say. The type matters only for bit
// 1.
std::vector<std::string> getPositioningTechniquesUsed(almanac_data::Position::_PI pi, almanac_data::ESolutionType type);
}  // namespace position_message_funcs
