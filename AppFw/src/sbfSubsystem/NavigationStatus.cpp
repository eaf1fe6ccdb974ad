/*
 * Turns a solution type, a satellite's usage and the two-character states of its signals into one
 * status byte. Each per-constellation method collects pointers to its signal strings and hands
 * them to compute() with a fixed table and a small rule. Solution types 3 and 4 match the exact
 * set of used signals against the table; types 1 and 2 ask the rule first and the usage list in
 * MosaicDataCache second; the remaining types ask only that list. getRtkStatus() does the same
 * matching on a table supplied at run time, and getRtkInternalStatus() only looks up the stored
 * internalStatus map.
 */
#include "sbfSubsystem/NavigationStatus.h"

#include <algorithm>
#include <initializer_list>
#include <optional>

#include "sbfSubsystem/MosaicDataCache.h"

// The fixed RTK tables are built at compile time: read-only, shared by every instance and
// thread, and no allocation on the epoch path.
struct NavigationStatusTables {
    // The signal list is only valid while the table() call runs, so table() folds it into a bit
    // mask and keeps nothing of it.
    struct Written {
        int code;
        std::initializer_list<int> signalNumbers;  // from 1
    };

    // Rows are written in the order they are added; the lookup tries them by ascending code, rows
    // of equal code in that order (a stable insertion sort).
    template <std::size_t Rows>
    static constexpr NavigationStatus::RtkRows<Rows> table(const Written (&written)[Rows]) {
        // Signal n becomes bit n-1, so {42, {6, 5}} is stored as slots 0x30. Numbers must stay
        // within 1 to 8: the cast to one byte would drop a higher bit without a message.
        NavigationStatus::RtkRows<Rows> rows{};
        for (std::size_t i = 0; i < Rows; ++i) {
            NavigationStatus::RtkRow r{static_cast<std::uint8_t>(written[i].code), 0};
            for (int n : written[i].signalNumbers)
                r.slots = static_cast<std::uint8_t>(r.slots | (1u << (n - 1)));
            // Only strictly greater codes are shifted, which keeps equal codes in written order.
            // In the Galileo list the third 41, written after 44, moves up to index 2, behind the
            // other two.
            std::size_t j = i;
            for (; j > 0 && rows[j - 1].code > r.code; --j)
                rows[j] = rows[j - 1];
            rows[j] = r;
        }
        return rows;
    }
};

namespace {

using Build = NavigationStatusTables;

// GPS and GLONASS share their RTK combinations.
constexpr auto gpsGlonassRows =
    Build::table({{41, {1, 5}}, {42, {2, 5}}, {43, {3, 5}}, {44, {2, 3, 5}}, {45, {1, 3, 5}}, {46, {5}},
                  {47, {4, 5}}, {48, {2, 4, 5}}, {49, {1, 4, 5}}, {51, {1}}, {52, {2}}, {53, {3}}, {54, {2, 3}},
                  {55, {1, 3}}, {57, {4}}, {58, {2, 4}}, {59, {1, 4}}});

// Signals 1 and 3 are in no row, so a satellite using either of them ends in RtkOtherCombination
// when its signals are distinct string objects.
constexpr auto galileoRows =
    Build::table({{41, {2, 5}}, {41, {2, 6}}, {42, {6, 5}}, {43, {7, 5}}, {44, {6, 7, 5}}, {41, {2, 6, 5}},
                  {46, {5}}, {47, {4, 5}}, {48, {6, 4, 5}}, {49, {2, 4, 5}}, {51, {2}}, {52, {6}}, {53, {7}},
                  {54, {6, 7}}, {55, {2, 7}}, {57, {4}}, {58, {6, 4}}, {59, {2, 4}}});

// Signals 2 and 6 stand in for each other: {2, 3} and {6, 3} both give 47. No row holds both, so
// using the two together gives RtkOtherCombination.
constexpr auto beidouRows =
    Build::table({{41, {1, 3}}, {42, {4, 3}}, {43, {5, 3}}, {44, {4, 5, 3}}, {45, {1, 5, 3}}, {46, {3}},
                  {47, {2, 3}}, {47, {6, 3}}, {48, {4, 2, 3}}, {48, {4, 6, 3}}, {49, {1, 2, 3}}, {49, {1, 6, 3}},
                  {51, {1}}, {52, {4}}, {53, {5}}, {54, {4, 5}}, {55, {1, 5}}, {57, {2}}, {57, {6}},
                  {58, {4, 2}}, {58, {4, 6}}, {59, {1, 2}}, {59, {1, 6}}});

// The method passes seven signals but rows name only 1 to 3; a used signal 4 to 7 therefore
// matches nothing.
constexpr auto qzssRows =
    Build::table({{41, {1, 3}}, {46, {3}}, {47, {2, 3}}, {49, {1, 2, 3}}, {51, {1}}, {57, {2}}, {59, {1, 2}}});

constexpr auto sbasRows = Build::table({{41, {1, 2}}, {46, {2}}, {51, {1}}});

// The RTK code for the single used signal is 0, the same value as UsedSignal1.
constexpr auto irnssRows = Build::table({{0, {1}}});

}  // namespace

