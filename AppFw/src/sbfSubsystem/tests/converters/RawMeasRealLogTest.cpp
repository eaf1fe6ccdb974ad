// Replays real module logs into the raw-measurement message "rS", the channel-status messages and
// the NP satellite counts, and compares the rS records with convbin's RINEX of the same logs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <set>

#include "ConverterTestSupport.h"
#include "RinexReference.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/MeasEpochConvertedData.h"
#include "sbfSubsystem/converters/NpSatelliteCounts.h"
#include "sbfSubsystem/converters/SbfConverterFromChannelStatus.h"
#include "sbfSubsystem/converters/SbfConverterFromMeasEpoch.h"
#include "zekMessages/ZekFrame.h"

namespace {

// Speed of light in m/s; turns the primary codes, which "rc" carries in seconds, into metres.
constexpr double kC = 299792458.0;

// One signal of an "rS" record: system letter, signal identifier -> SBF signal, RINEX code.
struct SignalName {
    char system;
    std::uint8_t id;
    int sbfSignal;
    const char* rinex;
};
// An identifier is unique only within its system: 22 is signal 4 for G, 20 for E and 14 for C. A
// lookup must therefore match both columns. Signals without a row are left out of the comparison
// with RINEX but still count in the frame checks.
constexpr SignalName kSignals[] = {
    {'G', 3, 1, "1W"},  {'G', 9, 2, "2W"},  {'G', 15, 3, "2L"}, {'G', 22, 4, "5Q"}, {'G', 29, 5, "1L"},
    {'R', 2, 9, "1P"},  {'R', 8, 10, "2P"}, {'R', 7, 11, "2C"}, {'R', 13, 12, "3Q"}, {'E', 10, 19, "6C"},
    {'E', 22, 20, "5Q"}, {'E', 14, 21, "7Q"}, {'E', 18, 22, "8Q"}, {'C', 30, 13, "5P"}, {'C', 22, 14, "7D"},
    {'C', 13, 29, "7I"}, {'C', 7, 30, "6I"}, {'C', 24, 34, "1P"},
};

// Returns 0 for an index outside these ranges, such as 120 to 158 or 183 to 202; 0 matches no row
// of kSignals.
char systemOf(int si) {
    if (si >= 1 && si <= 37)
        return 'G';
    if (si >= 38 && si <= 70)
        return 'R';
    if (si >= 71 && si <= 106)
        return 'E';
    if ((si >= 107 && si <= 119) || (si >= 203 && si <= 252))
        return 'C';
    return 0;
}

using convtest::Stat;

template <class T>
T at(const std::string& f, std::size_t o) {
    T v;
    // Fields sit at odd offsets, such as the header at 5, so they are copied instead of read
    // through a cast pointer. The caller keeps o + sizeof(T) within the string.
    std::memcpy(&v, f.data() + o, sizeof v);
    return v;
}

// What one log gave: comparisons per family and counts of the messages and satellites.
struct Replay {
    // Keyed by system, RINEX code and quantity, for example "G 2L code".
    std::map<std::string, Stat> stats;
    std::map<int, int> posted;      // TYPE -> messages
    int badRs = 0;                  // rS frames whose length, header or CRC disagree
    int epochs = 0;                 // MeasEpoch blocks
    int epochsMissingSatellites = 0;  // satellites with further signals that rS left out
    // Distinct satellites of one epoch, gathered over all of its frames.
    std::size_t mostRsSatellites = 0;
    std::vector<int> usedPerChannelStatus;
};

Replay replay(const std::string& log, const std::string& reference) {
    Replay out;
    const auto bytes = convtest::readBytes(log);
    // Without a reference the map stays empty: no value is compared, but frames and satellite sets
    // are still checked.
    const auto rinex = reference.empty() ? convtest::RinexEpochs{} : convtest::readRinex(reference);
    EXPECT_FALSE(bytes.empty()) << log;
    // The last epoch is kept in a singleton, so it is reset here to keep one replay's data out of
    // the next.
    LastEpochData::getInstance().setMeasEpochData(TOLK::MeasEpochConvertedData(0));
    convtest::ZekCentre zek;
    auto centre = std::make_shared<zek::NotificationCenter>();
    SbfConverterFromMeasEpoch meas;
    SbfConverterFromChannelStatus channel;
    NpSatelliteCounts counts;
    meas.subscribe(centre);
    channel.subscribe(centre);

    for (const auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        const sbf::BlockView block(piece.bytes);
        const auto number = sbf::blockNumber(block.id().value_or(0));
        if (number == 4013) {
            centre->postNotification(convtest::notify<SbfNotificationChannelStatus>(piece.bytes));
            // The counts object isn't subscribed; it gets the block by a direct call, and only a
            // successful conversion adds an entry.
            if (counts.convertChannelStatusBlock(block, {}, 1)) {
                int used = 0;
                for (auto c : counts.counts())
                    used += c;
                out.usedPerChannelStatus.push_back(used);
            }
        } else if (number == 4027) {
            centre->postNotification(convtest::notify<SbfNotificationMeasEpoch>(piece.bytes));
            ++out.epochs;
        } else {
            continue;
        }
        std::string si, nn, rc;
        std::vector<std::string> rs;
        // Taking the messages after each block ties them to that block. One epoch can give several
        // rS frames, hence the vector.
        for (const auto& n : zek.take()) {
            ++out.posted[n->getType()];
            switch (static_cast<int>(n->getType())) {
                case 235: si = n->getMessage(); break;
                case 203: nn = n->getMessage(); break;
                case 223: rc = n->getMessage(); break;
                case 268: rs.push_back(n->getMessage()); break;
                default: break;
            }
        }
        // ChannelStatus messages are only tallied; what follows needs the satellite list of a
        // MeasEpoch.
        if (number != 4027)
            continue;

        // Satellite index -> RINEX name and primary code (m); GLONASS slots come from "NN" in order.
        const std::size_t m = si.size() - 7;
        std::map<int, std::string> names;
        std::map<int, double> primary;
        std::set<int> shared;
        std::size_t glo = 0;
        // SI, NN and rc are parallel lists: entry i of SI owns the double at 5 + 8 * i of rc,
        // while NN has entries for GLONASS only and so advances by its own counter. Index 75
        // becomes "E05"; a satellite without a system letter gets '?'.
        for (std::size_t i = 0; i < m; ++i) {
            const int index = static_cast<std::uint8_t>(si[5 + i]);
            char name[8] = {};
            const char sys = systemOf(index);
            int prn = index;
            if (sys == 'R')
                prn = static_cast<std::uint8_t>(nn[5 + glo++]);
            else if (sys == 'E')
                prn = index - 70;
            else if (sys == 'C')
                prn = index - 202;
            std::snprintf(name, sizeof name, "%c%02d", sys ? sys : '?', prn);
            // Two GLONASS satellites can share an index because it stands for their frequency
            // channel. names then keeps the last one and primary the first, so such an index is
            // excluded from the comparison.
            if (names.count(index))
                shared.insert(index);
            names[index] = name;
            primary.emplace(index, at<double>(rc, 5 + 8 * i) * kC);
        }

        // Satellites that must be in rS: those with their system's primary signal and a further one.
        std::set<int> expected;
        {
            // Walks the block's satellites in step with SI, which has them in the same order. The
            // lengths come from the block itself, and byte 19 of a satellite gives the number of
            // further signals behind it.
            const std::size_t sb1 = *block.u1(15), sb2 = *block.u1(16);
            std::size_t o = 20;
            for (std::size_t i = 0; i < m && i < *block.u1(14); ++i) {
                const int index = static_cast<std::uint8_t>(si[5 + i]);
                const int n2 = *block.u1(o + 19);
                bool primarySignal = false, further = false;
                // j = -1 is the signal in the satellite's own sub-block, with its number in byte
                // 1; the further ones have it in byte 0. A satellite with only its primary signal
                // is not expected in rS.
                for (int j = -1; j < n2; ++j) {
                    const int sig = j < 0 ? *block.u1(o + 1) & 0x1F : *block.u1(o + sb1 + j * sb2) & 0x1F;
                    const auto family = SbfConverterFromMeasEpoch::route(sig, 0).family;
                    using F = SbfConverterFromMeasEpoch::Family;
                    primarySignal = primarySignal || family == F::CA;
                    further = further || (family != F::CA && family != F::Ignored);
                }
                // systemOf() gives 0 for these indices, yet rS must carry them too, so they are
                // admitted by range.
                const bool sbasOrQzss = (index >= 120 && index <= 158) || (index >= 183 && index <= 202);
                if (primarySignal && further && (systemOf(index) || sbasOrQzss))
                    expected.insert(index);
                o += sb1 + n2 * sb2;
            }
        }

        // Milliseconds of the week become milliseconds of the day, the key of the RINEX epochs:
        // 200000000 gives 27200000, which is 07:33:20.
        const std::int64_t tod = *block.u4(8) % 86400000;
        const auto ref = rinex.find(tod);
        std::set<int> carried;
        for (const auto& f : rs) {
            const std::size_t l = std::stoul(f.substr(2, 3), nullptr, 16);
            const auto* b = reinterpret_cast<const unsigned char*>(f.data());
            const std::uint16_t header = at<std::uint16_t>(f, 5);
            std::size_t o = 7, sats = 0, extra = 0;
            // The length excludes the five header bytes and one closing byte, and the checksum
            // takes its last two bytes. One satellite with one signal has a length of 21 (2 header
            // + 2 + 15 + 2): the frame has 27 bytes and the checksum sits at 24. The size is
            // tested first so that the checksum read stays inside the frame.
            bool good = f.size() == l + 6 && at<std::uint16_t>(f, l + 3) == TOLK::tolkChecksum16(b, int(l + 3));
            while (good && o < l + 3) {
                const int index = b[o];
                // The stored number is one less than the signals present; extra sums these stored
                // numbers for the header check.
                const int n = b[o + 1] + 1;
                ++sats;
                extra += n - 1;
                carried.insert(index);
                o += 2;
                // The step of 15 is in the loop header so that each continue below still moves to
                // the next signal.
                for (int k = 0; k < n; ++k, o += 15) {
                    const char sys = systemOf(index);
                    const std::uint8_t id = b[o + 11] & 0x1F;
                    const SignalName* s = nullptr;
                    for (const auto& c : kSignals)
                        if (c.system == sys && c.id == id)
                            s = &c;
                    if (!s || shared.count(index) || ref == rinex.end())
                        continue;
                    const auto obs = ref->second.find(names[index]);
                    if (obs == ref->second.end())
                        continue;
                    const auto& o2 = obs->second;
                    const std::string family = std::string(1, sys) + " " + s->rinex;
                    const double p0 = primary[index];
                    const auto code = o2.find(std::string("C") + s->rinex);
                    // The code is a signed difference from the primary code in steps of 0.02 m:
                    // -150 means 3 m shorter.
                    if (code != o2.end())
                        out.stats[family + " code"].add(p0 + at<std::int16_t>(f, o + 1) * 0.02 - code->second);
                    const auto word1 = at<std::uint32_t>(f, o + 3);
                    // The cast to signed before the shift keeps the sign of the 20-bit field. It
                    // spans about 262 m either way and is relative to the primary code, like the
                    // code difference.
                    const int range = static_cast<std::int32_t>(word1) >> 12;
                    // A GLONASS index is 45 plus the frequency channel, so 46 means channel 1;
                    // other systems pass 0.
                    const double lambda = sbf::GetWavelength_m(s->sbfSignal, sys == 'R' ? index - 45 : 0);
                    const auto phase = o2.find(std::string("L") + s->rinex);
                    // 0: the module marked the carrier not available; +-2^19: beyond the field.
                    if (phase != o2.end() && range != 0 && range != 524287 && range != -524288)
                        out.stats[family + " carrier range"].add(p0 + range * 0.0005 - phase->second * lambda);
                    // Doppler fills the upper 25 bits of a word whose low five bits are the signal
                    // identifier. The field's largest value, 16777215, is not compared.
                    const int doppler = static_cast<std::int32_t>(at<std::uint32_t>(f, o + 11)) >> 7;
                    const auto d = o2.find(std::string("D") + s->rinex);
                    if (d != o2.end() && doppler != 16777215)
                        out.stats[family + " Doppler"].add(-doppler * 0.001 - d->second);  // opposite sign
                    // Whole dB-Hz come from the low six bits of the range word, tenths from the
                    // top four bits of the next field: 45 and 3 give 45.3. Zero is skipped.
                    const double cn0 = (word1 & 0x3F) + ((at<std::uint16_t>(f, o + 9) >> 12) & 0xF) * 0.1;
                    const auto sn = o2.find(std::string("S") + s->rinex);
                    if (sn != o2.end() && cn0 > 0)
                        out.stats[family + " C/N0"].add(cn0 - sn->second * 250);  // convbin divides by 250
                }
            }
            // The records must end exactly at the checksum. The header holds the satellites from
            // bit 8 and the extra signals in the low byte: two satellites with three and one
            // signals give 0x0202. Its limits of 31 and 255 are why an epoch may need several
            // frames.
            good = good && o == l + 3 && header == (((sats & 0x1F) << 8) | extra) && sats <= 31 && extra <= 255;
            out.badRs += !good;
            out.mostRsSatellites = std::max(out.mostRsSatellites, carried.size());
        }
        // Adds one per epoch whose sets differ, whether a satellite is left out or carried without
        // being expected.
        out.epochsMissingSatellites += carried != expected;
    }
    meas.unsubscribe(centre);
    channel.unsubscribe(centre);
    for (const auto& [name, s] : out.stats)
        std::cout << name << ": " << s.count << " values, largest difference " << s.worst << "\n";
    return out;
}

// Bounds: the message's step plus RINEX's rounding (code 0.02 m + 0.0005 m, carrier range
// 0.0005 m + 0.0005 cycle, Doppler 0.001 Hz + 0.0005 Hz, C/N0 0.1 dB-Hz + 0.125).
void expectWithinSteps(const Replay& r, int minimumCodes) {
    int codes = 0;
    for (const auto& [name, s] : r.stats) {
        // The carrier bound turns the RINEX rounding into metres: at a wavelength of 0.255 m,
        // 0.0005 cycle is about 0.00013 m, which with the 0.0005 m step makes 0.00063. Names that
        // match no test are C/N0.
        const double bound = name.find(" code") != std::string::npos            ? 0.0205
                             : name.find("carrier range") != std::string::npos ? 0.00065
                             : name.find("Doppler") != std::string::npos       ? 0.0015
                                                                               : 0.23;
        EXPECT_LE(s.worst, bound) << name;
        if (name.find(" code") != std::string::npos)
            codes += s.count;
    }
    // With no statistics the loop above would pass without checking anything, so a minimum number
    // of compared codes is required.
    EXPECT_GE(codes, minimumCodes);
    EXPECT_EQ(r.badRs, 0);
    EXPECT_EQ(r.epochsMissingSatellites, 0);
}

// At least `minimum` codes compared in each family.
void expectCodes(const Replay& r, std::initializer_list<const char*> families, int minimum) {
    for (const char* family : families) {
        const auto s = r.stats.find(std::string(family) + " code");
        // A family that never appeared counts as 0 and so fails.
        EXPECT_GE(s == r.stats.end() ? 0 : s->second.count, minimum) << family;
    }
}

TEST(RawMeasRealLog, FortyTwoSecondLog) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const std::string name = "sbf_mosaic_2020-09-18_all-streams_42s";
    const Replay r = replay(dir + "/sbf/" + name + ".sbf", dir + "/reference/" + name + ".convbin.obs");
    EXPECT_EQ(r.epochs, 42);
    expectWithinSteps(r, 200);
    // BeiDou satellites of this log track one signal each: none has a further one.
    expectCodes(r, {"G 2W", "G 2L", "R 2C", "E 5Q", "E 7Q"}, 35);
    for (int type : {182, 154, 189})
        EXPECT_EQ(r.posted.count(type) ? r.posted.at(type) : 0, 42) << type;
}

