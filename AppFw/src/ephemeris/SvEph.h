#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "ephemeris/EphTime.h"

// Position of a satellite from one issue, filled by SvEph::svPos.
struct SvPosOut {
    int32_t iod = -1;
    double age = 0.0;  // s from the orbit reference time to the requested time
    double pos[3] = {0, 0, 0};
    double vel[3] = {0, 0, 0};
    double acc[3] = {0, 0, 0};
    float rangeRms = 0.0f;
};

// Clock of a satellite from one issue, filled by SvEph::svClock.
struct SvClockOut {
    int32_t iod = -1;
    double age = 0.0;  // s from the clock reference time to the requested time
    double bias = 0.0;
    double drift = 0.0;
    double tgd = 0.0;
    double relCor = 0.0;
    double relCorRate = 0.0;
};

// What dates an issue for the correction streams; -1 where not set.
struct IodData {
    int32_t iod = -1;
    int32_t timeOfDay = -1;
    int32_t clockIssue = -1;
};

// Status of svPos and svClock.
enum SvEphStatus {
    kEphOk = 0,
    kEphNoIssue = 1,
    kEphUnhealthy = 2,
    kEphBadData = 3,
    kEphNotANumber = 4,
    kEphTooOld = 5,
    kEphOrbitFailed = 6,
};

// The broadcast ephemerides of one satellite, as the ephemeris manager keeps them.
class SvEph {
  public:
    virtual ~SvEph() = default;

    virtual void setSpecMode(bool on) = 0;
    virtual void clear() = 0;
    // Makes the newest issue current; the date-time does not influence the choice.
    virtual void approximation(const util::DateTime& t) = 0;
    virtual bool isAvailable(int iod) const = 0;
    virtual void getIssue(int& cur, int& prev) const = 0;
    virtual void getIssueEx(int& cur, int& prev) const { getIssue(cur, prev); }
    virtual int svClock(const util::DateTime& t, SvClockOut& out, int iod) const = 0;
    virtual int svPos(const util::DateTime& t, SvPosOut& out, int iod) const = 0;
    virtual int getSlot() const { return 0; }
    // [0] the newest issue, [1] the one before it (by storage order).
    virtual std::array<IodData, 2> iodData() const = 0;
    virtual int ephCount() const = 0;
};

template <class EphData, class TimeType>
class SvEphStored : public SvEph {
  public:
    struct Point {
        TimeType time{};
        int32_t index = -1;
        double pos[3] = {0, 0, 0};
        double vel[3] = {0, 0, 0};
        double acc[3] = {0, 0, 0};
    };

    explicit SvEphStored(int maxCount, const TimeType& freshTime = TimeType())
        : maxCount(maxCount), freshTime_(freshTime) {
        cache = freshPoint();
    }

    void setSpecMode(bool on) override { specMode = on; }

    void clear() override {
        issues.clear();
        current = -1;
        cache = freshPoint();
    }

    void approximation(const util::DateTime&) override { current = static_cast<int32_t>(issues.size()) - 1; }

    bool isAvailable(int iod) const override {
        if (current < 0) {
            return false;
        }
        if (iod == -1) {
            return true;
        }
        return getIod(issues[current]) == iod || (current >= 1 && getIod(issues[current - 1]) == iod);
    }

    void getIssue(int& cur, int& prev) const override {
        cur = -1;
        prev = -1;
        if (current >= 0) {
            cur = getIod(issues[current]);
            if (current >= 1) {
                prev = getIod(issues[current - 1]);
            }
        }
    }

    int svPos(const util::DateTime& t, SvPosOut& out, int iod) const override {
        if (!isAvailable(iod)) {
            return kEphNoIssue;
        }
        const int idx = chooseIssue(iod);
        const EphData& rec = issues[idx];
        out.iod = getIod(rec);
        if (!specMode && !checkHealth(rec)) {
            return kEphUnhealthy;
        }
        if (!checkPos(rec)) {
            return kEphBadData;
        }
        const TimeType T = getSysTime(t, rec);
        out.age = getPosAge(rec, T);
        if (!specMode && std::fabs(out.age) > getMaxPosAge(rec)) {
            return kEphTooOld;
        }
        Point point = freshPoint();
        if (cache.index == idx) {
            predict(T, cache, point);
        }
        if (point.index == -1) {
            if (!computePosition(rec, T, point)) {
                return kEphOrbitFailed;
            }
            point.index = idx;
            cache = point;
        }
        for (int i = 0; i < 3; ++i) {
            out.pos[i] = point.pos[i];
            out.vel[i] = point.vel[i];
            out.acc[i] = point.acc[i];
        }
        out.rangeRms = getRangeRMS(rec);
        if (std::isnan(std::fabs(out.pos[0]) + std::fabs(out.pos[1]) + std::fabs(out.pos[2]))) {
            return kEphNotANumber;
        }
        return kEphOk;
    }

