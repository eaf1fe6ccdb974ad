/*
 * Builds the GF(2^8) tables and lists the codeword positions to be restored as erasures. The
 * constructor fills the power and log tables by bitwise multiplication, since mul() needs them
 * finished. The erasure list then depends only on page ids and message length.
 */
#include "correctionsSubsystem/has/ReedSolomon.h"

ReedSolomon::ReedSolomon(int k, int parity, unsigned char polynomialLowByte)
    : _k(k), _parity(parity), _shortening(kN - k - parity), _polynomial(polynomialLowByte) {
    initAlpha();
}

unsigned char ReedSolomon::galoisMul(unsigned char a, unsigned char b) const {
    unsigned product = 0;
    unsigned x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if (y & 1u) {
            product ^= x;
        }
        x <<= 1;
        // Reduces on overflow: with polynomial byte 29, 0x80 doubled becomes 0x1D.
        if (x & 0x100u) {
            x = (x ^ _polynomial) & 0xFFu;
        }
    }
    return static_cast<unsigned char>(product);
}

void ReedSolomon::initAlpha() {
    unsigned char v = 1;
    _log[0] = 255;
    int order = 0;
    for (int i = 0; i < 255; ++i) {
        _exp[i] = v;
        _log[v] = static_cast<unsigned char>(i);
        v = galoisMul(v, 2);
        // Notes when the powers of 2 first return to 1; only after 255 steps do they cover all
        // nonzero values.
        if (order == 0 && v == 1) {
            order = i + 1;
        }
    }
    _exp[255] = 0;
    _primitive = order == 255;
}

int ReedSolomon::setErasurePositions(const unsigned char* pageIds, unsigned count, int informationLength,
                                     unsigned char* out) const {
    bool received[256] = {};
    for (unsigned i = 0; i < count; ++i) {
        received[pageIds[i]] = true;
    }
    int n = 0;
    for (int p = 1; p <= informationLength; ++p) {
        if (!received[p]) {
            out[n++] = static_cast<unsigned char>(p - 1);
        }
    }
    // Positions informationLength to _k - 1 are skipped as known zeros.
    for (int j = _k + 1; j <= kN; ++j) {
        if (!received[j]) {
            out[n++] = static_cast<unsigned char>(j - 1);
        }
    }
    return n > _parity ? -1 : n;
}
