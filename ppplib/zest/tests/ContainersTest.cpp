/*
 * Exercises the matrix, slice, range and integer array containers on small buffers whose contents
 * identify each address. Most containers here are views over a std::vector or a plain array, so
 * writing through them changes that buffer, and the mutation tests build on the state left by
 * their preceding lines. Expected values are therefore traces of the whole sequence and shift when
 * a step is added or reordered. One test also reads the global allocation counter to show that
 * making views costs no heap memory.
 */
#include "AllocationCount.h"
#include "mtx/Matrix/containers/SliceRange.h"
#include "utx/Array.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace {

// Buffer with element k == k, so every element tells where it came from.
std::vector<double> iota(int n) {
    std::vector<double> v(n);
    std::iota(v.begin(), v.end(), 0.0);
    return v;
}

// Reads through s(i), so the step of the slice is honoured and the copy is contiguous. An empty
// slice gives an empty vector.
std::vector<double> elements(const mtx::SliceC& s) {
    std::vector<double> out;
    for (int i = 0; i < s.length(); ++i) {
        out.push_back(s(i));
    }
    return out;
}

}  // namespace

TEST(Containers, LayoutsAddressElements) {
    std::vector<double> buf = iota(24);
    struct Case {
        const char* name;
        mtx::MatrixC M;
        int i, j;
        double expected;
    };
    // Element (i, j) lies i row steps plus j column steps after the first: the odd steps give 1 *
    // 7 + 2 * 3 = 13. A block takes half-open row and column bounds, so block(1, 3, 2, 5) of a
    // matrix six wide starts at 1 * 6 + 2 = 8, and its element (1, 2) is 8 + 6 + 2 = 16.
    const Case cases[] = {
        {"rowwise", mtx::MatrixC(buf.data(), 3, 4, mtx::layout::rowwise{}), 1, 2, 6},
        {"colwise", mtx::MatrixC(buf.data(), 3, 4, mtx::layout::colwise{}), 1, 2, 7},
        {"transposed", mtx::MatrixC(buf.data(), 3, 4, mtx::layout::rowwise{}).transposed(), 2, 1, 6},
        {"odd steps", mtx::MatrixC(buf.data(), 2, 3, 7, 3), 1, 2, 13},
        {"block", mtx::MatrixC(buf.data(), 4, 6, mtx::layout::rowwise{}).block(1, 3, 2, 5), 1, 2, 16},
        {"block to end", mtx::MatrixC(buf.data(), 4, 6, mtx::layout::rowwise{}).block(2, mtx::end, 4, mtx::end), 1, 1, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.M(c.i, c.j), c.expected) << c.name;
    }
    const mtx::MatrixC M(buf.data(), 3, 4, mtx::layout::rowwise{});
    EXPECT_EQ(elements(M.row(1)), (std::vector<double>{4, 5, 6, 7}));
    EXPECT_EQ(elements(M.col(2)), (std::vector<double>{2, 6, 10}));
    EXPECT_EQ(elements(M.col(2, 1, mtx::end)), (std::vector<double>{6, 10}));
    EXPECT_EQ(elements(M.diag()), (std::vector<double>{0, 5, 10}));
    // Row 3 of the transposed view is column 3 of M, at offsets 3, 7 and 11.
    EXPECT_EQ(elements((~M).row(3)), (std::vector<double>{3, 7, 11}));
    EXPECT_EQ(M.minDim(), 3);
    EXPECT_EQ(M.maxDim(), 4);
}

