/*
 * The binary calibration passport is built, checked, filled stage by stage, cleared and unpacked,
 * with expectations on single byte offsets as well as on the decoded values. Data enters in four
 * stages (temperature models, dynamic data, misalignment, service correction), each marked by a
 * bit in byte 18, and writing an earlier stage drops the later ones. Writers and clearing update
 * the CRC, so a test that edits a byte by hand must call Set_CRC16 whenever it wants to get past
 * the CRC check. Unpacking merges the stages into one bias model and one matrix per sensor.
 */
#include "imuSubsystem/calibration/xm_imu_passport.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

using XmPassport = std::array<std::uint8_t, 1024>;

// Reads a little-endian double byte by byte, because the fields sit at odd offsets such as 219 and
// the result must not depend on the host's byte order.
double xmF64At(const XmPassport& p, unsigned int off) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) {
        bits = (bits << 8) | p[off + i];
    }
    return std::bit_cast<double>(bits);
}

const XM_Packed_Date_Time kXmDate{26, 12, 19, 7, 30, 5};

// Starts each test with a valid empty passport and holds one set of inputs per stage. The first
// index of the arrays is the sensor in configuration order: accelerometer, gyroscope,
// inclinometer.
class CalibPassport : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(XM_IMU_Config__Init(), 0);
        cfg = XM_IMU_Config__Get_Config();
        // A non-zero pattern shows which bytes the passport code really writes.
        p.fill(0xAA);
        ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(p.data(), "S7", 0), 0);
    }
    // Writes every stage with recognisable values.
    void fill() {
        XM_IMU_Cubic_Thermo_Model models[3];
        for (int i = 0; i < 3; ++i) {
            // The fractions show how bounds are stored: -20.4 and 60.7 come back as -20 and 60,
            // cut towards zero.
            models[i].lowerBound = -20.4;
            models[i].upperBound = 60.7;
            for (int a = 0; a < 3; ++a) {
                // The values differ by sensor and axis, so swapped slots would be noticed; the
                // gyroscope's constants are 2e-4, 4e-4 and 6e-4.
                models[i].c[0][a] = 1e-4 * (i + 1) * (a + 1);
                models[i].c[1][a] = 1e-6 * (i + 1);
            }
        }
        ASSERT_EQ(XM_Add_Thermo_Model_To_IMU_Calibration_Passport(p.data(), cfg, models, &kXmDate), 0);
        // The order matters: this write clears the bits of the stages after it, so misalignment
        // and service data must follow.
        ASSERT_EQ(XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(p.data(), cfg, biases, deviations, nullptr, nullptr,
                                                                  &kXmDate),
                  0);
        ASSERT_EQ(XM_Add_Misalignment_Data_To_IMU_Calibration_Passport(p.data(), cfg, misBiases, orient, &kXmDate), 0);
        ASSERT_EQ(XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(p.data(), cfg, service, &kXmDate), 0);
    }

    const XM_IMU_Board_Config* cfg = nullptr;
    XmPassport p;
    double biases[3][3] = {{1e-3, -2e-3, 3e-3}, {1e-6, 2e-6, -3e-6}, {-4e-4, 5e-4, 6e-4}};
    // Scale matrices are given as deviations; the identity is added when they are stored.
    double deviations[3][3][3] = {{{0.002, 0.001, 0}, {0, -0.003, 0.001}, {0, 0, 0.004}},
                                  {{-0.001, 0, 0.002}, {0.001, 0.002, 0}, {0, 0.001, -0.002}},
                                  {{0.0005, 0, 0}, {0, 0.0005, 0}, {0, 0, 0.0005}}};
    double misBiases[3][3] = {{1e-7, 0, 0}, {0, 1e-5, 0}, {0, 0, 1e-5}};
    // The gyroscope's entry is zero on purpose. The passport stores the accelerometer's
    // orientation for it, and a copy of this zero would be noticed.
    double orient[3][3][3] = {{{0, 0, -0.01}, {0, 0, 0}, {0.01, 0, 0}},
                              {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                              {{0, 0, 0.02}, {0, 0, 0}, {-0.02, 0, 0}}};
    double service[3][3] = {{0, 0, 1e-7}, {0, 0, 2e-5}, {0, 0, -3e-5}};
};

}  // namespace

