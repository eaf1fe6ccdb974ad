/*
 * Queues sensor samples and navigation solutions in ring buffers and turns them into framed binary
 * messages. The put functions add records on the producer side, and a fillMsg call drains up to a
 * fixed number of the oldest ones into the caller's buffer. All builders share one path: test for
 * overflow, write the records field by field behind a five-byte gap, then fill that gap with the
 * header and append checksum and line feed. Each buffer locks itself per operation, so no lock
 * spans a whole message. The caller's buffer must hold the builder's kXmMsg...Size, as nothing
 * here checks its length.
 */
#include "imuSubsystem/api/xmlogbuf.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/tools/xmlog.h"

// Each capacity is at least twice what its builder takes per call, so a backlog can drain over
// several calls. With no new puts, 127 records in xqQimuLogBuf leave in seven messages: six of 20
// and one of 7.
XMLBuf<xqm::WheelEncoderData, 64> xqWheelEncoderDataLogBuf;
XMLBuf<xqm::OdomVeloData, 16> xqOdomVeloDataLogBuf;
XMLBuf<xqm::QimuData, 128> xqQimuLogBuf;
XMLBuf<xqm::InclData, 64> xqInclLogBuf;
XMLBuf<xqm::VisorSolution2, 16> xqVisorSolutionLogBuf;

namespace {

// Previous-call times of the four sample builders: the epoch thread builds, while a stop from a
// command thread clears them.
std::atomic<std::uint32_t> xmLastXE{0};
std::atomic<std::uint32_t> xmLastXV{0};
std::atomic<std::uint32_t> xmLastXM{0};
std::atomic<std::uint32_t> xmLastXN{0};

// Little-endian writer over the caller's buffer.
struct XmOut {
    // Next byte to write. It advances with every call and has no end check, so the record size
    // given to xmBuildSamples must equal the bytes its writer emits.
    unsigned char* p;
    void u8(std::uint8_t v) { *p++ = v; }
    // Shifting makes the byte order independent of the host: 0x12345678 goes out as 78 56 34 12.
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            *p++ = static_cast<unsigned char>(v >> (8 * i));
        }
    }
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void f32(float v) {
        std::uint32_t u;
        // Copies the bit pattern; a cast would convert the value, and reading through a cast
        // pointer would break the aliasing rules.
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    void f64(double v) {
        std::uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int i = 0; i < 8; ++i) {
            *p++ = static_cast<unsigned char>(u >> (8 * i));
        }
    }
    void floats(const float* v, int n) {
        for (int i = 0; i < n; ++i) {
            f32(v[i]);
        }
    }
};

// Logs a line when two builds lie more than 160 xmGetTime units apart: 1000 then 1160 is silent,
// 1000 then 1161 is reported. A stored 0 means there is no earlier call, so the first build after
// start or a clear never warns.
void xmCheckBuildInterval(std::atomic<std::uint32_t>& last, const char* line) {
    const std::uint32_t now = xmGetTime();
    // A single atomic step reads the old time and stores the new one, so a concurrent clear cannot
    // fall between the two.
    const std::uint32_t before = last.exchange(now);
    // The unsigned difference stays right across a counter wrap: from 0xFFFFFFF0 to 0x10 gives 32.
    if (before != 0 && now - before > 160) {
        XmLogger::information(format_string(line, now, before, static_cast<int>(now - before)));
    }
}

// Writes the identifier, length digits, checksum and line feed around a payload already at out + 5.
int xmCloseFrame(char* out, const char* id, int payload) {
    unsigned char* b = reinterpret_cast<unsigned char*>(out);
    b[0] = static_cast<unsigned char>(id[0]);
    b[1] = static_cast<unsigned char>(id[1]);
    char digits[4];
    // The length counts the payload plus the checksum byte, but not the line feed. 32 wheel
    // records give 448 + 1 = 449, written as "1C1". The local array takes the terminating zero,
    // which would otherwise overwrite the first payload byte.
    std::snprintf(digits, sizeof(digits), "%03X", static_cast<unsigned>(payload + 1) & 0xFFFu);
    std::memcpy(b + 2, digits, 3);
    // The checksum covers identifier, digits and payload, so it must come after all of them are in
    // place.
    b[5 + payload] = CRC1::crc8(b, 5 + payload);
    // The binary payload may contain 0x0A too, so a reader needs the length digits to find the
    // end.
    b[6 + payload] = 0x0A;
    return 5 + payload + 2;
}

