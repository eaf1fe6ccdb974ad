#pragma once

#include "forms/Base.h"

namespace orvelle::forms {

// The board's assembly serial number: the current one shown read-only, the new one 10 to 30 long.
class AssemblySerialN : public Base {
  public:
    AssemblySerialN();
    framework::Text current;
    framework::Text next;
    framework::Submit button;
};

}  // namespace orvelle::forms
