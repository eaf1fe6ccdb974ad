#pragma once

#include "ztk/main/ztk/measurements/collections/Residuals.h"

// Correction terms of a system's correction store. Builders apply them to residual sets; the tasks read
// and write their values between epochs through the interfaces' pointers.
namespace mm {

// A term whose value is kept for the tasks but never applied to residuals here: applying it marks the
// residual set unusable without touching its entries.
class InertTerm {
  public:
    virtual void applyTo(Residuals& r) { r.flags.clear(); }
    virtual void applyTo(Residuals& r, double) { r.flags.clear(); }
    virtual void applyTo(Residuals& r, double*) { r.flags.clear(); }

  protected:
    ~InertTerm() = default;
};

// Float or fixed ambiguities per slot.
class Ambiguities {
  public:
    explicit Ambiguities(int capacity) : residuals(capacity) {}
    virtual void applyTo(Residuals& r) { r -= residuals; }
    virtual void applyTo(Residuals& r, double x) { r.saxpy(-x, residuals); }
    virtual void applyTo(Residuals& r, double* v) { r.saxpy(v, residuals); }
    virtual ~Ambiguities() = default;

    Residuals residuals;
};

class ChannelDelay final : public InertTerm {
  public:
    void applyTo(Residuals& r) override { r += -delay; }
    using InertTerm::applyTo;

    double delay = 0.0;
};

class ChannelBias final : public InertTerm {
  public:
    double bias = 0.0;
};

class InitialPhase final : public InertTerm {
  public:
    double phase = 0.0;
};

class ClockDelay final : public InertTerm {
  public:
    double* clockError = nullptr;
};

class FKP final : public InertTerm {};

// A residual set used as a correction, with the epoch time (ms of day) of its values.
class BasicCorrections {
  public:
    explicit BasicCorrections(int capacity) : residuals(capacity) {}
    virtual void applyTo(Residuals& r) { r += residuals; }
    virtual void applyTo(Residuals& r, double x) { r.saxpy(x, residuals); }
    virtual void applyTo(Residuals& r, double* v) { r.saxpy(v, residuals); }
    virtual ~BasicCorrections() = default;

    int time = 0;
    Residuals residuals;
};

}  // namespace mm
