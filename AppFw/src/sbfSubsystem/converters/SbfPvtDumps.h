#pragma once

#include <sstream>
#include <string>

#include <Poco/Logger.h>

#include "sbf/Sbf.h"
#include "sbfSubsystem/converters/SbfBlockLines.h"

// Debug dumps shared by the converters of the PVT blocks (Cartesian and geodetic layouts agree
// field for field), one field a line.
namespace sbfdump {

// TOW, WNc, Mode and its parts, Error.
void head(std::ostringstream& out, const sbf::BlockView& b);
// Head and the PVT fields; `geodetic` names them Lat/Lon/Alt/Vn/Ve/Vu instead of X/Y/Z/Vx/Vy/Vz.
std::string pvt(const sbf::BlockView& b, bool geodetic);
// The second dump of revisions 1 and 2; empty for another revision.
std::string pvtRevision(const sbf::BlockView& b, unsigned revision);
// The revision lines of a PVT block ("PVT Cartesian v2 Revision 1" at trace, the second dump at
// debug), or "<className>::convertSbfBlock - Unknown PVT Geodetic! NOT HANDLED PROPERLY!" at error
// once a stretch.
void logRevision(Poco::Logger& logger, SbfBlockLines& lines, const sbf::BlockView& b, bool geodetic,
                 const std::string& className);
// "DOP_2_0_t {" with the header and every DOP field.
std::string dop(const sbf::BlockView& b);
// Head and ten covariance floats from offset 16, in the order of `offsets` (relative to 16).
std::string covariance(const sbf::BlockView& b, const char* const labels[10], const int offsets[10], const char* unit);

}  // namespace sbfdump
