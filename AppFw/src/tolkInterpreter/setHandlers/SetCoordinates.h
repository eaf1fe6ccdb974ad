#pragma once

#include <array>
#include <string>
#include <vector>

#include "tolkInterpreter/TolkType.h"

// Position texts of set values ({W84, N..d..m..s, E...d..m..s, height} and {W84, X, Y, Z}),
// the ARP / L1 phase-centre conversion and the reference antenna leaves.
std::vector<double> convertARPToL1PhaseCenter(double x, double y, double z, double lat, double lon,
                                              double north, double east, double up);
std::vector<double> reverseL1ToARP(double x, double y, double z, double lat, double lon, double north,
                                   double east, double up);

namespace tolk::remote::set {

int FromVLRDMS(const std::string& text, double& degrees);
std::string formatDmsAngle(char letter, int degrees, int minutes, double seconds);
bool validateDatum(const tolk::type& value, int& error);
bool convertAndValidateCoords(const tolk::type& value, double& lat, double& lon, double& height, int& error);
bool validateAndExtractParams(const tolk::type& value, int& error);
bool isBaseMode();
int sendSpmGeodetic1ToMosaic();
bool extractArpOffset(const std::string& line, std::array<double, 3>& enu);
void cacheCurrentAntennaValues();
std::string getAntennaType(const std::string& line);
std::string getAntennaSerialNr(const std::string& line);
std::string getAntennaSetupId(const std::string& line);
std::string normalizeDmsText(const std::string& text, bool latitude);
std::string formatRefArp(const std::string& text);
std::string ConvertTolkToMosaic(const tolk::type& value, int& error);
std::string format_with_sign(double value);
bool isValidGeoXyzToMosaic(double lat, double lon, double height, double x, double y, double z);

std::string SetParRefAntId(const tolk::type& value, int& error);
std::string SetParRefAntSernum(const tolk::type& value, int& error);
std::string SetParRefAntSetup(const tolk::type& value, int& error);
std::string SetParRefAntArpoffs(const tolk::type& value, int& error);
std::string SetParRefAntOffs(const tolk::type& value, int& error);
std::string SetParBtSvcPosGeo(const std::string& key, const tolk::type& value, int& error);

}  // namespace tolk::remote::set
