#pragma once

#include "mathadv/LambdaMinimization.h"
#include "mathlib/Matrix.h"

// Validity figures of an ambiguity fix.
struct AmbValidityCriteria {
    double contrast;      // second-best over best squared norm
    double firstMinNorm;  // best squared norm
    double normTestVal;   // ADOP * sqrt(best norm / rank)
    double ADOP;
    int rank;          // ambiguities searched
    bool badAmbFound;  // exactly one ambiguity differs between best and second best

    AmbValidityCriteria() { init(); }
    void init() {
        contrast = 0.0;
        firstMinNorm = 100.0;
        normTestVal = 100.0;
        ADOP = 100.0;
        rank = 0;
        badAmbFound = false;
    }
};

// Ambiguity search of the slow task: fixes the single-difference ambiguities of all (system,
// frequency) groups with LAMBDA, validates the fix by leaving one satellite out at a time, and
// compares a later fix with the stored one after aligning the groups' reference satellites.
// The ambiguity list is sorted by system and then frequency; each group's reference has no entry.
class AmbSearch {
  public:
    struct AmbId {
        int freq = 0;
        int sys = 0;
        int SVSN = 0;
        AmbId() = default;
        AmbId(int f, int s, int sv) : freq(f), sys(s), SVSN(sv) {}
        void reset() { freq = sys = SVSN = 0; }
        bool operator==(const AmbId& o) const { return freq == o.freq && sys == o.sys && SVSN == o.SVSN; }
        // Same satellite, any frequency.
        bool operator&&(const AmbId& o) const { return sys == o.sys && SVSN == o.SVSN; }
        bool operator<(const AmbId& o) const {
            if (sys != o.sys)
                return sys < o.sys;
            if (freq != o.freq)
                return freq < o.freq;
            return SVSN < o.SVSN;
        }
    };

    AmbSearch(int maxAmbNum, int freqNum, int sysNum);
    ~AmbSearch();
    AmbSearch(const AmbSearch&) = delete;
    AmbSearch& operator=(const AmbSearch&) = delete;

    // mA_: upper-triangular information factor, mX_: float values (n x 1), refSN_: reference satellite
    // per group slot (freq + freqNum * sys).
    void import(const Matrix3& mA_, const Matrix3& mX_, const AmbId* ambId_, const int* refSN_);
    void calcValidityCriteria(AmbValidityCriteria& out) const;
    void findBadSat(int& out_idx) const;
    // One leave-one-satellite-out step: 0 nothing imported, 1 consistent so far, 2 all checked and
    // consistent, -1 inconsistent.
    int run();
    // 1 the new fix agrees with the stored one, -1 it differs, 0 nothing to compare.
    int finalize(const Matrix3& mA_, const Matrix3& mX_, AmbId* ambId_, int* refSN_);
    void clear() { isInit = false; }

    const double* getAmb(int& n) const {
        n = ambNum;
        return amb;
    }
    const Matrix3& getInputSqRtWMatrix() const { return mA; }
    const Matrix3& getInputFloatEst() const { return mX; }

    int memory;
    double* amb;
    double* amb2;
    Matrix3 mA;
    Matrix3 mX;
    Matrix3 sA;
    Matrix3 sX;
    LambdaMinimization lambdaMin;
    bool isInit = false;
    int ambNum = 0;
    int nChecked = 0;
    bool* isChecked;
    AmbId* ambId;
    int* refSN;
    int* i0f;
    int* i0fc;
    int freqNum;
    int sysNum;

  private:
    int slot(const AmbId& id) const { return id.freq + freqNum * id.sys; }
    void groupStarts(const AmbId* ids, int n, int* starts) const;
};

// Index and value pair of the bootstrapping order.
struct PairIntDouble {
    int index;
    double value;
};

// Quick-sort comparators: by value descending, and by index ascending.
int comparePairDouble(const void* a, const void* b);
int comparePairInt(const void* a, const void* b);

// Partial ambiguity resolution by integer bootstrapping, most precise ambiguity first, accepted only
// when enough ambiguities were fixed and LAMBDA on the fixed subset agrees.
class Bootstrapper {
  public:
    explicit Bootstrapper(int n);
    ~Bootstrapper();
    Bootstrapper(const Bootstrapper&) = delete;
    Bootstrapper& operator=(const Bootstrapper&) = delete;

    // Number of ambiguities fixed; R is the upper-triangular information factor, x the float values.
    int search(const Matrix3& R, const Matrix3& x, double maxFrac);
    bool run(const Matrix3& R, const Matrix3& x, double maxFrac, double maxUnfixedRatio);
    bool lambdaCheck(const Matrix3& R, const Matrix3& x);
    // Every fixed ambiguity k < n of z agrees with the LAMBDA fix of the subset to 0.01.
    bool compare(const double* z, int n) const;

    int memory;
    Matrix3 sqrtQ;
    Matrix3 gain;
    Matrix3 xCheck;
    Matrix3 xCond;
    LambdaMinimization lambdaMin;
    bool* isFixed;
    PairIntDouble* order;
};
