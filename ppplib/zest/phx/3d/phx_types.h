/*
 * Gives each coordinate system its own type, so that overload resolution picks the conversion and
 * passing one system for another does not compile. A tag struct supplies the component names, and
 * the Pos3d and Vec3d templates derive from it to tell points from displacements.
 */
#pragma once

// Typed three-component records of positions and directions. Each component has several names.
namespace phx {

// The names within a union share one double, so the record stays three doubles long.
struct XYZ {
    union { double x; double _1; };
    union { double y; double _2; };
    union { double z; double _3; };
};
struct ENU {
    union { double e; double east; };
    union { double n; double north; };
    union { double u; double up; };
};
struct BLH {
    union { double b; double lat; double latitude; };
    union { double l; double lon; double longitude; };
    union { double h; double hgt; double height; };
};
// Here b is the geocentric angle atan(z / p), whereas b in BLH is measured by the ellipsoid
// normal.
struct SPH {
    union { double b; double lat; double latitude; };
    union { double l; double lon; double longitude; };
    union { double r; double radius; };
};
// Azimuth counts from east towards north: az = atan2(north, east).
struct DEA {
    union { double dist; double distance; };
    union { double el; double elevation; };
    union { double az; double azimuth; };
};

template <class Tag>
struct Pos3d : Tag {
    // Each inner brace initialises the first member of one union, so a tag must remain an
    // aggregate without constructors of its own.
    constexpr Pos3d() : Tag{{0.0}, {0.0}, {0.0}} {}
    constexpr Pos3d(double a1, double a2, double a3) : Tag{{a1}, {a2}, {a3}} {}
};
template <class Tag>
struct Vec3d : Tag {
    constexpr Vec3d() : Tag{{0.0}, {0.0}, {0.0}} {}
    // Arguments follow the tag's declaration order, so a VecDEA takes distance, elevation,
    // azimuth.
    constexpr Vec3d(double a1, double a2, double a3) : Tag{{a1}, {a2}, {a3}} {}
};

using PosXYZ = Pos3d<XYZ>;
using PosBLH = Pos3d<BLH>;
using PosSPH = Pos3d<SPH>;
using VecXYZ = Vec3d<XYZ>;
using VecENU = Vec3d<ENU>;
using VecDEA = Vec3d<DEA>;

template <class From, class To>
struct Axes3d;
// The east, north and up unit vectors of a place, in XYZ.
template <>
struct Axes3d<XYZ, ENU> {
    VecXYZ east, north, up;
};

template <class From, class To>
struct Affine3d;
template <>
struct Affine3d<XYZ, ENU> {
    PosXYZ origin;
    Axes3d<XYZ, ENU> axes;
};

// Ellipsoid constants of WGS-84.
struct WGS84 {
    // The constants depend on each other and must change together: c = a^2 / b, ome2 = 1 - e2 and
    // ce2 = e2 / (1 - e2).
    static constexpr double a = 6378137.0;
    static constexpr double b = 6356752.3142;
    static constexpr double f = 0.0033528106718309896;
    static constexpr double c = 6399593.625803977;
    static constexpr double e = 0.081819190842622;
    static constexpr double e2 = 0.00669437999014;
    static constexpr double ome2 = 0.99330562000987;
    static constexpr double ce2 = 0.0067394967422751;
};

inline double dot(const XYZ& a, const XYZ& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace phx
