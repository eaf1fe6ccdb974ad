#pragma once

#include <cstdint>
#include <memory>

#include "ephemeris/BdsEph.h"
#include "util/BitFields.h"

class SvEphManager;

// B-CNAV1 navigation frames of the BeiDou B1C signal: subframe 2 (ephemeris, clock, group delays)
// and page type 1 of subframe 3 (accuracy indices). Once both have arrived for a satellite, its
// ephemeris goes to the store; then the satellite waits for both again.
class NavDataDecoderBds1D {
  public:
    static constexpr int kMaxPrn = 63;
    // Subframe 1 (72 symbols), subframe 2 (1200) and subframe 3 (528).
    static constexpr int kFrameBits = 1800;

    explicit NavDataDecoderBds1D(const std::shared_ptr<SvEphManager>& store);

    // One frame of a satellite, MSB first, after the caller's subframe CRC checks. timeMs receives
    // the subframe time of week: hour of week from subframe 2 plus sohUnits 18-second steps. False
    // when the satellite number is outside 1..63 or the words hold fewer than kFrameBits.
    bool decode(unsigned char prn, int& timeMs, unsigned short sohUnits, const int* words, int wordCount);

    // Bit 0: subframe 2 stored, bit 1: page type 1 stored.
    unsigned progress(int prn) const { return prn >= 1 && prn <= kMaxPrn ? _progress[prn - 1] : 0; }
    const EphBdsCnav& record(int prn) const { return _eph[prn - 1]; }

  private:
    void decodePage1(EphBdsCnav* eph);
    void decodePage2(EphBdsCnav*) {}
    void decodePage3(EphBdsCnav*) {}
    void decodePage4(EphBdsCnav*) {}
    double readSigned33();
    double readUnsigned33();

    using PageHandler = void (NavDataDecoderBds1D::*)(EphBdsCnav*);
    PageHandler _pages[4];
    BitReader _reader;
    unsigned _progress[kMaxPrn] = {};
    EphBdsCnav _eph[kMaxPrn];
    std::shared_ptr<SvEphManager> _store;
};
