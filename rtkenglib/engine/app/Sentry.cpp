/*
 * Turns each epoch's result into an alert level with episode counts. An epoch passes through
 * initAlert, then defineAlert or setEpochState, then updateAlert, because the first presets the
 * state that the others replace and fold in. The episode fields are changed under the lock, which
 * getAlert also takes to read a matching set.
 */
#include "app/Sentry.h"

namespace {
constexpr int kDayMs = 86400000;
constexpr int kCountModulo = 10000;
}  // namespace

Sentry::Sentry(SentryParams& c) : engine(new Controller(TYPES::TaskExtended)), cfg(&c) {
    for (int s = 0; s < 4; ++s) {
        engine->defaultLockMs[s] = 6000;
        for (int b = 0; b < 2; ++b) {
            engine->bandKind[b][s] = 1;
            engine->bandChanged[b][s] = true;
        }
    }
    engine->settings.bamMode = 1;
    params.commonReset();
    params.specialReset();
    for (int& v : params.engineInts)
        v = 0;
    for (int i = 0; i < 3; ++i)
        params.roverMeteo[i] = params.baseMeteo[i] = 0.0;
    params.iflag = 0.0;
}

Sentry::~Sentry() { delete engine; }

void Sentry::clearEpisode() {
    countFloat = 0;
    newEpisode = true;
    lastAlertTime = -1;
    countOther = 0;
}

void Sentry::initAlert(int timeMs) {
    // The second modulo brings negative times into the day: -1000 becomes 86399000.
    epochTime = ((timeMs % kDayMs) + kDayMs) % kDayMs;
    if (cfg->resetRequest || (!cfg->enabled && started)) {
        lock.lock();
        clearEpisode();
        maxLevel = 0;
        alertTime = 0;
        started = false;
        lock.unlock();
        cfg->resetRequest = false;
    }
    state = cfg->enabled ? 1 : 0;
}

void Sentry::defineAlert(RecState* current, RecState* previous) {
    if (!cfg->enabled || current == nullptr || previous == nullptr)
        return;
    exchange.localReset(previous->pos.xyz, previous->msOfDay);
    engine->refChanged = true;
    engine->cleanRef();
    if (cfg->cemu) {
        current->moveCir(1.0, 0.25, 0.0, 0.0);
        previous->moveCir(1.0, 0.25, 0.0, 0.0);
    }
    params.holdTolerance = cfg->brd;
    engine->setData(*current, *previous, params, nullptr, nullptr, false);
    engine->runExtended(exchange);
    const UserData::DataOut& o = engine->out;
    // An invalid output leaves the 1 that initAlert preset, so a failed run counts as no solution.
    if (o.valid)
        state = o.status == TYPES::SolFloat ? 2 : o.status == TYPES::SolFixed ? 0 : 1;
}

void Sentry::updateAlert() {
    if (!cfg->enabled)
        return;
    lock.lock();
    bool final = true;
    if (state != 0) {
        if (started) {
            lastAlertTime = epochTime;
            if (cfg->timeoutSec != 0) {
                // Counts once per episode and again when the level rises: states 1, 1, 2 add one
                // to countOther and one to countFloat.
                if (newEpisode || maxLevel < state) {
                    if (state == 2)
                        countFloat = (countFloat + 1) % kCountModulo;
                    else
                        countOther = (countOther + 1) % kCountModulo;
                    newEpisode = false;
                }
            } else {
                clearEpisode();
            }
        } else {
            if (cfg->timeoutSec == 0)
                clearEpisode();
            // Until a first epoch with state 0 sets started, alerts raise neither the level nor
            // the counts.
            final = false;
        }
    } else {
        started = true;
        if (cfg->timeoutSec != 0 && lastAlertTime != -1) {
            // Stays right across midnight: from 86399000 to 1000 gives 2000 ms.
            const int since = ((epochTime - lastAlertTime) % kDayMs + kDayMs) % kDayMs;
            // Quiet time runs from the latest alert, not the first. Without mvto, level 2 outlasts
            // the timeout and holds until a reset.
            if ((cfg->mvto || maxLevel <= 1) && since > cfg->timeoutSec * 1000) {
                lastAlertTime = -1;
                alertTime = epochTime;
                maxLevel = 0;
                newEpisode = true;
            }
        } else if (cfg->timeoutSec == 0) {
            clearEpisode();
        }
    }
    // Equality counts too, so a repeated alert at the same level moves alertTime forward.
    if (final && state >= maxLevel) {
        maxLevel = state;
        alertTime = epochTime;
    }
    lock.unlock();
}

void Sentry::getAlert(int& level, int& time, int& other, int& floats) {
    level = 15;
    time = other = floats = 0;
    if (!cfg->enabled)
        return;
    lock.lock();
    if (!started) {
        level = 14;
        lock.unlock();
        return;
    }
    level = maxLevel;
    time = alertTime;
    other = countOther;
    floats = countFloat;
    lock.unlock();
}
