/*
 * Sorts decoded RTCM 3 records as they arrive through the decoder's callbacks, for base stations
 * on one side and SSR corrections on the other. The station callbacks carry the input port, which
 * accept() takes with the station id to yield the Rtcm3CpdClient that gets the record. The SSR
 * callbacks carry no port, and flush() and the SSR time helpers are static, so these work without
 * the latched port, the station or the client table. init() has to run first, because the table
 * and the time counter are null until then.
 */
#pragma once

#include <ctime>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3CpdDecoder.h"
#include "positioningCorrectionSubsystem/cpd/SsrStorage.h"

// The positioning subsystem's RTCM 3 decoder client: base-station records of one input port at a
// time go to the base decoder, SSR records to the SSR storage.
class Rtcm3Client : public RTCM3_Decoder_Client {
  public:
    // The latched port starts at this value, so latchedPort() returns 5 until a real port has been
    // taken.
    static constexpr int kNoPort = 5;
    // Every satellite a record can carry: the messages count them in 6 bits.
    static constexpr int kMaxSsrSats = 63;
    static constexpr int kBatch = 10;

    Rtcm3Client() = default;
    // Keeps both pointers as given and copies nothing behind them, so the table and the counter
    // must outlive this object.
    void init(Rtcm3CpdClient** cpdClients, TimeCounter* counter) {
        clients = cpdClients;
        timeCounter = counter;
    }
    // Kept apart from the latched station, so this id and latchedStation() can differ.
    uint16_t getLastRefId() const { return lastStatusId; }
    int getInput(int refId, tRcvPort port, int = 0);
    int latchedPort() const { return port; }
    int latchedStation() const { return station; }

    void reset(tRcvPort port) override;
    void updateSettings(const RTCM3_Decoder::DEC_SETTINGS& s) override {
        // Narrowed to 8 bits; this is the one setting the client keeps.
        glnBiasPriority = static_cast<uint8_t>(s.clientValue2);
    }
    void updateStatus(const RTCM3_Decoder::DEC_STATUS& s, tRcvPort port) override;
    void updateRefPos(const RTCM3_Decoder::REFPOS& p, tRcvPort port) override;
    void updateRtkData(const RTCM3_Decoder::RawData& raw, tRcvPort port) override;
    void updateMultiFlag(int refId, bool multi, tRcvPort port) override;
    void updatePhysRefPos(const RTCM3_Decoder::REFPOS& p, tRcvPort port) override;
    void updateAntDesc(const RTCM3_Decoder::ANT_DESC& d, tRcvPort port) override;
    void updateRcvDesc(const char* text, int refId, tRcvPort port) override;
    void updateRcvDescAndBias(const char* text, int refId, tRcvPort port) override;
    void updateGlnBias(const RTCM3_GLN_BIAS& b, int refId, tRcvPort port) override;
    void update_SSR_ORBIT(const RTCM3_Decoder::SSR_ORBIT_CORR&, int sys) override;
    void update_SSR_CLOCK(const RTCM3_Decoder::SSR_CLOCK_CORR&, int sys) override;
    void update_SSR_CODE_BIAS(const RTCM3_Decoder::SSR_CODE_BIAS&, int sys) override;
    void update_SSR_COMBINED(const RTCM3_Decoder::SSR_COMBINED_CORR&, int sys) override;
    void update_SSR_URA(const RTCM3_Decoder::SSR_URA&, int sys) override;
    void update_SSR_HIGH_CLOCK(const RTCM3_Decoder::SSR_HIGH_CLOCK_CORR&, int sys) override;
    void update_SSR_PHASE_BIAS(const RTCM3_Decoder::SSR_PHASE_BIAS&, int sys) override;
    // The empty body drops these records without touching any state.
    void update_SSR_IONO(const RTCM3_Decoder::SSR_IONO&) override {}
    void update_VelcorPcv(const RTCM3_Decoder::VELCOR_PCV&) override;
    void update_CSSR_TROPO(const RTCM3_Decoder::CSSR_GRID&) override;
    void update_CSSR_IONO(const RTCM3_Decoder::CSSR_STEC&) override;
    void update_CSSR_COMBINED(const RTCM3_Decoder::CSSR_COMBINED&, int) override;

    // Storage time of an SSR record, ms of day at the middle of its update interval.
    static int32_t ssrTimeMs(uint32_t epochTime, uint8_t intervalIndex);
    static int32_t ssrTimeS(uint32_t epochTime, uint8_t intervalIndex);

  private:
    Rtcm3CpdClient* accept(int refId, tRcvPort port);
    // Sends the filled entries of the shared buffer.
    static void flush(const RTCM3_Decoder::SSR_HEADER& h, int sys, unsigned kind, int& filled, uint8_t last);

    Rtcm3CpdClient** clients = nullptr;
    TimeCounter* timeCounter = nullptr;
    int32_t port = kNoPort;
    int32_t station = -1;
    int64_t lastInput = -1;
    uint16_t lastStatusId = 0;
    uint8_t glnBiasPriority = 0;
};
