#pragma once

#include <memory>

#include "mathlib/3dUtil.h"
#include "recstate/RecState.h"
#include "util/GnssTime.h"

class Receiver;
class RTCM3_Decoder_Client;

namespace CpdSv {
// Systems of the measurement layer.
enum Sys { GPS = 0, GLONASS = 1, SBAS = 2, Galileo = 3, BeiDou = 4, QZSS = 5, NavIC = 6 };
}  // namespace CpdSv

// Utilities of the measurement layer; nothing of them is used yet.
class RtkCpdUtils {
  public:
    explicit RtkCpdUtils(Receiver& receiver) : receiver(receiver) {}

  private:
    [[maybe_unused]] Receiver& receiver;
};

// The base path's carrier-phase measurement engine in its least form: one base buffer into which a
// caller puts a ready base epoch (its decoders come with the positioning subsystem's measurement
// layer). The times follow the receiver's actual time.
class RtkCpdMeasEngine {
  public:
    explicit RtkCpdMeasEngine(Receiver& receiver);

    // A completed base epoch waits in the buffer until the receiver selects the buffer.
    void putEpoch(const RecState& epoch, bool moving = false, const Vect3d& physOffset = Vect3d(),
                  const BiasData* bias = nullptr);

    // Takes the selected buffer's newest epoch: 0, -1 when it holds none, or the negative index.
    int releaseEpoch();
    // Observations, satellite records, base position and station ids of the current epoch; 0
    // without one.
    int packObs(RecState& out) const;
    void packBias(RecState& out, bool stationOfBias) const;
    util::DateTime getObsTime() const { return obsTime; }
    bool isMoving() const { return moving; }
    Vect3d getPhysPosOffset() const { return physOffset; }
    RTCM3_Decoder_Client* cpdClient(int) const { return nullptr; }

    // The actual time as GPS time of week or GLONASS time of day, ms; -1 for other systems.
    int getRoverMeasTime(int sys) const;
    // The full time, in the system's scale, of the epoch whose time of day is `ms`, on the day that
    // puts it within 12 h of the actual time.
    util::DateTime restoreTime(int ms, int sys) const;

  private:
    Receiver& receiver;
    std::unique_ptr<RecState> waiting;
    std::unique_ptr<RecState> current;
    bool hasWaiting = false;
    bool hasCurrent = false;
    bool waitingMoving = false;
    Vect3d waitingOffset;
    BiasData waitingBias;
    BiasData bias;
    util::DateTime obsTime;
    bool moving = false;
    Vect3d physOffset;
};
