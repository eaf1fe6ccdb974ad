#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

// Keeps copies of everything a kernel reports.
class RecordingRtcm3Client : public RTCM3_Decoder_Client {
  public:
    template <class Rec>
    struct Got {
        Rec rec;
        int system;
    };

    void reset(tRcvPort) override { ++resets; }
    void updateStatus(const RTCM3_Decoder::DEC_STATUS& s, tRcvPort) override { statuses.push_back(s); }
    void updateRefPos(const RTCM3_Decoder::REFPOS& r, tRcvPort) override { refPositions.push_back(r); }
    void updateRtkData(const RTCM3_Decoder::RawData& r, tRcvPort) override {
        observations.push_back(std::make_unique<RTCM3_Decoder::RawData>(r));
    }
    void updateMultiFlag(int station, bool multiple, tRcvPort) override { multiFlags.push_back({station, multiple}); }
    void updatePhysRefPos(const RTCM3_Decoder::REFPOS& r, tRcvPort) override { physPositions.push_back(r); }
    void updateAntDesc(const RTCM3_Decoder::ANT_DESC& r, tRcvPort) override { antennas.push_back(r); }
    void updateRcvDescAndBias(const char* type, int station, tRcvPort) override { receivers.push_back({type, station}); }
    void update_SSR_ORBIT(const RTCM3_Decoder::SSR_ORBIT_CORR& r, int s) override { orbits.push_back({r, s}); }
    void update_SSR_CLOCK(const RTCM3_Decoder::SSR_CLOCK_CORR& r, int s) override { clocks.push_back({r, s}); }
    void update_SSR_CODE_BIAS(const RTCM3_Decoder::SSR_CODE_BIAS& r, int s) override { codeBiases.push_back({r, s}); }
    void update_SSR_COMBINED(const RTCM3_Decoder::SSR_COMBINED_CORR& r, int s) override { combined.push_back({r, s}); }
    void update_SSR_URA(const RTCM3_Decoder::SSR_URA& r, int s) override { uras.push_back({r, s}); }
    void update_SSR_HIGH_CLOCK(const RTCM3_Decoder::SSR_HIGH_CLOCK_CORR& r, int s) override {
        highClocks.push_back({r, s});
    }
    void update_SSR_PHASE_BIAS(const RTCM3_Decoder::SSR_PHASE_BIAS& r, int s) override {
        phaseBiases.push_back({r, s});
    }
    void update_SSR_IONO(const RTCM3_Decoder::SSR_IONO& r) override { ionos.push_back({r, 0}); }
    void update_VelcorPcv(const RTCM3_Decoder::VELCOR_PCV& r) override { pcvs.push_back(r); }
    void update_CSSR_TROPO(const RTCM3_Decoder::CSSR_GRID& r) override {
        grids.push_back(std::make_unique<RTCM3_Decoder::CSSR_GRID>(r));
    }
    void update_CSSR_IONO(const RTCM3_Decoder::CSSR_STEC& r) override {
        stecs.push_back(std::make_unique<RTCM3_Decoder::CSSR_STEC>(r));
    }
    void update_CSSR_COMBINED(const RTCM3_Decoder::CSSR_COMBINED& r, int s) override { cssrCombined.push_back({r, s}); }

    std::size_t ssrReports() const {
        return orbits.size() + clocks.size() + codeBiases.size() + combined.size() + uras.size() +
               highClocks.size() + phaseBiases.size() + ionos.size() + grids.size() + stecs.size() +
               cssrCombined.size();
    }

    int resets = 0;
    std::vector<RTCM3_Decoder::REFPOS> refPositions;
    std::vector<std::unique_ptr<RTCM3_Decoder::RawData>> observations;
    std::vector<std::pair<int, bool>> multiFlags;
    std::vector<RTCM3_Decoder::REFPOS> physPositions;
    std::vector<RTCM3_Decoder::ANT_DESC> antennas;
    std::vector<std::pair<std::string, int>> receivers;
    std::vector<RTCM3_Decoder::DEC_STATUS> statuses;
    std::vector<Got<RTCM3_Decoder::SSR_ORBIT_CORR>> orbits;
    std::vector<Got<RTCM3_Decoder::SSR_CLOCK_CORR>> clocks;
    std::vector<Got<RTCM3_Decoder::SSR_CODE_BIAS>> codeBiases;
    std::vector<Got<RTCM3_Decoder::SSR_COMBINED_CORR>> combined;
    std::vector<Got<RTCM3_Decoder::SSR_URA>> uras;
    std::vector<Got<RTCM3_Decoder::SSR_HIGH_CLOCK_CORR>> highClocks;
    std::vector<Got<RTCM3_Decoder::SSR_PHASE_BIAS>> phaseBiases;
    std::vector<Got<RTCM3_Decoder::SSR_IONO>> ionos;
    std::vector<RTCM3_Decoder::VELCOR_PCV> pcvs;
    std::vector<std::unique_ptr<RTCM3_Decoder::CSSR_GRID>> grids;
    std::vector<std::unique_ptr<RTCM3_Decoder::CSSR_STEC>> stecs;
    std::vector<Got<RTCM3_Decoder::CSSR_COMBINED>> cssrCombined;
};

// A kernel behind its front end, as its owner wires them.
struct Rtcm3Harness {
    RecordingRtcm3Client client;
    RTCM3_Decoder kernel{nullptr, &client};
    NAV_Decoder front;
    Rtcm3Harness() { front.setDecoder(&kernel, RCV_PORT_DEFAULT); }
    void feed(const std::vector<unsigned char>& bytes) { front.putData(bytes.data(), static_cast<int>(bytes.size())); }
};
