#pragma once

#include <cstdint>
#include <memory>

#include "core/ExternData.h"
#include "mathlib/3dUtil.h"
#include "util/BitFields.h"

// Motion between two epoch times from two aids: inertial increments and position increments
// integrated from an external aid's velocities. Times are ms of the day; comparisons wrap at a day.

// Position increment from startMs to endMs (ECEF, m), the velocity at endMs and the increment's
// variance.
struct DpcIncr {
    int32_t endMs = 0;
    int32_t startMs = 0;
    double incr[3] = {};
    double vel[3] = {};
    double var = 0.0;
};

namespace incr {
constexpr int kDayMs = 86400000;
inline int32_t dayMs(int64_t t) { return static_cast<int32_t>(((t % kDayMs) + kDayMs) % kDayMs); }
// `end` lies before `start` on the 24-hour circle.
inline bool endsBefore(int start, int end) {
    const int d = end - start;
    return d > 43200000 || (d >= -43199999 && d <= -1);
}
void addSums(DpcIncr& out, const DpcIncr& r);
void addSums(XMInertialIncrementsDataRtk& out, const XMInertialIncrementsDataRtk& r);
void negate(DpcIncr& r);
void negate(XMInertialIncrementsDataRtk& r);
inline Vect3d position(const DpcIncr& r) { return Vect3d(r.incr[0], r.incr[1], r.incr[2]); }
inline Vect3d position(const XMInertialIncrementsDataRtk& r) {
    return Vect3d(r.posIncr[0], r.posIncr[1], r.posIncr[2]);
}
}  // namespace incr

// A fixed ring of increment records keyed by their start and end times; one thread only.
template <class Rec>
class IncrBuf {
  public:
    explicit IncrBuf(int capacity) : items(new Rec[capacity > 0 ? capacity : 1]()), capacity(capacity > 0 ? capacity : 1) {}

    void clear() {
        pos = -1;
        wrapped = false;
    }
    bool isEmpty() const { return pos == -1; }
    Rec& last() { return items[pos]; }
    const Rec& last() const { return items[pos]; }
    const Rec& at(int i) const { return items[i]; }
    int size() const { return wrapped ? capacity : pos + 1; }

    void insert(const Rec& r) {
        if (++pos == capacity) {
            pos = 0;
            wrapped = true;
        }
        items[pos] = r;
        items[pos].startMs = incr::dayMs(r.startMs);
        items[pos].endMs = incr::dayMs(r.endMs);
    }
    // The newest record ending (starting) at t; -1 when none.
    int cTimeSearch(int t) const { return search(t, true); }
    int rTimeSearch(int t) const { return search(t, false); }

    // Record `from` joined with the older records back to the start of record `to`; false when the
    // chain has a gap or runs out of records.
    bool integrate(int from, int to, Rec& out) const {
        out = items[from];
        const int32_t start = items[to].startMs;
        int i = from;
        for (int steps = 0; out.startMs != start; ++steps) {
            if (steps == capacity)
                return false;
            if (--i < 0) {
                if (!wrapped)
                    return false;
                i = capacity - 1;
            }
            if (items[i].endMs != out.startMs)
                return false;
            incr::addSums(out, items[i]);
            out.startMs = items[i].startMs;
        }
        return true;
    }

  protected:
    int search(int t, bool byEnd) const {
        const int32_t key = incr::dayMs(t);
        int i = pos;
        for (int n = size(); n > 0; --n) {
            if ((byEnd ? items[i].endMs : items[i].startMs) == key)
                return i;
            if (--i < 0)
                i = capacity - 1;
        }
        return -1;
    }

    std::unique_ptr<Rec[]> items;
    int capacity;
    int pos = -1;
    bool wrapped = false;
};

class ImuIncrBuf : public IncrBuf<XMInertialIncrementsDataRtk> {
  public:
    using IncrBuf::IncrBuf;
};

class DpcIncrBuf : public IncrBuf<DpcIncr> {
  public:
    using IncrBuf::IncrBuf;
    // The first record that spans time ends before it starts on the 24-hour circle.
    bool inverted() const;
};

// A buffer behind its own lock; the inserting aid decides when the next increment starts a record.
template <class Buf, class Rec>
class IncrBufClient {
  public:
    explicit IncrBufClient(int capacity) : buf(capacity) {}

    void reset() {
        Lock lock(mutex);
        buf.clear();
        newRecordNext = false;
    }
    bool get(int endTime, int startTime, Rec& out, bool negate) {
        Lock lock(mutex);
        const int from = buf.cTimeSearch(endTime);
        const int to = buf.rTimeSearch(startTime);
        if (from < 0 || to < 0 || !buf.integrate(from, to, out))
            return false;
        if (negate)
            incr::negate(out);
        return true;
    }
    bool get(int endTime, int startTime, Vect3d& out, bool negate) {
        Rec r;
        if (!get(endTime, startTime, r, negate))
            return false;
        out = incr::position(r);
        return true;
    }

  protected:
    struct Lock {
        explicit Lock(MutexUtil& m) : m(m) { m.lock(); }
        ~Lock() { m.unlock(); }
        MutexUtil& m;
    };

    Buf buf;
    MutexUtil mutex;
    bool newRecordNext = false;
};

class ImuIncrBufClient : public IncrBufClient<ImuIncrBuf, XMInertialIncrementsDataRtk> {
  public:
    using IncrBufClient::IncrBufClient;
    // A new record after a marked boundary, else merged into the newest.
    void insert(const XMInertialIncrementsDataRtk& rec, bool newRecordNext);
};

class DpcIncrBufClient : public IncrBufClient<DpcIncrBuf, DpcIncr> {
  public:
    DpcIncrBufClient(int capacity, double maxSigma, int maxGapMs)
        : IncrBufClient(capacity), maxSigma(maxSigma), maxGapMs(maxGapMs) {}
    // Integrates the aid's velocity at t (trapezoid); a velocity whose sigma exceeds maxSigma is
    // replaced by the last trusted one, also in `vel`.
    void insert(int t, Vect3d& vel, double sigma, bool newRecordNext);
    bool inverted() {
        Lock lock(mutex);
        return buf.inverted();
    }

  private:
    double maxSigma;
    int maxGapMs;
};

// Smoothed error level of the external aid, as a threshold.
class DpcErrorFilter {
  public:
    DpcErrorFilter() { reset(); }
    void reset();
    void update(double err);
    double getThr();
    double factor = 6.0;

  private:
    double var = 0.0003;
    MutexUtil mutex;
};
