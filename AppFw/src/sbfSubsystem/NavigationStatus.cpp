#include "sbfSubsystem/NavigationStatus.h"

#include <algorithm>
#include <optional>

#include "sbfSubsystem/MosaicDataCache.h"

namespace {

using Rows = std::vector<std::pair<int, std::vector<int>>>;

// GPS and GLONASS share their RTK combinations (signal numbers from 1).
const Rows& gpsGlonassRows() {
    static const Rows rows = {{41, {1, 5}}, {42, {2, 5}}, {43, {3, 5}}, {44, {2, 3, 5}}, {45, {1, 3, 5}},
                              {46, {5}},    {47, {4, 5}}, {48, {2, 4, 5}}, {49, {1, 4, 5}}, {51, {1}},
                              {52, {2}},    {53, {3}},    {54, {2, 3}}, {55, {1, 3}},    {57, {4}},
                              {58, {2, 4}}, {59, {1, 4}}};
    return rows;
}

const Rows& galileoRows() {
    static const Rows rows = {{41, {2, 5}}, {41, {2, 6}}, {42, {6, 5}},    {43, {7, 5}}, {44, {6, 7, 5}},
                              {41, {2, 6, 5}}, {46, {5}}, {47, {4, 5}},    {48, {6, 4, 5}}, {49, {2, 4, 5}},
                              {51, {2}},    {52, {6}},    {53, {7}},       {54, {6, 7}}, {55, {2, 7}},
                              {57, {4}},    {58, {6, 4}}, {59, {2, 4}}};
    return rows;
}

const Rows& beidouRows() {
    static const Rows rows = {{41, {1, 3}},    {42, {4, 3}},    {43, {5, 3}}, {44, {4, 5, 3}}, {45, {1, 5, 3}},
                              {46, {3}},       {47, {2, 3}},    {47, {6, 3}}, {48, {4, 2, 3}}, {48, {4, 6, 3}},
                              {49, {1, 2, 3}}, {49, {1, 6, 3}}, {51, {1}},    {52, {4}},       {53, {5}},
                              {54, {4, 5}},    {55, {1, 5}},    {57, {2}},    {57, {6}},       {58, {4, 2}},
                              {58, {4, 6}},    {59, {1, 2}},    {59, {1, 6}}};
    return rows;
}

const Rows& qzssRows() {
    static const Rows rows = {{41, {1, 3}}, {46, {3}}, {47, {2, 3}}, {49, {1, 2, 3}},
                              {51, {1}},    {57, {2}}, {59, {1, 2}}};
    return rows;
}

const Rows& sbasRows() {
    static const Rows rows = {{41, {1, 2}}, {46, {2}}, {51, {1}}};
    return rows;
}

const Rows& irnssRows() {
    static const Rows rows = {{0, {1}}};
    return rows;
}

NavigationStatus::RtkTable buildTable(const NavigationStatus::Signals& signals, const Rows& rows) {
    NavigationStatus::RtkTable table;
    for (const auto& [code, numbers] : rows) {
        std::set<const std::string*> members;
        for (int n : numbers)
            members.insert(signals[static_cast<std::size_t>(n - 1)]);
        table.emplace(static_cast<NavigationStatus::ESvNavStatus>(code), std::move(members));
    }
    return table;
}

}  // namespace

