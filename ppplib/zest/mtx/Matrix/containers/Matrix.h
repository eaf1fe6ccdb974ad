#pragma once

// Matrix views over strided storage: read-only, mutable, resizable and owning.

#include "mtx/Matrix/containers/Slice.h"

#include <algorithm>

namespace mtx {

// Read-only view that does not own its elements: copying it copies the pointer and the shape, so
// the storage must outlive every copy. Assignment is protected, so outside code cannot rebind a
// view once it is built.
class MatrixC : public kernel::terminal<MatrixC, kernel::term_big> {
public:
    MatrixC() = default;
    // The cast lets one pointer field serve the mutable views derived from this class; the public
    // accessors here return const again. Dimensions come before steps, and since all four are int,
    // a swapped pair still compiles.
    MatrixC(const double* data, int dimRow, int dimCol, int stepRow, int stepCol)
        : data_(const_cast<double*>(data)), stepRow_(stepRow), stepCol_(stepCol), numRows_(dimRow), numCols_(dimCol) {}
    // A 3 x 4 matrix gets stepRow 4 and stepCol 1 here, so (2, 1) is at offset 2 * 4 + 1 = 9.
    // Column-wise the steps are 1 and 3, which puts it at 2 + 3 = 5.
    MatrixC(const double* data, int dimRow, int dimCol, layout::rowwise) : MatrixC(data, dimRow, dimCol, dimCol, 1) {}
    MatrixC(const double* data, int dimRow, int dimCol, layout::colwise) : MatrixC(data, dimRow, dimCol, 1, dimRow) {}
    MatrixC(const MatrixC&) = default;
    MatrixC(utx::kernel::attach_wrapper<MatrixC> w) : MatrixC(w.view) {}

    const double& el(int i, int j) const { return data_[i * stepRow_ + j * stepCol_]; }
    const double& operator()(int i, int j) const { return el(i, j); }

    SliceC row(int i) const { return SliceC(at(i, 0), numCols_, stepCol_); }
    SliceC row(int i, int j0, int j1) const { return SliceC(at(i, j0), j1 - j0, stepCol_); }
    // An Ending becomes an index once it is given the dimension it counts against: columns here,
    // rows in col().
    SliceC row(int i, int j0, Ending e) const { return row(i, j0, e.at(numCols_)); }
    SliceC col(int j) const { return SliceC(at(0, j), numRows_, stepRow_); }
    SliceC col(int j, int i0, int i1) const { return SliceC(at(i0, j), i1 - i0, stepRow_); }
    SliceC col(int j, int i0, Ending e) const { return col(j, i0, e.at(numRows_)); }
    // One place down the diagonal is one row plus one column. For a row-wise 3 x 4 matrix the step
    // is 4 + 1 = 5 and minDim() is 3, so the slice visits offsets 0, 5 and 10.
    SliceC diag() const { return SliceC(data_, minDim(), stepRow_ + stepCol_); }
    // Diagonal elements d0..d1-1.
    SliceC diag(int d0, int d1) const { return SliceC(at(d0, d0), d1 - d0, stepRow_ + stepCol_); }

    // The end indices are exclusive and the parent's steps are kept: block(1, 3, 2, 5) is 2 x 3
    // and its (0, 0) is the parent's (1, 2).
    MatrixC block(int i0, int i1, int j0, int j1) const { return MatrixC(at(i0, j0), i1 - i0, j1 - j0, stepRow_, stepCol_); }
    MatrixC block(int i0, Ending ei, int j0, Ending ej) const { return block(i0, ei.at(numRows_), j0, ej.at(numCols_)); }
    MatrixC block(int i0, int i1, int j0, Ending ej) const { return block(i0, i1, j0, ej.at(numCols_)); }
    MatrixC block(int i0, Ending ei, int j0, int j1) const { return block(i0, ei.at(numRows_), j0, j1); }
    // Swaps dimensions and steps without touching an element: (i, j) of the result has the same
    // address as (j, i) here.
    MatrixC transposed() const { return MatrixC(data_, numCols_, numRows_, stepCol_, stepRow_); }
    // The indices select the block in this matrix's own orientation, so the result has j1 - j0
    // rows and i1 - i0 columns.
    MatrixC transposed(int i0, int i1, int j0, int j1) const { return block(i0, i1, j0, j1).transposed(); }
    MatrixC operator~() const { return transposed(); }

