/*
 * Turns SBF blocks from the receiver into satellite data keyed by satellite number and signal
 * number. MeasEpoch blocks are decoded into an ObservationTable, which is filled in block order
 * and then sorted, cleared of equal keys and indexed by finish(), on which its look-ups depend.
 * PVT Cartesian blocks give a time scale with the solution mode, and ChannelStatus blocks give a
 * status code, elevation and azimuth per satellite. ChannelStatusIntake follows the satellite
 * order of the last MeasEpoch, so that block has to be handled first within an epoch. GLONASS
 * satellites are numbered by frequency number in both paths, which is what lets the two be
 * matched.
 */
#include "sbfSubsystem/converters/SbfRawRecords.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/NavigationStatus.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/DecimalText.h"
#include "sbfSubsystem/converters/SbfBlockValues.h"
#include "sbfSubsystem/converters/SbfEpochBlocks.h"
#include "sbfSubsystem/converters/SbfSolutionType.h"

namespace rawrec {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The position in this list is the rank: signal 0 sorts first, signal 8 second, signal 17 last.
// sortEntries() also uses the list's size as the first group number of the other signals, so
// adding a signal here shifts those groups.
constexpr std::array<int, 6> kPrimaryOrder = {0, 8, 6, 24, 28, 17};

// Inverts kPrimaryOrder at compile time: the signal number becomes the index and the rank the
// value, so ranks[6] is 2. Signals outside the list hold -1, and a listed signal must be below 64
// to fit.
constexpr std::array<std::int8_t, 64> makePrimaryRanks() {
    std::array<std::int8_t, 64> ranks{};
    for (auto& r : ranks)
        r = -1;
    for (std::size_t i = 0; i < kPrimaryOrder.size(); ++i)
        ranks[static_cast<std::size_t>(kPrimaryOrder[i])] = static_cast<std::int8_t>(i);
    return ranks;
}

constexpr auto kPrimaryRanks = makePrimaryRanks();

// Asked at every comparison of two keys: a look-up rather than a search.
int primaryRank(std::int32_t signal) {
    return signal >= 0 && signal < static_cast<std::int32_t>(kPrimaryRanks.size())
               ? kPrimaryRanks[static_cast<std::size_t>(signal)]
               : -1;
}

// Reads the low bits as a two's complement number: flipping the sign bit and subtracting its
// weight maps the upper half to negatives. With 3 bits, 7 gives (7 ^ 4) - 4 = -1 and 4 gives 0 - 4
// = -4. Bits above the field must already be zero.
int signExtendBits(unsigned value, unsigned bits) {
    const unsigned m = 1u << (bits - 1);
    return static_cast<int>(value ^ m) - static_cast<int>(m);
}

// The low five bits hold the signal number, and 31 is an escape: the number then comes from the
// upper five bits of obsInfo, plus 32. An obsInfo of 0x38 gives 7 + 32 = 39.
int sbfSignal(std::uint8_t type, std::uint8_t obsInfo) {
    const int s = type & 0x1F;
    return s == 31 ? (obsInfo >> 3) + 32 : s;
}

// The block bytes serve as the key of the cached table, so the two members must be replaced
// together.
struct LastDecoded {
    std::vector<std::uint8_t> bytes;
    ObservationTable table;
};
void decodeMeasEpoch(const sbf::BlockView& block, int count, ObservationTable& table);

}  // namespace

// Signal goes before satellite, so all satellites of one signal stand together, with the primary
// signals in front. The slot takes no part: two keys that differ in slot alone count as equal, and
// finish() merges them. sortEntries() packs this same order into a number, so a change here has to
// be made there too.
bool SignalKeyComparator::operator()(const SignalKey& a, const SignalKey& b) const {
    if (a.signalType != b.signalType) {
        const int ra = primaryRank(a.signalType);
        const int rb = primaryRank(b.signalType);
        if (ra >= 0 && rb >= 0)
            return ra < rb;
        if (ra >= 0 || rb >= 0)
            return ra >= 0;
        return a.signalType < b.signalType;
    }
    return a.satId < b.satId;
}

// The ranges leave gaps: 0, 159 to 168 and 253 to 255 belong to no system and give an empty
// result. BeiDou and SBAS each cover two separate ranges.
std::optional<SatelliteSystem> systemOf(std::uint8_t s) {
    if (s >= 1 && s <= 37)
        return SatelliteSystem::GPS;
    if (s >= 38 && s <= 70)
        return SatelliteSystem::GLONASS;
    if (s >= 71 && s <= 106)
        return SatelliteSystem::Galileo;
    if ((s >= 120 && s <= 158) || (s >= 183 && s <= 192))
        return SatelliteSystem::SBAS;
    if (s >= 193 && s <= 202)
        return SatelliteSystem::QZSS;
    if ((s >= 107 && s <= 119) || (s >= 203 && s <= 252))
        return SatelliteSystem::BeiDou;
    if (s >= 169 && s <= 182)
        return SatelliteSystem::NavIC;
    return std::nullopt;
}