TEST_F(CalibPassport, EmptyPassportBytes) {
    // Bytes 4 and 5 hold the length 0x03B4 = 948, counted from the byte after the field: 954 - 6.
    const std::uint8_t head[] = {0x49, 0x50, 0x53, 0x50, 0xB4, 0x03, 0x00};
    EXPECT_EQ(std::memcmp(p.data(), head, 7), 0);
    EXPECT_EQ(std::memcmp(p.data() + 7, "Lira_IMU", 8), 0);
    const std::uint8_t ver[] = {0x01, 0x01, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(p.data() + 15, ver, 4), 0);
    EXPECT_EQ(p[19], 'S');
    EXPECT_EQ(p[20], '7');
    // The serial field covers bytes 19 to 50, and the part behind a short serial is zeroed.
    for (int i = 21; i <= 50; ++i) {
        ASSERT_EQ(p[i], 0) << i;
    }
    // Two little-endian 16-bit values: 0xFFD8 is -40 and 0x007D is 125, the temperature bounds of
    // an empty model.
    const std::uint8_t emptyBounds[] = {0xD8, 0xFF, 0x7D, 0x00};
    for (unsigned int off : {57u, 109u, 161u}) {
        EXPECT_EQ(std::memcmp(p.data() + off, emptyBounds, 4), 0) << off;
    }
    // Matrices are stored by rows in doubles, so +8 is element [0][1] and +32 is element [1][1].
    for (unsigned int off : {243u, 411u, 507u, 609u, 705u, 801u}) {
        EXPECT_EQ(xmF64At(p, off), 1.0);
        EXPECT_EQ(xmF64At(p, off + 8), 0.0);
        EXPECT_EQ(xmF64At(p, off + 32), 1.0);
    }
    EXPECT_EQ(p[953], 0x0D);
    EXPECT_EQ(p[954], 0xAA);  // nothing written past the passport
    EXPECT_EQ(XM_Verify_IMU_Calibration_Passport(p.data(), 954), 0);
    EXPECT_EQ(XM_Get_IMU_Calibration_Passport_Size(0), 954);
    EXPECT_EQ(XM_Get_IMU_Calibration_Passport_Size(1), -2);

    // Exactly 32 characters fill the field with no terminating zero, so a reader cannot treat it
    // as a C string. Byte 51 belongs to the next field and must stay zero.
    const char* serial32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(p.data(), serial32, 0), 0);
    EXPECT_EQ(std::memcmp(p.data() + 19, serial32, 32), 0);
    EXPECT_EQ(p[51], 0);
    EXPECT_EQ(XM_Make_Empty_IMU_Calibration_Passport(p.data(), "x", 1), -11);
    EXPECT_EQ(XM_Make_Empty_IMU_Calibration_Passport(nullptr, "x", 0), -2);
}

TEST_F(CalibPassport, Verification) {
    struct Case {
        const char* name;
        unsigned int offset;  // byte to change, or 0 for none
        std::uint8_t value;
        unsigned int size;
        XM_Error_Type expected;
    };
    // The CRC is not repaired in these cases, so -11, -15 and -1 for a changed board type,
    // signature and length show that those fields are checked before the CRC. A size of 9 is
    // refused earlier still, with its own code.
    const Case cases[] = {
        {"good", 0, 0, 954, 0},
        {"size 953", 0, 0, 953, -1},
        {"size 9", 0, 0, 9, -10},
        {"board type 1", 6, 1, 954, -11},
        {"signature", 10, 'x', 954, -15},
        {"data byte", 300, 0x5A, 954, -13},
        {"crc byte", 951, 0x00, 954, -13},
        {"length field", 4, 0xB3, 954, -1},
    };
    for (const Case& c : cases) {
        // Each case changes a fresh copy, so the changes do not add up.
        XmPassport q = p;
        if (c.offset != 0) {
            q[c.offset] = c.value;
        }
        EXPECT_EQ(XM_Verify_IMU_Calibration_Passport(q.data(), c.size), c.expected) << c.name;
    }
    EXPECT_EQ(XM_Verify_IMU_Calibration_Passport(nullptr, 954), -2);
}

