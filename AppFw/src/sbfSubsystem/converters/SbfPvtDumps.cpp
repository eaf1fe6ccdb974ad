/*
 * Formats PVT, DOP and covariance blocks as text for the log, reading each field at its fixed byte
 * offset. A field past the block's end prints as 0, so a short block cannot be told from real
 * zeros here. Values are not filtered or judged. head leaves its last line open, and the text
 * added after it starts each line with a line break.
 */
#include "sbfSubsystem/converters/SbfPvtDumps.h"

namespace sbfdump {

void head(std::ostringstream& out, const sbf::BlockView& b) {
    const unsigned mode = b.u1(14).value_or(0);
    out << "TOW: " << b.u4(8).value_or(0) * 0.001 << " s\n"
        << "WNc: " << b.u2(12).value_or(0) << " week\n"
        << "Mode: " << mode << "\n"
        << "Mode - PVT solution type: " << (mode & 0x0F) << "\n"
        << "Mode - Auto, in process: " << (mode & 0x40) << "\n"
        << "Mode - 2D: " << (mode & 0x80) << "\n"
        << "Error: " << unsigned(b.u1(15).value_or(0));
}

std::string pvt(const sbf::BlockView& b, bool geodetic) {
    std::ostringstream out;
    head(out, b);
    const char* p[3] = {"X: ", "Y: ", "Z: "};
    const char* v[3] = {"Vx: ", "Vy: ", "Vz: "};
    const char* pu[3] = {" m", " m", " m"};
    if (geodetic) {
        p[0] = "Lat: ", p[1] = "Lon: ", p[2] = "Alt: ";
        v[0] = "Vn: ", v[1] = "Ve: ", v[2] = "Vu: ";
        // Only latitude and longitude are in radians; the third unit stays metres for the
        // altitude.
        pu[0] = " rad", pu[1] = " rad";
    }
    // Positions are doubles, 8 bytes apart at 16, 24 and 32; the velocities below are floats, 4
    // bytes apart from 44.
    for (int i = 0; i < 3; ++i)
        out << "\n" << p[i] << b.f8(16 + 8 * i).value_or(0) << pu[i];
    out << "\nUndulation: " << b.f4(40).value_or(0) << " m";
    for (int i = 0; i < 3; ++i)
        out << "\n" << v[i] << b.f4(44 + 4 * i).value_or(0) << " m/s";
    out << "\nCOG: " << b.f4(56).value_or(0) << " degree\nRxClkBias: " << b.f8(60).value_or(0)
        << " ms\nRxClkDrift: " << b.f4(68).value_or(0) << " ppm\nTimeSystem: " << unsigned(b.u1(72).value_or(0))
        << "\nDatum: " << unsigned(b.u1(73).value_or(0)) << "\nNrSV: " << unsigned(b.u1(74).value_or(0))
        << "\nWACorrInfo: " << unsigned(b.u1(75).value_or(0)) << "\nReferenceId: " << b.u2(76).value_or(0)
        << "\nMeanCorrAge: " << b.u2(78).value_or(0) * 0.01 << " s\nSignalInfo: " << b.i4(80).value_or(0)
        << "\nAlertFlag: " << unsigned(b.u1(84).value_or(0));
    return out.str();
}

std::string pvtRevision(const sbf::BlockView& b, unsigned revision) {
    if (revision != 1 && revision != 2)
        return {};
    std::ostringstream out;
    out << "NrBases: " << unsigned(b.u1(85).value_or(0)) << "\nPPPInfo: " << b.u2(86).value_or(0) << " s";
    // Revision 2 extends revision 1, so its fields are added to the two above. Stored integers are
    // scaled for display: a latency of 250 prints as 0.025 s.
    if (revision == 2)
        out << "\nLatency: " << b.u2(88).value_or(0) * 0.0001 << " s\nHAccuracy: " << b.u2(90).value_or(0) * 0.01
            << " m\nVAccuracy: " << b.u2(92).value_or(0) * 0.01 << " m\nMisc: " << unsigned(b.u1(94).value_or(0));
    return out.str();
}

void logRevision(Poco::Logger& logger, SbfBlockLines& lines, const sbf::BlockView& b, bool geodetic,
                 const std::string& className) {
    // A block without a readable ID counts as revision 0, which gets the trace line but no second
    // dump.
    const unsigned revision = sbf::blockRevision(b.id().value_or(0));
    const char* kind = geodetic ? "PVT Geodetic" : "PVT Cartesian";
    if (revision > 2) {
        const char* text = geodetic ? "Unknown PVT Geodetic! NOT HANDLED PROPERLY!"
                                    : "Unknown PVT Cartesian! NOT HANDLED PROPERLY!";
        lines.occurs(logger, Poco::Message::PRIO_ERROR, text,
                     [&] { return fmt::format("{}::convertSbfBlock - {}", className, text); });
        // Fields of an unknown revision are not dumped, as their layout past the common part is
        // not known here.
        return;
    }
    if (logger.trace())
        logger.trace(std::string(kind) + " v2" +
                     (revision == 0 ? "" : (revision == 1 ? " Revision 1" : " Revision 2")));
    // The level is tested first so that the text is built only when it will be logged.
    if (revision > 0 && logger.debug())
        logger.debug(pvtRevision(b, revision));
}

// Prints the stored integers unscaled, unlike head: TOW stays in milliseconds here, and the DOP
// values are the raw 16-bit numbers.
std::string dop(const sbf::BlockView& b) {
    std::ostringstream out;
    out << "DOP_2_0_t {\n  Header: {\n    Sync: " << b.u2(0).value_or(0) << "\n    CRC: " << b.u2(2).value_or(0)
        << "\n    ID: " << b.u2(4).value_or(0) << "\n    Length: " << b.u2(6).value_or(0)
        << "\n  }\n  TOW: " << b.u4(8).value_or(0) << "\n  WNc: " << b.u2(12).value_or(0)
        << "\n  NrSV: " << unsigned(b.u1(14).value_or(0)) << "\n  Reserved: " << unsigned(b.u1(15).value_or(0))
        << "\n  PDOP: " << b.u2(16).value_or(0) << "\n  TDOP: " << b.u2(18).value_or(0)
        << "\n  HDOP: " << b.u2(20).value_or(0) << "\n  VDOP: " << b.u2(22).value_or(0)
        << "\n  HPL: " << b.f4(24).value_or(0) << "\n  VPL: " << b.f4(28).value_or(0) << "\n}";
    return out.str();
}

// Labels and offsets are paired by index, and both arrays must hold ten entries. The offsets let
// the print order differ from the storage order: an offset of 4 reads the float at byte 20.
std::string covariance(const sbf::BlockView& b, const char* const labels[10], const int offsets[10], const char* unit) {
    std::ostringstream out;
    head(out, b);
    for (int i = 0; i < 10; ++i)
        out << "\n" << labels[i] << b.f4(16 + offsets[i]).value_or(0) << unit;
    return out.str();
}

}  // namespace sbfdump
