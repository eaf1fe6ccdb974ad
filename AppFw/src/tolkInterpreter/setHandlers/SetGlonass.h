#pragma once

#include <string>
#include <vector>

#include "tolkInterpreter/TolkType.h"

namespace tolk::remote::set {

int EnableGlonassLockUsage();
int EnableGlonassSatelliteUsage();
// A usage command whose second reply line updates the data cache; 1 when it has none.
int SendMosaicSSU(const std::string& command, std::vector<std::string>& replies);

std::string SetParLockGloSat(const tolk::type& value, int& error);
std::string SetParLockGloSatX(const tolk::type& value, const std::string& slot, int& error);
std::string SetParLockGloFcn(const tolk::type& value, int& error);
std::string SetParLockGloFcnX(const tolk::type& value, const std::string& channel, int& error);
std::string SetParPosGloSat(const tolk::type& value, int& error);
std::string SetParPosGloSatX(const tolk::type& value, const std::string& slot, int& error);
std::string SetParPosGloFcn(const tolk::type& value, int& error);
std::string SetParPosGloFcnX(const tolk::type& value, const std::string& channel, int& error);

}  // namespace tolk::remote::set
