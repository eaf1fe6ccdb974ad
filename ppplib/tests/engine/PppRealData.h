#pragma once

// The PPP checks' stand-in for the service layer on the recorded static data set of 2021-03-19: epoch
// records filled from the RINEX observations, the precise orbits and clocks and the observable-specific
// biases, as the service layer's converter fills them.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "RinexTestData.h"
#include "ephemeris/SvEphManager.h"
#include "pppRecState.h"

namespace pppdata {

// Observable-specific biases by satellite ("G01") and observable ("C1C"), ns.
using Biases = std::map<std::string, std::map<std::string, double>>;
Biases readOsb(std::string const& path);

class Harness {
  public:
    explicit Harness(std::string const& folder);

    // Fills `epoch` (built with the extension array) with epoch k of the observations.
    void fill(int k, ppp::RecState& epoch) const;
    int epochs() const { return static_cast<int>(obs.epochs.size()); }

    // Position and velocity (m, m/s) and clock (s) from the precise products at second of day t; false
    // when the satellite has none.
    bool orbit(std::string const& sat, double t, Vect3d& position, Vect3d& velocity, double& clock) const;

    // Broadcast clock (m, with the relativistic term), its drift (m/s) and issue of satellite `sat` at t;
    // false without a usable record.
    bool broadcast(std::string const& sat, util::DateTime const& t, double& clock, double& drift,
                   int& iod) const;

    // Single-point solution of epoch k from the ionosphere-free GPS and Galileo codes with the precise
    // orbits: position (m) and receiver clock (s, GPS); false with fewer than six satellites.
    bool singlePoint(int k, Vect3d& position, double& clock) const;

    rinex::ObsFile obs;
    std::unique_ptr<SvEphManager> nav = std::make_unique<SvEphManager>(16);
    std::vector<rinex::Sp3Epoch> sp3;
    Biases biases;
    Vect3d truth{-3962108.6617, 3381309.5232, 3668678.6410};
};

}  // namespace pppdata
