#pragma once

// Expressions over views: sums and differences, negation, scaled and matrix products and outer
// products. Nothing is computed when an expression is formed; assigning it to a view evaluates it
// element by element straight into the target, without temporaries. The target must not share
// storage with an operand, except in the products X = A·X, X = X·A and X ×= A, which multipliers
// carry out in place.

#include "mtx/Matrix/containers/Matrix.h"
#include "mtx/Matrix/containers/Special.h"

#include <type_traits>
#include <utility>

namespace mtx {
// The out-of-line products that the multipliers run (routines/multReplace).
void leftMultWithReplace(const MatrixM& M, const MatrixC& L);
void rightMultWithReplace(const MatrixM& M, const MatrixC& R);
void leftMultTriUWithReplace(const MatrixM& M, const MatrixC& L);
void leftMultTriLWithReplace(const MatrixM& M, const MatrixC& L);
}  // namespace mtx

namespace mtx::kernel {

// Every operand of an expression is held as a node: its dimensions, its kind and element (i, j).
// A slice is a column; the identity and a scalar have no dimensions of their own (-1).
struct SliceNode {
    static constexpr ExprType expr = E_Slice;
    static constexpr ViewType view = V_Col;
    SliceC s;
    int rows() const { return s.length(); }
    int cols() const { return 1; }
    double get(int i, int) const { return s.el(i); }
    MatrixC storage() const { return MatrixC(s.data(), s.length(), 1, s.step(), 0); }
};

struct MatrixNode {
    static constexpr ExprType expr = E_Matrix;
    static constexpr ViewType view = V_Rect;
    MatrixC m;
    int rows() const { return m.numRows(); }
    int cols() const { return m.numCols(); }
    double get(int i, int j) const { return m.el(i, j); }
    MatrixC storage() const { return m; }
};

struct ScalarNode {
    static constexpr ExprType expr = E_Any;
    static constexpr ViewType view = V_Diag;
    double v;
    int rows() const { return -1; }
    int cols() const { return -1; }
    double get(int i, int j) const { return i == j ? v : 0.0; }
};

template <class X>
auto node(const X& x) {
    if constexpr (std::is_base_of_v<SliceC, X>) {
        return SliceNode{x};
    } else if constexpr (std::is_base_of_v<MatrixC, X>) {
        return MatrixNode{x};
    } else if constexpr (std::is_same_v<X, Identity>) {
        return ScalarNode{1.0};
    } else if constexpr (std::is_same_v<X, Scalar>) {
        return ScalarNode{x.value};
    } else {
        return x;
    }
}
template <class X>
using node_t = decltype(node(std::declval<const X&>()));

template <class E>
int rowsOf(const E& e) {
    return node(e).rows();
}
template <class E>
int colsOf(const E& e) {
    return node(e).cols();
}

template <class L, class R>
struct Add : terminal<Add<L, R>, term_big> {
    static constexpr ExprType expr = L::expr != E_Any ? L::expr : R::expr;
    static constexpr ViewType view = V_Rect;
    L l;
    R r;
    Sign sl, sr;
    Add(const L& l_, Sign sl_, const R& r_, Sign sr_) : l(l_), r(r_), sl(sl_), sr(sr_) {}
    int rows() const { return l.rows() >= 0 ? l.rows() : r.rows(); }
    int cols() const { return l.rows() >= 0 ? l.cols() : r.cols(); }
    double get(int i, int j) const {
        const double a = l.get(i, j), b = r.get(i, j);
        return (sl == MINUS ? -a : a) + (sr == MINUS ? -b : b);
    }
};

template <class E>
struct Minus : terminal<Minus<E>, term_big> {
    static constexpr ExprType expr = E::expr;
    static constexpr ViewType view = V_Rect;
    E e;
    explicit Minus(const E& e_) : e(e_) {}
    int rows() const { return e.rows(); }
    int cols() const { return e.cols(); }
    double get(int i, int j) const { return -e.get(i, j); }
};

// A scalar times an expression, or a matrix (or structured view) times a slice or matrix.
template <class L, class R>
struct Mult : terminal<Mult<L, R>, term_big> {
    static constexpr bool scaledLeft = std::is_same_v<L, ScalarNode>;
    static constexpr bool scaledRight = std::is_same_v<R, ScalarNode>;
    static constexpr ExprType expr = scaledLeft ? R::expr : scaledRight ? L::expr : R::expr == E_Slice ? E_Slice : E_Matrix;
    static constexpr ViewType view = V_Rect;
    L l;
    R r;
    Mult(const L& l_, const R& r_) : l(l_), r(r_) {}
    int rows() const { return scaledLeft ? r.rows() : l.rows(); }
    int cols() const { return scaledRight ? l.cols() : r.cols(); }
    double get(int i, int j) const {
        if constexpr (scaledLeft) {
            return l.v * r.get(i, j);
        } else if constexpr (scaledRight) {
            return l.get(i, j) * r.v;
        } else {
            double s = 0.0;
            for (int k = 0, n = l.cols(); k < n; ++k) {
                s += l.get(i, k) * r.get(k, j);
            }
            return s;
        }
    }
};

// a·bᵀ of two slices.
template <class A, class B>
struct Outer : terminal<Outer<A, B>, term_big> {
    static constexpr ExprType expr = E_Matrix;
    static constexpr ViewType view = V_Rect;
    A a;
    B b;
    Outer(const A& a_, const B& b_) : a(a_), b(b_) {}
    int rows() const { return a.rows(); }
    int cols() const { return b.rows(); }
    double get(int i, int j) const { return a.get(i, 0) * b.get(j, 0); }
};

// A product with a square matrix from the left (WM_Left: X <- A·X) or the right (WM_Right:
// X <- X·A), in place: A rectangular (V_Rect), one of its triangles (V_TriU, V_TriL, diagonal
// included) or its diagonal (V_Diag).
template <WhereMult W>
struct Multiplier {
    MatrixC A;
    ViewType kind = V_Rect;

