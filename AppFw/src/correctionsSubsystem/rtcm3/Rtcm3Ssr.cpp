// SSR messages of RTCM 10403.3: orbit, clock, code and phase biases, combined, URA, high-rate
// clock and VTEC ionosphere.
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "correctionsSubsystem/rtcm3/Rtcm3Records.h"
#include "loggers/DebugLogger.h"

namespace {

// Turns the bit fields of one SSR message into a typed record in _ssr and hands it to the client
// together with the system number. Each decoder but the ionosphere one picks its field widths by
// message number through systemOf, reads the header, loops over the satellites, lets ssrAccepted
// judge the result and only then reports. Orbit, code bias and URA messages are reported one by
// one. Clock, high-rate clock, combined and phase bias messages are gathered into a set that stays
// in the shared record between calls until a message says that no more follow, so those records
// must keep their contents from one message to the next.
struct SsrSystem {
    int svType;      // tSvType handed to the client
    int epochBits;   // 17 for GLONASS (seconds of day), else 20
    int satBits;
    int iodBits;
    int iodScale;    // SBAS and BeiDou store the IOD scaled
    // Bits after the IOD kept in the IODCRC field: SBAS sends a 24-bit IODCRC, BeiDou the 8-bit
    // IOD that follows its toe (the scaled toe is what the orbit matching uses as IOD).
    int iodCrcBits;
};

// Order of the message groups: GPS, GLONASS, Galileo, QZSS, SBAS, BeiDou.
constexpr SsrSystem kSystems[6] = {
    {0, 20, 6, 8, 1, 0},  {1, 17, 5, 8, 1, 0}, {3, 20, 6, 10, 1, 0},
    {5, 20, 4, 8, 1, 0},  {2, 20, 6, 9, 16, 24}, {4, 20, 6, 10, 8, 8},
};

// Maps a message number to its row in kSystems. From 1240 on, six numbers belong to each system:
// 1246 gives 2 + 6 / 6 = 3, the QZSS row. Numbers that match no range get the GPS widths.
const SsrSystem& systemOf(int m) {
    if (m >= 1057 && m <= 1062) return kSystems[0];
    if (m >= 1063 && m <= 1068) return kSystems[1];
    if (m >= 1240 && m <= 1263) return kSystems[2 + (m - 1240) / 6];
    // Phase bias has one message number per system, in table order, so the offset is the index:
    // 1267 gives row 2, Galileo.
    if (m >= 1265 && m <= 1270) return kSystems[m - 1265];
    return kSystems[0];
}

// Fields that a message type does not carry keep their zero, for example numSat for the ionosphere
// message.
struct Header {
    std::uint32_t epoch = 0;
    std::uint8_t interval = 0;
    std::uint8_t mmi = 0;
    std::uint8_t datum = 0;
    std::uint8_t iodSsr = 0;
    std::uint16_t provider = 0;
    std::uint8_t solution = 0;
    std::uint8_t dispersive = 0;
    std::uint8_t mw = 0;
    std::uint8_t numSat = 0;
};

// Reads the fields in transmission order, with the flags telling which optional ones are present.
// A wrong flag shifts every field after it. A GPS clock header takes 20 + 4 + 1 + 4 + 16 + 4 + 6 =
// 55 bits here, an orbit header one more for the datum.
Header readHeader(BitReader& r, const SsrSystem& s, bool withDatum, bool phaseBias, bool withSatCount = true) {
    Header h;
    h.epoch = r.read_u(s.epochBits);
    h.interval = static_cast<std::uint8_t>(r.read_u(4));
    h.mmi = static_cast<std::uint8_t>(r.read_u(1));
    if (withDatum) {
        h.datum = static_cast<std::uint8_t>(r.read_u(1));
    }
    h.iodSsr = static_cast<std::uint8_t>(r.read_u(4));
    h.provider = static_cast<std::uint16_t>(r.read_u(16));
    h.solution = static_cast<std::uint8_t>(r.read_u(4));
    if (phaseBias) {
        h.dispersive = static_cast<std::uint8_t>(r.read_u(1));
        h.mw = static_cast<std::uint8_t>(r.read_u(1));
    }
    if (withSatCount) {
        h.numSat = static_cast<std::uint8_t>(r.read_u(6));
    }
    return h;
}

// Leaves out numSat on purpose: the record counts the satellites stored so far, the header those
// of one message. In a decoder that gathers sets this must run after startOrContinueSet, which
// compares the old record fields with the new header; copied earlier, those fields would match
// every time.
void copyCommon(RTCM3_Decoder::SSR_HEADER& rec, const Header& h) {
    rec.epochTime = h.epoch;
    rec.updateInterval = h.interval;
    rec.multipleMessage = h.mmi;
    rec.iodSsr = h.iodSsr;
    rec.providerId = h.provider;
    rec.solutionId = h.solution;
}

void readIod(BitReader& r, const SsrSystem& s, std::uint16_t& iod, std::uint32_t& iodcrc) {
    // The scaled value still fits 16 bits: at most 1023 * 8 = 8184 for BeiDou and 511 * 16 = 8176
    // for SBAS.
    iod = static_cast<std::uint16_t>(r.read_u(s.iodBits) * s.iodScale);
    iodcrc = s.iodCrcBits > 0 ? r.read_u(s.iodCrcBits) : 0;
}

template <class Sat>
void readOrbit(BitReader& r, Sat& o) {
    // The signed 22-bit radial part spans about +-209.7 m in steps of 0.1 mm; along and cross have
    // two bits less but a step four times as large, so they cover the same span. The six fields
    // take 121 bits.
    o.radial = r.read_s(22) * 0.0001;
    o.along = r.read_s(20) * 0.0004;
    o.cross = r.read_s(20) * 0.0004;
    o.dotRadial = r.read_s(21) * 0.000001;
    o.dotAlong = r.read_s(19) * 0.000004;
    o.dotCross = r.read_s(19) * 0.000004;
}

// Serves both the clock and the combined record, which name these fields alike. The three terms
// take 70 bits.
template <class Sat>
void readClock(BitReader& r, Sat& c) {
    c.c0 = r.read_s(22) * 0.0001;
    c.c1 = r.read_s(21) * 0.000001;
    c.c2 = r.read_s(27) * 0.00000002;
}

// Satellite numbers each system's SSR messages can name (QZSS and SBAS as their short ids).
bool satInRange(int svType, int sat) {
    // The cases are client system numbers, not rows of kSystems: Galileo is 3 here but row 2
    // there. The check is needed because the bit fields can hold more than the system has; a 6-bit
    // GPS field can also read as 0 or as 33 to 63.
    switch (svType) {
        case 0: return sat >= 1 && sat <= 32;   // GPS
        case 1: return sat >= 1 && sat <= 24;   // GLONASS slots
        case 2: return sat >= 1 && sat <= 39;   // SBAS, PRN 120 to 158
        case 3: return sat >= 1 && sat <= 36;   // Galileo
        case 4: return sat >= 1 && sat <= 63;   // BeiDou
        case 5: return sat >= 1 && sat <= 10;   // QZSS, PRN 193 to 202
        default: return false;
    }
}

// A set of messages goes on only with a message of the same number, epoch time, IOD SSR, provider
// and solution: anything else (another system's set among them) would deliver its satellites under
// the wrong numbers. Returns true when an open set had to be dropped.
template <class Rec>
bool startOrContinueSet(Rec& rec, const Header& h, int m) {
    if (rec.messageNumber == m && rec.epochTime == h.epoch && rec.iodSsr == h.iodSsr &&
        rec.providerId == h.provider && rec.solutionId == h.solution) {
        return false;
    }
    // Message number 0 marks a record with no open set, as closeSet leaves it, so starting from
    // there is not reported as a drop.
    const bool open = rec.messageNumber != 0;
    rec.numSat = 0;
    rec.runningCount = 0;
    // Only epoch and number are set here; the caller's copyCommon fills in the rest of the header
    // fields.
    rec.epochTime = h.epoch;
    rec.messageNumber = m;
    return open;
}

template <class Rec>
void closeSet(Rec& rec) {
    rec.numSat = 0;
    rec.runningCount = 0;
    rec.epochTime = 0;
    rec.messageNumber = 0;
}

// Ends one message of a set: a message that overran its payload is taken back; the last message
// of a set reports the record and empties it.
template <class Rec, class Report>
void finishSetMessage(Rec& rec, const Header& h, std::uint8_t before, bool ok, Report report) {
    // Taking the count back is enough to undo the message, since the next one overwrites the
    // slots. With 20 satellites before and 12 added, a refusal returns numSat from 32 to 20. The
    // set stays open and is not reported, whatever the message's mmi says.
    if (!ok) {
        rec.numSat = before;
        return;
    }
    rec.runningCount = static_cast<std::uint8_t>(rec.runningCount + h.numSat);
    // A multiple message indicator of 0 means that this was the last message. The report has to
    // come before closeSet, which zeroes the satellite count that the client reads.
    if (h.mmi == 0) {
        report(rec);
        closeSet(rec);
    }
}

}  // namespace

