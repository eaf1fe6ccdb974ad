#pragma once

#include <cstdint>

// Dense double matrix of fixed capacity whose rows and columns are reached through index arrays:
// element (i, j) is data[rowIndex[i] + colIndex[j]]. Inserting, deleting, swapping and rolling rows or
// columns permutes integers instead of moving data, which the information-factor filters rely on.
// Ranges are half-open [begin, end); an end of -1 means the current size. Nothing checks bounds or
// capacity and nothing allocates after construction.
class Matrix3 {
  public:
    // Givens rotation: applying it to rows (i, k) turns (x, y) into (x*cos - y*sin, y*cos + x*sin).
    struct Rotation {
        double cos = 1.0;
        double sin = 0.0;
        // Rotation that zeroes b against a; r (when given) receives the new a.
        void init(double a, double b, double* r = nullptr);
    };

    static double eps;  // 1e-9: "small" for every factorisation and solve

    Matrix3(int rows, int cols, bool withWork);
    explicit Matrix3(int n);
    // View over caller memory; never freed here.
    Matrix3(int rows, int cols, double* data, int* rowIndex, int* colIndex, double* work);
    Matrix3(const Matrix3&) = delete;
    virtual ~Matrix3();

    Matrix3& operator=(const Matrix3& A);

    double& operator()(int i, int j) { return data[rowIndex[i] + colIndex[j]]; }
    const double& operator()(int i, int j) const { return data[rowIndex[i] + colIndex[j]]; }
    double& el(int i, int j) { return data[rowIndex[i] + colIndex[j]]; }
    const double& el(int i, int j) const { return data[rowIndex[i] + colIndex[j]]; }
    double* access_data() { return data; }
    const double* access_data() const { return data; }
    int* access_rowIndex() { return rowIndex; }
    const int* access_rowIndex() const { return rowIndex; }
    int* access_colIndex() { return colIndex; }
    const int* access_colIndex() const { return colIndex; }
    int maxNColumns() const { return maxNCol; }

    int memory() const;

    // Size and order.
    void reset(int r, int c);
    void softReset(int r, int c);
    void contiguousReset(int r, int c);
    void addRows(int k) { nRow += k; }
    void addCols(int k) { nCol += k; }

    // Structural operations (index permutations).
    void insRow(int i);
    void insCol(int j);
    void delRow(int i);
    void delCol(int j);
    void delRowCol(int i, Matrix3* other = nullptr);
    void swapRows(int i, int k);
    void swapCols(int i, int k);
    void upRolRow(int i, int k);
    void dnRolRow(int i, int k);
    void rtRolCol(int i, int k);
    void ltRolCol(int i, int k);
    void qPushRow(int i, const Matrix3& m);
    void qPopRow(int i, Matrix3& m);
    void contiguous_insCol(int j);

    // Text output.
    void print() const;
    void save(const char* path, const char* mode) const;

    // Products.
    void mult(const Matrix3& A, const Matrix3& B);
    void multRight(const Matrix3& B);
    void multRightT(const Matrix3& B);
    void multLeft(const Matrix3& B);
    void multLeftTriU(const Matrix3& B);

    // Sums and copies.
    void add(const Matrix3& A, const Matrix3& B);
    void add(const Matrix3& A);
    void sub(const Matrix3& A, const Matrix3& B);
    void sub(const Matrix3& A);
    void copy(const Matrix3& A, int dr = 0, int dc = 0, int r0 = 0, int r1 = -1, int c0 = 0, int c1 = -1);
    void copyT(const Matrix3& A, int dr = 0, int dc = 0, int r0 = 0, int r1 = -1, int c0 = 0, int c1 = -1);
    void scaleCopy(double x, const Matrix3& A, int dr = 0, int dc = 0, int r0 = 0, int r1 = -1, int c0 = 0,
                   int c1 = -1);
    void scaleCopyCol(double x, const Matrix3& A, int ac, int dr = 0, int dc = 0, int r0 = 0, int r1 = -1);
    void assignBlock(const double* p, int r0, int r1, int c0, int c1);
    void assemMat(const Matrix3& A);
    void addColumns(const Matrix3& A);

