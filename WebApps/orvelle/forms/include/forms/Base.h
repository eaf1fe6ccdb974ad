#pragma once

#include "framework/Widgets.h"

namespace orvelle::forms {

// Every page form: all widgets are checked, each failing one marked with "cppcms_error_msg".
class Base : public framework::Form {
  public:
    ~Base() override = default;
    bool validate() override;
};

}  // namespace orvelle::forms
