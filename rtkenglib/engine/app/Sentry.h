#pragma once

#include "core/Controller.h"
#include "core/DataOut.h"
#include "core/EngineParams.h"
#include "recstate/RecState.h"
#include "util/BitFields.h"

// Settings of the base integrity monitor, owned by the caller.
struct SentryParams {
    bool enabled = false;
    bool mvto = false;      // an episode may end even when its level is above 1
    int timeoutSec = 0;     // without alert for this long an episode ends; 0 ends it at once
    bool resetRequest = false;  // raised by the owner when `enabled` changes
    bool cemu = false;      // move both epochs on a 1 m circle before the run
    double brd = 0.0;       // hold tolerance of the run, m
};

// Watches a base station's own antenna: an extended run between the previous and the current
// epoch of the base receiver, anchored at the previous position. Fixed means unmoved; float means
// farther than the tolerance; anything else no solution. Alerts are counted in episodes.
class Sentry {
  public:
    explicit Sentry(SentryParams& cfg);
    ~Sentry();
    Sentry(const Sentry&) = delete;
    Sentry& operator=(const Sentry&) = delete;

    void initAlert(int timeMs);
    void defineAlert(RecState* current, RecState* previous);
    void updateAlert();
    // 0 no alert, 1 no solution, 2 moved, 14 not yet started, 15 off.
    void getAlert(int& level, int& time, int& countOther, int& countFloat);

    int epochState() const { return state; }
    // The epoch's result as a run outside the monitor found it (0 fixed, 1 none, 2 float).
    void setEpochState(int s) { state = s; }

  private:
    void clearEpisode();

    Controller* engine;
    bool started = false;
    int alertTime = 0;
    int state = 0;
    int epochTime = 0;
    int lastAlertTime = -1;
    int countOther = 0;
    int countFloat = 0;
    bool newEpisode = true;
    int maxLevel = 0;
    EngineExchangeData exchange;
    MutexUtil lock;
    EngineParams params;
    SentryParams* cfg;
};
