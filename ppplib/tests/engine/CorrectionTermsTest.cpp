/*
 * Applies ambiguities, per-slot corrections, a channel delay and inert terms to a small residual
 * set and checks what each does to values, validity and flags. Since applyTo changes the set in
 * place, phaseSet refills it before a new kind of term is tried.
 */
#include <gtest/gtest.h>

#include "ztk/main/ztk/measurements/collections/CorrectionTerms.h"

namespace {

using mm::Residuals;

// Fills slots 0, 2 and 3 with 0, 20 and 30 and leaves 1 and 4 empty, so a wrong slot shows up as a
// wrong value.
void phaseSet(Residuals& r) {
    r.clear();
    r.flags.assign(Residuals::MEASURED);
    for (int i : {0, 2, 3}) {
        r.add(i, 10.0 * i, 0.01, Residuals::MEASURED);
    }
}

TEST(PppCorrectionTerms, AmbiguitiesAndSets) {
    Residuals r(5);
    mm::Ambiguities amb(5);
    phaseSet(r);
    amb.applyTo(r);  // no entries: the phase set empties
    EXPECT_EQ(r.valid.count, 0);
    EXPECT_EQ(r.status[2], 0);

    amb.residuals.flags.assign(Residuals::FIXED);
    amb.residuals.add(2, 1.0, 0.0, Residuals::FIXED);
    amb.residuals.add(3, 2.0, 0.0, Residuals::FIXED);
    phaseSet(r);
    mm::Ambiguities* term = &amb;
    // The scalar form subtracts: 20 - 3 * 1 = 17 and 30 - 3 * 2 = 24. Slot 0 has no ambiguity and
    // is dropped.
    term->applyTo(r, 3.0);
    EXPECT_DOUBLE_EQ(r.value[2], 17.0);
    EXPECT_DOUBLE_EQ(r.value[3], 24.0);
    EXPECT_EQ(r.status[0], 0);
    EXPECT_EQ(r.flags.word(), Residuals::MEASURED | Residuals::FIXED);

    phaseSet(r);
    double v[5] = {1, 1, 2, 3, 1};
    term->applyTo(r, v);  // adds the per-slot multiples
    EXPECT_DOUBLE_EQ(r.value[2], 22.0);
    EXPECT_DOUBLE_EQ(r.value[3], 36.0);

    mm::BasicCorrections corr(5);
    corr.residuals.flags.assign(Residuals::MEASURED);
    corr.residuals.add(3, 0.5, 0.02, Residuals::MEASURED);
    phaseSet(r);
    corr.applyTo(r);
    EXPECT_DOUBLE_EQ(r.value[3], 30.5);
    EXPECT_EQ(r.valid.count, 1);
}

TEST(PppCorrectionTerms, DelaysAndInertTerms) {
    Residuals r(5);
    mm::ChannelDelay delay;
    delay.delay = 1.25;
    phaseSet(r);
    delay.applyTo(r);
    EXPECT_DOUBLE_EQ(r.value[0], -1.25);
    EXPECT_DOUBLE_EQ(r.value[3], 28.75);
    EXPECT_DOUBLE_EQ(r.sigma[3], 0.01);
    EXPECT_NE(r.flags.word(), 0);
    // With a factor the delay clears the flag word instead of scaling.
    delay.applyTo(r, 2.0);
    EXPECT_EQ(r.flags.word(), 0);

    mm::ChannelBias bias;
    mm::ClockDelay clock;
    mm::InitialPhase phase;
    mm::FKP fkp;
    mm::InertTerm* terms[] = {&bias, &clock, &phase, &fkp};
    for (mm::InertTerm* t : terms) {
        phaseSet(r);
        // An inert term clears only the flag word; values and the valid count stay.
        t->applyTo(r);
        EXPECT_EQ(r.flags.word(), 0);
        EXPECT_DOUBLE_EQ(r.value[2], 20.0);
        EXPECT_EQ(r.valid.count, 3);
    }
}

}  // namespace
