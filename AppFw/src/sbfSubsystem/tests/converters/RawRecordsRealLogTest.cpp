// Replays the 42-second module log into "rX", its status texts and "rD", and compares the rX
// records with convbin's RINEX of the same log.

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
#include "sbfSubsystem/converters/SbfConverterFromMeasEpoch.h"
#include "sbfSubsystem/converters/SbfConverterrD.h"
#include "sbfSubsystem/converters/SbfConverterrX.h"
#include "zekMessages/ZekFrame.h"

namespace rawlogtest {

// An rX signal code of a system: RINEX code and carrier (MHz; GLONASS FDMA: base + k * step).
struct RxSignal {
    // Signal codes are numbered per system, so a lookup needs this letter too: code 1 is "1C" for
    // G but "2I" for C.
    char system;
    unsigned code;
    // Band and attribute without the observation letter; the test puts C, L, D or S in front to
    // find the code, carrier, Doppler or C/N0 value, so "1C" gives "C1C" or "L1C".
    const char* rinex;
    double mhz;
    double step;
};
constexpr RxSignal kRxSignals[] = {
    {'G', 1, "1C", 1575.42, 0},   {'G', 3, "1W", 1575.42, 0},    {'G', 9, "2W", 1227.6, 0},
    {'G', 15, "2L", 1227.6, 0},   {'G', 22, "5Q", 1176.45, 0},   {'G', 29, "1L", 1575.42, 0},
    {'R', 1, "1C", 1602, 0.5625}, {'R', 2, "1P", 1602, 0.5625},  {'R', 8, "2P", 1246, 0.4375},
    {'R', 7, "2C", 1246, 0.4375}, {'R', 13, "3Q", 1202.025, 0},  {'E', 1, "1C", 1575.42, 0},
    {'E', 10, "6C", 1278.75, 0},  {'E', 22, "5Q", 1176.45, 0},   {'E', 14, "7Q", 1207.14, 0},
    {'E', 18, "8Q", 1191.795, 0}, {'C', 1, "2I", 1561.098, 0},   {'C', 13, "7I", 1207.14, 0},
    {'C', 7, "6I", 1268.52, 0},
};

// Copies with memcpy because the packed records put values at unaligned offsets. The bytes are
// taken in host order and the offset is not checked, so the caller must know that o + sizeof(T)
// lies inside the string.
template <class T>
T val(const std::string& f, std::size_t o) {
    T v;
    std::memcpy(&v, f.data() + o, sizeof v);
    return v;
}

TEST(RawRecordsRealLog, RxMatchesRinexAndEveryEpochCarriesAllItsMessages) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const auto bytes = convtest::readBytes(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    const auto rinex = convtest::readRinex(data + "/reference/sbf_mosaic_2020-09-18_all-streams_42s.convbin.obs");
    ASSERT_FALSE(rinex.empty());
    // The singleton outlives a single test, so it gets a fresh value here; otherwise an epoch
    // stored earlier in the same process could reach the converters.
    LastEpochData::getInstance().setMeasEpochData(TOLK::MeasEpochConvertedData(0));
    convtest::ZekCentre zek;
    auto centre = std::make_shared<zek::NotificationCenter>();
    // The measurement converter first, as in the converter list: it records the epoch's satellites.
    SbfConverterFromMeasEpoch meas;
    SbfConverterrX rx;
    SbfConverterrD rd;
    meas.subscribe(centre);
    rx.subscribe(centre);
    rd.subscribe(centre);
    // Blocks are posted in log order, so within an epoch the converters see them as the module
    // wrote them. A piece without a readable id counts as number 0 and falls through to the
    // default.
    for (const auto& piece : sbf::splitStream(bytes)) {
        if (!piece.isBlock)
            continue;
        switch (sbf::blockNumber(sbf::BlockView(piece.bytes).id().value_or(0))) {
            case 4027: centre->postNotification(convtest::notify<SbfNotificationMeasEpoch>(piece.bytes)); break;
            case 4006: centre->postNotification(convtest::notify<SbfNotificationPvtCartesian>(piece.bytes)); break;
            case 4013: centre->postNotification(convtest::notify<SbfNotificationChannelStatus>(piece.bytes)); break;
            default: break;
        }
    }
    meas.unsubscribe(centre);
    rx.unsubscribe(centre);
    rd.unsubscribe(centre);

    std::map<int, int> posted;
    std::map<std::string, convtest::Stat> stats;
    int badFrames = 0, gsWithSatellites = 0;
    for (const auto& n : zek.take()) {
        const int type = n->getType();
        ++posted[type];
        const std::string f = n->getMessage();
        // A count field of 00 means the GPS text lists no satellites; counting the others shows
        // that the texts carry content and are not merely posted.
        if (type == 188 && f.find(",GPSVST,00,") == std::string::npos)
            ++gsWithSatellites;
        if (type != 270 && type != 265)
            continue;
        const std::size_t l = std::stoul(f.substr(2, 3), nullptr, 16);
        // The hex length l counts the body and the two checksum bytes, but not the 5-character
        // header or the final newline, hence l + 6 in total and a checksum at l + 3. The size is
        // compared first, so the checksum read stays inside the string.
        if (f.size() != l + 6 ||
            val<std::uint16_t>(f, l + 3) != TOLK::tolkChecksum16(reinterpret_cast<const unsigned char*>(f.data()),
                                                                  static_cast<int>(l + 3))) {
            ++badFrames;
            continue;
        }
        if (type != 270)
            continue;
        // The top bit is not part of the time and is masked off. The modulo turns the rest into
        // milliseconds of the day, the key of the RINEX map: 90061000 becomes 3661000, which is
        // 01:01:01.
        const std::int64_t tod = (val<std::uint32_t>(f, 5) & 0x7FFFFFFFu) % 86400000;
        const auto epoch = rinex.find(tod);
        const unsigned count = val<std::uint16_t>(f, 9) & 0x3F;
        // Satellites start after the 5-character header and 22 bytes of fixed fields. Each has a
        // 10-byte head followed by 14 bytes per signal, so an offset is only known by walking
        // through everything before it.
        std::size_t o = 5 + 22;
        for (unsigned s = 0; s < count; ++s) {
            const double code0 = val<std::uint32_t>(f, o) * 0.02;
            const unsigned svSys = val<std::uint16_t>(f, o + 4);
            const unsigned signals = (val<std::uint16_t>(f, o + 6) & 0xF) + 1;
            const unsigned sysCode = svSys >> 10 & 0x1F;
            char sys = 0;
            int prn = 0, k = 0;
            // Bits 10 to 14 select the system. GLONASS also packs its frequency channel into bits
            // 6 to 9 with an offset of 8, so a stored 4 means k = -4. For an unlisted system prn
            // stays 0, which turns the comparison off but not the walk.
            switch (sysCode) {
                case 1: sys = 'G'; prn = svSys & 0x1FF; break;
                case 2: sys = 'R'; prn = svSys & 0x3F; k = static_cast<int>(svSys >> 6 & 0xF) - 8; break;
                case 4: sys = 'E'; prn = svSys & 0x1FF; break;
                case 5: sys = 'C'; prn = svSys & 0x1FF; break;
                default: break;
            }
            char name[8];
            std::snprintf(name, sizeof name, "%c%02d", sys ? sys : '?', prn);
            // Stays null when the epoch or the satellite is absent from the RINEX file; the
            // signals are then stepped over without being compared.
            const std::map<std::string, double>* values = nullptr;
            if (epoch != rinex.end() && prn != 0)
                if (const auto it = epoch->second.find(name); it != epoch->second.end())
                    values = &it->second;
            o += 10;
            // The step of 14 bytes sits in the loop header so that each continue below still moves
            // on to the next signal; otherwise the following satellites would be read from wrong
            // offsets.
            for (unsigned j = 0; j < signals; ++j, o += 14) {
                if (!values)
                    continue;
                const unsigned id = val<std::uint32_t>(f, o + 2) >> 7 & 0x1F;
                const RxSignal* sig = nullptr;
                for (const auto& c : kRxSignals)
                    if (c.system == sys && c.code == id)
                        sig = &c;
                if (!sig)
                    continue;
                const std::string family = std::string(1, sys) + " " + sig->rinex;
                const std::int16_t del = val<std::int16_t>(f, o);
                // The first signal defines the reference pseudorange. The others store a signed
                // difference to it in steps of 0.02 m, so del = -150 means 3 m shorter, and 0x7FFF
                // marks a missing difference.
                const double code = j == 0 ? code0 : code0 + del * 0.02;
                if (const auto c = values->find(std::string("C") + sig->rinex);
                    c != values->end() && (j == 0 || del != 0x7FFF))
                    stats[family + (j == 0 ? " reference code" : " code")].add(code - c->second);
                const std::uint32_t w1 = val<std::uint32_t>(f, o + 2);
                // The upper 20 bits are a signed carrier offset. Shifting the value as signed
                // keeps its sign, while the test for the missing marker 0x80000 shifts the
                // unsigned word to compare the raw pattern.
                const std::int32_t p = static_cast<std::int32_t>(w1) >> 12;
                // RINEX gives the carrier in cycles and the record in metres relative to the
                // reference code, so the wavelength is needed. For GLONASS it depends on the
                // channel: "1C" with k = -4 lies at 1602 - 4 * 0.5625 = 1599.75 MHz.
                const double lambda = 299792458.0 / ((sig->mhz + k * sig->step) * 1e6);
                if (const auto l = values->find(std::string("L") + sig->rinex);
                    l != values->end() && (w1 >> 12) != 0x80000)
                    stats[family + " carrier"].add(code0 + p * 0.0005 - l->second * lambda);
                // The Doppler takes the upper 25 bits, and the signed read keeps its sign through
                // the shift. 16777215, the largest positive 25-bit value, marks it as missing.
                const std::int32_t w2 = val<std::int32_t>(f, o + 10) >> 7;
                if (const auto d = values->find(std::string("D") + sig->rinex); d != values->end() && w2 != 16777215)
                    stats[family + " Doppler"].add(-w2 * 0.001 - d->second);  // opposite sign
                // Whole dB-Hz come from the low 6 bits of w1, sixteenths from the top 4 bits of
                // the next word: 44 and 8 give 44.5.
                const double cn0 = (w1 & 0x3F) + (val<std::uint16_t>(f, o + 6) >> 12) / 16.0;
                if (const auto sn = values->find(std::string("S") + sig->rinex); sn != values->end())
                    stats[family + " C/N0"].add(cn0 - sn->second * 250);  // convbin divides by 250
            }
        }
        // The 3 bytes left over are the checksum and the newline. Any wrong signal count or step
        // size would show up here.
        EXPECT_EQ(o + 3, f.size()) << "the record walks to its end";
    }

    EXPECT_EQ(badFrames, 0);
    // A type that was never posted is created with 0 by operator[] and so fails too.
    for (int type : {270, 250, 219, 198, 161, 188, 205, 192})
        EXPECT_EQ(posted[type], 42) << type;
    EXPECT_EQ(posted[265], 42);
    EXPECT_EQ(gsWithSatellites, 42);
    int referenceCodes = 0, otherCodes = 0;
    for (const auto& [family, s] : stats) {
        std::cout << family << ": " << s.count << " values, worst " << s.worst << "\n";
        // Each bound is one step of the record plus half of RINEX's last decimal: 0.02 + 0.0005 m
        // here. Other codes add a second 0.02 step for their difference, the carrier has 0.0005 m
        // plus about 0.00013 m for half a thousandth of a cycle, and C/N0 has 1/16 plus 0.125, the
        // half digit times 250.
        double bound = 0.0205;
        if (family.find(" code") != std::string::npos && family.find("reference") == std::string::npos)
            bound = 0.0405;
        else if (family.find("carrier") != std::string::npos)
            bound = 0.00065;
        else if (family.find("Doppler") != std::string::npos)
            bound = 0.0015;
        else if (family.find("C/N0") != std::string::npos)
            bound = 0.0625 + 0.13;
        EXPECT_LE(s.worst, bound) << family;
        // "reference code" also contains " code", so it has to be tested first.
        if (family.find("reference code") != std::string::npos)
            referenceCodes += s.count;
        else if (family.find(" code") != std::string::npos)
            otherCodes += s.count;
    }
    // Signals without a match are skipped silently, so these floors keep the test from passing
    // with hardly anything compared.
    EXPECT_GE(referenceCodes, 650);  // 695 here
    EXPECT_GE(otherCodes, 330);  // 349 here
}

}  // namespace rawlogtest