TEST_F(CalibPassport, StageFlagsWritesAndClears) {
    fill();
    // Four stages written, bits 0 to 3 set.
    EXPECT_EQ(p[18], 0x0F);
    EXPECT_EQ(XM_Verify_IMU_Calibration_Passport(p.data(), 954), 0);
    EXPECT_NEAR(xmF64At(p, 219), 1e-6 * 100, 1e-18);  // gyroscope bias in rate units
    EXPECT_NEAR(xmF64At(p, 411), 1.002, 1e-15);      // accelerometer matrix: identity plus deviation
    EXPECT_NEAR(xmF64At(p, 609 + 16), -0.01, 1e-15); // gyroscope orientation: the accelerometer's
    EXPECT_EQ(p[213], 26);

    // Dynamic data after the later stages clears their bits; a temperature model leaves exactly bit 0.
    ASSERT_EQ(XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(p.data(), cfg, biases, deviations, nullptr, nullptr,
                                                              &kXmDate),
              0);
    EXPECT_EQ(p[18], 0x03);
    XmPassport withHighBits = p;
    // Bits 4 to 7 belong to no stage used here. The service write keeps them and adds bit 3, 0xF3
    // to 0xFB, and it is accepted although the misalignment bit 2 is clear.
    withHighBits[18] |= 0xF0;
    XM_Lira_IMU_Calibration_Passport_API(withHighBits.data()).Set_CRC16();
    ASSERT_EQ(XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(withHighBits.data(), cfg, service, &kXmDate),
              0);
    EXPECT_EQ(withHighBits[18], 0xFB);
    XM_IMU_Cubic_Thermo_Model models[3];
    ASSERT_EQ(XM_Add_Thermo_Model_To_IMU_Calibration_Passport(withHighBits.data(), cfg, models, &kXmDate), 0);
    // The temperature model assigns the whole byte, so the high bits go as well.
    EXPECT_EQ(withHighBits[18], 0x01);

    // Refused writes leave every byte.
    fill();
    const XmPassport before = p;
    // The two dates show the range check at both ends: year 21 is too early, while 26 is accepted,
    // and minute 60 is one too many.
    XM_Packed_Date_Time year21 = kXmDate;
    year21.year = 21;
    XM_Packed_Date_Time minute60 = kXmDate;
    minute60.minute = 60;
    EXPECT_EQ(XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(p.data(), cfg, service, &year21), -14);
    EXPECT_EQ(XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(p.data(), cfg, service, &minute60), -14);
    EXPECT_EQ(XM_Add_Misalignment_Data_To_IMU_Calibration_Passport(p.data(), cfg, misBiases, orient, nullptr), -18);
    EXPECT_EQ(XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(p.data(), nullptr, biases, deviations, nullptr,
                                                              nullptr, &kXmDate),
              -2);
    EXPECT_EQ(p, before);
    XmPassport broken = p;
    // Flips one bit without repairing the CRC. The writer verifies first and returns -13, so it
    // does not seal damaged content with a fresh CRC.
    broken[500] ^= 1;
    const XmPassport brokenBefore = broken;
    EXPECT_EQ(XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(broken.data(), cfg, service, &kXmDate), -13);
    EXPECT_EQ(broken, brokenBefore);

    // Clearing stage 2 keeps the dynamic data and the models.
    XmPassport cleared = p;
    // Clearing a stage also clears the later ones, so 0x0F becomes 0x03. Bytes 51 to 578, the
    // models and dynamic data, stay the same, and the service area is zeroed up to the CRC at 951.
    ASSERT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(cleared.data(), 2), 0);
    EXPECT_EQ(cleared[18], 0x03);
    EXPECT_EQ(std::memcmp(cleared.data() + 51, p.data() + 51, 579 - 51), 0);
    EXPECT_EQ(xmF64At(cleared, 705), 1.0);
    for (int i = 873; i < 951; ++i) {
        ASSERT_EQ(cleared[i], 0) << i;
    }
    EXPECT_EQ(XM_Verify_IMU_Calibration_Passport(cleared.data(), 954), 0);
    // Clearing everything gives the empty passport, but for the format flags byte.
    cleared = p;
    cleared[17] = 0x08;
    XM_Lira_IMU_Calibration_Passport_API(cleared.data()).Set_CRC16();
    // Stage 0 starts from the beginning but keeps the serial and the format flags, so the fresh
    // passport needs the same flag byte and a new CRC before the comparison.
    ASSERT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(cleared.data(), 0), 0);
    XmPassport fresh;
    fresh.fill(0xAA);
    ASSERT_EQ(XM_Make_Empty_IMU_Calibration_Passport(fresh.data(), "S7", 0), 0);
    fresh[17] = 0x08;
    XM_Lira_IMU_Calibration_Passport_API(fresh.data()).Set_CRC16();
    EXPECT_EQ(std::memcmp(cleared.data(), fresh.data(), 954), 0);
    // Stage 4 has a code of its own, -18; 5 and -2 count as invalid arguments.
    EXPECT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(p.data(), 4), -18);
    EXPECT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(p.data(), 5), -2);
    EXPECT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(p.data(), -2), -2);
    // A length field that points past the passport is never followed.
    XmPassport longLength = p;
    longLength[4] = 0xFF;
    longLength[5] = 0xFF;
    // Clearing checks the length itself and returns -1, while the writer reports the same passport
    // as -13.
    EXPECT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(longLength.data(), 1), -1);
    EXPECT_EQ(XM_Add_Service_Correction_Data_To_IMU_Calibration_Passport(longLength.data(), cfg, service, &kXmDate),
              -13);
}

