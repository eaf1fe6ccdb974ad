/*
 * Drives the Lira IMU controller through its public calls and checks both the frames it sends and
 * the records it hands on. A rig ties the controller to a delegate that records its traffic and,
 * when wanted, to a simulated board. Commands go in through processExternalSourceCommand, frames
 * leave during ticks, and received bytes must be fed and then parsed before results appear. With
 * the board connected, a run loop carries its answers back. Without it, tests feed hand-built
 * frames, so silence, damage and disobedience can be staged exactly. Time is passed in by the
 * tests, so the retry intervals they check don't depend on the wall clock.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imusim/SimulatedLiraImu.h"
#include "imuSubsystem/ane/tests/XmScenario.h"
#include "imuSubsystem/hardware/xmbytes.h"
#include "imuSubsystem/hardware/xmimucontrollerliraimu.h"

using imusim::SimulatedLiraImu;

namespace {

// The controller's owner: sends its frames to the board and keeps what it hands on.
struct Link : XMMessagesControllerDelegate, XMImuDelegateApi {
    SimulatedLiraImu* board = nullptr;
    std::vector<std::vector<unsigned char>> sent;
    std::vector<sExternalImuRawData> imu;
    std::vector<sExternalInclinometerRawData> incl;
    std::vector<std::vector<unsigned char>> logs;
    std::vector<std::vector<unsigned char>> storage;

    bool sendOutputDataFromMessagesController(unsigned char* data, int size) override {
        // Keeps its own copy of the bytes, so a test can compare early frames after many later
        // sends. The board then receives the frame inside this same call, before the controller
        // regains control. Without a board the frame is recorded and goes unanswered, yet the send
        // still reports success.
        sent.emplace_back(data, data + size);
        if (board != nullptr) {
            board->receive(data, static_cast<std::size_t>(size));
        }
        return true;
    }
    unsigned int provideInstantTimestampForMessagesController() override { return 0; }
    void processDataStructFromExternalSource(void* record, XMEscDataStructType type, int size) override {
        // Log and storage records vary in length, so they are copied as size bytes through this
        // pointer. The two measurement records are copied as whole structs and don't use size.
        const auto* p = static_cast<const unsigned char*>(record);
        switch (type) {
            case EXTERNAL_IMU_RAW_DATA:
                imu.push_back(*static_cast<sExternalImuRawData*>(record));
                break;
            case EXTERNAL_INCLINOMETER_RAW_DATA:
                incl.push_back(*static_cast<sExternalInclinometerRawData*>(record));
                break;
            case LOG_DATA:
                logs.emplace_back(p, p + size);
                break;
            case IMU_DATA_STORAGE:
                storage.emplace_back(p, p + size);
                break;
            default:
                break;
        }
    }
    // Reduces each sent frame to its type byte. Offset 6 follows the four letters QIMU and the two
    // length bytes, and the frame's data begins at offset 7. Every recorded frame must therefore
    // hold at least seven bytes.
    std::vector<unsigned char> sentTypes() const {
        std::vector<unsigned char> t;
        for (const auto& f : sent) {
            t.push_back(f[6]);
        }
        return t;
    }
};

// The controller is given pointers to the buffers and the link inside this same object, so a rig
// must stay where it was built: a copied or moved one would leave the controller pointing into the
// old object.
struct LiraRig {
    SimulatedLiraImu board;
    Link link;
    unsigned char in[1024], out[1024];
    XMImuControllerLiraImu c;
    unsigned int now = 1;

    explicit LiraRig(bool connectBoard = true) {
        link.board = connectBoard ? &board : nullptr;
        c.connectInputAndOutputBuffers(in, sizeof in, out, sizeof out);
        c.connectDelegates(&link, &link, &link, nullptr, nullptr);
    }
    // Receiving stores the bytes and parsing acts on them, so delegate callbacks have happened by
    // the time this returns. Empty input is skipped, which lets callers pass whatever the board
    // produced, including nothing.
    void feed(const std::vector<std::uint8_t>& bytes) {
        if (!bytes.empty()) {
            c.receiveData(bytes.data(), static_cast<int>(bytes.size()), now);
            c.parseReceivedData(0);
        }
    }
    // Runs board and controller side by side in 10 ms ticks.
    void run(unsigned int ms) {
        // Board output is fed before the controller ticks, so a frame sent in one tick is answered
        // in the next at the earliest. Time moves in whole steps of 10: from now = 1, run(500)
        // makes 50 ticks and ends at 501, while a span that is not a multiple of 10 is rounded up.
        for (unsigned int end = now + ms; now < end;) {
            now += 10;
            board.advanceTo(now);
            feed(board.takeOutput());
            c.processRealTimeTick(now);
        }
    }
};

std::vector<std::uint8_t> measurementFrame(std::uint32_t boardTime, float seed) {
    // Builds 49 data bytes: one zero byte, the board time at offset 1, then eleven floats from
    // offset 5, since 5 + 11 * 4 = 49. Float i equals seed + i, so a value read from the wrong
    // slot shows at once. Slots 0-2 arrive as dv, 3 as the IMU temperature, 4-6 as dtheta, 7-9 as
    // the inclinometer axes and 10 as its temperature.
    std::vector<std::uint8_t> d(49, 0);
    xmbytes::putU32(d.data() + 1, boardTime);
    for (int i = 0; i < 11; ++i) {
        xmbytes::putF32(d.data() + 5 + 4 * i, seed + static_cast<float>(i));
    }
    return SimulatedLiraImu::frame(0x80, d);
}

}  // namespace

TEST(XmLiraImu, ParameterInitialisationCompletesAgainstTheBoard) {
    LiraRig r;
    ASSERT_EQ(r.c.processExternalSourceCommand(ESC_CMD_PARAMS_INIT, nullptr, 0, 0), kEscResultAccepted);
    // Initialisation is still running because no tick has passed, so a second command must be
    // turned away instead of replacing it.
    EXPECT_EQ(r.c.processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), kEscResultBusy);
    r.run(500);
    ASSERT_TRUE(r.c.isImuParamsInitPerformed());
    EXPECT_EQ(r.link.sentTypes(), (std::vector<unsigned char>{0x05, 0x30, 0x31, 0x32, 0x33, 0x10, 0x01, 0x18}));
    EXPECT_EQ(r.link.sent[0][7], 0x00) << "output stopped first";
    EXPECT_STREQ(r.c.getSerialNumber(), "LIRA-SIM-0001");
    EXPECT_STREQ(r.c.getUID(), "00A1B2C3D4E5F607");
    EXPECT_EQ(r.c.getOutputDataRateInHz(), 100.0f);
    EXPECT_EQ(r.c.getSensorSampleRateInHz(kXMImuSensorType_Incl), 200.0f);
    EXPECT_EQ(r.c.getSensorRange(kXMImuSensorType_Gyro), 450.0f);
    EXPECT_EQ(r.c.getSensorRange(static_cast<XMImuSensorType>(3)), 1.0f);
    EXPECT_TRUE(r.c.isSensorPresented(kXMImuSensorType_Acc));
    EXPECT_EQ(r.c.calibrationLength(), 954);
    std::vector<unsigned char> copy(954);
    EXPECT_EQ(r.c.provideCopyOfImuCalibrationData(copy.data(), 954), 954u);
    EXPECT_EQ(copy, r.board.passport());
    // A buffer one byte too small yields 0: the passport is copied whole or not at all.
    EXPECT_EQ(r.c.provideCopyOfImuCalibrationData(copy.data(), 953), 0u);
}

TEST(XmLiraImu, ParameterInitialisationOutlastsLostAnswersAndALateBoard) {
    for (bool late : {false, true}) {
        LiraRig r;
        if (late) {
            r.board.setAnswerFrom(5000);
        } else {
            // One answer to 0x30 and two to 0x18 go missing. Each loss costs at least one resend,
            // which is where the minimum of 3 below comes from.
            r.board.injectFault(imusim::Fault::DropAnswer, 1, 0x30);
            r.board.injectFault(imusim::Fault::DropAnswer, 2, 0x18);
        }
        r.c.processExternalSourceCommand(ESC_CMD_PARAMS_INIT, nullptr, 0, 0);
        // Both spans end while the serial number is still unanswered: the late board stays silent
        // until 5000, and after a dropped answer 250 ms is too short for the repeat to have
        // succeeded.
        r.run(late ? 4900 : 250);
        EXPECT_FALSE(r.c.isImuParamsInitPerformed());
        EXPECT_EQ(r.c.initStep(), 2) << "waits at the serial number";
        r.run(late ? 1500 : 1500);
        EXPECT_TRUE(r.c.isImuParamsInitPerformed()) << (late ? "late board" : "dropped answers");
        EXPECT_STREQ(r.c.getSerialNumber(), "LIRA-SIM-0001");
        EXPECT_GE(r.c.initResends(), late ? 15u : 3u);
    }
}

TEST(XmLiraImu, MeasurementsParseExactlyAtEverySplitAndThroughFaults) {
    const auto f1 = measurementFrame(1000, 0.5f);
    const auto f2 = measurementFrame(1010, 7.25f);
    // The noise holds false starts of the QIMU marker. Its last Q is followed directly by the Q
    // that opens f1, so the parser must take that second Q as a new start or lose the first frame.
    std::vector<std::uint8_t> stream{'Q', 'Q', 'I', 'M', 'x', 'Q'};
    stream.insert(stream.end(), f1.begin(), f1.end());
    // The length is stored low byte first: 0xFB, 0x03 gives 0x03FB = 1019. A parser that believed
    // it would swallow f2 while waiting for 1019 bytes, so the header must be refused and the
    // search resumed right behind it.
    stream.insert(stream.end(), {'Q', 'I', 'M', 'U', 0xFB, 0x03});  // L = 1019: refused
    stream.insert(stream.end(), f2.begin(), f2.end());
    // Cuts the stream in two at every position, both ends included, with a new rig each time.
    // Parser state must therefore survive a break inside the marker, the length, the data or the
    // checksum.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        LiraRig r(false);
        r.feed(std::vector<std::uint8_t>(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split)));
        r.feed(std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end()));
        ASSERT_EQ(r.link.imu.size(), 2u) << "split at " << split;
        ASSERT_EQ(r.link.incl.size(), 2u);
        const auto& a = r.link.imu[1];
        EXPECT_EQ(a.sourceTimeTag, 1010u);
        EXPECT_EQ(a.status, 0xC017);
        EXPECT_FLOAT_EQ(a.dv[0], 7.25f);
        EXPECT_FLOAT_EQ(a.temperature, 10.25f);
        EXPECT_FLOAT_EQ(a.dtheta[2], 13.25f);
        EXPECT_FLOAT_EQ(r.link.incl[1].axes[0], 14.25f);
        EXPECT_FLOAT_EQ(r.link.incl[1].temperature, 17.25f);
        EXPECT_EQ(r.link.incl[1].status, 0x8007);
        // Each measurement is logged as two messages, one for the IMU and one for the
        // inclinometer, so two frames give four.
        EXPECT_EQ(r.link.logs.size(), 4u);
    }
}

TEST(XmLiraImu, FaultsGiveTheirOutcome) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        int samples;
    };
    auto good = measurementFrame(5, 1.0f);
    auto badCrc = good;
    // Flips one bit near the end of the frame, in the checksum and not in the data, so the values
    // themselves remain plausible.
    badCrc[good.size() - 2] ^= 1;
    std::vector<std::uint8_t> shortData(48, 0);
    // The length field counts four bytes beyond the data, so 1014 data bytes give L = 1018. With
    // the six bytes of marker and length the frame is 1024 bytes, exactly the rig's input buffer
    // and one below the refused 1019.
    std::vector<std::uint8_t> longest(1014, 0);
    std::vector<std::uint8_t> zeroLength{'Q', 'I', 'M', 'U', 0x00, 0x00};
    zeroLength.insert(zeroLength.end(), good.begin(), good.end());
    const Case cases[] = {
        {"bad checksum", badCrc, 0},
        {"measurement one byte short", SimulatedLiraImu::frame(0x80, shortData), 0},
        {"L = 1018 decoded (type ignored)", SimulatedLiraImu::frame(0x99, longest), 0},
        {"zero length refused, next frame kept", zeroLength, 1},
        {"unknown type ignored", SimulatedLiraImu::frame(0x7F, {}), 0},
    };
    for (const auto& c : cases) {
        LiraRig r(false);
        r.feed(c.bytes);
        r.feed(good);
        // The good frame fed afterwards adds one sample in every case. This proves that the parser
        // recovered from the fault, not merely that it stayed quiet.
        EXPECT_EQ(static_cast<int>(r.link.imu.size()), c.samples + 1) << c.what;
    }
    LiraRig r(false);
    r.feed(SimulatedLiraImu::frame(0x40, std::vector<std::uint8_t>(29, 9)));
    // The rate still has its value from before the packet. Had the 29 bytes been decoded, fields
    // filled with 9s would have replaced it.
    EXPECT_EQ(r.c.status().outputDataRate, 1) << "a short status packet is dropped";
    r.feed(SimulatedLiraImu::frame(0x60, std::vector<std::uint8_t>(80, 'S')));
    // Text longer than the field is cut at 50 characters and still ends in a NUL.
    EXPECT_EQ(std::string(r.c.getSerialNumber()), std::string(50, 'S'));
    r.feed(SimulatedLiraImu::frame(0x61, {'v', '1'}));
    EXPECT_STREQ(r.c.getFwVersion(), "v1") << "a text without its NUL ends at the packet";
}

TEST(XmLiraImu, OutputStoppedStillLogs) {
    LiraRig r(false);
    r.c.processExternalSourceCommand(ESC_CMD_STOP_MEASUREMENTS, nullptr, 0, 0);
    // The tick gives the stop command its chance to be sent before measurements arrive. From then
    // on they must skip the record callbacks but still be logged.
    r.c.processRealTimeTick(100);
    r.feed(measurementFrame(1, 1.0f));
    r.feed(measurementFrame(2, 1.0f));
    EXPECT_TRUE(r.link.imu.empty());
    ASSERT_EQ(r.link.logs.size(), 4u);
    EXPECT_EQ(r.link.logs[0].size(), 62u);
    EXPECT_EQ(r.link.logs[1].size(), 38u);
    EXPECT_EQ(xmbytes::getU16(r.link.logs[0].data()), 0x0201);
    EXPECT_EQ(xmbytes::getU16(r.link.logs[1].data()), 0x0401);
    // Entries 0 and 1 belong to the first measurement, entries 2 and 3 to the second. Entry 2
    // carrying 1 shows that a pair of messages advances the count once, not twice.
    EXPECT_EQ(xmbytes::getU16(r.link.logs[2].data() + 2), 1) << "sequence advances per measurement";
}

TEST(XmLiraImu, StartAndStopRetryElevenTimesNinetyMsApart) {
    // A start is disobeyed by silence, a stop by measurements that keep coming, so the stop case
    // feeds a new one after every send.
    for (auto cmd : {ESC_CMD_START_MEASUREMENTS, ESC_CMD_STOP_MEASUREMENTS}) {
        LiraRig r(false);
        if (cmd == ESC_CMD_STOP_MEASUREMENTS) {
            r.feed(measurementFrame(1, 1.0f));  // the board streams and never obeys
        }
        r.c.processExternalSourceCommand(cmd, nullptr, 0, 0);
        std::vector<unsigned int> times;
        for (unsigned int t = 10; t < 3000; t += 10) {
            const auto before = r.link.sent.size();
            r.c.processRealTimeTick(t);
            if (r.link.sent.size() > before) {
                times.push_back(t);
                if (cmd == ESC_CMD_STOP_MEASUREMENTS) {
                    r.feed(measurementFrame(t, 1.0f));
                }
            }
        }
        ASSERT_EQ(times.size(), 11u) << cmd;
        for (std::size_t i = 1; i < times.size(); ++i) {
            // Ticks are 10 ms apart and the wait must exceed 90 ms: the tick at exactly 90 is too
            // early, so the next one, at 100, sends. Eleven sends span 1000 ms, and the loop runs
            // on to 3000 to show that no twelfth follows.
            EXPECT_EQ(times[i] - times[i - 1], 100u) << "first tick more than 90 ms on";
        }
        EXPECT_EQ(r.c.commandState(), 0);
    }
    LiraRig r;
    r.c.processExternalSourceCommand(ESC_CMD_START_MEASUREMENTS, nullptr, 0, 0);
    r.run(300);
    EXPECT_EQ(r.link.sent.size(), 1u) << "the board obeyed at once";
    EXPECT_EQ(r.c.commandState(), 0);
    EXPECT_FALSE(r.link.imu.empty());
}

TEST(XmLiraImu, StorageWriteSplitsIntoTimedPackets) {
    LiraRig r;
    XMEscDataStorageWriteBlock block;
    block.address = 100;
    block.length = 600;
    for (int i = 0; i < 600; ++i) {
        // Multiplying by 3 makes the byte pattern repeat only every 256 bytes. Packets of 249
        // bytes that were swapped or shifted would therefore not match.
        block.data[i] = static_cast<unsigned char>(i * 3);
    }
    ASSERT_EQ(r.c.processExternalSourceCommand(ESC_CMD_DATA_STORAGE_WRITE, &block, 1032, 0), kEscResultAccepted);
    std::vector<unsigned int> times;
    for (unsigned int t = 10; t < 4000 && r.c.commandState() != 0; t += 5) {
        const auto before = r.link.sent.size();
        r.c.processRealTimeTick(t);
        if (r.link.sent.size() > before) {
            times.push_back(t);
        }
    }
    ASSERT_EQ(r.link.sent.size(), 3u);
    // Address and length of each packet: 600 = 249 + 249 + 102, and each address is the previous
    // one plus its length, 100, 349, 598. The 12 bytes subtracted below are the frame's own bytes
    // plus the two-byte address.
    const std::pair<int, int> packets[] = {{100, 249}, {349, 249}, {598, 102}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(xmbytes::getU16(r.link.sent[i].data() + 7), packets[i].first);
        EXPECT_EQ(static_cast<int>(r.link.sent[i].size()) - 12, packets[i].second);
    }
    // GET_DATA_STORAGE_WRITE_TIME answers 35 for 7 bytes, or 5 per byte. At that rate 249 bytes
    // take 1245, and the first 5 ms tick beyond that is 1250.
    EXPECT_EQ(times[1] - times[0], 1250u);
    EXPECT_EQ(times[2] - times[1], 1250u);
    EXPECT_EQ(r.board.storage(100, 600), std::vector<std::uint8_t>(block.data, block.data + 600));

    // Read it back through the 0x46 answers.
    XMEscDataStorageReadRequest read{100, 600};
    ASSERT_EQ(r.c.processExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &read, 8, 0), kEscResultAccepted);
    // The write loop kept its own clock, which stays below 4000, and left the rig's at 1. Moving
    // now past it keeps time from running backwards for the controller.
    r.now = 5000;
    r.run(1500);
    ASSERT_EQ(r.link.storage.size(), 1u);
    EXPECT_EQ(r.link.storage[0], std::vector<unsigned char>(block.data, block.data + 600));
}

TEST(XmLiraImu, StorageRangesAndStrayAnswers) {
    LiraRig r(false);
    struct Case {
        XMExternalSourceCommandType cmd;
        std::uint32_t address, length;
        std::int32_t result;
    };
    // The storage ends at 30000: 29980 + 20 just fits, 29990 + 20 does not. A single request may
    // cover at most 1024 bytes. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so a check on the
    // plain sum would let it through. The accepted write stands last, so no other case meets a
    // controller with a command already in progress.
    const Case cases[] = {
        {ESC_CMD_DATA_STORAGE_WRITE, 29990, 20, kEscResultOutOfRange},
        {ESC_CMD_DATA_STORAGE_WRITE, 0, 1025, kEscResultOutOfRange},
        {ESC_CMD_DATA_STORAGE_WRITE, 0xFFFFFFF0u, 0x20, kEscResultOutOfRange},
        {ESC_CMD_DATA_STORAGE_READ, 29990, 20, kEscResultOutOfRange},
        {ESC_CMD_DATA_STORAGE_READ, 0, 1025, kEscResultOutOfRange},
        {ESC_CMD_DATA_STORAGE_WRITE, 29980, 20, kEscResultAccepted},
    };
    for (const auto& c : cases) {
        XMEscDataStorageWriteBlock w;
        w.address = c.address;
        w.length = c.length;
        XMEscDataStorageReadRequest q{c.address, c.length};
        void* p = c.cmd == ESC_CMD_DATA_STORAGE_WRITE ? static_cast<void*>(&w) : static_cast<void*>(&q);
        EXPECT_EQ(r.c.processExternalSourceCommand(c.cmd, p, 0, 0), c.result) << c.address << "+" << c.length;
    }
    std::uint32_t n = 7;
    LiraRig q(false);
    EXPECT_EQ(q.c.processExternalSourceCommand(ESC_CMD_GET_DATA_STORAGE_WRITE_TIME, &n, 4, 0), 35);
    EXPECT_EQ(q.c.processExternalSourceCommand(static_cast<XMExternalSourceCommandType>(9), nullptr, 0, 0),
              kEscResultNotACommand);
    // An answer that nobody asked for, and one longer than the read: neither writes past the buffer.
    q.feed(SimulatedLiraImu::frame(0x46, std::vector<std::uint8_t>(1000, 1)));
    EXPECT_TRUE(q.link.storage.empty());
    XMEscDataStorageReadRequest read{0, 4};
    q.c.processExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &read, 8, 0);
    // Accepting the read doesn't send it; the tick does. The 1000-byte answer must then be cut to
    // the 4 bytes requested.
    q.c.processRealTimeTick(10);
    q.feed(SimulatedLiraImu::frame(0x46, std::vector<std::uint8_t>(1000, 2)));
    ASSERT_EQ(q.link.storage.size(), 1u);
    EXPECT_EQ(q.link.storage[0], std::vector<unsigned char>(4, 2));
}

TEST(XmLiraImu, StorageReadRepeatsEvery300Ms) {
    LiraRig r(false);
    XMEscDataStorageReadRequest read{10, 20};
    r.c.processExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &read, 8, 0);
    std::vector<unsigned int> times;
    for (unsigned int t = 10; t < 5000; t += 10) {
        const auto before = r.link.sent.size();
        r.c.processRealTimeTick(t);
        if (r.link.sent.size() > before) {
            times.push_back(t);
        }
    }
    ASSERT_EQ(times.size(), 11u);
    // The repeat needs more than 300 ms, so with 10 ms ticks it falls at 310. Eleven sends take
    // 3100 ms, well inside the loop, after which the controller gives up and returns to state 0.
    EXPECT_EQ(times[1] - times[0], 310u);
    EXPECT_EQ(xmbytes::getU16(r.link.sent[10].data() + 7), 10) << "the same address again";
    EXPECT_EQ(r.c.commandState(), 0);
}

TEST(XmLiraImu, PassportGoesToTheBoardAndReadsBack) {
    LiraRig r;
    std::vector<unsigned char> psp(954);
    for (std::size_t i = 0; i < psp.size(); ++i) {
        psp[i] = static_cast<unsigned char>(i * 11 + 3);
    }
    EXPECT_EQ(r.c.sendCalibrationDataToImu(psp.data(), 953), 0);
    EXPECT_TRUE(r.link.sent.empty());
    EXPECT_EQ(r.c.sendCalibrationDataToImu(psp.data(), 954), 1);
    // No tick is needed here: the link hands the frame to the board within the send call, so the
    // passport is in place when the call returns.
    EXPECT_EQ(r.board.passport(), std::vector<std::uint8_t>(psp.begin(), psp.end()));
    r.c.processExternalSourceCommand(ESC_CMD_PARAMS_INIT, nullptr, 0, 0);
    EXPECT_EQ(r.c.sendCalibrationDataToImu(psp.data(), 954), 0) << "busy";
    r.run(500);
    // The buffer is larger than the passport on purpose. The call must report the 954 bytes it
    // wrote, not the room it was given.
    std::vector<unsigned char> back(1024);
    ASSERT_EQ(r.c.provideCopyOfImuCalibrationData(back.data(), 1024), 954u);
    back.resize(954);
    EXPECT_EQ(back, psp);
}

TEST(XmLiraImu, LogMessagesRoundTripThroughTheBinaryMessages) {
    LiraRig r(false);
    r.feed(measurementFrame(4321, 2.5f));
    ASSERT_EQ(r.link.logs.size(), 2u);
    unsigned char in[1024], out[1024];
    Link back;
    XMBinaryMessagesController bin;
    bin.connectInputAndOutputBuffers(in, sizeof in, out, sizeof out);
    bin.connectDelegates(nullptr, &back, &back, nullptr, nullptr);
    bin.addMode(63);
    bin.addMode(66);
    std::string stream;
    for (const auto& body : r.link.logs) {
        char len[4];
        // Each log body is wrapped as ES, three uppercase hex digits of length, then the raw
        // bytes: 62 becomes 03E and 38 becomes 026. The body may contain zero bytes, so the string
        // is built from iterators and its size is passed on explicitly.
        std::snprintf(len, sizeof len, "%03X", static_cast<unsigned>(body.size()));
        stream += "ES" + std::string(len) + std::string(body.begin(), body.end());
    }
    bin.receiveData(stream.data(), static_cast<int>(stream.size()), r.now);
    bin.parseReceivedData(static_cast<int>(stream.size()));
    ASSERT_EQ(back.imu.size(), 1u);
    ASSERT_EQ(back.incl.size(), 1u);
    const auto& a = r.link.imu[0];
    const auto& b = back.imu[0];
    EXPECT_EQ(b.sourceTimeTag, a.sourceTimeTag);
    EXPECT_EQ(b.status, a.status);
    // Compared byte for byte, because the floats should pass through the log unchanged, with no
    // rounding to allow for.
    EXPECT_EQ(std::memcmp(b.dv, a.dv, sizeof a.dv), 0);
    EXPECT_EQ(std::memcmp(b.dtheta, a.dtheta, sizeof a.dtheta), 0);
    EXPECT_EQ(b.temperature, a.temperature);
    EXPECT_EQ(std::memcmp(back.incl[0].axes, r.link.incl[0].axes, sizeof a.dv), 0);
    EXPECT_EQ(back.incl[0].status, r.link.incl[0].status);
    EXPECT_EQ(back.incl[0].temperature, r.link.incl[0].temperature);
}

TEST(XmLiraImu, TrajectoryIncrementsReachTheRecordsThroughTheBoard) {
    // Two seconds of the navigation tests' circle, as the board's recorded motion.
    ScenarioTruth truth(47.4, 8.5, 420.0);
    imusim::MotionSegment samples;
    samples.kind = imusim::MotionSegment::Samples;
    samples.durationS = 2.0;
    for (int k = 0; k < 200; ++k) {
        Eigen::Vector3d dv, dth;
        // Sample k covers the 10 ms from 30 + k * 0.01 s, so 200 samples fill the 2 s segment
        // without gaps.
        truth.increments(30.0 + k * 0.01, 30.0 + (k + 1) * 0.01, false, dv, dth);
        samples.increments.push_back({dv.x(), dv.y(), dv.z(), dth.x(), dth.y(), dth.z()});
    }
    LiraRig r;
    r.board.setMotion({samples});
    r.c.processExternalSourceCommand(ESC_CMD_START_MEASUREMENTS, nullptr, 0, 0);
    r.run(2100);
    // 2100 ms at 100 Hz would give about 210 records; asking for 195 leaves room for the start
    // command to take effect.
    ASSERT_GE(r.link.imu.size(), 195u);
    // The board hands out the recorded samples in order from its first frame on, up to the
    // recording's end at 2 s.
    int compared = 0;
    // Record i is matched with sample i by position, so one lost or repeated frame would shift
    // every later comparison. The time tag limit stops the loop before frames sent after the
    // recording ran out.
    for (std::size_t i = 0; i < r.link.imu.size() && r.link.imu[i].sourceTimeTag <= 2000; ++i) {
        const auto& truthInc = samples.increments[i];
        for (int a = 0; a < 3; ++a) {
            // The increments are computed as doubles but travel as 32-bit floats, which keep about
            // seven digits, hence the relative 1e-7. The fixed part of each tolerance covers
            // values near zero.
            EXPECT_NEAR(r.link.imu[i].dv[a], truthInc[a], 1e-7 * std::max(1.0, std::abs(truthInc[a])));
            EXPECT_NEAR(r.link.imu[i].dtheta[a], truthInc[3 + a], 1e-9 + 1e-7 * std::abs(truthInc[3 + a]));
        }
        ++compared;
    }
    // Guards against a loop that ends early and passes after comparing almost nothing.
    EXPECT_GE(compared, 190);
}
