#pragma once

// Tags shared by every view: the expression tag base and kinds, layouts and positions counted from
// the end.

#include <type_traits>

namespace mtx {

namespace kernel {
struct term_big {};
// Empty tag base through which views and expressions are recognised.
template <class X, class Kind>
struct terminal {};

enum Sign { PLUS = 0, MINUS = 1 };
// How an expression reaches its target; the lowest bit negates the expression.
enum Oper {
    Op_ASSIGN = 2,
    Op_ASSIGN_PLUS = 2,
    Op_ASSIGN_MINUS = 3,
    Op_ADD = 4,
    Op_ADD_PLUS = 4,
    Op_ADD_MINUS = 5,
    Op_MULT = 8
};
// View kinds: what a view holds (bits of DataType) and which triangle it uses (Used).
enum DataType { T_Row = 4, T_Col = 8, T_Diag = 16, T_Tri = 32, T_Sym = 64 };
enum Used { U_Upper = 1, U_Lower = 2, U_Rect = 3 };
enum ViewType { V_Row = 4, V_Col = 8, V_Diag = 16, V_TriU = 49, V_TriL = 50, V_SymU = 81, V_SymL = 82, V_Rect = 127 };
enum ExprType { E_Undef = 0, E_Matrix = 1, E_Slice = 2, E_Any = 3 };
enum WhereMult { WM_Left = 0, WM_Right = 1 };

// An expression (or structured view) as opposed to a plain slice or matrix view.
template <class X>
inline constexpr bool is_expression_v = std::is_base_of_v<terminal<X, term_big>, X>;

// Evaluates `e` into `target` (a view) as `op` says; defined in Expression.h.
template <Oper op, class Target, class E>
void evaluate(const Target& target, const E& e);
// The expression's dimensions; -1 for the identity and scalars, which take the target's.
template <class E>
int rowsOf(const E& e);
template <class E>
int colsOf(const E& e);
}  // namespace kernel

namespace layout {
struct rowwise {};
struct colwise {};
struct noncontiguous {};
}  // namespace layout

// A position counted from the end: `end` is one past the last element, `end - k` k before it.
struct Ending {
    int e;
    constexpr Ending operator-(int k) const { return Ending{e + k}; }
    constexpr int at(int length) const { return length - e; }
};
inline constexpr Ending end{0};
inline constexpr Ending el{1};

}  // namespace mtx

namespace utx::kernel {

template <class View>
struct attach_wrapper {
    const View& view;
};
struct detach_wrapper {};

template <class View>
attach_wrapper<View> attach(const View& v) {
    return attach_wrapper<View>{v};
}
inline detach_wrapper detach() {
    return detach_wrapper{};
}

}  // namespace utx::kernel
