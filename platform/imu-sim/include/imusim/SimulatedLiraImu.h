#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

// A LiraImu board as its SPI link sees it: it answers the board's request packets, keeps its
// calibration passport and 30000-byte data storage, and while its output is on sends one
// measurement frame per output period. Its motion is scripted and its sensors carry the errors the
// script injects. Frames are built and checked here on their own, apart from the receiver's code.
// Thread-safe: every call takes the object's lock.
namespace imusim {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;  // row-major

Mat3 identity();
// Rotation by `angle` radians about the unit axis (right-handed).
Mat3 rotation(const Vec3& axis, double angle);

// Errors of one triad: measured = K * true + bias + drift * (temperature - reference temperature) + noise.
struct SensorErrors {
    Mat3 k = identity();  // scale factors on the diagonal, misalignments off it
    Vec3 bias{0, 0, 0};   // per second: m/s^2 for the accelerometer, rad/s for the gyroscope
    Vec3 driftPerDegree{0, 0, 0};
    double noiseSigma = 0;  // per sample, in the units of the increments
};

// One piece of the motion script. The attitude is body-to-local (east, north, up); gravity points
// down the local up axis.
struct MotionSegment {
    enum Kind { Static, Rotation, Samples } kind = Static;
    double durationS = 0;
    Mat3 attitude = identity();   // at the segment's start (Static and Rotation)
    Vec3 bodyAxis{0, 0, 1};       // Rotation: unit axis in the body frame
    double rateRadPerS = 0;       // Rotation
    // Samples: the true velocity and angle increments of each output period, in order from the
    // segment's start (taken by time: periods while the output is off are passed over).
    std::vector<std::array<double, 6>> increments;
};

enum class Fault {
    BadCrc,        // the next frames go out with a wrong checksum
    Garbage,       // garbage bytes before each of the next frames
    OverLong,      // a frame whose length field exceeds the receiver's limit goes out before the next frames
    ShortPacket,   // the next status and measurement answers lose their last data bytes
    DropAnswer,    // the next answers (of one request type when given) are not sent
    Silent,        // nothing is answered and nothing is sent
    Busy,          // requests are ignored for a while after a calibration or storage write
};

class SimulatedLiraImu {
  public:
    static constexpr int kStorageSize = 30000;
    static constexpr int kPassportSize = 954;

    SimulatedLiraImu();

    // Bytes the receiver sends to the board (whole frames or pieces of them).
    void receive(const std::uint8_t* data, std::size_t size);
    // Runs the board's clock to `ms` (milliseconds since its start or reset), emitting the
    // measurement frames that fall due.
    void advanceTo(std::uint64_t ms);
    std::uint64_t now() const;
    // Everything waiting to go out, or the whole frames that fit in `maxBytes` (a frame larger than
    // maxBytes goes alone).
    std::vector<std::uint8_t> takeOutput();
    std::vector<std::uint8_t> takeFrames(std::size_t maxBytes);
    bool hasOutput() const;
    // Power-on state: output off, requests half-received dropped, nothing waiting; storage and passport kept.
    void reset();

    // Set-up.
    void setOutputRateHz(int hz);  // a rate that divides 1000: frames go out on whole milliseconds
    void setIdentity(const std::string& serial, const std::string& fw, const std::string& hw, const std::string& uid);
    void setPassport(std::vector<std::uint8_t> bytes);
    std::vector<std::uint8_t> passport() const;
    std::vector<std::uint8_t> storage(std::size_t address, std::size_t count) const;
    void setMotion(std::vector<MotionSegment> script);  // after the script the last attitude stays still
    void setGravity(double metresPerSecond2);
    static double normalGravity(double latitudeRad, double heightM);
    void setErrors(const SensorErrors& accelerometer, const SensorErrors& gyroscope);
    void setTemperature(double startC, double slopeCPerS, double referenceC);
    void setNoiseSeed(unsigned int seed);
    // Answers only from this time on (a late start).
    void setAnswerFrom(std::uint64_t ms);

    // Faults: `times` occasions (< 0: all); DropAnswer may name the request type it drops.
    void injectFault(Fault fault, int times = -1, std::optional<std::uint8_t> requestType = std::nullopt);
    void clearFaults();

    // What the board received: each request frame's type, in order; output state.
    std::vector<std::uint8_t> requests() const;
    bool outputOn() const;
    std::uint32_t badFramesReceived() const;
    std::uint32_t measurementsSent() const;

    // The true and measured increments of the last measurement (velocity, then angle).
    std::array<double, 6> lastTrueIncrements() const;

    // Frame building, apart from the receiver's: CRC-16/XMODEM bit by bit.
    static std::uint16_t crc16(const std::uint8_t* data, std::size_t size);
    static std::vector<std::uint8_t> frame(std::uint8_t type, const std::vector<std::uint8_t>& data);

  private:
    struct FaultState {
        Fault fault;
        int times;
        std::optional<std::uint8_t> requestType;
    };
    void handleFrame(std::uint8_t type, const std::vector<std::uint8_t>& data);
    void answer(std::uint8_t requestType, std::uint8_t type, std::vector<std::uint8_t> data);
    void emit(std::vector<std::uint8_t> frame);
    bool takeFault(Fault fault, std::optional<std::uint8_t> requestType = std::nullopt);
    bool hasFault(Fault fault) const;
    void emitMeasurement();
    void trueIncrements(double t0, double dt, Vec3& dv, Vec3& dtheta);
    Mat3 attitudeAt(double t, std::size_t& segment, double& segmentStart) const;

    mutable std::mutex _mutex;
    // Receiving.
    std::vector<std::uint8_t> _rx;
    std::vector<std::uint8_t> _requests;
    std::uint32_t _badFrames = 0;
    // Sending.
    std::deque<std::vector<std::uint8_t>> _out;
    std::vector<FaultState> _faults;
    std::mt19937 _garbage{12345};
    // State.
    std::uint64_t _now = 0;
    std::uint64_t _nextMeasurement = 0;
    std::uint64_t _answerFrom = 0;
    std::uint64_t _busyUntil = 0;
    int _rateHz = 100;
    bool _output = false;
    std::uint8_t _syncMode = 0;
    std::uint32_t _syncPeriod = 0;
    std::uint8_t _sampleCounter = 0;
    std::uint32_t _measurementsSent = 0;
    std::string _id[4] = {"LIRA-SIM-0001", "1.2.0", "B3", "00A1B2C3D4E5F607"};
    std::vector<std::uint8_t> _passport;
    std::vector<std::uint8_t> _storage;
    // Motion and sensors.
    std::vector<MotionSegment> _script;
    double _gravity = 9.80665;
    SensorErrors _acc;
    SensorErrors _gyro;
    double _tempStart = 25.0;
    double _tempSlope = 0.0;
    double _tempReference = 25.0;
    std::mt19937 _noise{1};
    std::normal_distribution<double> _gauss{0.0, 1.0};
    std::array<double, 6> _lastTrue{};
};

}  // namespace imusim
