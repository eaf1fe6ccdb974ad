/*
 * Reads one navigation frame at two fixed bit positions into the satellite's record, then hands
 * the rest of subframe 3 to a handler chosen by page type. A progress mask per satellite decides
 * when the record is converted and put into the store. The bit reader is a shared member that
 * moves on with each read, so the order of the reads is the frame layout, and one decoder must not
 * serve two threads at once.
 */
#include "correctionsSubsystem/b2b/NavDataDecoderBds1D.h"

#include <cmath>

#include "ephemeris/SvEphManager.h"

namespace {

constexpr unsigned kSubframe2 = 1u;
constexpr unsigned kPage1 = 2u;
constexpr int kSubframe2Start = 72;
constexpr int kSubframe3Start = 1272;

}  // namespace

NavDataDecoderBds1D::NavDataDecoderBds1D(const std::shared_ptr<SvEphManager>& store)
    : _pages{&NavDataDecoderBds1D::decodePage1, &NavDataDecoderBds1D::decodePage2,
             &NavDataDecoderBds1D::decodePage3, &NavDataDecoderBds1D::decodePage4},
      _store(store) {}

// The 33-bit fields come as 32 bits and one more.
double NavDataDecoderBds1D::readSigned33() {
    // Read in a statement of its own, since the order of two reads within one expression is not
    // fixed. The sum needs a double, as 33 bits overflow an int; a high part of -1 with a low bit
    // of 1 gives -2 + 1 = -1.
    const double high = _reader.read_s(32);
    return high * 2.0 + _reader.read_u(1);
}

double NavDataDecoderBds1D::readUnsigned33() {
    const double high = _reader.read_u(32);
    return high * 2.0 + _reader.read_u(1);
}

bool NavDataDecoderBds1D::decode(unsigned char prn, int& timeMs, unsigned short sohUnits, const int* words,
                                 int wordCount) {
    // 1800 bits need 57 words.
    if (prn < 1 || prn > kMaxPrn || words == nullptr || wordCount < (kFrameBits + 31) / 32) {
        return false;
    }
    EphBdsCnav& e = _eph[prn - 1];
    e.valid = 1;
    e.prn = prn;

    _reader.init(words, kSubframe2Start, static_cast<std::int64_t>(wordCount) * 32);
    e.week = static_cast<std::int16_t>(_reader.read_u(13));
    const int hourOfWeek = static_cast<int>(_reader.read_u(8));
    // Hour 2 with 10 units gives 7200000 + 180000 = 7380000 ms, and 7380 s in rxTow.
    timeMs = hourOfWeek * 3600000 + sohUnits * 18000;
    e.rxTow = hourOfWeek * 3600 + sohUnits * 18;
    e.iodc = static_cast<std::uint16_t>(_reader.read_u(10));
    e.iode = static_cast<std::uint8_t>(_reader.read_u(8));
    e.toe = static_cast<std::int32_t>(_reader.read_u(11)) * 300;
    // These two bits go to positions 5 and 6; the assignment also clears the low five, which
    // subframe 3 fills in below.
    e.status = static_cast<std::uint8_t>(_reader.read_u(2) << 5);
    // The raw integers are scaled by powers of two: a raw deltaA of 512 becomes 1.0.
    e.deltaA = static_cast<float>(std::ldexp(_reader.read_s(26), -9));
    e.aDot = static_cast<float>(std::ldexp(_reader.read_s(25), -21));
    e.deltaN0 = std::ldexp(_reader.read_s(17), -44);
    e.deltaNDot = std::ldexp(_reader.read_s(23), -57);
    // A signed 33-bit value times 2^-32 runs from -1 to just below 1: angles stay in half circles,
    // not radians.
    e.m0 = std::ldexp(readSigned33(), -32);
    e.ecc = std::ldexp(readUnsigned33(), -34);
    e.omega = std::ldexp(readSigned33(), -32);
    e.omega0 = std::ldexp(readSigned33(), -32);
    e.i0 = std::ldexp(readSigned33(), -32);
    e.omegaDot = std::ldexp(_reader.read_s(19), -44);
    e.idot = std::ldexp(_reader.read_s(15), -44);
    e.cis = static_cast<float>(std::ldexp(_reader.read_s(16), -30));
    e.cic = static_cast<float>(std::ldexp(_reader.read_s(16), -30));
    e.crs = static_cast<float>(std::ldexp(_reader.read_s(24), -8));
    e.crc = static_cast<float>(std::ldexp(_reader.read_s(24), -8));
    e.cus = static_cast<float>(std::ldexp(_reader.read_s(21), -30));
    e.cuc = static_cast<float>(std::ldexp(_reader.read_s(21), -30));
    e.toc = static_cast<std::int32_t>(_reader.read_u(11)) * 300;
    e.a0 = static_cast<float>(std::ldexp(_reader.read_s(25), -34));
    e.a1 = static_cast<float>(std::ldexp(_reader.read_s(22), -50));
    e.a2 = static_cast<float>(std::ldexp(_reader.read_s(11), -66));
    e.tgdB2ap = static_cast<float>(std::ldexp(_reader.read_s(12), -34));
    e.iscB1Cd = static_cast<float>(std::ldexp(_reader.read_s(12), -34));
    e.tgdB1Cp = static_cast<float>(std::ldexp(_reader.read_s(12), -34));

    _reader.init(words, kSubframe3Start, static_cast<std::int64_t>(wordCount) * 32);
    const unsigned pageType = _reader.read_u(6);
    e.status = static_cast<std::uint8_t>(e.status | _reader.read_u(5));
    unsigned& progress = _progress[prn - 1];
    progress |= kSubframe2;
    // Other page types run no handler, yet the ephemeris just read is kept and the frame still
    // counts as decoded.
    if (pageType >= 1 && pageType <= 4) {
        (this->*_pages[pageType - 1])(&e);
    }
    // Each accepted frame sets the subframe 2 bit, so a frame with page type 1 completes the pair
    // within its own call. The stored ephemeris and accuracy then come from the same frame.
    if (progress == (kSubframe2 | kPage1)) {
        progress = 0;
        BdsEphDataCnav stored;
        convert(e, stored);
        if (_store) {
            _store->put(prn, stored);
        }
    }
    return true;
}

// Expects the reader just behind the page type and the five status bits, and eph->prn already set,
// as it indexes the progress mask.
void NavDataDecoderBds1D::decodePage1(EphBdsCnav* eph) {
    const unsigned sismai = _reader.read_u(4);
    const unsigned sisaiOe = _reader.read_u(5);
    eph->top = static_cast<std::int32_t>(_reader.read_u(11)) * 300;
    const unsigned sisaiOcb = _reader.read_u(5);
    const unsigned sisaiOc1 = _reader.read_u(3);
    const unsigned sisaiOc2 = _reader.read_u(3);
    // Packs 4, 5, 5, 3 and 3 bits into 20, lowest first: sismai 3 and sisaiOe 2 with the rest 0
    // give 3 + 32 = 35.
    eph->accuracy = sismai | sisaiOe << 4 | sisaiOcb << 9 | sisaiOc1 << 14 | sisaiOc2 << 17;
    _progress[eph->prn - 1] |= kPage1;
}
