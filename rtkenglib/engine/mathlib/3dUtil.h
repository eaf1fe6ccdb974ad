#pragma once

// Three-component double vector of the RTK library: ECEF coordinates, geodetic latitude/longitude/height,
// local north/east/up offsets and range/elevation/azimuth triples, with the WGS-84 conversions.

class Vect3d {
  public:
    // Each component has the names of its uses; all names of one position are the same double.
    union {
        double x;
        double n;
        double lat;
        double rho;
    };
    union {
        double y;
        double e;
        double lon;
        double elv;
    };
    union {
        double z;
        double u;
        double hgt;
        double azi;
    };

    Vect3d() : x(0.0), y(0.0), z(0.0) {}
    Vect3d(double a, double b, double c) : x(a), y(b), z(c) {}
    explicit Vect3d(const double* p) : x(p[0]), y(p[1]), z(p[2]) {}
    Vect3d(const Vect3d& v) = default;

    void set(double a, double b, double c) {
        x = a;
        y = b;
        z = c;
    }

    double& operator[](int i) { return (&x)[i]; }
    const double& operator[](int i) const { return (&x)[i]; }
    operator double*() { return &x; }
    operator const double*() const { return &x; }

    Vect3d& operator=(const Vect3d& v) = default;
    Vect3d& operator=(const double* p) {
        x = p[0];
        y = p[1];
        z = p[2];
        return *this;
    }

    Vect3d& operator+=(const Vect3d& v) {
        x += v.x;
        y += v.y;
        z += v.z;
        return *this;
    }
    Vect3d& operator-=(const Vect3d& v) {
        x -= v.x;
        y -= v.y;
        z -= v.z;
        return *this;
    }
    Vect3d& operator*=(double s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Vect3d& operator/=(double s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }

    Vect3d operator+(const Vect3d& v) const { return Vect3d(x + v.x, y + v.y, z + v.z); }
    Vect3d operator-(const Vect3d& v) const { return Vect3d(x - v.x, y - v.y, z - v.z); }
    Vect3d operator-() const { return Vect3d(-x, -y, -z); }
    double operator*(const Vect3d& v) const { return x * v.x + y * v.y + z * v.z; }
    Vect3d operator*(double s) const { return Vect3d(x * s, y * s, z * s); }
    Vect3d operator/(double s) const { return Vect3d(x / s, y / s, z / s); }

    Vect3d operator^(const Vect3d& v) const;  // cross product
    double normInf() const;
    double norm2() const;

    // ECEF (m) to (lat, lon, hgt); false (and out zero) when the iteration does not converge.
    bool xyzllh(Vect3d& out) const;
    // (lat, lon, hgt) to ECEF (m).
    void llhxyz(Vect3d& out) const;
    void cart2sph(Vect3d& out) const;
    // Local offset to (horizontal distance, elevation, azimuth in [0, 2pi)).
    void enurea(Vect3d& out) const;

    Vect3d rotate(double angle, int axis) const;
    Vect3d rotate(double c, double s, int axis) const;
    Vect3d rotate(double angle, const Vect3d& k) const;
    Vect3d rotate(double c, double s, const Vect3d& k) const;

    // Local-level rotation of this (lat, lon): row i gives ECEF component i from (north, east, up).
    void llhneu(Vect3d R[3]) const;
    void neudxyz(const Vect3d R[3], Vect3d& out) const;
    Vect3d neudxyz(Vect3d neu) const;
    void dxyzrea(const Vect3d R[3], Vect3d& out) const;
    void xyzrea(const Vect3d& d, Vect3d& out) const;
    void deltaVel(double a, double b, double alpha, double beta, double c, Vect3d& out) const;
};

inline Vect3d operator*(double s, const Vect3d& v) {
    return v * s;
}
