#pragma once

#include <string>

namespace zek::bluetooth {

// A latitude or longitude item of a position setting ("N55d45m12.3456s"), in radians; 0 with an
// error line when the hemisphere letter or the degrees are missing.
double wgs84dmsToRad(const std::string& text);

// A position setting "{W84,<lat>,<lon>,<height>}" (or WGS84): true, with the position in
// radians and metres, when it has at least four items and names the datum; the outputs are
// untouched otherwise. A height that cannot be read is 0.
bool parseGeoPosition(const std::string& text, double& latitude, double& longitude, double& height);

}  // namespace zek::bluetooth