int RTCM3_Decoder::decode_SSR_ORBIT(int m) {
    const SsrSystem& s = systemOf(m);
    startReader();
    SSR_ORBIT_CORR& rec = _ssr->orbit;
    const Header h = readHeader(_reader, s, true, false);
    copyCommon(rec, h);
    rec.datum = h.datum;
    // Each orbit message stands alone, so the count starts over; mmi is passed on in the record
    // but not waited for.
    rec.numSat = 0;
    bool inRange = true;
    for (int i = 0; i < h.numSat && i < kMaxSsrSats; ++i) {
        SSR_ORBIT_SAT& o = rec.sat[rec.numSat++];
        o.sat = static_cast<std::int8_t>(_reader.read_u(s.satBits));
        // One satellite out of range spoils the whole message, but reading goes on to the end so
        // that ssrAccepted can still measure the length.
        inRange = inRange && satInRange(s.svType, o.sat);
        readIod(_reader, s, o.iod, o.iodcrc);
        readOrbit(_reader, o);
    }
    // ssrAccepted stands first so that refusals are counted and logged even when there is no
    // client.
    if (ssrAccepted(m, true, inRange) && _client != nullptr) {
        _client->update_SSR_ORBIT(rec, s.svType);
    }
    return 1;
}

int RTCM3_Decoder::decode_SSR_CLOCK(int m) {
    const SsrSystem& s = systemOf(m);
    startReader();
    SSR_CLOCK_CORR& rec = _ssr->clock;
    const Header h = readHeader(_reader, s, false, false);
    if (startOrContinueSet(rec, h, m)) {
        ssrSetDropped(m);
    }
    copyCommon(rec, h);
    // Taken after startOrContinueSet, which may have emptied the record; this is the count that a
    // refused message falls back to.
    const std::uint8_t before = rec.numSat;
    bool inRange = true;
    int read = 0;
    // Two counters are needed: read runs over this message, numSat over the whole set. When the
    // set reaches its cap, read stays below h.numSat and ssrAccepted is told that not all was
    // read.
    for (; read < h.numSat && rec.numSat < kMaxSsrSats; ++read) {
        SSR_CLOCK_SAT& c = rec.sat[rec.numSat++];
        c.sat = static_cast<std::int8_t>(_reader.read_u(s.satBits));
        inRange = inRange && satInRange(s.svType, c.sat);
        readClock(_reader, c);
    }
    finishSetMessage(rec, h, before, ssrAccepted(m, read == h.numSat, inRange), [&](const auto& r) {
        if (_client != nullptr) {
            _client->update_SSR_CLOCK(r, s.svType);
        }
    });
    return 1;
}

