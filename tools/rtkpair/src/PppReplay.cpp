/*
 * Builds an SBF byte stream that replays a recorded data set, with the correction messages a
 * receiver would have been sent along the way. makePppReplay goes through the epochs in time
 * order: navigation records due by then come first, then optional SSR corrections, the
 * measurement, position and status blocks, and last the optional base frames. The corrections are
 * the differences between precise orbits and clocks and the broadcast records already put into the
 * stream, so the navigation step has to precede them. Correction frames are wrapped in SBF blocks
 * and counted for later status blocks, and writePppReplay stores the finished stream.
 */
#include "rtkpair/PppReplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include "BaseRtcm3.h"
#include "Epochs.h"
#include "PppRealData.h"
#include "RoverSbf.h"
#include "gnsssim/Blocks.h"
#include "gnsssim/Rtcm.h"
#include "sbf/Sbf.h"
#include "util/GnssTime.h"

namespace rtkpair {

namespace {

constexpr int kHalfIntervalMs = 2500;  // the stream's reference time: epoch + half the 5 s interval
constexpr unsigned kUraClass = 3, kUraValue = 0;

// RTCM 3 frame built field by field.
class Frame {
  public:
    explicit Frame(int number) { put(static_cast<std::uint64_t>(number), 12); }
    Frame& put(std::uint64_t v, int width) {
        // Each element holds a single bit until finish packs them, so fields of any width up to 64
        // can follow one another without alignment.
        for (int i = width - 1; i >= 0; --i) bits.push_back(static_cast<std::uint8_t>((v >> i) & 1u));
        return *this;
    }
    Frame& putSigned(std::int64_t v, int width) { return put(static_cast<std::uint64_t>(v), width); }
    std::vector<std::uint8_t> finish() const;

  private:
    std::vector<std::uint8_t> bits;
};

unsigned crc24q(const std::uint8_t* p, std::size_t n) {
    unsigned crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Each byte enters at the top of the 24-bit register. The polynomial includes bit 24, so
        // the exclusive or also clears the bit that was shifted out.
        crc ^= static_cast<unsigned>(p[i]) << 16;
        for (int b = 0; b < 8; ++b) {
            crc <<= 1;
            if (crc & 0x1000000) crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

std::vector<std::uint8_t> Frame::finish() const {
    // The payload is rounded up to whole bytes with zero bits at the end; 13 bits take 2 bytes and
    // leave 3 bits of padding.
    std::vector<std::uint8_t> payload((bits.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) payload[i / 8] |= static_cast<std::uint8_t>(bits[i] << (7 - i % 8));
    // After the 0xD3 preamble come six zero bits and a 10-bit length: 300 payload bytes give 0x01
    // and 0x2C. The checksum covers these three bytes as well as the payload, so it is computed
    // only once both are in place.
    std::vector<std::uint8_t> f = {0xD3, static_cast<std::uint8_t>((payload.size() >> 8) & 3),
                                   static_cast<std::uint8_t>(payload.size() & 0xFF)};
    f.insert(f.end(), payload.begin(), payload.end());
    const unsigned crc = crc24q(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc >> 16));
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc));
    return f;
}

// Header of the SSR messages: epoch (GPS s of week), interval index 2 (5 s), last message, [datum],
// IOD SSR, provider, solution, [phase-bias consistency bits].
void header(Frame& f, std::uint32_t epochS, bool datum, bool phase) {
    // Twenty bits hold the seconds of a week, at most 604799. The optional fields sit at fixed
    // places between the others, so the two flags have to match the message type or all later
    // fields shift.
    f.put(epochS, 20).put(2, 4).put(0, 1);
    if (datum) f.put(0, 1);
    f.put(1, 4).put(0, 16).put(0, 4);
    if (phase) f.put(1, 1).put(1, 1);
}

bool fits(double v, double lsb, int bits) {
    // The finite check comes first because llround has no defined result for NaN or infinity. The
    // most negative code is refused too: with 22 bits and a step of 0.0001 m the limit is 2097151
    // steps, about 209.7 m.
    return std::isfinite(v) && std::fabs(std::llround(v / lsb)) < std::ldexp(1.0, bits - 1);
}

// Rounds in the same way as fits, so a value that passed there cannot overflow its field here.
std::int64_t q(double v, double lsb) { return std::llround(v / lsb); }

Vect3d cross(const Vect3d& a, const Vect3d& b) { return a ^ b; }

constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// Azimuth and elevation (deg) of a satellite from a point on the ground, both ECEF.
void lookAngles(const Vect3d& from, const Vect3d& sat, double& azDeg, double& elDeg) {
    Vect3d llh;
    from.xyzllh(llh);
    // Local axes at the point, built from its latitude (llh.x) and longitude (llh.y) in radians.
    // East has no component along the earth's axis, and up x east completes the set with north.
    const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y), std::sin(llh.x));
    const Vect3d east(-std::sin(llh.y), std::cos(llh.y), 0.0);
    const Vect3d north = up ^ east;
    const Vect3d d = sat - from;
    const double range = d.norm2();
    elDeg = std::asin((d * up) / range) * kDegrees;
    azDeg = std::atan2(d * east, d * north) * kDegrees;
    // atan2 returns -180 to 180 degrees; a bearing of -90 becomes 270.
    if (azDeg < 0) azDeg += 360.0;
}

