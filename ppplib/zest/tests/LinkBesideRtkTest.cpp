// Both libraries' `mtx` namespaces compile and link into one binary.

#include "mathlib/Matrix.h"
#include "mtx/Matrix/containers/Matrix.h"

#include <gtest/gtest.h>

TEST(LinkBesideRtk, BothMtxNamespacesServeOneBinary) {
    Matrix3 rtk(2, 2, false);
    rtk.reset(2, 2);
    rtk(0, 0) = 4.0;
    rtk(0, 1) = rtk(1, 0) = 0.0;
    rtk(1, 1) = 2.0;
    mtx::symmetrizeFromTriL(rtk);

    mtx::Matrix ppp(2, 2);
    ppp.scalar(3.0);
    EXPECT_DOUBLE_EQ(mtx::trace(ppp, 0, 2), 6.0);
    EXPECT_DOUBLE_EQ(rtk(1, 1), 2.0);
}
