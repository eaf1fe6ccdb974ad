#pragma once

#include <map>
#include <memory>
#include <vector>

#include "ephemeris/BdsEph.h"
#include "ephemeris/GlnEph.h"
#include "ephemeris/KeplerEph.h"
#include "ephemeris/SbasEph.h"
#include "ephemeris/SvEph.h"
#include "mathlib/3dUtil.h"

// Satellite system of a store: 0 GPS, 1 GLONASS, 2 Galileo, 3 QZSS, 4 SBAS, 5 BeiDou D1/D2, 6 NavIC,
// 7 without store, 8 BeiDou CNAV.
using SatSys = int;
enum : int {
    SAT_GPS = 0,
    SAT_GLONASS = 1,
    SAT_GALILEO = 2,
    SAT_QZSS = 3,
    SAT_SBAS = 4,
    SAT_BEIDOU = 5,
    SAT_NAVIC = 6,
    SAT_NONE = 7,
    SAT_BEIDOU_CNAV = 8,
    SAT_SYSTEMS = 9
};

// Time scale in which a system counts its ephemeris time.
enum TimeScale { TS_GPS = 0, TS_GLONASS = 2, TS_GALILEO = 3, TS_BEIDOU = 4, TS_NAVIC = 5 };

// Where decoders hand in broadcast records. sv is the PRN, or the orbital slot 1 to 24 for GLONASS.
class SvEphClient {
  public:
    virtual ~SvEphClient() = default;
    virtual void put(int sv, const GpsEphData& r) = 0;
    virtual void put(int sv, const GlnEphData& r) = 0;
    virtual void put(int sv, const SbasEphData& r) = 0;
    virtual void put(int sv, const BdsEphData& r) = 0;
    virtual void put(int sv, const GalEphData& r) = 0;
    virtual void put(int sv, const IrnssEphData& r) = 0;
    virtual void put(int sv, const BdsEphDataCnav& r) = 0;
    virtual void setSbasId(int prn, SbasSys sys) = 0;
};

// The broadcast ephemerides of the whole receiver, one store per satellite. Not locked: the owner
// serialises every call, queries included (they move a store's cached point).
class SvEphManager : public SvEphClient {
  public:
    explicit SvEphManager(int maxCount) : maxCount(maxCount) {}
    SvEphManager(const SvEphManager&) = delete;
    SvEphManager& operator=(const SvEphManager&) = delete;

    void setSpecMode(bool on);
    TimeScale timeScale(SatSys sys) const;
    void approximation(const util::DateTime& t, SatSys sys);

    void put(int sv, const GpsEphData& r) override;
    void put(int sv, const GlnEphData& r) override;
    void put(int sv, const SbasEphData& r) override;
    void put(int sv, const BdsEphData& r) override;
    void put(int sv, const GalEphData& r) override;
    void put(int sv, const IrnssEphData& r) override;
    void put(int sv, const BdsEphDataCnav& r) override;
    void setSbasId(int prn, SbasSys sys) override;
    static SbasSys getSbasId(int prn);

    SvEph* addSv(SatSys sys, int sv);

    bool isDataAvailable(SatSys sys, int sv) const;
    void getIssue(SatSys sys, int sv, int& cur, int& prev) const;
    void getIssueEx(SatSys sys, int sv, int& cur, int& prev) const;
    bool checkIod(SatSys sys, int sv, int iod) const;
    int svPos(SatSys sys, int sv, const util::DateTime& t, SvPosOut& out, int iod);
    int svClock(SatSys sys, int sv, const util::DateTime& t, SvClockOut& out, int iod);
    SvEph* find(SatSys sys, int sv) const;
    SvEph* evaluator(SatSys sys, int sv) const { return find(sys, sv); }
    SvEph* findUsed(SatSys sys, int sv) const;
    int getBeidouCrc(int sv, unsigned* crc) const;
    double getRelCor(SatSys sys, const Vect3d& pos, const Vect3d& vel) const;

    int getGloNum(int fcn) const;
    bool getGloFreq(int slot, int& fcn) const;
    void clearGloSvList() { gloNumbers.clear(); }
    void updateGloSvList(const std::vector<int>& slots);
    void updateUsedGlo(int slot, const util::DateTime& t);

  private:
    template <class Store, class Rec>
    void insert(SatSys sys, int sv, const Rec& r);
    bool gloServed(SatSys sys, int sv) const;

    int32_t maxCount;
    bool specMode = false;
    std::map<int, std::unique_ptr<SvEph>> stores[SAT_SYSTEMS];
    std::map<int, int> gloNumbers;  // frequency channel -> slot

    static std::map<int, SbasSys> sbasIds;
};