TEST(Containers, SliceAccessors) {
    std::vector<double> buf = iota(10);
    const mtx::SliceC s(buf.data(), 5, 2);  // 0 2 4 6 8
    // el names the last element, while end is one past it: with length 5, end - 2 is index 3,
    // which holds 6.
    EXPECT_EQ(s(mtx::el), 8);
    EXPECT_EQ(s[mtx::end - 2], 6);
    EXPECT_EQ(elements(s.block(1, 4)), (std::vector<double>{2, 4, 6}));
    EXPECT_EQ(elements(s.block(1, mtx::end)), (std::vector<double>{2, 4, 6, 8}));
    // The third argument steps in elements of s, not of the buffer: indices 0, 2 and 4 hold 0, 4
    // and 8.
    EXPECT_EQ(elements(s.block(0, 5, 2)), (std::vector<double>{0, 4, 8}));
    // The same bounds as block(1, 4), walked from index 3 down to 1.
    EXPECT_EQ(elements(s.rblock(1, 4)), (std::vector<double>{6, 4, 2}));
    mtx::SliceC n = s;
    // Narrowing changes the copied view n alone; s keeps its five elements.
    n.narrow(2, 4);
    EXPECT_EQ(elements(n), (std::vector<double>{4, 6}));
    EXPECT_TRUE(mtx::SliceC().null());
}

TEST(Containers, ViewsNeverAllocate) {
    mtx::Matrix M(6, 5);
    M.fill(1.0);
    // The baseline is read after M has been built, so the matrix's own storage does not count.
    const long long before = rtkbench::allocations.load();
    double acc = 0.0;
    for (int k = 0; k < 3; ++k) {
        mtx::MatrixM b = M.block(1, 4, 0, 3);
        acc += mtx::sum(b.row(1)) + mtx::sum(b.col(2, 0, mtx::end)) + mtx::sum(M.diag());
        acc += mtx::dot(M.transposed().row(2)) + M(k, k);
        for (double v : M.row(0).range()) {
            acc += v;
        }
        // An upper bound of -1 means up to the end. The range is its own cursor: next() moves to
        // the following row until ended() holds.
        for (auto r = mtx::rows_triu(M, 0, -1, 0, -1); !r.ended(); r.next()) {
            acc += mtx::sum(*r);
        }
    }
    EXPECT_EQ(rtkbench::allocations.load(), before);
    // Using acc after the loop keeps the sums from being dead code.
    EXPECT_GT(acc, 0.0);
}

TEST(Containers, MatrixMutations) {
    std::vector<double> buf = iota(12);
    mtx::MatrixM M(buf.data(), 3, 4, mtx::layout::rowwise{});
    M.swapRows(0, 2);
    EXPECT_EQ(elements(M.row(0)), (std::vector<double>{8, 9, 10, 11}));
    M.swapRows(1, 1);
    EXPECT_EQ(elements(M.row(1)), (std::vector<double>{4, 5, 6, 7}));
    M.swapCols(0, 3);
    EXPECT_EQ(elements(M.row(2)), (std::vector<double>{3, 1, 2, 0}));

    std::iota(buf.begin(), buf.end(), 0.0);
    // The first argument names the row that comes first after the rotation, and the other two
    // bound the rows taking part.
    M.rotateRows(1, 0, -1);  // rows 1, 2, 0
    EXPECT_EQ(elements(M.col(0)), (std::vector<double>{4, 8, 0}));
    // The bounds 1, 1 enclose no rows, so nothing moves.
    M.rotateRows(1, 1, 1);
    EXPECT_EQ(elements(M.col(0)), (std::vector<double>{4, 8, 0}));
    // Within columns 1 to 3, column 3 moves to the front while column 0 stays, turning 4 5 6 7
    // into 4 7 5 6.
    M.rotateCols(3, 1, 4);  // columns 0, 3, 1, 2
    EXPECT_EQ(elements(M.row(0)), (std::vector<double>{4, 7, 5, 6}));

    // scalar writes 2 on the diagonal and 0 elsewhere. It acts through a temporary transposed
    // view, yet the change lands in M's buffer.
    M.transposed().scalar(2.0);
    EXPECT_EQ(elements(M.row(1)), (std::vector<double>{0, 2, 0, 0}));
    // The diagonal goes from 2 to 3 to -3 and the zeros go to 1 and then -1. After negate the
    // three diagonal threes add up to 9.
    M.shift(1.0).scale(-1.0);
    EXPECT_EQ(elements(M.row(0)), (std::vector<double>{-3, -1, -1, -1}));
    M.negate();
    EXPECT_EQ(mtx::trace(M, 0, 3), 9.0);
    // Reversed bounds count as an empty range.
    EXPECT_EQ(mtx::trace(M, 2, 1), 0.0);

    std::vector<double> src = {7, 8, 9, 10};
    // Read by columns, the source is 7 9 over 8 10, and its corner is placed at row 1, column 2.
    M.copy(mtx::MatrixC(src.data(), 2, 2, mtx::layout::colwise{}), 1, 2);
    EXPECT_EQ(elements(M.row(1)), (std::vector<double>{1, 3, 7, 9}));
    EXPECT_EQ(elements(M.row(2)), (std::vector<double>{1, 1, 8, 10}));

    mtx::MatrixM none(buf.data(), 0, 4, 4, 1);
    none.fill(5.0);  // no rows: nothing touched
    EXPECT_EQ(buf[0], 3.0);
    EXPECT_EQ(mtx::distanceInf(none, none), 0.0);
}

