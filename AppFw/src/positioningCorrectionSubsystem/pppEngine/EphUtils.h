#pragma once

#include "mathlib/3dUtil.h"

class SvEphManager;
namespace vps {
class SsrStorage;
}

// The PPP engines' questions to the active correction store: troposphere, slant ionosphere and the
// satellite antenna's phase-centre variation, by the epoch record's system code and satellite.
namespace ppp {

class EphUtils {
  public:
    EphUtils(const vps::SsrStorage* store, const SvEphManager* ephemerides)
        : _store(store), _ephemerides(ephemerides) {}

    // No compact-SSR grid geometry is known here, so the atmosphere questions have no answer.
    bool getTropo(int source, double time, int dayOfYear, const Vect3d& geodetic, double elevation,
                  double& delay) const;
    bool getTropoQual(int source, float& quality) const;
    bool getCssrIono(int source, double time, unsigned char systemCode, int satellite, double& value) const;
    bool getCssrIonoQual(int source, unsigned char systemCode, int satellite, float& sigma) const;
    // mm at `nadir` (rad) on band 0 to 2; GLONASS satellites by their frequency channel.
    bool getSatPCV(int source, unsigned char systemCode, int satellite, double nadir, int band, double& pcv) const;

    // The store's system of an epoch record's system code; false for codes above 9.
    static bool storeSystem(unsigned char systemCode, int& system);
    // Whether a correction source is served by the SSR store.
    static bool usesSsrStore(int source);

  private:
    const vps::SsrStorage* _store;
    const SvEphManager* _ephemerides;
};

}  // namespace ppp
