/*
 * Plays the board's side of a framed byte protocol in simulated time and computes the inertial
 * measurements it sends. Request bytes enter through receive, which cuts out whole frames for
 * handleFrame; replies and timed measurements go through frame and emit into the queue _out, which
 * takeOutput and takeFrames empty. The clock _now moves in advanceTo, which also produces the
 * measurements that fall due. Injected faults are looked up along the way and can silence, drop,
 * shorten or damage the output. Methods called from outside lock _mutex before touching state; the
 * helpers they call take no lock and rely on it being held.
 */
#include "imusim/SimulatedLiraImu.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace imusim {
namespace {

// Largest value of a frame's length field, which counts type, data, CRC and end byte. It leaves
// 1014 data bytes, and a whole frame is then 1018 + 6 = 1024 bytes.
constexpr std::size_t kMaxLength = 1018;

// Low byte first, whatever the host's byte order: 1018 (0x03FA) goes out as FA 03.
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v.push_back(static_cast<std::uint8_t>((x >> (8 * i)) & 0xFF));
    }
}
// Narrows to a 32-bit float and sends its bit pattern low byte first, so 1.0 (0x3F800000) becomes
// 00 00 80 3F. The memcpy reads the bits without breaking the aliasing rules.
void putFloat(std::vector<std::uint8_t>& v, double x) {
    const float f = static_cast<float>(x);
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(v, bits);
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Vec3 mul(const Mat3& m, const Vec3& v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}
// Multiplies by the transpose, which for a rotation matrix is the inverse. With a
// body-to-navigation attitude it brings a navigation vector into body axes.
Vec3 mulT(const Mat3& m, const Vec3& v) {
    return {m[0] * v[0] + m[3] * v[1] + m[6] * v[2], m[1] * v[0] + m[4] * v[1] + m[7] * v[2],
            m[2] * v[0] + m[5] * v[1] + m[8] * v[2]};
}
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
            }
        }
    }
    return r;
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

Mat3 identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

// Rodrigues' formula, row by row, for a right-handed turn by angle in radians. The axis must have
// unit length, otherwise the result is not a rotation.
Mat3 rotation(const Vec3& axis, double angle) {
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double t = 1 - c;
    const double x = axis[0], y = axis[1], z = axis[2];
    return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
            t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

// CRC with polynomial 0x1021, start value 0, high bit first and no final inversion. The single
// byte 0x01 gives 0x1021: seven plain shifts bring its bit to the top and the eighth applies the
// polynomial.
std::uint16_t SimulatedLiraImu::crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1));
        }
    }
    return crc;
}

// Layout: four marker bytes, 16-bit length, type, data, 16-bit CRC, 0x0D. The length is the data
// size plus 4 for type, CRC and end byte; the CRC covers everything before itself, marker
// included. Three data bytes give length 7 and a frame of 13 bytes.
std::vector<std::uint8_t> SimulatedLiraImu::frame(std::uint8_t type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> f{'Q', 'I', 'M', 'U'};
    put16(f, static_cast<std::uint16_t>(data.size() + 4));
    f.push_back(type);
    f.insert(f.end(), data.begin(), data.end());
    put16(f, crc16(f.data(), f.size()));
    f.push_back(0x0D);
    return f;
}

// Latitude is in radians and the result in m/s². At height 0 it runs from about 9.780 at the
// equator to 9.832 at the poles, and 1000 m of height takes off about 0.0031.
double SimulatedLiraImu::normalGravity(double latitudeRad, double heightM) {
    // Somigliana's formula on WGS-84 with the free-air decrease.
    const double s2 = std::sin(latitudeRad) * std::sin(latitudeRad);
    const double g0 = 9.7803253359 * (1 + 0.00193185265241 * s2) / std::sqrt(1 - 0.00669437999013 * s2);
    return g0 - 3.086e-6 * heightM;
}

SimulatedLiraImu::SimulatedLiraImu() : _passport(kPassportSize, 0xFF), _storage(kStorageSize, 0xFF) {}

