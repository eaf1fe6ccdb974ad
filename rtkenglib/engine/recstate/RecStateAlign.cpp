// Bringing a rover and a reference epoch to the same signals in the same slots.
#include "recstate/RecState.h"

using namespace rtkstate;

namespace {

// These are system codes as stored in SatObsState::system. indexOf wants the group instead, which
// is 3 for Galileo and 2 for BeiDou.
constexpr int kGalileo = 8;
constexpr int kBeiDou = 7;

bool usable(const SatObsState& s, int slot, bool codeOnly) {
    return s.prState[slot] == kValid && (codeOnly || s.phState[slot] == kValid);
}

// Galileo E5 sources in the order they are tried: slot 1, slot 4 as it stands, slot 3, with the kind
// that applies each.
constexpr int kE5Slot[3] = {1, 4, 3};
// Both arrays are read with the same index, so they have to change together. The lambda pick in
// chooseE5 spells out the same order of kinds and must follow.
constexpr int kE5Kind[3] = {2, 1, 3};

// Kind that reproduces a stored E5 decision (0 dropped, 1 from slot 3, 2 from slot 1).
int kindOfE5Decision(int decision) {
    return decision == 1 ? 3 : decision == 2 ? 2 : 1;
}

// Returns 0 when no source is usable; the callers then fall back to kind 2 so that a decision is
// recorded anyway.
int firstE5Source(const SatObsState& s, bool codeOnly) {
    for (int k = 0; k < 3; ++k) {
        if (usable(s, kE5Slot[k], codeOnly)) {
            return kE5Kind[k];
        }
    }
    return 0;
}

// The number range is part of the test because callers index galE5Choice with sv - 1 right after
// it; isBds does the same for the BeiDou tables.
bool isGal(const SatObsState& s) {
    return s.system == kGalileo && s.sv >= 1 && s.sv <= kGalPrns;
}

bool isBds(const SatObsState& s) {
    return s.system == kBeiDou && s.sv >= 1 && s.sv <= kBdsPrns;
}

// B2 decision of a satellite on its own: slot 3 moved into slot 2 when only slot 3 is usable.
int ownB2Decision(const SatObsState& s, bool codeOnly) {
    return usable(s, 3, codeOnly) && !usable(s, 2, codeOnly) ? 1 : 0;
}

}  // namespace

// Leaves slot 4 as the one E5 slot of the satellite. The copy has to come before slots 1 and 3 are
// dropped, or it would carry their cleared states. For the same reason a second run with kind 2 or
// 3 would empty slot 4, which the galAligned flags prevent in the two-epoch alignment. An unknown
// kind returns before anything changes.
void SatObsState::updateGal(int kind, int* table) {
    if (sv < 1) {
        return;
    }
    int decision;
    switch (kind) {
        case 1:
            decision = 0;
            break;
        case 2:
            copySlot(1, 4);
            decision = 2;
            break;
        case 3:
            copySlot(3, 4);
            decision = 1;
            break;
        default:
            return;
    }
    dropSlot(1);
    dropSlot(3);
    if (sv <= kGalPrns) {
        table[sv - 1] = decision;
    }
}

// Afterwards slot 2 is the one B2 slot: kind 0 keeps it as it stands, kind 1 overwrites it with
// slot 3. Repeating kind 1 would copy the dropped slot 3 and lose the signal.
void SatObsState::updateBds(int kind, int* table) {
    if (sv < 1) {
        return;
    }
    if (kind == 0) {
        dropSlot(3);
    } else if (kind == 1) {
        copySlot(3, 2);
        dropSlot(3);
    } else {
        return;
    }
    if (sv <= kBdsPrns) {
        table[sv - 1] = kind;
    }
}