int RTCM3_Decoder::decode_SSR_HIGH_CLOCK(int m) {
    const SsrSystem& s = systemOf(m);
    startReader();
    SSR_HIGH_CLOCK_CORR& rec = _ssr->highClock;
    const Header h = readHeader(_reader, s, false, false);
    if (startOrContinueSet(rec, h, m)) {
        ssrSetDropped(m);
    }
    copyCommon(rec, h);
    const std::uint8_t before = rec.numSat;
    bool inRange = true;
    int read = 0;
    for (; read < h.numSat && rec.numSat < kMaxSsrSats; ++read) {
        SSR_HIGH_CLOCK_SAT& c = rec.sat[rec.numSat++];
        c.sat = static_cast<std::int8_t>(_reader.read_u(s.satBits));
        inRange = inRange && satInRange(s.svType, c.sat);
        c.highRateClock = _reader.read_s(22) * 0.0001;
    }
    // ssrAccepted runs while the arguments are evaluated, before finishSetMessage decides between
    // keeping the satellites and taking them back.
    finishSetMessage(rec, h, before, ssrAccepted(m, read == h.numSat, inRange), [&](const auto& r) {
        if (_client != nullptr) {
            _client->update_SSR_HIGH_CLOCK(r, s.svType);
        }
    });
    return 1;
}