TEST(Containers, StridedAndUnitPathsAgree) {
    std::vector<double> dense = {1.5, -2.25, 3.0, 4.75, -5.5};
    std::vector<double> strided(15, 99.0);
    mtx::SliceM a(dense.data(), 5);
    // Starting at 2 with step 3 touches indices 2, 5, 8, 11 and 14, the last being the end of the
    // buffer. The 99s between them reveal a stray write.
    mtx::SliceM b(strided.data() + 2, 5, 3);
    // Assigning one view to another copies elements and leaves b on its own buffer; re-pointing a
    // view takes attach.
    b = a;
    EXPECT_EQ(elements(b), elements(a));
    a.scale(1.0 / 3.0);
    b.scale(1.0 / 3.0);
    EXPECT_EQ(elements(b), elements(a));  // bit-identical
    // Exact equality requires both paths to add in an equivalent order, because floating-point
    // sums depend on it.
    EXPECT_EQ(mtx::dot(a), mtx::dot(b));
    EXPECT_EQ(strided[0], 99.0);
    EXPECT_EQ(strided[3], 99.0);
}

TEST(Containers, SliceMutationsAndReductions) {
    std::vector<double> buf = iota(8);
    mtx::SliceM s(buf.data(), 4, 2);  // 0 2 4 6
    s.reverse();
    EXPECT_EQ(elements(s), (std::vector<double>{6, 4, 2, 0}));
    // The element at index 2 becomes the first, so 6 4 2 0 turns into 2 0 6 4.
    s.rotate(2);
    EXPECT_EQ(elements(s), (std::vector<double>{2, 0, 6, 4}));
    s.rotate(1, 1, 1);
    // The empty rotation before this leaves 2 0 6 4; the swap gives 4 0 6 2 and the addition 5 1 7
    // 3.
    s.swap(0, 3).add(1.0);
    EXPECT_EQ(elements(s), (std::vector<double>{5, 1, 7, 3}));
    EXPECT_EQ(buf[1], 1.0);  // odd elements untouched

    std::vector<double> x = {1, 1, 1, 1};
    mtx::saxpy(s, 2.0, mtx::SliceC(x.data(), 4));
    EXPECT_EQ(elements(s), (std::vector<double>{7, 3, 9, 5}));
    EXPECT_EQ(mtx::sum(s), 24.0);
    EXPECT_EQ(mtx::sum(s, 1, 3), 12.0);
    EXPECT_EQ(mtx::sum(s, 2, 2), 0.0);
    EXPECT_EQ(mtx::dot(s, mtx::SliceC(x.data(), 4)), 24.0);
    // The first slice has two elements, so only two pairs count: (1 - 7)^2 + (1 - 3)^2 = 40.
    EXPECT_DOUBLE_EQ(mtx::distance(mtx::SliceC(x.data(), 2), s), std::sqrt(36.0 + 4.0));
    // The largest difference is 9 - 1 at index 2.
    EXPECT_EQ(mtx::distanceInf(s, mtx::SliceC(x.data(), 4)), 8.0);
    const mtx::SliceC empty;
    EXPECT_EQ(mtx::sum(empty), 0.0);
    EXPECT_EQ(mtx::dot(empty), 0.0);
    EXPECT_EQ(mtx::distanceInf(empty, empty), 0.0);
}