// Fills a kind that the whole group lacks, for groups 0 and 1. If GLONASS has valid pseudoranges
// in slot 2 but none in slot 3, slot 2 is copied to slot 3 for all its satellites, with no phase
// shift. One valid pseudorange of the second kind anywhere in the group is enough to stop the copy
// for that band.
void RecState::updateData(bool mix, double shift) {
    for (int group = 0; group < 2; ++group) {
        bool hasC[kBands] = {}, hasP[kBands] = {};
        for (int i = 0; i < numSat; ++i) {
            const SatObsState& s = sat[i];
            if (s.sys() != group) {
                continue;
            }
            for (int b = 0; b < kBands; ++b) {
                hasC[b] = hasC[b] || s.prState[b * 2] == kValid;
                hasP[b] = hasP[b] || s.prState[b * 2 + 1] == kValid;
            }
        }
        for (int b = 0; b < kBands; ++b) {
            if (hasC[b] == hasP[b]) {
                continue;
            }
            const int from = hasC[b] ? b * 2 : b * 2 + 1;
            const int to = hasC[b] ? b * 2 + 1 : b * 2;
            for (int i = 0; i < numSat; ++i) {
                if (sat[i].sys() == group) {
                    sat[i].copySlot(from, to);
                }
            }
        }
        // hasC and hasP still describe the epoch before the copies, so this runs when both kinds
        // were really received. It then fills slot 3 satellite by satellite, with the phase shift;
        // a missing slot 2 is not filled.
        if (group == 0 && mix && hasC[1] && hasP[1]) {
            for (int i = 0; i < numSat; ++i) {
                SatObsState& s = sat[i];
                if (s.sys() == 0 && s.prState[2] == kValid && s.prState[3] != kValid) {
                    s.updateData(1, 1, 0, 1, shift);
                }
            }
        }
    }
}

void RecState::update(BiasData& bias, bool checkStation) {
    if (!bias.valid) {
        return;
    }
    // A mismatch empties the whole epoch instead of just skipping the biases, so the caller is
    // left with numSat 0.
    if (checkStation && bias.kind == 1 && bias.refStationId != refStationId) {
        // Biases of another station are never applied.
        reset(false);
        return;
    }
    for (int i = 0; i < numSat; ++i) {
        SatObsState& s = sat[i];
        if (s.system != 6 || s.sv <= 0) {
            continue;
        }
        for (int k = 0; k < kSlots; ++k) {
            if (bias.slotOn[k] == 0) {
                s.prState[k] = 0;
            } else if (s.prState[k] == kValid) {
                s.pr[k] -= bias.bias[k];
            }
        }
    }
}

void RecState::emulateQzssL2P(double shift) {
    for (int i = 0; i < numSat; ++i) {
        SatObsState& s = sat[i];
        if (s.sys() != 0 || s.system != 4 || s.prState[2] != kValid) {
            continue;
        }
        // The copy must come before slot 2 is marked, or slot 3 would inherit kPresent. The mark
        // also makes a second call skip the satellite, since prState[2] is no longer kValid.
        s.updateData(1, 1, 0, 1, shift);
        s.ttState[2] = s.snState[2] = s.bnState[2] = s.dpState[2] = s.prState[2] = s.phState[2] = s.fgState[2] =
            kPresent;
        s.bnc[2] = kEmptyLock;
    }
}

// Bit 0 stands for PRN 1, so a mask of 5 marks PRNs 1 and 3. Both values written to bdsB2Choice
// are negative and so still count as undecided. Earlier decisions are overwritten, so this belongs
// before the alignment.
void RecState::fillBdsPhase3(unsigned long long mask) {
    for (int prn = 1; prn <= kBdsPrns; ++prn) {
        const bool third = ((mask >> (prn - 1)) & 1ULL) != 0;
        bdsPhase3[prn - 1] = third;
        bdsB2Choice[prn - 1] = third ? -3 : -2;
    }
}

void RecState::statsBdsGal(SignalStats& stats) const {
    stats.reset();
    static constexpr int kBdsSlots[4] = {0, 1, 3, 4};
    for (int i = 0; i < numSat; ++i) {
        const SatObsState& s = sat[i];
        if (s.sv <= 0 || !s.valid || !s.svPosValid) {
            continue;
        }
        if (s.system == kGalileo) {
            ++stats.galSats;
            for (int k = 0; k < 5; ++k) {
                stats.galSlot[k] += s.prState[k] == kValid;
            }
        } else if (s.system == kBeiDou) {
            ++stats.bdsSats;
            for (int k = 0; k < 4; ++k) {
                stats.bdsSlot[k] += s.prState[kBdsSlots[k]] == kValid;
            }
            if (s.prState[2] == kValid) {
                const bool third = s.sv <= kBdsPrns && bdsPhase3[s.sv - 1];
                ++(third ? stats.bdsSlot2Phase3 : stats.bdsSlot2);
            }
        }
    }
}

// Applies one kind to all Galileo satellites. e5Choice takes over the mark of the slot that was
// copied into slot 4, and it has to be read before the marks are cleared; kind 1 keeps e5Choice,
// as slot 4 keeps its content.
int RecState::updateGal(int kind) {
    for (int i = 0; i < numSat; ++i) {
        if (sat[i].system == kGalileo) {
            sat[i].updateGal(kind, galE5Choice);
        }
    }
    if (kind == 2) {
        e5Choice = e5Slot1Mark;
    } else if (kind == 3) {
        e5Choice = e5Slot3Mark;
    }
    e5Slot1Mark = e5Slot3Mark = 0;
    return kind;
}