// Returns the frame length, or 0 with out untouched when the buffer was full or empty.
template <class T, int N, class Write>
int xmBuildSamples(XMLBuf<T, N>& buf, int limit, int recordSize, const char* id, const char* fullLine, char* out,
                   Write write) {
    // A full buffer may already have overwritten records, so its whole content is discarded rather
    // than sent. At 63 of 64 wheel records a message still goes out; at 64 none does.
    if (buf.clearIfFull()) {
        XmLogger::error(fullLine);
        return 0;
    }
    const int have = buf.count();
    if (have == 0) {
        return 0;
    }
    const int n = have < limit ? have : limit;
    XmOut w{reinterpret_cast<unsigned char*>(out) + 5};
    int taken = 0;
    T record;
    // Another thread may clear the buffer after count(), so get() can fail early. The frame length
    // therefore follows taken, not n.
    while (taken < n && buf.get(record)) {
        write(w, record);
        ++taken;
    }
    return xmCloseFrame(out, id, taken * recordSize);
}

}  // namespace

// Like the other put functions, returns 0 even when the oldest record was dropped to make room.
int xmPutWheelEncoderDataToLogBuf(const xqm::WheelEncoderData& d) {
    xqWheelEncoderDataLogBuf.put(d);
    return 0;
}
int xmPutOdomVeloDataToLogBuf(const xqm::OdomVeloData& d) {
    xqOdomVeloDataLogBuf.put(d);
    return 0;
}
int xmPutImuDataToLogBuf(const xqm::QimuData& d) {
    xqQimuLogBuf.put(d);
    return 0;
}
int xmPutInclDataToLogBuf(const xqm::InclData& d) {
    xqInclLogBuf.put(d);
    return 0;
}
int xmPutIntegratedSolutionToLogBuf(const xqm::VisorSolution2& d) {
    xqVisorSolutionLogBuf.put(d);
    return 0;
}

int xmClearLogBuffers() {
    xqQimuLogBuf.clear();
    xqInclLogBuf.clear();
    xqVisorSolutionLogBuf.clear();
    xqWheelEncoderDataLogBuf.clear();
    xqOdomVeloDataLogBuf.clear();
    // Zeroing the times keeps the pause between a stop and the next start from being logged as a
    // late build.
    xmLastXE = 0;
    xmLastXV = 0;
    xmLastXM = 0;
    xmLastXN = 0;
    return 0;
}

int fillMsgXE(char* out) {
    xmCheckBuildInterval(xmLastXE, "WARNING: fillMsgXE || now = %u; last = %u; dt = %d\n");
    // Writing fields one by one leaves out struct padding: 1 + 4 + 4 + 1 + 4 = 14 bytes per
    // record.
    return xmBuildSamples(xqWheelEncoderDataLogBuf, 32, 14, "XE",
                          "fillMsgXE || xqWheelEncoderDataLogBuf is full! Buffer is cleaned! No msg output!\n", out,
                          [](XmOut& w, const xqm::WheelEncoderData& r) {
                              w.u8(r.channel);
                              w.u32(r.sourceTime);
                              w.i32(r.time);
                              w.u8(r.status);
                              w.i32(r.ticks);
                          });
}

