#pragma once

#include "mathlib/3dUtil.h"

// Troposphere models of the PPP engine: hydrostatic and wet zenith delays, each times a mapping function
// of the sine of the elevation (x). Positions are geodetic: latitude, longitude (radians), height (m).
namespace mmtp {

// Seasonal, latitude-banded standard atmosphere (UNB3) with the Niell mapping coefficients. kind: 0 or 1
// pressure (and any value outside 2..11), 2 temperature, 3 water-vapour pressure, 4 lapse rate, 5 water-
// vapour decrease factor, 6..8 Niell hydrostatic a, b, c, 9..11 Niell wet a, b, c (averages only).
double nbuInterpolate(int dayOfYear, int kind, double latitudeDeg);

// x + a / (x + b / (x + c))
double continuedFraction(double x, double a, double b, double c);

struct ChainFraction {
    double a = 1.0, b = 1.0, c = 1.0, valueAtOne = 5.0 / 3.0;
    void set(double a_, double b_, double c_);
    double map(double x) const { return valueAtOne / continuedFraction(x, a, b, c); }
};

class TroposphereDelayModel {
  public:
    struct Weather {
        bool valid = false;
        bool useInterpolation = false;
        double temperature = 0.0;
        double pressure = 0.0;
        double humidity = 0.0;
    };

    // Virtual so that an owner may delete any model through this interface.
    virtual ~TroposphereDelayModel() = default;

    virtual bool setDayOfYear(int d);
    virtual bool setWeather(double const& t, double const& p, double const& h);
    virtual bool setWeatherHeight(double const& h);
    virtual bool setWeather();
    virtual void initialize(Vect3d const& position) = 0;
    virtual double dryZenithDelay() const { return dryZenithDelay_; }
    virtual double wetZenithDelay() const { return wetZenithDelay_; }
    virtual double operator()(double const& x) const;
    virtual double dryMappingFunction(double const& x) const = 0;
    virtual double wetMappingFunction(double const& x) const = 0;

    bool valid() const { return valid_; }
    Weather const& weather() const { return weather_; }

  protected:
    TroposphereDelayModel() = default;
    void storePosition(Vect3d const& position);
    double latitudeDeg() const { return position_[0] * 57.295779513; }

    bool valid_ = false;
    int dayOfYear_ = 0;
    bool dayOfYearValid_ = false;
    Weather weather_;
    double position_[3] = {0.0, 0.0, 0.0};
    bool validPosition_ = false;
    double dryZenithDelay_ = 0.0;
    double wetZenithDelay_ = 0.0;
};

// UNB3: Saastamoinen-type zenith delays from the table's sea-level weather reduced to the station height,
// Niell mapping functions.
class NBUTroposphereModel : public TroposphereDelayModel {
  public:
    NBUTroposphereModel();
    bool setWeather(double const& t, double const& p, double const& h) override;
    bool setWeather() override;
    void initialize(Vect3d const& position) override;
    double dryMappingFunction(double const& x) const override;
    double wetMappingFunction(double const& x) const override;

    double evaluateDryZenithDelay(double const& l) const;
    double evaluateWetZenithDelay(double const& l) const;

  protected:
    double beta_ = 0.0;
    double lambda_ = 0.0;
    double gamma_ = 0.0;
    ChainFraction dryFraction_;
    ChainFraction wetFraction_;
};

// Niell mapping functions with fixed a-priori zenith delays of the height; the weather operations are those
// of the NBU model.
class NeillTroposphereModel : public NBUTroposphereModel {
  public:
    void initialize(Vect3d const& position) override;
    double dryMappingFunction(double const& x) const override;
    double wetMappingFunction(double const& x) const override;

