#include "widgets/IpAddress.h"

namespace orvelle::widgets {

const std::string& IpAddress::RegexString(bool allowEmpty) {
    static const std::string strict =
        "^(([0-9]|[0-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])\\.){3}([0-9]|[0-9][0-9]|1[0-9][0-9]|2[0-4][0-9]|25[0-5])$";
    static const std::string empty = "(" + strict + "|^$)";
    return allowEmpty ? empty : strict;
}

IpAddress::IpAddress() : framework::RegexField(RegexString(false)) {}

void IpAddress::SetAllowEmpty(bool allowEmpty) {
    regex(RegexString(allowEmpty));
    allow_empty = allowEmpty;
}

}  // namespace orvelle::widgets
