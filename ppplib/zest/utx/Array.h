/*
 * Layers array access so that each class adds one ability: ArrayC reads, ArrayM writes elements in
 * place, ArrayR varies the element count inside a fixed capacity, and ArrayA also allocates and
 * frees the storage. The first three share data_ and size_ and free nothing on destruction. No
 * method tests an index or the capacity, so callers keep 0 <= i < size() <= capacity().
 */
#pragma once

// Arrays of plain values (permutations, index lists) over given or owned storage.

#include "utx/Allocation.h"

#include <algorithm>

namespace utx {

template <class T, class I = int>
class ArrayC {
public:
    ArrayC() = default;
    ArrayC(const T* data, I size) : data_(const_cast<T*>(data)), size_(size) {}
    const T& operator[](I i) const { return data_[i]; }
    I size() const { return size_; }
    const T* data() const { return data_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

protected:
    T* data_ = nullptr;
    I size_ = 0;
};

// Constness belongs to the view, not to the elements: a const ArrayM still hands out T&.
template <class T, class I = int>
class ArrayM : public ArrayC<T, I> {
public:
    using ArrayC<T, I>::ArrayC;
    ArrayM(T* data, I size) : ArrayC<T, I>(data, size) {}
    T& operator[](I i) const { return this->data_[i]; }
    T* data() const { return this->data_; }
    T* begin() const { return this->data_; }
    T* end() const { return this->data_ + this->size_; }

    ArrayM& fill(const T& v) {
        std::fill(begin(), end(), v);
        return *this;
    }
    ArrayM& sort() {
        std::sort(begin(), end());
        return *this;
    }
    ArrayM& swap(I i, I j) {
        std::swap(this->data_[i], this->data_[j]);
        return *this;
    }
    // Copies this array's size of elements from src.
    ArrayM& copy(const ArrayC<T, I>& src) {
        // src must hold at least size() elements; its own size is not consulted.
        std::copy(src.data(), src.data() + this->size_, this->data_);
        return *this;
    }
};

template <class T, class I = int>
class ArrayR : public ArrayM<T, I> {
public:
    ArrayR() = default;
    // A view over given storage starts empty, whereas reserve_with starts full.
    ArrayR(T* data, I capacity) : ArrayM<T, I>(data, 0), capacity_(capacity) {}
    I capacity() const { return capacity_; }

    ArrayR& push_back(const T& v) {
        this->data_[this->size_++] = v;
        return *this;
    }
    T pop_back() { return this->data_[--this->size_]; }
    // Makes room at i (elements move up) and stores v there.
    ArrayR& insert(I i, const T& v) {
        // Runs from the top down so that no element is overwritten before it moves: inserting 3 at
        // index 2 of {1, 2, 4} first copies 4 to index 3.
        for (I k = this->size_; k > i; --k) {
            this->data_[k] = this->data_[k - 1];
        }
        this->data_[i] = v;
        ++this->size_;
        return *this;
    }
    ArrayR& remove(I i) {
        for (I k = i + 1; k < this->size_; ++k) {
            this->data_[k - 1] = this->data_[k];
        }
        --this->size_;
        return *this;
    }
    ArrayR& redim(I n) {
        this->size_ = n;
        return *this;
    }
    ArrayR& clear() { return redim(0); }

    template <class Ator>
    static void reserve_with(Ator, ArrayR& a, I n) {
        if (a.data_ != nullptr || a.capacity_ != 0 || n <= 0) {
            return;
        }
        a.data_ = Ator::template allocate<T>(n);
        a.capacity_ = n;
        // All n elements count as present at once, so code that fills by push_back calls clear()
        // first.
        a.size_ = n;
    }
    template <class Ator>
    static void release_with(Ator, ArrayR& a) {
        if (a.data_ == nullptr || a.capacity_ == 0) {
            return;
        }
        // Passes capacity_, not size_, because redim may have changed the size and the statistics
        // must drop what allocate added.
        Ator::template free<T>(a.data_, a.capacity_);
        a.data_ = nullptr;
        a.size_ = a.capacity_ = 0;
    }

protected:
    I capacity_ = 0;
};

template <class T, class Ator, class I = int>
using ArrayA = Allocateable<ArrayR<T, I>, Ator>;

using IndexR = ArrayR<int, int>;
using IndexA = ArrayA<int, allocation::SlowMemory<any_ator>, int>;
using Index = IndexA;

}  // namespace utx
