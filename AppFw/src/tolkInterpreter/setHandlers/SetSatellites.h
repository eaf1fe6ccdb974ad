#pragma once

#include <string>

#include "tolkInterpreter/TolkType.h"

// Satellite tracking ("sst") and usage ("ssu") commands, one satellite or a whole system/list.
namespace tolk::remote::set {

int SetSatelliteTracking(const std::string& number, int first, int count, char letter, int offset, bool on);
int SetSatelliteTrackingMulti(const tolk::type& value, const std::string& system, int count,
                              const std::string& letter, unsigned offset);
int SetSatelliteUsage(const std::string& number, int first, int count, char letter, int offset, bool on);
int SetSatelliteUsageMulti(const tolk::type& value, const std::string& system, int count,
                           const std::string& letter, unsigned offset);

// Whole-list and one-satellite usage leaves of /par/pos.
std::string SetParPosGpsSat(const tolk::type& value, int& error);
std::string SetParPosGalileoSat(const tolk::type& value, int& error);
std::string SetParPosQzssSat(const tolk::type& value, int& error);
std::string SetParPosSbasSat(const tolk::type& value, int& error);
std::string SetParPosBeidouMeoSat(const tolk::type& value, int& error);
std::string SetParPosBeidouGeoSat(const tolk::type& value, int& error);

// Whether a navigation-system switch reads on (a missing key reads off).
bool CheckNavsys(const std::string& key);

}  // namespace tolk::remote::set
