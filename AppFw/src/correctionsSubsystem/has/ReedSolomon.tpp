// Template members of ReedSolomon; included by ReedSolomon.h.
#pragma once

template <int Parity>
bool ReedSolomon::syndromeComputation(DecodeState<Parity>& s, const unsigned char* c) const {
    bool any = false;
    for (int j = 1; j <= Parity; ++j) {
        unsigned char v = 0;
        const unsigned char x = alphaPow(j);
        for (int p = 0; p < kN; ++p) {
            v = static_cast<unsigned char>(mul(v, x) ^ c[p]);
        }
        s.syndromes[j - 1] = v;
        any = any || v != 0;
    }
    return any;
}

template <int Parity>
void ReedSolomon::initLambda(DecodeState<Parity>& s, const unsigned char* erasures, int erasureCount) const {
    for (auto& l : s.lambda) {
        l = 0;
    }
    s.lambda[0] = 1;
    s.lambdaDegree = 0;
    for (int i = 0; i < erasureCount; ++i) {
        const unsigned char x = alphaPow(kN - 1 - erasures[i]);
        // lambda *= (1 + x X)
        for (int d = s.lambdaDegree + 1; d >= 1; --d) {
            s.lambda[d] = static_cast<unsigned char>(s.lambda[d] ^ mul(x, s.lambda[d - 1]));
        }
        ++s.lambdaDegree;
    }
}

template <int Parity>
void ReedSolomon::berlekampMassey(DecodeState<Parity>& s, int erasureCount) const {
    unsigned char b[Parity + 1];
    unsigned char t[Parity + 1];
    for (int i = 0; i <= Parity; ++i) {
        b[i] = s.lambda[i];
    }
    int l = erasureCount;
    for (int r = erasureCount + 1; r <= Parity; ++r) {
        unsigned char delta = 0;
        for (int i = 0; i <= l && i < r; ++i) {
            delta = static_cast<unsigned char>(delta ^ mul(s.lambda[i], s.syndromes[r - 1 - i]));
        }
        // b <- x b, kept for both branches below
        for (int i = Parity; i >= 1; --i) {
            b[i] = b[i - 1];
        }
        b[0] = 0;
        if (delta == 0) {
            continue;
        }
        for (int i = 0; i <= Parity; ++i) {
            t[i] = static_cast<unsigned char>(s.lambda[i] ^ mul(delta, b[i]));
        }
        if (2 * l <= r + erasureCount - 1) {
            l = r + erasureCount - l;
            const unsigned char inv = inverse(delta);
            for (int i = 0; i <= Parity; ++i) {
                b[i] = mul(inv, s.lambda[i]);
            }
        }
        for (int i = 0; i <= Parity; ++i) {
            s.lambda[i] = t[i];
        }
    }
    s.lambdaDegree = 0;
    for (int i = Parity; i >= 0; --i) {
        if (s.lambda[i] != 0) {
            s.lambdaDegree = i;
            break;
        }
    }
}

template <int Parity>
bool ReedSolomon::chienSearch(DecodeState<Parity>& s) const {
    s.rootCount = 0;
    for (int p = 0; p < kN; ++p) {
        // A zero at X^-1 with X = alpha^(254 - p) marks position p.
        const unsigned char xInv = alphaPow(-(kN - 1 - p));
        unsigned char v = 0;
        for (int i = s.lambdaDegree; i >= 0; --i) {
            v = static_cast<unsigned char>(mul(v, xInv) ^ s.lambda[i]);
        }
        if (v == 0) {
            s.roots[s.rootCount++] = static_cast<unsigned char>(p);
        }
    }
    return s.rootCount == s.lambdaDegree;
}

template <int Parity>
int ReedSolomon::decode(DecodeState<Parity>& s, unsigned char* codeword, const unsigned char* erasures,
                        int erasureCount, int /*informationLength*/, bool firstColumn) {
    if (Parity != _parity || erasureCount < 0 || erasureCount > Parity) {
        return -1;
    }
    if (firstColumn) {
        s.locatorReady = false;
    }
    if (!syndromeComputation(s, codeword)) {
        return 0;
    }
    if (!s.locatorReady) {
        initLambda(s, erasures, erasureCount);
        berlekampMassey(s, erasureCount);
        if (!chienSearch(s)) {
            return -1;
        }
        s.locatorReady = true;
    }
    // Omega = S * lambda mod x^Parity, and lambda's formal derivative (odd terms in GF(2^m)).
    unsigned char omega[Parity];
    for (int i = 0; i < Parity; ++i) {
        unsigned char v = 0;
        for (int j = 0; j <= i && j <= s.lambdaDegree; ++j) {
            v = static_cast<unsigned char>(v ^ mul(s.lambda[j], s.syndromes[i - j]));
        }
        omega[i] = v;
    }
    int corrected = 0;
    for (int k = 0; k < s.rootCount; ++k) {
        const int p = s.roots[k];
        if (p < _shortening) {
            continue;
        }
        const unsigned char xInv = alphaPow(-(kN - 1 - p));
        unsigned char num = 0;
        for (int i = Parity - 1; i >= 0; --i) {
            num = static_cast<unsigned char>(mul(num, xInv) ^ omega[i]);
        }
        unsigned char den = 0;
        for (int i = s.lambdaDegree; i >= 1; --i) {
            if (i & 1) {
                den = static_cast<unsigned char>(den ^ mul(s.lambda[i], alphaPow(-(kN - 1 - p) * (i - 1))));
            }
        }
        if (den == 0) {
            return -1;
        }
        codeword[p] = static_cast<unsigned char>(codeword[p] ^ mul(num, inverse(den)));
        ++corrected;
    }
    return corrected;
}