// Expects a number that systemOf() calls BeiDou, since anything else drops into the last formula.
// The ranges do not follow PRN order: 203 to 239 are PRN 1 to 37, 107 to 119 are 38 to 50, 245 to
// 252 are 51 to 58 and 240 to 244 are 59 to 63.
int beidouPrn(std::uint8_t s) {
    if (s >= 107 && s <= 119)
        return s - 69;
    if (s >= 203 && s <= 239)
        return s - 202;
    if (s >= 240 && s <= 244)
        return s - 181;
    return s - 194;
}

// The satellite's system picks the table and the signal is looked up in that table alone. A signal
// that does not belong to the system, such as signal 0 on satellite 71, therefore gives 0, the
// same result as an unknown satellite.
std::uint8_t getSignalID(const SignalKey& key) {
    const auto system = systemOf(key.satId);
    if (!system)
        return 0;
    struct Code {
        int signal;
        std::uint8_t code;
    };
    static constexpr Code gps[] = {{0, 1}, {1, 3}, {2, 9}, {3, 15}, {4, 22}, {5, 29}};
    static constexpr Code glo[] = {{8, 1}, {9, 2}, {10, 8}, {11, 7}, {12, 13}};
    static constexpr Code gal[] = {{17, 1}, {19, 10}, {20, 22}, {21, 14}, {22, 18}};
    static constexpr Code sbas[] = {{24, 1}, {25, 21}};
    static constexpr Code qzss[] = {{6, 1}, {7, 15}, {26, 22}, {27, 9}, {32, 29}, {33, 5}};
    static constexpr Code bds[] = {{13, 30}, {14, 22}, {28, 1}, {29, 13}, {30, 7}, {34, 24}};
    static constexpr Code navic[] = {{15, 21}};
    auto find = [&](const auto& table) -> std::uint8_t {
        for (const Code& c : table)
            if (c.signal == key.signalType)
                return c.code;
        return 0;
    };
    switch (*system) {
        case SatelliteSystem::GPS: return find(gps);
        case SatelliteSystem::GLONASS: return find(glo);
        case SatelliteSystem::Galileo: return find(gal);
        case SatelliteSystem::SBAS: return find(sbas);
        case SatelliteSystem::QZSS: return find(qzss);
        case SatelliteSystem::BeiDou: return find(bds);
        case SatelliteSystem::NavIC: return find(navic);
    }
    return 0;
}

// The second argument is the GLONASS frequency number and matters for signals 8 to 11 only: signal
// 8 with k = 1 gives 1602 + 9 / 16 = 1602.5625. An unknown signal gives 0.0, which
// decodeMeasEpoch() takes as the sign not to store it and not to divide by it.
double carrierMHz(int s, int k) {
    switch (s) {
        case 0: case 1: case 5: case 6: case 13: case 17: case 24: case 32: case 33:
            return 1575.42;
        case 2: case 3: case 7:
            return 1227.6;
        case 4: case 14: case 15: case 20: case 25: case 26: case 39:
            return 1176.45;
        case 8: case 9:
            return 1602.0 + 9.0 * k / 16.0;
        case 10: case 11:
            return 1246.0 + 7.0 * k / 16.0;
        case 12:
            return 1202.025;
        case 19: case 27:
            return 1278.75;
        case 21: case 29: case 34:
            return 1207.14;
        case 22:
            return 1191.795;
        case 28:
            return 1561.098;
        case 30:
            return 1268.52;
        default:
            return 0.0;
    }
}

void ObservationTable::clear() {
    _entries.clear();
    _bySatellite.clear();
    // With all offsets at zero every satellite's range is empty, so look-ups on a cleared table
    // find nothing.
    _satBegin.fill(0);
}

// Keys compare equal exactly when satellite and signal are the same, and a finished table holds
// each once: the satellite's few signals are looked through instead of searching the whole table.
ObservationTable::const_iterator ObservationTable::find(const SignalKey& key) const {
    for (std::size_t i = _satBegin[key.satId]; i < _satBegin[key.satId + 1]; ++i) {
        const auto it = _entries.begin() + _bySatellite[i];
        if (it->first.signalType == key.signalType)
            return it;
    }
    return _entries.end();
}

// For callers that expect the key to be there: a missing one throws, whereas find() returns end().
const Observation& ObservationTable::at(const SignalKey& key) const {
    const auto it = find(key);
    if (it == end())
        throw std::out_of_range("rawrec::ObservationTable::at");
    return it->second;
}

// Replaces the contents of out, so callers can keep one vector for many satellites. The pointers
// lead into the table's own entries and hold until the table is changed or destroyed. The signals
// come in comparator order, primary ones first.
void ObservationTable::satelliteSignals(std::uint8_t satId,
                                        std::vector<std::pair<SignalKey, const Observation*>>& out) const {
    out.clear();
    for (std::size_t i = _satBegin[satId]; i < _satBegin[satId + 1]; ++i) {
        const value_type& e = _entries[_bySatellite[i]];
        out.emplace_back(e.first, &e.second);
    }
}

// Gives the satellite's entry that sorts first, thus its primary signal if it has one, and null if
// the satellite has no entry.
const ObservationTable::value_type* ObservationTable::firstOfSatellite(std::uint8_t satId) const {
    return hasSatellite(satId) ? &_entries[_bySatellite[_satBegin[satId]]] : nullptr;
}

