#include "positioningCorrectionSubsystem/navigation/SbfNavToEph.h"

#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"

namespace {

// The value of the GPS interface specification, by which SBF semicircles become radians.
constexpr double kPi = 3.1415926535898;

constexpr std::size_t kGpsNavBytes = 136;  // through IDOT
constexpr std::size_t kGloNavBytes = 94;   // through N_T
constexpr std::size_t kGalNavBytes = 144;  // through BGD_L1E5b
constexpr std::size_t kBdsNavBytes = 136;  // through IDOT

// Fields of a block whose length was checked against the last field read.
struct Fields {
    sbf::BlockView b;
    std::uint8_t u1(std::size_t o) const { return b.u1(o).value_or(0); }
    std::uint16_t u2(std::size_t o) const { return b.u2(o).value_or(0); }
    std::uint32_t u4(std::size_t o) const { return b.u4(o).value_or(0); }
    std::int16_t i2(std::size_t o) const { return b.i2(o).value_or(0); }
    double f4(std::size_t o) const { return static_cast<double>(b.f4(o).value_or(0)); }
    float f4f(std::size_t o) const { return b.f4(o).value_or(0); }
    double f8(std::size_t o) const { return b.f8(o).value_or(0); }
    std::uint32_t towSeconds() const { return u4(8) / 1000; }
};

// The block when it is the number asked for and holds at least `needed` bytes.
std::optional<Fields> fields(SbfNotification const* n, std::uint16_t number, std::size_t needed) {
    if (n == nullptr || !n->block)
        return std::nullopt;
    const sbf::BlockView b(*n->block);
    const auto id = b.id();
    if (!id || sbf::blockNumber(*id) != number || b.size() < needed)
        return std::nullopt;
    return Fields{b};
}

std::optional<std::uint8_t> glonassSlot(std::uint8_t svid) {
    if (svid >= 38 && svid <= 61)
        return static_cast<std::uint8_t>(svid - 37);
    if (svid >= 63 && svid <= 68)
        return static_cast<std::uint8_t>(svid - 38);
    return std::nullopt;
}

std::optional<std::uint8_t> beidouNumber(std::uint8_t svid) {
    if (svid >= 141 && svid <= 180)
        return static_cast<std::uint8_t>(svid - 140);
    if (svid >= 223 && svid <= 245)
        return static_cast<std::uint8_t>(svid - 182);
    return std::nullopt;
}

float bgd(float v) { return sbf::isDnu(v) ? 0.0f : v; }

// Galileo health and data validity of the three signals, each only where its validity bit is set.
void galileoHealth(std::uint16_t h, std::uint8_t& health, std::uint8_t& dvs) {
    health = 0;
    dvs = 0;
    const struct {
        int valid, hs, dv;
    } signals[] = {{0, 2, 1}, {4, 6, 5}, {8, 10, 9}};
    for (int i = 0; i < 3; ++i) {
        if (((h >> signals[i].valid) & 1) == 0)
            continue;
        health = static_cast<std::uint8_t>(health | ((h >> signals[i].hs) & 3) << (2 * i));
        dvs = static_cast<std::uint8_t>(dvs | ((h >> signals[i].dv) & 1) << i);
    }
}

}  // namespace

std::optional<std::uint8_t> convert(SbfNotification const* notification, GpsEphData& e) {
    const auto f = fields(notification, 5891, kGpsNavBytes);
    if (!f)
        return std::nullopt;
    const std::uint8_t prn = f->u1(14);
    if (prn < 1 || prn > 37)
        return std::nullopt;
    e.rxTow = static_cast<std::int32_t>(f->towSeconds());
    e.health = f->u1(20);
    e.codeOnL2 = f->u1(18) & 3;
    e.week = f->u2(12);
    e.l2PDataFlag = f->u1(21) & 1;
    e.ura = f->u1(19);
    e.iodc = f->u2(22);
    e.tgd = f->f4(28);
    e.toc = static_cast<std::int32_t>(f->u4(32));
    e.af0 = f->f4(44);
    e.af1 = f->f4(40);
    e.af2 = f->f4(36);
    e.iode = f->u1(24);
    e.crs = f->f4(48);
    e.deltaN = f->f4(52) * kPi;
    e.m0 = f->f8(56) * kPi;
    e.cuc = f->f4(64);
    e.ecc = f->f8(68);
    e.cus = f->f4(76);
    e.sqrtA = f->f8(80);
    e.toe = static_cast<std::int32_t>(f->u4(88));
    e.fitInterval = f->u1(26) & 1;
    e.cic = f->f4(92);
    e.omega0 = f->f8(96) * kPi;
    e.cis = f->f4(104);
    e.i0 = f->f8(108) * kPi;
    e.crc = f->f4(116);
    e.omega = f->f8(120) * kPi;
    e.omegaDot = f->f4(128) * kPi;
    e.idot = f->f4(132) * kPi;
    return prn;
}

