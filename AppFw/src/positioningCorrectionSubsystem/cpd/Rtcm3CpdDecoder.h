#pragma once

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "mathlib/3dUtil.h"
#include "positioningCorrectionSubsystem/cpd/CpdBuffers.h"

class Receiver;

// What the base decoder needs of the rover side: satellite states, GLONASS numbering, leap seconds
// and the rover's measurement times. Results 0 on success, 4 on failure.
class CpdUtils {
  public:
    virtual ~CpdUtils() = default;
    virtual int svPos(const CpdSv& sv, double t, Vect3d& position, Vect3d& velocity, double& clock, int iod,
                      tIonoMode mode) = 0;
    virtual int getTimeCor(const CpdSv& sv, double t, int iod, tIonoMode mode, double& correction) = 0;
    virtual int getGlnSlotNum(int channel) = 0;
    virtual int getGlnAlmFreq(int slot) = 0;
    virtual int getGPS_UTC() = 0;
    virtual bool wasUTCUpdated() = 0;
    virtual int getMeasTime(CpdSv::Sys sys) = 0;
};

// The base decoder's side that the RTCM 3 client feeds.
class Rtcm3CpdClient {
  public:
    virtual ~Rtcm3CpdClient() = default;
    virtual void update(const RTCM3_Decoder::RawData&) = 0;
    virtual void updateMultiFlag(int refId, bool multi) = 0;
    virtual void updateRefPos(const CpdCPos&, bool nonPhysical, int refId) = 0;
    virtual void updateFixPos(const CpdCPos&) = 0;
    virtual void updatePhysRefPos(const RTCM3_Decoder::REFPOS&) = 0;
    virtual void updateAntDesc(const char*, int refId) = 0;
    virtual void reset() = 0;
    virtual void invalidateRefPos() = 0;
    virtual void invalidateOtherInfo() = 0;
    virtual void updateRcvDesc(const char*) = 0;
    virtual void updateRcvDescAndBias(const char*, int refId, unsigned char prior) = 0;
    virtual void updateGlnBias(const RTCM3_GLN_BIAS&, unsigned char prior) = 0;
    virtual void updateStatus(const RTCM3_Decoder::DEC_STATUS&) = 0;
};

// Base observations of one RTCM 3 input into complete epochs of the epoch buffer; keeps the base's
// reference position, station ids and GLONASS bias consistent across changes of base. Failures are
// silent: what cannot be used is dropped.
class Rtcm3CpdDecoder : public Rtcm3CpdClient {
  public:
    static constexpr double kMoveLimit = 1000.0;  // m

    Rtcm3CpdDecoder(CpdMeasBuf* measBuf, CpdPosBuf* posBuf, int port, CpdUtils* utils);

    void update(const RTCM3_Decoder::RawData& raw) override;
    void updateMultiFlag(int refId, bool multi) override;
    void updateRefPos(const CpdCPos& pos, bool nonPhysical, int refId) override;
    void updateFixPos(const CpdCPos& pos) override;
    void updatePhysRefPos(const RTCM3_Decoder::REFPOS& pos) override;
    void updateAntDesc(const char* desc, int refId) override;
    void reset() override;
    void invalidateRefPos() override;
    void invalidateOtherInfo() override;
    void updateRcvDesc(const char* desc) override;
    void updateRcvDescAndBias(const char* desc, int refId, unsigned char prior) override;
    void updateGlnBias(const RTCM3_GLN_BIAS& bias, unsigned char prior) override;
    void updateStatus(const RTCM3_Decoder::DEC_STATUS&) override {}
    virtual int getMeasTime(CpdSv::Sys sys);
    virtual int getGlnAlmFreq(int slot);
    virtual bool checkRestoreMeas() { return true; }

    void updateRefId(int refId, int = 0);
    void resetHistory(bool = false);
    void invalidateRefPos2(bool keepRef);
    bool checkAutoReset(const CpdCPos& pos, double& distance) const;
    void startEpoch(CpdSv::Sys sys, int time);
    bool prepare(const RTCM3_Decoder::RawData& raw, CpdSv::Sys& sys, int& time);
    bool finishEpoch(CpdMeas& epoch);

    int refStationId() const { return refId; }
    const CpdRefPos& refPosition() const { return refPos; }
    bool hasOpenEpoch() const { return current != nullptr; }
    int inputPort() const { return port; }
    CpdPosBuf* positionBuffer() const { return posBuf; }

  private:
    void fillBuffer(const RTCM3_Decoder::RawData& raw, CpdSv::Sys sys, int time);
    void releaseEpoch();
    void completeGpsTime(CpdMeas& epoch);
    bool restoreMeas(const CpdSv& sv, const RTCM3_Decoder::RawData& raw, double& pr);

    CpdRefPos refPos;
    int32_t copied[4] = {};
    ClientTimes times;
    CpdMeasBuf* measBuf;
    CpdPosBuf* posBuf;
    int32_t port;
    CpdMeas* current = nullptr;
    int32_t refId = -1;
    CpdRefPos physPos;
    int32_t physId = -1;
    bool fixedPos = false;
    int32_t biasStationId = -1;
    CpdUtils* utils;
};

// The variant bound to the RTK receiver: an antenna descriptor also loads that antenna type.
class Rtcm3CpdDecoderEx : public Rtcm3CpdDecoder {
  public:
    Rtcm3CpdDecoderEx(CpdMeasBuf* measBuf, CpdPosBuf* posBuf, int port, CpdUtils* utils, Receiver* receiver)
        : Rtcm3CpdDecoder(measBuf, posBuf, port, utils), exPort(port), receiver(receiver) {}
    void updateAntDesc(const char* desc, int refId) override;

  private:
    int32_t exPort;
    Receiver* receiver;
};
