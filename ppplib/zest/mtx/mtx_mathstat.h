#pragma once

// Error function, normal and chi-square distributions (series and closed-form approximations),
// chi-square quantiles at fixed sigma levels, the wrapped normal ratio and a small random generator.

namespace mtx::mathstat {

struct Distribution {
    double pdf;
    double cdf;
};

inline constexpr int chi2invLevelsNumber = 8;
inline constexpr int chi2invDefaultLevel = 1;
inline constexpr int chi2maxDeg = 100;
// Two-sided probabilities of +-0.1, 0.25, 0.5, 1, 2, 3, 4 and 5 sigma, to 8 significant decimals.
inline constexpr double chi2levels[chi2invLevelsNumber] = {0.07965567, 0.19741265, 0.38292492, 0.68268949,
                                                           0.95449974, 0.9973002,  0.99993666, 0.99999943};
extern const double chi2values[chi2maxDeg][chi2invLevelsNumber];

double erf(double x);
double normcdf(double x);
double norminv(double q);
double wnormpdfRatio_(double x, double s);

double chi2cdf_WilsonHilferty(unsigned degreesOfFreedom, double arg, double noncentrality);
double chi2inv_WilsonHilferty(unsigned degreesOfFreedom, double q, double noncentrality);
double chi2cdf_Patnaik(unsigned degreesOfFreedom, double arg, double noncentrality);
double h_WG_(double z);
double h_WG(double z);
double chi2cdf_WienerGerm(unsigned degreesOfFreedom, double arg, double noncentrality);
double chi2cdf_approx(unsigned degreesOfFreedom, double arg, double noncentrality);
Distribution chi2distribution(unsigned degreesOfFreedom, double arg, double noncentrality, double eps);
double chi2cdf(unsigned degreesOfFreedom, double arg, double noncentrality);
double chi2inv_approx(unsigned degreesOfFreedom, double q, double noncentrality);

double chi2inv(int nDeg, double level);
double chi2inv(int nDeg, int level);
double chi2level(int ord);
void chi2level(double level, int& ord, double& frac);

// One shared, unsynchronised sequence: for one thread at a time.
double randu();
double randn();

}  // namespace mtx::mathstat