// Members are compared by address, so the table must point at the very string objects listed in
// signals; equal text in another object does not count. The multimap yields ascending codes, and
// the first matching row wins. With an empty signal list the first row matches trivially, or
// RtkNoSignalUsed results if the table is empty too.
NavigationStatus::ESvNavStatus NavigationStatus::getRtkStatus(const Signals& signals, const RtkTable& table) const {
    for (const auto& [code, rowMembers] : table) {
        // A named reference: clang 14 cannot capture a structured binding.
        const auto& members = rowMembers;
        const bool matches = std::all_of(signals.begin(), signals.end(), [&](const std::string* s) {
            return *s == (members.count(s) > 0 ? usedPattern : notUsedPattern);
        });
        if (matches)
            return code;
    }
    const bool allNotUsed =
        std::all_of(signals.begin(), signals.end(), [&](const std::string* s) { return *s == notUsedPattern; });
    return allNotUsed ? RtkNoSignalUsed : RtkOtherCombination;
}

// find() leaves the map unchanged for an unknown key, which reads as RtkNotKnown (63).
std::uint8_t NavigationStatus::getRtkInternalStatus(std::uint8_t key) const {
    const auto it = internalStatus.find(key);
    return it == internalStatus.end() ? static_cast<std::uint8_t>(RtkNotKnown) : it->second;
}

template <std::size_t N, std::size_t Rows>
std::uint8_t NavigationStatus::rtkCode(const std::array<const std::string*, N>& signals,
                                       const RtkRows<Rows>& rows) const {
    static_assert(N >= 1 && N <= 8, "signal slots are one byte of bits");
    // One bit per signal, for example 63 for six signals.
    constexpr unsigned all = (1u << N) - 1;
    unsigned usedSlots = 0;
    unsigned notUsedSlots = 0;
    // A signal in any other state sets neither mask, which rules out every row below. GPS with
    // signals 1 and 5 at "10" and the rest at "00" gives usedSlots 0b010001, the slots of code 41.
    for (std::size_t i = 0; i < N; ++i) {
        if (*signals[i] == usedPattern)
            usedSlots |= 1u << i;
        else if (*signals[i] == notUsedPattern)
            notUsedSlots |= 1u << i;
    }
    // A row can only match when every signal reads "10" or "00", and then exactly when its
    // slots are the used ones.
    if ((usedSlots | notUsedSlots) == all) {
        // Membership is by identity: slots handed the same string object count as one signal.
        std::array<unsigned, N> same{};
        for (std::size_t i = 0; i < N; ++i)
            for (std::size_t j = 0; j < N; ++j)
                if (signals[i] == signals[j])
                    same[i] |= 1u << j;
        // Each row is widened by the slots that share its string objects. If signals 1 and 2 were
        // one object, rows 51 and 52 would both widen to 0b11, and the lower code 51 would win by
        // order.
        for (const RtkRow& row : rows) {
            unsigned members = 0;
            for (std::size_t j = 0; j < N; ++j)
                if (row.slots & (1u << j))
                    members |= same[j];
            if (members == usedSlots)
                return row.code;
        }
    }
    // With all signals at "00" no row can match, since every row names at least one signal; this
    // gives 30. Mixed or waiting states give 31.
    return notUsedSlots == all ? RtkNoSignalUsed : RtkOtherCombination;
}

template <std::size_t N, std::size_t Rows, typename UsedRule>
std::uint8_t NavigationStatus::compute(std::uint8_t solutionType, const std::string& name,
                                       const std::array<const std::string*, N>& signals, const RtkRows<Rows>& rows,
                                       UsedRule usedRule) const {
    if (solutionType == 3 || solutionType == 4)
        return rtkCode(signals, rows);
    if (solutionType == 1 || solutionType == 2) {
        // The test is whether a code is present, not whether it is nonzero: UsedSignal1 is 0 and
        // must still be returned. A code from the rule is the same for types 1 and 2; only the
        // usage list tells them apart, as 4 or 20.
        if (const std::optional<std::uint8_t> code = usedRule())
            return *code;
        if (MosaicDataCache::getInstance().getSatelliteUsage(name))
            return solutionType == 1 ? UsedStandAlone : UsedDifferential;
        return NotUsed;
    }
    // Signal states play no part for other solution types.
    return MosaicDataCache::getInstance().getSatelliteUsage(name) ? RtkNotKnown : NotUsed;
}

