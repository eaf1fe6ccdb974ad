#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/converters/SatDataZekMsg.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"

class NavigationStatus;

// What the compact raw-record converters ("rX" and "rD") share: the signal key and its order,
// the MeasEpoch intake into one table of observations, the PVTCartesian time scale and the
// channel-status intake that gives each satellite its elevation, azimuth and navigation status.
namespace rawrec {

constexpr double kSpeedOfLight = 299792458.0;
constexpr double kNoDoppler = 2147483647.0;
constexpr std::uint8_t kNoElevation = 127;
constexpr std::uint8_t kNoAzimuth = 255;
// Navigation status of a satellite that has no code (none computed, or no system).
constexpr std::uint8_t kNoStatusCode = 63;
// Room for signals that a spare satellite record keeps: a satellite rarely carries more, so a
// record taken from the spares for another satellite does not grow.
constexpr std::size_t kSignalRoom = 8;

// One tracked signal: satellite index (GLONASS: frequency number + 45), GLONASS slot (0 unknown,
// 255 other systems) and SBF signal number (255 for a per-satellite key). The slot is carried
// along only: two GLONASS satellites on one frequency number share their keys.
struct SignalKey {
    std::uint8_t satId = 0;
    std::uint8_t slot = 0;
    std::int32_t signalType = 0;
    bool operator==(const SignalKey& o) const { return satId == o.satId && signalType == o.signalType; }
};
struct SignalKeyHash {
    std::size_t operator()(const SignalKey& k) const {
        return (static_cast<std::size_t>(k.signalType) & 0xFFu) ^ k.satId;
    }
};
// The primary signals 0, 8, 6, 24, 28, 17 first in that order, then the others by number; equal
// signals by satellite index. Within one satellite the primary signal thus comes first.
struct SignalKeyComparator {
    bool operator()(const SignalKey& a, const SignalKey& b) const;
};

enum class SatelliteSystem : std::uint8_t { GPS, GLONASS, Galileo, SBAS, QZSS, BeiDou, NavIC };
std::optional<SatelliteSystem> systemOf(std::uint8_t satId);
// 5-bit signal code of a signal of a satellite; 0 for none.
std::uint8_t getSignalID(const SignalKey& key);
// Carrier frequency of a stored signal in MHz (k: GLONASS frequency number); 0 for a signal that
// is not stored.
double carrierMHz(int signal, int k);
// BeiDou PRN of a satellite index (107-119, 203-252).
int beidouPrn(std::uint8_t satId);
// Toward zero; nullopt for NaN and what 64 bits do not hold.
inline std::optional<std::int64_t> truncToI64(double x) {
    if (!(x > -9.0e18 && x < 9.0e18))
        return std::nullopt;
    return static_cast<std::int64_t>(x);
}

struct Observation {
    double pseudorange;  // s; NaN unknown
    double phase;        // cycles; NaN unknown
    double cn0;          // dB-Hz; 255 (first signal) or NaN (further signal) unknown
    double doppler;      // sign reversed, 0.0001 Hz; kNoDoppler unknown
    std::uint32_t lockTime;  // s
    bool lockAvailable;      // the sub-block's own do-not-use value (65535 or 255) not set
    bool phaseValid;
};
// The observations of one MeasEpoch in key order, with each satellite's signals at hand. Held
// in vectors that keep their room, so refilling it every epoch takes nothing from the heap.
class ObservationTable {
  public:
    using value_type = std::pair<SignalKey, Observation>;
    using const_iterator = std::vector<value_type>::const_iterator;

    const_iterator begin() const { return _entries.begin(); }
    const_iterator end() const { return _entries.end(); }
    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    void clear();
    const_iterator find(const SignalKey& key) const;
    std::size_t count(const SignalKey& key) const { return find(key) == end() ? 0 : 1; }
    // Throws std::out_of_range for a key that is not in the table.
    const Observation& at(const SignalKey& key) const;

    bool hasSatellite(std::uint8_t satId) const { return _satBegin[satId] != _satBegin[satId + 1]; }
    // The signals of one satellite in key order, so the primary signal first.
    void satelliteSignals(std::uint8_t satId, std::vector<std::pair<SignalKey, const Observation*>>& out) const;
    // The first signal of a satellite in key order; null when it has none.
    const value_type* firstOfSatellite(std::uint8_t satId) const;

    // Filling: `add` as many as there are (a later equal key gives its values to the first's
    // key, as an assignment to a map would), then `finish` sorts them.
    void add(const SignalKey& key, const Observation& observation) { _entries.emplace_back(key, observation); }
    void finish();

  private:
    void sortEntries();

