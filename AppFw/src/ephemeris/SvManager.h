#pragma once

#include <cstdint>
#include <map>

#include "ephemeris/EphTime.h"
#include "ephemeris/GloDaySecond.h"
#include "ephemeris/SvEphManager.h"

// Satellite systems as correction streams name them.
enum tSvType : int32_t {
    SV_GPS = 0,
    SV_GLONASS = 1,
    SV_SBAS = 2,
    SV_GALILEO = 3,
    SV_BEIDOU = 4,
    SV_QZSS = 5
};
// Alternative index: BeiDou ephemerides of the civil navigation message.
enum tAltSvType : int32_t { ALT_SV_BEIDOU_CNAV = 0 };
// 0 selects the main index (tSvType), anything else the alternative one (tAltSvType).
using ESvEphType = int;
enum tEphAge { EPH_CURRENT = 0, EPH_PREVIOUS = 1 };
enum tPosRes { POS_OK = 0, POS_NOT_AVAILABLE = 2, POS_TOO_OLD = 3, POS_UNHEALTHY = 4 };
// Ionosphere mode of a clock request; it does not influence the result.
enum tIonoMode { IONO_NONE = 0, IONO_FREE = 1 };

struct SV_ID {
    int32_t system = SV_GPS;  // tSvType
    int16_t number = 0;
};

struct SV_APXDATA {
    uint16_t issue[2] = {0, 0};  // for EPH_CURRENT and EPH_PREVIOUS; 65535 when there is none
};

struct POS_CRT {
    double x = 0, y = 0, z = 0;
    double vx = 0, vy = 0, vz = 0;
};

// The process-wide GPS-UTC leap-second count.
class RcvTimeScales {
  public:
    static void setGPS_UTC(int leapSeconds);
    static int getGPS_UTC();
};

// Index of the ephemeris manager's issues for one epoch, for the correction storages.
class SvManager {
  public:
    template <class T>
    struct tEphIdxBase {
        T type;
        int32_t number;
        bool operator<(const tEphIdxBase& o) const {
            return type != o.type ? type < o.type : number < o.number;
        }
        bool operator==(const tEphIdxBase& o) const { return type == o.type && number == o.number; }
    };
    using MainIdx = tEphIdxBase<tSvType>;
    using AltIdx = tEphIdxBase<tAltSvType>;
    static const MainIdx ILLEGAL_IDX;

    SvManager() = default;
    virtual ~SvManager() = default;

    void setInternalManager(SvEphManager* m) { manager = m; }
    void reset();
    void approximation(const util::DateTime& t);

    MainIdx getEphIdx(tSvType type, int number) const;
    bool isEphPosAvailable(SV_ID sv, tEphAge age, ESvEphType kind) const;
    bool isEphPosAvailable(MainIdx key, tEphAge age) const;
    const SV_APXDATA& getEphSvData(SV_ID sv, ESvEphType kind) const;
    const SV_APXDATA& getEphSvData(MainIdx key) const;
    int getIssueEx(MainIdx key, tEphAge age) const;
    uint32_t getBeidouCrc(MainIdx key, tEphAge age) const;
    int getGlnNumFrq(int channel) const;
    int getSvNum(MainIdx key) const;
    util::DateTime getDateTime(MainIdx key, double seconds) const;
    util::DateTime getDateTime(AltIdx key, double seconds) const;

    double computeEphTimeCor(MainIdx key, double seconds, tIonoMode mode, tEphAge age) const;
    double computeEphTimeCor(AltIdx key, double seconds, tIonoMode mode, tEphAge age) const;
    double computeEphTimeCor(SV_ID sv, double seconds, tIonoMode mode, tEphAge age, ESvEphType kind) const;
    double computeEphTimeCorDt(SV_ID sv, tEphAge age, ESvEphType kind) const;
    double computeEphTimeCorDt(MainIdx key, tEphAge age) const;
    double computeEphTimeCorDt(AltIdx key, tEphAge age) const;
    double getGpsRelCor(MainIdx key, double seconds, tEphAge age) const;
    double getRelCor(SV_ID sv, double seconds, tEphAge age, ESvEphType kind) const;
    tPosRes computeEphPosition(MainIdx key, double seconds, POS_CRT& out, bool withVelocity, tEphAge age);
    tPosRes computeEphPosition(SV_ID sv, double seconds, POS_CRT& out, bool withVelocity, tEphAge age,
                               ESvEphType kind);

    // How a system of the main index maps onto the ephemeris manager.
    struct SysInfo {
        SatSys sys;
        int first;
        int last;
        int divisor;
    };
    static SysInfo sysInfo(tSvType type);
    static SysInfo altSysInfo(tAltSvType type);

  private:
    struct DriftEntry {
        double drift[2] = {0.0, 0.0};
    };

    // A second of week near the reference epoch moved by offset seconds.
    util::DateTime weekTimeOf(double offset, double seconds) const;
    template <class Key>
    double relCor(const std::map<Key, SV_APXDATA>& index, Key key, SysInfo info, int number, double seconds,
                  tEphAge age) const;
    template <class Key>
    tPosRes calcEphPosition(const std::map<Key, SV_APXDATA>& index, Key key, SysInfo info, int number,
                            double seconds, POS_CRT& out, bool withVelocity, tEphAge age);
    int slotOf(MainIdx key) const;

    util::DateTime reference;
    SvEphManager* manager = nullptr;
    std::map<MainIdx, SV_APXDATA> mainIndex;
    mutable std::map<MainIdx, DriftEntry> mainDrift;
    std::map<AltIdx, SV_APXDATA> altIndex;
    mutable std::map<AltIdx, DriftEntry> altDrift;
};
