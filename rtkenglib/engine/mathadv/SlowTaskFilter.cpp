/*
 * Maintains a least-squares solution as a triangular factor S and right-hand side g, changing both
 * by the same row operations so that S x = g stays consistent. update leaves x stale until resolve
 * is called, while scaleVar, delVar and changeRef carry x along.
 */
#include "mathadv/SlowTaskFilter.h"

#include <cmath>

SlowTaskFilter3::SlowTaskFilter3(int _NVar)
    : S(_NVar, _NVar, false), g(_NVar, 1, false), x(_NVar, 1, false), NVar(_NVar) {
    memory = S.memory() + g.memory() + x.memory();
}

void SlowTaskFilter3::reset(int n) {
    S.reset(n, n);
    g.reset(n, 1);
    x.reset(n, 1);
    nVar = n;
}

void SlowTaskFilter3::insVar(int n) {
    S.insCol(n);
    S.insRow(n);
    g.insRow(n);
    x.insRow(n);
    ++nVar;
}

void SlowTaskFilter3::delVar(int n) {
    // With state n rolled to the front, only row 0 involves it, so dropping that row and column
    // leaves the others' marginal information.
    S.rtRolColChol(0, n, &g);
    if (std::fabs(S(0, 0)) < Matrix3::eps) {
        // No information of its own: drop the column and fold row 0 back into the factor.
        S.delCol(0);
        S.QR(g, 0, -1);
        S.delRow(nVar - 1);
        g.delRow(nVar - 1);
    } else {
        S.delRowCol(0, &g);
    }
    // x was not rolled, so its entry is still at n.
    x.delRow(n);
    --nVar;
}

void SlowTaskFilter3::scaleVar(double a, int i0, int i1) {
    for (int c = i0; c < i1; ++c) {
        for (int i = 0; i < S.nRow; ++i) {
            S(i, c) /= a;
        }
        x(c, 0) *= a;
    }
}

void SlowTaskFilter3::predict(int l, double MemF, const Vect3d* pos) {
    if (pos != nullptr) {
        // Scaling S and g alike keeps the solution and multiplies the information by MemF squared:
        // 0.5 leaves a quarter.
        S.scale(MemF);
        g.scale(MemF);
        g(0, 0) += pos->x * S(0, 0);
        g(0, 0) += pos->y * S(0, 1);
        g(1, 0) += pos->y * S(1, 1);
        g(0, 0) += pos->z * S(0, 2);
        g(1, 0) += pos->z * S(1, 2);
        g(2, 0) += pos->z * S(2, 2);
        return;
    }
    // Rows 0 to l are the only ones involving the first l + 1 states, so clearing them
    // marginalises those states.
    S.zeros(0, l + 1, 0, -1);
    g.zeros(0, l + 1, 0, -1);
    x.zeros(0, l + 1, 0, -1);
    S.scale(MemF, l + 1, -1, l + 1, -1);
    g.scale(MemF, l + 1, -1, 0, -1);
}

void SlowTaskFilter3::useInitPos(const Vect3d& dPos, double prec) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // prec is an inverse standard deviation: 10 means 0.1. Columns from 3 on are left as
            // they are.
            S(i, j) = i == j ? prec : 0.0;
        }
        g(i, 0) = prec * dPos[i];
    }
}

void SlowTaskFilter3::update(Matrix3& mA, Matrix3& mY, int i0, int i1, int j0, int j1) {
    if (i1 == -1) {
        i1 = mA.nRow;
    }
    if (j1 == -1) {
        j1 = S.nCol;
    }
    // One Householder reflection per state column, pivot row c of S over the measurement rows.
    for (int c = j0; c < j1; ++c) {
        const double e = mA.dotCol(c, c, i0, i1);
        if (e == 0.0) {
            continue;
        }
        const double s = S(c, c);
        const double t = std::sqrt(e + s * s);
        // The sign opposite to s avoids cancellation in s - l: s = 3, e = 16 give t = 5, l = -5,
        // sp = 8, h = -1/40.
        const double l = s > 0.0 ? -t : t;
        const double h = -1.0 / ((std::fabs(s) + t) * t);
        const double sp = s - l;
        for (int i = c + 1; i < S.nCol; ++i) {
            const double m = h * (mA.dotCol(i, c, i0, i1) + sp * S(c, i));
            mA.saxpyCol(i, m, c, i0, i1);
            S(c, i) += sp * m;
        }
        const double m = h * (mY.dotCol(0, mA, c, i0, i1) + sp * g(c, 0));
        mY.saxpyCol(0, m, mA, c, i0, i1);
        g(c, 0) += sp * m;
        S(c, c) = l;
    }
}

bool SlowTaskFilter3::resolve() {
    x.softReset(g.nRow, g.nCol);
    x.copy(g);
    return S.bwSubs(x);
}

void SlowTaskFilter3::changeRef(int i0, int i1, int j, int r) {
    // Substitution x_c = x'_c - x'_j (c != j), x_j = -x'_j: column j becomes minus the group's sum.
    const double fi = -x(j, 0);
    for (int i = 0; i < i1; ++i) {
        S(i, j) = -S.sumRow(i, i0, i1);
    }
    // Zeroing x_j first lets the loop set it to fi: values 2, 5, 9 with j in the middle become -3,
    // -5, 4.
    x(j, 0) = 0.0;
    for (int c = i0; c < i1; ++c) {
        x(c, 0) += fi;
    }
    S.QRUpdateCol(&g, j, i1 - 1, nullptr);
    if (j >= r) {
        x.dnRolRow(r, j);
        S.rtRolColChol(r, j, &g);
    } else {
        x.upRolRow(j, r);
        S.ltRolCol(j, r);
        // The left roll puts one entry below the diagonal in columns j to r - 1; each rotation
        // clears one and must also turn g.
        for (int b = j; b < r; ++b) {
            Matrix3::Rotation rot;
            double nr;
            rot.init(S(b, b), S(b + 1, b), &nr);
            S(b, b) = nr;
            S(b + 1, b) = 0.0;
            S.gax2dRow(rot, b, b + 1, b + 1, -1);
            g.gax2dRow(rot, b, b + 1, 0, -1);
        }
    }
}
