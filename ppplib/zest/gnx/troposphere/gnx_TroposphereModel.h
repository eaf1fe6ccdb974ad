#pragma once

#include "phx/3d/phx_types.h"

namespace gnx {

// Tropospheric delay = dry zenith delay * dry mapping + wet zenith delay * wet mapping, the mapping
// functions taking the sine of the elevation. Temperatures in degrees Celsius, pressures in hPa,
// humidity in percent at this interface.
class TroposphereModel {
public:
    virtual bool setDayOfYear(int day) = 0;
    virtual bool setWeather(const double& temperature, const double& pressure, const double& humidity) = 0;
    virtual bool setWeatherHeight(const double& height) = 0;
    virtual bool defaultWeather() = 0;
    virtual void initialize(const phx::PosBLH& position) = 0;
    virtual double dryZenithDelay() const = 0;
    virtual double wetZenithDelay() const = 0;
    virtual double dryMappingFunction(const double& s) const = 0;
    virtual double wetMappingFunction(const double& s) const = 0;

    // Slant delay at sine of elevation s.
    double operator()(const double& s) const {
        return dryZenithDelay() * dryMappingFunction(s) + wetZenithDelay() * wetMappingFunction(s);
    }

protected:
    ~TroposphereModel() = default;
};

// Marini continued fraction, normalised so that f(1) = 1.
struct ChainFraction {
    double a = 1.0, b = 1.0, c = 1.0;
    double valueAtOne = 1.6666666666666667;

    void set(double a_, double b_, double c_) {
        a = a_;
        b = b_;
        c = c_;
        valueAtOne = 1.0 + a / (1.0 + b / (1.0 + c));
    }
    double operator()(double s) const { return valueAtOne / (s + a / (s + b / (s + c))); }
};

class TroposphereDelayModel_Base : public TroposphereModel {
public:
    static constexpr int BAD_DOY = -1;

    struct Weather {
        double temperature;  // K
        double pressure;     // hPa
        double humidity;     // relative humidity (%) or water-vapour pressure (hPa), see the models
        bool valid;
        bool useInterpolation;  // sea-level values of the UNB3 tables, reduced to the station height
    };

    bool setDayOfYear(int day) override;
    bool setWeatherHeight(const double& height) override;
    double dryZenithDelay() const override { return dryZenithDelay_; }
    double wetZenithDelay() const override { return wetZenithDelay_; }

    const Weather& weather() const { return weather_; }
    int dayOfYear() const { return dayOfYear_; }
    bool valid() const { return valid_; }

protected:
    TroposphereDelayModel_Base(const Weather& w) : weather_(w) {}
    ~TroposphereDelayModel_Base() = default;

    double dryZenithDelay_ = 0.0;
    double wetZenithDelay_ = 0.0;
    Weather weather_;
    int dayOfYear_ = BAD_DOY;
    bool valid_ = false;
};

// Water-vapour pressure (hPa) from relative humidity (%) at T kelvin.
double waterVapourPressure(double relativeHumidity, double temperatureK);
// UNB3 value at latitude phi (degrees) and day of year from a table's average and amplitude rows.
double nbuInterpolate(const double (&average)[5], const double (&amplitude)[5], double phi, int day);

// UNB3 zenith delays with Niell mapping.
class TroposphereModel_NBU final : public TroposphereDelayModel_Base {
public:
    TroposphereModel_NBU();
    bool setWeather(const double& temperature, const double& pressure, const double& humidity) override;
    bool defaultWeather() override;
    void initialize(const phx::PosBLH& position) override;
    double dryMappingFunction(const double& s) const override;
    double wetMappingFunction(const double& s) const override;

private:
    double evaluateDryZenithDelay(double x) const;
    double evaluateWetZenithDelay(double x) const;

    double beta_ = 0.0;
    double lambda_ = 0.0;
    double gamma_ = 0.0;
    double latitude_ = 0.0;
    double heightKM_ = 0.0;
    ChainFraction dryFraction_;
    ChainFraction wetFraction_;
};

// Goad-Goodman modified Hopfield model with layers from sea level.
class TroposphereModel_GoadGoodman final : public TroposphereDelayModel_Base {
public:
    TroposphereModel_GoadGoodman();
    TroposphereModel_GoadGoodman(double temperature, double pressure, double humidity);
    bool setWeather(const double& temperature, const double& pressure, const double& humidity) override;
    bool defaultWeather() override;
    void initialize(const phx::PosBLH& position) override;
    double dryMappingFunction(const double& s) const override;
    double wetMappingFunction(const double& s) const override;
    static double mappingFunction(double a, double b, double r);

    double dryMapCoeff() const { return dryMapCoeff_; }
    double wetMapCoeff() const { return wetMapCoeff_; }

private:
    void derive();
    double layerMapping(double h, double s) const;

    double dryMapCoeff_ = 0.0;
    double wetMapCoeff_ = 0.0;
};

// Goad-Goodman with the weather measured at a sensor height and the receiver at its own height.
class TroposphereModel_GoadGoodmanHeight final : public TroposphereDelayModel_Base {
public:
    TroposphereModel_GoadGoodmanHeight();
    TroposphereModel_GoadGoodmanHeight(double temperature, double pressure, double humidity);
    bool setWeather(const double& temperature, const double& pressure, const double& humidity) override;
    bool setWeatherHeight(const double& height) override;
    bool defaultWeather() override;
    void initialize(const phx::PosBLH& position) override;
    double dryMappingFunction(const double& s) const override;
    double wetMappingFunction(const double& s) const override;
    static double mappingFunction(double a, double b, double r);

private:
    double layerMapping(double h, double s) const;

    double receiverHeight_ = 0.0;
    double weatherHeight_ = 0.0;
};

// Modified Goad-Goodman in kilometres, weather reduced from a reference height.
class TroposphereModel_ModGoadGoodman final : public TroposphereDelayModel_Base {
public:
    TroposphereModel_ModGoadGoodman();
    bool setWeather(const double& temperature, const double& pressure, const double& humidity) override;
    bool setWeatherHeight(const double& height) override;
    bool defaultWeather() override;
    void initialize(const phx::PosBLH& position) override;
    double dryMappingFunction(const double& s) const override;
    double wetMappingFunction(const double& s) const override;

private:
    double layerMapping(double layerKM, double scale, double s) const;

    double referenceHeight_ = 0.0;
    double dryHeightKM_ = 0.0;
    double wetHeightKM_ = 0.0;
    double heightKM_ = 0.0;
    double radius_ = 0.0;
    double dryScale_ = 1.0;
    double wetScale_ = 1.0;
};

// Niell mapping with a fixed zenith model.
class TroposphereModel_Neill final : public TroposphereDelayModel_Base {
public:
    TroposphereModel_Neill();
    bool setWeather(const double& temperature, const double& pressure, const double& humidity) override;
    bool defaultWeather() override;
    void initialize(const phx::PosBLH& position) override;
    double dryMappingFunction(const double& s) const override;
    double wetMappingFunction(const double& s) const override;

private:
    bool validPosition_ = false;
    phx::PosBLH position_;
    double receiverHeightKM_ = 0.0;
    ChainFraction dryFraction_;
    ChainFraction wetFraction_;
};

}  // namespace gnx
