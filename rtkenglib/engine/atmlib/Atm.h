#pragma once

#include <cstdint>

#include "mathlib/3dUtil.h"

// Troposphere and ionosphere models of the RTK engine.

namespace TYPES {
enum TropoType : int {
    Rapoport = 0,
    UNBabc = 1,
};
}  // namespace TYPES

// Atmosphere section of the RTK engine's settings: rover, then base, then both stations.
struct AtmSettings {
    bool meteoModel = false;
    double temperature = 20.0;  // deg C
    double pressure = 1010.0;   // hPa
    double humidity = 50.0;     // % relative humidity
    double refHeight = 0.0;     // m, height of the weather values
    bool meteoModelBase = false;
    double temperatureBase = 20.0;
    double pressureBase = 1010.0;
    double humidityBase = 50.0;
    double refHeightBase = 0.0;
    bool geoidModel = false;
    TYPES::TropoType tropoType = TYPES::Rapoport;
};

// Area-correction gradients of one reference station, parts per million of the distance.
struct FKPParam {
    float N0 = 0.0f;  // north, non-dispersive
    float E0 = 0.0f;  // east, non-dispersive
    float Ni = 0.0f;  // north, ionospheric
    float Ei = 0.0f;  // east, ionospheric
};

namespace ATM {

struct TropoSettings {
    bool meteoModel = false;
    double temperature = 20.0;
    double pressure = 1010.0;
    double humidity = 50.0;
    double refHeight = 0.0;
    bool geoidModel = false;
    TYPES::TropoType tropoType = TYPES::Rapoport;

    void fromRTKSettings(AtmSettings& s);
    void fromRTKSettingsBase(AtmSettings& s);
};

// Legendre terms P_nm(sin lat) cos(m lon) and sin(m lon), n = 0..9, index n(n+1)/2 + m.
class Legendre55 {
  public:
    class Factorial20 {
      public:
        Factorial20();
        double operator[](int i) const { return f[i]; }

      private:
        double f[20];
    };
    static const Factorial20 dfac;

    void init(const Vect3d& llh);
    double aP(int i) const { return m_aP[i]; }
    double bP(int i) const { return m_bP[i]; }

    double m_aP[55] = {};
    double m_bP[55] = {};
};

// pos = llh with the height replaced by the orthometric height (GPT geoid); legendre55 holds llh's terms.
void boehmGeoidHeight(const Vect3d& llh, Vect3d& pos, Legendre55& legendre55);
// GPT sea-level pressure (hPa) and temperature (deg C) for a day count whose annual term has its
// phase origin at day 0; legendre55 holds the station's terms.
void boehm(double doy, double& p0, double& t0, Legendre55& legendre55);

class Tropo {
  public:
    Tropo() = default;

    // Sets the model up for a station (lat, lon in radians, height in m); may be repeated.
    void init(const Vect3d& llh, double doy);
    // Slant delay (m) for the sine of the elevation; 0 at or below the horizon or beyond 19 km.
    double eval(double sinEl) const;
    double evalDry(double sinEl) const;
    double map(double sinEl) const;

    void initRapoport(Vect3d& llh, int advance);
    void initUNBabc(Vect3d& llh, int advance);
    double evalRapoport(double sinEl) const;
    double evalDryRapoport(double sinEl) const;
    double evalUNBabc(double sinEl) const;
    double evalDryUNBabc(double sinEl) const;
    // Rapoport path integral to the layer top h (km): a length in km.
    double map(double sinEl, double h) const;
    double mapDryUNBabc(double sinEl) const;
    double mapWetUNBabc(double sinEl) const;

    TropoSettings set;
    double P = 1010.0;
    double T = 20.0;
    double rho = 50.0;
    double P_h = 1010.0;
    double T_h = 20.0;
    double rho_h = 50.0;
    double fg = 1.002667;
    double e = 11.695;
    double Tk = 293.15;
    double Hd = 42.9958;
    double H0 = 0.0;
    double cosLat = 1.0;
    double Hw = 11.5114;
    double refSea = 4.28351e-6;
    double refH = 0.0;
    double dry = 2.62171e-10;
    double wet = 5.00957e-5;
    double rad = 6378.137;
    int type = TYPES::Rapoport;

  private:
    bool outOfRange(double sinEl) const;
};

// Evaluates a reference station's area-correction gradients at a rover position.
class FKP3 {
  public:
    double EvalIonoFree(Vect3d& LLH, FKPParam& FKP3) const;
    double EvalIono(Vect3d& LLH, double elv, FKPParam& FKP3) const;

    Vect3d* bLLH = nullptr;  // reference station (lat, lon, hgt); not owned
};

// GPS broadcast ionosphere (Klobuchar).
class IonoModel {
  public:
    IonoModel();
    // Delay in seconds on the first GPS band; NEU is the direction to the satellite (north, east used).
    double getIonoDelay(double dTime, float elv, Vect3d& NEU, Vect3d& LLH) const;

    uint32_t tow;
    uint32_t wn;
    float alpha[4];
    float beta[4];
};

}  // namespace ATM