TEST(Containers, ResizableSlice) {
    double storage[6] = {9, 9, 9, 9, 9, 9};
    mtx::SliceR r(storage, 6);
    // Sets the length to 3 and zeroes those elements; the capacity of 6 leaves room for the
    // appends and inserts below.
    r.reset(3);
    r << 4.0;
    EXPECT_EQ(elements(r), (std::vector<double>{0, 0, 0, 4}));
    // insertM opens a gap at index 1 and returns the new slot for writing, so the later elements
    // move up by one.
    r.insertM(1) = 7.0;
    EXPECT_EQ(elements(r), (std::vector<double>{0, 7, 0, 0, 4}));
    r.remove(0);
    r.remove(3);  // the last element: only shortens
    EXPECT_EQ(elements(r), (std::vector<double>{7, 0, 0}));
    std::vector<double> more = {1, 2};
    r.push(mtx::SliceC(more.data(), 2));
    EXPECT_EQ(r.length(), 5);
    // The length never exceeded 5, so the sixth slot still has its initial value.
    EXPECT_EQ(storage[5], 9.0);
    r.clear();
    EXPECT_TRUE(r.null());
    // clear gives up the length but not the storage, and redim without an argument returns to the
    // full capacity.
    r.redim();
    EXPECT_EQ(r.length(), 6);
}

TEST(Containers, ResizableMatrix) {
    std::vector<double> buf(12, 5.0);
    mtx::MatrixR M(buf.data(), 3, 4);
    // Keeps the row step of 4 and zeroes just the view, which is buffer elements 0, 1, 4 and 5.
    M.reset(2, 2, mtx::layout::noncontiguous{});
    EXPECT_EQ(buf[2], 5.0);  // outside the 2 x 2 view
    EXPECT_EQ(buf[5], 0.0);
    M.reset(2, 2);
    EXPECT_EQ(buf[11], 0.0);  // the whole capacity

    M(0, 0) = 1;
    M(0, 1) = 2;
    M(1, 0) = 3;
    M(1, 1) = 4;
    M.insertRowM(1).fill(8.0);
    EXPECT_EQ(elements(M.col(0)), (std::vector<double>{1, 8, 3}));
    M.removeRow(0);
    // The new column is zeroed and the old ones move right, so 8 8 over 3 4 becomes 0 8 8 over 0 3
    // 4.
    M.insertCol(0);
    EXPECT_EQ(elements(M.row(0)), (std::vector<double>{0, 8, 8}));
    EXPECT_EQ(elements(M.row(1)), (std::vector<double>{0, 3, 4}));
    M.removeCol(1);
    EXPECT_EQ(elements(M.row(1)), (std::vector<double>{0, 4}));

    // Row 2 lies outside the two-row view but inside the capacity, so it is filled through the
    // buffer, four elements per row.
    buf[2 * 4] = 6.0;
    buf[2 * 4 + 1] = 7.0;
    M.insertRowM(5);  // beyond the rows: only grows, the last row keeps the buffer's contents
    EXPECT_EQ(M.numRows(), 3);
    EXPECT_EQ(elements(M.row(2)), (std::vector<double>{6, 7}));

    double out[2];
    // Copies the last row, 6 7, to out and then drops it, leaving two rows for the two-element
    // column added next.
    M.popRow(mtx::SliceM(out, 2));
    EXPECT_EQ(out[1], 7.0);
    std::vector<double> c = {-1, -2};
    M.addCol(mtx::SliceC(c.data(), 2));
    EXPECT_EQ(elements(M.col(2)), (std::vector<double>{-1, -2}));

    M.reset(2, 3, mtx::layout::colwise{});
    EXPECT_EQ(M.stepRow(), 1);
    // The column step is the row capacity of 3, not the two rows in use.
    EXPECT_EQ(M.stepCol(), 3);

    mtx::Matrix owned(2, 2);
    owned = M.block(0, 1, 0, 3);  // takes the source's shape
    EXPECT_EQ(owned.numRows(), 1);
    EXPECT_EQ(owned.numCols(), 3);
}