    void to(const MatrixM& X) const {
        if constexpr (W == WM_Left) {
            switch (kind) {
            case V_TriU: leftMultTriUWithReplace(X, A); break;
            case V_TriL: leftMultTriLWithReplace(X, A); break;
            case V_Diag:
                for (int i = 0; i < X.numRows(); ++i) {
                    X.row(i).scale(A(i, i));
                }
                break;
            default: leftMultWithReplace(X, A);
            }
        } else {
            // X·A = (Aᵀ·Xᵀ)ᵀ: the transposed triangle changes sides.
            switch (kind) {
            case V_TriU: leftMultTriLWithReplace(X.transposed(), A.transposed()); break;
            case V_TriL: leftMultTriUWithReplace(X.transposed(), A.transposed()); break;
            case V_Diag:
                for (int j = 0; j < X.numCols(); ++j) {
                    X.col(j).scale(A(j, j));
                }
                break;
            default: rightMultWithReplace(X, A);
            }
        }
    }
    // A slice is a column on A's right (WM_Left), a row on its left (WM_Right).
    void to(const SliceM& s) const {
        if constexpr (W == WM_Left) {
            to(MatrixM(s.data(), s.length(), 1, s.step(), 0));
        } else {
            to(MatrixM(s.data(), 1, s.length(), 0, s.step()));
        }
    }
};

// A multiplier acting on the rows (WM_Left) or columns (WM_Right) first .. first + n - 1 of its
// target, n being the multiplier's dimension; on a slice, on elements first .. first + n - 1.
template <WhereMult W>
struct BlockMultiplier {
    Multiplier<W> m;
    int first = 0;