// The comparator's order as one number: the primary signals by rank, then the others by number,
// then the satellite; the entry's position below it keeps equal keys in their order, as a stable
// sort would, without the sort's buffer being allocated for every epoch.
void ObservationTable::sortEntries() {
    // Each part of the packed number has a fixed width: 8 bits for the group, 8 for the satellite,
    // 16 for the position. More than 65535 entries, a negative signal or a group above 255 would
    // spill into a neighbour, so those tables take the stable sort below.
    bool packable = _entries.size() <= 0xFFFF;
    std::vector<std::uint32_t>& order = _scratch.order;
    order.clear();
    for (std::size_t i = 0; packable && i < _entries.size(); ++i) {
        const SignalKey& k = _entries[i].first;
        const int rank = primaryRank(k.signalType);
        // Other signals start behind the six ranks. Signal 3 of satellite 5 at position 2 gets
        // group 6 + 3 = 9 and packs to 0x09050002.
        const int group = rank >= 0 ? rank : static_cast<int>(kPrimaryOrder.size()) + k.signalType;
        packable = k.signalType >= 0 && group < 256;
        order.push_back(static_cast<std::uint32_t>(group) << 24 | static_cast<std::uint32_t>(k.satId) << 16 |
                         static_cast<std::uint32_t>(i));
    }
    if (!packable) {
        const SignalKeyComparator less;
        std::stable_sort(_entries.begin(), _entries.end(),
                         [&](const value_type& a, const value_type& b) { return less(a.first, b.first); });
        return;
    }
    std::sort(order.begin(), order.end());
    std::vector<value_type>& sorted = _scratch.sorted;
    sorted.clear();
    for (const std::uint32_t packed : order)
        sorted.push_back(_entries[packed & 0xFFFFu]);
    // The swap leaves the old vector in the scratch space, where its room serves the next sort.
    _entries.swap(sorted);
}

// Has to run after the last add() and before the first look-up, because it builds the offsets that
// find() and the satellite functions read. The sort must come first: dropping equal keys compares
// neighbours only.
void ObservationTable::finish() {
    const SignalKeyComparator less;
    sortEntries();
    // Equal keys: the first one's key (its GLONASS slot) with the last one's values.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < _entries.size(); ++i) {
        // In sorted order a neighbour that is not greater can only be equal, so one comparison is
        // enough.
        if (kept > 0 && !less(_entries[kept - 1].first, _entries[i].first))
            _entries[kept - 1].second = _entries[i].second;
        else
            _entries[kept++] = _entries[i];
    }
    _entries.resize(kept);
    // Counting sort by satellite keeps each satellite's signals in key order.
    _satBegin.fill(0);
    // Counting one place higher turns the running sum into start offsets. With two entries for
    // satellite 5 and one for satellite 9, satellite 5 gets positions 0 to 1 and satellite 9
    // position 2, and every satellite without entries has equal start and end.
    for (const auto& e : _entries)
        ++_satBegin[e.first.satId + 1];
    for (std::size_t s = 1; s < _satBegin.size(); ++s)
        _satBegin[s] = static_cast<std::uint16_t>(_satBegin[s] + _satBegin[s - 1]);
    // The write positions advance while the index is filled, so they are a copy; _satBegin has to
    // keep the starts.
    std::array<std::uint16_t, 256> next{};
    std::copy(_satBegin.begin(), _satBegin.end() - 1, next.begin());
    _bySatellite.resize(_entries.size());
    for (std::size_t i = 0; i < _entries.size(); ++i)
        _bySatellite[next[_entries[i].first.satId]++] = static_cast<std::uint16_t>(i);
}

// Returns false for a block it does not take and leaves the table as it was, so the caller must
// test the result before using the table. On true the table holds this block's observations alone,
// already finished.
bool readMeasEpoch(const sbf::BlockView& block, ObservationTable& table, Poco::Logger& logger,
                   SbfBlockLines& lines, const std::string& where) {
    const std::uint16_t id = block.id().value_or(0);
    if (sbf::blockNumber(id) != 4027) {
        lines.occursWithId(logger, Poco::Message::PRIO_ERROR, "Unexpected block header ID", id,
                           [&] { return fmt::format("{} - Unexpected block header ID: {}", where, id); });
        return false;
    }
    // The whole ID is compared here, not just the block number. SBF keeps the revision above the
    // 13 bits of the number: 4027 + 1 * 8192 = 12219, so other revisions of the same block are
    // refused.
    if (id != 12219) {
        lines.occurs(logger, Poco::Message::PRIO_ERROR, "Unknown MeasEpoch2 Rev 1! NOT HANDLED!",
                     [&] { return where + " - Unknown MeasEpoch2 Rev 1! NOT HANDLED!"; });
        return false;
    }
    // A negative count means refusal. The reads that follow dereference their results without a
    // test and rely on this call having accepted the block, so it must stay in front of them.
    const int count = sbfepoch::measEpochWholeSatellites(block, logger, lines, where);
    if (count < 0)
        return false;
    const std::size_t sb1 = *block.u1(15);
    const std::size_t sb2 = *block.u1(16);
    if (logger.debug())
        logger.debug(fmt::format("MeasEpoch received!  N1: #{}  SB1Length: {}  SB2Length: {}  CommonFlags: 0x{:02X}"
                                 "  CumClkJumps: {:.3f}",
                                 *block.u1(14), sb1, sb2, *block.u1(17), *block.u1(18) * 0.001));
    // The raw-record converters read the same MeasEpoch of an epoch one after the other: the
    // later ones take the table decoded for the same bytes instead of decoding them again.
    thread_local LastDecoded last;
    if (last.bytes.size() == block.size() && std::equal(last.bytes.begin(), last.bytes.end(), block.data())) {
        table = last.table;
        return true;
    }
    // Decoding appends, so what an earlier epoch left has to go first.
    table.clear();
    decodeMeasEpoch(block, count, table);
    last.bytes.assign(block.data(), block.data() + block.size());
    last.table = table;
    return true;
}