// Input may come in pieces of a frame or several frames at once. The loop handles each complete
// frame and leaves one whose header is in but whose end is not in _rx for the next call.
void SimulatedLiraImu::receive(const std::uint8_t* data, std::size_t size) {
    std::lock_guard lock(_mutex);
    _rx.insert(_rx.end(), data, data + size);
    for (;;) {
        auto q = std::search(_rx.begin(), _rx.end(), std::begin("QIMU"), std::begin("QIMU") + 4);
        _rx.erase(_rx.begin(), q);
        if (_rx.size() < 6) {
            return;
        }
        const std::size_t l = get16(_rx.data() + 4);
        // A length below 4 cannot hold type, CRC and end byte, and would make the body range below
        // run backwards. One above the limit would keep the parser waiting for bytes that may not
        // come.
        if (l < 4 || l > kMaxLength) {
            ++_badFrames;
            _rx.erase(_rx.begin());
            continue;
        }
        if (_rx.size() < l + 6) {
            return;
        }
        if (get16(_rx.data() + l + 3) != crc16(_rx.data(), l + 3) || _rx[l + 5] != 0x0D) {
            ++_badFrames;
            // Drops one byte rather than the claimed length, because that length may itself be
            // corrupt. The search then resumes inside the rejected bytes and can still find a real
            // frame there.
            _rx.erase(_rx.begin());
            continue;
        }
        const std::uint8_t type = _rx[6];
        std::vector<std::uint8_t> body(_rx.begin() + 7, _rx.begin() + static_cast<std::ptrdiff_t>(l + 3));
        // The frame leaves the buffer before it is handled, so type and body are copied out first.
        // With l = 4 the body is empty.
        _rx.erase(_rx.begin(), _rx.begin() + static_cast<std::ptrdiff_t>(l + 6));
        handleFrame(type, body);
    }
}

void SimulatedLiraImu::handleFrame(std::uint8_t type, const std::vector<std::uint8_t>& d) {
    // Logged before the checks below, so requests() also lists the requests the board ignores.
    _requests.push_back(type);
    if (hasFault(Fault::Silent) || _now < _answerFrom) {
        return;
    }
    // The busy time after a write matters only while the Busy fault is present; without it,
    // requests are served at once. hasFault does not use up a count, so Busy and Silent stay until
    // clearFaults.
    if (_now < _busyUntil && hasFault(Fault::Busy)) {
        return;
    }
    switch (type) {
        case 0x01: {
            std::vector<std::uint8_t> s;
            put16(s, static_cast<std::uint16_t>(_rateHz));
            put16(s, 1000);
            put16(s, 1000);
            put16(s, 200);
            putFloat(s, 450.0);
            putFloat(s, 8.0);
            putFloat(s, 1.0);
            s.push_back(0);
            s.push_back(0x07);
            s.push_back(0x07);
            s.push_back(0x07);
            s.push_back(0);
            s.push_back(_syncMode);
            put32(s, _syncPeriod);
            // The sync period is last, so the ShortPacket fault, which cuts four bytes in answer,
            // removes exactly that field: 30 data bytes become 26.
            answer(type, 0x40, std::move(s));
            break;
        }
        case 0x05:
            if (!d.empty() && (d[0] & 0x80) != 0) {
                // Only a switch from off to on sets the schedule; repeating the request leaves the
                // running one alone. The first measurement falls on the next multiple of the
                // period strictly after now: at 100 Hz, 25 ms gives 30 and 30 ms gives 40.
                if (!_output) {
                    const std::uint64_t period = 1000 / static_cast<std::uint64_t>(_rateHz);
                    _nextMeasurement = (_now / period + 1) * period;
                }
                _output = true;
            } else {
                _output = false;
            }
            break;
        case 0x10:
            if (d.size() >= 5) {
                _syncMode = d[0];
                _syncPeriod = get32(d.data() + 1);
            }
            break;
        case 0x15:
            if (d.size() >= 2) {
                const std::size_t address = get16(d.data());
                // Data reaching past the end of the storage is cut off there, and the rest is
                // dropped without an answer.
                const std::size_t n = std::min(d.size() - 2, static_cast<std::size_t>(kStorageSize) - std::min<std::size_t>(address, kStorageSize));
                std::copy_n(d.begin() + 2, n, _storage.begin() + static_cast<std::ptrdiff_t>(address));
                // Five milliseconds for each byte actually stored, so 100 bytes keep the board
                // busy for 500 ms.
                _busyUntil = _now + 5 * n;
            }
            break;
        case 0x16:
            if (d.size() >= 4) {
                const std::size_t address = std::min<std::size_t>(get16(d.data()), kStorageSize);
                // The count asked for is cut to what is left after the address and to the 1014
                // bytes that fit one frame. A read from the end or beyond is still answered, with
                // no data.
                const std::size_t n = std::min<std::size_t>({get16(d.data() + 2), kStorageSize - address, kMaxLength - 4});
                answer(type, 0x46,
                       std::vector<std::uint8_t>(_storage.begin() + static_cast<std::ptrdiff_t>(address),
                                                 _storage.begin() + static_cast<std::ptrdiff_t>(address + n)));
            }
            break;
        case 0x17:
            if (d.size() >= 2) {
                // The first two bytes of the request are skipped and the rest replaces the
                // passport, which takes on that length.
                _passport.assign(d.begin() + 2, d.end());
                _busyUntil = _now + 1000;
            }
            break;
        case 0x18:
            answer(type, 0x47, _passport);
            break;
        case 0x30:
        case 0x31:
        case 0x32:
        case 0x33: {
            // The low bits of the type pick the text and the answer type: 0x32 sends _id[2] as
            // 0x62, with a zero byte at the end.
            const std::string& text = _id[type - 0x30];
            std::vector<std::uint8_t> t(text.begin(), text.end());
            t.push_back(0);
            answer(type, static_cast<std::uint8_t>(0x60 + (type - 0x30)), std::move(t));
            break;
        }
        default:
            break;
    }
}