    std::vector<value_type> _entries;
    // Kept for sorting: packed keys and the entries in their new order. Room only, so a copy of
    // the table does not copy it.
    struct Scratch {
        std::vector<std::uint32_t> order;
        std::vector<value_type> sorted;
        Scratch() = default;
        Scratch(const Scratch&) {}
        Scratch& operator=(const Scratch&) { return *this; }
    };
    Scratch _scratch;
    std::vector<std::uint16_t> _bySatellite;  // entry positions, by satellite, in key order
    std::array<std::uint16_t, 257> _satBegin{};
};

// Replaces `table` by the observations of a MeasEpoch (revision 1). False, with the table left as
// it was, for a refused block (another number or revision, counts and lengths that do not fit);
// satellites cut by the block's end are left out and logged.
// `where` ("<class>::convertSbfBlock") starts the log lines.
// Its refusals go through `lines`.
bool readMeasEpoch(const sbf::BlockView& block, ObservationTable& table, Poco::Logger& logger,
                   SbfBlockLines& lines, const std::string& where);

// Time scale of a PVTCartesian; nullopt for a block of another number or too short.
struct PvtTimeScale {
    std::uint32_t tow;
    std::uint16_t wnc;
    std::uint8_t timeSystem;
    std::uint8_t solutionMode;
    double clockBiasMs;  // kDnuF8 unknown
    float clockDrift;    // ppm; kDnuF4 unknown
};
std::optional<PvtTimeScale> readPvtCartesian(const sbf::BlockView& block, Poco::Logger& logger,
                                             SbfBlockLines& lines, const std::string& className);
// Solution mode replaced by the receiver's own solution marked in a notification's flags.
std::uint8_t solutionModeWithFlags(std::uint8_t mode, std::uint32_t flags);

// Elements taken out of a record's vectors between epochs, so that their own buffers (the
// signals of a satellite) serve the next epoch instead of going back to the heap.
template <class T>
class Spares {
  public:
    // Empties `v`, keeping its elements here.
    void release(std::vector<T>& v) {
        for (T& e : v)
            _kept.push_back(std::move(e));
        v.clear();
    }
    // Appends an element to `v`: a kept one (its old values still in it) or a new one.
    T& append(std::vector<T>& v) {
        if (_kept.empty())
            return v.emplace_back();
        v.push_back(std::move(_kept.back()));
        _kept.pop_back();
        return v.back();
    }
    // Sets `v` to `n` elements: the ones beyond are kept here, new ones are kept ones where
    // there are any (so that their room stays when the count goes down and up again).
    void resize(std::vector<T>& v, std::size_t n) {
        while (v.size() > n) {
            _kept.push_back(std::move(v.back()));
            v.pop_back();
        }
        while (v.size() < n)
            append(v);
    }

  private:
    std::vector<T> _kept;
};

// The channel-status intake of both raw-record converters: per satellite of the last MeasEpoch
// (or of the block before the first MeasEpoch) the elevation, azimuth and navigation status code.
class ChannelStatusIntake {
  public:
    struct Satellite {
        std::uint8_t satId = 0;
        std::uint8_t slot = 0;
        std::int8_t elevation = static_cast<std::int8_t>(kNoElevation);
        std::uint8_t azimuth = kNoAzimuth;
        std::uint16_t health = 0;
        std::vector<std::string> texts;  // system, satellite name, one text per signal field
    };

    // `recordFcn`: GLONASS frequency numbers go to the module data cache.
    // Its lines about a block go through `lines`, its converter's.
    ChannelStatusIntake(Poco::Logger& logger, SbfBlockLines& lines, std::string className, bool recordFcn);

    // False for a refused block (tables then empty). A block of another revision is taken as one
    // without satellites: every satellite of the epoch gets the not-available values.
    bool convertChannelStatusBlock(const sbf::BlockView& block, std::uint8_t solutionMode,
                                   const std::unordered_map<std::uint8_t, bool>& engineSatellites,
                                   NavigationStatus& navigationStatus);

    // Code of a satellite; kNoStatusCode when the last block gave none.
    std::uint8_t statusCode(std::uint8_t satId) const;
    // Elevation and azimuth byte of a satellite; the not-available values when none.
    std::int8_t elevation(std::uint8_t satId) const;
    std::uint8_t azimuth(std::uint8_t satId) const;

    const std::vector<Satellite>& epochSatellites() const { return _epoch; }
    int elevationMask() const { return _elevationMask; }

  private:
    // By satellite index, reset every block; a satellite the block did not give keeps the
    // not-available values.
    void resetSatelliteValues();
    std::array<std::uint8_t, 256> _navStatusCodes{};
    std::array<std::int8_t, 256> _elevations{};
    std::array<std::uint8_t, 256> _azimuths{};

    std::uint8_t codeOf(const Satellite& s, std::uint8_t solutionMode,
                        const std::unordered_map<std::uint8_t, bool>& engineSatellites,
                        NavigationStatus& navigationStatus) const;

    Poco::Logger& _logger;
    SbfBlockLines& _lines;
    std::string _className;
    std::string _blockWhere;  // "<class>::convertSbfBlock"
    bool _recordFcn;
    std::vector<Satellite> _block;
    Spares<Satellite> _blockSpares;
    // The last MeasEpoch's satellite order, copied into the same buffers every block.
    TOLK::SatDataType<unsigned char>::SatDataZekMsgType _order{TOLK::ZekMsgTypes::ZEK_SI, 0};
    sbfepoch::ChannelStatusLayout _layout;  // of the last ChannelStatus, kept for its room
    StretchedLine _noSatellites = sbfepoch::noSatellitesLine();
    std::vector<Satellite> _epoch;
    // Per block satellite, the epoch place that took its texts.
    static constexpr std::uint16_t kNotTaken = 0xFFFF;
    std::vector<std::uint16_t> _takenBy;
    int _elevationMask = 5;
    ConfigUtil::Cached<int> _elevationSetting;
};

// The text of the signal fields of a PVTStatus word, field k at characters 2k and 2k + 1.
std::string reorderedPvtStatus(std::uint16_t word);

}  // namespace rawrec