    int numRows() const { return numRows_; }
    int numCols() const { return numCols_; }
    int minDim() const { return std::min(numRows_, numCols_); }
    int maxDim() const { return std::max(numRows_, numCols_); }
    int stepRow() const { return stepRow_; }
    int stepCol() const { return stepCol_; }
    const double* data() const { return data_; }
    // Also true when storage is present but a dimension is zero, as after shrinking a matrix to no
    // rows.
    bool null() const { return data_ == nullptr || numRows_ == 0 || numCols_ == 0; }
    const MatrixC& as_const() const { return *this; }

protected:
    // Rebinds the view by copying all its fields. Derived classes call it by its qualified name to
    // attach and detach, because their own operator= copies elements.
    MatrixC& operator=(const MatrixC&) = default;
    double* at(int i, int j) const { return data_ + i * stepRow_ + j * stepCol_; }

    double* data_ = nullptr;
    int stepRow_ = 0;
    int stepCol_ = 0;
    int numRows_ = 0;
    int numCols_ = 0;
};

// Mutable view. Constness belongs to the view and not to the elements: the accessors are const yet
// return double&, so a const MatrixM& parameter can still be written through. They hide those of
// MatrixC, so the static type decides which access a caller gets.
class MatrixM : public MatrixC {
public:
    MatrixM() = default;
    MatrixM(double* data, int dimRow, int dimCol, int stepRow, int stepCol) : MatrixC(data, dimRow, dimCol, stepRow, stepCol) {}
    MatrixM(double* data, int dimRow, int dimCol, layout::rowwise l) : MatrixC(data, dimRow, dimCol, l) {}
    MatrixM(double* data, int dimRow, int dimCol, layout::colwise l) : MatrixC(data, dimRow, dimCol, l) {}
    // Shares the storage of the source. MatrixM b = a therefore makes an alias, while a later b =
    // a copies elements.
    MatrixM(const MatrixM&) = default;
    MatrixM(utx::kernel::attach_wrapper<MatrixM> w) : MatrixC(w.view) {}

    // Assignment between views copies elements.
    MatrixM& operator=(const MatrixM& rhs) { return copy(rhs); }
    MatrixM& operator=(const MatrixC& rhs) { return copy(rhs); }
    MatrixM& operator=(utx::kernel::attach_wrapper<MatrixM> w) {
        MatrixC::operator=(w.view);
        return *this;
    }
    MatrixM& operator=(utx::kernel::detach_wrapper) {
        // Assigning a default MatrixC clears pointer, steps and dimensions; the elements
        // themselves are not freed.
        MatrixC::operator=(MatrixC());
        return *this;
    }

    // Expressions are evaluated in place, element by element, without temporaries; a product
    // whose right (left) factor is this matrix runs through a multiplier.
    template <class X, std::enable_if_t<kernel::is_expression_v<X>, int> = 0>
    MatrixM& operator=(const X& e) {
        kernel::evaluate<kernel::Op_ASSIGN>(*this, e);
        return *this;
    }
    template <class X, std::enable_if_t<kernel::is_expression_v<X> || std::is_base_of_v<MatrixC, X>, int> = 0>
    MatrixM& operator+=(const X& e) {
        kernel::evaluate<kernel::Op_ADD>(*this, e);
        return *this;
    }
    template <class X, std::enable_if_t<kernel::is_expression_v<X> || std::is_base_of_v<MatrixC, X>, int> = 0>
    MatrixM& operator-=(const X& e) {
        kernel::evaluate<kernel::Op_ADD_MINUS>(*this, e);
        return *this;
    }
    // This matrix times a matrix (a triangle, a diagonal or a scalar) from the right, in place.
    template <class X, std::enable_if_t<!std::is_arithmetic_v<X>, int> = 0>
    MatrixM& operator*=(const X& e) {
        // Arithmetic types are excluded above, so M *= 2 converts to double and goes to scale()
        // instead.
        kernel::evaluate<kernel::Op_MULT>(*this, e);
        return *this;
    }

    double& el(int i, int j) const { return data_[i * stepRow_ + j * stepCol_]; }
    double& operator()(int i, int j) const { return el(i, j); }

