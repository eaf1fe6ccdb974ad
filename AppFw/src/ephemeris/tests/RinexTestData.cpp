/*
 * Reads RINEX navigation and observation files and SP3 orbits by fixed columns, and converts
 * navigation records to the module's ephemeris types. readNav stores the numbers of a record as
 * one flat list: three from the epoch line, then four from each continuation line. The conversions
 * pick values by position in that list, which is why a blank field is stored as 0 instead of being
 * skipped. Observations work the other way: a blank field leaves no entry at all. The three public
 * readers throw when the file cannot be opened.
 */
#include "RinexTestData.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rinex {

namespace {

// Reads a fixed-width number; a blank field or one past the end of the line gives 0. Fortran
// exponents such as 1.5D-09 are rewritten with E, because std::stod would stop at the D and return
// 1.5.
double num(const std::string& line, size_t pos, size_t width) {
    if (pos >= line.size()) {
        return 0.0;
    }
    std::string f = line.substr(pos, width);
    for (char& c : f) {
        if (c == 'D' || c == 'd') {
            c = 'E';
        }
    }
    const size_t b = f.find_first_not_of(' ');
    // std::stod throws on a field of blanks, so this case has to be caught before the call.
    if (b == std::string::npos) {
        return 0.0;
    }
    return std::stod(f.substr(b));
}

util::DateTime dateTime(int y, int mo, int d, int h, int mi, double s) {
    return util::DateTime(util::Date(y, mo, d), util::Time(h, mi, s));
}

// Continuation lines after the epoch line: GLONASS and SBAS records have three, which makes 15
// values, and the others seven, which makes 31.
int linesOf(char sys) {
    return sys == 'R' || sys == 'S' ? 3 : 7;
}

// Week and second of a record's transmission time, brought into 0 to 604800.
void weekSecond(double week, double ttm, int& w, int& s) {
    w = static_cast<int>(week);
    double t = ttm;
    // Transmission times may lie outside the week they are given with: week 2150 with -600 s
    // becomes week 2149, second 604200.
    while (t < 0) {
        t += 604800;
        --w;
    }
    while (t >= 604800) {
        t -= 604800;
        ++w;
    }
    s = static_cast<int>(std::lround(t));
}

// origin must be the first day of a week in the wanted time system, and t must not lie before it.
// 15052 days after the origin at 02:00 gives 15052 % 7 = 2 days, so 2 * 86400 + 7200 = 180000.
int secondOfWeek(const util::DateTime& t, const util::Date& origin) {
    const int days = origin.daysTo(t.date());
    return static_cast<int>(std::lround((days % 7) * 86400.0 + t.time().toSecondOfDay()));
}

// Turns an accuracy in metres back into its broadcast index: the first table entry that is not
// smaller. The margin of 1e-6 absorbs decimal rounding in the file, and 15 is returned when no
// entry is large enough.
int uraIndex(double metres, bool gps) {
    for (int i = 0; i < 15; ++i) {
        if ((gps ? uraNominal(i) : uraUpperBound(i)) >= metres - 1e-6) {
            return i;
        }
    }
    return 15;
}

// The orbit lines shared by the Kepler records of every system.
template <class E>
void fillOrbit(E& e, const std::vector<double>& v) {
    // The casts follow the field's own type, because some records hold these corrections as float
    // and others as double. v[3] is left to the callers, as its meaning differs by system.
    e.crs = static_cast<decltype(e.crs)>(v[4]);
    e.deltaN = v[5];
    e.m0 = v[6];
    e.cuc = static_cast<decltype(e.cuc)>(v[7]);
    e.ecc = v[8];
    e.cus = static_cast<decltype(e.cus)>(v[9]);
    e.sqrtA = v[10];
    e.toe = static_cast<int>(std::lround(v[11]));
    e.cic = static_cast<decltype(e.cic)>(v[12]);
    e.omega0 = v[13];
    e.cis = static_cast<decltype(e.cis)>(v[14]);
    e.i0 = v[15];
    e.crc = static_cast<decltype(e.crc)>(v[16]);
    e.omega = v[17];
    e.omegaDot = v[18];
    e.idot = v[19];
}

}  // namespace

