/*
 * Intersects a ray from the receiver with a sphere of radius R_E + H_I about the coordinate
 * origin. Both methods solve |receiver + k * ray| = R for the positive k and derive the slant
 * factor from the same square root.
 */
#include "gnx/ionosphere/IonoLayer.h"

#include <cmath>

namespace gnx {

// 450 km, the shell height of the broadcast and most global ionosphere products.
SphericSimpleIonoLayer::SphericSimpleIonoLayer() : H_I(450e3) {}
SphericSimpleIonoLayer::SphericSimpleIonoLayer(double height) : H_I(height) {}

void SphericSimpleIonoLayer::getPierce(const phx::PosXYZ& receiver, const phx::PosXYZ& satellite,
                                       phx::PosXYZ& pierce, double& factor) const {
    // Everything is scaled by the distance f, so k is the fraction of the way to the satellite.
    // With the satellite overhead cz is 1, q equals rf, k is (R - h) / f and the factor is 1. The
    // receiver must differ from both the origin and the satellite, or a division by zero follows.
    const double R = R_E + H_I;
    const double dx = satellite.x - receiver.x, dy = satellite.y - receiver.y, dz = satellite.z - receiver.z;
    const double f = std::sqrt(dx * dx + dy * dy + dz * dz);
    const double h = std::sqrt(phx::dot(receiver, receiver));
    const double cz = (receiver.x * dx + receiver.y * dy + receiver.z * dz) / (f * h);
    const double rf = R / f, hf = h / f;
    const double q = std::sqrt(rf * rf - (1.0 - cz * cz) * hf * hf);
    const double k = q - hf * cz;
    pierce = phx::PosXYZ(receiver.x + k * dx, receiver.y + k * dy, receiver.z + k * dz);
    factor = rf / q;
}

void SphericSimpleIonoLayer::getPierceInDirection(const phx::PosXYZ& receiver, const phx::VecXYZ& direction,
                                                  phx::PosXYZ& pierce, double& factor) const {
    const double R = R_E + H_I;
    const double h = std::sqrt(phx::dot(receiver, receiver));
    const double cz = phx::dot(direction, receiver) / h;
    const double hr = h / R;
    // This is cos z' at the shell. For cz = 0, h = R_E and a 450 km shell, hr is about 0.934 and o
    // about 0.357, a factor near 2.80. The direction is not normalised here; a length other than 1
    // would falsify cz and k, which is in metres.
    const double o = std::sqrt(1.0 - (1.0 - cz * cz) * hr * hr);
    const double k = (o - cz * hr) * R;
    pierce = phx::PosXYZ(receiver.x + k * direction.x, receiver.y + k * direction.y, receiver.z + k * direction.z);
    factor = 1.0 / o;
}

}  // namespace gnx