// If just one epoch is aligned, it serves as the reference and the other follows it through
// updateGalExt. If both are, nothing happens. Otherwise they are decided together: satellite by
// satellite when kind is 0 and nothing is marked, else with one kind for all.
void RecState::updateGal(RecState& partner, int kind, bool codeOnly) {
    if (galAligned != partner.galAligned) {
        RecState& ref = galAligned ? *this : partner;
        ref.updateGalExt(galAligned ? partner : *this, kind, codeOnly);
        return;
    }
    if (galAligned) {
        return;
    }
    galAligned = partner.galAligned = true;

    const bool marked = e5Choice || e5Slot1Mark || e5Slot3Mark || partner.e5Choice || partner.e5Slot1Mark ||
                        partner.e5Slot3Mark;
    if (kind == 0 && !marked) {
        for (int i = 0; i < numSat; ++i) {
            SatObsState& s = sat[i];
            if (!isGal(s)) {
                continue;
            }
            const int j = partner.indexOf(3, s.sv);
            if (j >= 0) {
                SatObsState& p = partner.sat[j];
                int k = 0;
                // Takes the first source usable in both epochs. With slots 1 and 4 here and slots
                // 4 and 3 in the partner, slot 4 matches and both get kind 1.
                for (int n = 0; n < 3 && k == 0; ++n) {
                    if (usable(s, kE5Slot[n], codeOnly) && usable(p, kE5Slot[n], codeOnly)) {
                        k = kE5Kind[n];
                    }
                }
                // Without a common source one side ends up with no usable E5, but both still get
                // the same kind, so that slot 4 cannot hold different signals in the two epochs.
                // The sources of the partner are tried first.
                if (k == 0) {
                    k = firstE5Source(p, codeOnly);
                }
                if (k == 0) {
                    k = firstE5Source(s, codeOnly);
                }
                if (k == 0) {
                    k = 2;
                }
                s.updateGal(k, galE5Choice);
                p.updateGal(k, partner.galE5Choice);
            } else {
                const int k = firstE5Source(s, codeOnly);
                s.updateGal(k ? k : 2, galE5Choice);
            }
        }
        for (int j = 0; j < partner.numSat; ++j) {
            SatObsState& p = partner.sat[j];
            // -1 shows that the loop above did not reach this satellite, because this epoch lacks
            // it.
            if (isGal(p) && partner.galE5Choice[p.sv - 1] == -1) {
                const int k = firstE5Source(p, codeOnly);
                p.updateGal(k ? k : 2, partner.galE5Choice);
            }
        }
        return;
    }
    if (kind == 0) {
        // The choice has to be made before either epoch is updated, since it reads slots 1 and 3
        // and the marks, which the updates clear.
        kind = chooseE5(partner, codeOnly);
    }
    updateGal(kind);
    partner.updateGal(kind);
}

// The calling epoch is already aligned and is not changed; its decisions are repeated on the
// partner. An explicit kind takes precedence over them.
void RecState::updateGalExt(RecState& partner, int kind, bool codeOnly) {
    partner.galAligned = true;
    if (kind != 0) {
        partner.updateGal(kind);
        return;
    }
    // With e5Choice set, the first decision found stands for the whole epoch and is applied to
    // every Galileo satellite of the partner. If none is recorded, the kind is chosen from what
    // the partner can use, unmarked slots first and kind 2 as the fallback.
    if (e5Choice) {
        int decision = -1;
        for (int i = 0; i < numSat && decision == -1; ++i) {
            if (isGal(sat[i])) {
                decision = galE5Choice[sat[i].sv - 1];
            }
        }
        if (decision != -1) {
            for (int j = 0; j < partner.numSat; ++j) {
                if (isGal(partner.sat[j])) {
                    partner.sat[j].updateGal(kindOfE5Decision(decision), partner.galE5Choice);
                }
            }
            if (decision == 1) {
                partner.e5Choice = partner.e5Slot3Mark;
            } else if (decision == 2) {
                partner.e5Choice = partner.e5Slot1Mark;
            }
            partner.e5Slot1Mark = partner.e5Slot3Mark = 0;
            return;
        }
        bool slot1 = false, slot4 = false, slot3 = false;
        for (int j = 0; j < partner.numSat; ++j) {
            const SatObsState& p = partner.sat[j];
            if (isGal(p)) {
                slot1 = slot1 || usable(p, 1, codeOnly);
                slot4 = slot4 || usable(p, 4, codeOnly);
                slot3 = slot3 || usable(p, 3, codeOnly);
            }
        }
        int k = 2;
        if (slot1 && !partner.e5Slot1Mark) {
            k = 2;
        } else if (slot4 && !partner.e5Choice) {
            k = 1;
        } else if (slot3 && !partner.e5Slot3Mark) {
            k = 3;
        }
        partner.updateGal(k);
        return;
    }
    for (int i = 0; i < numSat; ++i) {
        const SatObsState& s = sat[i];
        if (!isGal(s) || galE5Choice[s.sv - 1] == -1) {
            continue;
        }
        const int j = partner.indexOf(3, s.sv);
        if (j >= 0) {
            partner.sat[j].updateGal(kindOfE5Decision(galE5Choice[s.sv - 1]), partner.galE5Choice);
        }
    }
    for (int j = 0; j < partner.numSat; ++j) {
        SatObsState& p = partner.sat[j];
        if (isGal(p) && partner.galE5Choice[p.sv - 1] == -1) {
            const int k = firstE5Source(p, codeOnly);
            p.updateGal(k ? k : 2, partner.galE5Choice);
        }
    }
}