TEST(Containers, SliceRangeShapes) {
    std::vector<double> buf = iota(16);
    mtx::MatrixM M(buf.data(), 4, 4, mtx::layout::rowwise{});
    // Blocks of a wider matrix keep its row step of 4, so the ranges are tested on storage that is
    // not contiguous.
    const mtx::MatrixM B3 = M.block(0, 3, 0, 3);
    const mtx::MatrixM B42 = M.block(0, 4, 0, 2);
    struct Case {
        const char* name;
        std::vector<std::vector<double>> expected;
        std::vector<std::vector<double>> got;
    };
    // Takes the range by value and copies each slice before next() moves on, since *r is just a
    // view of the current position.
    auto collect = [](auto r) {
        std::vector<std::vector<double>> out;
        for (; !r.ended(); r.next()) {
            out.push_back(elements(*r));
        }
        return out;
    };
    // The first pair of bounds selects the slices and the second the elements within them, so
    // cols(B3, 1, 3, 0, 2) gives columns 1 and 2 over rows 0 and 1. In the 4 x 2 block the upper
    // triangle is anchored at the bottom right corner: column 0 has three elements and column 1
    // has four.
    const Case cases[] = {
        {"rows", {{0, 1, 2}, {4, 5, 6}, {8, 9, 10}}, collect(mtx::rows(B3, 0, -1, 0, -1))},
        {"rrows", {{9, 10}, {5, 6}}, collect(mtx::rrows(B3, 1, 3, 1, 3))},
        {"cols", {{1, 5}, {2, 6}}, collect(mtx::cols(B3, 1, 3, 0, 2))},
        {"rcols", {{2, 6, 10}, {1, 5, 9}, {0, 4, 8}}, collect(mtx::rcols(B3, 0, -1, 0, -1))},
        {"rows_triu", {{0, 1, 2}, {5, 6}, {10}}, collect(mtx::rows_triu(B3, 0, -1, 0, -1))},
        {"rrows_triu", {{10}, {5, 6}, {0, 1, 2}}, collect(mtx::rrows_triu(B3, 0, -1, 0, -1))},
        {"cols_triu", {{0}, {1, 5}, {2, 6, 10}}, collect(mtx::cols_triu(B3, 0, -1, 0, -1))},
        {"rcols_triu", {{2, 6, 10}, {1, 5}, {0}}, collect(mtx::rcols_triu(B3, 0, -1, 0, -1))},
        {"rows_tril", {{0}, {4, 5}, {8, 9, 10}}, collect(mtx::rows_tril(B3, 0, -1, 0, -1))},
        {"rrows_tril", {{8, 9, 10}, {4, 5}, {0}}, collect(mtx::rrows_tril(B3, 0, -1, 0, -1))},
        {"cols_tril", {{0, 4, 8}, {5, 9}, {10}}, collect(mtx::cols_tril(B3, 0, -1, 0, -1))},
        {"rcols_tril", {{10}, {5, 9}, {0, 4, 8}}, collect(mtx::rcols_tril(B3, 0, -1, 0, -1))},
        {"cols_triu 4x2", {{0, 4, 8}, {1, 5, 9, 13}}, collect(mtx::cols_triu(B42, 0, -1, 0, -1))},
        {"const rows", {{12, 13, 14, 15}}, collect(mtx::rows(M.as_const(), 3, -1, 0, -1))},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got, c.expected) << c.name;
    }
}

