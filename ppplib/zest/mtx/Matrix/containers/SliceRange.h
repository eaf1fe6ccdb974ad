/*
 * Steps through a matrix block one row or column at a time, forwards or backwards, over the full
 * block or a triangle of it. geometry() turns a form and index bounds into a start, a length, two
 * steps and a count; make() builds a SliceRange from them, and the named functions at the end pair
 * each form with its length change. A range is itself the current slice and is used up as it
 * advances, so a second pass needs a new one.
 */
#pragma once

// Sequences of slices over the rows, columns or triangles of a matrix block.

#include "mtx/Matrix/containers/Matrix.h"

namespace mtx {

namespace range_shape {

// ds is what each step adds to the slice length: 0 for a block, -1 or +1 for a triangle.
template <int ds>
struct Shape {
    static constexpr int kDs = ds;
    // Distance in elements from the start of one slice to the start of the next; negative in the
    // reversed forms.
    int step2_;
};

template <class SliceT, class ShapeT>
class SliceRange : public SliceT, public ShapeT {
public:
    struct Iterator {
        // Points at the range itself, so incrementing an iterator advances the range and every
        // other iterator on it.
        SliceRange* range_;
        SliceT operator*() const { return **range_; }
        Iterator& operator++() {
            range_->next();
            return *this;
        }
        // The argument is ignored: a loop ends when the range has no slices left, which is why
        // begin() and end() can return the same thing.
        bool operator!=(const Iterator&) const { return !range_->ended(); }
    };

    SliceRange(double* data, int length, int step, int step2, int length2)
        : SliceT(data, length, step), ShapeT{step2}, length2_(length2) {}

    // Returns the current slice as a view of its own, which stays on its elements when the range
    // moves on.
    SliceT operator*() const { return static_cast<const SliceT&>(*this); }
    const SliceT* operator->() const { return this; }

    SliceRange& next() {
        // With step2 5 and kDs -1, a slice of length 4 at offset 0 is followed by length 3 at
        // offset 5 and length 2 at offset 10.
        this->data_ += this->step2_;
        this->length_ += ShapeT::kDs;
        --length2_;
        return *this;
    }
    // Tests for exactly zero, so the count must not be negative at the start, nor next() be called
    // past the end.
    bool ended() const { return length2_ == 0; }
    int length2() const { return length2_; }
    Iterator begin() { return Iterator{this}; }
    Iterator end() { return Iterator{this}; }

