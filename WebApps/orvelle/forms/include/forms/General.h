#pragma once

#include "forms/Base.h"

namespace orvelle::forms {

// The general page's device name and language.
class General : public Base {
  public:
    General();
    framework::Text device_name;
    framework::Select language;
    framework::Submit save;
};

}  // namespace orvelle::forms
