#pragma once

#include <cstdint>

#include "recstate/RecStateSafeBuf.h"

enum tSvType : int32_t;

// Records of the base-data layer: satellite identity, one base epoch with its per-satellite
// observations, reference positions and the per-system epoch-time bookkeeping of a decoder. Times
// are integer ms (GPS time of week, GLONASS time of day), -1 when not set.

class CpdSv {
  public:
    enum Sys : int8_t { INVALID = -1, GPS = 0, GLONASS = 1, SBAS = 2, Galileo = 3, BeiDou = 4, QZSS = 5, NavIC = 6 };
    enum EPH_TYPE : int32_t { EPH_DEFAULT = 0 };
    static constexpr int kSystems = 7;
    static constexpr int kMaxId = 215;

    CpdSv() = default;
    CpdSv(Sys sys, int num, EPH_TYPE eph = EPH_DEFAULT);
    // The decoders' system numbering: 0..6 as Sys, any other value is invalid.
    CpdSv(tSvType svType, int num, EPH_TYPE eph = EPH_DEFAULT);

    Sys sys() const { return static_cast<Sys>(sysValue); }
    int prn() const { return number; }
    int fcn() const { return number; }
    int num() const { return number; }
    unsigned id() const { return idValue; }
    EPH_TYPE ephType() const { return eph; }
    int svType() const { return sysValue; }
    void set(EPH_TYPE e) { eph = e; }
    bool valid() const { return idValue != 0; }
    void fromId(unsigned short id);
    bool operator==(const CpdSv& o) const { return idValue == o.idValue; }

    static int calcId(Sys sys, int num);
    // [first, last + 1) of the system's numbers; [0, 0) outside 0..6.
    static void getRangeOfNum(Sys sys, int range[2]);

  private:
    int8_t sysValue = -1;
    int16_t number = 0;
    uint16_t idValue = 0;
    EPH_TYPE eph = EPH_DEFAULT;
};

// One signal of a satellite: band and kind are given by its index (0 first band C, 1 first band P,
// 2 second band P, 3 second band C, 4 third band C).
struct CpdSignal {
    enum Flag : uint8_t {
        PR = 1,
        PH = 2,
        DP = 4,
        SNR = 8,
        VALUE32 = 16,
        VALUE16 = 32,
        FULL = 64  // from a message with integer range, lock indicator and signal-to-noise value
    };
    double pr = 0.0;  // m
    double ph = 0.0;  // cycles
    float dp = 0.0f;
    uint8_t snr = 0;  // dB-Hz
    uint32_t value32 = 0;
    int16_t value16 = 0;
    uint8_t lock = 0;
    uint8_t flags = 0;
};

struct CpdSvMeas {
    static constexpr int kSignals = 5;
    void clear();

    CpdSignal sig[kSignals];
    CpdSv sv;
    int16_t svData = -1;
    uint8_t bdsB2Alt = 0;  // signal 3 holds the alternative BeiDou B2 signal
};

struct CpdMeasTimes {
    CpdMeasTimes() { reset(); }
    void reset() {
        for (int32_t& t : time)
            t = -1;
    }
    int32_t time[CpdSv::kSystems];
};

struct CpdCPos {
    double x = 0.0, y = 0.0, z = 0.0;
};

struct CpdRefPos {
    enum RefType : int32_t { NONE = 0, PHYSICAL = 1, ARP = 2 };
    void set(double px, double py, double pz, RefType t) {
        x = px;
        y = py;
        z = pz;
        type = t;
        stationKind = 1;
    }
    void set(const CpdCPos& p, RefType t) { set(p.x, p.y, p.z, t); }
    void reset() {
        x = y = z = 0.0;
        type = NONE;
        code = 5;
        stationKind = 0;
        extra = 255;
    }
    bool hasType() const { return type != NONE; }

    double x = 0.0, y = 0.0, z = 0.0;
    RefType type = NONE;
    int32_t code = 5;
    int32_t stationKind = 0;  // 1 physical station, 2 network station
    uint8_t extra = 255;
};

struct CpdPos : CpdRefPos {
    CpdPos() { code = 0; }
    explicit CpdPos(const CpdCPos& p) { set(p, PHYSICAL); }
    void reset() {
        CpdRefPos::reset();
        dayId = CpdEpochDayId();
    }

    CpdEpochDayId dayId;
    int32_t useCount = 0;
};

// One base epoch. The satellite index is a sparse set: satellite k is present when index[k] < count
// and the entry there has id k; clearing only sets the count to 0.
struct CpdMeas {
    static constexpr int kMaxSv = 80;
    static constexpr int kCustom = 128;

    CpdMeas();
    void clear();
    CpdSvMeas* find(const CpdSv& sv);
    const CpdSvMeas* find(const CpdSv& sv) const;
    CpdSvMeas* end() { return sats + count; }
    const CpdSvMeas* end() const { return sats + count; }
    CpdSvMeas* addSv(const CpdSv& sv);
    bool isTimeSet(CpdSv::Sys s) const;
    int getTime(CpdSv::Sys s) const;
    void getCustom(void* dst, int length, unsigned position) const;
    void setCustom(const void* src, int length, unsigned position);

    int32_t count = 0;
    uint16_t index[CpdSv::kMaxId + 1] = {};
    CpdSvMeas sats[kMaxSv];
    int32_t measType = 0;
    CpdEpochId epochId;
    CpdEpochDayId dayId;
    CpdMeasTimes times;
    CpdRefPos refPos;
    CpdRefPos physPos;
    double unused[3] = {};
    int32_t copied[4] = {};
    int32_t refStationId = -1;
    double sysValue[CpdSv::kSystems] = {};
    int32_t moving = 0;  // 1 static base, 2 moving base
    uint8_t custom[kCustom] = {};
    int32_t physStationId = -1;
    int16_t tail16 = 0;
    uint8_t tail8 = 0;
    int32_t tailCode = 5;
    int32_t useCount = 0;
};

// Which messages of a decoder belong to one epoch: the epoch id of every system seen in it and
// the expected offsets between systems (none are set in this system).
class ClientTimes {
  public:
    static constexpr int32_t kUnknown = 2147483647;
    ClientTimes() { reset(); }
    void reset();
    bool isSet(CpdSv::Sys s) const { return time[s] >= 0; }
    bool update(CpdSv::Sys s, int t);
    bool resetAndUpdate(CpdSv::Sys s, int t) {
        reset();
        return update(s, t);
    }
    int getDeltaT(CpdSv::Sys a, CpdSv::Sys b) const;
    void setDeltaT(CpdSv::Sys a, CpdSv::Sys b, int ms);
    bool ok() const;
    int32_t timeOf(CpdSv::Sys s) const { return time[s]; }

  private:
    static int at(int a, int b) { return a * (a - 1) / 2 + b; }
    int32_t time[CpdSv::kSystems];
    int32_t delta[21];
};
