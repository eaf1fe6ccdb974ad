#pragma once

#include <cstddef>

// Small containers shared by the measurement model: flag words and the list of slots in use.
namespace rtkppp_utils {

// One word holding enumerators whose values already are masks.
template <typename E, typename W>
class BitSet {
  public:
    BitSet() = default;
    explicit BitSet(W word) : bits(word) {}
    void set(E e) { bits = static_cast<W>(bits | static_cast<W>(e)); }
    void reset(E e) { bits = static_cast<W>(bits & ~static_cast<W>(e)); }
    bool test(E e) const { return (bits & static_cast<W>(e)) != 0; }
    void clear() { bits = 0; }
    bool any() const { return bits != 0; }
    W word() const { return bits; }
    void assign(W w) { bits = w; }
    BitSet& operator|=(BitSet const& o) {
        bits = static_cast<W>(bits | o.bits);
        return *this;
    }
    bool operator==(BitSet const& o) const { return bits == o.bits; }

  private:
    W bits = 0;
};

// One word in which enumerator e is the bit 1 << e; values beyond the word's width are never members.
template <typename E, typename W>
class EnumSet {
  public:
    EnumSet() = default;
    explicit EnumSet(W word) : bits(word) {}
    static W maskOf(E e) {
        const int n = static_cast<int>(e);
        return n >= 0 && n < 32 && n < static_cast<int>(sizeof(W) * 8) ? static_cast<W>(W(1) << n) : W(0);
    }
    void set(E e) { bits = static_cast<W>(bits | maskOf(e)); }
    void reset(E e) { bits = static_cast<W>(bits & ~maskOf(e)); }
    bool test(E e) const { return (bits & maskOf(e)) != 0; }
    void clear() { bits = 0; }
    bool any() const { return bits != 0; }
    W word() const { return bits; }
    void assign(W w) { bits = w; }

  private:
    W bits = 0;
};

// Index list: an owned array of entries, its capacity and the number in use. Owners fill the array and
// the count directly.
template <typename T>
class Iterator {
  public:
    Iterator() = default;
    Iterator(Iterator const&) = delete;
    Iterator& operator=(Iterator const&) = delete;
    virtual ~Iterator() { release(); }

    // Allocates room for n entries (none for n <= 0); returns the bytes held.
    int allocate(int n) {
        release();
        if (n > 0) {
            data = new T[static_cast<std::size_t>(n)];
            capacity = n;
        }
        return capacity * static_cast<int>(sizeof(T));
    }
    void release() {
        delete[] data;
        data = nullptr;
        capacity = 0;
        count = 0;
    }
    void clear() { count = 0; }
    void push(T v) { data[count++] = v; }
    T const* begin() const { return data; }
    T const* end() const { return data + count; }
    T operator[](int k) const { return data[k]; }

    T* data = nullptr;
    int capacity = 0;
    int count = 0;
};

}  // namespace rtkppp_utils