// Tells whether a fault is pending without using it up; takeFault is the one that counts down.
bool SimulatedLiraImu::hasFault(Fault fault) const {
    return std::any_of(_faults.begin(), _faults.end(), [&](const FaultState& f) { return f.fault == fault && f.times != 0; });
}

// Uses up one occurrence of the oldest matching fault. A positive count goes down to 0, which
// means spent; a negative count never ends. A fault tied to a request type fires only when the
// caller passes that same type.
bool SimulatedLiraImu::takeFault(Fault fault, std::optional<std::uint8_t> requestType) {
    for (auto& f : _faults) {
        if (f.fault == fault && f.times != 0 && (!f.requestType || f.requestType == requestType)) {
            if (f.times > 0) {
                --f.times;
            }
            return true;
        }
    }
    return false;
}

void SimulatedLiraImu::answer(std::uint8_t requestType, std::uint8_t type, std::vector<std::uint8_t> data) {
    if (takeFault(Fault::DropAnswer, requestType)) {
        return;
    }
    // Cut before framing, so length and CRC fit the shortened data and the receiver sees a valid
    // frame with a field missing. The same fault also applies to measurements, whichever comes
    // first.
    if (type == 0x40 && takeFault(Fault::ShortPacket)) {
        data.resize(data.size() - 4);
    }
    emit(frame(type, data));
}

void SimulatedLiraImu::emit(std::vector<std::uint8_t> f) {
    // Flips bits in the high CRC byte, which sits just before the end byte, so the frame keeps its
    // length and shape but fails the check.
    if (takeFault(Fault::BadCrc)) {
        f[f.size() - 2] ^= 0x5A;
    }
    if (takeFault(Fault::OverLong)) {
        // A lone header whose length field is 0x03FB = 1019, one above kMaxLength. It is queued as
        // an entry of its own ahead of the real frame, as is the garbage below.
        _out.push_back({'Q', 'I', 'M', 'U', 0xFB, 0x03, 0x80, 0x00});
    }
    if (takeFault(Fault::Garbage)) {
        std::vector<std::uint8_t> g(1 + _garbage() % 40);
        for (auto& b : g) {
            // No 'Q': garbage must not open a frame of its own.
            do {
                b = static_cast<std::uint8_t>(_garbage());
            } while (b == 'Q');
        }
        _out.push_back(std::move(g));
    }
    _out.push_back(std::move(f));
}