int RTCM3_Decoder::decode_SSR_COMBINED(int m) {
    const SsrSystem& s = systemOf(m);
    startReader();
    SSR_COMBINED_CORR& rec = _ssr->combined;
    const Header h = readHeader(_reader, s, true, false);
    if (startOrContinueSet(rec, h, m)) {
        ssrSetDropped(m);
    }
    copyCommon(rec, h);
    rec.datum = h.datum;
    const std::uint8_t before = rec.numSat;
    bool inRange = true;
    int read = 0;
    for (; read < h.numSat && rec.numSat < kMaxSsrSats; ++read) {
        SSR_COMBINED_SAT& c = rec.sat[rec.numSat++];
        c.sat = static_cast<std::int8_t>(_reader.read_u(s.satBits));
        inRange = inRange && satInRange(s.svType, c.sat);
        // IOD, orbit and clock follow each other without a gap, so the three calls must keep this
        // order. A GPS satellite takes 6 + 8 + 121 + 70 = 205 bits, so at most 39 fit the
        // 1023-byte RTCM 3 payload and larger lists arrive as sets.
        readIod(_reader, s, c.iod, c.iodcrc);
        readOrbit(_reader, c);
        readClock(_reader, c);
    }
    finishSetMessage(rec, h, before, ssrAccepted(m, read == h.numSat, inRange), [&](const auto& r) {
        if (_client != nullptr) {
            _client->update_SSR_COMBINED(r, s.svType);
        }
    });
    return 1;
}

int RTCM3_Decoder::decode_SSR_CODE_BIAS(int m) {
    const SsrSystem& s = systemOf(m);
    startReader();
    SSR_CODE_BIAS& rec = _ssr->codeBias;
    const Header h = readHeader(_reader, s, false, false);
    copyCommon(rec, h);
    // These messages carry no network fields, and the record is reused, so both are set to zero
    // explicitly.
    rec.networkFlag = 0;
    rec.networkId = 0;
    rec.numSat = 0;
    bool inRange = true;
    for (int i = 0; i < h.numSat && i < kMaxSsrSats; ++i) {
        SSR_CODE_BIAS_SAT& b = rec.sat[rec.numSat++];
        b.sat = static_cast<std::uint8_t>(_reader.read_u(s.satBits));
        inRange = inRange && satInRange(s.svType, b.sat);
        b.numBiases = static_cast<std::uint8_t>(_reader.read_u(5));
        // The 5-bit count can reach 31 and the loop has no bound of its own, so the bias array
        // must have room for that many.
        for (int k = 0; k < b.numBiases; ++k) {
            b.bias[k].signal = static_cast<std::uint8_t>(_reader.read_u(5));
            b.bias[k].bias = _reader.read_s(14) * 0.01;
        }
    }
    if (ssrAccepted(m, true, inRange) && _client != nullptr) {
        _client->update_SSR_CODE_BIAS(rec, s.svType);
    }
    return 1;
}