NavFile readNav(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    NavFile f;
    std::string line;
    bool version2 = false;
    while (std::getline(in, line)) {
        if (line.find("END OF HEADER") != std::string::npos) {
            break;
        }
        if (line.find("RINEX VERSION / TYPE") != std::string::npos) {
            // Decides which of the two record loops below runs on the data; without this header
            // line the newer layout is assumed.
            version2 = num(line, 0, 9) < 3.0;
        }
        if (line.find("ION ALPHA") != std::string::npos || line.find("ION BETA") != std::string::npos) {
            // RINEX 2 header form of the ionosphere coefficients, with values from column 2. The
            // GPSA and GPSB lines further down are the RINEX 3 form, with values from column 5,
            // and fill the same arrays.
            double* d = line.find("ALPHA") != std::string::npos ? f.gpsA : f.gpsB;
            for (int i = 0; i < 4; ++i) {
                d[i] = num(line, 2 + 12 * i, 12);
            }
        }
        if (line.rfind("GPSA", 0) == 0 || line.rfind("GPSB", 0) == 0) {
            double* d = line[3] == 'A' ? f.gpsA : f.gpsB;
            for (int i = 0; i < 4; ++i) {
                d[i] = num(line, 5 + 12 * i, 12);
            }
        }
        if (line.find("LEAP SECONDS") != std::string::npos) {
            f.leapSeconds = static_cast<int>(num(line, 0, 6));
        }
    }
    // RINEX 2 (GPS only): the PRN in two columns, a two-digit year, values from column 22 and
    // continuation values from column 3.
    while (version2 && std::getline(in, line)) {
        // The length check protects the substr calls below. A blank in the units column of the PRN
        // means the line does not start a record.
        if (line.size() < 22 || line[1] == ' ') {
            continue;
        }
        NavRecord r;
        r.sys = 'G';
        r.prn = std::stoi(line.substr(0, 2));
        const int yy = std::stoi(line.substr(3, 2));
        // Two-digit years from 80 on belong to the 1900s: 99 is 1999 and 05 is 2005.
        r.epoch = dateTime(yy < 80 ? 2000 + yy : 1900 + yy, std::stoi(line.substr(6, 2)), std::stoi(line.substr(9, 2)),
                           std::stoi(line.substr(12, 2)), std::stoi(line.substr(15, 2)), num(line, 17, 5));
        for (int i = 0; i < 3; ++i) {
            r.v.push_back(num(line, 22 + 19 * i, 19));
        }
        for (int k = 0; k < 7; ++k) {
            if (!std::getline(in, line)) {
                break;
            }
            for (int i = 0; i < 4; ++i) {
                r.v.push_back(num(line, 3 + 19 * i, 19));
            }
        }
        f.records.push_back(r);
    }
    // For a RINEX 2 file the loop above has already read to the end, so this one finds nothing.
    while (std::getline(in, line)) {
        // Records start with a system letter in the first column; continuation lines start with a
        // blank and are passed over if met here.
        if (line.size() < 23 || line[0] == ' ') {
            continue;
        }
        NavRecord r;
        r.sys = line[0];
        r.prn = std::stoi(line.substr(1, 2));
        r.epoch = dateTime(std::stoi(line.substr(4, 4)), std::stoi(line.substr(9, 2)),
                           std::stoi(line.substr(12, 2)), std::stoi(line.substr(15, 2)),
                           std::stoi(line.substr(18, 2)), num(line, 21, 2));
        for (int i = 0; i < 3; ++i) {
            r.v.push_back(num(line, 23 + 19 * i, 19));
        }
        // The line count must match the system, or the next record would be read from the wrong
        // line.
        for (int k = 0; k < linesOf(r.sys); ++k) {
            if (!std::getline(in, line)) {
                break;
            }
            for (int i = 0; i < 4; ++i) {
                r.v.push_back(num(line, 4 + 19 * i, 19));
            }
        }
        f.records.push_back(r);
    }
    return f;
}

// Needs the full 31 values of a Kepler record; the same holds for toGal and toBds.
GpsEphData toGps(const NavRecord& r) {
    const std::vector<double>& v = r.v;
    GpsEphData e;
    e.af0 = v[0];
    e.af1 = v[1];
    e.af2 = v[2];
    e.iode = static_cast<int>(v[3]);
    fillOrbit(e, v);
    e.codeOnL2 = static_cast<uint8_t>(v[20]);
    e.l2PDataFlag = static_cast<uint8_t>(v[22]);
    e.ura = uraIndex(v[23], true);
    e.health = static_cast<uint8_t>(v[24]);
    e.tgd = v[25];
    e.iodc = static_cast<int>(v[26]);
    weekSecond(v[21], v[27], e.week, e.rxTow);
    // The file gives the fit interval in hours, the record only a flag: 4 gives 0 and 6 gives 1.
    e.fitInterval = v[28] > 4.0 ? 1 : 0;
    // The clock reference time comes from the epoch line, while toe comes from the orbit lines.
    e.toc = secondOfWeek(r.epoch, util::Date(1980, 1, 6));
    return e;
}

