#pragma once

// Structured views: a slice seen as a row, a column or a diagonal matrix; a matrix seen through one
// triangle, or as the symmetric matrix that one triangle holds. They read as the matrices they
// stand for (zeros outside the triangle or diagonal, the mirrored triangle of a symmetric matrix),
// take part in expressions, and as targets write only the elements they hold.

#include "mtx/Matrix/containers/Expression.h"
#include "mtx/Matrix/routines/decompositions.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace mtx::view {

// +=, -= and scaling of every structured view.
template <class Self>
struct Assignable {
    template <class X, std::enable_if_t<kernel::is_operand_v<X>, int> = 0>
    Self& operator+=(const X& e) {
        kernel::evaluate<kernel::Op_ADD>(self(), e);
        return self();
    }
    template <class X, std::enable_if_t<kernel::is_operand_v<X>, int> = 0>
    Self& operator-=(const X& e) {
        kernel::evaluate<kernel::Op_ADD_MINUS>(self(), e);
        return self();
    }
    Self& operator*=(double s) {
        kernel::evaluate<kernel::Op_MULT>(self(), Scalar(s));
        return self();
    }

  private:
    Self& self() { return static_cast<Self&>(*this); }
};

// The assignment operators of a view class (not inherited: every class has its own copy assignment).
#define MTX_VIEW_ASSIGNMENT(View)                                                   \
    template <class X, std::enable_if_t<kernel::is_operand_v<X>, int> = 0>          \
    View& operator=(const X& e) {                                                   \
        kernel::evaluate<kernel::Op_ASSIGN>(*this, e);                              \
        return *this;                                                               \
    }                                                                               \
    View& operator=(const View& e) {                                                \
        kernel::evaluate<kernel::Op_ASSIGN>(*this, e);                              \
        return *this;                                                               \
    }                                                                               \
    View(const View&) = default;

template <class X>
using slice_of = std::conditional_t<std::is_base_of_v<SliceM, X>, SliceM, SliceC>;
template <class X>
using matrix_of = std::conditional_t<std::is_base_of_v<MatrixM, X>, MatrixM, MatrixC>;

// A slice as a 1 x n matrix.
template <class S>
class Row : public kernel::terminal<Row<S>, kernel::term_big>, public Assignable<Row<S>> {
  public:
    static constexpr kernel::ExprType expr = kernel::E_Matrix;
    static constexpr kernel::ViewType view = kernel::V_Row;
    explicit Row(const S& s) : s_(s) {}
    MTX_VIEW_ASSIGNMENT(Row)
    int rows() const { return 1; }
    int cols() const { return s_.length(); }
    double get(int, int j) const { return s_.el(j); }
    template <class F>
    void visit(F f) const {
        for (int j = 0; j < s_.length(); ++j) {
            f(s_.el(j), 0, j);
        }
    }

  private:
    S s_;
};
template <class X>
Row(const X&) -> Row<slice_of<X>>;

// A slice as an n x 1 matrix.
template <class S>
class Col : public kernel::terminal<Col<S>, kernel::term_big>, public Assignable<Col<S>> {
  public:
    static constexpr kernel::ExprType expr = kernel::E_Matrix;
    static constexpr kernel::ViewType view = kernel::V_Col;
    explicit Col(const S& s) : s_(s) {}
    MTX_VIEW_ASSIGNMENT(Col)
    int rows() const { return s_.length(); }
    int cols() const { return 1; }
    double get(int i, int) const { return s_.el(i); }
    template <class F>
    void visit(F f) const {
        for (int i = 0; i < s_.length(); ++i) {
            f(s_.el(i), i, 0);
        }
    }

  private:
    S s_;
};
template <class X>
Col(const X&) -> Col<slice_of<X>>;

// A slice as the diagonal of an n x n matrix; as a target it takes the expression's diagonal.
template <class S>
class Diag : public kernel::terminal<Diag<S>, kernel::term_big>, public Assignable<Diag<S>> {
  public:
    static constexpr kernel::ExprType expr = kernel::E_Matrix;
    static constexpr kernel::ViewType view = kernel::V_Diag;
    explicit Diag(const S& s) : s_(s) {}
    MTX_VIEW_ASSIGNMENT(Diag)
    int rows() const { return s_.length(); }
    int cols() const { return s_.length(); }
    double get(int i, int j) const { return i == j ? s_.el(i) : 0.0; }
    template <class F>
    void visit(F f) const {
        for (int i = 0; i < s_.length(); ++i) {
            f(s_.el(i), i, i);
        }
    }
    // Element (i, i) of this matrix is element i of the slice.
    MatrixC storage() const { return MatrixC(s_.data(), s_.length(), s_.length(), s_.step(), 0); }

  private:
    S s_;
};
template <class X>
Diag(const X&) -> Diag<slice_of<X>>;

