/*
 * Evaluates SBAS satellite messages: sbasRefTime turns the second-of-day t0 into a full GPS time,
 * the age from that time drives the position polynomial, and the comparison operators order and
 * match records. A separate PRN table names the service behind each satellite.
 */
#include "ephemeris/SbasEph.h"

#include "ephemeris/KeplerEph.h"

bool operator==(const SbasEphData& a, const SbasEphData& b) {
    return a.t0 == b.t0 && a.week == b.week;
}

// Orders by reception time, not by t0.
bool operator<(const SbasEphData& a, const SbasEphData& b) {
    return (util::GpsWeekSecond(a.week % 1024, a.rxTow) - util::GpsWeekSecond(b.week % 1024, b.rxTow)) < 0.0;
}

void getIodData(const SbasEphData& r, IodData& out) {
    // Must stay equal to what getIod returns, which folds t0 in the same way.
    out.iod = r.t0 % 86400;
    out.timeOfDay = r.rxTow % 86400;
    out.clockIssue = r.t0 % 86400;
}

util::GpsWeekSecond sbasRefTime(const SbasEphData& r) {
    const int s = r.rxTow % 86400;
    int T = (r.rxTow - s) + r.t0;
    const int d = r.t0 - s;
    // A gap of over half a day means t0 belongs to the neighbouring day. Received at 86410 (second
    // 10 of its day) with t0 86390, the first guess 172790 becomes 86390, 20 s before reception.
    if (d < -43200) {
        T += 86400;
    } else if (d > 43200) {
        T -= 86400;
    }
    int W = r.week % 1024;
    // The day shift can leave the week: reception at 604790 with t0 16 gives 604816, which becomes
    // second 16 of the next week. Week numbers wrap between 1023 and 0.
    if (T > 604800) {
        T -= 604800;
        W = (W + 1) % 1024;
    } else if (T < 0) {
        T += 604800;
        W = (W == 0) ? 1023 : W - 1;
    }
    return util::GpsWeekSecond(W, T);
}

double SvEphSbas::getEphAge(const SbasEphData& r, const util::GpsWeekSecond& t) const {
    return t - util::GpsWeekSecond(r.week % 1024, r.rxTow);
}

bool SvEphSbas::computePosition(const SbasEphData& r, const util::GpsWeekSecond& t, Point& out) const {
    // Signed age, so times before t0 work too. With age 10, velocity 2 and acceleration 0.1,
    // position moves by 20 + 5 and velocity becomes 3. No age limit is checked here.
    const double a = getPosAge(r, t);
    out.time = t;
    const double p[3] = {r.x, r.y, r.z};
    const double v[3] = {r.vx, r.vy, r.vz};
    const double acc[3] = {r.ax, r.ay, r.az};
    for (int i = 0; i < 3; ++i) {
        out.acc[i] = acc[i];
        out.vel[i] = v[i] + acc[i] * a;
        out.pos[i] = p[i] + v[i] * a + 0.5 * acc[i] * a * a;
    }
    return true;
}

float SvEphSbas::getRangeRMS(const SbasEphData& r) const {
    return uraNominal(r.ura);
}

const std::map<int, SbasTag>& SbasTag::getInfo() {
    static const std::map<int, SbasTag> table = {
        {121, {SBAS_EGNOS, "EGNOS (Eutelsat 5WB)"}},
        {122, {SBAS_OTHER, "SPAN (INMARSAT 4F1)"}},
        {123, {SBAS_EGNOS, "EGNOS (ASTRA 5B)"}},
        {124, {SBAS_EGNOS, "EGNOS (Reserved)"}},
        {125, {SBAS_SDCM, "SDCM (Luch-5B)"}},
        {126, {SBAS_EGNOS, "EGNOS (INMARSAT 4F2)"}},
        {127, {SBAS_GAGAN, "GAGAN (GSAT-8)"}},
        {128, {SBAS_GAGAN, "GAGAN (GSAT-10)"}},
        {129, {SBAS_MSAS, "MSAS (QZS-3)"}},
        {130, {SBAS_OTHER, "BDSBAS (G1)"}},
        {131, {SBAS_WAAS, "WAAS (Eutelsat 117 West B)"}},
        {132, {SBAS_GAGAN, "GAGAN (GSAT-15)"}},
        {133, {SBAS_WAAS, "WAAS (SES-15)"}},
        {134, {SBAS_OTHER, "KASS (MEASAT-3D)"}},
        {135, {SBAS_WAAS, "WAAS (Intelsat Galaxy 30)"}},
        {136, {SBAS_EGNOS, "EGNOS (SES-5)"}},
        {137, {SBAS_MSAS, "MSAS (QZS-3)"}},
        {138, {SBAS_WAAS, "WAAS (ANIK F1R)"}},
        {140, {SBAS_SDCM, "SDCM (Luch-5V)"}},
        {141, {SBAS_SDCM, "SDCM (Luch-5A)"}},
        {143, {SBAS_OTHER, "BDSBAS (G3)"}},
        {144, {SBAS_OTHER, "BDSBAS (G2)"}},
        {147, {SBAS_OTHER, "NSAS (NIGCOMSAT-1R)"}},
        {148, {SBAS_OTHER, "ASAL (ALCOMSAT-1)"}},
    };
    return table;
}

SbasSys SbasTag::getDefId(int prn) {
    const auto& t = getInfo();
    const auto it = t.find(prn);
    // SBAS_OTHER is ambiguous: PRN 122 is listed with it, while 139 is simply absent.
    return it == t.end() ? SBAS_OTHER : it->second.sys;
}