namespace {

// Galileo, BeiDou, QZSS and SBAS: any used signal gives code 0.
template <std::size_t N>
std::optional<std::uint8_t> anyUsed(const std::array<const std::string*, N>& signals, const std::string& usedPattern) {
    for (const std::string* s : signals) {
        if (*s == usedPattern)
            return NavigationStatus::UsedSignal1;
    }
    return std::nullopt;
}

}  // namespace

std::uint8_t NavigationStatus::getPositioinComputationCodeGPS(std::uint8_t solutionType, const std::string& name,
                                                              const std::string& s1, const std::string& s2,
                                                              const std::string& s3, const std::string& s4,
                                                              const std::string& s5, const std::string& s6) {
    const std::array<const std::string*, 6> signals = {&s1, &s2, &s3, &s4, &s5, &s6};
    // The lowest used signal wins: signals 2 and 3 both at "10" give 1. Signals 4 to 6 have no
    // code here, so a satellite using only signal 5 is left to the usage list.
    return compute(solutionType, name, signals, gpsGlonassRows, [&]() -> std::optional<std::uint8_t> {
        if (used(s1))
            return UsedSignal1;
        if (used(s2))
            return UsedSignal2;
        if (used(s3))
            return UsedSignal3;
        return std::nullopt;
    });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeGlonass(std::uint8_t solutionType, const std::string& name,
                                                                  const std::string& s1, const std::string& s2,
                                                                  const std::string& s3, const std::string& s4,
                                                                  const std::string& s5) {
    const std::array<const std::string*, 5> signals = {&s1, &s2, &s3, &s4, &s5};
    // Same priority as for GPS, and signals 4 and 5 likewise fall through to the usage list.
    return compute(solutionType, name, signals, gpsGlonassRows, [&]() -> std::optional<std::uint8_t> {
        if (used(s1))
            return UsedSignal1;
        if (used(s2))
            return UsedSignal2;
        if (used(s3))
            return UsedSignal3;
        return std::nullopt;
    });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeGalileo(
    std::uint8_t solutionType, const std::string& name, const std::string& s1, const std::string& s2,
    const std::string& s3, const std::string& s4, const std::string& s5, const std::string& s6, const std::string& s7) {
    const std::array<const std::string*, 7> signals = {&s1, &s2, &s3, &s4, &s5, &s6, &s7};
    return compute(solutionType, name, signals, galileoRows, [&] { return anyUsed(signals, usedPattern); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeBeidou(std::uint8_t solutionType, const std::string& name,
                                                                 const std::string& s1, const std::string& s2,
                                                                 const std::string& s3, const std::string& s4,
                                                                 const std::string& s5, const std::string& s6) {
    const std::array<const std::string*, 6> signals = {&s1, &s2, &s3, &s4, &s5, &s6};
    return compute(solutionType, name, signals, beidouRows, [&] { return anyUsed(signals, usedPattern); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeQzss(
    std::uint8_t solutionType, const std::string& name, const std::string& s1, const std::string& s2,
    const std::string& s3, const std::string& s4, const std::string& s5, const std::string& s6, const std::string& s7) {
    const std::array<const std::string*, 7> signals = {&s1, &s2, &s3, &s4, &s5, &s6, &s7};
    return compute(solutionType, name, signals, qzssRows, [&] { return anyUsed(signals, usedPattern); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeSbas(std::uint8_t solutionType, const std::string& name,
                                                               const std::string& s1, const std::string& s2) {
    const std::array<const std::string*, 2> signals = {&s1, &s2};
    return compute(solutionType, name, signals, sbasRows, [&] { return anyUsed(signals, usedPattern); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeIrnss(std::uint8_t solutionType, const std::string& name,
                                                                const std::string& s1) {
    const std::array<const std::string*, 1> signals = {&s1};
    // Unlike the other rules, this one can also answer for an unused signal: "01" gives 5 without
    // asking the usage list. "00" and "11" defer to that list, and any other text gives 63. Under
    // types 3 and 4 the rule is not run, so "01" gives 31 there.
    return compute(solutionType, name, signals, irnssRows, [&]() -> std::optional<std::uint8_t> {
        if (s1 == usedPattern)
            return UsedSignal1;
        if (s1 == waitingPattern)
            return WaitingForEphemeris;
        if (s1 == notUsedPattern || s1 == rejectedPattern)
            return std::nullopt;
        return RtkNotKnown;
    });
}