// Sorts the usable sources into three tallies: usable in both epochs, in the partner, or just
// here. Index n follows kE5Slot, so entry 1 counts slot 4.
int RecState::chooseE5(RecState& partner, bool codeOnly) {
    int common[3] = {}, other[3] = {}, own[3] = {};
    for (int i = 0; i < numSat; ++i) {
        const SatObsState& s = sat[i];
        if (!isGal(s)) {
            continue;
        }
        const int j = partner.indexOf(3, s.sv);
        for (int n = 0; n < 3; ++n) {
            const bool here = usable(s, kE5Slot[n], codeOnly);
            if (j < 0) {
                own[n] += here;
                continue;
            }
            const bool there = usable(partner.sat[j], kE5Slot[n], codeOnly);
            if (here && there) {
                ++common[n];
            } else if (there) {
                ++other[n];
            } else if (here) {
                ++own[n];
            }
        }
    }
    for (int j = 0; j < partner.numSat; ++j) {
        const SatObsState& p = partner.sat[j];
        if (isGal(p) && partner.galE5Choice[p.sv - 1] == -1) {
            for (int n = 0; n < 3; ++n) {
                // Satellites already seen above can be counted again here. That does not alter the
                // result, because the tallies are only tested for zero and common is looked at
                // before other.
                other[n] += usable(p, kE5Slot[n], codeOnly);
            }
        }
    }
    // Prefer a source that no epoch concerned has marked; then any source with counts.
    auto pick = [](const int* c, bool mark1, bool choice, bool mark3) {
        // With counts {4, 6, 0} and mark1 set, the result is kind 1. If choice is set as well, no
        // unmarked source is left and the last line returns 2.
        if (c[0] && !mark1) {
            return 2;
        }
        if (c[1] && !choice) {
            return 1;
        }
        if (c[2] && !mark3) {
            return 3;
        }
        return c[0] ? 2 : c[1] ? 1 : 3;
    };
    auto any = [](const int* c) { return c[0] || c[1] || c[2]; };
    if (any(common)) {
        return pick(common, e5Slot1Mark || partner.e5Slot1Mark, e5Choice || partner.e5Choice,
                    e5Slot3Mark || partner.e5Slot3Mark);
    }
    if (any(other)) {
        return pick(other, partner.e5Slot1Mark, partner.e5Choice, partner.e5Slot3Mark);
    }
    if (!any(own)) {
        return 3;
    }
    return pick(own, e5Slot1Mark, e5Choice, e5Slot3Mark);
}