namespace {

// Walks sub-blocks of variable length: each satellite has one first signal of sb1 bytes, followed
// by n2 further signals of sb2 bytes each. The further signals are stored as differences from the
// first one, whose range and Doppler are therefore worked out even when its frequency is unknown
// and it is not stored itself.
void decodeMeasEpoch(const sbf::BlockView& block, int count, ObservationTable& table) {
    const std::size_t sb1 = *block.u1(15);
    const std::size_t sb2 = *block.u1(16);
    std::size_t o = 20;
    for (int i = 0; i < count; ++i) {
        const std::uint8_t type = *block.u1(o + 1);
        const std::uint8_t svid = *block.u1(o + 2);
        const std::uint8_t misc = *block.u1(o + 3);
        const std::uint32_t codeLsb = *block.u4(o + 4);
        const std::int32_t doppler = *block.i4(o + 8);
        const std::uint16_t carrierLsb = *block.u2(o + 12);
        const std::int8_t carrierMsb = *block.i1(o + 14);
        const std::uint8_t cn0 = *block.u1(o + 15);
        const std::uint16_t lock = *block.u2(o + 16);
        const std::uint8_t info = *block.u1(o + 18);
        const std::uint8_t n2 = *block.u1(o + 19);

        const std::uint8_t usi = SBFtoZEKConverter::convertSVID2USI(svid);
        SignalKey key;
        int k = 0;
        // A GLONASS satellite gets its number from the frequency number, and its slot is kept
        // beside it. With 9 in the upper bits of info and a usi of 40, satId is 46, slot is 3 and
        // k is 1. A usi of 70 stands for an unknown slot and is stored as 0.
        if (usi >= 38 && usi <= 70) {
            key.satId = static_cast<std::uint8_t>((info >> 3) + 37);
            key.slot = usi == 70 ? 0 : static_cast<std::uint8_t>(usi - 37);
            k = (info >> 3) - 8;
        } else {
            key.satId = usi;
            // Marks a satellite that has no GLONASS slot; 0 is already taken for an unknown one.
            key.slot = 255;
        }
        const int s1 = sbfSignal(type, info);
        const double f1 = carrierMHz(s1, k);
        // The range is a 36-bit count of millimetres, its top four bits in misc. Top bits of 5
        // with a low word of 0 give 5 * 4294967296 * 0.001 = 21474836.48 m, which is stored as a
        // travel time of about 0.0716 s. A count of 0 marks an unknown range.
        const double rho = ((misc & 0x0F) * 4294967296.0 + codeLsb) * 0.001;
        const bool codeKnown = codeLsb != 0 || (misc & 0x0F) != 0;
        Observation t1{};
        t1.pseudorange = codeKnown ? rho / kSpeedOfLight : kNaN;
        // The SBF carrier offset is MSB * 65536 + LSB; only (-128, 0) marks it unknown.
        t1.phase = (!codeKnown || f1 == 0.0 || (carrierMsb == -128 && carrierLsb == 0))
                       ? kNaN
                       : rho * f1 * 1e6 / kSpeedOfLight + (carrierMsb * 65536.0 + carrierLsb) * 0.001;
        // The sign is turned here, and the further signals below build on the turned value. The
        // do-not-use value has to be tested before that, or it would pass as a real Doppler.
        t1.doppler = doppler == sbf::kDnuI4 ? kNoDoppler : -static_cast<double>(doppler);
        // Quarter steps above a base of 10, which signals 1 and 2 do not have: a raw 140 is 45 for
        // signal 0 and 35 for signal 1.
        t1.cn0 = cn0 == 255 ? 255.0 : cn0 * 0.25 + 10.0 - ((s1 == 1 || s1 == 2) ? 10.0 : 0.0);
        t1.lockTime = lock;
        t1.lockAvailable = lock != 65535;
        t1.phaseValid = t1.lockAvailable && !(info & 0x04);
        if (f1 != 0.0) {
            key.signalType = s1;
            table.add(key, t1);
        }

        // Advancing in the loop header matters: the continue below skips a signal without losing
        // the position of the next one.
        std::size_t o2 = o + sb1;
        for (int j = 0; j < n2; ++j, o2 += sb2) {
            const std::uint8_t type2 = *block.u1(o2);
            const std::uint8_t lock2 = *block.u1(o2 + 1);
            const std::uint8_t cn02 = *block.u1(o2 + 2);
            const std::uint8_t offsetsMsb = *block.u1(o2 + 3);
            const std::int8_t carrierMsb2 = *block.i1(o2 + 4);
            const std::uint8_t info2 = *block.u1(o2 + 5);
            const std::uint16_t codeOffsetLsb = *block.u2(o2 + 6);
            const std::uint16_t carrierLsb2 = *block.u2(o2 + 8);
            const std::uint16_t dopplerOffsetLsb = *block.u2(o2 + 10);
            const int s2 = sbfSignal(type2, info2);
            // A GLONASS satellite keeps the frequency number of its first signal; the upper bits
            // of info2 are consulted for other satellites, and then just for signals 8 to 11.
            const int k2 = (key.satId >= 38 && key.satId <= 68) ? k : ((s2 >= 8 && s2 <= 11) ? (info2 >> 3) - 8 : 0);
            const double f2 = carrierMHz(s2, k2);
            if (f2 == 0.0 || sbfvalue::type2CarriesNoSignal(offsetsMsb, codeOffsetLsb, carrierMsb2, carrierLsb2))
                continue;
            // One byte carries the high parts of two offsets: three signed bits for the code, five
            // for the Doppler. 0xF9 splits into 1 for the code and 31, thus -1, for the Doppler.
            // The most negative high part with a low part of 0 marks an unknown offset, hence the
            // tests on -4 and -16.
            const int cm = signExtendBits(offsetsMsb & 0x07, 3);
            const bool codeOffsetKnown = !(cm == -4 && codeOffsetLsb == 0);
            // In metres: a high part of -1 and a low part of 65036 give (-65536 + 65036) * 0.001 =
            // -0.5 m.
            const double codeOffset = (cm * 65536.0 + codeOffsetLsb) * 0.001;
            const int dm = signExtendBits(offsetsMsb >> 3, 5);
            const bool dopplerOffsetKnown = !(dm == -16 && dopplerOffsetLsb == 0);
            const double dopplerOffset = dm * 65536.0 + dopplerOffsetLsb;

            Observation t2{};
            const bool known = codeKnown && codeOffsetKnown;
            t2.pseudorange = known ? (rho + codeOffset) / kSpeedOfLight : kNaN;
            t2.phase = (!known || (carrierMsb2 == -128 && carrierLsb2 == 0))
                           ? kNaN
                           : (rho + codeOffset) * f2 * 1e6 / kSpeedOfLight + (carrierMsb2 * 65536.0 + carrierLsb2) * 0.001;
            // Without a stored first signal there is no frequency ratio to scale its Doppler by.
            t2.doppler = (f1 == 0.0 || t1.doppler == kNoDoppler || !dopplerOffsetKnown)
                             ? kNoDoppler
                             : std::trunc(-dopplerOffset + (f2 / f1) * t1.doppler);
            t2.cn0 = cn02 == 255 ? kNaN : cn02 * 0.25 + 10.0 - ((s2 == 1 || s2 == 2) ? 10.0 : 0.0);
            t2.lockTime = lock2;
            t2.lockAvailable = lock2 != 255;
            t2.phaseValid = t2.lockAvailable && !(info2 & 0x02);
            // Copying the first signal's key passes on satellite number and slot; just the signal
            // differs.
            SignalKey key2 = key;
            key2.signalType = s2;
            table.add(key2, t2);
        }
        // Steps by the lengths stated in the block and not by the bytes read above, so longer
        // sub-blocks are passed over correctly.
        o += sb1 + std::size_t{n2} * sb2;
    }
    table.finish();
}

}  // namespace