    SliceM row(int i) const { return SliceM(at(i, 0), numCols_, stepCol_); }
    SliceM row(int i, int j0, int j1) const { return SliceM(at(i, j0), j1 - j0, stepCol_); }
    SliceM row(int i, int j0, Ending e) const { return row(i, j0, e.at(numCols_)); }
    SliceM col(int j) const { return SliceM(at(0, j), numRows_, stepRow_); }
    SliceM col(int j, int i0, int i1) const { return SliceM(at(i0, j), i1 - i0, stepRow_); }
    SliceM col(int j, int i0, Ending e) const { return col(j, i0, e.at(numRows_)); }
    SliceM diag() const { return SliceM(data_, minDim(), stepRow_ + stepCol_); }
    SliceM diag(int d0, int d1) const { return SliceM(at(d0, d0), d1 - d0, stepRow_ + stepCol_); }

    MatrixM block(int i0, int i1, int j0, int j1) const { return MatrixM(at(i0, j0), i1 - i0, j1 - j0, stepRow_, stepCol_); }
    MatrixM block(int i0, Ending ei, int j0, Ending ej) const { return block(i0, ei.at(numRows_), j0, ej.at(numCols_)); }
    MatrixM block(int i0, int i1, int j0, Ending ej) const { return block(i0, i1, j0, ej.at(numCols_)); }
    MatrixM block(int i0, Ending ei, int j0, int j1) const { return block(i0, ei.at(numRows_), j0, j1); }
    MatrixM transposed() const { return MatrixM(data_, numCols_, numRows_, stepCol_, stepRow_); }
    MatrixM transposed(int i0, int i1, int j0, int j1) const { return block(i0, i1, j0, j1).transposed(); }
    MatrixM operator~() const { return transposed(); }

    double* data() const { return data_; }

    MatrixM& fill(double val);
    MatrixM& scalar(double val);
    MatrixM& shift(double val);
    MatrixM& scale(double val);
    MatrixM& operator*=(double val) { return scale(val); }
    MatrixM& negate();
    MatrixM& swapRows(int r1, int r2);
    MatrixM& swapCols(int c1, int c2);
    MatrixM& rotateRows(int n_first, int first = 0, int last = -1);
    MatrixM& rotateCols(int n_first, int first = 0, int last = -1);
    // Copies M into this matrix with its first element at (i, j).
    MatrixM& copy(const MatrixC& M, int i = 0, int j = 0);
};

// View with a capacity, sizeRow_ x sizeCol_, beside its current dimensions. The steps are derived
// from the capacity, which is why rows and columns can be added or dropped at the end without
// moving the others. Destruction frees no elements: storage obtained by reserve_with has to go
// back through release_with.
class MatrixR : public MatrixM {
public:
    MatrixR() = default;
    // Wraps a row-wise buffer of sizeRow x sizeCol elements, current size equal to the capacity.
    MatrixR(double* data, int sizeRow, int sizeCol)
        : MatrixM(data, sizeRow, sizeCol, sizeCol, 1), sizeRow_(sizeRow), sizeCol_(sizeCol) {}
    MatrixR(double* data, int sizeRow, int sizeCol, layout::rowwise) : MatrixR(data, sizeRow, sizeCol) {}
    MatrixR(double* data, int sizeRow, int sizeCol, layout::colwise)
        : MatrixM(data, sizeRow, sizeCol, 1, sizeRow), sizeRow_(sizeRow), sizeCol_(sizeCol) {}
    // Both objects then refer to one buffer; the assignment operators below copy elements instead.
    MatrixR(const MatrixR&) = default;
    virtual ~MatrixR() = default;

    // Takes over the dimensions as well as the elements. Steps and capacity stay as they are, so
    // the source must fit the capacity.
    MatrixR& operator=(const MatrixR& rhs) { return assign(rhs); }
    MatrixR& operator=(const MatrixC& rhs) { return assign(rhs); }
    // Refers to the wrapped matrix's storage, capacity and shape.
    MatrixR& operator=(utx::kernel::attach_wrapper<MatrixR> w) {
        // The base assignment carries over pointer, steps and dimensions only. Without the next
        // two lines the capacity would still describe the old buffer.
        MatrixC::operator=(w.view);
        sizeRow_ = w.view.sizeRow_;
        sizeCol_ = w.view.sizeCol_;
        return *this;
    }
    MatrixR& operator=(utx::kernel::detach_wrapper) {
        MatrixC::operator=(MatrixC());
        // reserve_with does nothing while a capacity is set, so it must be cleared along with the
        // pointer.
        sizeRow_ = sizeCol_ = 0;
        return *this;
    }

