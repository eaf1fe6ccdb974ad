/*
 * Checks how Matrix3 manages its storage: capacity, resets, structural edits, queue moves and text
 * output. Entries are reached through row and column index arrays, so swaps reorder indexes while
 * the data stays in place, and indexOrder tells whether natural order still holds (3 when both do,
 * 2 once rows have moved). Most tests compare contents through toDense, which hides the
 * permutation, and look at indexOrder or the raw data where the layout itself matters.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <new>
#include <random>

#include "MatrixTestUtil.h"
#include "TestSupport.h"
#include "mathlib/Matrix.h"

using namespace rtktest;

namespace {

TEST(Matrix3Storage, MemoryAndConstruction) {
    Matrix3 m(3, 4, true);
    // Seven 4-byte indexes, twelve doubles and, for the true flag, one more double per column: 28
    // + 96 + 32 = 156 bytes.
    EXPECT_EQ(m.memory(), 4 * 7 + 8 * 12 + 8 * 4);
    Matrix3 sq(5);
    EXPECT_EQ(sq.memory(), 4 * 10 + 8 * 25);
    double d[6];
    int ri[2], ci[3];
    // The view works on arrays supplied by the caller, so it reports no memory of its own.
    Matrix3 view(2, 3, d, ri, ci, nullptr);
    EXPECT_EQ(view.memory(), 0);
    EXPECT_EQ(view.storage, 1);
    // The constructor arguments set the capacity; the active size stays 0 x 0 until a reset.
    EXPECT_EQ(m.nRow, 0);
    EXPECT_EQ(m.nCol, 0);
    EXPECT_EQ(m.indexOrder, 0);
    EXPECT_THROW(Matrix3(-1, 3, false), std::bad_array_new_length);
    // 1e10 entries are more than an int can count, and the request must end in an exception, as
    // the negative size does.
    EXPECT_THROW(Matrix3(100000, 100000, false), std::bad_array_new_length);
}

TEST(Matrix3Storage, MatrixRtkStartsZeroFilledAndEmpty) {
    MatrixRTK m(3, 2, true);
    EXPECT_EQ(m.storage, 2);
    EXPECT_EQ(m.nRow, 0);
    for (int i = 0; i < 3; ++i) {
        // The indexes start as zeros, not as 0, 1, 2, so reset has to run before entries can be
        // told apart.
        EXPECT_EQ(m.rowIndex[i], 0);
    }
    m.reset(3, 2);
    Matrix3 src(3, 2, false);
    fromDense(src, {{1, 2}, {3, 4}, {5, 6}});
    MatrixRTK copy(4, 4, false);
    // Source and target differ in capacity, yet the copy must take over the 3 x 2 size along with
    // the contents.
    copy = src;
    EXPECT_EQ(toDense(copy), toDense(src));
}

TEST(Matrix3Storage, ResetZeroesTheWholeCapacity) {
    Matrix3 m(4, 4, false);
    m.reset(4, 4);
    m.fill(7.0);
    m.reset(2, 2);
    for (int i = 0; i < 16; ++i) {
        // Reads the raw storage, so the cells outside the active 2 x 2 block are covered as well.
        EXPECT_EQ(m.data[i], 0.0);
    }
    EXPECT_EQ(m.indexOrder, 3);
}

TEST(Matrix3Storage, SoftResetKeepsPermutationOnlyAtTheSameSize) {
    Matrix3 m(3, 3, false);
    fromDense(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    m.swapRows(0, 2);
    m.softReset(3, 3);
    EXPECT_EQ(m.indexOrder, 2);
    // Same size, so the row swap survives and row 0 still shows the old row 2.
    EXPECT_EQ(m(0, 0), 7.0);
    m.contiguousReset(3, 3);
    EXPECT_EQ(m.indexOrder, 3);
    EXPECT_EQ(m(0, 0), 1.0);  // data untouched, natural order back
    m.swapCols(0, 1);
    // One row fewer, so the permutation is dropped. Had the column swap survived, (0, 1) would
    // read 1 instead of 2.
    m.softReset(2, 3);
    EXPECT_EQ(m.indexOrder, 3);
    EXPECT_EQ(m(0, 1), 2.0);
}

TEST(Matrix3Storage, DeletingTheLastRowOnlyShrinks) {
    Matrix3 m(3, 3, false);
    fromDense(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    m.delRow(2);
    EXPECT_EQ(m.nRow, 2);
    EXPECT_EQ(m.indexOrder, 3);
    // Removing a row other than the last shifts the row indexes, so natural row order is lost and
    // the flag falls from 3 to 2.
    m.delRow(0);
    EXPECT_EQ(m.indexOrder, 2);
    EXPECT_EQ(m(0, 0), 4.0);
}

// Every structural operation against a plain nested-vector model, over random sequences.
TEST(Matrix3Storage, StructuralOperationsMatchAModel) {
    std::mt19937 rng(11);
    int checks = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const int cap = 8;
        Matrix3 m(cap, cap, false);
        Dense model = randomDense(rng, 4, 5);
        fromDense(m, model);
        for (int step = 0; step < 40; ++step) {
            const int nr = m.nRow, nc = m.nCol;
            // Needs n >= 1, since the distribution requires a non-empty range. The guards on
            // deletion keep at least one row and one column for that reason.
            auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
            switch (pick(10)) {
                case 0:
                    if (nr < cap) {
                        // The upper limit is nr itself, so appending after the last row is tested
                        // too.
                        const int i = pick(nr + 1);
                        m.insRow(i);
                        model.insert(model.begin() + i, std::vector<double>(nc, 0.0));
                    }
                    break;
                case 1:
                    if (nc < cap) {
                        const int j = pick(nc + 1);
                        m.insCol(j);
                        for (auto& row : model) {
                            row.insert(row.begin() + j, 0.0);
                        }
                    }
                    break;
                case 2:
                    if (nr > 1) {
                        const int i = pick(nr);
                        m.delRow(i);
                        model.erase(model.begin() + i);
                    }
                    break;
                case 3:
                    if (nc > 1) {
                        const int j = pick(nc);
                        m.delCol(j);
                        for (auto& row : model) {
                            row.erase(row.begin() + j);
                        }
                    }
                    break;
                case 4: {
                    const int i = pick(nr), k = pick(nr);
                    m.swapRows(i, k);
                    std::swap(model[i], model[k]);
                    break;
                }
                case 5: {
                    const int i = pick(nc), k = pick(nc);
                    m.swapCols(i, k);
                    for (auto& row : model) {
                        std::swap(row[i], row[k]);
                    }
                    break;
                }
                case 6: {
                    int i = pick(nr), k = pick(nr);
                    if (i > k)
                        std::swap(i, k);
                    m.upRolRow(i, k);  // row i to position k
                    // With i = 1 and k = 3, rows a b c d become a c d b.
                    std::rotate(model.begin() + i, model.begin() + i + 1, model.begin() + k + 1);
                    break;
                }
                case 7: {
                    int i = pick(nr), k = pick(nr);
                    if (i > k)
                        std::swap(i, k);
                    m.dnRolRow(i, k);  // row k to position i
                    // The opposite roll: with i = 1 and k = 3, rows a b c d become a d b c.
                    std::rotate(model.begin() + i, model.begin() + k, model.begin() + k + 1);
                    break;
                }
                case 8: {
                    int i = pick(nc), k = pick(nc);
                    if (i > k)
                        std::swap(i, k);
                    m.rtRolCol(i, k);  // column k to position i
                    for (auto& row : model) {
                        std::rotate(row.begin() + i, row.begin() + k, row.begin() + k + 1);
                    }
                    break;
                }
                case 9: {
                    int i = pick(nc), k = pick(nc);
                    if (i > k)
                        std::swap(i, k);
                    m.ltRolCol(i, k);  // column i to position k
                    for (auto& row : model) {
                        std::rotate(row.begin() + i, row.begin() + i + 1, row.begin() + k + 1);
                    }
                    break;
                }
            }
            // Compared after every step, so a mismatch points at a single operation. The edits
            // move values without arithmetic, which allows exact equality, and the vector
            // comparison covers the size as well.
            ASSERT_EQ(toDense(m), model) << "trial " << trial << " step " << step;
            ++checks;
        }
    }
    EXPECT_EQ(checks, 200 * 40);
}

TEST(Matrix3Storage, InsertThenDeleteRestoresRowsAndContents) {
    Matrix3 m(5, 5, false);
    const Dense before = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    fromDense(m, before);
    m.insRow(1);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(m(1, j), 0.0);
    }
    m.delRow(1);
    // Clearing the inserted row must not have touched a neighbour's storage, so the old contents
    // have to return exactly.
    EXPECT_EQ(toDense(m), before);
    m.insCol(0);
    m.delCol(0);
    EXPECT_EQ(toDense(m), before);
}

TEST(Matrix3Storage, QueueRows) {
    Matrix3 q(4, 3, false), dst(4, 3, false);
    fromDense(q, {{1, 2, 3}, {4, 5, 6}});
    fromDense(dst, {{9, 9, 9}});
    // Appends a copy of row 0 of dst to the end of q and leaves dst as it was.
    q.qPushRow(0, dst);
    EXPECT_EQ(toDense(q), (Dense{{1, 2, 3}, {4, 5, 6}, {9, 9, 9}}));
    // Takes the front row of q and inserts it into dst; the number is the position in dst.
    q.qPopRow(0, dst);
    EXPECT_EQ(toDense(dst), (Dense{{1, 2, 3}, {9, 9, 9}}));
    EXPECT_EQ(toDense(q), (Dense{{4, 5, 6}, {9, 9, 9}}));
    // The front row 4 5 6 goes to position 2 of dst, then 9 9 9 goes to position 0, which pushes
    // the others down and gives the order checked below.
    q.qPopRow(2, dst);
    q.qPopRow(0, dst);
    EXPECT_EQ(q.nRow, 0);
    EXPECT_EQ(toDense(dst), (Dense{{9, 9, 9}, {1, 2, 3}, {9, 9, 9}, {4, 5, 6}}));
}

TEST(Matrix3Storage, ContiguousColumnInsert) {
    Matrix3 m(2, 4, false);
    fromDense(m, {{1, 2, 3}, {4, 5, 6}});
    // Moves the data itself and not just the indexes, so the matrix stays contiguous. The fourth
    // column of the capacity provides the room.
    m.contiguous_insCol(1);
    EXPECT_EQ(toDense(m), (Dense{{1, 0, 2, 3}, {4, 0, 5, 6}}));
    EXPECT_TRUE(is_contiguous(m));
    m.swapRows(0, 1);
    EXPECT_FALSE(is_contiguous(m));
}

TEST(Matrix3Storage, TextOutputAndComparison) {
    testsupport::TempDir dir("rtkmtx");
    Matrix3 a(2, 2, false), b(2, 2, false), c(1, 2, false);
    fromDense(a, {{1, -2}, {0.5, 4}});
    a.save((dir / "a.mtx").c_str(), "w");
    // Each number is 20 characters wide with 15 decimals and is followed by a tab, also at the end
    // of a row. An empty line closes the matrix.
    EXPECT_EQ(
        testsupport::readFile(dir / "a.mtx"),
        "   1.000000000000000\t  -2.000000000000000\t\n   0.500000000000000\t   4.000000000000000\t\n\n");
    a.save((dir / "missing/a.mtx").c_str(), "w");  // cannot open: nothing happens

    fromDense(b, {{1, -2}, {0.5, 4.000001}});
    // A difference of 1e-6 is still accepted as equal; the difference of 1 further down is not.
    EXPECT_TRUE(assert_equal(a, b));
    fromDense(c, {{1, -2}});
    EXPECT_FALSE(assert_equal(a, c));

    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // A failed comparison writes its files into the working directory, so the test moves to the
    // temporary one first. The result is kept in a variable and checked after the old directory is
    // restored.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    b(1, 1) = 5.0;
    const bool equal = assert_equal(a, b);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_FALSE(equal);
    // The value 5 occurs in b alone, so this file must hold the second operand.
    EXPECT_NE(testsupport::readFile(dir / "assert_equal_Y.mtx").find("5.000000000000000"), std::string::npos);
}

}  // namespace
