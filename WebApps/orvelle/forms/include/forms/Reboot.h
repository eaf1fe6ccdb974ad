#pragma once

#include "forms/Base.h"

namespace orvelle::forms {

// One unnamed button: the wait page's script finds it as "_1".
class Reboot : public Base {
  public:
    Reboot();
    framework::Submit reboot;
};

}  // namespace orvelle::forms