    void to(const MatrixM& X) const {
        const int n = m.A.numRows();
        if constexpr (W == WM_Left) {
            m.to(X.block(first, first + n, 0, X.numCols()));
        } else {
            m.to(X.block(0, X.numRows(), first, first + n));
        }
    }
    void to(const SliceM& s) const { m.to(s.block(first, first + m.A.numRows())); }
};

// The writable side of an assignment: visits each element the target holds as f(element, i, j).
struct SliceTarget {
    SliceM s;
    bool asRow = false;  // the expression is a row: its element (0, i) goes to element i
    template <class F>
    void visit(F f) const {
        for (int i = 0, n = s.length(); i < n; ++i) {
            f(s.el(i), asRow ? 0 : i, asRow ? i : 0);
        }
    }
};

struct MatrixTarget {
    MatrixM m;
    template <class F>
    void visit(F f) const {
        const int r = m.numRows(), c = m.numCols();
        if (m.stepRow() < m.stepCol()) {
            for (int j = 0; j < c; ++j) {
                for (int i = 0; i < r; ++i) {
                    f(m.el(i, j), i, j);
                }
            }
        } else {
            for (int i = 0; i < r; ++i) {
                for (int j = 0; j < c; ++j) {
                    f(m.el(i, j), i, j);
                }
            }
        }
    }
};

inline bool sameStorage(const MatrixC& a, const MatrixC& b) {
    return a.data() == b.data() && a.numRows() == b.numRows() && a.numCols() == b.numCols() &&
           (a.stepRow() == b.stepRow() || a.numRows() <= 1) && (a.stepCol() == b.stepCol() || a.numCols() <= 1);
}
inline MatrixC storageOf(const SliceTarget& t) { return MatrixC(t.s.data(), t.s.length(), 1, t.s.step(), 0); }
inline MatrixC storageOf(const MatrixTarget& t) { return t.m; }
inline bool rowTarget(const SliceTarget& t) { return t.asRow; }
inline bool rowTarget(const MatrixTarget&) { return false; }

// Nodes that can multiply in place: a matrix, a triangle or a diagonal.
template <class N, class = void>
struct is_multiplier : std::false_type {};
template <class N>
struct is_multiplier<N, std::void_t<decltype(std::declval<const N&>().storage())>>
    : std::bool_constant<N::view == V_Rect || N::view == V_TriU || N::view == V_TriL || N::view == V_Diag> {};
template <class N>
inline constexpr bool is_multiplier_v = is_multiplier<N>::value && !std::is_same_v<N, SliceNode>;

template <class N>
struct is_minus : std::false_type {};
template <class E>
struct is_minus<Minus<E>> : std::true_type {};
template <class N>
struct is_mult : std::false_type {};
template <class L, class R>
struct is_mult<Mult<L, R>> : std::true_type {};

// X = ±A·X and X = ±X·A through a multiplier; false when the expression is no such product.
template <class T, class N>
bool productInPlace(const T& t, const N& x, Oper op) {
    if constexpr ((std::is_same_v<T, SliceTarget> || std::is_same_v<T, MatrixTarget>) && is_mult<N>::value) {
        using L = decltype(x.l);
        using R = decltype(x.r);
        if ((op & ~1) != Op_ASSIGN) {
            return false;
        }
        bool done = false;
        if constexpr (is_multiplier_v<L> && (std::is_same_v<R, SliceNode> || std::is_same_v<R, MatrixNode>)) {
            if (!rowTarget(t) && sameStorage(x.r.storage(), storageOf(t))) {
                Multiplier<WM_Left> m{x.l.storage(), L::view};
                if constexpr (std::is_same_v<T, SliceTarget>) {
                    m.to(t.s);
                } else {
                    m.to(t.m);
                }
                done = true;
            }
        }
        if constexpr (std::is_same_v<T, MatrixTarget> && std::is_same_v<L, MatrixNode> && is_multiplier_v<R>) {
            if (!done && sameStorage(x.l.storage(), t.m)) {
                Multiplier<WM_Right>{x.r.storage(), R::view}.to(t.m);
                done = true;
            }
        }
        if (done && (op & 1)) {
            t.visit([](double& y, int, int) { y = -y; });
        }
        return done;
    }
    return false;
}

template <class Target, class N>
auto targetOf(const Target& target, const N& x) {
    if constexpr (std::is_base_of_v<SliceM, Target>) {
        return SliceTarget{target, x.rows() == 1 && x.cols() != 1};
    } else if constexpr (std::is_base_of_v<MatrixM, Target>) {
        return MatrixTarget{target};
    } else {
        return target;  // a structured view visits the elements it holds
    }
}

template <Oper op, class Target, class E>
void evaluate(const Target& target, const E& e) {
    const auto x = node(e);
    const auto t = targetOf(target, x);
    using N = std::remove_const_t<decltype(x)>;
    using T = std::remove_const_t<decltype(t)>;
    if constexpr (op == Op_MULT) {
        if constexpr (std::is_same_v<N, ScalarNode>) {
            t.visit([&](double& y, int, int) { y *= x.v; });
        } else if constexpr (std::is_same_v<T, SliceTarget>) {
            static_assert(is_multiplier_v<N>, "a slice is multiplied in place by a matrix, a triangle or a diagonal");
            Multiplier<WM_Right>{x.storage(), N::view}.to(t.s);
        } else {
            static_assert(is_multiplier_v<N> && std::is_same_v<T, MatrixTarget>,
                          "a matrix is multiplied in place by a matrix, a triangle or a diagonal");
            Multiplier<WM_Right>{x.storage(), N::view}.to(t.m);
        }
        return;
    } else {
        if (productInPlace(t, x, op)) {
            return;
        }
        if constexpr (is_minus<N>::value) {
            if (productInPlace(t, x.e, Oper(op ^ 1))) {
                return;
            }
        }
        t.visit([&](double& y, int i, int j) {
            const double v = x.get(i, j);
            if constexpr (op == Op_ASSIGN) {
                y = v;
            } else if constexpr (op == Op_ASSIGN_MINUS) {
                y = -v;
            } else if constexpr (op == Op_ADD) {
                y += v;
            } else {
                static_assert(op == Op_ADD_MINUS, "no such evaluation");
                y -= v;
            }
        });
    }
}

template <class X>
inline constexpr bool is_operand_v = is_expression_v<X> || std::is_base_of_v<SliceC, X> || std::is_base_of_v<MatrixC, X>;

// Found by argument-dependent lookup through every view's tag base.
template <class X, class Y, std::enable_if_t<is_operand_v<X> && is_operand_v<Y>, int> = 0>
auto operator+(const X& a, const Y& b) {
    return Add<node_t<X>, node_t<Y>>(node(a), PLUS, node(b), PLUS);
}
template <class X, class Y, std::enable_if_t<is_operand_v<X> && is_operand_v<Y>, int> = 0>
auto operator-(const X& a, const Y& b) {
    return Add<node_t<X>, node_t<Y>>(node(a), PLUS, node(b), MINUS);
}
template <class X, std::enable_if_t<is_operand_v<X>, int> = 0>
auto operator-(const X& a) {
    return Minus<node_t<X>>(node(a));
}
template <class X, class Y, std::enable_if_t<is_operand_v<X> && is_operand_v<Y>, int> = 0>
auto operator*(const X& a, const Y& b) {
    return Mult<node_t<X>, node_t<Y>>(node(a), node(b));
}
template <class X, std::enable_if_t<is_operand_v<X>, int> = 0>
auto operator*(double s, const X& a) {
    return Mult<ScalarNode, node_t<X>>(ScalarNode{s}, node(a));
}
template <class X, std::enable_if_t<is_operand_v<X>, int> = 0>
auto operator*(const X& a, double s) {
    return Mult<node_t<X>, ScalarNode>(node(a), ScalarNode{s});
}

}  // namespace mtx::kernel

namespace mtx {

// a·bᵀ of two slices (or column expressions).
template <class A, class B>
auto outer(const A& a, const B& b) {
    return kernel::Outer<kernel::node_t<A>, kernel::node_t<B>>(kernel::node(a), kernel::node(b));
}

}  // namespace mtx
