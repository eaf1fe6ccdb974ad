/*
 * Renders a receiver state as a text dump: a block of labelled lines, satellite totals, a title
 * line and one fixed-width row per satellite. printObsState walks the satellite groups, has
 * sortedGroup order each one, writes the identity columns itself and then hands the record to
 * printSatObsState, which completes the row and ends the line. Formatted values pass through put,
 * and the six-slot columns through group. The title strings and the cell formats are tied only by
 * their widths, so a change to one needs the same change in the other.
 */
#include "ephemeris/ObsStatePrinter.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

namespace rtkppp {

const char* const devs[7] = {"Velcor", "Leica", "Trimble", "Septentrio", "NovAtel_2", "Trimble_2", "Unknown"};

namespace {

// Formats into a fixed buffer, so one call yields at most 511 characters and longer text is cut.
// The attribute lets the compiler check the arguments against the format, counting fmt as
// parameter 2.
__attribute__((format(printf, 2, 3))) void put(std::stringstream& out, const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    out << buf;
}

// A group of six slots: the value when its state is valid, else F and the state.
template <class T, class Fmt>
void group(std::stringstream& out, int labelWidth, const T* values, const uint8_t* states, Fmt valueFmt,
           const char* missingFmt) {
    out << std::string(labelWidth, ' ');
    for (int i = 0; i < rtkstate::kSlots; ++i) {
        if (states[i] == rtkstate::kValid) {
            valueFmt(values[i]);
        } else {
            // The padding in missingFmt is one less than the value's width because the state digit
            // fills the last column: with "%3c%u", state 1 gives "  F1", four wide like "%4u". A
            // two-digit state would push the rest of the row right.
            put(out, missingFmt, 'F', static_cast<unsigned>(states[i]));
        }
    }
    out << '|';
}

// These are the codes that getSbasServiceId returns for the services it knows.
bool isSbasCode(int c) {
    return (c >= 0 && c <= 3) || c == 9;
}

// Each title is as wide as the cell below it, for example eight blanks plus "L1C" for the 11
// columns of a TT value.
const char* const kObsHeader =
    "TT:        L1C        L1P        L2C        L2P        L3C        L3P|SN: L1C L1P L2C L2P L3C L3P|BN: "
    "L1C L1P "
    "L2C L2P L3C L3P|BNC:     L1C     L1P     L2C     L2P     L3C     L3P|FG:   L1C   L1P   L2C   L2P   L3C  "
    " "
    "L3P|PR:           L1C           L1P           L2C           L2P           L3C           L3P|PH:         "
    "    "
    "L1C             L1P             L2C             L2P             L3C             L3P|DP:         L1C     "
    "    "
    "L1P         L2C         L2P         L3C         L3P|";
const char* const kPosHeader =
    "POS:               X               Y               Z|VEL:           X           Y           Z|     iod| "
    "     "
    "    dtsv|     ddtsv|      page|      cage| SV_vflg| Precised| Error| IS|\n\n";

// Indices of a group's records by increasing satellite number.
int sortedGroup(const RecState& st, int group, int* order) {
    int count = 0;
    // The second bound keeps the indices within order, which the caller sizes to kMaxSat.
    for (int i = 0; i < st.numSat && i < rtkstate::kMaxSat; ++i) {
        if (st.sat[i].sys() != group) {
            continue;
        }
        int k = count++;
        // Insertion sort on indices; the records stay in place. Satellites 7, 3, 5 at indices 0,
        // 1, 2 give the order 1, 2, 0. The strict comparison keeps equal numbers in record order.
        for (; k > 0 && st.sat[order[k - 1]].sv > st.sat[i].sv; --k) {
            order[k] = order[k - 1];
        }
        order[k] = i;
    }
    return count;
}

}  // namespace

// The calls must follow the column order of kObsHeader and then kPosHeader, since nothing in a row
// names its columns.
std::stringstream& printSatObsState(std::stringstream& out, const SatObsState& s) {
    group(
        out, 3, s.tt, s.ttState, [&](uint32_t v) { put(out, "%11u", v); }, "%10c%u");
    group(
        out, 3, s.sn, s.snState, [&](uint8_t v) { put(out, "%4u", static_cast<unsigned>(v)); }, "%3c%u");
    group(
        out, 3, s.bn, s.bnState, [&](uint8_t v) { put(out, "%4u", static_cast<unsigned>(v)); }, "%3c%u");
    // BNC has no state array of its own and is judged by bnState. The label width is 4 here
    // because "BNC:" is one character longer than the other labels.
    group(
        out, 4, s.bnc, s.bnState, [&](int32_t v) { put(out, "%8i", v); }, "%7c%u");
    group(
        out, 3, s.fg, s.fgState, [&](uint16_t v) { put(out, "%6hx", v); }, "%5c%u");
    group(
        out, 3, s.pr, s.prState, [&](double v) { put(out, "%14.3f", v); }, "%13c%u");
    group(
        out, 3, s.ph, s.phState, [&](double v) { put(out, "%16.3f", v); }, "%15c%u");
    group(
        out, 3, s.dp, s.dpState, [&](double v) { put(out, "%12.3f", v); }, "%11c%u");
    put(out, "    %16.3f%16.3f%16.3f|", s.svPos[0], s.svPos[1], s.svPos[2]);
    put(out, "    %12.3f%12.3f%12.3f|", s.svVel[0], s.svVel[1], s.svVel[2]);
    int issue = 0;
    if (s.svPosValid) {
        // GLONASS issues are seconds of day; show their 15-minute index.
        issue = (s.system == 6 && s.iod > 100) ? s.iod / 900 : s.iod;
    }
    put(out, "%8d|", issue);
    // Without a valid position the clock terms print as zero, as do the issue and the precise
    // flag. Position and velocity above are printed as stored, so read them together with the
    // SV_vflg column.
    put(out, "%14.3f|", s.svPosValid ? s.dtsv : 0.0);
    put(out, "%10.3f|", s.svPosValid ? s.ddtsv : 0.0);
    put(out, "%10.3f|%10.3f|", 0.0, 0.0);
    put(out, "%8d|", static_cast<int>(s.svPosValid));
    put(out, "%9d|", s.svPosValid ? static_cast<int>(s.precise) : 0);
    put(out, "%6d|", 0);
    put(out, "%3d|\n", static_cast<int>(s.isValue));
    return out;
}

std::stringstream& printObsState(std::stringstream& out, const char* tag, const RecState& st) {
    // Checked before anything is written, so a null tag leaves the stream untouched.
    if (tag == nullptr) {
        throw std::logic_error("printObsState: null tag");
    }
    put(out, "Tag             : %s\n", tag);
    if (!st.hasData) {
        out << "No data\n\n";
        return out;
    }
    // Any index outside 0 to 6 falls on the last name, "Unknown", which keeps the array access in
    // range.
    const int dev = (st.developer >= 0 && st.developer <= 6) ? st.developer : 6;
    put(out, "Developer       : %s\n", devs[dev]);
    put(out, "RefId(phys)     : %hi(%hi)\n", st.refStationId, st.physStationId);
    put(out, "Dynamics        : %s\n", st.dynamics == 'S' ? "fixed" : "moving");
    put(out, "Antenna height  : %.3f\n", st.antennaHeight);
    out << "Antenna PCO     : ";
    for (int n = 1; n <= 3; ++n) {
        put(out, "L%d", n);
        put(out, "={%.2f %.2f %.2f} ", st.antenna.pco[n - 1][0], st.antenna.pco[n - 1][1], st.antenna.pco[n - 1][2]);
    }
    out << '\n';
    // Whole seconds for the clock display: 45296789 ms gives 45296 s, shown as 12:34:56. The raw
    // millisecond count is printed beside it.
    const int sec = st.msOfDay / 1000;
    put(out, "GPS time        : %02d-%02d-%02d %8d(%02d:%02d:%02d.%02d)\n", st.day, st.month, st.year % 100,
        st.msOfDay, sec / 3600, (sec % 3600) / 60, sec % 60, 0);
    put(out, "ExtTime         : %.3f\n", st.extTime * 1000.0);
    put(out, "Leap second     : %d\n", static_cast<int>(st.leapSeconds));
    put(out, "Solution time   : %i\n", st.pos.solTime);
    if (st.pos.posValid) {
        put(out, "Position        : %12.3f %12.3f %12.3f %.3f [%u]\n", st.pos.xyz.x, st.pos.xyz.y, st.pos.xyz.z,
            static_cast<double>(st.pos.accuracy), static_cast<unsigned>(st.pos.posType));
    } else {
        out << "Position        : unknown\n";
    }
    put(out, "Meas type       : %u\n", static_cast<unsigned>(st.measType));
    if (st.iono.valid) {
        out << "IonoParams      : ";
        put(out, "time={%d %d} ", static_cast<int>(st.iono.tot), static_cast<int>(st.iono.wn));
        out << "alpha=";
        put(out, "{%.3e %.3e %.3e %.3e}", st.iono.alpha[0], st.iono.alpha[1], st.iono.alpha[2],
            st.iono.alpha[3]);
        out << " beta=";
        put(out, "{%.3e %.3e %.3e %.3e}", st.iono.beta[0], st.iono.beta[1], st.iono.beta[2], st.iono.beta[3]);
    } else {
        out << "IonoParams      : unknown";
    }
    out << '\n';

    int gps = 0, gln = 0, sbs = 0, qzs = 0, bds = 0, gal = 0, irn = 0;
    for (int i = 0; i < st.numSat && i < rtkstate::kMaxSat; ++i) {
        const SatObsState& s = st.sat[i];
        {
            // Totals cover valid records of all groups, and a system code with no line below adds
            // to none of them.
            if (!s.valid) {
                continue;
            }
            const int c = s.system;
            gps += (c == 5 || c == 11);
            gln += (c == 6);
            sbs += isSbasCode(c);
            qzs += (c == 4);
            bds += (c == 7);
            gal += (c == 8);
            irn += (c == 10);
        }
    }
    put(out, "Satellites      : GPS=%d GLN=%d SBS=%d QZS=%d BDS=%d GAL=%d IRN=%d\n", gps, gln, sbs, qzs, bds,
        gal, irn);
    out << "\n  SV| FN| AT|" << kObsHeader << kPosHeader;

    for (int group = 0; group < rtkstate::kGroups; ++group) {
        int order[rtkstate::kMaxSat];
        const int count = sortedGroup(st, group, order);
        for (int k = 0; k < count; ++k) {
            const SatObsState& s = st.sat[order[k]];
            const int c = s.system;
            // Codes from 12 up get no row; this includes 16, the code getSvId leaves on an id it
            // cannot map.
            if (!s.valid || c >= 12) {
                continue;
            }
            const int n = s.sv;
            char letter = 'S';
            // The letter S and the converted number are the defaults that SBAS codes keep, as they
            // have no case below. Other systems replace the letter, the number or both.
            int shown = RecState::getGpsSV(n);
            switch (c) {
                case 5:
                    letter = 'G';
                    shown = n;
                    break;
                case 11:
                    letter = 'G';
                    break;
                case 6:
                    letter = 'R';
                    shown = n;
                    break;
                case 7:
                    letter = 'C';
                    shown = n;
                    break;
                case 8:
                    letter = 'E';
                    shown = n;
                    break;
                case 4:
                    letter = 'J';
                    break;
                case 10:
                    letter = 'I';
                    // Same offset as getSatId applies, so the dump and the converted id show the
                    // same number.
                    shown -= 168;
                    break;
            }
            put(out, "%c%03u|", letter, static_cast<unsigned>(shown));
            const int32_t* table = c == 6 ? st.glnFreqNum : c == 8 ? st.galE5Choice : c == 7 ? st.bdsB2Choice : nullptr;
            if (table != nullptr) {
                const int size = c == 6 ? rtkstate::kGlnSlots : c == 8 ? rtkstate::kGalPrns : rtkstate::kBdsPrns;
                // The tables start at satellite 1, hence n - 1; a number outside the table prints
                // 0 instead of reading past it.
                put(out, "%3d|", n >= 1 && n <= size ? table[n - 1] : 0);
            } else {
                put(out, "%3c|", '-');
            }
            char at = '-';
            if (c == 7) {
                at = (n >= 6 && n <= 10) ? 'I' : (n >= 11 && n <= 58) ? 'M' : 'G';
            } else if (isSbasCode(c)) {
                // Indexed directly by system code, so it needs ten entries to reach code 9.
                // Entries 4 to 8 are fillers that isSbasCode keeps from being used.
                static const char sbas[10] = {'W', 'E', 'M', 'G', '-', '-', '-', '-', '-', 'S'};
                at = sbas[c];
            } else if (c == 11) {
                at = 'b';
            }
            put(out, "%3c|", at);
            printSatObsState(out, s);
        }
    }
    out << '\n';
    return out;
}

}  // namespace rtkppp