int RTCM3_Decoder::decode_SSR_URA(int m) {
    const SsrSystem& s = systemOf(m);
    startReader();
    SSR_URA& rec = _ssr->ura;
    const Header h = readHeader(_reader, s, false, false);
    copyCommon(rec, h);
    rec.numSat = 0;
    bool inRange = true;
    for (int i = 0; i < h.numSat && i < kMaxSsrSats; ++i) {
        SSR_URA_SAT& u = rec.sat[rec.numSat++];
        u.sat = static_cast<std::uint8_t>(_reader.read_u(s.satBits));
        inRange = inRange && satInRange(s.svType, u.sat);
        // The two 3-bit fields form 3^class * (1 + value / 4) - 1, in millimetres by the standard:
        // class 2, value 4 gives 9 * 2 - 1 = 17.
        const unsigned cls = _reader.read_u(3);
        const unsigned val = _reader.read_u(3);
        // Class 0 value 0 is "undefined" in the standard.
        u.ura = (cls == 0 && val == 0) ? kInvalid : std::pow(3.0, cls) * (1.0 + val / 4.0) - 1.0;
    }
    if (ssrAccepted(m, true, inRange) && _client != nullptr) {
        _client->update_SSR_URA(rec, s.svType);
    }
    return 1;
}

int RTCM3_Decoder::decode_SSR_PHASE_BIAS(int m) {
    const SsrSystem& s = systemOf(m);
    startReader();
    SSR_PHASE_BIAS& rec = _ssr->phaseBias;
    const Header h = readHeader(_reader, s, false, true);
    if (startOrContinueSet(rec, h, m)) {
        ssrSetDropped(m);
    }
    copyCommon(rec, h);
    // The two consistency flags are not compared when a set goes on, so a finished set carries
    // those of its last message.
    rec.dispersiveConsistency = h.dispersive;
    rec.mwConsistency = h.mw;
    rec.networkFlag = 0;
    rec.networkId = 0;
    const std::uint8_t before = rec.numSat;
    bool inRange = true;
    int read = 0;
    for (; read < h.numSat && rec.numSat < kMaxSsrSats; ++read) {
        SSR_PHASE_BIAS_SAT& p = rec.sat[rec.numSat++];
        p.sat = static_cast<std::uint8_t>(_reader.read_u(s.satBits));
        inRange = inRange && satInRange(s.svType, p.sat);
        p.numBiases = static_cast<std::uint8_t>(_reader.read_u(5));
        // The factors are 1/256 and, for the rate, 1/8192, in semicircles by the standard: a raw
        // angle of 128 becomes 0.5, a raw rate of -128 becomes -0.015625. No conversion to radians
        // takes place.
        p.yawAngle = _reader.read_u(9) * 0.00390625;
        p.yawRate = _reader.read_s(8) * 0.0001220703125;
        for (int k = 0; k < p.numBiases; ++k) {
            SSR_PHASE_BIAS_ITEM& b = p.bias[k];
            b.signal = static_cast<std::uint8_t>(_reader.read_u(5));
            b.integerIndicator = static_cast<std::uint8_t>(_reader.read_u(1));
            b.wideLaneIndicator = static_cast<std::uint8_t>(_reader.read_u(2));
            b.discontinuity = static_cast<std::uint8_t>(_reader.read_u(4));
            b.bias = _reader.read_s(20) * 0.0001;
        }
    }
    finishSetMessage(rec, h, before, ssrAccepted(m, read == h.numSat, inRange), [&](const auto& r) {
        if (_client != nullptr) {
            _client->update_SSR_PHASE_BIAS(r, s.svType);
        }
    });
    return 1;
}

namespace {

// Taken once: a lookup by name sets the logger's level and channel again each time.
Poco::Logger& ssrLogger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("RTCM3_Decoder");
    return logger;
}

}  // namespace

