#pragma once

#include "forms/Base.h"

namespace orvelle::forms {

// A flattened-device-tree package of at most 300 MiB.
class Firmware : public Base {
  public:
    static constexpr std::size_t kMaximumSize = 314572800;
    Firmware();
    framework::File file;
    framework::Submit load;
};

}  // namespace orvelle::forms