    // Vector updates and reductions.
    void saxpyCol(int j, double a, const Matrix3& B, int k, int r0 = 0, int r1 = -1);
    void saxpyCol(int j, double a, int k, int r0 = 0, int r1 = -1);
    void saxpyRow(int i, double a, int k, int c0 = 0, int c1 = -1);
    double dotCol(int j, int k, int r0 = 0, int r1 = -1) const;
    double dotCol(int j, const Matrix3& B, int k, int r0 = 0, int r1 = -1) const;
    double dotRow(int i, int k, int c0 = 0, int c1 = -1) const;
    double dotRow(int i, const Matrix3& B, int k, int c0 = 0, int c1 = -1) const;
    double multRowCol(int i, const Matrix3& B, int k, int c0 = 0, int c1 = -1) const;
    double sumRow(int i, int c0 = 0, int c1 = -1) const;
    double sumCol(int j, int r0 = 0, int r1 = -1) const;
    double trace(int d0 = 0, int d1 = -1) const;
    double maxCol(int j, int& pos, int r0 = 0, int r1 = -1) const;
    double minCol(int j, int& pos, int r0 = 0, int r1 = -1) const;
    double absMaxCol(int j, int& pos, int r0 = 0, int r1 = -1) const;

    // Element-wise changes and constructors.
    void scaleRow(double x, int i, int c0 = 0, int c1 = -1);
    void scaleCol(double x, int j, int r0 = 0, int r1 = -1);
    void scale(double x, int r0 = 0, int r1 = -1, int c0 = 0, int c1 = -1);
    void scaleVec(const Matrix3& v);
    void zeros(int r0 = 0, int r1 = -1, int c0 = 0, int c1 = -1);
    void fill(double x, int r0 = 0, int r1 = -1, int c0 = 0, int c1 = -1);
    void round();
    void eye(int n = -2);
    void eye(int n, int r0, int c0);
    void scalar(double x, int n = -2);
    void selfTrans();

    // Givens rotation of rows i and k over columns [c0, c1).
    void gax2dRow(const Rotation& rot, int i, int k, int c0 = 0, int c1 = -1);

    // Cholesky factorisations.
    bool cholLU();
    bool cholLU(Matrix3& out) const;
    void chol(Matrix3& out, uint8_t& ok) const;
    bool cholLUincomplete();
    bool cholUL();
    void restoreFromCholUL();

    // Triangular inverses and solves.
    bool getIMatFromUpTrian();
    bool invertTriU() { return getIMatFromUpTrian(); }
    bool getIMatFromLowTrian();
    bool bwSubs(Matrix3& B, bool unitDiag = false) const;
    bool fwSubs(Matrix3& B, bool unitDiag = false) const;
    void forward(Matrix3& B) const;
    void backward(Matrix3& B) const;

    // Householder triangularisation of the column block [c0, c1), reflections applied to B too.
    void QR(Matrix3& B, int c0 = 0, int c1 = -1);
    void contiguous_QR(Matrix3& B);

    // Givens updates of an upper-triangular factor; other (when given) receives every rotation.
    void rtRolColChol(int c0, int c1, Matrix3* other);
    void QRUpdateRow(Matrix3* other, int r, int c0);
    void QRUpdateCol(Matrix3* other, int c, int r1 = -1, Matrix3* companion = nullptr);
    void QRUpdateCol(int c, int r1 = -1) { QRUpdateCol(nullptr, c, r1, nullptr); }

    int nRow = 0;
    int nCol = 0;

  protected:
    Matrix3() = default;
    void restoreNaturalOrder();
    int rowEnd(int r1) const { return r1 == -1 ? nRow : r1; }
    int colEnd(int c1) const { return c1 == -1 ? nCol : c1; }

  public:
    int* rowIndex = nullptr;
    int* colIndex = nullptr;
    double* data = nullptr;
    double* work = nullptr;
    double* lastCol = nullptr;
    double* lastRow = nullptr;
    int maxNRow = 0;
    int maxNCol = 0;
    uint8_t indexOrder = 0;  // bit 0: rows natural, bit 1: columns natural
    uint8_t storage = 0;     // 0 owned (array new), 1 view, 2 owned by MatrixRTK (calloc)
};

// Matrix3 whose storage is zero-filled heap memory taken with calloc/malloc.
class MatrixRTK : public Matrix3 {
  public:
    MatrixRTK(int rows, int cols, bool withWork, int flag = 0);
    ~MatrixRTK() override;
    MatrixRTK& operator=(const Matrix3& A);
    MatrixRTK& operator=(const MatrixRTK& A) { return *this = static_cast<const Matrix3&>(A); }
};

bool is_contiguous(const Matrix3& m);
// False when sizes differ or an element differs by more than 1e-5; then both are saved for inspection.
bool assert_equal(const Matrix3& a, const Matrix3& b);

namespace mtx {
void assemble(Matrix3& N, const Matrix3& A);
bool informationToCovariation(Matrix3& N);
bool cholesskyInformationToCovariation(Matrix3& R);
bool covariationToCholesskyInformation(Matrix3& C);
void symmetrizeFromTriL(Matrix3& M);
void zerosTriL(Matrix3& M);
}  // namespace mtx
