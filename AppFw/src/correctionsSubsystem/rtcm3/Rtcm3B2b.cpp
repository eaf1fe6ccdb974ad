// BeiDou PPP-B2b messages wrapped in RTCM 3 message 4077.
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "correctionsSubsystem/rtcm3/Rtcm3Records.h"

namespace {

constexpr std::uint16_t kProvider = 4077;

// GPS and Galileo records carry seconds of the GPS day; BeiDou and GLONASS the BeiDou epoch.
std::uint32_t epochFor(int system, std::uint32_t bdsEpoch) {
    // BeiDou time is 14 s behind GPS time. The sum wraps at the day, so BeiDou second 86390
    // becomes GPS second 4.
    return (system == SV_GPS || system == SV_GALILEO) ? (bdsEpoch + 14) % 86400 : bdsEpoch;
}

// Linear search in the system's table: GPS code 7 gives 11, BeiDou code 7 gives 6. A code missing
// from the table gives 255, and the bias is stored all the same. Systems without a table keep the
// code as sent.
std::uint8_t biasCode(int system, unsigned code) {
    struct Pair {
        std::uint8_t from, to;
    };
    static constexpr Pair gps[] = {{0, 0}, {1, 2}, {7, 11}, {8, 5}, {12, 15}};
    static constexpr Pair gal[] = {{2, 3}, {1, 2}, {5, 7}, {7, 10}, {11, 17}, {12, 13}};
    static constexpr Pair bds[] = {{0, 0}, {1, 2}, {7, 6}, {5, 8}, {12, 3}};
    auto find = [code](const auto& table) -> std::uint8_t {
        for (const Pair& p : table) {
            if (p.from == code) return p.to;
        }
        return 255;
    };
    switch (system) {
        case SV_GPS:
            return find(gps);
        case SV_GALILEO:
            return find(gal);
        case SV_BEIDOU:
            return find(bds);
        default:
            return static_cast<std::uint8_t>(code);
    }
}

template <class Rec>
void b2bHeader(Rec& rec, std::uint8_t interval, std::uint8_t iodSsr) {
    // Assigning through the base resets the header and leaves the satellite entries; with numSat
    // at 0 their old content does not count. iodSsr comes by value, so readOrbitData can pass the
    // record's own one and it survives the reset.
    static_cast<RTCM3_Decoder::SSR_HEADER&>(rec) = RTCM3_Decoder::SSR_HEADER();
    rec.updateInterval = interval;
    rec.iodSsr = iodSsr;
    rec.providerId = kProvider;
    rec.numSat = 0;
}

// Consecutive blocks of one system fill one record; a change of system reports the group.
template <class Rec, class Report>
class Grouper {
  public:
    // The epoch is copied, so it must be read before the Grouper is built.
    Grouper(Rec& rec, std::uint32_t epoch, Report report) : _rec(rec), _epoch(epoch), _report(report) {}
    // The record's next entry for a block of this system.
    void select(int system) {
        // Must come before sat[numSat] is picked: a change of system reports the old group and
        // puts numSat back to 0. GPS, GPS, Galileo gives one report with two satellites, then one
        // with a single satellite.
        if (system != _system) {
            flush();
            _system = system;
        }
    }
    // An empty group is not reported. Callers flush once after their loop, or the last group would
    // be lost. The epoch is set here because it depends on the group's system.
    void flush() {
        if (_system >= 0 && _rec.numSat > 0) {
            _rec.epochTime = epochFor(_system, _epoch);
            _report(_rec, _system);
        }
        _rec.numSat = 0;
    }

  private:
    Rec& _rec;
    std::uint32_t _epoch;
    Report _report;
    int _system = -1;
};

}  // namespace

const RTCM3_Decoder::B2b_MASK& RTCM3_Decoder::b2bMask() const {
    return _ssr->b2b;
}

