#pragma once

#include <string>

#include "tolkInterpreter/TolkType.h"

// Set leaves of the laser height aid: its settings below /par/pos/pd/nbeam/ and its reference
// positions below /par/ref/nbeam/. Each writes the configuration first, then the aid's record.
namespace tolk::remote::set {

// `rest` is the path after "pd/nbeam/"; an unbound path answers 3.
std::string SetParPosPdNbeam(const std::string& rest, const tolk::type& value, int& error);
// `rest` is the path after "nbeam/"; an unbound path answers 3.
std::string SetParRefNbeam(const std::string& rest, const tolk::type& value, int& error);

std::string SetParPosPdNbeamMode(const tolk::type& value, int& error);
std::string SetParPosPdNbeamId(const tolk::type& value, int& error);
std::string SetParPosPdNbeamBridging(const tolk::type& value, int& error);
std::string SetParPosPdNbeamSensid(const tolk::type& value, int& error);
std::string SetParPosPdNbeamList(const tolk::type& value, int& error);
std::string SetParPosPdNbeamList(unsigned entry, const tolk::type& value, int& error);
std::string SetParPosPdNbeamWait(const tolk::type& value, int& error);
std::string SetParPosPdNbeamAngles(const tolk::type& value, int& error);
std::string SetParPosPdNbeamRollpitchyaw(const tolk::type& value, int& error);
std::string SetParPosPdNbeamClbRun(const tolk::type& value, int& error);
std::string SetParPosPdNbeamClbReset(const tolk::type& value, int& error);
std::string SetParPosPdNbeamClbStart(unsigned site, const tolk::type& value, int& error);
std::string SetParPosPdNbeamClbSigma(unsigned site, const tolk::type& value, int& error);

std::string SetParRefNbeamCur(const tolk::type& value, int& error);
std::string SetParRefNbeamGeoFix(unsigned id, const tolk::type& value, int& error);
std::string SetParRefNbeamXyzFix(unsigned id, const tolk::type& value, int& error);
std::string SetParRefNbeamSiteGeo(unsigned id, unsigned site, const tolk::type& value, int& error);
std::string SetParRefNbeamSiteXyz(unsigned id, unsigned site, const tolk::type& value, int& error);

}  // namespace tolk::remote::set
