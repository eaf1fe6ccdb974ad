/*
 * Keeps value and sigma pairs in numbered slots, with 64-bit masks naming the slots in a set. A
 * sentinel sigma stands for no weight, and a policy type decides how it is recognised. ResidualsM
 * holds only a pointer and a size, which ResidualsA fills from its allocator and later frees.
 * Reserving or releasing slots leaves index and status alone, so the user must keep the masks in
 * step with the data.
 */
#pragma once

#include <cstdint>

#include "utx/Allocation.h"

namespace mtx::tag {
// A sigma below -1 marks an infinite sigma: such a row carries no weight.
inline constexpr double INF_SIGMA_FLAG = -100500.0;
// A large finite sigma.
inline constexpr double INF_SIGMA = 1e50;

template <class T>
struct infinite_sigma {
    static constexpr T flag = static_cast<T>(INF_SIGMA_FLAG);
    static bool isInfinite(T sigma) { return sigma < -1; }
};
}  // namespace mtx::tag

namespace mtx {
template <class V, class S, class Policy>
struct ValueSigma {
    V value = 0;
    S sigma = 0;

    bool infinite() const { return Policy::isInfinite(sigma); }
    // An infinite sigma gives weight 0 without a division. A fresh slot has sigma 0, which does
    // reach the division, so set sigma first.
    S inverseSigma() const { return infinite() ? S(0) : S(1) / sigma; }
};
}  // namespace mtx

namespace gnx {

// Unlike mtx::tag::INF_SIGMA, which is 1e50, this is the negative flag: stored as a sigma it makes
// infinite() true.
inline constexpr double INF_SIGMA = mtx::tag::INF_SIGMA_FLAG;

// A set of slot numbers 0..63 in one mask; iteration visits them in ascending order.
class IndexDense {
public:
    constexpr IndexDense() = default;
    constexpr explicit IndexDense(std::uint64_t mask) : mask_(mask) {}

    // Here and in add and remove, i must be 0..63, since shifting a 64-bit value by 64 or more is
    // undefined.
    bool contains(int i) const { return (mask_ >> i) & 1u; }
    IndexDense& add(int i) {
        mask_ |= std::uint64_t{1} << i;
        return *this;
    }
    IndexDense& remove(int i) {
        mask_ &= ~(std::uint64_t{1} << i);
        return *this;
    }
    IndexDense& clear() {
        mask_ = 0;
        return *this;
    }
    bool empty() const { return mask_ == 0; }
    int count() const { return __builtin_popcountll(mask_); }
    std::uint64_t mask() const { return mask_; }
    IndexDense operator-(IndexDense o) const { return IndexDense(mask_ & ~o.mask_); }
    IndexDense operator|(IndexDense o) const { return IndexDense(mask_ | o.mask_); }
    bool operator==(const IndexDense& o) const { return mask_ == o.mask_; }

    class iterator {
    public:
        explicit iterator(std::uint64_t m) : m_(m) {}
        int operator*() const { return __builtin_ctzll(m_); }
        // Clears the lowest set bit: mask 20 (bits 2 and 4) yields 2, becomes 16 and yields 4,
        // then becomes 0, which equals end(). The end iterator must not be dereferenced, as
        // counting trailing zeros of 0 is undefined.
        iterator& operator++() {
            m_ &= m_ - 1;
            return *this;
        }
        bool operator!=(const iterator& o) const { return m_ != o.m_; }

    private:
        std::uint64_t m_;
    };
    iterator begin() const { return iterator(mask_); }
    iterator end() const { return iterator(0); }

private:
    std::uint64_t mask_ = 0;
};

using Residual = mtx::ValueSigma<double, double, mtx::tag::infinite_sigma<double>>;

// Residuals of the slots in index; slot i of the set lives in data[i].
class ResidualsM {
public:
    struct Status {
        IndexDense sigma, geometry, floatAmbiguity, fixedAmbiguity, previousAmbiguity;
    };
    struct Data {
        Residual* ptr = nullptr;
        int size = 0;
        Residual& operator[](int i) const { return ptr[i]; }
    };

    ResidualsM() = default;
    // Copying is barred because a copied pointer in an owning subclass would be freed twice.
    ResidualsM(const ResidualsM&) = delete;
    ResidualsM& operator=(const ResidualsM&) = delete;
    virtual ~ResidualsM() = default;

    int size() const { return data.size; }

    IndexDense index;
    Status status;
    Data data;
};

// Residuals owning their slots.
template <class Ator>
class ResidualsA : public ResidualsM {
public:
    ResidualsA() = default;
    explicit ResidualsA(int n) { reserve(n); }
    ~ResidualsA() override { release(); }

    // n zeroed slots, once.
    void reserve(int n) {
        // A later call changes nothing, even for a larger n; call release() first to resize.
        if (data.ptr != nullptr || n <= 0) return;
        data.ptr = Ator::template allocate<Residual>(n);
        data.size = n;
        for (int i = 0; i < n; ++i) data.ptr[i] = Residual{};
    }
    void release() {
        // Also runs when nothing was reserved, so Ator's free has to accept a null pointer with
        // size 0.
        Ator::template free<Residual>(data.ptr, data.size);
        data.ptr = nullptr;
        data.size = 0;
    }
};

}  // namespace gnx