    int svClock(const util::DateTime& t, SvClockOut& out, int iod) const override {
        if (!isAvailable(iod)) {
            return kEphNoIssue;
        }
        const EphData& rec = issues[chooseIssue(iod)];
        out.iod = getIod(rec);
        if (!specMode && !checkHealth(rec)) {
            return kEphUnhealthy;
        }
        if (!checkClock(rec)) {
            return kEphBadData;
        }
        const TimeType T = getSysTime(t, rec);
        const double dt = getClockAge(rec, T);
        out.age = dt;
        if (!specMode && std::fabs(dt) > getMaxClockAge(rec)) {
            return kEphTooOld;
        }
        out.bias = computeTimeCor(rec, dt);
        out.drift = computeTimeCorDt(rec, dt);
        out.tgd = getTgd(rec);
        out.relCor = getRelCor(dt, rec, out.relCorRate);
        return kEphOk;
    }

    std::array<IodData, 2> iodData() const override {
        std::array<IodData, 2> out{};
        const int n = static_cast<int>(issues.size());
        if (n >= 1) {
            getIodData(issues[n - 1], out[0]);
        }
        if (n >= 2) {
            getIodData(issues[n - 2], out[1]);
        }
        return out;
    }

    int ephCount() const override { return static_cast<int>(issues.size()); }

    // Stores a record: refused when invalid or already held; the oldest issue gives way when the
    // store is full; the current issue and the cached point keep designating the same issues.
    void insert(const EphData& rec) {
        if (!isValidEph(rec)) {
            return;
        }
        for (const EphData& e : issues) {
            if (e == rec) {
                return;
            }
        }
        if (maxCount != 0 && static_cast<int>(issues.size()) >= maxCount) {
            issues.erase(issues.begin());
            if (current >= 0) {
                --current;
            }
            if (cache.index >= 0) {
                --cache.index;
            }
        }
        int pos = 0;
        while (pos < static_cast<int>(issues.size()) && issues[pos] < rec) {
            ++pos;
        }
        if (current >= pos) {
            ++current;
        }
        if (cache.index >= pos) {
            ++cache.index;
        }
        issues.insert(issues.begin() + pos, rec);
    }

    const std::vector<EphData>& storedIssues() const { return issues; }
    int currentIndex() const { return current; }

    virtual double getEphAge(const EphData& rec, const TimeType& t) const = 0;
    virtual double getClockAge(const EphData& rec, const TimeType& t) const = 0;
    virtual double getPosAge(const EphData& rec, const TimeType& t) const = 0;
    virtual void predict(const TimeType& t, Point& from, Point& to) const = 0;
    virtual bool computePosition(const EphData& rec, const TimeType& t, Point& out) const = 0;
    virtual TimeType getSysTime(const util::DateTime& t) const = 0;
    virtual TimeType getSysTime(const util::DateTime& t, const EphData&) const { return getSysTime(t); }
    virtual bool checkHealth(const EphData& rec) const = 0;
    virtual bool checkClock(const EphData&) const { return true; }
    virtual bool checkPos(const EphData&) const { return true; }
    virtual double computeTimeCor(const EphData& rec, double dt) const = 0;
    virtual double computeTimeCorDt(const EphData& rec, double dt) const = 0;
    virtual int getIod(const EphData& rec) const = 0;
    virtual double getMaxClockAge(const EphData& rec) const = 0;
    virtual double getMaxPosAge(const EphData& rec) const = 0;
    virtual float getRangeRMS(const EphData& rec) const = 0;
    virtual double getTgd(const EphData&) const { return 0.0; }
    virtual double getRelCor(double, const EphData&, double& rate) const {
        rate = 0.0;
        return 0.0;
    }
    virtual bool isValidEph(const EphData&) const { return true; }

  protected:
    Point freshPoint() const {
        Point p;
        p.time = freshTime_;
        return p;
    }

    int chooseIssue(int iod) const {
        if (iod == -1 || getIod(issues[current]) == iod) {
            return current;
        }
        return current - 1;
    }

    int32_t maxCount;
    bool specMode = false;
    std::vector<EphData> issues;
    int32_t current = -1;
    mutable Point cache;

  private:
    TimeType freshTime_;
};