GalEphData toGal(const NavRecord& r) {
    const std::vector<double>& v = r.v;
    GalEphData e;
    e.af0 = v[0];
    e.af1 = static_cast<float>(v[1]);
    e.af2 = static_cast<float>(v[2]);
    e.iodNav = static_cast<int16_t>(v[3]);
    fillOrbit(e, v);
    // Bit mask of the message the record was taken from. I/NAV is tested first: 517 has bits 0 and
    // 2 set and gives 3, while 258 has bit 1 and gives 4.
    const int src = static_cast<int>(v[20]);
    // RINEX: bit 0 I/NAV E1-B, bit 1 F/NAV E5a, bit 2 I/NAV E5b.
    e.navSource = (src & 0x05) ? 3 : ((src & 0x02) ? 4 : 0);
    // The bits are regrouped in the order E1-B, E5b, E5a, which differs from the order in RINEX. A
    // health status of 1 for E5b is 128 in the file and 4 in health; for E5a it is 16 in both.
    const int h = static_cast<int>(v[24]);
    // RINEX health: E1-B DVS bit 0, HS bits 1-2; E5a DVS bit 3, HS 4-5; E5b DVS bit 6, HS 7-8.
    e.health = static_cast<uint8_t>(((h >> 1) & 3) | (((h >> 7) & 3) << 2) | (((h >> 4) & 3) << 4));
    // Same order as health, one bit per signal: E5b (64 in the file) becomes 2 and E5a (8 in the
    // file) becomes 4.
    e.dvs = static_cast<uint8_t>((h & 1) | (((h >> 6) & 1) << 1) | (((h >> 3) & 1) << 2));
    e.bgdE1E5a = static_cast<float>(v[25]);
    e.bgdE1E5b = static_cast<float>(v[26]);
    int week = 0, tow = 0;
    // RINEX numbers Galileo weeks like GPS weeks, while Galileo's own count starts at GPS week
    // 1024: 2150 becomes 1126. Weeks of both systems start together, so the GPS origin also serves
    // for toc below.
    weekSecond(v[21] - 1024, v[27], week, tow);
    e.week = static_cast<int16_t>(week);
    e.rxTow = tow;
    e.toc = secondOfWeek(r.epoch, util::Date(1980, 1, 6));
    return e;
}

BdsEphData toBds(const NavRecord& r) {
    const std::vector<double>& v = r.v;
    BdsEphData e;
    e.af0 = static_cast<float>(v[0]);
    e.af1 = static_cast<float>(v[1]);
    e.af2 = static_cast<float>(v[2]);
    e.aode = static_cast<uint8_t>(v[3]);
    fillOrbit(e, v);
    e.ura = static_cast<uint8_t>(uraIndex(v[23], false));
    e.health = static_cast<uint8_t>(v[24]);
    // Group delays are kept in nanoseconds here: 5e-9 s becomes 5.
    e.tgd1 = v[25] * 1e9;
    e.tgd2 = v[26] * 1e9;
    e.aodc = static_cast<uint8_t>(v[28]);
    int week = 0, tow = 0;
    // The added 14 s can cross the week end: second 604790 becomes second 4 of the next week. The
    // week stays in BeiDou numbering, and toe and toc stay in BeiDou time.
    weekSecond(v[21], v[27] + 14.0, week, tow);  // reception second counted in GPS time
    e.week = static_cast<int16_t>(week);
    e.rxTow = tow;
    e.toc = secondOfWeek(r.epoch, util::Date(2006, 1, 1));
    return e;
}

