#pragma once

#include <cstring>

namespace utx {

// Fixed set of Bits bits held in words of type Word, bit m in word m / (bits of Word).
template <int Bits, typename Word, typename Index>
class BitSet {
  public:
    static constexpr int WORD_BITS = static_cast<int>(sizeof(Word) * 8);
    static constexpr int WORDS = (Bits + WORD_BITS - 1) / WORD_BITS;

    BitSet() { clear(); }
    void clear() { std::memset(words, 0, sizeof words); }
    void set(Index m) { words[m / WORD_BITS] |= Word(1) << (m % WORD_BITS); }
    void reset(Index m) { words[m / WORD_BITS] &= ~(Word(1) << (m % WORD_BITS)); }
    bool test(Index m) const { return (words[m / WORD_BITS] >> (m % WORD_BITS)) & Word(1); }
    bool any() const {
        for (Word w : words) {
            if (w != 0) {
                return true;
            }
        }
        return false;
    }

    Word words[WORDS];
};

}  // namespace utx
