#pragma once

// In-place triangular solves and symmetric factorisations over the strided views.
// Symmetric matrices live in the upper triangle; factors are written over it.

#include "mtx/Matrix/containers/Matrix.h"

namespace mtx {

bool isNonsingularDiag(const SliceC& dg, double acc);
bool isNonsingularDiag(const SliceC& dg);
bool isNonsingularUTD(const MatrixC& M);
bool isNonsingularChol(const MatrixC& M);

bool solveDiag(const MatrixC& M, SliceM& x);
bool solveDiag(const MatrixC& M, MatrixM& x);
bool invertSlice(SliceM& S);
void saxpyAndScale(SliceM& last, double a, SliceM& r, double s);

bool solveTriU(const MatrixC& M, SliceM& x);
bool solveTriU(const MatrixC& M, MatrixM& X);
bool solveUnitTriU(const MatrixC& M, SliceM& x);
bool solveUnitTriU(const MatrixC& M, MatrixM& X);
bool solveTriL(const MatrixC& M, SliceM& x);
bool solveTriL(const MatrixC& M, MatrixM& X);
bool solveUnitTriL(const MatrixC& M, SliceM& x);
bool solveUnitTriL(const MatrixC& M, MatrixM& X);

bool invertTriU(MatrixM& M);
bool invertTriL(MatrixM& M);
bool invertUnitTriU(MatrixM& M);
bool invertUnitTriL(MatrixM& M);
void invertUnitTriU_(MatrixM& M);

bool sym2lu(MatrixM& _M);
bool lu2sym(MatrixM& _M);
bool sym2ul(MatrixM& _M);
bool ul2sym(MatrixM& _M);
bool sym2ldu(MatrixM& _M);
bool sympd2ldu(MatrixM& _M);
bool ldu2sym(MatrixM& _M);
bool sym2udl(MatrixM& _M);
bool sympd2udl(MatrixM& _M);
bool udl2sym(MatrixM& _M);
bool ldu2lu(MatrixM& M);
bool lu2ldu(MatrixM& M);

bool lduSolve(const MatrixC& M, SliceM& x);
bool lduSolve(const MatrixC& M, MatrixM& x);
bool lduSolve(const MatrixC& M, SliceM& x, double& enorm);
bool udlSolve(const MatrixC& M, SliceM& x);
bool udlSolve(const MatrixC& M, MatrixM& x);
bool utdInvert(MatrixM& M);
void utdInvert_nonsingular(MatrixM& M);
bool invertSymU(MatrixM& M);

void symudlUpdate(MatrixM& _M, SliceM& X, double c, int last);

// Householder triangularisation of the first numCols - 1 columns; the companion receives the same
// reflections (a right-hand side, or an accumulated orthogonal factor).
void qr(MatrixM& M);
void qr(MatrixM& M, SliceM& Y);
void qr(MatrixM& M, MatrixM& Y);

// Givens updates of an upper-triangular factor. S, where given, holds the entries to eliminate in place
// of M: the new row's leading entries, the sub-diagonal entries (S_j below column j), or the replaced
// column. The Hessenberg and column updates need row-wise M (stepCol 1).
void qrUpdateRow(int i, MatrixM& M, int first);
void qrUpdateRow(int i, MatrixM& M, SliceM& Y, int first);
void qrUpdateRow(int i, MatrixM& M, MatrixM& Y, int first);
void qrUpdateRow(int i, MatrixM& M, int first, SliceM& S);
void qrUpdateRow(int i, MatrixM& M, SliceM& Y, int first, SliceM& S);
void qrUpdateRow(int i, MatrixM& M, MatrixM& Y, int first, SliceM& S);

void qrUpdateHess(MatrixM& M, int first, int last);
void qrUpdateHess(MatrixM& M, SliceM& Y, int first, int last);
void qrUpdateHess(MatrixM& M, MatrixM& Y, int first, int last);
void qrUpdateHess(MatrixM& M, int first, int last, SliceM& S);
void qrUpdateHess(MatrixM& M, SliceM& Y, int first, int last, SliceM& S);
void qrUpdateHess(MatrixM& M, MatrixM& Y, int first, int last, SliceM& S);
void qrUpdateHessPositive(MatrixM& M, SliceM& Y, int first, int last);
void qrUpdateHessPositive(MatrixM& M, SliceM& Y, int first, int last, SliceM& S);

void qrUpdateCol(int jCol, MatrixM& M, int last);
void qrUpdateCol(int jCol, MatrixM& M, SliceM& Y, int last);
void qrUpdateCol(int jCol, MatrixM& M, MatrixM& Y, int last);
void qrUpdateCol(int jCol, MatrixM& M, int last, SliceM& S);
void qrUpdateCol(int jCol, MatrixM& M, SliceM& Y, int last, SliceM& S);
void qrUpdateCol(int jCol, MatrixM& M, MatrixM& Y, int last, SliceM& S);
void qrUpdateColPositive(int jCol, MatrixM& M, SliceM& Y, int last);

}  // namespace mtx