// Uses 15 values, laid out per axis: position, velocity and acceleration, then one extra value per
// line.
GlnEphData toGln(const NavRecord& r, int leapSeconds) {
    const std::vector<double>& v = r.v;
    GlnEphData e;
    // RINEX stores the clock bias with its sign reversed, so it is turned back here.
    e.tauN = static_cast<float>(-v[0]);
    e.gammaN = static_cast<float>(v[1]);
    e.x = v[3];
    e.vx = v[4];
    e.ax = v[5];
    e.health = static_cast<uint8_t>(static_cast<int>(v[6]) & 1);
    e.y = v[7];
    e.vy = v[8];
    e.ay = v[9];
    e.fcn = static_cast<int16_t>(v[10]);
    e.z = v[11];
    e.vz = v[12];
    e.az = v[13];
    e.dataAge = static_cast<uint8_t>(v[14]);
    // The epoch is in UTC and GLONASS counts in Moscow time, three hours ahead. The day number
    // must be taken after the shift, because a new Moscow day starts at 21:00 UTC.
    const util::DateTime moscow = r.epoch.addSeconds(10800);
    e.tb = static_cast<int>(std::lround(moscow.time().toSecondOfDay()));
    e.nt = util::GloDaySecond::fromDateTime(moscow).module().day;
    // The same instant as tb, moved on by the leap seconds and wrapped at midnight: 07:00 UTC with
    // 18 leap seconds gives tb 36000 and toe 36018.
    e.toe = static_cast<int>(std::lround(r.epoch.addSeconds(10800 + leapSeconds).time().toSecondOfDay()));
    return e;
}

std::vector<Sp3Epoch> readSp3(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::vector<Sp3Epoch> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("* ", 0) == 0) {
            Sp3Epoch e;
            std::istringstream s(line.substr(2));
            int y, mo, d, h, mi;
            double sec;
            s >> y >> mo >> d >> h >> mi >> sec;
            e.epoch = dateTime(y, mo, d, h, mi, sec);
            // Added before its satellites are read; the position lines that follow go into the
            // last epoch of the list.
            out.push_back(e);
        } else if (line.size() >= 60 && line[0] == 'P' && !out.empty()) {
            // Positions are converted from kilometres to metres and clocks from microseconds to
            // seconds. SP3 marks a missing clock with 999999.999999, which becomes NAN so that it
            // cannot pass for a real value.
            const double clk = num(line, 46, 14);
            std::array<double, 4> p = {num(line, 4, 14) * 1000.0, num(line, 18, 14) * 1000.0,
                                       num(line, 32, 14) * 1000.0, clk > 999999.0 ? NAN : clk * 1e-6};
            out.back().sats[line.substr(1, 3)] = p;
        }
    }
    return out;
}

namespace {

// The value and loss-of-lock indicator of a 16-column observation field at pos; false when blank.
bool obsField(const std::string& line, size_t pos, double& value, int& lli) {
    if (pos >= line.size() || line.substr(pos, 14).find_first_not_of(' ') == std::string::npos) {
        return false;
    }
    value = num(line, pos, 14);
    // The indicator is the single column after the 14 columns of the value. A blank there, or a
    // line that ends earlier, counts as 0.
    lli = pos + 14 < line.size() && line[pos + 14] >= '0' && line[pos + 14] <= '9' ? line[pos + 14] - '0' : 0;
    return true;
}

// Expects the stream just after the first header line, which readObs has used up to find the
// version. stride must be positive: the epochs kept are numbers 0, stride, 2 * stride and so on.
ObsFile readObs2(std::ifstream& in, int stride) {
    ObsFile f;
    std::vector<std::string> types;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("END OF HEADER") != std::string::npos) {
            break;
        }
        if (line.find("# / TYPES OF OBSERV") != std::string::npos) {
            // Up to nine types per header line, after the count in the first six columns.
            // Continuation lines carry the same label and are appended in order.
            for (size_t p = 6; p + 6 <= 60; p += 6) {
                const std::string t = line.substr(p, 6);
                const size_t b = t.find_first_not_of(' ');
                if (b != std::string::npos) {
                    types.push_back(t.substr(b));
                }
            }
        }
    }
    // Five observations fit on a line, so the division rounds up: seven types take two lines per
    // satellite.
    const size_t linesPerSat = (types.size() + 4) / 5;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.size() < 32) {
            continue;
        }
        const int flag = line[28] - '0';
        const int n = std::stoi(line.substr(29, 3));
        if (flag > 1) {
            // Event records (a splice, header lines, slips): n special lines follow.
            for (int k = 0; k < n && std::getline(in, line); ++k) {
            }
            continue;
        }
        std::vector<std::string> sats;
        for (int k = 0; k < n; ++k) {
            if (k > 0 && k % 12 == 0 && !std::getline(in, line)) {
                break;
            }
            std::string sat = line.substr(32 + 3 * (k % 12), 3);
            // RINEX 2 may leave the system blank for GPS and pad the number with a blank. Both are
            // filled in, so " 5" with a blank system becomes "G05", the same form as in RINEX 3.
            if (sat[0] == ' ') {
                sat[0] = 'G';
            }
            if (sat[1] == ' ') {
                sat[1] = '0';
            }
            sats.push_back(sat);
        }
        const int yy = std::stoi(line.substr(1, 2));
        const bool keep = (count++ % stride) == 0;
        ObsEpoch e;
        e.epoch = dateTime(yy < 80 ? 2000 + yy : 1900 + yy, std::stoi(line.substr(4, 2)), std::stoi(line.substr(7, 2)),
                           std::stoi(line.substr(10, 2)), std::stoi(line.substr(13, 2)), num(line, 15, 11));
        for (const std::string& sat : sats) {
            // The lines of a skipped epoch still have to be read, or the next epoch header would
            // be looked for among observations.
            for (size_t l = 0; l < linesPerSat && std::getline(in, line); ++l) {
                for (size_t i = 0; i < 5 && l * 5 + i < types.size(); ++i) {
                    double v;
                    int lli;
                    if (keep && obsField(line, 16 * i, v, lli)) {
                        e.sats[sat][types[l * 5 + i]] = v;
                        e.lli[sat][types[l * 5 + i]] = lli;
                    }
                }
            }
        }
        if (keep) {
            f.epochs.push_back(e);
        }
    }
    return f;
}

}  // namespace