    // A resizable target first takes the expression's dimensions.
    template <class X, std::enable_if_t<kernel::is_expression_v<X>, int> = 0>
    MatrixR& operator=(const X& e) {
        const int r = kernel::rowsOf(e), c = kernel::colsOf(e);
        // A negative row count leaves the current shape, and the expression is evaluated over
        // that.
        if (r >= 0) {
            redim(r, c);
        }
        kernel::evaluate<kernel::Op_ASSIGN>(static_cast<const MatrixM&>(*this), e);
        return *this;
    }

    int sizeRows() const { return sizeRow_; }
    int sizeCols() const { return sizeCol_; }

    MatrixR& reset(int r, int c);
    MatrixR& reset(int r, int c, layout::rowwise);
    MatrixR& reset(int r, int c, layout::colwise);
    MatrixR& reset(int r, int c, layout::noncontiguous);

    // Changes the dimensions only. The steps stay, so each element keeps its address and its
    // index, and elements that come into range hold whatever the storage had.
    MatrixR& redim(int r, int c) {
        numRows_ = r;
        numCols_ = c;
        return *this;
    }
    MatrixR& redim() { return redim(sizeRow_, sizeCol_); }
    MatrixR& redimRows(int r) { return redim(r, numCols_); }
    MatrixR& redimCols(int c) { return redim(numRows_, c); }
    // Reads the buffer as row-wise from now on without moving elements. The step comes from the
    // capacity and not from c: with capacity 4 x 6, redim(2, 3) in this form puts (1, 0) at offset
    // 6.
    MatrixR& redim(int r, int c, layout::rowwise) {
        stepRow_ = sizeCol_;
        stepCol_ = 1;
        return redim(r, c);
    }
    MatrixR& redim(int r, int c, layout::colwise) {
        stepRow_ = 1;
        stepCol_ = sizeRow_;
        return redim(r, c);
    }
    MatrixR& redim(int r, int c, layout::noncontiguous) { return redim(r, c); }
    // Sets the size with no regard to the capacity: for buffers whose steps leave room beyond it.
    MatrixR& redim_unsafe(int r, int c) { return redim(r, c); }

    // The public forms clear the new row (column); the M forms leave it for the caller to fill.
    MatrixR& insertRow(int i) {
        // Has to come first, since row(i) would otherwise still be the old row i and be cleared.
        insertRow_(i);
        row(i).fill(0.0);
        return *this;
    }
    MatrixR& insertCol(int j) {
        insertCol_(j);
        col(j).fill(0.0);
        return *this;
    }
    MatrixR& removeRow(int i) {
        removeRow_(i);
        return *this;
    }
    MatrixR& removeCol(int j) {
        removeCol_(j);
        return *this;
    }
    SliceM insertRowM(int i) {
        insertRow_(i);
        return row(i);
    }
    SliceM insertColM(int j) {
        insertCol_(j);
        return col(j);
    }