std::optional<PvtTimeScale> readPvtCartesian(const sbf::BlockView& b, Poco::Logger& logger,
                                             SbfBlockLines& lines, const std::string& className) {
    // Checks the block and yields the mode; without a mode nothing else is read.
    const auto mode = sbfepoch::solTypeOfPvtCartesian(b, logger, lines, className);
    if (!mode)
        return std::nullopt;
    const auto bias = b.f8(60);
    const auto drift = b.f4(68);
    const auto ts = b.u1(72);
    // These fields lie near the end of what is read. Once the byte at 72 is there, offsets 8 and
    // 12 are inside the block too, which is why they are dereferenced below without a test.
    if (!bias || !drift || !ts) {
        lines.occurs(logger, Poco::Message::PRIO_ERROR, "PVT Cartesian too short, refused",
                     [&] { return className + "::convertSbfBlock - PVT Cartesian too short, refused"; });
        return std::nullopt;
    }
    return PvtTimeScale{*b.u4(8), *b.u2(12), *ts, *mode, *bias, *drift};
}

// The bits of 0x1C take precedence over 0x20: flags of 0x24 go to substitutedSolType(), flags of
// 0x20 alone give 18, and flags with none of these bits leave the mode as it is. Mode 18 is one of
// those for which codeOf() asks the engine's satellites.
std::uint8_t solutionModeWithFlags(std::uint8_t mode, std::uint32_t flags) {
    if (flags & 0x1C)
        return substitutedSolType(mode, flags);
    return (flags & 0x20) ? 18 : mode;
}

namespace {
// Puts the two-bit fields in ascending order, lowest field first, with the high bit of each in
// front. The word 0x0006 becomes "1001000000000000": field 0 is 2, field 1 is 1. Field f thus
// starts at character 2 * f, which the ChannelStatus code uses to cut out texts. No terminating
// zero is written, so users must pass the length.
void writeReorderedPvtStatus(std::uint16_t word, char (&out)[16]) {
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned field = (word >> (2 * k)) & 3u;
        out[2 * k] = (field & 2) ? '1' : '0';
        out[2 * k + 1] = (field & 1) ? '1' : '0';
    }
}
}  // namespace

