/*
 * Checks the covariance and dilution-of-precision matrices that a solution derives from its phase
 * interfaces, and the ordering of its used-satellite list. The expected matrices are inverses of
 * normal matrices summed here with Eigen from the same residual lists and lines of sight. The
 * fixture runs one epoch and registers each chosen interface twice, in the iterator the solution
 * reads and in the vectors the reference reads. An edit to a sigma or a residual list therefore
 * reaches both sides.
 */
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "EngineEpoch.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/Solution.h"

namespace {

using Solution = pppTask::Solution;

// Normal matrix of (clock, x, y, z) over the given interfaces, built from the satellites' lines of sight.
Eigen::Matrix4d normals(std::vector<mm::InterfaceAbstract*> const& list, bool weighted) {
    Eigen::Matrix4d N = Eigen::Matrix4d::Zero();
    for (auto* i : list) {
        for (int r = 0; r < i->residuals.valid.count; ++r) {
            // The valid list holds satellite indices, so sigma and line of sight are looked up by
            // s, not by the row r.
            const int s = i->residuals.valid.data[r];
            const mm::Satellite& sat = i->system->satellites.satellites[s];
            // The weight scales the whole row, so the outer product carries its square: a sigma of
            // 0.5 gives w = 2 and adds 4 to the clock's diagonal element.
            const double w = weighted ? 1.0 / i->residuals.sigma[s] : 1.0;
            const Eigen::Vector4d h(w, sat.lineOfSight.x * w, sat.lineOfSight.y * w, sat.lineOfSight.z * w);
            N += h * h.transpose();
        }
    }
    return N;
}

void expectMatrix(Matrix3 const& M, Eigen::Matrix4d const& expected) {
    ASSERT_EQ(M.nRow, 4);
    ASSERT_EQ(M.nCol, 4);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The tolerance is relative above 1 and absolute below: an expected 50 allows 5e-8, an
            // expected 0.01 allows 1e-9.
            EXPECT_NEAR(M(r, c), expected(r, c), 1e-9 * std::max(1.0, std::abs(expected(r, c))))
                << r << "," << c;
        }
    }
}

class SolutionAccuracy : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(epoch.run(), 0);
        // Per system: the one-band phase and the ionosphere-free phase (interfaces 0 and 2 of six).
        it.memAlloc(8, *epoch.manager.receiver);
        for (int s = 0; s < 4; ++s) {
            for (int k : {0, 2}) {
                // Interfaces lie six to a system, so system 3 with k = 2 is element 20.
                mm::InterfaceAbstract* i = epoch.interfaces[static_cast<size_t>(6 * s + k)].get();
                it << *i;
                all.push_back(i);
                if (k == 0) {
                    first.push_back(i);
                }
            }
        }
        solution.phaseIterator = &it;
        solution.model = &epoch.model;
    }

    // Declared first and so destroyed last, because the iterator, the vectors and the solution
    // hold pointers into it.
    EngineEpoch epoch;
    mm::MeasurementIterator it;
    Solution solution;
    std::vector<mm::InterfaceAbstract*> all, first;
    Matrix3 M{4, 4, false};
};

TEST_F(SolutionAccuracy, WeightedCovarianceOfEveryPhaseInterface) {
    ASSERT_TRUE(solution.evaluateRMS(M));
    expectMatrix(M, normals(all, true).inverse());
    // The model record is left set for geometry rows: clock at column 0, no troposphere, no vector.
    EXPECT_EQ(epoch.model.firstColumn, 0);
    EXPECT_FALSE(epoch.model.hasTroposphere);
    EXPECT_FALSE(epoch.model.formVector);
}

TEST_F(SolutionAccuracy, DopTakesFirstInterfaceOfEachSystemWithClockLast) {
    ASSERT_TRUE(solution.evaluateDOP(M));
    Eigen::Matrix4d C = normals(first, false).inverse();
    Eigen::PermutationMatrix<4> P;
    // Index i moves to indices(i): the clock variance C(0,0) lands at (3,3) and the x variance
    // C(1,1) at (0,0).
    P.indices() << 3, 0, 1, 2;  // clock to the end
    expectMatrix(M, P * C * P.transpose());

    // With one interface per system and unit sigmas both differ only in where the clock sits.
    mm::MeasurementIterator one;
    one.memAlloc(4, *epoch.manager.receiver);
    for (auto* i : first) {
        for (int r = 0; r < i->residuals.valid.count; ++r) {
            i->residuals.sigma[i->residuals.valid.data[r]] = 1.0;
        }
        one << *i;
    }
    solution.phaseIterator = &one;
    Matrix3 R(4, 4, false);
    ASSERT_TRUE(solution.evaluateRMS(R));
    ASSERT_TRUE(solution.evaluateDOP(M));
    // Maps a position in the clock-last matrix to the clock-first one: M(3,3) is compared with
    // R(0,0), M(0,1) with R(1,2).
    const int order[4] = {1, 2, 3, 0};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(M(r, c), R(order[r], order[c]), 1e-9);
        }
    }
}

TEST_F(SolutionAccuracy, TooFewRowsReportSingularGeometry) {
    for (auto* i : all) {
        while (i->residuals.valid.count > (i->systemType() == 0 ? 3 : 0)) {
            // Shortens the list from its end and clears the status of the satellite dropped, so
            // the list and the status array stay consistent.
            i->residuals.status[i->residuals.valid.data[--i->residuals.valid.count]] = 0;
        }
    }
    // Three GPS rows in each of two interfaces: six rows, three directions, no fourth.
    EXPECT_FALSE(solution.evaluateRMS(M));
    EXPECT_FALSE(solution.evaluateDOP(M));
    mm::MeasurementIterator none;
    none.memAlloc(1, *epoch.manager.receiver);
    solution.phaseIterator = &none;
    EXPECT_FALSE(solution.evaluateRMS(M));
}

TEST(SolutionUsedSatellites, SortedBySignedSystemCodeThenNumber) {
    Solution s;
    const Solution::UsedSatellite in[] = {{3, 12, 1, 0}, {0, 30, 1, 7}, {-1, 5, 0, 0}, {5, 1, 1, 0},
                                          {0, 2, 0, 9},  {3, 4, 1, 0},  {0, 30, 0, 8}};
    s.usedCount = 7;
    std::copy(std::begin(in), std::end(in), s.usedSatellites);
    s.sortUsedSatellites();
    // Code -1 comes first only under a signed comparison; an unsigned one would put it last.
    const int code[] = {-1, 0, 0, 0, 3, 3, 5}, number[] = {5, 2, 30, 30, 4, 12, 1};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(s.usedSatellites[k].systemCode, code[k]) << k;
        EXPECT_EQ(s.usedSatellites[k].number, number[k]) << k;
    }
    // These two entries differ in their last two fields but compare equal, so their order after
    // sorting is left open.
    EXPECT_EQ(Solution::compareUsedSatellites(&in[1], &in[6]), 0);
    EXPECT_EQ(Solution::compareUsedSatellites(&in[2], &in[1]), -1);
    EXPECT_EQ(Solution::compareUsedSatellites(&in[0], &in[5]), 1);
}

}  // namespace
