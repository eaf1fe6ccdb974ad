#pragma once

// Tags shared by every view: the expression tag base, layouts and positions counted from the end.

namespace mtx {

namespace kernel {
struct term_big {};
// Empty tag base through which views and expressions are recognised.
template <class X, class Kind>
struct terminal {};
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