ObsFile readObs(const std::string& path, int stride) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    std::string line;
    // The version selects the layout. An empty file fails the getline, passes through the loops
    // below without effect and gives an empty result.
    if (std::getline(in, line) && num(line, 0, 9) < 3.0) {
        return readObs2(in, stride);
    }
    ObsFile f;
    std::map<char, std::vector<std::string>> types;
    char lastSys = ' ';
    while (std::getline(in, line)) {
        if (line.find("END OF HEADER") != std::string::npos) {
            break;
        }
        if (line.find("SYS / # / OBS TYPES") != std::string::npos) {
            // Only the first line of a system's type list has its letter; continuation lines start
            // with a blank and go on with the last system. Each line holds up to thirteen types.
            if (line[0] != ' ') {
                lastSys = line[0];
            }
            for (size_t p = 7; p + 3 <= 58; p += 4) {
                const std::string t = line.substr(p, 3);
                if (t != "   ") {
                    types[lastSys].push_back(t);
                }
            }
        }
        if (line.find("GLONASS SLOT / FRQ #") != std::string::npos) {
            // Up to eight pairs of slot and channel per line, seven columns apart.
            for (size_t p = 4; p + 7 <= 60; p += 7) {
                const std::string sat = line.substr(p, 3);
                if (sat[0] == 'R') {
                    f.gloChannel[sat] = static_cast<int>(num(line, p + 4, 3));
                }
            }
        }
    }
    int count = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '>') {
            continue;
        }
        const int n = std::stoi(line.substr(32, 3));
        const bool keep = (count++ % stride) == 0;
        ObsEpoch e;
        e.epoch = dateTime(std::stoi(line.substr(2, 4)), std::stoi(line.substr(7, 2)),
                           std::stoi(line.substr(10, 2)), std::stoi(line.substr(13, 2)),
                           std::stoi(line.substr(16, 2)), num(line, 18, 11));
        for (int k = 0; k < n && std::getline(in, line); ++k) {
            if (!keep) {
                continue;
            }
            const std::string sat = line.substr(0, 3);
            // The type order from the header tells what each column holds. A system without a type
            // list gets an empty one here, so its satellites leave no entry in the epoch.
            const auto& t = types[sat[0]];
            for (size_t i = 0; i < t.size(); ++i) {
                double v;
                int lli;
                if (obsField(line, 3 + 16 * i, v, lli)) {
                    // Value and indicator are stored under the same keys; RecStateMaker::make
                    // relies on finding the satellite in both maps.
                    e.sats[sat][t[i]] = v;
                    e.lli[sat][t[i]] = lli;
                }
            }
        }
        if (keep) {
            f.epochs.push_back(e);
        }
    }
    return f;
}

}  // namespace rinex