    // Copies as many elements as the current slice has from s, then advances.
    SliceRange& operator<<(const SliceC& s) {
        SliceM(this->data_, this->length_, this->step_).copy(s);
        return next();
    }

private:
    int length2_;
};

}  // namespace range_shape

template <int ds>
using SliceRange = range_shape::SliceRange<SliceM, range_shape::Shape<ds>>;
template <int ds>
using SliceRangeC = range_shape::SliceRange<SliceC, range_shape::Shape<ds>>;

// For each of from's slices, copies as many elements as the current target slice holds; the
// target is left advanced.
inline SliceRange<-1>& operator>>(SliceRangeC<-1>&& from, SliceRange<-1>&& to) {
    // The source decides how many slices are copied, so the target needs at least as many. Both
    // sides shrink by one per step, so a source slice that is long enough at first remains so.
    while (!from.ended()) {
        SliceM(to->data(), to->length(), to->step()).copy(*from);
        from.next();
        to.next();
    }
    return to;
}

namespace slice_ranges {

struct Geometry {
    int i, j;     // first element
    int length;   // of the first slice
    int step;     // within a slice
    int step2;    // between slices
    int count;    // number of slices
};

enum class Form { Rows, RRows, Cols, RCols, RowsTriU, RRowsTriU, ColsTriU, RColsTriU, RowsTriL, RRowsTriL, ColsTriL, RColsTriL };

// a0..a1 select the slices, b0..b1 the extent within each (rows: a = rows, b = columns).
inline Geometry geometry(const MatrixC& M, Form f, int a0, int a1, int b0, int b1) {
    const bool rowForm = f == Form::Rows || f == Form::RRows || f == Form::RowsTriU || f == Form::RRowsTriU ||
                         f == Form::RowsTriL || f == Form::RRowsTriL;
    int i0, i1, j0, j1;
    if (rowForm) {
        // A negative end index stands for the full dimension. The roles of a and b swap in the
        // column forms below.
        i0 = a0, i1 = a1 < 0 ? M.numRows() : a1, j0 = b0, j1 = b1 < 0 ? M.numCols() : b1;
    } else {
        j0 = a0, j1 = a1 < 0 ? M.numCols() : a1, i0 = b0, i1 = b1 < 0 ? M.numRows() : b1;
    }
    // A triangle has as many slices as the shorter side; any surplus of the longer side is added
    // to the slices or left out.
    const int R = i1 - i0, C = j1 - j0, n = std::min(R, C);
    const int sr = M.stepRow(), sc = M.stepCol();
    const int step = rowForm ? sc : sr;
    // For a row-wise 3 x 4 matrix n is 3. RowsTriU starts at (0, 0) with lengths 4, 3, 2 and moves
    // 4 + 1 = 5 elements each time; RRowsTriU starts at (2, 2) with length 4 - 3 + 1 = 2 and goes
    // back the same way. RowsTriL has lengths 2, 3, 4 and moves by 4.
    switch (f) {
        case Form::Rows: return {i0, j0, C, step, sr, R};
        case Form::RRows: return {i1 - 1, j0, C, step, -sr, R};
        case Form::Cols: return {i0, j0, R, step, sc, C};
        case Form::RCols: return {i0, j1 - 1, R, step, -sc, C};
        case Form::RowsTriU: return {i0, j0, C, step, sr + sc, n};
        case Form::RRowsTriU: return {i0 + n - 1, j0 + n - 1, C - n + 1, step, -(sr + sc), n};
        case Form::ColsTriU: return {i0, j0, R - n + 1, step, sc, n};
        case Form::RColsTriU: return {i0, j0 + n - 1, R, step, -sc, n};
        case Form::RowsTriL: return {i0, j0, C - n + 1, step, sr, n};
        case Form::RRowsTriL: return {i0 + n - 1, j0, C, step, -sr, n};
        case Form::ColsTriL: return {i0, j0, R, step, sr + sc, n};
        case Form::RColsTriL: return {i0 + n - 1, j0 + n - 1, R - n + 1, step, -(sr + sc), n};
    }
    return {};
}

template <class SliceT, int ds>
range_shape::SliceRange<SliceT, range_shape::Shape<ds>> make(const MatrixC& M, Form f, int a0, int a1, int b0, int b1) {
    const Geometry g = geometry(M, f, a0, a1, b0, b1);
    // The cast serves both slice types; the functions below ask for SliceM only when given a
    // MatrixM.
    double* p = const_cast<double*>(M.data()) + g.i * M.stepRow() + g.j * M.stepCol();
    return range_shape::SliceRange<SliceT, range_shape::Shape<ds>>(p, g.length, g.step, g.step2, g.count);
}

}  // namespace slice_ranges

// Defines two overloads per name, so the static type of the matrix decides whether the slices are
// mutable or read-only.
#define MTX_SLICE_RANGE_FORM(name, form, ds)                                                              \
    inline SliceRange<ds> name(const MatrixM& M, int a0, int a1, int b0, int b1) {                         \
        return slice_ranges::make<SliceM, ds>(M, slice_ranges::Form::form, a0, a1, b0, b1);               \
    }                                                                                                    \
    inline SliceRangeC<ds> name(const MatrixC& M, int a0, int a1, int b0, int b1) {                        \
        return slice_ranges::make<SliceC, ds>(M, slice_ranges::Form::form, a0, a1, b0, b1);               \
    }

// The last argument must agree with the geometry of the form: -1 where the first slice is the
// longest, 1 where it is the shortest. A reversed triangle therefore has the opposite sign of its
// forward form.
MTX_SLICE_RANGE_FORM(rows, Rows, 0)
MTX_SLICE_RANGE_FORM(rrows, RRows, 0)
MTX_SLICE_RANGE_FORM(cols, Cols, 0)
MTX_SLICE_RANGE_FORM(rcols, RCols, 0)
MTX_SLICE_RANGE_FORM(rows_triu, RowsTriU, -1)
MTX_SLICE_RANGE_FORM(rrows_triu, RRowsTriU, 1)
MTX_SLICE_RANGE_FORM(cols_triu, ColsTriU, 1)
MTX_SLICE_RANGE_FORM(rcols_triu, RColsTriU, -1)
MTX_SLICE_RANGE_FORM(rows_tril, RowsTriL, 1)
MTX_SLICE_RANGE_FORM(rrows_tril, RRowsTriL, -1)
MTX_SLICE_RANGE_FORM(cols_tril, ColsTriL, -1)
MTX_SLICE_RANGE_FORM(rcols_tril, RColsTriL, 1)

#undef MTX_SLICE_RANGE_FORM

}  // namespace mtx
