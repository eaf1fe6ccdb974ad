#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The per-satellite navigation status code of the satellite status messages: how the satellite
// takes part in the position, from the solution type, the module's usage list and the PVT status
// bits of each of its signals ("00" not used, "01" waiting, "10" used, "11" rejected).
class NavigationStatus {
  public:
    enum ESvNavStatus : std::uint8_t {
        UsedSignal1 = 0,
        UsedSignal2 = 1,
        UsedSignal3 = 2,
        UsedStandAlone = 4,
        WaitingForEphemeris = 5,
        NotUsed = 19,
        UsedDifferential = 20,
        RtkNoSignalUsed = 30,
        RtkOtherCombination = 31,
        RtkNotKnown = 63,
    };
    using Signals = std::vector<const std::string*>;
    // Code to the signals that must read "10"; every other signal of the list must read "00".
    using RtkTable = std::multimap<ESvNavStatus, std::set<const std::string*>>;

    virtual ~NavigationStatus() = default;

    ESvNavStatus getRtkStatus(const Signals& signals, const RtkTable& table) const;
    std::uint8_t getRtkInternalStatus(std::uint8_t key) const;

    std::uint8_t getPositioinComputationCodeGPS(std::uint8_t solutionType, const std::string& name,
                                                const std::string& s1, const std::string& s2, const std::string& s3,
                                                const std::string& s4, const std::string& s5, const std::string& s6);
    std::uint8_t getPositioinComputationCodeGlonass(std::uint8_t solutionType, const std::string& name,
                                                    const std::string& s1, const std::string& s2,
                                                    const std::string& s3, const std::string& s4,
                                                    const std::string& s5);
    std::uint8_t getPositioinComputationCodeGalileo(std::uint8_t solutionType, const std::string& name,
                                                    const std::string& s1, const std::string& s2,
                                                    const std::string& s3, const std::string& s4,
                                                    const std::string& s5, const std::string& s6,
                                                    const std::string& s7);
    std::uint8_t getPositioinComputationCodeBeidou(std::uint8_t solutionType, const std::string& name,
                                                   const std::string& s1, const std::string& s2,
                                                   const std::string& s3, const std::string& s4,
                                                   const std::string& s5, const std::string& s6);
    std::uint8_t getPositioinComputationCodeQzss(std::uint8_t solutionType, const std::string& name,
                                                 const std::string& s1, const std::string& s2, const std::string& s3,
                                                 const std::string& s4, const std::string& s5, const std::string& s6,
                                                 const std::string& s7);
    std::uint8_t getPositioinComputationCodeSbas(std::uint8_t solutionType, const std::string& name,
                                                 const std::string& s1, const std::string& s2);
    std::uint8_t getPositioinComputationCodeIrnss(std::uint8_t solutionType, const std::string& name,
                                                  const std::string& s1);

    // Satellite index ranges per constellation (BeiDou has none here).
    const std::pair<std::uint8_t, std::uint8_t> gpsRange{1, 37};
    const std::pair<std::uint8_t, std::uint8_t> glonassRange{38, 70};
    const std::pair<std::uint8_t, std::uint8_t> galileoRange{71, 106};
    const std::pair<std::uint8_t, std::uint8_t> qzssRange{193, 202};
    const std::pair<std::uint8_t, std::uint8_t> irnssRange{169, 182};
    const std::pair<std::uint8_t, std::uint8_t> sbasRange{120, 158};
    const std::string rejectedPattern = "11";
    const std::string notUsedPattern = "00";
    const std::string waitingPattern = "01";
    const std::string usedPattern = "10";
    // Satellite index to status code, filled by the converters from the channel status.
    std::unordered_map<std::uint8_t, std::uint8_t> internalStatus;

  private:
    // One row of a constellation's fixed RTK table: its code and the signal slots (bit n-1 for
    // signal n) that must read "10".
    struct RtkRow {
        std::uint8_t code;
        std::uint8_t slots;
    };
    template <std::size_t Rows>
    using RtkRows = std::array<RtkRow, Rows>;
    friend struct NavigationStatusTables;

    // The frame every constellation follows; `usedRule` gives a code for types 1 and 2 or none.
    template <std::size_t N, std::size_t Rows, typename UsedRule>
    std::uint8_t compute(std::uint8_t solutionType, const std::string& name,
                         const std::array<const std::string*, N>& signals, const RtkRows<Rows>& rows,
                         UsedRule usedRule) const;
    template <std::size_t N, std::size_t Rows>
    std::uint8_t rtkCode(const std::array<const std::string*, N>& signals, const RtkRows<Rows>& rows) const;
    bool used(const std::string& signal) const { return signal == usedPattern; }
};
