#pragma once

#include <string>
#include <vector>

#include "tolkInterpreter/TolkType.h"

class ConfigUtil;

// Position values as the laser height aid and the automatic base keep them: {W84, latitude,
// longitude, height} and {W84, X, Y, Z}, read from TOLK lists and stored as braced texts.
// Results are TOLK error numbers: 0, 5 out of range, 6 empty list, 7 malformed or not stored.
namespace nbeam {

int getDouble(const std::string& text, double& out, double lo, double hi);
int getBLH(const std::vector<tolk::type>& list, double* blh);
int getBLH(const std::vector<tolk::type>& list, double* blh, double heightLimit);
int getXYZ(const std::vector<tolk::type>& list, double* xyz);
int getBLH(const double* blh, std::vector<tolk::type>& list);
int getXYZ(const double* xyz, std::vector<tolk::type>& list);
int setBLH(ConfigUtil& cfg, const std::string& key, const double* blh);
int setXYZ(ConfigUtil& cfg, const std::string& key, const double* xyz);
int setListBrackets(ConfigUtil& cfg, const std::string& key, const std::vector<tolk::type>& list);

namespace ldrppc {
bool readAngle(const char* text, double& degrees, const char* hemispheres);
bool readFixedAngle(const char* text, double& degrees, const char* hemispheres);
bool readLat(const std::string& text, double& radians);
bool readLon(const std::string& text, double& radians);
void buildLatLon(bool isLon, double radians, tolk::type& out);
}  // namespace ldrppc

}  // namespace nbeam
