#pragma once

#include <cstdint>

// Reed-Solomon codec over GF(2^8) for erasure (and error) decoding of 255-symbol codewords whose
// generator has the consecutive zeros alpha^1 .. alpha^parity. Position 0 of a codeword is the
// coefficient of the highest power. Fixed storage only.
class ReedSolomon {
  public:
    static constexpr int kN = 255;

    // What one message's columns share: the locator depends only on the erasure positions.
    template <int Parity>
    struct DecodeState {
        bool locatorReady = false;
        int rootCount = 0;
        std::uint8_t roots[kN] = {};  // codeword positions of the locator's zeros
        std::uint8_t lambda[Parity + 1] = {};
        int lambdaDegree = 0;
        std::uint8_t syndromes[Parity] = {};
    };

    ReedSolomon(int k, int parity, unsigned char polynomialLowByte);

    // Codeword positions (page id - 1) that were not received, information positions up to
    // informationLength first; the count, or -1 when above the parity. out holds kN entries.
    int setErasurePositions(const unsigned char* pageIds, unsigned count, int informationLength,
                            unsigned char* out) const;

    // Corrects one codeword in place; the number of corrected positions, or -1.
    template <int Parity>
    int decode(DecodeState<Parity>& state, unsigned char* codeword, const unsigned char* erasures, int erasureCount,
               int informationLength, bool firstColumn);

    // Multiplication by bits, for the tables and the tests.
    unsigned char galoisMul(unsigned char a, unsigned char b) const;
    unsigned char mul(unsigned char a, unsigned char b) const {
        return a == 0 || b == 0 ? 0 : _exp[(_log[a] + _log[b]) % 255];
    }
    unsigned char alphaPow(int e) const { return _exp[((e % 255) + 255) % 255]; }
    unsigned char inverse(unsigned char a) const { return _exp[(255 - _log[a]) % 255]; }
    int informationLength() const { return _k; }
    int parity() const { return _parity; }

  private:
    void initAlpha();
    template <int Parity>
    bool syndromeComputation(DecodeState<Parity>& state, const unsigned char* codeword) const;
    template <int Parity>
    void initLambda(DecodeState<Parity>& state, const unsigned char* erasures, int erasureCount) const;
    template <int Parity>
    void berlekampMassey(DecodeState<Parity>& state, int erasureCount) const;
    template <int Parity>
    bool chienSearch(DecodeState<Parity>& state) const;

    int _k;
    int _parity;
    int _shortening;
    bool _primitive = false;
    unsigned char _polynomial;
    unsigned char _exp[256] = {};
    unsigned char _log[256] = {};
};

#include "correctionsSubsystem/has/ReedSolomon.tpp"
