#pragma once

// Vocabulary of the PPP engine: systems, bands, signals, frequency kinds, combinations, correction
// stores, satellite exclusion reasons and the switches of the geometric corrections.

namespace types {

enum System : int { GPS = 0, GLONASS = 1, BEIDOU = 2, GALILEO = 3 };
constexpr int SYSTEM_COUNT = 4;
// A measurement store that holds no system (after release).
constexpr int NO_SYSTEM = 4;

enum Band : int { L1 = 0, L2 = 1, L3 = 2 };
constexpr int BAND_COUNT = 3;

enum Signal : int { CIVIL = 0, PROTECTED = 1 };
// No signal selected on a band: the default entry of every signal table.
constexpr int NO_SIGNAL = 2;

struct Frequency {
    enum Type : int {
        L1_CIVIL = 0,
        L1_PROTECTED = 1,
        L2_CIVIL = 2,
        L2_PROTECTED = 3,
        L3_CIVIL = 4,
        L3_PROTECTED = 5,
    };
    static constexpr int COUNT = 6;
    static constexpr Type of(int band, int signal) { return static_cast<Type>(band * 2 + signal); }
    static constexpr int bandOf(int type) { return type / 2; }
    static constexpr int signalOf(int type) { return type % 2; }
};

enum MeasurementType : int { NO_MEASUREMENT = 0, CODE_AND_PHASE = 1 };

struct Combination {
    enum Type : int {
        WIDE_LANE = 0,
        IONO_FREE = 1,
        NARROW_LANE = 2,
        GEOMETRY_FREE = 3,
        BAND0_A = 4,
        BAND0_B = 5,
        MELBOURNE_WUEBBENA = 6,
        NONE = 7,
    };
    static constexpr int COUNT = 7;
    // {IONO_FREE, MELBOURNE_WUEBBENA}: what the engine imposes on every system.
    static constexpr unsigned int IMPOSED = 0x42;
};

struct Correction {
    enum Type : int {
        CODE = 0,
        PHASE = 1,
        DELTA_PHASE = 2,
        CORRECTION_SET_3 = 3,
        FKP_FIRST = 4,
        FKP_SECOND = 5,
        AMBIGUITY = 6,
        INTEGER_AMBIGUITY = 7,
        COMBINATION_AMBIGUITY = 8,
        COMBINATION_INTEGER_AMBIGUITY = 9,
        SERVICE_IONOSPHERE = 11,
    };
    static constexpr unsigned int IMPOSED = 0xBC4;
};

// System of an epoch record's satellite system code: 6 GLONASS, 7 BeiDou, 8 Galileo, any other GPS-like.
constexpr System systemOfCode(int code) {
    return code == 6 ? GLONASS : code == 7 ? BEIDOU : code == 8 ? GALILEO : GPS;
}

constexpr double SPEED_OF_LIGHT = 299792458.0;

// Nominal carrier (Hz) of a system's band; bands with a channel step have a per-satellite channel k and
// the carrier f (1 + k step).
double carrierFrequency(int system, int band);
double nominalWaveLength(int system, int band);
double channelStep(int system, int band);
double waveLength(int system, int band, int channel);

// GPS-like numbering: epoch-record channel (1..32 GPS, 33..71 SBAS, 72..81 QZSS) and the engine's
// inner number (1..32 GPS, 33..42 QZSS; SBAS is not used and maps to 0).
int gpsChanToInner(int channel);
int gpsInnerToChan(int inner);
int gpsInnerToPrn(int inner);

}  // namespace types

// Bit positions of the switch word of the geometric corrections (values are masks).
enum UsedCorrEnum : unsigned int {
    USED_CORR_DEFAULT_0 = 0x01,
    USED_CORR_SERVICE_IONO = 0x02,
    USED_CORR_DEFAULT_2 = 0x04,
    USED_CORR_OCEAN_LOADING = 0x08,
    USED_CORR_POLE_TIDE = 0x10,
    USED_CORR_SOLID_TIDE = 0x20,
    USED_CORR_WIND_UP = 0x40,
};
constexpr unsigned int USED_CORR_RESET = 0x7D;
