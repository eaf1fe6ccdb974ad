/*
 * Describes a vector by a pointer, a step and a length, so that a row, a column or a diagonal of a
 * matrix can be handled like a plain array. SliceC reads, SliceM writes and evaluates expressions
 * in place, and SliceR adds a capacity, size_, within which the length can change. Copy
 * construction shares storage, while plain assignment to a SliceM or SliceR copies elements;
 * rebinding to other storage takes an attach or detach wrapper. Callers keep indices within the
 * length and the length within the capacity.
 */
#pragma once

// Vector views over strided storage: read-only, mutable, resizable and owning.

#include "mtx/Matrix/containers/Kernel.h"
#include "mtx/Matrix/containers/Range.h"
#include "utx/Allocation.h"

namespace mtx {

// Read-only view without ownership. The step may be negative, in which case data_ is the first
// element in visiting order and not the lowest address.
class SliceC : public kernel::terminal<SliceC, kernel::term_big> {
public:
    SliceC() = default;
    // The pointer is kept non-const so that the mutable views can share this field; the accessors
    // of this class return const references.
    SliceC(const double* data, int length, int step = 1) : data_(const_cast<double*>(data)), step_(step), length_(length) {}
    SliceC(const SliceC&) = default;
    SliceC(utx::kernel::attach_wrapper<SliceC> w) : SliceC(w.view) {}

    const double& el(int i) const { return data_[i * step_]; }
    const double& el(Ending e) const { return el(e.at(length_)); }
    const double& operator()(int i) const { return el(i); }
    const double& operator[](int i) const { return el(i); }
    const double& operator()(Ending e) const { return el(e); }
    const double& operator[](Ending e) const { return el(e); }

    SliceC block(int i0, int i1) const { return SliceC(data_ + i0 * step_, i1 - i0, step_); }
    SliceC block(int i0, Ending e) const { return block(i0, e.at(length_)); }
    // The steps multiply: taking every second element of a slice with step 3 gives a slice with
    // step 6.
    SliceC block(int i0, int i1, int step) const { return SliceC(data_ + i0 * step_, stridedCount(i0, i1, step), step_ * step); }
    // The same elements as block(i0, i1), last one first: rblock(1, 4) visits 3, 2, 1.
    SliceC rblock(int i0, int i1) const { return SliceC(data_ + (i1 - 1) * step_, i1 - i0, -step_); }

    RangeC range() const { return RangeC(data_, length_, step_); }
    RangeC range(int i0, int i1) const { return RangeC(data_ + i0 * step_, i1 - i0, step_); }

    // Changes this view in place, with both indices counted from its old start. After narrow(2,
    // 5), el(0) is the former el(2) and the length is 3.
    void narrow(int i0, int i1) {
        data_ += i0 * step_;
        length_ = i1 - i0;
    }

    const double* data() const { return data_; }
    int length() const { return length_; }
    int step() const { return step_; }
    bool null() const { return data_ == nullptr || length_ == 0; }
    const SliceC& as_const() const { return *this; }

protected:
    // Rebinds the view. It is protected because assignment in the derived classes means copying
    // elements, and they reach this one by its qualified name.
    SliceC& operator=(const SliceC&) = default;
    // Rounds up, so a partial last stride still counts: from 0 to 5 by 2 gives (5 + 1) / 2 = 3
    // elements, at 0, 2 and 4. The step must be positive.
    static int stridedCount(int i0, int i1, int step) { return i1 > i0 ? (i1 - i0 + step - 1) / step : 0; }

    double* data_ = nullptr;
    int step_ = 1;
    int length_ = 0;
};

// Mutable view. Its accessors are const but return double&, so a const SliceM& still allows
// writing to the elements, which is how the free functions below take their targets.
class SliceM : public SliceC {
public:
    SliceM() = default;
    SliceM(double* data, int length, int step = 1) : SliceC(data, length, step) {}
    // Makes an alias of the source's elements, in contrast to the assignments that follow.
    SliceM(const SliceM&) = default;
    SliceM(utx::kernel::attach_wrapper<SliceM> w) : SliceC(w.view) {}

