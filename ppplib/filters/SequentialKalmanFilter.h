#pragma once

#include "mathlib/Matrix.h"

// Covariance-form Kalman filter that takes measurements one scalar at a time. Each scalar is evaluated
// (innovation, weight, gain vector), passed through an exchangeable anomaly check and then applied, so
// rows of a vector measurement must be decorrelated. Owners do the time update on P and x themselves.
class SequentialKalmanFilter {
  public:
    // Design matrix known only through row products: dense leading block plus a few scattered entries.
    class PackedMatrix {
      public:
        virtual ~PackedMatrix() = default;
        // Row `row` times column `col` of M, over all state indices.
        virtual double multRowCol(int row, Matrix3 const& M, int col) const = 0;
        // Row `row` times a vector of state length.
        virtual double multRowCol(int row, double const* v) const = 0;
    };

    class Updater {
      public:
        using AnomalyCheck = double (*)(double& weight, double normalisedSquaredInnovation);

        explicit Updater(int capacity);
        Updater(Updater const&) = delete;
        Updater& operator=(Updater const&) = delete;

        double evaluateFrom(Matrix3 const& P, Matrix3 const& x, Matrix3 const& H, int row, double z, double r,
                            int begin, int end);
        double evaluateFrom(Matrix3 const& P, Matrix3 const& x, PackedMatrix const& H, int row, double z,
                            double r);
        double evaluateFrom(Matrix3 const& P, Matrix3 const& x, int i, double z, double r);
        double evaluateFrom(SequentialKalmanFilter const& f, Matrix3 const& H, int row, double z, double r);
        double evaluateFrom(SequentialKalmanFilter const& f, int i, double z, double r);
        double evaluateFrom(SequentialKalmanFilter const& f, PackedMatrix const& H, int row, double z, double r,
                            int, int);

        void applyTo(Matrix3& P, Matrix3& x, double& sumRes) const;
        void applyTo(SequentialKalmanFilter& f) const;

        // A 3-sigma innovation (t > 9) is applied as if its variance made t exactly 9.
        static double checkAnomalyWeightReduce(double& s, double t);
        // A 3-sigma innovation is skipped.
        static double checkAnomalyIgnore(double& s, double t);

        AnomalyCheck checkAnomaly = &checkAnomalyWeightReduce;
        double dSumRes = 0.0;
        double dy = 0.0;
        double s = 0.0;
        Matrix3 w;
        int memory = 0;

      private:
        void resizeGain(int n);
        double finish(double v, double r, double predicted, double z);
    };

    explicit SequentialKalmanFilter(int N);
    SequentialKalmanFilter(SequentialKalmanFilter const&) = delete;
    SequentialKalmanFilter& operator=(SequentialKalmanFilter const&) = delete;

    void reset(int n, double sigma);
    void restrict(int end) { restrictEnd = end; }
    void insertVariable(int i);
    void clearVariable(int i);
    void deleteVariable(int i);

    void update(int i, double z, double r);
    void update(Matrix3 const& H, int row, double z, double r);
    void update(Matrix3 const& H, Matrix3 const& z);
    void update(Matrix3 const& H, Matrix3 const& z, Matrix3 const& r);
    void update(Matrix3 const& H, Matrix3 const& z, int a, int b);
    void update(PackedMatrix const& H, int row, double z, double r);
    void update(PackedMatrix const& H, Matrix3 const& z);
    void update(PackedMatrix const& H, Matrix3 const& z, int a, int b);

    Matrix3 P;
    Matrix3 x;
    int memory = 0;
    int capacity = 0;
    int size = 0;
    double sumRes = 0.0;
    Updater updater;
    int restrictBegin = 0;
    int restrictEnd = 0;
};
