#pragma once

#include "ztk/main/ztk/task/PositioningCatchers/catchers_Processor.h"

namespace catchers {

// Position and clock from undifferenced code, with a clock offset for every further interface in use.
class CodeProcessor : public Processor {
  public:
    // Offsets fit the shared 7 x 7 solve beside clock and position.
    static constexpr int MAX_OFFSETS = 3;

    bool initialize() override;
    bool estimate() override;
    bool hasAnomaly() override;

    double offsets[24] = {};  // per iterator position, m

  protected:
    bool adjust(mm::InterfaceAbstract& i, int j) override;
    void addUnknowns(int j) override;
    void condition() override;
    bool update(Matrix3 const& x, Vect3d& dp) override;
    void finalize() override;
    void removeSolutionTerms(mm::InterfaceAbstract& i, int j) override;
    void snoopCoefficients(Matrix3 const& design, int r, int j, Matrix3& a) const override;
    void dropped(int j) override;
    void applyChange(Matrix3 const& delta) override;

  private:
    int inUse[24] = {};  // iterator position of the j-th interface in use
    int snoopDrops = 0;
};

// Position and clock from fixed-ambiguity phase.
class PhaseProcessor : public Processor {
  public:
    bool initialize() override;
    bool estimate() override;

  protected:
    bool adjust(mm::InterfaceAbstract& i, int j) override;
    bool update(Matrix3 const& x, Vect3d& dp) override;
    void finalize() override;
    void applyChange(Matrix3 const& delta) override;
};

// Displacement over the epoch, clock change and a common wind-up from time-differenced phase.
class VelocityProcessor : public Processor {
  public:
    // Displacements beyond this per solve are no receiver motion.
    static constexpr double MAX_DISPLACEMENT = 100.0;

    VelocityProcessor() {
        firstColumn = 1;
        debugCode = 6666664;
    }
    bool initialize() override;
    bool estimate() override;

  protected:
    void condition() override;
    bool update(Matrix3 const& x, Vect3d& dp) override;
    void finalize() override;
};

// Adds the interfaces that the masks select, system by system, single bands before combinations.
void fillIterator(InputData& in, ProcessorSettings const& s, bool clearCombinationParameters);

}  // namespace catchers