// The upper (lower) triangle of a matrix, diagonal included.
template <class M, bool Upper, class Self>
class TriBase : public kernel::terminal<Self, kernel::term_big>, public Assignable<Self> {
  public:
    static constexpr kernel::ExprType expr = kernel::E_Matrix;
    static constexpr kernel::ViewType view = Upper ? kernel::V_TriU : kernel::V_TriL;
    explicit TriBase(const M& m) : m_(m) {}
    int rows() const { return m_.numRows(); }
    int cols() const { return m_.numCols(); }
    double get(int i, int j) const { return (Upper ? j >= i : j <= i) ? m_.el(i, j) : 0.0; }
    template <class F>
    void visit(F f) const {
        for (int i = 0; i < m_.numRows(); ++i) {
            const int j0 = Upper ? i : 0, j1 = Upper ? m_.numCols() : std::min(i + 1, m_.numCols());
            for (int j = j0; j < j1; ++j) {
                f(m_.el(i, j), i, j);
            }
        }
    }
    MatrixC storage() const { return m_; }

  protected:
    M m_;
};

template <class M>
class TriU : public TriBase<M, true, TriU<M>> {
  public:
    using TriBase<M, true, TriU<M>>::TriBase;
    MTX_VIEW_ASSIGNMENT(TriU)
};
template <class X>
TriU(const X&) -> TriU<matrix_of<X>>;

template <class M>
class TriL : public TriBase<M, false, TriL<M>> {
  public:
    using TriBase<M, false, TriL<M>>::TriBase;
    MTX_VIEW_ASSIGNMENT(TriL)
};
template <class X>
TriL(const X&) -> TriL<matrix_of<X>>;

// A symmetric matrix held in its upper (lower) triangle: element (i, j) reads the held triangle's
// (min, max) ((max, min)) element, and only that triangle is written.
template <class M, bool Upper, class Self>
class SymBase : public kernel::terminal<Self, kernel::term_big>, public Assignable<Self> {
  public:
    static constexpr kernel::ExprType expr = kernel::E_Matrix;
    static constexpr kernel::ViewType view = Upper ? kernel::V_SymU : kernel::V_SymL;
    explicit SymBase(const M& m) : m_(m) {}
    int rows() const { return m_.numRows(); }
    int cols() const { return m_.numCols(); }
    double get(int i, int j) const { return Upper == (i <= j) ? m_.el(i, j) : m_.el(j, i); }
    template <class F>
    void visit(F f) const {
        const int n = m_.numRows();
        for (int i = 0; i < n; ++i) {
            for (int j = Upper ? i : 0; j < (Upper ? n : i + 1); ++j) {
                f(m_.el(i, j), i, j);
            }
        }
    }
    const M& matrix() const { return m_; }

  protected:
    M m_;
};

template <class M>
class SymL : public SymBase<M, false, SymL<M>> {
  public:
    using SymBase<M, false, SymL<M>>::SymBase;
    MTX_VIEW_ASSIGNMENT(SymL)
};
template <class X>
SymL(const X&) -> SymL<matrix_of<X>>;

template <class M>
class SymU : public SymBase<M, true, SymU<M>> {
  public:
    using SymBase<M, true, SymU<M>>::SymBase;
    MTX_VIEW_ASSIGNMENT(SymU)

    // Exchanges indices i and j: rows and columns i and j of the symmetric matrix.
    SymU& swap(int i, int j) {
        if (i > j) {
            std::swap(i, j);
        }
        if (i == j) {
            return *this;
        }
        std::swap(held(i, i), held(j, j));
        for (int k = 0; k < m_.numRows(); ++k) {
            if (k != i && k != j) {
                std::swap(held(k, i), held(k, j));
            }
        }
        return *this;
    }
    // Removes index k (its row and column); the view becomes one smaller.
    SymU& shrink(int k) {
        const int n = m_.numRows() - 1;
        // Each element moves to a position at or before its own in row order, so every source is
        // read before it is overwritten.
        for (int a = 0; a < n; ++a) {
            for (int b = a; b < n; ++b) {
                held(a, b) = held(a < k ? a : a + 1, b < k ? b : b + 1);
            }
        }
        m_ = utx::kernel::attach(m_.block(0, n, 0, n));
        return *this;
    }
    // A <- A⁻¹; false when the factorisation meets a pivot below 1e-9 (A then holds the partial
    // factor).
    bool invert() { return invertSymU(m_); }
    // x <- A⁻¹·x and A <- A⁻¹ with one factorisation; false as for `invert`, x then untouched.
    bool solveAndInvert(const SliceM& x) {
        if (!sym2ldu(m_)) {
            return false;
        }
        SliceM y = x;
        lduSolve(m_, y);
        utdInvert_nonsingular(m_);
        udl2sym(m_);
        return true;
    }

  private:
    using SymBase<M, true, SymU<M>>::m_;
    double& held(int i, int j) const { return i <= j ? m_.el(i, j) : m_.el(j, i); }
};
template <class X>
SymU(const X&) -> SymU<matrix_of<X>>;

#undef MTX_VIEW_ASSIGNMENT

}  // namespace mtx::view
