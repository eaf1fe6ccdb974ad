/*
 * Walks a strided run of elements with a pointer that moves and a length that counts down. RangeC
 * reads and RangeM also writes; reading with >>, writing with << and ++ each use up one element,
 * and ended() tells when none is left. Range-based for loops work on separate iterators and leave
 * the range as it was.
 */
#pragma once

// Consumable cursors over strided elements.

#include <algorithm>
#include <utility>

namespace mtx {

class RangeM;

class RangeC {
public:
    struct Iterator {
        const double* data_;
        int step_;
        const double& operator*() const { return *data_; }
        // Iterators compare by address alone, so a loop ends only if whole steps lead exactly to
        // end().
        Iterator& operator++() {
            data_ += step_;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return data_ != o.data_; }
    };

    RangeC(const double* data, int length, int step) : data_(const_cast<double*>(data)), step_(step), length_(length) {}

    const double& operator*() const { return *data_; }
    RangeC& operator++() {
        data_ += step_;
        --length_;
        return *this;
    }
    RangeC& operator>>(double& v) {
        v = *data_;
        return ++*this;
    }
    // Starts at the last element and negates the step: three elements at offsets 0, 2, 4 are
    // visited as 4, 2, 0.
    RangeC reversed() const { return RangeC(data_ + (length_ - 1) * step_, length_, -step_); }
    bool ended() const { return length_ <= 0; }
    int length() const { return length_; }
    Iterator begin() const { return Iterator{data_, step_}; }
    Iterator end() const { return Iterator{data_ + length_ * step_, step_}; }

protected:
    double* data_;
    // Being const, it rules out assignment between ranges; they can only be copy-constructed.
    const int step_;
    int length_;

    // RangeM's copy helper reaches into a plain RangeC, which protected access alone does not
    // allow.
    friend class RangeM;
};

class RangeM : public RangeC {
public:
    struct Iterator {
        double* data_;
        int step_;
        double& operator*() const { return *data_; }
        Iterator& operator++() {
            data_ += step_;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return data_ != o.data_; }
    };

    // The step comes before the length here.
    RangeM(double* data, int step, int length) : RangeC(data, length, step) {}

    double& operator*() const { return *data_; }
    RangeM& operator<<(const double& v) {
        *data_ = v;
        data_ += step_;
        --length_;
        return *this;
    }
    RangeM reversed() const { return RangeM(data_ + (length_ - 1) * step_, -step_, length_); }
    Iterator begin() const { return Iterator{data_, step_}; }
    Iterator end() const { return Iterator{data_ + length_ * step_, step_}; }

    // Copies min(lengths) elements from the start of each, then shortens both without moving them.
    friend RangeM&& operator<<(RangeM&& to, RangeC&& from) {
        copyCounted(to, from);
        return std::move(to);
    }
    friend RangeC&& operator>>(RangeC&& from, RangeM&& to) {
        copyCounted(to, from);
        return std::move(from);
    }

private:
    static void copyCounted(RangeM& to, RangeC& from) {
        const int n = std::min(to.length_, from.length_);
        // Keeps a negative length from being subtracted below, which would lengthen both ranges.
        if (n <= 0) {
            return;
        }
        for (int k = 0; k < n; ++k) {
            to.data_[k * to.step_] = from.data_[k * from.step_];
        }
        // With lengths 5 and 3, three elements are copied and the lengths become 2 and 0.
        to.length_ -= n;
        from.length_ -= n;
    }
};

}  // namespace mtx