std::string reorderedPvtStatus(std::uint16_t word) {
    char out[16];
    writeReorderedPvtStatus(word, out);
    return std::string(out, sizeof out);
}

namespace {

// The usual notation, highest bit first, for the log: 0x0006 gives "0000000000000110".
std::string plainPvtStatus(std::uint16_t word) {
    std::string out(16, '0');
    for (unsigned i = 0; i < 16; ++i)
        out[15 - i] = (word >> i) & 1u ? '1' : '0';
    return out;
}

// System name, satellite name and the fields taken, for a satellite index. The name is written
// into the record itself: it is made for every satellite of every ChannelStatus block.
struct SystemTexts {
    const char* system;
    std::array<std::int8_t, 8> fields;  // -1 ends the list
    char name[5];                       // a letter and two or three digits
    std::uint8_t nameLength;

    // Number 3 with letter R gives "R03" and number 120 with letter S gives "S120". The name is
    // limited to three digits by the size of the array, and nameLength tells how much of it
    // counts.
    SystemTexts(const char* system, char letter, int number, std::array<std::int8_t, 8> fields)
        : system(system), fields(fields), name{letter}, nameLength(1) {
        // Two digits at least, as the module writes the names (G05); SBAS indices take three.
        if (number >= 100)
            name[nameLength++] = static_cast<char>('0' + number / 100);
        name[nameLength++] = static_cast<char>('0' + number / 10 % 10);
        name[nameLength++] = static_cast<char>('0' + number % 10);
    }
};

// The field lists and the argument lists in codeOf() belong together: six fields for GPS fill
// texts 2 to 7, which are the ones passed on there. Adding or moving a field here changes the
// meaning of every argument behind it.
std::optional<SystemTexts> systemTexts(std::uint8_t usi) {
    if (usi >= 1 && usi <= 37)
        return SystemTexts("GPS", 'G', usi, {0, 1, 2, 3, 4, 5, -1, -1});
    if (usi >= 38 && usi <= 70)
        return SystemTexts("Glonass", 'R', usi - 37, {0, 1, 2, 3, 4, -1, -1, -1});
    if (usi >= 71 && usi <= 106)
        return SystemTexts("Galileo", 'E', usi - 70, {0, 1, 2, 3, 4, 5, 6, -1});
    if ((usi >= 107 && usi <= 119) || (usi >= 203 && usi <= 252))
        return SystemTexts("Beidou", 'C', beidouPrn(usi), {0, 1, 2, 3, 4, 5, -1, -1});
    if (usi >= 193 && usi <= 202)
        return SystemTexts("Qzss", 'J', usi - 192, {0, 1, 2, 3, 4, 5, 7, -1});
    if (usi >= 169 && usi <= 182)
        return SystemTexts("Irnss", 'I', usi - 168, {0, -1, -1, -1, -1, -1, -1, -1});
    if (usi >= 120 && usi <= 158)
        return SystemTexts("Sbas", 'S', usi, {0, 1, -1, -1, -1, -1, -1, -1});
    return std::nullopt;
}

}  // namespace

ChannelStatusIntake::ChannelStatusIntake(Poco::Logger& logger, SbfBlockLines& lines, std::string className,
                                         bool recordFcn)
    : _logger(logger),
      _lines(lines),
      _className(std::move(className)),
      _blockWhere(_className + "::convertSbfBlock"),
      _recordFcn(recordFcn) {
    // Lets the getters answer with the not-available values before the first block arrives.
    resetSatelliteValues();
}