// Broadcast (issue in use at t) and precise states give the correction terms.
bool values(const pppdata::Harness& h, SvEphManager& nav, const std::string& name, const util::DateTime& t, double tod,
            SsrValues& out) {
    const SatSys sys = name[0] == 'E' ? SAT_GALILEO : SAT_GPS;
    const int prn = std::stoi(name.substr(1));
    // Computes the terms at one instant. The time is passed twice, as a date for the broadcast
    // side and as seconds of day for the precise side, and both must name the same moment. The
    // issue used is handed back for the second call.
    auto terms = [&](const util::DateTime& at, double atTod, int iod, int& usedIod, double o[3], double& c0) {
        nav.approximation(at, sys);
        SvPosOut p;
        SvClockOut c;
        // The clock is asked for with the issue the position came from, so that both terms refer
        // to one broadcast record.
        if (nav.svPos(sys, prn, at, p, iod) != kEphOk || nav.svClock(sys, prn, at, c, p.iod) != kEphOk)
            return false;
        Vect3d xp, vp;
        double clk = 0.0;
        if (!h.orbit(name, atTod, xp, vp, clk)) return false;
        const Vect3d r(p.pos[0], p.pos[1], p.pos[2]), v(p.vel[0], p.vel[1], p.vel[2]);
        // Axes from the broadcast state: along the velocity, across the orbital plane, and radial
        // as along x cross. The orbit terms are broadcast minus precise, while the clock term is
        // precise minus broadcast in metres.
        Vect3d ea = v / v.norm2();
        Vect3d ec = cross(r, v);
        ec = ec / ec.norm2();
        const Vect3d er = cross(ea, ec);
        const Vect3d d = r - xp;
        o[0] = d * er;
        o[1] = d * ea;
        o[2] = d * ec;
        c0 = kLight * (clk - c.bias);
        usedIod = p.iod;
        return true;
    };
    double o0[3], o1[3], c0 = 0.0, c1 = 0.0;
    int iod = -1, iod1 = -1;
    // The second point lies 1 s later and is tied to the first one's issue. If the issue changed
    // in between, the jump between two broadcast records would show up as a rate. Nothing is
    // written to out unless both points succeed.
    if (!terms(t, tod, -1, iod, o0, c0) || !terms(t.addSeconds(1.0), tod + 1.0, iod, iod1, o1, c1)) return false;
    out.iod = iod;
    for (int i = 0; i < 3; ++i) {
        out.orbit[i] = o0[i];
        // Over 1 s the difference is already a rate per second: 0.5000 m followed by 0.5002 m
        // gives 0.0002 m/s, or 200 steps of 1e-6.
        out.rate[i] = o1[i] - o0[i];
    }
    out.c0 = c0;
    out.c1 = c1 - c0;
    return true;
}