int fillMsgXV(char* out) {
    xmCheckBuildInterval(xmLastXV, "WARNING: fillMsgXV || now = %u; last = %u; dt = %d\n");
    return xmBuildSamples(xqOdomVeloDataLogBuf, 8, 14, "XV",
                          "fillMsgXV || xqOdomVeloDataLogBuf is full! Buffer is cleaned! No msg output!\n", out,
                          [](XmOut& w, const xqm::OdomVeloData& r) {
                              w.u8(r.channel);
                              w.u32(r.sourceTime);
                              w.i32(r.time);
                              w.u8(r.status);
                              w.f32(r.velocity);
                          });
}

int fillMsgXM(char* out) {
    xmCheckBuildInterval(xmLastXM, "WARNING: fillMsgXM || now = %u; last = %u; dt = %d\n");
    // 36 bytes are two 32-bit times and seven floats; 20 records make 720, or 727 with the frame.
    return xmBuildSamples(xqQimuLogBuf, 20, 36, "XM",
                          "fillMsgXM || xqQimuLogBuf is full! Buffer is cleaned! No msg output!\n", out,
                          [](XmOut& w, const xqm::QimuData& r) {
                              w.u32(r.time);
                              w.floats(r.acc, 3);
                              w.floats(r.gyro, 3);
                              w.f32(r.temperature);
                              w.u32(r.imuTime);
                          });
}

int fillMsgXN(char* out) {
    xmCheckBuildInterval(xmLastXN, "WARNING: fillMsgXN || now = %u; last = %u; dts = %d\n");
    return xmBuildSamples(xqInclLogBuf, 20, 28, "XN",
                          "fillMsgXN || xqInclLogBuf is full! Buffer is cleaned! No msg output!\n", out,
                          [](XmOut& w, const xqm::InclData& r) {
                              w.u32(r.time);
                              w.u32(r.sourceTime);
                              w.u8(r.reserved);
                              w.u8(r.statusA);
                              w.u8(r.dataValid);
                              w.u8(r.temperatureValid);
                              w.floats(r.axes, 3);
                              w.f32(r.temperature);
                          });
}

// Sends one solution per call and has no interval check. The caller must keep pace with the puts,
// since a backlog of 16 is thrown away whole.
int fillMsgLL(char* out) {
    return xmBuildSamples(xqVisorSolutionLogBuf, 1, 478, "LL",
                          "fillMsgLL || xqVisorSolutionLogBuf is full! Buffer is cleaned! No msg output!\n", out,
                          [](XmOut& w, const xqm::VisorSolution2& s) {
                              // The order and width of these writes are the message layout. Any
                              // added or removed field changes the 478 passed above and
                              // kXmMsgLLSize, which is 478 + 7.
                              w.u32(s.time);
                              w.u8(s.solutionInfo);
                              for (double v : s.pos) {
                                  w.f64(v);
                              }
                              w.floats(s.velo, 3);
                              w.floats(s.q, 4);
                              w.floats(s.ba, 3);
                              w.floats(s.bg, 3);
                              w.floats(s.angularVelo, 3);
                              w.u8(s.navigatingFlag);
                              w.floats(s.pDiag, 15);
                              w.floats(s.ekfCorrections, 30);
                              w.floats(s.vcCorrection, 15);
                              w.u32(s.flags);
                              w.u8(s.msCode);
                              w.f32(s.omega);
                              w.f32(s.alpha);
                              w.f32(s.plainSpeed);
                              w.f32(s.zsfScale);
                              w.f32(s.zsfScaleCov);
                              w.f32(s.zsfHeading);
                              w.f32(s.zsfHeadingCov);
                              w.f32(s.zsfHeadingRate);
                              w.i32(s.solTime);
                              w.u8(s.vhdAttValidFlag);
                              w.floats(s.vhdAtt, 5);
                              w.i32(s.gnssTime);
                              w.u8(s.visorStatus);
                              w.floats(s.visorAngles, 2);
                              w.floats(s.visorRms, 2);
                              for (double v : s.gnssPos) {
                                  w.f64(v);
                              }
                              w.floats(s.gnssVelo, 3);
                              w.floats(s.gnssPosRms, 3);
                              w.floats(s.gnssVeloRms, 3);
                              w.u8(s.gnssSolType);
                          });
}