NavigationStatus::ESvNavStatus NavigationStatus::getRtkStatus(const Signals& signals, const RtkTable& table) const {
    for (const auto& [code, members] : table) {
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

std::uint8_t NavigationStatus::getRtkInternalStatus(std::uint8_t key) const {
    const auto it = internalStatus.find(key);
    return it == internalStatus.end() ? static_cast<std::uint8_t>(RtkNotKnown) : it->second;
}

template <typename UsedRule>
std::uint8_t NavigationStatus::compute(std::uint8_t solutionType, const std::string& name, const Signals& signals,
                                       const Rows& rows, UsedRule usedRule) const {
    if (solutionType == 3 || solutionType == 4) {
        return getRtkStatus(signals, buildTable(signals, rows));
    }
    if (solutionType == 1 || solutionType == 2) {
        if (const std::optional<std::uint8_t> code = usedRule())
            return *code;
        if (MosaicDataCache::getInstance().getSatelliteUsage(name))
            return solutionType == 1 ? UsedStandAlone : UsedDifferential;
        return NotUsed;
    }
    return MosaicDataCache::getInstance().getSatelliteUsage(name) ? RtkNotKnown : NotUsed;
}

std::uint8_t NavigationStatus::getPositioinComputationCodeGPS(std::uint8_t solutionType, const std::string& name,
                                                              const std::string& s1, const std::string& s2,
                                                              const std::string& s3, const std::string& s4,
                                                              const std::string& s5, const std::string& s6) {
    const Signals signals = {&s1, &s2, &s3, &s4, &s5, &s6};
    return compute(solutionType, name, signals, gpsGlonassRows(), [&]() -> std::optional<std::uint8_t> {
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
    const Signals signals = {&s1, &s2, &s3, &s4, &s5};
    return compute(solutionType, name, signals, gpsGlonassRows(), [&]() -> std::optional<std::uint8_t> {
        if (used(s1))
            return UsedSignal1;
        if (used(s2))
            return UsedSignal2;
        if (used(s3))
            return UsedSignal3;
        return std::nullopt;
    });
}

namespace {

// Galileo, BeiDou, QZSS and SBAS: any used signal gives code 0.
template <typename Check>
std::optional<std::uint8_t> anyUsed(const NavigationStatus::Signals& signals, Check used) {
    for (const std::string* s : signals) {
        if (used(*s))
            return NavigationStatus::UsedSignal1;
    }
    return std::nullopt;
}

}  // namespace

std::uint8_t NavigationStatus::getPositioinComputationCodeGalileo(
    std::uint8_t solutionType, const std::string& name, const std::string& s1, const std::string& s2,
    const std::string& s3, const std::string& s4, const std::string& s5, const std::string& s6, const std::string& s7) {
    const Signals signals = {&s1, &s2, &s3, &s4, &s5, &s6, &s7};
    return compute(solutionType, name, signals, galileoRows(),
                   [&] { return anyUsed(signals, [&](const std::string& s) { return used(s); }); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeBeidou(std::uint8_t solutionType, const std::string& name,
                                                                 const std::string& s1, const std::string& s2,
                                                                 const std::string& s3, const std::string& s4,
                                                                 const std::string& s5, const std::string& s6) {
    const Signals signals = {&s1, &s2, &s3, &s4, &s5, &s6};
    return compute(solutionType, name, signals, beidouRows(),
                   [&] { return anyUsed(signals, [&](const std::string& s) { return used(s); }); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeQzss(
    std::uint8_t solutionType, const std::string& name, const std::string& s1, const std::string& s2,
    const std::string& s3, const std::string& s4, const std::string& s5, const std::string& s6, const std::string& s7) {
    const Signals signals = {&s1, &s2, &s3, &s4, &s5, &s6, &s7};
    return compute(solutionType, name, signals, qzssRows(),
                   [&] { return anyUsed(signals, [&](const std::string& s) { return used(s); }); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeSbas(std::uint8_t solutionType, const std::string& name,
                                                               const std::string& s1, const std::string& s2) {
    const Signals signals = {&s1, &s2};
    return compute(solutionType, name, signals, sbasRows(),
                   [&] { return anyUsed(signals, [&](const std::string& s) { return used(s); }); });
}

std::uint8_t NavigationStatus::getPositioinComputationCodeIrnss(std::uint8_t solutionType, const std::string& name,
                                                                const std::string& s1) {
    const Signals signals = {&s1};
    return compute(solutionType, name, signals, irnssRows(), [&]() -> std::optional<std::uint8_t> {
        if (s1 == usedPattern)
            return UsedSignal1;
        if (s1 == waitingPattern)
            return WaitingForEphemeris;
        if (s1 == notUsedPattern || s1 == rejectedPattern)
            return std::nullopt;
        return RtkNotKnown;
    });
}
