#pragma once

#include <cstdint>
#include <string>

#include "data/Base.h"
#include "forms/Meshtra3D.h"

namespace orvelle::data {

class Meshtra3D : public BaseTabbed {
  public:
    forms::Meshtra3DConfig config_form;
    forms::Meshtra3D mesh_form{"mesh"};
    forms::Meshtra3D cellular_form{"cellular"};
    forms::Meshtra3D openvpn_form{"openvpn"};
    std::int32_t refresh_interval = 1000;
    std::string status_url;
};

}  // namespace orvelle::data
