#include "core/SysData.h"

#include "core/EngineTables.h"

Lambda::Lambda(TYPES::SysType sys) {
    init(sys);
}

void Lambda::init(TYPES::SysType sys) {
    for (int t = 0; t < ENGINE::kFreqTypes; ++t) {
        nominal[t] = ENGINE::kLightSpeed / ENGINE::kFreq0[sys][t];
        stepRatio[t] = ENGINE::kFreqStep[sys][t] / ENGINE::kFreq0[sys][t];
        current[t] = nominal[t];
    }
}

double Lambda::evalLamda(int k, int type) {
    current[type] = nominal[type] / (1.0 + k * stepRatio[type]);
    return current[type];
}

void Gefs::reset() {
    count = 0;
    last = 0.0f;
    avg = 0.0f;
    rate = 0.0f;
    var = 1e-4f;
}
