#pragma once

#include <cstdint>
#include <string>

// Weighted mean of a run of ECEF positions. Restarts by itself after a gap of six seconds or a
// jump of more than 1000 m. Holds no lock: its owner serialises every call.
class BaseFilter {
  public:
    BaseFilter() { init(); }
    void init();
    // Weight 1 / PDOP²; true once the mean is final.
    bool average(const double* pos, float dop);
    // Weight satellites / PDOP, for filling a catalogue point; fewer than six satellites drop it.
    bool average(const double* pos, int n, float dop);
    bool getAvrPos(double* out) const;

    std::int32_t count = 0;
    std::int32_t needed = 180;
    double sum[3] = {};
    double weightSum[3] = {};
    double mean[3] = {};
    std::int64_t lastTime = 0;
    bool done = false;

  private:
    bool accumulate(const double* pos, double w);
};

class AutoSeedPointerList;
class AutoSeedSettings;

// One point of the catalogue.
struct AsplDot {
    enum Option : std::uint32_t { kUsed = 1, kProtected = 2, kFreshId = 4 };
    static constexpr std::size_t kNameSize = 21;

    std::int32_t id = 0;
    char name[kNameSize] = {};
    double pos[3] = {};
    double arp[3] = {};
    // Seconds since 1988-01-01 00:00:00 UTC.
    std::int32_t time = 0;
    std::uint32_t options = 0;
    std::uint32_t useCount = 0;

    void defaults();
    void setDefName();
    // A calendar time read as local time.
    void setTime(int year, int month, int day, int hour, int minute, int second);
    bool checkOptions(std::uint32_t mask) const { return (options & mask) == mask; }
    double dist(const double* xyz) const;
    bool near(const double* xyz, const AutoSeedSettings& settings) const;
    // Sets the name at most 20 characters long.
    void setName(const std::string& text);
    void fillNameByTime();
    void fillName() { fillNameByTime(); }
    void fillName_() { fillNameByTime(); }
    void fillId(AutoSeedPointerList& list);
    void fillPos(const double* xyz, int sats, float pdop, BaseFilter& filter) { fillPos_(xyz, sats, pdop, filter); }
    bool fillPos_(const double* xyz, int sats, float pdop, BaseFilter& filter);
    void fillAll(const double* xyz, int sats, float pdop, BaseFilter& filter, AutoSeedPointerList& list);
    // "25Y08M28D_14h03m27s": the time as a UTC date and time, the year modulo 100.
    std::string getTimeAsString() const;
};

// Mode, span, radius and the option bits that steer adding and replacing.
class AutoSeedSettings {
  public:
    enum Option : std::uint32_t { kAddOff = 8, kDelAllProtected = 32, kRewriteOff = 64, kReplaceLeastUsed = 128 };

    void defaults() {
        _mode = 0;
        _period = 180;
        _radius = 10.0;
        _options = 0;
    }
    void setMode(std::int32_t m) { _mode = m; }
    std::int32_t mode() const { return _mode; }
    void setPeriod(std::int32_t p) { _period = p; }
    std::int32_t period() const { return _period; }
    void setRadius(double r) { _radius = r; }
    double radius() const { return _radius; }
    void setOptions(std::uint32_t bits) { _options |= bits; }
    void delOptions(std::uint32_t bits) { _options &= ~bits; }
    bool checkOptions(std::uint32_t bits) const { return (_options & bits) == bits; }
    std::uint32_t options() const { return _options; }

  private:
    std::int32_t _mode = 0;
    std::int32_t _period = 0;
    double _radius = 0.0;
    std::uint32_t _options = 0;
};

// The catalogue of up to 100 averaged points.
class AutoSeedPointerList {
  public:
    static constexpr int kSize = 100;

    void defaults();
    static bool validInd(int i) { return i >= 0 && i < kSize; }
    const AsplDot* get(int i) const { return validInd(i) ? &entries[i] : nullptr; }
    AsplDot* get(int i) { return validInd(i) ? &entries[i] : nullptr; }
    void set(int i, const AsplDot& dot) { entries[i] = dot; }
    void incUseCount(int i);
    int getDotId();
    int add(const AsplDot& dot, bool check, const AutoSeedSettings& settings);
    int addTo(int i, const AsplDot& dot);
    int del(int i);
    void delAll(const AutoSeedSettings& settings);
    int seekLastDate() const;
    int seekUseless() const;
    int usedCount() const;

    int sepUsed(int* order) const;
    void listByDate(int* order) const;
    void listByUseless(int* order) const;
    void listByName(int* order) const;
    void listByProt(int* order) const;
    void listByNear(int* order, const AsplDot& dot) const;
    void sortByList(const int* order);
    void sortByDate();
    void sortByName();
    void sortByProt();
    void sortByNear(const AsplDot& dot);

    AsplDot entries[kSize];
    AsplDot scratch[kSize];
    std::int32_t nextId = 0;

  private:
    int store(int i, AsplDot dot);
    int firstFree() const;
};