// A time before the current one is ignored, so the clock never runs backwards. At 100 Hz with the
// next measurement due at 30, advanceTo(55) sends those of 30, 40 and 50 and leaves 60 as the
// next.
void SimulatedLiraImu::advanceTo(std::uint64_t ms) {
    std::lock_guard lock(_mutex);
    if (ms < _now) {
        return;
    }
    const std::uint64_t period = 1000 / static_cast<std::uint64_t>(_rateHz);
    while (_output && _nextMeasurement <= ms) {
        // emitMeasurement takes its time stamp and its interval from _now, so the clock must stop
        // at each due time.
        _now = _nextMeasurement;
        if (!hasFault(Fault::Silent) && _now >= _answerFrom) {
            emitMeasurement();
        }
        // The schedule moves on even when nothing is sent, so a board that was silent resumes on
        // the same time grid without a burst of old measurements.
        _nextMeasurement += period;
    }
    _now = ms;
}

std::uint64_t SimulatedLiraImu::now() const {
    std::lock_guard lock(_mutex);
    return _now;
}

// Returns the attitude at the start of the segment holding t, not at t itself; trueIncrements adds
// the turn made since segmentStart. After the script, or with an empty one, segment is
// _script.size() and the last end attitude, or identity, holds.
Mat3 SimulatedLiraImu::attitudeAt(double t, std::size_t& segment, double& segmentStart) const {
    double start = 0;
    Mat3 last = identity();
    for (std::size_t i = 0; i < _script.size(); ++i) {
        const auto& s = _script[i];
        // A recorded segment takes up its time on the script's clock but contributes no attitude.
        if (s.kind == MotionSegment::Samples) {
            start += s.durationS;
            continue;
        }
        const Mat3 end = s.kind == MotionSegment::Rotation
                             ? mul(s.attitude, rotation(s.bodyAxis, s.rateRadPerS * s.durationS))
                             : s.attitude;
        if (t < start + s.durationS) {
            segment = i;
            segmentStart = start;
            return s.attitude;
        }
        last = end;
        start += s.durationS;
    }
    segment = _script.size();
    segmentStart = start;
    return last;
}

void SimulatedLiraImu::trueIncrements(double t0, double dt, Vec3& dv, Vec3& dtheta) {
    dv = {0, 0, 0};
    dtheta = {0, 0, 0};
    // A recorded trajectory gives its increments directly, the one of the period by its time: a
    // board whose output starts late, or stops for a while, stays on the script's clock.
    std::size_t seg = 0;
    double segStart = 0;
    double start = 0;
    for (const auto& s : _script) {
        if (t0 >= start && t0 < start + s.durationS && s.kind == MotionSegment::Samples) {
            // Rounded because t0 is a difference of floating-point times: 0.03 - 0.01 over 0.01
            // can come out just below 2. Past the end of the recording the increments stay zero.
            const auto index = static_cast<std::size_t>(std::lround((t0 - start) / dt));
            if (index < s.increments.size()) {
                const auto& inc = s.increments[index];
                dv = {inc[0], inc[1], inc[2]};
                dtheta = {inc[3], inc[4], inc[5]};
            }
            return;
        }
        start += s.durationS;
    }
    // Otherwise integrate the script piecewise between segment boundaries.
    double t = t0;
    const double tEnd = t0 + dt;
    // The tolerance keeps rounding at a boundary from adding a piece of practically no length.
    while (t < tEnd - 1e-12) {
        Mat3 c0 = attitudeAt(t, seg, segStart);
        const bool inScript = seg < _script.size();
        const double pieceEnd = inScript ? std::min(tEnd, segStart + _script[seg].durationS) : tEnd;
        const double len = pieceEnd - t;
        const Vec3 gUp{0, 0, _gravity};
        // The closed form divides by the rate, so a rate of zero takes the standstill branch.
        if (inScript && _script[seg].kind == MotionSegment::Rotation && _script[seg].rateRadPerS != 0) {
            const auto& s = _script[seg];
            const Vec3& a = s.bodyAxis;
            const double w = s.rateRadPerS;
            // The upward reaction to gravity, in body axes at the segment's start. As the body
            // turns by θ about a, it sees v cosθ - (a×v) sinθ + a(a·v)(1 - cosθ); the terms below
            // are the exact integrals of this over the piece. Turning about the vertical leaves g
            // * len on that axis, as at rest.
            const Vec3 v = mulT(c0, gUp);
            const double pa = w * (t - segStart);
            const double pb = w * (pieceEnd - segStart);
            const double intCos = (std::sin(pb) - std::sin(pa)) / w;
            const double intSin = (std::cos(pa) - std::cos(pb)) / w;
            const Vec3 axv = cross(a, v);
            const double av = dot(a, v);
            for (int i = 0; i < 3; ++i) {
                dv[i] += v[i] * intCos - axv[i] * intSin + a[i] * av * (len - intCos);
                dtheta[i] += a[i] * w * len;
            }
        } else {
            // At rest only the reaction to gravity is felt: level, with 9.8 m/s² over 0.01 s, the
            // increment is 0.098 m/s upward and no angle is added.
            const Vec3 f = mulT(c0, gUp);
            for (int i = 0; i < 3; ++i) {
                dv[i] += f[i] * len;
            }
        }
        t = pieceEnd;
    }
}

