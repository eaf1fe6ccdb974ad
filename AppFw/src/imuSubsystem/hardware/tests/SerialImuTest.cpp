/*
 * Drives the serial IMU controllers from outside: hand-built frames go in as bytes, and the tests
 * check what reaches the delegates and the send path. SerialRig joins one controller to a
 * SerialSink that keeps copies of its output, and feed stores and parses bytes in one step. Parser
 * and command state stay in the controller between feeds, so the order of steps within a test
 * matters. The frame builders compute correct checksums, so a dropped frame is dropped for the
 * reason its test names.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imusim/SimulatedLiraImu.h"
#include "imuSubsystem/hardware/xmbytes.h"
#include "imuSubsystem/hardware/xmimucontrollerqimu.h"

namespace {

// One object serves as every non-null delegate of the rig. It copies data at once, since the
// pointers it gets belong to the caller.
struct SerialSink : XMMessagesControllerDelegate, XMImuDelegateApi {
    std::vector<sExternalImuRawData> imu;
    std::vector<std::vector<unsigned char>> logs, storage, sent;
    bool sendOutputDataFromMessagesController(unsigned char* d, int n) override {
        sent.emplace_back(d, d + n);
        return true;
    }
    unsigned int provideInstantTimestampForMessagesController() override { return 0; }
    void processDataStructFromExternalSource(void* r, XMEscDataStructType type, int size) override {
        const auto* p = static_cast<unsigned char*>(r);
        // An IMU record is copied whole by its type and size is ignored, whereas logs and storage
        // blocks take their length from size. Other data types leave no trace here.
        if (type == EXTERNAL_IMU_RAW_DATA) {
            imu.push_back(*static_cast<sExternalImuRawData*>(r));
        } else if (type == LOG_DATA) {
            logs.emplace_back(p, p + size);
        } else if (type == IMU_DATA_STORAGE) {
            storage.emplace_back(p, p + size);
        }
    }
};

template <typename C>
struct SerialRig {
    // The buffers and the sink come before the controller, which is given pointers to them, so
    // they are built before it and destroyed after it.
    unsigned char in[1024], out[1024];
    SerialSink sink;
    C c;
    SerialRig() {
        c.connectInputAndOutputBuffers(in, sizeof in, out, sizeof out);
        c.connectDelegates(&sink, &sink, &sink, nullptr, nullptr);
    }
    // The receive time is fixed at 99, which the tests find again as receiverTimeTag. A frame may
    // be split over several calls, because the parser state lives in the controller.
    void feed(const std::vector<unsigned char>& b) {
        c.receiveData(b.data(), static_cast<int>(b.size()), 99);
        c.parseReceivedData(static_cast<int>(b.size()));
    }
};

// The length byte counts the type, the data, two CRC bytes and the closing 0x0D, hence size + 4:
// 45 data bytes give 49. It is a single byte, so 251 data bytes (255) are the most a frame can
// carry. The CRC covers all bytes before it, from the first Q on, and goes out low byte first.
std::vector<unsigned char> qimuFrame(unsigned char type, const std::vector<unsigned char>& data) {
    std::vector<unsigned char> f{'Q', 'I', 'M', 'U', static_cast<unsigned char>(data.size() + 4), type};
    f.insert(f.end(), data.begin(), data.end());
    const auto crc = imusim::SimulatedLiraImu::crc16(f.data(), f.size());
    f.push_back(static_cast<unsigned char>(crc & 0xFF));
    f.push_back(static_cast<unsigned char>(crc >> 8));
    f.push_back(0x0D);
    return f;
}

// Sets only the fields the tests look at: time tag at offset 1, first velocity increment at 5,
// first angle increment at 21 and the last raw word at 41, which ends exactly at byte 45.
std::vector<unsigned char> qimuMeasurement(unsigned char type) {
    std::vector<unsigned char> d(45, 0);
    xmbytes::putU32(d.data() + 1, 31337);
    xmbytes::putF32(d.data() + 5, 0.25f);
    xmbytes::putF32(d.data() + 21, -0.5f);
    xmbytes::putU32(d.data() + 41, 0xDEADBEEF);
    return qimuFrame(type, d);
}

// Four sync bytes followed by a 32-byte body: six floats in bytes 0 to 23, the status in byte 28
// and a checksum in the last two. The first three floats arrive as dtheta, the other three as dv.
std::vector<unsigned char> kvhMessage(unsigned char status) {
    std::vector<unsigned char> m{0xFE, 0x81, 0xFF, 0x55};
    std::vector<unsigned char> body(32, 0);
    const float values[6] = {0.001f, 0.002f, 0.003f, 0.1f, 0.2f, 9.8f};
    for (int i = 0; i < 6; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        for (int k = 0; k < 4; ++k) {
            // Most significant byte first: k = 0 shifts by 24, k = 3 by 0.
            body[4 * i + k] = static_cast<unsigned char>(bits >> (24 - 8 * k));
        }
    }
    body[28] = status;
    unsigned sum = 0;
    // The sum runs after the status is set and leaves out the sync bytes. Thirty bytes add up to
    // at most 7650, so 16 bits hold it without overflow.
    for (int i = 0; i < 30; ++i) {
        sum += body[i];
    }
    body[30] = static_cast<unsigned char>(sum >> 8);
    body[31] = static_cast<unsigned char>(sum);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

}  // namespace

TEST(XmQimu, MeasurementsAndTheirStatusWords) {
    SerialRig<XMImuControllerQimu> r;
    auto f = qimuMeasurement(0x80);
    // The false start Q I Q makes the parser fall back in the middle of its sync word; the real
    // frame begins right after it.
    std::vector<unsigned char> stream{'Q', 'I', 'Q'};
    stream.insert(stream.end(), f.begin(), f.end());
    r.feed(stream);
    ASSERT_EQ(r.sink.imu.size(), 1u) << "Q I Q Q I M U synchronises at the fourth byte";
    EXPECT_EQ(r.sink.imu[0].status, 0xC01F);
    EXPECT_EQ(r.sink.imu[0].sourceTimeTag, 31337u);
    EXPECT_EQ(r.sink.imu[0].receiverTimeTag, 99);
    EXPECT_FLOAT_EQ(r.sink.imu[0].dv[0], 0.25f);
    EXPECT_FLOAT_EQ(r.sink.imu[0].dtheta[0], -0.5f);
    EXPECT_EQ(r.sink.imu[0].raw[2], 0xDEADBEEFu);
    ASSERT_EQ(r.sink.logs.size(), 1u);
    // 4 bytes of id and sequence, 17 of header, 40 of fields and 1 check byte make 62.
    EXPECT_EQ(r.sink.logs[0].size(), 62u);
    r.feed(qimuMeasurement(0x81));
    EXPECT_EQ(r.sink.imu.back().status, 0x001F);
    // Both frames have a valid CRC, so the type alone rules out the first and the data length of
    // 44 the second.
    r.feed(qimuFrame(0x82, std::vector<unsigned char>(45, 0)));
    r.feed(qimuFrame(0x80, std::vector<unsigned char>(44, 0)));
    EXPECT_EQ(r.sink.imu.size(), 2u) << "other types and short measurements are dropped";
}

TEST(XmQimu, CommandsAndTheSilentModuleRetries) {
    SerialRig<XMImuControllerQimu> q;
    SerialRig<XMImuControllerQimuAntenna> a;
    EXPECT_EQ(q.c.processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), 4);
    EXPECT_EQ(a.c.processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), 1);
    EXPECT_EQ(q.c.processExternalSourceCommand(ESC_CMD_PARAMS_INIT, nullptr, 0, 0), kEscResultNotACommand);
    EXPECT_EQ(q.c.processExternalSourceCommand(ESC_CMD_START_MEASUREMENTS, nullptr, 0, 0), kEscResultAccepted);
    // While the start command waits for its answer, even a plain query is turned away as busy.
    EXPECT_EQ(q.c.processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), kEscResultBusy);
    // No answer is ever fed, so the command is sent again until the controller gives up: eleven
    // frames in all, after which the command state is back at 0.
    for (unsigned t = 10; t < 3000; t += 10) {
        q.c.processRealTimeTick(t);
    }
    ASSERT_EQ(q.sink.sent.size(), 11u);
    EXPECT_EQ(q.sink.sent[0], qimuFrame(0x05, {3}));
    EXPECT_EQ(q.c.commandState(), 0);
}

TEST(XmQimu, StorageReadAnswers) {
    SerialRig<XMImuControllerQimu> r;
    r.feed(qimuFrame(0x46, std::vector<unsigned char>(200, 7)));
    EXPECT_TRUE(r.sink.storage.empty()) << "no read runs";
    // 300 bytes from offset 20 do not fit one frame, so the read is split into 251 and 49 bytes.
    XMEscDataStorageReadRequest read{20, 300};
    ASSERT_EQ(r.c.processExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &read, 8, 0), kEscResultAccepted);
    r.c.processRealTimeTick(10);
    ASSERT_EQ(r.sink.sent.size(), 1u);
    EXPECT_EQ(r.sink.sent[0][8], 251) << "count byte";
    r.feed(qimuFrame(0x46, std::vector<unsigned char>(251, 1)));
    r.c.processRealTimeTick(400);
    // The second request starts where the first block ended: 20 + 251 = 271.
    EXPECT_EQ(xmbytes::getU16(r.sink.sent[1].data() + 6), 271);
    r.feed(qimuFrame(0x46, std::vector<unsigned char>(49, 2)));
    ASSERT_EQ(r.sink.storage.size(), 1u);
    EXPECT_EQ(r.sink.storage[0].size(), 300u);
    // Index 299 lies in the second answer, which was filled with 2, so this shows that the blocks
    // were joined in order.
    EXPECT_EQ(r.sink.storage[0][299], 2);
    XMEscDataStorageWriteBlock tooLong;
    tooLong.length = 1025;
    EXPECT_EQ(r.c.processExternalSourceCommand(ESC_CMD_DATA_STORAGE_WRITE, &tooLong, 1032, 0), kEscResultOutOfRange);
}

TEST(XmKvh, MessagesChecksAndSync) {
    SerialRig<XMImuControllerKvh> r;
    r.feed(kvhMessage(0x76));
    EXPECT_TRUE(r.sink.imu.empty()) << "status byte must be 0x77";
    auto good = kvhMessage(0x77);
    // The extra FE breaks the sync, and the second FE is not taken as a new start, so the whole
    // message passes unread.
    std::vector<unsigned char> doubled{0xFE};
    doubled.insert(doubled.end(), good.begin(), good.end());
    r.feed(doubled);
    EXPECT_TRUE(r.sink.imu.empty()) << "FE FE 81 FF 55 does not synchronise";
    r.feed(good);
    ASSERT_EQ(r.sink.imu.size(), 1u);
    EXPECT_EQ(r.sink.imu[0].status, 0xC007);
    EXPECT_FLOAT_EQ(r.sink.imu[0].dtheta[1], 0.002f);
    EXPECT_FLOAT_EQ(r.sink.imu[0].dv[2], 9.8f);
    r.c.processExternalSourceCommand(ESC_CMD_STOP_MEASUREMENTS, nullptr, 0, 0);
    r.feed(good);
    EXPECT_EQ(r.sink.imu.size(), 1u);
    // The one delivered message and the one fed after the stop are logged; the two rejected
    // earlier left no log.
    EXPECT_EQ(r.sink.logs.size(), 2u) << "logged while stopped";
    EXPECT_EQ(r.c.processExternalSourceCommand(ESC_CMD_PARAMS_INIT, nullptr, 0, 0), kEscResultNotACommand);
    EXPECT_EQ(r.c.processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), 2);
}