    // Assignment between views copies elements.
    SliceM& operator=(const SliceM& rhs) { return copy(rhs); }
    SliceM& operator=(const SliceC& rhs) { return copy(rhs); }
    SliceM& operator=(utx::kernel::attach_wrapper<SliceM> w) {
        // The qualified call replaces pointer, step and length; an unqualified assignment would
        // pick the element-copying overload.
        SliceC::operator=(w.view);
        return *this;
    }
    SliceM& operator=(utx::kernel::detach_wrapper) {
        SliceC::operator=(SliceC());
        return *this;
    }

    // Expressions are evaluated in place, element by element, without temporaries.
    template <class X, std::enable_if_t<kernel::is_expression_v<X>, int> = 0>
    SliceM& operator=(const X& e) {
        kernel::evaluate<kernel::Op_ASSIGN>(*this, e);
        return *this;
    }
    template <class X, std::enable_if_t<kernel::is_expression_v<X> || std::is_base_of_v<SliceC, X>, int> = 0>
    SliceM& operator+=(const X& e) {
        kernel::evaluate<kernel::Op_ADD>(*this, e);
        return *this;
    }
    template <class X, std::enable_if_t<kernel::is_expression_v<X> || std::is_base_of_v<SliceC, X>, int> = 0>
    SliceM& operator-=(const X& e) {
        kernel::evaluate<kernel::Op_ADD_MINUS>(*this, e);
        return *this;
    }
    // The slice as a row vector times a matrix, in place.
    template <class X, std::enable_if_t<!std::is_arithmetic_v<X>, int> = 0>
    SliceM& operator*=(const X& e) {
        kernel::evaluate<kernel::Op_MULT>(*this, e);
        return *this;
    }

    double& el(int i) const { return data_[i * step_]; }
    double& el(Ending e) const { return el(e.at(length_)); }
    double& operator()(int i) const { return el(i); }
    double& operator[](int i) const { return el(i); }
    double& operator()(Ending e) const { return el(e); }
    double& operator[](Ending e) const { return el(e); }

    SliceM block(int i0, int i1) const { return SliceM(data_ + i0 * step_, i1 - i0, step_); }
    SliceM block(int i0, Ending e) const { return block(i0, e.at(length_)); }
    SliceM block(int i0, int i1, int step) const { return SliceM(data_ + i0 * step_, stridedCount(i0, i1, step), step_ * step); }
    SliceM rblock(int i0, int i1) const { return SliceM(data_ + (i1 - 1) * step_, i1 - i0, -step_); }

    // RangeM takes the step before the length and RangeC the reverse. Both are int, so a mix-up
    // compiles.
    RangeM range() const { return RangeM(data_, step_, length_); }
    RangeM range(int i0, int i1) const { return RangeM(data_ + i0 * step_, step_, i1 - i0); }

    double* data() const { return data_; }

    SliceM& copy(const SliceC& rhs);
    SliceM& fill(double val);
    SliceM& add(double val);
    SliceM& negate();
    SliceM& scale(double a);
    SliceM& operator*=(double a) { return scale(a); }
    // Multiplies by the reciprocal, so a result can differ in the last bit from a true division.
    SliceM& operator/=(double a) { return scale(1.0 / a); }
    SliceM& reverse(int first = 0, int last = -1);
    SliceM& rotate(int n_first, int first = 0, int last = -1);
    SliceM& swap(int i, int j);
};

// View whose length may change within size_ elements of storage. Growing or shrinking moves no
// elements except in insert and remove, and destroying the view frees nothing; release_with does
// that.
class SliceR : public SliceM {
public:
    SliceR() = default;
    SliceR(double* data, int size) : SliceM(data, size, 1), size_(size) {}
    // Wraps storage of `size` elements holding `length` elements `step` apart.
    SliceR(double* data, int size, int length, int step) : SliceM(data, length, step), size_(size) {}
    SliceR(const SliceR&) = default;

    SliceR(utx::kernel::attach_wrapper<SliceR> w) : SliceR(w.view) {}