std::optional<std::uint8_t> convert(SbfNotification const* notification, GlnEphData& e) {
    const auto f = fields(notification, 4004, kGloNavBytes);
    if (!f)
        return std::nullopt;
    const auto slot = glonassSlot(f->u1(14));
    if (!slot)
        return std::nullopt;
    e.fcn = static_cast<std::int16_t>(f->u1(15) - 8);
    // t_oe is a GPS time of week; three hours on gives the GLONASS day (no leap seconds here).
    e.toe = static_cast<std::int32_t>((static_cast<std::uint64_t>(f->u4(76)) + 10800) % 86400);
    e.tb = static_cast<std::int32_t>(f->u2(86)) * 60;
    e.nt = f->i2(92);
    e.gammaN = f->f4f(64);
    e.tauN = f->f4f(68);
    e.x = f->f8(16);
    e.y = f->f8(24);
    e.z = f->f8(32);
    e.vx = f->f4(40);
    e.vy = f->f4(44);
    e.vz = f->f4(48);
    e.ax = f->f4(52);
    e.ay = f->f4(56);
    e.az = f->f4(60);
    e.timeOffset = 0;
    e.dataAge = f->u1(84);
    e.flags = static_cast<std::uint8_t>((f->u1(82) & 3) | (f->u1(83) & 1) << 2 | (f->u1(85) & 3) << 4);
    e.health = f->u1(90) & 1;
    return slot;
}

std::optional<std::uint8_t> convert(SbfNotification const* notification, GalEphData& e) {
    const auto f = fields(notification, 4002, kGalNavBytes);
    if (!f)
        return std::nullopt;
    const std::uint8_t svid = f->u1(14);
    if (svid < 71 || svid > 106)
        return std::nullopt;
    e.rxTow = static_cast<std::int32_t>(f->towSeconds());
    e.week = static_cast<std::int16_t>(f->u2(12) & 0xFFF);
    galileoHealth(f->u2(130), e.health, e.dvs);
    const std::uint8_t source = f->u1(15);
    e.navSource = source == 2 ? 3 : source == 16 ? 4 : 0;
    e.bgdE1E5a = bgd(f->f4f(136));
    e.bgdE1E5b = bgd(f->f4f(140));
    e.toc = static_cast<std::int32_t>(f->u4(104));
    e.af0 = f->f8(116);
    e.af1 = f->f4f(112);
    e.af2 = f->f4f(108);
    e.iodNav = static_cast<std::int16_t>(f->u2(128));
    e.m0 = f->f8(24) * kPi;
    e.deltaN = f->f4(72) * kPi;
    e.ecc = f->f8(32);
    e.sqrtA = f->f8(16);
    e.omega0 = f->f8(56) * kPi;
    e.i0 = f->f8(40) * kPi;
    e.omega = f->f8(48) * kPi;
    e.omegaDot = f->f4(64) * kPi;
    e.idot = f->f4(68) * kPi;
    e.cuc = f->f4f(76);
    e.cus = f->f4f(80);
    e.crc = f->f4f(84);
    e.crs = f->f4f(88);
    e.cic = f->f4f(92);
    e.cis = f->f4f(96);
    e.toe = static_cast<std::int32_t>(f->u4(100));
    return static_cast<std::uint8_t>(svid - 70);
}

std::optional<std::uint8_t> convert(SbfNotification const* notification, BdsEphData& e) {
    const auto f = fields(notification, 4081, kBdsNavBytes);
    if (!f)
        return std::nullopt;
    const auto number = beidouNumber(f->u1(14));
    if (!number)
        return std::nullopt;
    e.rxTow = static_cast<std::int32_t>(f->towSeconds());
    e.week = static_cast<std::int16_t>(f->u2(16));
    e.ura = f->u1(18);
    e.health = f->u1(19);
    e.tgd1 = static_cast<double>(f->f4f(24) * 1e9f);
    e.aodc = f->u1(20);
    e.toc = static_cast<std::int32_t>(f->u4(32));
    e.af0 = f->f4f(44);
    e.af1 = f->f4f(40);
    e.af2 = f->f4f(36);
    e.aode = f->u1(21);
    e.toe = static_cast<std::int32_t>(f->u4(88));
    e.sqrtA = f->f8(80);
    e.ecc = f->f8(68);
    e.omega = f->f8(120) * kPi;
    e.deltaN = f->f4(52) * kPi;
    e.m0 = f->f8(56) * kPi;
    e.omega0 = f->f8(96) * kPi;
    e.omegaDot = f->f4(128) * kPi;
    e.i0 = f->f8(108) * kPi;
    e.idot = f->f4(132) * kPi;
    e.cuc = f->f4f(64);
    e.cus = f->f4f(76);
    e.crc = f->f4f(116);
    e.crs = f->f4f(48);
    e.cic = f->f4f(92);
    e.cis = f->f4f(104);
    e.tgd2 = static_cast<double>(f->f4f(28) * 1e9f);
    return number;
}

bool putSbfEphAny(SbfNotification const* notification, SvEphClient& store) {
    // Each conversion refuses the other block numbers.
    auto put = [&](auto record) {
        const auto sv = convert(notification, record);
        if (sv)
            store.put(*sv, record);
        return sv.has_value();
    };
    return put(GpsEphData{}) || put(GlnEphData{}) || put(GalEphData{}) || put(BdsEphData{});
}
