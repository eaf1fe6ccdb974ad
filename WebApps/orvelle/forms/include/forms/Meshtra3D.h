#pragma once

#include <string>

#include "forms/Base.h"

namespace orvelle::forms {

class Meshtra3DConfig : public Base {
  public:
    Meshtra3DConfig();
    framework::Checkbox enabled;
    framework::Submit save;
};

// One connection channel of the cloud platform's agent; `channel` names its save button.
class Meshtra3D : public Base {
  public:
    explicit Meshtra3D(const std::string& channel);
    void SetState(bool enabled);
    framework::Text server;
    framework::Numeric port;
    framework::Submit save;
};

}  // namespace orvelle::forms
