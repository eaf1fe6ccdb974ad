#pragma once

// Statistics of the outlier tests: error function, normal and non-central chi-square distribution
// functions, chi-square quantiles at fixed normal levels, and a windowed running mean.
namespace rtkmath {

// Row n - 1: n degrees of freedom; column j: level j.
extern const double chi2Quantiles[100][8];

double erf(double x);
double normcdf(double x);
double ncx2cdf(unsigned k, double lambda, double x);
double chi2inv(int n, int level);
double chi2inv(int n, double p);
double chi2level(int level);
void chi2level(double p, int& level, double& fraction);

// Arithmetic mean of the first `window` samples, then an exponential average with gain 1/window.
class Average {
  public:
    explicit Average(int window);
    void clear() {
        value = 0.0;
        count_ = 0;
    }
    operator double() const { return value; }
    Average& operator=(double v) {
        value = v;
        count_ = 1;
        return *this;
    }
    Average& operator<<(double v);
    int count() const { return count_; }

  private:
    double value = 0.0;
    int count_ = 0;
    int window;
};

}  // namespace rtkmath
