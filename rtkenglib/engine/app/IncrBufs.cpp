/*
 * Joins and extends the motion increments held in the two ring buffers, under the buffer client's
 * lock. An insert opens a record or grows the newest one, mostly as decided by the flag the
 * previous insert left in newRecordNext. A new velocity record starts where the last one ended,
 * which lets integrate chain them. DpcErrorFilter stands apart, with its own lock and no link to
 * the buffers.
 */
#include "app/IncrBufs.h"

#include <cmath>

#include "core/DayTime.h"

namespace incr {

// Leaves vel and the times alone: integrate walks from newer to older records, so `out` already
// has the end velocity, and it sets startMs itself.
void addSums(DpcIncr& out, const DpcIncr& r) {
    for (int i = 0; i < 3; ++i)
        out.incr[i] += r.incr[i];
    out.var += r.var;
}

void addSums(XMInertialIncrementsDataRtk& out, const XMInertialIncrementsDataRtk& r) {
    for (int i = 0; i < 3; ++i)
        out.posIncr[i] += r.posIncr[i];
    for (int i = 0; i < 9; ++i)
        out.posCov[i] += r.posCov[i];
}

void negate(DpcIncr& r) {
    for (int i = 0; i < 3; ++i) {
        r.incr[i] = -r.incr[i];
        r.vel[i] = -r.vel[i];
    }
}

void negate(XMInertialIncrementsDataRtk& r) {
    for (int i = 0; i < 3; ++i) {
        r.posIncr[i] = -r.posIncr[i];
        r.velIncr[i] = -r.velIncr[i];
        r.attIncr[i] = -r.attIncr[i];
    }
}

}  // namespace incr

bool DpcIncrBuf::inverted() const {
    for (int i = 0, n = size(); i < n; ++i) {
        if (items[i].endMs != items[i].startMs)
            return incr::endsBefore(items[i].startMs, items[i].endMs);
    }
    return false;
}

void ImuIncrBufClient::insert(const XMInertialIncrementsDataRtk& rec, bool next) {
    Lock lock(mutex);
    if (buf.isEmpty() || newRecordNext) {
        buf.insert(rec);
    } else {
        XMInertialIncrementsDataRtk& newest = buf.last();
        XMInertialIncrementsDataRtk merged = rec;
        merged.startMs = newest.startMs;
        // This path bypasses buf.insert, which would wrap the time to the day, so it is wrapped
        // here.
        merged.endMs = incr::dayMs(rec.endMs);
        incr::addSums(merged, newest);
        newest = merged;
    }
    newRecordNext = next;
}

void DpcIncrBufClient::insert(int t, Vect3d& vel, double sigma, bool next) {
    Lock lock(mutex);
    if (!(sigma > 0.0) || !std::isfinite(sigma) || !std::isfinite(vel.x) || !std::isfinite(vel.y) ||
        !std::isfinite(vel.z))
        return;
    t = incr::dayMs(t);
    if (buf.isEmpty()) {
        if (sigma <= maxSigma) {
            DpcIncr r;
            // The first sample spans no time; `next` is ignored here, so the following sample
            // extends this record.
            r.endMs = r.startMs = t;
            r.vel[0] = vel.x;
            r.vel[1] = vel.y;
            r.vel[2] = vel.z;
            buf.insert(r);
            newRecordNext = false;
        }
        return;
    }
    DpcIncr& last = buf.last();
    const int gap = ENGINE::elapsedOfDay(t, last.endMs);
    double dt = gap * 0.001;
    bool startNew = newRecordNext;
    if (gap >= maxGapMs) {
        if (sigma > maxSigma) {
            buf.clear();
            newRecordNext = false;
            return;
        }
        // Restarted at t: the record spans no time yet, so nothing is integrated over the gap.
        last = DpcIncr();
        // The new start time cuts the link to the older records, so integrate fails across the
        // gap.
        last.endMs = last.startMs = t;
        last.vel[0] = vel.x;
        last.vel[1] = vel.y;
        last.vel[2] = vel.z;
        dt = 0.0;
        startNew = false;
    }
    if (sigma > maxSigma)
        vel = Vect3d(last.vel[0], last.vel[1], last.vel[2]);
    const double v[3] = {vel.x, vel.y, vel.z};
    // Uses the sigma passed in even when the velocity was replaced; 0.1 over 0.2 s adds 0.0004.
    const double dvar = sigma * sigma * dt * dt;
    if (startNew) {
        DpcIncr r;
        r.endMs = t;
        r.startMs = last.endMs;
        for (int i = 0; i < 3; ++i) {
            r.incr[i] = (v[i] + last.vel[i]) * 0.5 * dt;
            r.vel[i] = v[i];
        }
        r.var = dvar;
        buf.insert(r);
    } else {
        for (int i = 0; i < 3; ++i) {
            last.incr[i] += (v[i] + last.vel[i]) * 0.5 * dt;
            last.vel[i] = v[i];
        }
        last.endMs = t;
        last.var += dvar;
    }
    newRecordNext = next;
}

void DpcErrorFilter::reset() {
    mutex.lock();
    var = 0.0003;
    mutex.unlock();
}

void DpcErrorFilter::update(double err) {
    if (err < 0.0)
        return;
    mutex.lock();
    // `err` is on the scale of a variance: 0.0053 against the initial 0.0003 raises var to 0.0004,
    // and the threshold from about 0.104 to 0.12 at the default factor.
    var += (err - var) / 50.0;
    mutex.unlock();
}

double DpcErrorFilter::getThr() {
    mutex.lock();
    const double thr = factor * std::sqrt(var);
    mutex.unlock();
    return thr;
}
