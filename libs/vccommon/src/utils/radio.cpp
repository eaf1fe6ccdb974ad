#include "utils/radio.h"

#include <set>

namespace vccommon::radio {
namespace {

const std::set<std::string> kSatel{"SATELTR4", "SATELTR489"};
const std::set<std::string> kAlinco{"XE9030P", "XE9030EP"};
const std::set<std::string> kPavrin{"PavrinUHF", "PavrinHF"};

}  // namespace

bool isSatel(const std::string& model) { return kSatel.count(model) != 0; }
bool isAlinco(const std::string& model) { return kAlinco.count(model) != 0; }
bool isPavrin(const std::string& model) { return kPavrin.count(model) != 0; }

}  // namespace vccommon::radio