// The measurement covers the period that ends at _now, with the temperature taken at its middle.
void SimulatedLiraImu::emitMeasurement() {
    const double dt = 1.0 / _rateHz;
    const double tEnd = static_cast<double>(_now) / 1000.0;
    const double t0 = tEnd - dt;
    Vec3 dv, dth;
    trueIncrements(t0, dt, dv, dth);
    _lastTrue = {dv[0], dv[1], dv[2], dth[0], dth[1], dth[2]};
    const double temperature = _tempStart + _tempSlope * (t0 + dt / 2);
    auto measure = [&](const SensorErrors& e, const Vec3& truth) {
        Vec3 m = mul(e.k, truth);
        for (int i = 0; i < 3; ++i) {
            // Bias and drift are rates and are multiplied by the period, while the noise is added
            // once per increment as it stands. With a sigma of 0 no random number is drawn.
            m[i] += (e.bias[i] + e.driftPerDegree[i] * (temperature - _tempReference)) * dt;
            if (e.noiseSigma > 0) {
                m[i] += e.noiseSigma * _gauss(_noise);
            }
        }
        return m;
    };
    // Both sensors draw from one generator, so swapping these two calls would change the noise
    // sequence for a given seed.
    const Vec3 mdv = measure(_acc, dv);
    const Vec3 mdth = measure(_gyro, dth);
    std::vector<std::uint8_t> d;
    d.push_back(_sampleCounter++);
    put32(d, static_cast<std::uint32_t>(_now));
    for (double x : mdv) {
        putFloat(d, x);
    }
    putFloat(d, temperature);
    for (double x : mdth) {
        putFloat(d, x);
    }
    // Error-free, in the increments every sensor of the board reports.
    for (double x : dv) {
        putFloat(d, x);
    }
    putFloat(d, temperature);
    if (takeFault(Fault::ShortPacket)) {
        d.resize(d.size() - 4);
    }
    // Counts measurements handed to emit, including those a fault has shortened or is about to
    // damage.
    ++_measurementsSent;
    emit(frame(0x80, d));
}

std::vector<std::uint8_t> SimulatedLiraImu::takeOutput() {
    std::lock_guard lock(_mutex);
    std::vector<std::uint8_t> all;
    for (auto& f : _out) {
        all.insert(all.end(), f.begin(), f.end());
    }
    _out.clear();
    return all;
}

// Hands out whole queue entries up to maxBytes, but always at least one if there is any, so an
// entry larger than the limit cannot block the queue. Two 59-byte measurements and a limit of 100
// give one.
std::vector<std::uint8_t> SimulatedLiraImu::takeFrames(std::size_t maxBytes) {
    std::lock_guard lock(_mutex);
    std::vector<std::uint8_t> some;
    while (!_out.empty() && (some.empty() || some.size() + _out.front().size() <= maxBytes)) {
        some.insert(some.end(), _out.front().begin(), _out.front().end());
        _out.pop_front();
        if (some.size() >= maxBytes) {
            break;
        }
    }
    return some;
}