void RecState::updateBds(RecState& partner, bool adjust, bool codeOnly, OPT::B2MODE mode, double ftB2a, double ftB2b,
                         double ftB2i, bool applyOffsets) {
    if (bdsAligned != partner.bdsAligned) {
        RecState& ref = bdsAligned ? *this : partner;
        ref.updateBdsExt(bdsAligned ? partner : *this, codeOnly);
        return;
    }
    if (bdsAligned) {
        return;
    }
    bdsAligned = partner.bdsAligned = true;

    RecState* both[2] = {this, &partner};
    // Mode 3 keeps slot 2 for satellites flagged in bdsPhase3, mode 2 for the rest. Dropping it
    // before the decisions lets a usable slot 3 still move into slot 2 below.
    if (adjust && (mode == 2 || mode == 3)) {
        const bool keepThird = mode == 3;
        for (RecState* r : both) {
            for (int i = 0; i < r->numSat; ++i) {
                SatObsState& s = r->sat[i];
                if (isBds(s) && r->bdsPhase3[s.sv - 1] != keepThird) {
                    s.dropSlot(2);
                }
            }
        }
    }
    // Offsets go to the pseudoranges of this epoch alone, not to the partner. They must be added
    // before the slots are merged, because afterwards slot 2 no longer shows which signal it came
    // from.
    if (adjust && applyOffsets) {
        for (int i = 0; i < numSat; ++i) {
            SatObsState& s = sat[i];
            if (!isBds(s)) {
                continue;
            }
            if (s.prState[2] == kValid) {
                s.pr[2] += bdsPhase3[s.sv - 1] ? ftB2b : ftB2i;
            }
            if (s.prState[3] == kValid) {
                s.pr[3] += ftB2a;
            }
        }
    }

    int second2 = 0, third2 = 0, third3 = 0;
    for (int i = 0; i < numSat; ++i) {
        SatObsState& s = sat[i];
        if (!isBds(s)) {
            continue;
        }
        const int j = partner.indexOf(2, s.sv);
        SatObsState* p = j >= 0 ? &partner.sat[j] : nullptr;
        const bool s2 = usable(s, 2, codeOnly), s3 = usable(s, 3, codeOnly);
        int decision = 0;
        if (p != nullptr) {
            const bool p2 = usable(*p, 2, codeOnly), p3 = usable(*p, 3, codeOnly);
            // Both epochs get the same decision. Slot 3 wins if the partner has nothing but slot
            // 3, or if this epoch has nothing but slot 3 and the partner is not limited to slot 2.
            // So {3} here against {2, 3} gives 1, while {3} against {2} gives 0 and leaves this
            // epoch without a usable B2.
            if (p3 && !p2) {
                decision = 1;
            } else if (s3 && !s2 && !(p2 && !p3)) {
                decision = 1;
            }
            const bool third = bdsPhase3[s.sv - 1];
            second2 += !third && s2 && p2;
            third2 += third && s2 && p2;
            third3 += third && s3 && p3;
        } else if (s3 && !s2) {
            decision = 1;
        }
        s.updateBds(decision, bdsB2Choice);
        if (p != nullptr) {
            p->updateBds(decision, partner.bdsB2Choice);
        }
    }
    for (int j = 0; j < partner.numSat; ++j) {
        SatObsState& p = partner.sat[j];
        // Below zero covers -1 from the reset as well as -2 and -3 from fillBdsPhase3.
        if (isBds(p) && partner.bdsB2Choice[p.sv - 1] < 0) {
            p.updateBds(ownB2Decision(p, codeOnly), partner.bdsB2Choice);
        }
    }

    if (mode == 0 && adjust) {
        // Mixed B2 signals are not differenced: keep the kind that both epochs share best.
        for (RecState* r : both) {
            for (int i = 0; i < r->numSat; ++i) {
                SatObsState& s = r->sat[i];
                if (!isBds(s)) {
                    continue;
                }
                const bool third = r->bdsPhase3[s.sv - 1];
                const bool moved = r->bdsB2Choice[s.sv - 1] == 1;
                bool drop;
                // With third2 = 0 and third3 = 5, satellites not flagged in bdsPhase3 lose slot 2;
                // if third3 is 0 too, the flagged ones lose it. With third2 = 4 and second2 = 6,
                // both groups stay and satellites moved from slot 3 go. With second2 = 0 instead,
                // flagged satellites that were not moved are all that remain.
                if (third2 == 0) {
                    drop = third3 > 0 ? !third : third;
                } else if (second2 > 0) {
                    drop = moved;
                } else {
                    drop = moved || !third;
                }
                if (drop) {
                    s.dropSlot(2);
                }
            }
        }
    }
}

// Repeats the decisions of this aligned epoch on the partner. Satellites that are absent or
// undecided here are settled in the second loop from their own slots.
void RecState::updateBdsExt(RecState& partner, bool codeOnly) {
    partner.bdsAligned = true;
    for (int i = 0; i < numSat; ++i) {
        const SatObsState& s = sat[i];
        if (!isBds(s)) {
            continue;
        }
        const int decision = bdsB2Choice[s.sv - 1];
        const int j = partner.indexOf(2, s.sv);
        if (j >= 0 && (decision == 0 || decision == 1)) {
            partner.sat[j].updateBds(decision, partner.bdsB2Choice);
        }
    }
    for (int j = 0; j < partner.numSat; ++j) {
        SatObsState& p = partner.sat[j];
        if (isBds(p) && partner.bdsB2Choice[p.sv - 1] < 0) {
            p.updateBds(ownB2Decision(p, codeOnly), partner.bdsB2Choice);
        }
    }
}