  protected:
    double receiverHeightKM_ = 0.0;
};

// Modified Hopfield (Goad and Goodman): the delay as a nine-term series in the path length to the top of
// the dry and wet layers. Weather as sea-level values.
class GoadGoodmanTroposphereModel : public TroposphereDelayModel {
  public:
    GoadGoodmanTroposphereModel();
    GoadGoodmanTroposphereModel(double t, double p, double h);
    bool setWeather(double const& t, double const& p, double const& h) override;
    bool setWeather() override { return setWeather(20.0, 980.0, 50.0); }
    void initialize(Vect3d const& position) override;
    double dryMappingFunction(double const& x) const override;
    double wetMappingFunction(double const& x) const override;

    // Sum of alpha_k r^k / k, k = 1..9, for the layer coefficients a and b.
    static double mappingFunction(double a, double b, double r);
    double dryMapCoeff() const { return dryMapCoeff_; }
    double wetMapCoeff() const { return wetMapCoeff_; }

  protected:
    void computeDelays();
    double layerMapping(double x, double top, double divisor) const;

    double dryMapCoeff_ = 0.0;
    double wetMapCoeff_ = 0.0;
};

// Goad-Goodman with the weather measured at a sensor height and reduced to the receiver.
class GoadGoodmanHeightTroposphereModel : public TroposphereDelayModel {
  public:
    GoadGoodmanHeightTroposphereModel();
    GoadGoodmanHeightTroposphereModel(double t, double p, double h);
    using TroposphereDelayModel::setWeather;
    bool setWeather() override { return TroposphereDelayModel::setWeather(20.0, 980.0, 50.0); }
    bool setWeatherHeight(double const& h) override {
        weatherHeight_ = h;
        return true;
    }
    void initialize(Vect3d const& position) override;
    double dryMappingFunction(double const& x) const override { return mapping(x, true); }
    double wetMappingFunction(double const& x) const override { return mapping(x, false); }

  protected:
    double mapping(double x, bool dry) const;

    double receiverHeight_ = 0.0;
    double weatherHeight_ = 0.0;
};

// Goad-Goodman in kilometres with a weather reference height and its own path formula.
class ModGoadGoodmanTroposphereModel : public TroposphereDelayModel {
  public:
    ModGoadGoodmanTroposphereModel();
    ModGoadGoodmanTroposphereModel(double t, double p, double h);
    using TroposphereDelayModel::setWeather;
    bool setWeather() override;
    bool setWeatherHeight(double const& h) override {
        referenceHeight_ = h;
        return true;
    }
    void initialize(Vect3d const& position) override;
    double dryMappingFunction(double const& x) const override { return mapping(x, dryHeightKM_); }
    double wetMappingFunction(double const& x) const override { return mapping(x, wetHeightKM_); }

  protected:
    double mapping(double x, double top) const;

    double referenceHeight_ = 0.0;
    double dryHeightKM_ = 0.0;
    double wetHeightKM_ = 0.0;
    double heightKM_ = 0.0;
    double radius_ = 6378.137;
};

// GPT weather and geoid, GMF mapping, Saastamoinen hydrostatic delay and a wet delay from the humidity.
// The temperature of the weather is kept in degrees Celsius.
class GPTModel : public TroposphereDelayModel {
  public:
    GPTModel();
    void initialize(Vect3d const& position) override;
    void updateGTMCoeff();
    double dryZenithDelay() const override;
    double wetZenithDelay() const override;
    double operator()(double const& x) const override;
    double dryMappingFunction(double const& x) const override;
    double wetMappingFunction(double const& x) const override;

    double undulation() const { return undulation_; }
    double ah() const { return ah_; }
    double aw() const { return aw_; }
    double ch() const { return ch_; }
    double const* lastPosition() const { return lastPosition_; }
    double const* aP() const { return aP_; }

  private:
    double undulation_ = 0.0;
    double lastPosition_[3] = {6378137.0, 0.0, 0.0};
    double aP_[55] = {};
    double bP_[55] = {};
    double aw_ = 0.0;
    double ah_ = 0.0;
    double ch_ = 0.0;
    bool coefficientsValid_ = false;
};

}  // namespace mmtp
