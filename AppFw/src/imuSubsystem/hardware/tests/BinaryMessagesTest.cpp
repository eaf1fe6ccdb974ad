/*
 * Feeds byte strings to the binary-message controller and checks the records and log messages it
 * hands on. A frame is a two-character identifier, three upper-case hex digits of body length, and
 * the body, whose last byte is a CRC over the bytes before it. The fixture delivers each input in
 * one piece, and a sink copies the output in order of arrival, so tests can look at it after
 * parsing has ended.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmbytes.h"

namespace {

// Collects what the controller hands on, by kind.
struct BinSink : XMImuDelegateApi, XMNavigationSystemDelegateApi, XMWheelSensorDelegateApi {
    struct Got {
        XMEscDataStructType type;
        std::vector<unsigned char> bytes;
    };
    // Order matters: the tests expect the record at index 0 and its log message at index 1.
    std::vector<Got> got;
    void processDataStructFromExternalSource(void* record, XMEscDataStructType type, int size) override {
        // A log message has no fixed length, so its size comes from the caller; for other types
        // the size follows from the type and the argument is ignored.
        const int n = type == LOG_DATA ? size : xmEscRecordSize(type);
        const auto* p = static_cast<const unsigned char*>(record);
        got.push_back({type, std::vector<unsigned char>(p, p + n)});
    }
    int count(XMEscDataStructType t) const {
        int n = 0;
        for (const auto& g : got) {
            n += g.type == t;
        }
        return n;
    }
};

struct Fixture {
    // Declared before the controller, so buffers and sink are destroyed after it. The longest
    // input here is 1091 bytes, which fits in one delivery.
    unsigned char in[2048], out[1024];
    BinSink sink;
    XMBinaryMessagesController c;
    Fixture() {
        c.connectInputAndOutputBuffers(in, sizeof in, out, sizeof out);
        c.connectDelegates(nullptr, &sink, &sink, &sink, &sink);
    }
    // The default time, 777, differs from the times written in the bodies, so a test can tell
    // which clock a time tag came from.
    void feed(const std::string& bytes, unsigned int time = 777) {
        c.receiveData(bytes.data(), static_cast<int>(bytes.size()), time);
        c.parseReceivedData(static_cast<int>(bytes.size()));
    }
};

std::string body0201(std::uint32_t sourceTime) {
    sExternalImuRawData r;
    // A receiver time that must not survive: the controller is expected to replace it with the
    // time of reception.
    r.receiverTimeTag = 5;
    r.sourceTimeTag = sourceTime;
    r.status = 0xC017;
    r.dv[2] = 0.098f;
    r.dtheta[0] = 0.001f;
    r.temperature = 31.5f;
    unsigned char b[62];
    // EXPECT rather than ASSERT, because ASSERT returns without a value and would not compile in a
    // function that returns a string.
    EXPECT_EQ(xmFormImuRawDataLogMessage(r, 9, b), 62);
    // The length is given explicitly since the body contains zero bytes, at which a plain C string
    // would end.
    return std::string(reinterpret_cast<char*>(b), 62);
}

std::string binFrame(const std::string& id, const std::string& body) {
    // Room for three digits and the terminator: 62 becomes 03E. A body above 4095 bytes would need
    // a fourth digit, which snprintf would cut off.
    char len[4];
    std::snprintf(len, sizeof len, "%03X", static_cast<unsigned>(body.size()));
    return id + len + body;
}

}  // namespace

TEST(XmBinaryMessages, RecordLayoutsMatchTheirSizes) {
    const std::pair<XMEscDataStructType, int> sizes[] = {
        {EXTERNAL_NAVIGATION_DATA, 112}, {EXTERNAL_NAVIGATION_DATA_COVARIANCES, 92}, {EXTERNAL_POI_DATA, 120},
        {EXTERNAL_LEVER_ARM, 20},        {EXTERNAL_IMU_RAW_DATA, 60},                {EXTERNAL_IMU_SENSORS_NOISE_PARAMS, 92},
        {EXTERNAL_IMU_SENSORS_BIASES_TEMP_DRIFT_PARAMS, 80}, {ODOMETERS_MEASUREMENTS, 40}, {ODOMETERS_PARAMS, 56},
        {ODOMETERS_COORDINATES, 56},     {EXTERNAL_INCLINOMETER_RAW_DATA, 36},       {DIRECT_TRACKING_LOOP_CORRECTION, 36},
        {INDIRECT_TRACKING_LOOP_CORRECTION, 56}};
    for (auto [type, size] : sizes) {
        // The sink copies records by these sizes, so a wrong one would also upset the tests that
        // read a record back.
        EXPECT_EQ(xmEscRecordSize(type), size) << "type " << type;
    }
}

TEST(XmBinaryMessages, ImuRawMessageYieldsRecordAndRestampedLog) {
    Fixture f;
    f.c.addMode(63);
    const std::string body = body0201(4242);
    // The two leading characters belong to no frame and must be skipped before the identifier is
    // found.
    f.feed("xx" + binFrame("ES", body), 777);
    // ASSERT stops the test here, as the lines below index into the sink's list.
    ASSERT_EQ(f.sink.count(EXTERNAL_IMU_RAW_DATA), 1);
    ASSERT_EQ(f.sink.count(LOG_DATA), 1);
    sExternalImuRawData r;
    std::memcpy(&r, f.sink.got[0].bytes.data(), sizeof r);
    EXPECT_EQ(r.receiverTimeTag, 777) << "the receiver's own time";
    EXPECT_EQ(r.sourceTimeTag, 4242u);
    EXPECT_EQ(r.status, 0xC017);
    EXPECT_FLOAT_EQ(r.dv[2], 0.098f);
    EXPECT_FLOAT_EQ(r.dtheta[0], 0.001f);
    EXPECT_FLOAT_EQ(r.temperature, 31.5f);
    const auto& log = f.sink.got[1].bytes;
    ASSERT_EQ(log.size(), 62u);
    EXPECT_EQ(xmbytes::getU32(log.data() + 4), 777u);
    // The new time at offset 4 changes the checked bytes, so the CRC over the first 61 must have
    // been computed again.
    EXPECT_EQ(log[61], CRC1::crc8(log.data(), 61));
    // Bytes 8 to 60, 53 in all, lie between the replaced time and the check byte.
    EXPECT_EQ(std::string(log.begin() + 8, log.end() - 1), body.substr(8, 53)) << "the rest unchanged";
}

TEST(XmBinaryMessages, DroppedFramesAndDisabledGroups) {
    struct Case {
        const char* what;
        std::vector<unsigned char> modes;
        std::string bytes;
        bool outputOn;
        int records, logs;
    };
    const std::string body = body0201(1);
    std::string badCheck = body;
    // Flips one bit of the check byte alone, so length and content stay valid.
    badCheck[61] ^= 1;
    std::string lower = binFrame("ES", body);
    // Index 4 is the last length digit, the E of 03E.
    lower[4] = 'e';
    // In the wrong-length case the prefix truthfully says 63, so it is the message's own size that
    // does not fit. The last case announces 3FB, or 1019 bytes, which with the five before them
    // make 1024. There and after the unknown identifier, the good frame that follows must still be
    // read.
    const Case cases[] = {
        {"group not enabled", {64}, binFrame("ES", body), true, 0, 0},
        {"lower-case length digit", {63}, lower, true, 0, 0},
        {"wrong check byte", {63}, binFrame("ES", badCheck), true, 0, 0},
        {"wrong length", {63}, binFrame("ES", body + "z"), true, 0, 0},
        {"other identifier read and dropped", {63}, binFrame("XY", std::string(20, 'A')) + binFrame("ES", body), true, 1, 1},
        {"output stopped: logged only", {63}, binFrame("ES", body), false, 0, 1},
        {"overlong body dropped at the buffer end", {63}, "ES3FB" + std::string(1019, '\0') + binFrame("ES", body), true,
         1, 1},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so no modes, leftover bytes or stopped output carry over.
        Fixture f;
        for (auto m : c.modes) {
            f.c.addMode(m);
        }
        if (!c.outputOn) {
            f.c.processExternalSourceCommand(ESC_CMD_STOP_MEASUREMENTS, nullptr, 0, 0);
        }
        f.feed(c.bytes);
        EXPECT_EQ(f.sink.count(EXTERNAL_IMU_RAW_DATA), c.records) << c.what;
        EXPECT_EQ(f.sink.count(LOG_DATA), c.logs) << c.what;
    }
}

TEST(XmBinaryMessages, ParameterMessageIsLoggedUnchanged) {
    Fixture f;
    f.c.addMode(64);
    std::string body(20, '\0');
    body[0] = 0x07;
    body[1] = 0x01;
    for (int i = 2; i < 19; ++i) {
        // Each byte holds its own position, so a field read from the wrong offset shows up in its
        // value.
        body[i] = static_cast<char>(i);
    }
    body[19] = static_cast<char>(CRC1::crc8(reinterpret_cast<const unsigned char*>(body.data()), 19));
    f.feed(binFrame("ES", body));
    ASSERT_EQ(f.sink.count(EXTERNAL_LEVER_ARM), 1);
    sExternalLeverArm r;
    std::memcpy(&r, f.sink.got[0].bytes.data(), sizeof r);
    // Fields are little-endian and packed: bytes 2 and 3 give 0x0302, byte 4 stands alone, and
    // bytes 7 to 10 give 0x0A090807.
    EXPECT_EQ(r.headWord, 0x0302);
    EXPECT_EQ(r.headByte, 4);
    EXPECT_EQ(r.headHalfWord, 0x0605);
    EXPECT_EQ(r.values[0], 0x0A090807u);
    ASSERT_EQ(f.sink.count(LOG_DATA), 1);
    // Unlike the IMU message, this one is logged without a new time, check byte included.
    EXPECT_EQ(std::string(f.sink.got[1].bytes.begin(), f.sink.got[1].bytes.end()), body);
}

TEST(XmBinaryMessages, CommandsAndModes) {
    XMBinaryMessagesController c;
    const std::pair<XMExternalSourceCommandType, std::int32_t> answers[] = {
        {ESC_CMD_GET_DEVICE_TYPE, 3}, {ESC_CMD_HAVE_DATA_STORAGE, 0}, {ESC_CMD_GET_DATA_STORAGE_SIZE, 0},
        {ESC_CMD_PARAMS_INIT, kEscResultNotACommand}, {ESC_CMD_DATA_STORAGE_WRITE, kEscResultNotACommand}};
    // No buffers or delegates are connected here, so these answers must not depend on them.
    for (auto [cmd, result] : answers) {
        EXPECT_EQ(c.processExternalSourceCommand(cmd, nullptr, 0, 0), result) << cmd;
    }
    EXPECT_EQ(c.processExternalSourceCommand(ESC_CMD_STOP_MEASUREMENTS, nullptr, 0, 0), kEscResultAccepted);
    EXPECT_FALSE(c.measurementOutputEnabled());
    // Adds 63 to 67 twice. Repeats take up places of their own, so the list is full after ten
    // calls even though it holds five different modes.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(c.addMode(static_cast<unsigned char>(63 + i % 5)));
    }
    EXPECT_FALSE(c.addMode(63)) << "ten modes at most";
    c.resetModes();
    EXPECT_FALSE(c.checkIfModeIsSet(63));
}