TEST_F(CalibPassport, UnpackingForApplying) {
    XM_IMU_Calibration_Data_For_Applying d;
    int board = -1;
    // Index 0 fills slot A with the gyroscope and slot B with the accelerometer. The last two
    // arguments ask for values per sample at 100 Hz, undoing the rate units of the passport.
    ASSERT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, &board, p.data(), 0, true, 100), 0);
    EXPECT_EQ(board, 0);
    EXPECT_EQ(d.validA, 1);
    EXPECT_EQ(d.modelA.lowerBound, -40);
    EXPECT_EQ(d.modelB.upperBound, 125);
    EXPECT_EQ(d.matrixB[1][1], 1.0);

    fill();
    ASSERT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, nullptr, p.data(), 0, true, 100), 0);
    // Gyroscope: total bias = model c0 + bias + inverse(S) misalignment + inverse(O S) service.
    double s[3][3];
    double identity[3][3];
    XM_Set_Identity_Matrix_3x3(identity);
    XM_Add_Matrices_3x3(s, identity, deviations[1]);
    EXPECT_EQ(d.modelA.lowerBound, -20);
    EXPECT_EQ(d.modelA.upperBound, 60);
    double os[3][3];
    double o[3][3];
    XM_Add_Matrices_3x3(o, identity, orient[0]);  // the accelerometer's orientation
    // The order of the product matters: scale is corrected first, then orientation, so S stands on
    // the right.
    XM_Multiply_Matrices_3x3(os, o, s);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(d.matrixA[r][c], os[r][c], 1e-15);
        }
    }
    double inv[3][3];
    double invOs[3][3];
    XM_Inverse_Matrix_3x3(inv, s);
    XM_Inverse_Matrix_3x3(invOs, os);
    double want[3];
    for (int a = 0; a < 3; ++a) {
        want[a] = 2e-4 * (a + 1) + biases[1][a];
        for (int k = 0; k < 3; ++k) {
            // The combined bias is subtracted before the matrix is applied. Biases found after S
            // or after O S therefore have to be carried back through the matching inverse, or the
            // matrix would alter them.
            want[a] += inv[a][k] * misBiases[1][k] + invOs[a][k] * service[1][k];
        }
        EXPECT_NEAR(d.modelA.c0[a], want[a], 1e-15) << a;
        EXPECT_NEAR(d.modelA.c1[a], 2e-6, 1e-18);
    }
    XM_IMU_Calibration_Data_For_Applying incl;
    // Index 1 holds the inclinometer alone, in slot B, so slot A is marked invalid.
    ASSERT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&incl, nullptr, p.data(), 1, true, 100), 0);
    EXPECT_EQ(incl.validA, 0);
    EXPECT_EQ(incl.validB, 1);
    EXPECT_NEAR(incl.matrixB[2][0], -0.02 * 1.0005, 1e-15);
    // Unscaled values stay in rate units.
    ASSERT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&incl, nullptr, p.data(), 1, false, 0), 0);
    EXPECT_NEAR(incl.modelB.c1[0], 3e-6 * 100, 1e-16);
    // An index past the last chip is not an error: the call succeeds and both slots are invalid.
    ASSERT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, nullptr, p.data(), 2, true, 100), 0);
    EXPECT_EQ(d.validA + d.validB, 0);

    // The core records and the structures for applying.
    XM_IMU_Calibr_Data rec[3];
    // The records follow the configuration order, so the gyroscope is rec[1], and they store the
    // matrix as a deviation from identity.
    ASSERT_EQ(XM_Convert_Binary_Passport_To_Core_Internal_Passport(rec, p.data(), cfg), 0);
    EXPECT_NEAR(rec[1].c0[0], want[0], 1e-15);
    EXPECT_NEAR(rec[1].matrix[0][0], os[0][0] - 1.0, 1e-15);
    EXPECT_EQ(rec[1].hasMatrix, 1);
    EXPECT_EQ(rec[0].hasBiasModel, 1);
    // -1 means that no other sensor feeds a sensitivity correction; a value of 0 would name sensor
    // 0.
    EXPECT_EQ(rec[2].sensitivitySource, -1);
    XM_IMU_Thermo_Model models[3];
    double mats[3][3][3];
    ASSERT_EQ(XM_Convert_Binary_Passport_To_Structures_For_Applying(models, mats, p.data(), cfg), 0);
    EXPECT_NEAR(models[1].c0[0], want[0] * 100, 1e-13);
    EXPECT_NEAR(mats[0][0][0], 1.002 * 1.0 - 1.0 + 0.0, 1e-3);

    double out[3];
    // The sensor is picked out of the full table: 5e-4 of the inclinometer times 100 is 5e-2. The
    // opposite conversion below takes a single row and divides, giving 5e-6.
    ASSERT_EQ(XM_Convert_Bias_0_Corrections_From_Internal_Format(out, biases, cfg, XM_SENSOR_INCLINOMETER, true), 0);
    EXPECT_NEAR(out[1], 5e-2, 1e-15);
    ASSERT_EQ(XM_Convert_Bias_0_Corrections_To_Internal_Format(out, biases[2], cfg, 2, true), 0);
    EXPECT_NEAR(out[1], 5e-6, 1e-18);
    EXPECT_EQ(XM_Convert_Bias_0_Corrections_For_Applying(out, biases[0], true, 0), -2);
}

