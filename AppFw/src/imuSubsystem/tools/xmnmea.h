/*
 * Declares the sentence formatters as plain value holders behind a common interface. A caller
 * fills the public members, calls formMsg() with its buffer and gets back the sentence length
 * without the terminator; init() puts the members back to their "no data" state. The base class
 * keeps the header and the shared checksum and time helpers, while each derived class fixes its
 * own field order.
 */
#pragma once

#include <cstdint>

// NMEA 0183 sentences of the integrated solution. formMsg writes the whole sentence (checksum and
// CR LF included) as C text into a buffer of at least kMaxSentenceLength characters; a value that is
// not finite or would not fit its field leaves that field empty.
class XMNmeaFormatter {
public:
    static constexpr int kMaxSentenceLength = 256;
    // Does not count the terminator; _header has one more place for it.
    static constexpr int kMaxHeaderLength = 9;

    XMNmeaFormatter();
    // The buffer's size is not passed, so an undersized one cannot be detected.
    virtual int formMsg(char* msg) = 0;
    virtual void print() {}
    virtual void init() = 0;

    void setHeader(const char* header);
    const char* header() const { return _header; }
    int addHeaderWithSeparatorCommaToMsg(char* msg) const;
    static int addPreCheckSumSeparatorAsterisk(char* msg);
    static unsigned char calcCS(const char* msg, int n);
    static int addCheckSumWithEndingToMsg(char* msg, unsigned char cs);
    static void convertMsecToHHMMSS(int msec, int& hours, int& minutes, double& seconds);

protected:
    // Protected and not virtual: a formatter cannot be deleted through a base pointer, so its
    // owner must hold the concrete type.
    ~XMNmeaFormatter() = default;

private:
    char _header[kMaxHeaderLength + 1];
};

class XMNmeaGGAFormatter : public XMNmeaFormatter {
public:
    XMNmeaGGAFormatter();
    int formMsg(char* msg) override;
    void print() override;
    void init() override;
    static void convertLatitudeToDegAndMinFormat(double latitude, int& deg, double& min, signed char& sign);
    static void convertLongitudeToDegAndMinFormat(double longitude, int& deg, double& min, signed char& sign);

    int utcTime_msec;
    double latitude_deg;
    double longitude_deg;
    // 0 means no solution and makes formMsg() leave the position empty.
    int solutionType;
    int numOfSatellites;
    double hdop;
    double altitude_m;
    double geoidalSeparation_m;
    double diffGpsAge_sec;
    int refStationID;
};

class XMNmeaVTGFormatter : public XMNmeaFormatter {
public:
    // The values index the letter table in getCharForPositioningMode(), so adding or reordering
    // one means changing that table too.
    enum VTGPositioningMode : std::int32_t {
        kAutonomous = 0,
        kDifferential = 1,
        kEstimated = 2,
        kManual = 3,
        kSimulated = 4,
        kNotValid = 5,
        kPrecise = 6,
    };

    XMNmeaVTGFormatter();
    int formMsg(char* msg) override;
    void print() override;
    void init() override;
    static char getCharForPositioningMode(VTGPositioningMode mode);

    double trueCourse_deg;
    double magnCourse_deg;
    double horizontalSpeed_mps;
    VTGPositioningMode positioningMode;
};

class XMNmeaAttitudeFormatter : public XMNmeaFormatter {
public:
    // The fixed underlying type lets any 32-bit value be cast in; an unknown one is handled as
    // type "NNN".
    enum AttitudeDataType : std::int32_t { kVHD = 0, kV3D = 1 };
    enum AttitudeSolutionType : std::int32_t { kNone = 0, kV = 1, kX = 2 };
    // Has no named values: callers cast a number, of which 1 to 12 have a letter.
    enum PositioningMode : std::int32_t {};

    XMNmeaAttitudeFormatter();
    int formMsg(char* msg) override;
    void print() override;
    void init() override;
    static char getCharForAttitudeSolutionType(AttitudeSolutionType type);
    static char getCharForPositioningMode(PositioningMode mode);
    static void fillAttitudeDataTypeFormatter(AttitudeDataType type, char* three);

    AttitudeDataType attitudeDataType;
    int utcTime_msec;
    AttitudeSolutionType attitudeSolutionType;
    PositioningMode positioningMode;
    // Angles are in degrees and are sent as they are, without being brought into a range.
    double heading_deg;
    double pitch_deg;
    double roll_deg;
    double headingRms_deg;
    double pitchRms_deg;
    double rollRms_deg;
    double distBetweenAntennas_m;
    double azimuthOffset_deg;
    std::uint32_t numOfGpsSats;
    std::uint32_t numOfGlonassSats;
    std::uint32_t numOfBeidouSats;
    std::uint32_t numOfGalileoSats;
    std::uint32_t numOfSbasSats;
};