TEST(Containers, RangeCopies) {
    std::vector<double> buf = iota(16);
    mtx::MatrixM M(buf.data(), 4, 4, mtx::layout::rowwise{});
    // Mirror the strict upper triangle into the lower one.
    std::vector<double> T(16, 0.0);
    mtx::MatrixM L(T.data(), 4, 4, mtx::layout::rowwise{});
    // Row i of the upper triangle and column i of the lower one both start on the diagonal and
    // have 4 - i elements, so the slices match in length. Row 2 supplies 10 and 11 to column 2.
    mtx::rows_triu(M.as_const(), 0, -1, 0, -1) >> mtx::cols_tril(L, 0, -1, 0, -1);
    EXPECT_EQ(elements(L.col(0)), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(elements(L.col(2)), (std::vector<double>{0, 0, 10, 11}));

    auto r = mtx::rows(L, 0, 2, 0, 2);
    std::vector<double> one = {-1, -2};
    // Writes the current row and advances, so one of the two rows remains.
    r << mtx::SliceC(one.data(), 2);
    EXPECT_EQ(r.length2(), 1);
    EXPECT_EQ(elements(L.row(0, 0, 2)), (std::vector<double>{-1, -2}));

    std::vector<double> to(5, 0.0), from = {1, 2, 3};
    mtx::RangeM dst(to.data(), 1, 5);
    mtx::RangeC srcRange(from.data(), 3, 1);
    // The copy ends with the three source elements and advances both ranges in place. std::move
    // merely selects these consuming operators, so both variables can still be inspected
    // afterwards.
    mtx::RangeM&& left = std::move(dst) << std::move(srcRange);
    EXPECT_EQ(left.length(), 2);
    EXPECT_EQ(srcRange.length(), 0);
    EXPECT_EQ(to, (std::vector<double>{1, 2, 3, 0, 0}));
    std::move(srcRange) >> std::move(dst);  // zero length: nothing copied, lengths kept
    EXPECT_EQ(dst.length(), 2);

    double v = 0.0;
    mtx::RangeC cursor(from.data(), 3, 1);
    // Each read advances the cursor, so v ends as the second element and one element, 3, is left
    // for reversed to start from.
    cursor >> v >> v;
    EXPECT_EQ(v, 2.0);
    EXPECT_EQ(*cursor.reversed(), 3.0);
    mtx::RangeM w(to.data() + 3, 1, 2);
    w << 7.0 << 8.0;
    EXPECT_TRUE(w.ended());
    EXPECT_EQ(to[4], 8.0);
}

TEST(Containers, AttachAndDetach) {
    std::vector<double> buf = iota(4);
    mtx::SliceM a(buf.data(), 4);
    mtx::SliceM b;
    // attach makes b refer to a's buffer, as the equal pointers show, where a plain assignment
    // would copy elements.
    b = utx::kernel::attach(a);
    EXPECT_EQ(b.data(), a.data());
    b = utx::kernel::detach();
    EXPECT_TRUE(b.null());
}

TEST(Containers, IntegerArrays) {
    utx::Index idx(5);
    idx.fill(0);
    idx.clear();
    // insert puts 2 at index 1 and moves the 1 up, giving 3 2 1.
    idx.push_back(3).push_back(1).insert(1, 2);
    EXPECT_EQ(std::vector<int>(idx.begin(), idx.end()), (std::vector<int>{3, 2, 1}));
    idx.sort();
    // Sorting gives 1 2 3; removing index 0 leaves 2 3, and popping the 3 leaves the single 2.
    idx.remove(0);
    EXPECT_EQ(idx.pop_back(), 3);
    EXPECT_EQ(idx.size(), 1);
    EXPECT_EQ(idx[0], 2);
}