// Decides whether a decoded message may reach the client. A reader that ran past its payload fails
// at once, without touching the counters below; these count messages that were readable but do not
// fit their type.
bool RTCM3_Decoder::ssrAccepted(int m, bool allRead, bool inRange) {
    if (!readerOk()) {
        return false;
    }
    // A message of another layout reads as satellites too, but leaves payload unread or names
    // satellites its system does not have. Satellites beyond a set's cap are not read, so their
    // message cannot be measured.
    const std::int64_t position = static_cast<std::int64_t>(_reader.wordIndex) * 32 + _reader.bitOffset;
    // Padding to a whole byte leaves at most 7 bits. A GPS clock message with one satellite has 12
    // + 55 + 76 = 143 bits in 18 bytes, so 1 bit remains and it passes; 8 or more mean an unread
    // byte.
    const bool filled = !allRead || _reader.capacityBits - position < 8;
    if (filled && inRange) {
        return true;
    }
    ++_decodeErrors;
    ++_ssrRefused;
    const auto now = std::chrono::steady_clock::now();
    auto it = _ssrRefusedLogged.find(m);
    // The one-minute limit holds per message number, so a noisy type does not hide the first
    // refusal of another. The logged total covers all numbers.
    if (it == _ssrRefusedLogged.end() || now - it->second >= std::chrono::minutes(1)) {
        _ssrRefusedLogged[m] = now;
        Poco::Logger& log = ssrLogger();
        if (log.warning()) {
            log.warning(fmt::format("RTCM3_Decoder::ssrAccepted: SSR message {} refused ({}), {} refused so far", m,
                                    inRange ? "payload left unread" : "satellite out of range", _ssrRefused));
        }
    }
    return false;
}

void RTCM3_Decoder::ssrSetDropped(int m) {
    ++_ssrSetsDropped;
    // A stream that keeps breaking its sets would log a line per message.
    const auto now = std::chrono::steady_clock::now();
    // The flag marks that a line was logged before. The time alone could not tell, because a
    // steady clock may have started less than a minute ago and the first drop would then pass for
    // a repeat.
    if (_ssrSetDropReported && now - _ssrSetDropLogged < std::chrono::minutes(1))
        return;
    _ssrSetDropReported = true;
    _ssrSetDropLogged = now;
    Poco::Logger& log = ssrLogger();
    if (log.notice()) {
        log.notice(fmt::format("RTCM3_Decoder::ssrSetDropped: unfinished SSR set dropped by message {}, {} dropped so far",
                               m, _ssrSetsDropped));
    }
}

int RTCM3_Decoder::decode_SSR_IONO() {
    startReader();
    SSR_IONO& rec = _ssr->iono;
    // The message belongs to no satellite system; the GPS row only supplies the 20-bit epoch, and
    // there is no satellite count to read.
    const Header h = readHeader(_reader, kSystems[0], false, false, false);
    copyCommon(rec, h);
    rec.quality = _reader.read_u(9) * 0.05;
    // Layers, degree and order are sent less one, so the raw 2 bits 0 to 3 mean 1 to 4 layers.
    rec.numLayers = static_cast<std::uint8_t>(_reader.read_u(2) + 1);
    for (int l = 0; l < rec.numLayers; ++l) {
        SSR_IONO_LAYER& layer = rec.layer[l];
        layer.height = _reader.read_u(8) * 10000.0;
        layer.degree = static_cast<std::uint8_t>(_reader.read_u(4) + 1);
        layer.order = static_cast<std::uint8_t>(_reader.read_u(4) + 1);
        const int n = layer.degree;
        const int mo = layer.order;
        // Terms with m <= min(n, M); an order above the degree adds no terms.
        int cosCount = 0;
        for (int d = 0; d <= n; ++d) {
            cosCount += std::min(d, mo) + 1;
        }
        // The sine terms lack order 0, one term per degree from 0 to n. Degree 3 and order 2 give
        // 1 + 2 + 3 + 3 = 9 cosine and 9 - 4 = 5 sine terms, 14 in all.
        const int total = cosCount + cosCount - (n + 1);
        // The record is reused, so without this the coefficients of an earlier, larger model would
        // remain behind the new ones.
        std::fill(std::begin(layer.coeff), std::end(layer.coeff), 0);
        for (int k = 0; k < total && k < kMaxIonoCoeffs; ++k) {
            // Kept as the raw 16-bit integer; unlike height and quality, no scale is applied here.
            layer.coeff[k] = static_cast<std::int16_t>(_reader.read_s(16));
        }
    }
    // With no satellites to check, only a payload that was too short keeps the record from the
    // client.
    if (readerOk() && _client != nullptr) {
        _client->update_SSR_IONO(rec);
    }
    return 1;
}