// Works in three steps: read the block's satellites into _block, arrange them in _epoch by the
// order of the last MeasEpoch, then fill the arrays behind the getters. The arrays are reset at
// the start, so after a return of false they hold the not-available values and nothing from an
// earlier epoch.
bool ChannelStatusIntake::convertChannelStatusBlock(const sbf::BlockView& b, std::uint8_t solutionMode,
                                                    const std::unordered_map<std::uint8_t, bool>& engineSatellites,
                                                    NavigationStatus& navigationStatus) {
    resetSatelliteValues();
    const std::uint16_t id = b.id().value_or(0);
    if (sbf::blockNumber(id) != 4013) {
        _lines.occursWithId(_logger, Poco::Message::PRIO_ERROR, "Unexpected block header ID", id, [&] {
            return fmt::format("{}::convertSbfBlock - Unexpected block header ID: {}", _className, id);
        });
        return false;
    }
    _blockSpares.release(_block);
    if (id != 4013) {
        // Its epoch still counts; its satellites get the not-available values below.
        _lines.occurs(_logger, Poco::Message::PRIO_ERROR, "Unknown ChannelStatus! NOT HANDLED!",
                      [&] { return _className + "::formatMsg - Unknown ChannelStatus! NOT HANDLED!"; });
    } else {
        // Into a kept layout: its room serves every block.
        const sbfepoch::ChannelStatusLayout* layout = &_layout;
        if (!sbfepoch::channelStatusLayout(b, _logger, _lines, _blockWhere, _layout))
            return false;
        if (_recordFcn ? _logger.trace() : _logger.debug()) {
            const std::string line = fmt::format("ChannelStatus received!  N: #{}  SB1Length: {}  SB2Length: {}",
                                                 layout->n, layout->sb1, layout->sb2);
            _recordFcn ? _logger.trace(line) : _logger.debug(line);
        }
        if (layout->n == 0)
            _noSatellites.occurs(_logger);
        else
            _noSatellites.absent(_logger);
        for (const std::size_t o : layout->satellites) {
            // A kept satellite: every field is set again.
            Satellite& s = _blockSpares.append(_block);
            s.elevation = static_cast<std::int8_t>(kNoElevation);
            s.azimuth = kNoAzimuth;
            s.health = 0;
            s.texts.clear();
            const std::uint8_t usi = SBFtoZEKConverter::convertSVID2USI(*b.u1(o));
            const std::uint8_t freqNr = *b.u1(o + 1);
            if (usi >= 38 && usi <= 70) {
                // The same numbering as in decodeMeasEpoch(), by frequency number; otherwise the
                // search by satId below would not find the GLONASS satellites of the MeasEpoch
                // order.
                s.satId = static_cast<std::uint8_t>(freqNr + 37);
                s.slot = static_cast<std::uint8_t>(usi - 37);
                if (_recordFcn)
                    MosaicDataCache::getInstance().SetFcn(usi - 38, freqNr - 8);
            } else {
                s.satId = usi;
                s.slot = 255;
            }
            const std::int8_t el = *b.i1(o + 8);
            s.elevation = el == -128 ? static_cast<std::int8_t>(kNoElevation) : el;
            const std::uint16_t az = *b.u2(o + 4);
            s.azimuth = (az & 0x1FF) == 511 ? kNoAzimuth : static_cast<std::uint8_t>((az & 0xFF) >> 1);
            s.health = *b.u2(o + 6) & 3u;
            // Without a main channel state the texts stay empty, and codeOf() can then judge the
            // satellite by elevation, health and engine alone.
            if (const auto at = sbfepoch::mainChannelState(b, *layout, o)) {
                const std::uint16_t word = *b.u2(*at + 4);
                char reordered[16];
                writeReorderedPvtStatus(word, reordered);
                // Two lines per satellite and epoch: at debug, so the default information level
                // does not flood the log.
                if (_logger.debug()) {
                    _logger.debug("Binary representation of PVTStatus: " + plainPvtStatus(word));
                    _logger.debug("Modified Binary representation of PVTStatus: " +
                                  std::string(reordered, sizeof reordered));
                }
                if (const auto t = systemTexts(usi)) {
                    // codeOf() relies on this order: the system first, the satellite's name
                    // second, then the status fields as two characters each.
                    s.texts.emplace_back(t->system);
                    s.texts.emplace_back(t->name, t->nameLength);
                    for (const std::int8_t f : t->fields) {
                        if (f < 0)
                            break;
                        s.texts.emplace_back(reordered + 2 * f, 2);
                    }
                } else {
                    _lines.occurs(_logger, Poco::Message::PRIO_WARNING,
                                  "\n\n#### Unknown satellite system! #####\n\n");
                    // A single empty text stands for an unknown system; codeOf() tests for it and
                    // gives no status code.
                    s.texts.emplace_back();
                }
            }
        }
    }

    // The epoch's satellites in the order of the last MeasEpoch; one the block does not hold has
    // neither elevation nor azimuth nor texts.
    LastEpochData::getInstance().getMeasEpochSatIndexSatData(_order);
    const auto& order = _order;
    if (order.numSats == 0) {
        _epoch = _block;
    } else {
        // Assigned in place, so that the satellites' texts reuse their room of earlier epochs.
        // A block satellite is swapped into the first epoch place that takes it (the block's
        // records are only refilled, field by field, at the next block); a later place that takes
        // the same satellite copies that first place.
        _blockSpares.resize(_epoch, order.numSats);
        // Remembers for each block satellite the epoch place that received it. For an order of 5,
        // 46, 5 the first place takes the record by swap and the third copies it from the first,
        // as the block's record no longer holds the data.
        _takenBy.assign(_block.size(), kNotTaken);
        for (std::size_t a = 0; a < order.numSats; ++a) {
            Satellite& e = _epoch[a];
            const std::uint8_t satId = order.data[a];
            std::size_t found = _block.size();
            // Here b is an index and hides the block view of the same name. The first record with
            // the number wins.
            for (std::size_t b = 0; b < _block.size(); ++b) {
                if (_block[b].satId == satId) {
                    found = b;
                    break;
                }
            }
            if (found != _block.size()) {
                Satellite& s = _block[found];
                if (_takenBy[found] != kNotTaken) {
                    e = _epoch[_takenBy[found]];
                } else {
                    std::swap(e, s);
                    // Still found by its number: a later place copies it from here.
                    s.satId = e.satId;
                    _takenBy[found] = static_cast<std::uint16_t>(a);
                }
            } else {
                // Assigning a fresh Satellite would discard the vector's room, so the texts are
                // moved out, emptied and put back.
                std::vector<std::string> texts = std::move(e.texts);
                texts.clear();
                e = Satellite{};
                e.texts = std::move(texts);
                e.satId = satId;
            }
        }
    }

    _elevationMask = 5;
    static const std::string kElevationKey = "par.pos.elm";
    ConfigUtil::getInstance().getInt(kElevationKey, _elevationMask, _elevationSetting);
    // The cast turns negative values into very large ones, so one comparison covers both ends: -1
    // becomes 4294967295 and falls back to 5 just as 91 does, while 0 to 90 are kept.
    if (static_cast<unsigned>(_elevationMask) >= 91)
        _elevationMask = 5;

    // Runs after the mask is settled, since codeOf() reads it. The arrays are indexed by satId,
    // and places that share a satellite hold copies of one record, so writing twice does no harm.
    for (const Satellite& s : _epoch) {
        _elevations[s.satId] = s.elevation;
        _azimuths[s.satId] = s.azimuth;
        _navStatusCodes[s.satId] = codeOf(s, solutionMode, engineSatellites, navigationStatus);
    }
    return true;
}

