#pragma once

#include <functional>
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
int setBLH(ConfigUtil& cfg, const std::string& key, const double* blh, bool save = true);
int setXYZ(ConfigUtil& cfg, const std::string& key, const double* xyz, bool save = true);
int setListBrackets(ConfigUtil& cfg, const std::string& key, const std::vector<tolk::type>& list,
                    bool save = true);
// Exactly `count` brace-enclosed items of a key, each as a text.
int getListBrackets(ConfigUtil& cfg, const std::string& key, std::vector<tolk::type>& list, unsigned count);
// Exactly `count` numbers (integers or reals).
int getListReal(const std::vector<tolk::type>& list, double* out, unsigned count);
// Element i under key._<first + i>; stops at the first refused write (7).
int setList(ConfigUtil& cfg, const std::string& key, const std::vector<tolk::type>& list, unsigned first);
// Enumerated settings keep their words in the key's "set" attribute, separated by "|": 3 without
// words, 5 for a value or index that is not one of them.
int getEnum(ConfigUtil& cfg, const std::string& key, const tolk::type& value, unsigned& index);
int setEnum(ConfigUtil& cfg, const std::string& key, const unsigned& index);
// The laser height aid's transmitter in use now (0 to 3; 0 without the aid's engine, whose
// owner registers where it is read).
unsigned getAid();
void setAidSource(std::function<unsigned()> source);

namespace ldrppc {
bool readAngle(const char* text, double& degrees, const char* hemispheres);
bool readFixedAngle(const char* text, double& degrees, const char* hemispheres);
bool readLat(const std::string& text, double& radians);
bool readLon(const std::string& text, double& radians);
void buildLatLon(bool isLon, double radians, tolk::type& out);
int getEnumValues(ConfigUtil& cfg, const std::string& key, std::vector<std::string>& names);
}  // namespace ldrppc

}  // namespace nbeam