TEST(RawMeasRealLog, BaseLogCarriesEverySatelliteAndCountsTheUsedOnes) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    const std::string name = "sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks";
    const Replay r = replay(dir + "/sbf/" + name + ".sbf", dir + "/reference/" + name + ".convbin.obs");
    EXPECT_EQ(r.epochs, 73);
    expectWithinSteps(r, 4000);
    // A single header can't count beyond 31 satellites, so this proves that the log exercises the
    // split into several frames.
    EXPECT_GT(r.mostRsSatellites, 31u) << "epochs beyond one header's satellites";
    expectCodes(r, {"G 2W", "G 2L", "G 5Q", "R 2C", "R 2P", "R 3Q", "E 5Q", "E 8Q", "C 7I", "C 6I"}, 200);
    // The auxiliary antenna's channel states say nothing: 16 or 17 satellites are used.
    ASSERT_FALSE(r.usedPerChannelStatus.empty());
    for (int used : r.usedPerChannelStatus)
        EXPECT_TRUE(used == 16 || used == 17) << used;
}

TEST(RawMeasRealLog, X5SnippetCarriesEverySatellite) {
    ZEK_SHARED_DATA_OR_SKIP(dir);
    // No reference here, so only the structure of the frames and the set of satellites are
    // checked.
    const Replay r = replay(dir + "/sbf/snippets-mosaic-x5/x5_measurements.sbf", "");
    EXPECT_EQ(r.epochs, 1);
    EXPECT_EQ(r.badRs, 0);
    EXPECT_EQ(r.epochsMissingSatellites, 0);
    EXPECT_GT(r.mostRsSatellites, 31u);
}

}  // namespace