// Slots 1 to 63 are BeiDou, 64 to 100 GPS, 101 to 137 Galileo and 138 to 174 GLONASS, so slot 70
// is GPS 7. Slot 0 and slots above 174 give number 0, which callers treat as no satellite.
SV_ID RTCM3_Decoder::satSlot2svId(unsigned slot) const {
    SV_ID id;
    if (slot <= 63) {
        id.system = SV_BEIDOU;
        id.number = static_cast<std::int16_t>(slot);
    } else if (slot <= 100) {
        id.system = SV_GPS;
        id.number = static_cast<std::int16_t>(slot - 63);
    } else if (slot <= 137) {
        id.system = SV_GALILEO;
        id.number = static_cast<std::int16_t>(slot - 100);
    } else if (slot <= 174) {
        id.system = SV_GLONASS;
        id.number = static_cast<std::int16_t>(slot - 137);
    } else {
        id.system = SV_GPS;
        id.number = 0;
    }
    return id;
}

int RTCM3_Decoder::idx2sys(unsigned index) const {
    static constexpr int systems[4] = {SV_BEIDOU, SV_GPS, SV_GALILEO, SV_GLONASS};
    return index < 4 ? systems[index] : -1;
}

// Lists the satellites whose mask bits are set, group by group and from the highest bit down, as
// satellite 1 sits in bit GNSS_NUM_PRN[g] - 1. The first skip set bits are passed over, so skip 23
// starts with the 24th satellite. Returns how many were written, at most max, and 0 when skip
// reaches past the last one.
int RTCM3_Decoder::B2b_mask2sat(const B2b_MASK& mask, int skip, SV_ID* out, unsigned max) const {
    int seen = 0;
    unsigned count = 0;
    for (unsigned g = 0; g < 4 && count < max; ++g) {
        for (int j = 1; j <= GNSS_NUM_PRN[g] && count < max; ++j) {
            if (!(mask.mask[g] >> (GNSS_NUM_PRN[g] - j) & 1u)) continue;
            if (seen++ < skip) continue;
            out[count].system = idx2sys(g);
            out[count].number = static_cast<std::int16_t>(j);
            ++count;
        }
    }
    return static_cast<int>(count);
}

// Reads blocks of 69 bits and reports them grouped by system. The caller has already checked the
// mask and read the epoch. A change of system reports the finished group at once; if the reader
// fails, the group still open is dropped and 0 is returned.
int RTCM3_Decoder::readOrbitData(unsigned blocks, SSR_ORBIT_CORR& rec) {
    b2bHeader(rec, 6, rec.iodSsr);
    rec.datum = 0;
    Grouper group(rec, _ssr->b2bEpoch, [this](const SSR_ORBIT_CORR& r, int system) {
        if (_client != nullptr) _client->update_SSR_ORBIT(r, system);
    });
    for (unsigned b = 0; b < blocks; ++b) {
        const unsigned slot = _reader.read_u(9);
        const unsigned iodn = _reader.read_u(10);
        _reader.read_u(3);
        const int radial = _reader.read_s(15);
        const int along = _reader.read_s(13);
        const int cross = _reader.read_s(13);
        const unsigned ura = _reader.read_u(6);
        const SV_ID sv = satSlot2svId(slot);
        // Slots that name no satellite are read and passed over.
        if (sv.number == 0 || _reader.error) continue;
        group.select(sv.system);
        SSR_ORBIT_SAT& o = rec.sat[rec.numSat];
        o = SSR_ORBIT_SAT();
        o.sat = static_cast<std::int8_t>(sv.number);
        o.iod = static_cast<std::uint16_t>(iodn);
        o.radial = radial * 0.0016;
        o.along = along * 0.0064;
        o.cross = cross * 0.0064;
        // A block without a URA is overwritten by the next one of its group.
        if (ura != 0) ++rec.numSat;
    }
    if (!readerOk()) return 0;
    group.flush();
    return 1;
}