    // The length follows the source, which must fit the capacity.
    SliceR& operator=(const SliceR& rhs) { return assign(rhs); }
    SliceR& operator=(const SliceC& rhs) { return assign(rhs); }
    // Refers to the wrapped view's storage, capacity and shape.
    SliceR& operator=(utx::kernel::attach_wrapper<SliceR> w) {
        SliceC::operator=(w.view);
        // The base assignment does not know the capacity, so it is carried over separately.
        size_ = w.view.size_;
        return *this;
    }
    SliceR& operator=(utx::kernel::detach_wrapper) {
        SliceC::operator=(SliceC());
        size_ = 0;
        return *this;
    }

    // A resizable target first takes the expression's length.
    template <class X, std::enable_if_t<kernel::is_expression_v<X>, int> = 0>
    SliceR& operator=(const X& e) {
        const int r = kernel::rowsOf(e), c = kernel::colsOf(e);
        if (r >= 0) {
            // A row expression sets the length from its columns: 1 x 5 and 5 x 1 both give 5, and
            // 1 x 1 gives 1. A negative row count skips this and keeps the current length.
            length_ = r == 1 && c != 1 ? c : r;
        }
        kernel::evaluate<kernel::Op_ASSIGN>(static_cast<const SliceM&>(*this), e);
        return *this;
    }

    int size() const { return size_; }

    SliceR& reset(int n) {
        // Set before fill, which clears exactly length_ elements.
        length_ = n;
        fill(0.0);
        return *this;
    }
    // Leaves the elements alone, so those that come into range hold whatever the storage had.
    SliceR& redim(int n) {
        length_ = n;
        return *this;
    }
    SliceR& redim() { return redim(size_); }
    SliceR& clear() { return redim(0); }

    // Writes just behind the last element and only then counts it, so length_ must be below the
    // capacity on entry.
    SliceR& push(double val) {
        data_[length_ * step_] = val;
        ++length_;
        return *this;
    }
    SliceR& push(const SliceC& s);
    SliceR& operator<<(double val) { return push(val); }
    SliceR& operator<<(const SliceC& s) { return push(s); }

    SliceR& insert(int i);
    // The returned reference still shows an old value until the caller writes to it.
    double& insertM(int i) {
        insert(i);
        return el(i);
    }
    SliceR& remove(int i);

    template <class Ator>
    static void reserve_with(Ator, SliceR& s, int n) {
        // Storage already held is kept, and a request for zero or fewer elements allocates
        // nothing.
        if (s.data_ != nullptr || s.size_ != 0 || n <= 0) {
            return;
        }
        s.data_ = Ator::template allocate<double>(n);
        s.step_ = 1;
        // The full capacity is in use at first, so a caller that means to push has to call clear()
        // before.
        s.length_ = s.size_ = n;
    }
    template <class Ator>
    static void release_with(Ator, SliceR& s) {
        if (s.data_ == nullptr || s.size_ == 0) {
            return;
        }
        // Frees by capacity and not by current length, which may have changed since the
        // allocation.
        Ator::template free<double>(s.data_, s.size_);
        s.data_ = nullptr;
        s.step_ = s.length_ = s.size_ = 0;
    }

protected:
    SliceR& assign(const SliceC& rhs) {
        // Set first, because copy() runs over this slice's length and not over that of rhs.
        length_ = rhs.length();
        copy(rhs);
        return *this;
    }

    int size_ = 0;
};

using Slice = utx::Allocateable<SliceR, utx::allocation::SlowMemory<utx::any_ator>>;

// y_i += scalar * x_i over y's length.
void saxpy(const SliceM& y, double scalar, const SliceC& x);
// Exchanges the elements of two slices over y's length.
void swap(const SliceM& x, const SliceM& y);

double sum(const SliceC& a);
double sum(const SliceC& a, int f, int l);
double dot(const SliceC& a);
double dot(const SliceC& a, const SliceC& b);
double distance(const SliceC& a, const SliceC& b);
double distanceInf(const SliceC& a, const SliceC& b);

}  // namespace mtx

// The expression layer, which needs the matrix views too.
#include "mtx/Matrix/containers/Matrix.h"