TEST_F(CalibPassport, UnpackRefusals) {
    struct Case {
        const char* name;
        unsigned int offset;
        std::uint8_t value;
        bool fixCrc;
        XM_Error_Type expected;
    };
    const Case cases[] = {
        {"format flag bit 0", 17, 0x01, true, -11},
        {"format flag bit 1", 17, 0x02, true, -11},
        {"board type", 6, 0x01, true, -11},
        {"signature", 8, 'X', true, -11},
        {"crc", 400, 0x11, false, -13},
    };
    for (const Case& c : cases) {
        XmPassport q = p;
        q[c.offset] = c.value;
        // With the CRC repaired, the refusal must come from the field itself; the last case leaves
        // it stale to reach the CRC check.
        if (c.fixCrc) {
            XM_Lira_IMU_Calibration_Passport_API(q.data()).Set_CRC16();
        }
        XM_IMU_Calibration_Data_For_Applying d;
        EXPECT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, nullptr, q.data(), 0, true, 100), c.expected)
            << c.name;
    }
    XmPassport flagged = p;
    flagged[17] = 0x01;
    XM_Lira_IMU_Calibration_Passport_API(flagged.data()).Set_CRC16();
    // Verification accepts the format flag that unpacking refuses, so a verified passport may
    // still not be unpackable.
    EXPECT_EQ(XM_Verify_IMU_Calibration_Passport(flagged.data(), 954), 0);

    // A scale matrix that does not invert: the unpack fails and leaves its slots invalid.
    fill();
    double singular[3][3][3] = {};
    // The stored element is 1 - 0.95 = 0.05, which brings the determinant to 0.05, too small for
    // the inverse routine.
    singular[1][0][0] = -0.95;  // gyroscope matrix diag(0.05, 1, 1)
    ASSERT_EQ(XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(p.data(), cfg, biases, singular, nullptr, nullptr,
                                                              &kXmDate),
              0);
    // This stage must be present for the failure, because its bias is what has to be carried back
    // through the inverse of S.
    ASSERT_EQ(XM_Add_Misalignment_Data_To_IMU_Calibration_Passport(p.data(), cfg, misBiases, orient, &kXmDate), 0);
    XM_IMU_Calibration_Data_For_Applying d;
    EXPECT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, nullptr, p.data(), 0, true, 100), -2);
    // Both slots are invalid although the accelerometer's own matrix is fine, so a caller cannot
    // use half a result.
    EXPECT_EQ(d.validA, 0);
    EXPECT_EQ(d.validB, 0);
    XM_IMU_Calibr_Data rec[3];
    EXPECT_EQ(XM_Convert_Binary_Passport_To_Core_Internal_Passport(rec, p.data(), cfg), -2);
    // Without the misalignment stage nothing needs the inverse.
    ASSERT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(p.data(), 2), 0);
    EXPECT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, nullptr, p.data(), 0, true, 100), 0);

    // Single-precision matrices are read from the first 36 bytes of the slot and written so.
    XmPassport single = p;
    single[17] = 0x04;
    // The flag was set without repairing the CRC. Clearing accepts that and writes a new CRC,
    // which the following write and unpack rely on; it also resets the matrices in the
    // single-precision layout before new ones are added.
    ASSERT_EQ(XM_Clear_Stage_In_IMU_Calibration_Passport(single.data(), 1), 0);
    ASSERT_EQ(XM_Add_Dynamic_Data_To_IMU_Calibration_Passport(single.data(), cfg, biases, deviations, nullptr, nullptr,
                                                              &kXmDate),
              0);
    ASSERT_EQ(XM_Unpack_IMU_Calibration_Passport_For_Applying(&d, nullptr, single.data(), 0, true, 100), 0);
    // The tolerances are wider than elsewhere because a float keeps about seven digits: 1e-7 near
    // 1 and 1e-9 near 0.001.
    EXPECT_NEAR(d.matrixB[0][0], 1.002, 1e-7);
    EXPECT_NEAR(d.matrixB[1][2], 0.001, 1e-9);
}