// Takes one 18-bit block per entry of sats, in the same order, since the blocks carry no satellite
// number. Entries with number 0 and the raw values -16383 and -10000 are skipped after reading,
// which keeps the next block aligned.
int RTCM3_Decoder::readClockData(const SV_ID* sats, unsigned count, SSR_CLOCK_CORR& rec) {
    Grouper group(rec, _ssr->b2bEpoch, [this](const SSR_CLOCK_CORR& r, int system) {
        if (_client != nullptr) _client->update_SSR_CLOCK(r, system);
    });
    for (unsigned i = 0; i < count; ++i) {
        _reader.read_u(3);
        const int c0 = _reader.read_s(15);
        if (c0 == -16383 || c0 == -10000 || sats[i].number == 0) continue;
        group.select(sats[i].system);
        SSR_CLOCK_SAT& c = rec.sat[rec.numSat++];
        c = SSR_CLOCK_SAT();
        c.sat = static_cast<std::int8_t>(sats[i].number);
        // The sign is turned round: raw 500 is stored as -0.8.
        c.c0 = -0.0016 * c0;
    }
    if (!readerOk()) return 0;
    group.flush();
    return 1;
}

// Decodes one message by its type: 1 satellite mask, 2 orbits, 3 code biases, 4 clocks, 6 and 7
// clocks and orbits together. Corrections are dropped until a mask with the same iodSsr is stored.
// The result is 1 on every path, also for unknown or rejected messages.
int RTCM3_Decoder::decode_B2b() {
    startReader();
    B2b_MASK& mask = _ssr->b2b;
    const unsigned type = _reader.read_u(6);
    auto accepted = [&](unsigned iodSsr) { return mask.valid && iodSsr == mask.iodSsr; };
    // The epoch is stored even if the message is rejected later. Returns the iodSsr that follows
    // it.
    auto readTime = [&]() {
        _ssr->b2bEpoch = _reader.read_u(17);
        _reader.read_u(4);
        return static_cast<std::uint8_t>(_reader.read_u(2));
    };
    auto orbitPart = [&](unsigned blocks) {
        const std::uint8_t iod = readTime();
        if (!accepted(iod)) return;
        // readOrbitData takes iodSsr from the record, so it has to be set first.
        _ssr->orbit.iodSsr = iod;
        readOrbitData(blocks, _ssr->orbit);
    };
    switch (type) {
        case 1: {
            const std::uint32_t epoch = _reader.read_u(17);
            _reader.read_u(4);
            // Filled apart from the stored mask, so a message cut short leaves the mask in use
            // unchanged.
            B2b_MASK m;
            m.iodSsr = static_cast<std::uint8_t>(_reader.read_u(2));
            m.iodp = static_cast<std::uint8_t>(_reader.read_u(4));
            for (int g = 0; g < 4; ++g) {
                const int n = GNSS_NUM_PRN[g];
                m.mask[g] = static_cast<std::uint64_t>(_reader.read_u(n - 32)) << 32 | _reader.read_u(32);
            }
            if (!readerOk()) return 1;
            m.time = (epoch + 14) % 86400;
            m.valid = 1;
            mask = m;
            break;
        }
        case 2:
            orbitPart(6);
            break;
        case 3: {
            const std::uint8_t iod = readTime();
            const unsigned nsat = _reader.read_u(5);
            if (!accepted(iod) || nsat == 0) break;
            SSR_CODE_BIAS& rec = _ssr->codeBias;
            b2bHeader(rec, 6, iod);
            Grouper group(rec, _ssr->b2bEpoch, [this](const SSR_CODE_BIAS& r, int system) {
                if (_client != nullptr) _client->update_SSR_CODE_BIAS(r, system);
            });
            for (unsigned i = 0; i < nsat; ++i) {
                const SV_ID sv = satSlot2svId(_reader.read_u(9));
                const unsigned nbias = _reader.read_u(4);
                // Biases are read before the satellite is checked, because the bits of an unknown
                // satellite must be consumed too.
                SSR_CODE_BIAS_SAT scratch;
                for (unsigned k = 0; k < nbias; ++k) {
                    scratch.bias[k].signal = biasCode(sv.system, _reader.read_u(4));
                    scratch.bias[k].bias = _reader.read_s(12) * 0.017;
                }
                if (sv.number == 0) continue;
                group.select(sv.system);
                scratch.sat = static_cast<std::uint8_t>(sv.number);
                scratch.numBiases = static_cast<std::uint8_t>(nbias);
                rec.sat[rec.numSat++] = scratch;
            }
            if (readerOk()) group.flush();
            break;
        }
        case 4: {
            const std::uint8_t iod = readTime();
            const unsigned iodp = _reader.read_u(4);
            const unsigned k = _reader.read_u(5);
            SV_ID sats[23];
            // Each part covers 23 satellites of the mask, so part 2 skips 46. Part 11 starts after
            // 253 and takes 2, which ends at 255.
            const int n = B2b_mask2sat(mask, static_cast<int>(k * 23), sats, k == 11 ? 2 : 23);
            if (!accepted(iod) || iodp != mask.iodp || n == 0) break;
            b2bHeader(_ssr->clock, 3, iod);
            readClockData(sats, static_cast<unsigned>(n), _ssr->clock);
            break;
        }
        case 6:
        case 7: {
            const unsigned numC = _reader.read_u(5);
            const unsigned numO = _reader.read_u(3);
            if (numC != 0) {
                const std::uint8_t iod = readTime();
                SV_ID sats[31];
                unsigned listed = 0;
                bool ok = accepted(iod);
                if (type == 6) {
                    const unsigned iodp = _reader.read_u(4);
                    const unsigned start = _reader.read_u(9);
                    // start counts from 1, so 5 skips 4 satellites; 0 lists none and the clock
                    // part is rejected.
                    listed = start == 0 ? 0
                                        : static_cast<unsigned>(B2b_mask2sat(mask, static_cast<int>(start) - 1, sats, numC));
                    ok = ok && iodp == mask.iodp && listed > 0;
                    // Every one of the NumC blocks is read, so the orbit part starts in its place.
                    for (unsigned i = listed; i < numC; ++i) sats[i] = SV_ID{SV_GPS, 0};
                } else {
                    for (unsigned i = 0; i < numC; ++i) {
                        sats[i] = satSlot2svId(_reader.read_u(9));
                        _reader.read_u(3);
                        const int c0 = _reader.read_s(15);
                        _ssr->clock.sat[i].c0 = -0.0016 * c0;
                    }
                }
                if (type == 6) {
                    if (ok) {
                        b2bHeader(_ssr->clock, 3, iod);
                        readClockData(sats, numC, _ssr->clock);
                    } else {
                        // Reads away 3 + 15 bits per block, so the orbit part behind a rejected
                        // clock part is still found.
                        for (unsigned i = 0; i < numC; ++i) _reader.read_u(18);
                    }
                } else if (ok && readerOk()) {
                    SSR_CLOCK_CORR& rec = _ssr->clock;
                    // The loop below resets an entry before filling it, which would wipe a value
                    // parked at the same index, so the values are copied out first.
                    double c0[31];
                    for (unsigned i = 0; i < numC; ++i) c0[i] = rec.sat[i].c0;
                    b2bHeader(rec, 3, iod);
                    Grouper group(rec, _ssr->b2bEpoch, [this](const SSR_CLOCK_CORR& r, int system) {
                        if (_client != nullptr) _client->update_SSR_CLOCK(r, system);
                    });
                    for (unsigned i = 0; i < numC; ++i) {
                        if (sats[i].number == 0) continue;
                        group.select(sats[i].system);
                        SSR_CLOCK_SAT& c = rec.sat[rec.numSat++];
                        c = SSR_CLOCK_SAT();
                        c.sat = static_cast<std::int8_t>(sats[i].number);
                        c.c0 = c0[i];
                    }
                    group.flush();
                }
            }
            if (numO != 0) {
                // The orbit part has its own epoch and iodSsr, so it can be used even when the
                // clock part was rejected.
                orbitPart(numO);
            }
            break;
        }
        default:
            break;
    }
    return 1;
}