    // Needs a free row in the capacity and at least numCols_ elements in s, because the copy runs
    // over the length of the new row.
    MatrixR& addRow(const SliceC& s) {
        ++numRows_;
        row(numRows_ - 1).copy(s);
        return *this;
    }
    SliceM addRowM() {
        ++numRows_;
        return row(numRows_ - 1);
    }
    MatrixR& addRows(int count) {
        numRows_ += count;
        return *this;
    }
    MatrixR& addRows(const MatrixC& M) {
        // The old count marks where the new rows begin: adding 2 rows to 3 fills rows 3 and 4.
        const int r0 = numRows_;
        numRows_ += M.numRows();
        block(r0, numRows_, 0, numCols_).copy(M);
        return *this;
    }
    MatrixR& popRow(const SliceM& s) {
        // SliceM(s) is a non-const copy of the view, needed because copy() is not const; the
        // elements still land in s's storage. The count drops afterwards, while numRows_ - 1 still
        // names the last row here.
        SliceM(s).copy(row(numRows_ - 1));
        --numRows_;
        return *this;
    }
    MatrixR& popRows(const MatrixM& M) {
        // The row count of M decides how many rows leave: with 5 rows and an M of 2, rows 3 and 4
        // are copied out and 3 remain.
        const int r0 = numRows_ - M.numRows();
        MatrixM(M).copy(block(r0, numRows_, 0, numCols_));
        numRows_ = r0;
        return *this;
    }
    // In row-wise storage the new column uses the gap at the end of each row. That gap exists only
    // while numCols_ is below sizeCol_; beyond it the column would fall on the start of the next
    // row.
    MatrixR& addCol(const SliceC& s) {
        ++numCols_;
        col(numCols_ - 1).copy(s);
        return *this;
    }
    SliceM addColM() {
        ++numCols_;
        return col(numCols_ - 1);
    }
    MatrixR& addCols(int count) {
        numCols_ += count;
        return *this;
    }
    MatrixR& addCols(const MatrixC& M) {
        const int c0 = numCols_;
        numCols_ += M.numCols();
        block(0, numRows_, c0, numCols_).copy(M);
        return *this;
    }
    MatrixR& popCol(const SliceM& s) {
        SliceM(s).copy(col(numCols_ - 1));
        --numCols_;
        return *this;
    }
    MatrixR& popCols(const MatrixM& M) {
        const int c0 = numCols_ - M.numCols();
        MatrixM(M).copy(block(0, numRows_, c0, numCols_));
        numCols_ = c0;
        return *this;
    }

    template <class Ator>
    static void reserve_with(Ator, MatrixR& M, int sizeRow, int sizeCol) {
        // A matrix that already has storage keeps it, so a second call cannot lose the first
        // buffer. A zero or negative size allocates nothing.
        if (M.sizeRow_ != 0 || M.sizeCol_ != 0 || M.data_ != nullptr || sizeRow <= 0 || sizeCol <= 0) {
            return;
        }
        // Formed in 64 bits so that an oversized request cannot wrap below the limit.
        const utx::allocation::size_t count = static_cast<utx::allocation::size_t>(sizeRow) * sizeCol;
        M.data_ = Ator::template allocate<double>(count);
        M.numRows_ = M.sizeRow_ = sizeRow;
        M.numCols_ = M.sizeCol_ = sizeCol;
        M.stepRow_ = sizeCol;
        M.stepCol_ = 1;
    }
    template <class Ator>
    static void reserve_with(Ator a, MatrixR& M, int sizeRow, int sizeCol, layout::rowwise) {
        reserve_with(a, M, sizeRow, sizeCol);
    }
    template <class Ator>
    static void release_with(Ator, MatrixR& M) {
        if (M.data_ == nullptr || M.sizeRow_ == 0 || M.sizeCol_ == 0) {
            return;
        }
        // The count is rebuilt from the capacity and not from the current size, so it equals the
        // allocated count even after redim.
        Ator::template free<double>(M.data_, static_cast<utx::allocation::size_t>(M.sizeRow_) * M.sizeCol_);
        M.data_ = nullptr;
        M.stepRow_ = M.stepCol_ = M.numRows_ = M.numCols_ = M.sizeRow_ = M.sizeCol_ = 0;
    }

protected:
    void insertRow_(int i);
    void removeRow_(int i);
    void insertCol_(int j);
    void removeCol_(int j);

    MatrixR& assign(const MatrixC& rhs) {
        // The dimensions are set first, so that the copy meets a target already shaped like rhs.
        numRows_ = rhs.numRows();
        numCols_ = rhs.numCols();
        copy(rhs);
        return *this;
    }

    int sizeRow_ = 0;
    int sizeCol_ = 0;
};

using Matrix = utx::Allocateable<MatrixR, utx::allocation::SlowMemory<utx::any_ator>>;

double trace(const MatrixC& M, int d0, int d1);
// Largest |A_ij - B_ij| over A's shape.
double distanceInf(const MatrixC& A, const MatrixC& B);

}  // namespace mtx

#include "mtx/Matrix/containers/Expression.h"
