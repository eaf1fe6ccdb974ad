#pragma once

#include "phx/3d/phx_types.h"

namespace gnx {

// Mean of the WGS-84 semi-axes: the sphere of the thin-shell ionosphere.
inline constexpr double R_E = 6367444.6571;

// A thin spherical ionosphere shell at H_I above the sphere.
class SphericSimpleIonoLayer {
public:
    SphericSimpleIonoLayer();
    explicit SphericSimpleIonoLayer(double height);

    // Where the path from receiver to satellite crosses the shell, and the slant factor 1 / cos z'
    // there. The receiver must lie inside the shell.
    void getPierce(const phx::PosXYZ& receiver, const phx::PosXYZ& satellite, phx::PosXYZ& pierce,
                   double& factor) const;
    // The same along a unit direction from the receiver.
    void getPierceInDirection(const phx::PosXYZ& receiver, const phx::VecXYZ& direction, phx::PosXYZ& pierce,
                              double& factor) const;
    void operator()(const phx::PosXYZ& receiver, const phx::PosXYZ& satellite, phx::PosXYZ& pierce,
                    double& factor) const {
        getPierce(receiver, satellite, pierce, factor);
    }

    double H_I;
};

}  // namespace gnx
