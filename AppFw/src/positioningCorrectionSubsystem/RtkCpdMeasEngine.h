#pragma once

#include <memory>
#include <vector>

#include "mathlib/3dUtil.h"
#include "positioningCorrectionSubsystem/cpd/CpdBuffers.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3CpdDecoder.h"
#include "recstate/RecState.h"
#include "util/GnssTime.h"

class Receiver;

// The base decoder's view of the rover side, answered through the RTK receiver.
class RtkCpdUtils : public CpdUtils {
  public:
    explicit RtkCpdUtils(Receiver& receiver) : receiver(&receiver) {}

    int svPos(const CpdSv& sv, double t, Vect3d& position, Vect3d& velocity, double& clock, int iod,
              tIonoMode mode) override;
    int getTimeCor(const CpdSv& sv, double t, int iod, tIonoMode mode, double& correction) override;
    int getGlnSlotNum(int channel) override;
    int getGlnAlmFreq(int slot) override;
    int getGPS_UTC() override;
    bool wasUTCUpdated() override;
    int getMeasTime(CpdSv::Sys sys) override;
    bool getSvData(const CpdSv& sv, int& number, int& satSys, int& scale);
    util::DateTime restoreTime(double t, CpdSv::Sys sys);

  private:
    Receiver* receiver;
};

// The base-epoch side of the RTK receiver: the base-data chain of its one input (epoch and position
// buffers, auxiliary record, buffer client, RTCM 3 base decoder) and the packing of the newest base
// epoch into the engine's receiver state.
class RtkCpdMeasEngine {
  public:
    static constexpr int kMeasDepth = 3;
    static constexpr int kPosDepth = 30;

    explicit RtkCpdMeasEngine(Receiver& receiver);
    ~RtkCpdMeasEngine();
    RtkCpdMeasEngine(const RtkCpdMeasEngine&) = delete;
    RtkCpdMeasEngine& operator=(const RtkCpdMeasEngine&) = delete;

    Rtcm3CpdClient* cpdClient(int i) const;
    Rtcm3CpdDecoderEx* decoder(int i) const;
    CpdMeasBufImp* measBuf(int i) const;
    CpdPosBufImp* posBuf(int i) const;

    int getRoverMeasTime(int sys) const;
    util::DateTime restoreTime(int ms, int sys) const;
    util::DateTime getMeasTime(const CpdMeas* epoch) const;
    util::DateTime getSourceTime(int scale) const;
    util::DateTime getObsTime() const { return obsTime; }
    bool isMoving() const { return moving; }
    static bool getMoving(const CpdMeas* epoch) { return epoch != nullptr && epoch->moving != 1; }
    Vect3d getPhysPosOffset() const { return physOffset; }
    int getGloSlotNum(int channel) const;
    void setRoverGpsTime(int ms);

    // Takes over the newest epoch of the selected buffer: 0, -1 when none.
    int releaseEpoch();
    bool packObs(RecState& state) const;
    void packEpoch(const CpdMeas* epoch, RecState& state) const;
    bool packBias(RecState& state, bool useBiasStation) const;
    void packSolution(const CpdMeas* epoch, RecState& state) const;

  private:
    Receiver& receiver;
    std::vector<std::unique_ptr<BaseBufClient>> clients;
    std::vector<std::unique_ptr<CpdAux>> auxes;
    std::vector<std::unique_ptr<CpdMeasBufImp>> measBufs;
    std::vector<std::unique_ptr<CpdPosBufImp>> posBufs;
    std::vector<std::unique_ptr<Rtcm3CpdDecoderEx>> decoders;
    util::DateTime obsTime;
    bool moving = false;
    Vect3d physOffset;
};
