#pragma once

#include <string>

#include "framework/Widgets.h"

namespace orvelle::widgets {

// A dotted IPv4 address text.
class IpAddress : public framework::RegexField {
  public:
    IpAddress();
    ~IpAddress() override = default;
    // The pattern, with or without the empty text allowed; each built once per process.
    static const std::string& RegexString(bool allowEmpty);
    void SetAllowEmpty(bool allowEmpty);
    bool allow_empty = false;
};

}  // namespace orvelle::widgets