// The rules are tried in order and the first that applies decides: elevation, health and missing
// direction, then the engine's satellites for modes 15 to 18, then the internal RTK status, and
// last the per-system evaluation of the status texts.
std::uint8_t ChannelStatusIntake::codeOf(const Satellite& s, std::uint8_t solutionMode,
                                         const std::unordered_map<std::uint8_t, bool>& engineSatellites,
                                         NavigationStatus& nav) const {
    std::optional<std::uint8_t> code;
    if (s.elevation < _elevationMask)
        code = 16;
    else if (s.health == 3)
        code = 6;
    else if (static_cast<std::uint8_t>(s.elevation) == kNoElevation && s.azimuth == kNoAzimuth)
        code = 4;
    if (code) {
        // The name is the second text, so the usage setting can be asked for satellites with texts
        // only. A satellite that is not in use gets 19 in place of the code found above.
        if (s.texts.size() >= 2 && !MosaicDataCache::getInstance().getSatelliteUsage(s.texts[1]))
            return 19;
        return *code;
    }
    // The engine and the RTK status number GLONASS satellites by slot and not by frequency, so
    // slot 3 becomes 40 again whatever its satId is.
    const std::uint8_t engineIndex =
        (s.satId >= 38 && s.satId <= 70) ? static_cast<std::uint8_t>(s.slot + 37) : s.satId;
    // In these modes the map alone decides: a satellite missing from it gives 32, one marked true
    // 33 and one marked false 56. The rules below are not reached.
    if (solutionMode >= 15 && solutionMode <= 18) {
        const auto it = engineSatellites.find(engineIndex);
        if (it == engineSatellites.end())
            return 32;
        return it->second ? 33 : 56;
    }
    const std::uint8_t c = nav.getRtkInternalStatus(engineIndex);
    if (c != kNoStatusCode)
        return c;
    const auto& t = s.texts;
    if (t.empty() || t[0].empty())
        return kNoStatusCode;
    const std::string& sys = t[0];
    // A missing text is passed as an empty one. The empty string is static because a reference to
    // it is returned.
    auto at = [&](std::size_t i) -> const std::string& {
        static const std::string none;
        return i < t.size() ? t[i] : none;
    };
    if (sys == "GPS")
        return nav.getPositioinComputationCodeGPS(solutionMode, at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    if (sys == "Glonass")
        return nav.getPositioinComputationCodeGlonass(solutionMode, at(1), at(2), at(3), at(4), at(5), at(6));
    if (sys == "Galileo")
        return nav.getPositioinComputationCodeGalileo(solutionMode, at(1), at(2), at(3), at(4), at(5), at(6), at(7),
                                                      at(8));
    if (sys == "Beidou")
        return nav.getPositioinComputationCodeBeidou(solutionMode, at(1), at(2), at(3), at(4), at(5), at(6), at(7));
    if (sys == "Qzss")
        return nav.getPositioinComputationCodeQzss(solutionMode, at(1), at(2), at(3), at(4), at(5), at(6), at(7),
                                                   at(8));
    if (sys == "Irnss")
        return nav.getPositioinComputationCodeIrnss(solutionMode, at(1), at(2));
    if (sys == "Sbas")
        return nav.getPositioinComputationCodeSbas(solutionMode, at(1), at(2), at(3));
    return kNoStatusCode;
}

// Touches just the three arrays behind the getters; the satellites in _block and _epoch stay.
void ChannelStatusIntake::resetSatelliteValues() {
    _navStatusCodes.fill(kNoStatusCode);
    _elevations.fill(static_cast<std::int8_t>(kNoElevation));
    _azimuths.fill(kNoAzimuth);
}

// Like the two getters below, takes the satellite number used in the tables, for GLONASS the one
// made from the frequency number. A satellite absent from the last epoch gives the not-available
// value.
std::uint8_t ChannelStatusIntake::statusCode(std::uint8_t satId) const {
    return _navStatusCodes[satId];
}

std::int8_t ChannelStatusIntake::elevation(std::uint8_t satId) const {
    return _elevations[satId];
}

std::uint8_t ChannelStatusIntake::azimuth(std::uint8_t satId) const {
    return _azimuths[satId];
}

}  // namespace rawrec