bool SimulatedLiraImu::hasOutput() const {
    std::lock_guard lock(_mutex);
    return !_out.empty();
}

// Clears the link and session state only. The clock, passport, storage, faults, request log and
// counters live on, and output stays off until it is requested again.
void SimulatedLiraImu::reset() {
    std::lock_guard lock(_mutex);
    _output = false;
    _rx.clear();
    _out.clear();
    _syncMode = 0;
    _syncPeriod = 0;
    _busyUntil = 0;
}

void SimulatedLiraImu::setOutputRateHz(int hz) {
    std::lock_guard lock(_mutex);
    // At least 1 Hz avoids a division by zero, and at most 1000 Hz keeps the whole-millisecond
    // period from becoming 0, which would make the loop in advanceTo endless.
    _rateHz = std::clamp(hz, 1, 1000);
}

void SimulatedLiraImu::setIdentity(const std::string& serial, const std::string& fw, const std::string& hw,
                                   const std::string& uid) {
    std::lock_guard lock(_mutex);
    _id[0] = serial;
    _id[1] = fw;
    _id[2] = hw;
    _id[3] = uid;
}

void SimulatedLiraImu::setPassport(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(_mutex);
    _passport = std::move(bytes);
}

std::vector<std::uint8_t> SimulatedLiraImu::passport() const {
    std::lock_guard lock(_mutex);
    return _passport;
}

std::vector<std::uint8_t> SimulatedLiraImu::storage(std::size_t address, std::size_t count) const {
    std::lock_guard lock(_mutex);
    address = std::min<std::size_t>(address, kStorageSize);
    count = std::min(count, kStorageSize - address);
    return {_storage.begin() + static_cast<std::ptrdiff_t>(address),
            _storage.begin() + static_cast<std::ptrdiff_t>(address + count)};
}

// Script time is the board's clock, not time since this call: a script set when _now is 5000 is
// entered 5 s in.
void SimulatedLiraImu::setMotion(std::vector<MotionSegment> script) {
    std::lock_guard lock(_mutex);
    _script = std::move(script);
}

void SimulatedLiraImu::setGravity(double g) {
    std::lock_guard lock(_mutex);
    _gravity = g;
}

void SimulatedLiraImu::setErrors(const SensorErrors& accelerometer, const SensorErrors& gyroscope) {
    std::lock_guard lock(_mutex);
    _acc = accelerometer;
    _gyro = gyroscope;
}

void SimulatedLiraImu::setTemperature(double startC, double slopeCPerS, double referenceC) {
    std::lock_guard lock(_mutex);
    _tempStart = startC;
    _tempSlope = slopeCPerS;
    _tempReference = referenceC;
}

void SimulatedLiraImu::setNoiseSeed(unsigned int seed) {
    std::lock_guard lock(_mutex);
    _noise.seed(seed);
    // A normal distribution may keep a spare value from its last draw; without the reset it could
    // leak into the newly seeded sequence.
    _gauss.reset();
}

void SimulatedLiraImu::setAnswerFrom(std::uint64_t ms) {
    std::lock_guard lock(_mutex);
    _answerFrom = ms;
}

void SimulatedLiraImu::injectFault(Fault fault, int times, std::optional<std::uint8_t> requestType) {
    std::lock_guard lock(_mutex);
    _faults.push_back({fault, times, requestType});
}

void SimulatedLiraImu::clearFaults() {
    std::lock_guard lock(_mutex);
    _faults.clear();
}

std::vector<std::uint8_t> SimulatedLiraImu::requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

bool SimulatedLiraImu::outputOn() const {
    std::lock_guard lock(_mutex);
    return _output;
}

std::uint32_t SimulatedLiraImu::badFramesReceived() const {
    std::lock_guard lock(_mutex);
    return _badFrames;
}

std::uint32_t SimulatedLiraImu::measurementsSent() const {
    std::lock_guard lock(_mutex);
    return _measurementsSent;
}

std::array<double, 6> SimulatedLiraImu::lastTrueIncrements() const {
    std::lock_guard lock(_mutex);
    return _lastTrue;
}

}  // namespace imusim