struct BiasSignal {
    const char* observable;
    int id;
};
// Identifiers the receiver's client keeps: GPS C1C 0, C2W 11; Galileo C1C as E1 C 2, C5Q as E5a
// I+Q 7; phase GPS L1C 0, L2W 11; Galileo L1C as E1 B+C 3, L5Q as E5a I+Q 7.
const BiasSignal kGpsCode[] = {{"C1C", 0}, {"C2W", 11}};
const BiasSignal kGalCode[] = {{"C1C", 2}, {"C5Q", 7}};
const BiasSignal kGpsPhase[] = {{"L1C", 0}, {"L2W", 11}};
const BiasSignal kGalPhase[] = {{"L1C", 3}, {"L5Q", 7}};

std::vector<std::vector<std::uint8_t>> ssrFrames(const pppdata::Harness& h, SvEphManager& nav, std::int64_t epochMs,
                                                 int& satellites) {
    const std::uint32_t tow = static_cast<std::uint32_t>((epochMs % 604800000LL) / 1000);
    // The terms are evaluated in the middle of the interval, while the header carries the epoch
    // itself. Week, second and time of day are all derived from the shifted time, so an epoch just
    // before midnight or the week's end rolls over correctly.
    const std::int64_t refMs = epochMs + kHalfIntervalMs;
    const util::DateTime ref =
        util::GpsWeekSecond(static_cast<int>(refMs / 604800000LL), static_cast<double>(refMs % 604800000LL) / 1000.0)
            .toDateTime();
    const double tod = static_cast<double>(refMs % 86400000LL) / 1000.0;
    std::vector<std::vector<std::uint8_t>> out;
    for (const char sys : {'G', 'E'}) {
        const bool gal = sys == 'E';
        struct Entry {
            int prn;
            SsrValues v;
        };
        std::vector<Entry> entries;
        for (int prn = 1; prn <= (gal ? 36 : 32); ++prn) {
            char name[4];
            std::snprintf(name, sizeof name, "%c%02d", sys, prn);
            SsrValues v;
            if (!values(h, nav, name, ref, tod, v)) continue;
            // The widths and steps here have to agree with those used when the orbit message is
            // written. A satellite with one term out of range is left out entirely, and so gets no
            // URA or bias entry either.
            if (!fits(v.orbit[0], 1e-4, 22) || !fits(v.orbit[1], 4e-4, 20) || !fits(v.orbit[2], 4e-4, 20) ||
                !fits(v.c0, 1e-4, 22) || !fits(v.rate[0], 1e-6, 21) || !fits(v.rate[1], 4e-6, 19) ||
                !fits(v.rate[2], 4e-6, 19) || !fits(v.c1, 1e-6, 21))
                continue;
            entries.push_back({prn, v});
        }
        // A system without satellites sends nothing, not even an empty message.
        if (entries.empty()) continue;
        Frame orbit(gal ? 1243 : 1060);
        header(orbit, tow, true, false);
        orbit.put(entries.size(), 6);
        for (const Entry& e : entries) {
            // The issue of data takes 10 bits for Galileo and 8 for GPS. It tells the receiver
            // which broadcast record the differences belong to.
            orbit.put(static_cast<std::uint64_t>(e.prn), 6).put(static_cast<std::uint64_t>(e.v.iod), gal ? 10 : 8);
            orbit.putSigned(q(e.v.orbit[0], 1e-4), 22).putSigned(q(e.v.orbit[1], 4e-4), 20).putSigned(q(e.v.orbit[2], 4e-4), 20);
            orbit.putSigned(q(e.v.rate[0], 1e-6), 21).putSigned(q(e.v.rate[1], 4e-6), 19).putSigned(q(e.v.rate[2], 4e-6), 19);
            // The last 27 bits are the quadratic clock term, zero because two points yield only an
            // offset and a rate.
            orbit.putSigned(q(e.v.c0, 1e-4), 22).putSigned(q(e.v.c1, 1e-6), 21).putSigned(0, 27);
        }
        satellites += static_cast<int>(entries.size());
        out.push_back(orbit.finish());

        // URA of the same satellites: the precise products' few centimetres (class 3, value 0: 26 mm).
        Frame ura(gal ? 1244 : 1061);
        header(ura, tow, false, false);
        ura.put(entries.size(), 6);
        for (const Entry& e : entries) ura.put(static_cast<std::uint64_t>(e.prn), 6).put(kUraClass, 3).put(kUraValue, 3);
        out.push_back(ura.finish());

        // Biases of the observables the engine reads: -OSB (ns) as metres, the builders add them.
        Frame code(gal ? 1242 : 1059), phase(gal ? 1267 : 1265);
        header(code, tow, false, false);
        header(phase, tow, false, true);
        std::vector<std::pair<int, std::vector<std::pair<int, double>>>> codes, phases;
        for (const Entry& e : entries) {
            char name[4];
            std::snprintf(name, sizeof name, "%c%02d", sys, e.prn);
            const auto b = h.biases.find(name);
            // Satellites without biases are passed over, so the bias messages carry their own
            // satellite counts, which can be smaller than that of the orbit message.
            if (b == h.biases.end()) continue;
            auto collect = [&](const BiasSignal* list, std::size_t n, auto& into) {
                std::vector<std::pair<int, double>> v;
                for (std::size_t i = 0; i < n; ++i) {
                    const auto it = b->second.find(list[i].observable);
                    // A bias of 2 ns becomes -0.5996 m, which is -60 in the code message's steps
                    // of 0.01 m and -5996 in the phase message's steps of 0.0001 m.
                    if (it != b->second.end()) v.push_back({list[i].id, -it->second * kLight * 1e-9});
                }
                if (!v.empty()) into.push_back({e.prn, v});
            };
            collect(gal ? kGalCode : kGpsCode, 2, codes);
            collect(gal ? kGalPhase : kGpsPhase, 2, phases);
        }
        code.put(codes.size(), 6);
        for (const auto& [prn, list] : codes) {
            code.put(static_cast<std::uint64_t>(prn), 6).put(list.size(), 5);
            for (const auto& [id, m] : list) code.put(static_cast<std::uint64_t>(id), 5).putSigned(q(m, 0.01), 14);
        }
        phase.put(phases.size(), 6);
        for (const auto& [prn, list] : phases) {
            // After the number of biases come the yaw angle and yaw rate, both sent as zero.
            phase.put(static_cast<std::uint64_t>(prn), 6).put(list.size(), 5).put(0, 9).putSigned(0, 8);
            // Each phase bias has its signal id, the integer indicator set to 1, a zero wide-lane
            // indicator, a zero discontinuity counter and then the bias itself.
            for (const auto& [id, m] : list)
                phase.put(static_cast<std::uint64_t>(id), 5).put(1, 1).put(0, 2).put(0, 4).putSigned(q(m, 1e-4), 20);
        }
        if (!codes.empty()) out.push_back(code.finish());
        if (!phases.empty()) out.push_back(phase.finish());
    }
    return out;
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

PppReplay makePppReplay(const PppReplaySettings& settings) {
    const std::string& dir = settings.folder;
    // File names are appended directly to the folder, which must therefore end with a path
    // separator.
    if (!std::filesystem::exists(dir + "SEPT078M.21O")) throw std::runtime_error("no SEPT078M.21O in " + dir);
    auto h = std::make_unique<pppdata::Harness>(dir);
    const rinex::NavFile nav = rinex::readNav(dir + "SEPT078M.21P");
    const int leap = nav.leapSeconds > 0 ? nav.leapSeconds : 18;
    std::vector<Epoch> epochs = readEpochs(h->obs);
    // The index k below serves both this list and the harness's singlePoint, so the two must have
    // the same number of epochs.
    if (epochs.empty() || static_cast<int>(epochs.size()) != h->epochs())
        throw std::runtime_error("no observation epochs in " + dir);

    // GPS and Galileo I/NAV records in the order they were sent.
    const std::vector<SentNav> navs =
        navInSendOrder(nav, leap, epochs.front().gpsMs(), epochs.back().gpsMs(), [](const rinex::NavRecord& r) {
            // Bits 0 and 2 of the RINEX data sources mark I/NAV. A record with 517 passes (517 & 5
            // = 5), while an F/NAV record with 258 does not (258 & 5 = 0).
            return r.sys == 'G' || (r.sys == 'E' && (static_cast<int>(r.v[20]) & 0x05) != 0);
        });

    PppReplay out;
    // The station message does not change during the replay, so it is built once and repeated
    // ahead of each epoch's observations.
    const std::vector<std::uint8_t> station =
        gnsssim::rtcm1006(settings.baseStationId, h->truth.x, h->truth.y, h->truth.z, 0.0);
    Counts baseCounts;
    // What the module's correction input has received, for its InputLink (as the RTK pair counts it).
    std::uint32_t corrBytes = 0, corrMessages = 0;
    std::int64_t lastCorrMs = -1;
    // The block is stamped with its arrival time atMs, but the age is later counted from epochMs,
    // the time the corrections describe. For base frames the two differ by the set latency.
    auto echo = [&](std::int64_t epochMs, std::int64_t atMs, const std::vector<std::uint8_t>& frame) {
        append(out.sbf,
               gnsssim::diffCorrInBlock(gnsssim::GpsTime::fromTotalMs(atMs), 2, frame.data(), frame.size()));
        corrBytes += static_cast<std::uint32_t>(frame.size());
        ++corrMessages;
        lastCorrMs = epochMs;
    };
    // The issues the receiver holds: the records sent so far.
    SvEphManager sent(16);
    std::size_t nextNav = 0;
    Fix fix{};
    bool haveFix = false;
    double clockMs = 0.0;
    for (std::size_t k = 0; k < epochs.size(); ++k) {
        Epoch& ep = epochs[k];
        // No QZSS: no store takes its navigation data.
        std::vector<SatObs> kept;
        for (SatObs& s : ep.sats) {
            if (s.sys != 'G' && s.sys != 'E') continue;
            // Doppler do-not-use: the data set's records carry none either.
            for (SignalObs& o : s.signals) o.hasDp = false;
            kept.push_back(std::move(s));
        }
        ep.sats = std::move(kept);
        // The position in the list is kept from epoch to epoch, so each record is handled once;
        // this works only because the list is in send order.
        for (; nextNav < navs.size() && navs[nextNav].ms <= ep.gpsMs(); ++nextNav) {
            const rinex::NavRecord& rec = *navs[nextNav].rec;
            auto block = navBlock(rec, leap, navs[nextNav].ms);
            // A record that yields no block is also kept out of the store below, so no correction
            // can refer to an issue that the stream did not deliver.
            if (block.empty()) continue;
            append(out.sbf, block);
            ++out.navBlocks;
            if (rec.sys == 'E')
                sent.put(rec.prn, rinex::toGal(rec));
            else
                sent.put(rec.prn, rinex::toGps(rec));
        }
        // The period is matched against absolute GPS time, not the start of the data: a period of
        // 5 s selects epochs at 0, 5, 10 s and so on.
        if (settings.withSsr && ep.gpsMs() % (settings.ssrPeriodS * 1000LL) == 0) {
            for (auto& frame : ssrFrames(*h, sent, ep.gpsMs(), out.orbitClockSatellites)) {
                echo(ep.gpsMs(), ep.gpsMs(), frame);
                out.ssrFrames.push_back({ep.gpsMs(), std::move(frame)});
            }
        }
        Vect3d p;
        double clock = 0.0;
        // When no position is found the last one stays in use. Before the first one succeeds, the
        // position blocks are left out and channelStatus gets no angles.
        if (h->singlePoint(static_cast<int>(k), p, clock)) {
            Vect3d llh;
            p.xyzllh(llh);
            fix = Fix{p.x, p.y, p.z, llh.x, llh.y, llh.z, 0};
            clockMs = clock * 1000.0;
            haveFix = true;
        }
        int signals = 0;
        auto meas = measEpoch(ep, signals);
        fix.nrSv = static_cast<std::uint8_t>(std::min<std::size_t>(ep.sats.size(), 255));
        append(out.sbf, gnsssim::gpsUtcBlock(gnsssim::GpsTime::fromTotalMs(ep.gpsMs()), leap));
        append(out.sbf, gpsIon(ep, nav));
        append(out.sbf, meas);
        if (haveFix) {
            auto pvt = pvtCartesian(ep, fix);
            // The single-point receiver clock, ms.
            std::uint64_t u;
            // Copies the bit pattern of the double and stores it low byte first over bytes 60 to
            // 67 of the finished block. That invalidates the block's checksum, so it has to be
            // restored before the block is appended.
            std::memcpy(&u, &clockMs, sizeof u);
            for (int i = 0; i < 8; ++i) pvt[60 + i] = static_cast<std::uint8_t>(u >> (8 * i));
            sbf::restoreCrc(pvt);
            append(out.sbf, pvt);
            append(out.sbf, pvtGeodetic(ep, fix));
            append(out.sbf, posCovCartesian(ep, fix));
            append(out.sbf, posCovGeodetic(ep));
            append(out.sbf, velCovCartesian(ep, fix));
            append(out.sbf, dop(ep, fix.nrSv));
        }
        // Look angles from the precise orbits, seen from the single-point position.
        const Vect3d at(fix.x, fix.y, fix.z);
        const double tod = static_cast<double>(ep.gpsMs() % 86400000LL) / 1000.0;
        append(out.sbf, channelStatus(ep, [&](const SatObs& s, double& az, double& el) {
            char name[4];
            std::snprintf(name, sizeof name, "%c%02d", s.sys, s.prn);
            Vect3d x, v;
            double clk = 0.0;
            // The test for a fix comes first, since the position captured in at is still all zeros
            // until one exists.
            if (!haveFix || !h->orbit(name, tod, x, v, clk)) return false;
            lookAngles(at, x, az, el);
            return true;
        }));
        // Taken after this epoch's SSR frames but before its base frames. With base data alone at
        // 1 s epochs the age is therefore 1 s, and with SSR sent at this epoch it is 0; it also
        // reads 0 before the first correction.
        const std::int64_t ageS = lastCorrMs < 0 ? 0 : (ep.gpsMs() - lastCorrMs) / 1000;
        append(out.sbf, inputLink(ep, corrBytes, corrMessages,
                                  static_cast<std::uint16_t>(std::min<std::int64_t>(ageS, 999))));
        if (settings.withBase) {
            std::vector<std::vector<std::uint8_t>> frames{station};
            // The base observations are the rover's own, already reduced to GPS and Galileo
            // without Dopplers, so both ends describe the same antenna.
            for (auto& f : msm7Frames(ep, settings.baseStationId, leap, baseCounts))
                frames.push_back(std::move(f));
            for (const auto& f : frames)
                echo(ep.gpsMs(), ep.gpsMs() + settings.baseLatencyMs, f);
            // Includes the station message, so an epoch with two MSM7 frames adds 3.
            out.baseFrames += static_cast<int>(frames.size());
        }
        ++out.epochs;
    }
    return out;
}

void writePppReplay(const PppReplay& replay, const std::string& path) {
    const std::filesystem::path p(path);
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    // The data goes to a neighbouring file first and takes the final name only after the write
    // check, so a failed write leaves an existing replay at path as it was. The inner block closes
    // the stream before the rename.
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(replay.sbf.data()), static_cast<std::streamsize>(replay.sbf.size()));
        if (!out) throw std::runtime_error("cannot write " + temp);
    }
    std::filesystem::rename(temp, path);
}

}  // namespace rtkpair
