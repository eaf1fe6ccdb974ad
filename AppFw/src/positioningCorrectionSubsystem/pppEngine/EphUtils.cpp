#include "positioningCorrectionSubsystem/pppEngine/EphUtils.h"

#include "ephemeris/SvEphManager.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "ztk/main/ztk/measurements/pppEngineParams.h"

namespace ppp {

bool EphUtils::usesSsrStore(int source) {
    switch (source) {
        case pppEngineParams::ssr:
        case pppEngineParams::clas:
        case pppEngineParams::madoca:
        case pppEngineParams::beidou:
        case pppEngineParams::galhas:
            return true;
        default:
            return false;
    }
}

bool EphUtils::storeSystem(unsigned char systemCode, int& system) {
    switch (systemCode) {
        case 4:
            system = SV_QZSS;
            return true;
        case 6:
            system = SV_GLONASS;
            return true;
        case 7:
            system = SV_BEIDOU;
            return true;
        case 8:
            system = SV_GALILEO;
            return true;
        default:
            system = SV_GPS;
            return systemCode <= 9;
    }
}

bool EphUtils::getTropo(int, double, int, const Vect3d&, double, double&) const { return false; }

bool EphUtils::getTropoQual(int, float&) const { return false; }

bool EphUtils::getCssrIono(int, double, unsigned char, int, double&) const { return false; }

bool EphUtils::getCssrIonoQual(int, unsigned char, int, float&) const { return false; }

bool EphUtils::getSatPCV(int source, unsigned char systemCode, int satellite, double nadir, int band,
                         double& pcv) const {
    int system = SV_GPS;
    if (_store == nullptr || !usesSsrStore(source) || !storeSystem(systemCode, system) || band < 0 || band > 2)
        return false;
    int number = satellite;
    if (system == SV_GLONASS) {
        int channel = 0;
        if (_ephemerides == nullptr || !_ephemerides->getGloFreq(satellite, channel))
            return false;
        number = channel;
    }
    return _store->satPcv(static_cast<tSvType>(system), number, static_cast<vps::tPCVFrequencyId>(band), nadir, pcv);
}

}  // namespace ppp
