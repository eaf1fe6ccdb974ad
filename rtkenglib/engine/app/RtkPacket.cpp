/*
 * Builds tagged binary packets of receiver epochs, engine settings and aiding data, and writes
 * them to a debug file. Values go through the stream operators into one fixed image, low byte
 * first, and build seals that image with its length and CRC before writeToDevice sends it. The
 * fillData overloads define the layout by order alone: optional parts follow a flag or state, and
 * no field carries a name. A payload that grows too large is replaced by a short failure packet
 * instead of being cut.
 */
#include "app/RtkPacket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <Poco/Logger.h>

#include "platform/OpenFile.h"
#include "platform/StartFile.h"

namespace {

// Remainders of the 256 byte values for the CRC-16 polynomial 0x1021, highest bit first. For b = 1
// the value starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth gives t[1] =
// 0x1021.
struct CrcTable {
    uint16_t t[256];
    CrcTable() {
        for (unsigned b = 0; b < 256; ++b) {
            uint16_t crc = static_cast<uint16_t>(b << 8);
            for (int i = 0; i < 8; ++i)
                crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
            t[b] = crc;
        }
    }
};
const CrcTable kCrc;

// Shifting makes the byte order independent of the machine: 0x1234 in two bytes is written as 34
// 12.
void putLe(uint8_t* p, uint64_t v, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Starts from 0 with no final inversion, the variant known as CRC-16/XMODEM; the text "123456789"
// gives 0x31C3. A reader has to use the same start value.
uint16_t RtkPacket::crc16(const unsigned char* data, unsigned n) {
    uint16_t crc = 0;
    for (unsigned i = 0; i < n; ++i)
        crc = static_cast<uint16_t>(kCrc.t[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
    return crc;
}

// Leaves a complete, empty packet with a placeholder tag and version 0. This is also what ends an
// overflow, since the write methods do not reset that flag.
void RtkPacket::clear() {
    std::memcpy(image, "XXXX", 4);
    len = 0;
    putLe(image + 8, 0, 2);
    overflow = false;
    dirty = true;
    endPacket();
}

// A tag shorter than four characters is filled with zero bytes and a longer one is cut: "AB"
// becomes 41 42 00 00.
void RtkPacket::setTag(const char* tag) {
    const std::size_t n = std::strlen(tag);
    for (unsigned i = 0; i < 4; ++i)
        image[i] = static_cast<uint8_t>(i < n ? tag[i] : 0);
    dirty = true;
}

void RtkPacket::setVersion(unsigned short version) {
    putLe(image + 8, version, 2);
    dirty = true;
}

void RtkPacket::write(const void* data, unsigned n) {
    if (n == 0 || overflow)
        return;
    // A block that does not fit is dropped whole, and from then on later writes are ignored too,
    // even small ones that would fit. Otherwise the packet would have a hole in the middle that a
    // reader could not notice.
    if (len + n > kMaxPayload) {
        overflow = true;
        return;
    }
    std::memcpy(image + kHeader + len, data, n);
    len += n;
    dirty = true;
}

// Appends the low `bytes` bytes of the value, under the same overflow rule as write. Returning the
// packet in either case lets a chain of << run on without checks; the overflow shows up in build.
RtkPacket& RtkPacket::put(uint64_t value, unsigned bytes) {
    if (overflow)
        return *this;
    if (len + bytes > kMaxPayload) {
        overflow = true;
        return *this;
    }
    putLe(image + kHeader + len, value, bytes);
    len += bytes;
    dirty = true;
    return *this;
}

RtkPacket& RtkPacket::operator<<(float v) {
    uint32_t bits;
    // Copies the bit pattern, so the value arrives exactly, without rounding or conversion to an
    // integer.
    std::memcpy(&bits, &v, 4);
    return put(bits, 4);
}

RtkPacket& RtkPacket::operator<<(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return put(bits, 8);
}

RtkPacket& RtkPacket::operator<<(const char* text) {
    // The count has one byte, so the length is taken modulo 256 and the same number of characters
    // follows: a text of 300 characters is written as 44 and its first 44 characters.
    const unsigned n = static_cast<unsigned>(std::strlen(text)) % 256;
    put(n, 1);
    write(text, n);
    return *this;
}

void RtkPacket::endPacket() {
    // The length field holds the payload plus 4, so 13 payload bytes give 17. It must be written
    // before the CRC, which covers the header as well as the payload and is placed right behind
    // them.
    putLe(image + 4, len + 4, 4);
    putLe(image + kHeader + len, crc16(image, kHeader + len), 2);
}

// Must run before the image is sent, because the write methods leave the length and CRC outdated.
// It does no work when nothing has changed since the last call.
void RtkPacket::build() {
    if (overflow) {
        // The tag is saved before "FAIL" replaces it, then put behind the nine characters of
        // "overflow ", which makes 13 payload bytes. The reader thus learns which kind of packet
        // was lost.
        char tag[4];
        std::memcpy(tag, image, 4);
        std::memcpy(image, "FAIL", 4);
        std::memcpy(image + kHeader, "overflow ", 9);
        std::memcpy(image + kHeader + 9, tag, 4);
        len = 13;
        endPacket();
    } else if (dirty) {
        endPacket();
    }
    dirty = false;
}

// ---- payloads ----

namespace {

// Selects the one-byte form for a wider value; just the low eight bits survive, so -1 becomes 255.
uint8_t u8(int v) {
    return static_cast<uint8_t>(v);
}

// Satellite lists by system code, in the order of the packet.
struct CodeList {
    // Entries past `count` are zero, and 0 is itself a code of the third list, so a search must
    // stop at `count`.
    uint8_t codes[5];
    int count;
};
// The codes 0 to 11 appear once each, so a satellite falls into a single list. One with another
// code is left out of both the lists and the observation blocks. The index here is the case number
// in the switch of the RecState overload.
const CodeList kLists[8] = {
    {{5}, 1}, {{6}, 1}, {{0, 1, 2, 3, 9}, 5}, {{4}, 1}, {{7}, 1}, {{8}, 1}, {{10}, 1}, {{11}, 1},
};

bool inList(const CodeList& l, uint8_t code) {
    for (int i = 0; i < l.count; ++i)
        if (l.codes[i] == code)
            return true;
    return false;
}

}  // namespace

// Writes one satellite's observations without its number or system; the reader gets those from the
// lists sent earlier. An invalid satellite takes just its flag.
void RtkPacketsOutputDevice::fillData(RtkPacket& p, const SatObsState& s) {
    p << s.valid;
    if (!s.valid)
        return;
    for (int k = 0; k < rtkstate::kSlots; ++k) {
        // The state goes out even when the value does not, since it tells the reader whether a
        // value follows. This first field is sent for a non-zero state, while the others need
        // kValid.
        p << s.ttState[k];
        if (s.ttState[k] != 0)
            p << static_cast<unsigned>(s.tt[k]);
        p << s.prState[k];
        if (s.prState[k] == rtkstate::kValid)
            p << s.pr[k];
        p << s.phState[k];
        if (s.phState[k] == rtkstate::kValid)
            p << s.ph[k];
        p << s.snState[k];
        if (s.snState[k] == rtkstate::kValid)
            p << s.sn[k];
        p << s.bnState[k];
        if (s.bnState[k] == rtkstate::kValid)
            p << s.bn[k] << static_cast<int>(s.bnc[k]);
        p << s.dpState[k];
        if (s.dpState[k] == rtkstate::kValid)
            p << s.dp[k];
        p << s.fgState[k];
        if (s.fgState[k] == rtkstate::kValid)
            p << static_cast<unsigned short>(s.fg[k]);
    }
    p << s.svPosValid;
    if (s.svPosValid) {
        for (int i = 0; i < 3; ++i)
            p << s.svPos[i];
        for (int i = 0; i < 3; ++i)
            p << s.svVel[i];
        p << static_cast<int>(s.iod) << s.dtsv << s.ddtsv << s.precise;
    }
    p << s.auxFValid;
    if (s.auxFValid)
        for (int i = 0; i < 4; ++i)
            p << s.auxF[i];
    p << s.isValue;
}

// Writes the epoch's date, the satellite lists, the observations and then the station data.
// Without data, the flag is the whole content. The frequency count comes first because the antenna
// tables further down depend on it.
void RtkPacketsOutputDevice::fillData(RtkPacket& p, const RecState& r) {
    p << r.hasData;
    if (!r.hasData)
        return;
    p << u8(NRealFreq) << static_cast<int>(r.year) << u8(r.month) << u8(r.day) << static_cast<int>(r.msOfDay);
    // Limits the count to the size of the satellite array, whatever the record says.
    const int n = r.numSat < rtkstate::kMaxSat ? r.numSat : rtkstate::kMaxSat;
    for (int l = 0; l < 8; ++l) {
        uint8_t count = 0;
        // Uses the same test as the loops that write the entries. The two must stay alike, or the
        // count would not match what follows.
        for (int i = 0; i < n; ++i)
            count += r.sat[i].valid && inList(kLists[l], r.sat[i].system);
        p << count;
        for (int i = 0; i < n; ++i) {
            const SatObsState& s = r.sat[i];
            if (!s.valid || !inList(kLists[l], s.system))
                continue;
            const int sv = s.sv;
            switch (l) {
                case 0:
                case 5:
                    p << u8(sv);
                    break;
                case 1:
                    // The frequency number is looked up by slot, counted from 1; a satellite
                    // number outside the table sends 0 instead of reading past it.
                    p << u8(sv)
                      << static_cast<signed char>(sv >= 1 && sv <= rtkstate::kGlnSlots ? r.glnFreqNum[sv - 1]
                                                                                       : 0);
                    break;
                case 2:
                    // Five system codes share this list, so the code is sent along with the
                    // number.
                    p << u8(RecState::getGpsSV(sv)) << s.system;
                    break;
                case 3:
                case 6:
                    p << u8(RecState::getGpsSV(sv));
                    break;
                case 4: {
                    // The same range rule holds for these two tables: a number outside them sends
                    // 0 and false, so the entry keeps its size.
                    const bool in = sv >= 1 && sv <= rtkstate::kBdsPrns;
                    p << u8(sv) << static_cast<signed char>(in ? r.bdsB2Choice[sv - 1] : 0)
                      << (in ? r.bdsPhase3[sv - 1] : false);
                    break;
                }
                default:
                    p << static_cast<unsigned short>(RecState::getGpsSV(sv));
                    break;
            }
        }
    }
    // A second pass in the same order as the lists, by list and then by index. The reader matches
    // the blocks to the satellites by this order, so both passes must change together.
    for (int l = 0; l < 8; ++l)
        for (int i = 0; i < n; ++i)
            if (r.sat[i].valid && inList(kLists[l], r.sat[i].system))
                fillData(p, r.sat[i]);
    p << r.pos.posValid;
    if (r.pos.posValid)
        p << static_cast<int>(r.pos.solTime) << r.pos.xyz.x << r.pos.xyz.y << r.pos.xyz.z << r.pos.posType
          << r.pos.seeded << r.pos.posWeight;
    p << r.iono.valid;
    if (r.iono.valid) {
        p << static_cast<unsigned>(r.iono.tot) << static_cast<unsigned>(r.iono.wn);
        for (float a : r.iono.alpha)
            p << a;
        for (float b : r.iono.beta)
            p << b;
    }
    p << r.dynamics;
    // Sends the offsets of all frequencies first and then the tables of 19 values per frequency,
    // not the two together for one frequency.
    for (int b = 0; b < NRealFreq; ++b)
        for (int i = 0; i < 3; ++i)
            p << r.antenna.pco[b][i];
    for (int b = 0; b < NRealFreq; ++b)
        for (int i = 0; i < 19; ++i)
            p << r.antenna.pcv[b][i];
    p << r.antennaHeight << static_cast<int>(r.extTime) << r.measType
      << static_cast<signed char>(r.leapSeconds) << u8(r.developer) << r.posShift
      << static_cast<short>(r.refStationId) << static_cast<short>(r.physStationId) << r.galAligned
      << r.bdsAligned << r.e5Choice << r.e5Slot1Mark << r.e5Slot3Mark;
    // Two nested flags: the vector follows the first, and its sigma follows the second, so the
    // sigma cannot appear without the vector.
    p << r.auxVecValid;
    if (r.auxVecValid) {
        p << r.auxVec[0] << r.auxVec[1] << r.auxVec[2] << r.auxSigmaValid;
        if (r.auxSigmaValid)
            p << r.auxSigma;
    }
}

// Writes the settings as one long run of values. The order and the type of each value are the
// format, so adding, moving or retyping a field here shifts the rest for the reader.
void RtkPacketsOutputDevice::fillData(RtkPacket& p, const EngineParams& e) {
    p << u8(NRealFreq);
    for (int s = 0; s < 4; ++s)
        p << u8(1);
    for (int s = 0; s < 4; ++s) {
        // Three systems have their own switch; the fourth row takes the group setting in its
        // place, which keeps the four rows the same shape.
        p << (s < 3 ? e.sysEnable[s] : e.allSysGroup);
        for (int k = 0; k < EngineParams::kSlots; ++k)
            p << e.measures[s][k] << e.minSnr[s][k] << e.codeSigma[s][k] << e.phaseSigmaFactor[s][k]
              << e.slotFlags[s][k];
        p << e.lockTimeDefaultSec[s];
    }
    p << e.elm << e.pdopLimit << u8(e.confidence) << e.afLevel << e.hard << e.engineIntPairA[0]
      << e.engineIntN << e.engineRealA << e.extraLowValue << e.weightMode << u8(e.dynamic) << e.snrSet
      << e.wideLane << e.extraLane << e.narrowLane << e.ionoFree << e.ifr << e.resetAll
      << e.resetAmbiguityMemory << e.resetBiases << e.noLastFix << e.usePreambleInfo << e.message
      << e.lastFixKnown;
    for (int v : e.engineInts)  // three 8-byte values on the wire, the same bytes
        p << v;
    // The halves of some pairs are sent apart: engineIntPairA[0] went out above and [1] follows
    // here, while engineIntPairC[1] comes before its [0] further down. The two-byte words are
    // split with the low byte first, so 0x1234 goes as 34 and 12.
    p << e.l1Forced << e.engineFlagP << e.engineFlagN << e.engineRealH << e.velocityOutput << e.engineIntD
      << e.engineAngleA << e.engineAngleB << e.maxPeriodWithoutLevelSec << e.maxPeriodWithoutFixSec
      << e.engineTimeE << e.fullUpdateAgeSec << e.engineTimeA << e.experiod << e.engineIntB << e.seedId
      << e.icbCheck << u8(e.posMode) << u8(e.engineIntF) << 3 << e.resetRequest << e.textr << e.maxBaseline
      << e.fixPos << e.pen << e.resolutionPeriodSec << e.sysGroupOff << e.vrs << e.minSat << e.engineIntA
      << e.codeErrorScale << e.phaseSigma << e.engineIntPairB[0] << e.engineIntPairB[1]
      << e.roverMeteoDefault[0] << e.roverMeteoDefault[1] << e.roverMeteoDefault[2] << e.engineSelectA
      << e.engineSelectB << e.cmult << e.engineIntPairA[1] << e.engineFlagT << e.engineIntK
      << e.extraFloatPass << e.engineIntL << e.maxNrtkResidualMm << e.engineFlagG << e.engineAngleC
      << u8(e.engineWordA & 0xFF) << u8(e.engineWordA >> 8) << e.engineFlagH << e.wlrange << e.gdeReset
      << e.engineFlagR << e.engineRealI << e.distMode << e.distFixed << e.distValue << e.distError
      << e.distCycles << e.resetScintillation << e.engineIntPairC[1] << e.engineIntG << e.useObsField
      << e.dualFreqWatch << u8(e.l1ReferenceMode & 0xFF) << u8(e.l1ReferenceMode >> 8) << e.useFilterSA
      << e.distReset << e.circleMode;
    const RtkCircle& c = e.circle;
    // An unset circle takes a single flag, and the settings that follow move up accordingly.
    p << static_cast<bool>(c.set);
    if (c.set) {
        for (const auto& row : c.axes)
            for (double v : row)
                p << v;
        for (double v : c.centre)
            p << v;
        p << c.radius << static_cast<int>(c.pointCount) << c.quality[0] << c.quality[1] << u8(c.state)
          << c.lastAngle << c.angleSpread << static_cast<int>(c.lastIndex) << u8(c.mode);
    }
    p << e.testMode << e.residualCorrections << e.engineIntM << e.residualMinDistance << u8(e.e5Mode)
      << e.iflag << e.engineRealJ << e.engineIntPairC[0] << e.engineRealE << e.engineRealF << e.gfc
      << e.useDpcIncrements << e.egf << e.ici << e.engineFlagK << e.engineFlagE << e.engineIntI
      << e.engineFlagZ << e.b2Mode << e.ftB2a << e.ftB2b << e.ftB2i << e.steadyPos << e.steadyExtrap
      << e.engineFlagY << e.srp << e.sec << e.hardamp << e.ampreset << e.resolveQzss << e.engineFlagC
      << e.engineRealB << e.engineFlagB << e.separateMode << e.scaleRms;
    for (double f : e.fixLevelRmsFactor)
        p << f;
    p << e.compareCreditMax << e.engineIntC << e.baselineScale << e.engineFlagD << e.engineRealC
      << e.engineRealD << e.holdTolerance << e.degFreedom << e.dgpsRefMode << e.dgpsRefError << e.dgpsRefTime
      << e.engineFlagQ << e.engineFlagAA << e.engineFlagW;
}

namespace {

// Writes no entry count, as the caller passes a fixed number that the reader has to know too. An
// absent block is one flag, and an entry with a clear flag sends no values.
void fillBlock(RtkPacket& p, uint8_t present, int32_t value, const CpdAux2::Entry* entries, int n) {
    p << static_cast<bool>(present);
    if (!present)
        return;
    p << static_cast<int>(value);
    for (int i = 0; i < n; ++i) {
        p << static_cast<bool>(entries[i].flag);
        if (entries[i].flag)
            p << entries[i].first << entries[i].second;
    }
}

}  // namespace

void RtkPacketsOutputDevice::fillData(RtkPacket& p, const CpdAux2& a) {
    fillBlock(p, a.firstPresent, a.firstValue, a.firstBlock, CpdAux2::kFirstEntries);
    fillBlock(p, a.secondPresent, a.secondValue, a.secondBlock, CpdAux2::kSecondEntries);
}

void RtkPacketsOutputDevice::fillData(RtkPacket& p, const ExternPosData& x) {
    p << static_cast<bool>(x.fixed);
    if (!x.fixed)
        return;
    const Matrix3& m = x.covariance;
    // An empty matrix is sent as a single 0. Otherwise a 1, the two dimensions and the elements
    // follow, row by row.
    if (m.nRow == 0 || m.nCol == 0) {
        p << u8(0);
    } else {
        p << u8(1) << m.nRow << m.nCol;
        for (int r = 0; r < m.nRow; ++r)
            for (int c = 0; c < m.nCol; ++c)
                p << m(r, c);
    }
    p << x.position.x << x.position.y << x.position.z << x.increment.x << x.increment.y << x.increment.z
      << x.positionRms << static_cast<int>(x.time) << static_cast<int>(x.tag) << x.pdop;
}

void RtkPacketsOutputDevice::fillData(RtkPacket& p, const ExternData& x) {
    p << static_cast<bool>(x.fixed);
    if (x.fixed) {
        // Here the covariance has nine values whatever the matrix size, with 0 for the elements it
        // lacks. A 2 by 2 matrix is sent as c00 c01 0, c10 c11 0, 0 0 0, and an empty one as nine
        // zeros.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p << (r < x.covariance.nRow && c < x.covariance.nCol ? x.covariance(r, c) : 0.0);
        p << x.position.x << x.position.y << x.position.z << x.increment.x << x.increment.y << x.increment.z
          << static_cast<bool>(x.velocityValid);
        if (x.velocityValid)
            p << x.velocity.x << x.velocity.y << x.velocity.z;
        p << x.positionRms << static_cast<int>(x.time) << static_cast<int>(x.tag)
          << static_cast<int>(x.present) << x.pdop;
    }
    p << static_cast<bool>(x.anomalyValid);
    if (x.anomalyValid) {
        // The limited count is sent, not the stored one, so it agrees with the entries that
        // follow.
        const int n =
            x.anomalyCount < ExternAnomalyData::kEntries ? x.anomalyCount : ExternAnomalyData::kEntries;
        p << n;
        for (int i = 0; i < n; ++i)
            p << x.anomalySystem[i] << static_cast<int>(x.anomalySatellite[i]);
    }
    // The increment and its quality are sent even when incrValid is false, so this part has a
    // fixed size.
    p << static_cast<bool>(x.incrValid) << x.dpcIncrement.x << x.dpcIncrement.y << x.dpcIncrement.z
      << x.incrQuality;
    const XMInertialIncrementsDataRtk& m = x.imuIncrement;
    p << static_cast<bool>(m.status);
    if (m.status) {
        p << static_cast<int>(m.startMs) << static_cast<int>(m.endMs);
        // Pairs the increments with their covariances so that one loop writes position, velocity
        // and attitude alike: three doubles and nine floats, 24 + 36 = 60 bytes for a group and
        // 180 for the three.
        const double* v[3] = {m.posIncr, m.velIncr, m.attIncr};
        const float* c[3] = {m.posCov, m.velCov, m.attCov};
        for (int g = 0; g < 3; ++g) {
            for (int i = 0; i < 3; ++i)
                p << v[g][i];
            for (int i = 0; i < 9; ++i)
                p << c[g][i];
        }
    }
}

RecStateDebug::RecStateDebug(const std::string& fileName) {
    Poco::Logger& logger = Poco::Logger::get("RecStateDebug");
    // A run's file starts empty: the last run's goes (its name only, never a file it shares), and
    // what is no regular file is set aside rather than written through.
    struct stat st {};
    // lstat looks at the name itself, so a symbolic link counts as no regular file and is set
    // aside, not followed. When it fails, as for a name that does not exist, there is nothing to
    // clear.
    if (::lstat(fileName.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            ::unlink(fileName.c_str());
        } else if (const platform::SetAside aside = platform::setAside(fileName, "is no regular file");
                   !aside.line.empty()) {
            logger.warning(aside.line);
        }
    }
    // A failed opening is logged, not thrown: the object stays usable with a negative fd, and
    // writeToDevice then returns false.
    fd = platform::openFreshFile(fileName, 0644);
    if (fd < 0)
        logger.error("RTK debug file " + fileName + " could not be opened; its packets are dropped");
}

RecStateDebug::~RecStateDebug() {
    if (fd >= 0)
        ::close(fd);
}

bool RecStateDebug::writeToDevice(RtkPacket& packet) {
    // Seals the packet before the descriptor is checked, so the caller's packet is complete even
    // when it cannot be written.
    packet.build();
    if (fd < 0)
        return false;
    const auto* bytes = reinterpret_cast<const char*>(packet.data());
    // One write may take just a part, so the loop goes on from where it stopped: if 60 of 100
    // bytes are taken, the next call sends 40 from offset 60. An interrupted call is repeated.
    // Another error, or a result of 0, ends with false, and the bytes already written stay in the
    // file.
    for (std::size_t done = 0, size = packet.size(); done < size;) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}
