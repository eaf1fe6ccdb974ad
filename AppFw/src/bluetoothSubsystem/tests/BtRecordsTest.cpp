#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "bluetoothSubsystem/BleFL2ExtAdvData.h"
#include "bluetoothSubsystem/BtEirData.h"
#include "bluetoothSubsystem/BtSvcAuthKey.h"
#include "bluetoothSubsystem/FarselPosition.h"

namespace {

using zek::bluetooth::BtEirData;
using zek::bluetooth::BtSvcAuthKey;
using zek::bluetooth::ble::BleFL2ExtAdvData;
using Bytes = std::vector<std::uint8_t>;

constexpr double kDeg = 0.017453292519944444;

BtEirData baseRecord() {
    BtEirData e;
    e.name = "quor 01234";
    e.baseFlag = true;
    e.currentPosition = {0.8203047484373349, 0.20943951023931953, 512.25};
    e.marker = 1;
    e.freeSlots = 255;
    e.basePosition = {-0.5, -3.1, -12.0};
    e.id = -3;
    e.comment = "roof, north pillar";
    return e;
}

Bytes serialized(const BtEirData& e, unsigned capacity = BtEirData::kSize) {
    Bytes out(BtEirData::kSize, 0xAA);
    unsigned size = capacity;
    EXPECT_TRUE(e.serializeToArray(out.data(), &size));
    out.resize(size);
    return out;
}

void expectSame(const BtEirData& a, const BtEirData& b) {
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.baseFlag, b.baseFlag);
    EXPECT_EQ(a.currentPosition, b.currentPosition);
    EXPECT_EQ(a.marker, b.marker);
    EXPECT_EQ(a.freeSlots, b.freeSlots);
    EXPECT_EQ(a.basePosition, b.basePosition);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.comment, b.comment);
}

TEST(BtEirDataTest, RecordsReadBackAsWritten) {
    BtEirData plain;
    plain.name = "quor 01234";
    BtEirData nameless;
    for (const BtEirData& e : {baseRecord(), plain, nameless}) {
        BtEirData back;
        const Bytes bytes = serialized(e);
        // Read from a full 240-byte EIR, as inquiry results carry it.
        Bytes padded = bytes;
        padded.resize(BtEirData::kSize, 0);
        ASSERT_TRUE(back.parseFromArray(padded.data(), BtEirData::kSize));
        expectSame(back, e);
        // Every receiver's EIR carries the maker's record, base or not.
        EXPECT_TRUE(back.hasMakerRecord());
        EXPECT_EQ(back.companyId, BtEirData::kCompanyId);
        EXPECT_EQ(back.letter, 'S');
    }
    // The layout is fixed: name, then the manufacturer record with its company and letter.
    const Bytes bytes = serialized(plain);
    EXPECT_EQ(bytes, (Bytes{11, 0x09, 'q', 'u', 'o', 'r', ' ', '0', '1', '2', '3', '4', 5, 0xFF, 0xFF, 0xFF, 'S', 0}));
    EXPECT_EQ(serialized(baseRecord()).size(), 12u + 2 + 57 + 18);
}

TEST(BtEirDataTest, ContentThatDoesNotFitWritesNothing) {
    struct Case {
        std::string name;
        std::size_t comment;
        unsigned capacity;
        bool fits;
    } cases[] = {
        {"quor", 160, 240, true},
        {"quor", 200, 240, false},                // 6 + 259 bytes
        {std::string(170, 'n'), 0, 240, true},    // no base record: name and maker record only
        {std::string(255, 'n'), 0, 240, false},   // a name over one structure
        {"quor", 0, 60, false},                   // the caller's buffer is smaller
        {"quor", 0, 1000, true},                  // a larger capacity still writes at most 240
    };
    for (const Case& c : cases) {
        BtEirData e = baseRecord();
        e.name = c.name;
        e.comment = std::string(c.comment, 'c');
        if (c.name.size() > 100) e.baseFlag = false;
        Bytes out(1000, 0xAA);
        unsigned size = c.capacity;
        EXPECT_EQ(e.serializeToArray(out.data(), &size), c.fits) << c.name.size() << "/" << c.comment;
        if (c.fits) {
            EXPECT_LE(size, BtEirData::kSize);
        } else {
            EXPECT_EQ(size, c.capacity);
            EXPECT_EQ(out[0], 0xAA);
        }
    }
}

TEST(BtEirDataTest, ForeignAndBrokenEirsAreReadWithinTheirBytes) {
    const Bytes base = serialized(baseRecord());
    Bytes cutRecord = base;
    cutRecord.resize(base.size() - 5);
    cutRecord[12] = static_cast<std::uint8_t>(cutRecord[12] - 5);  // a short maker record that says so
    Bytes otherCompany = base;
    otherCompany[14] = 0x34;
    struct Case {
        const char* what;
        Bytes eir;
        bool parses;
        bool maker;
        std::string name;
    } cases[] = {
        {"phone", {7, 0x09, 'P', 'h', 'o', 'n', 'e', '!', 3, 0x03, 0x01, 0x11}, true, false, "Phone!"},
        {"shortened name only", {4, 0x08, 'a', 'b', 'c'}, true, false, "abc"},
        {"padding after the end", {2, 0x09, 'x', 0, 0xFF, 0xFF}, true, false, "x"},
        {"structure past the end", {2, 0x09, 'x', 9, 0xFF, 0xFF}, false, false, ""},
        {"maker record cut short", cutRecord, false, false, ""},
        {"record passes the bytes", Bytes(base.begin(), base.end() - 1), false, false, ""},
        {"another company", otherCompany, true, false, "quor 01234"},
        {"zero padding only", {0, 0, 0}, true, false, ""},
    };
    for (const Case& c : cases) {
        BtEirData e = baseRecord();
        EXPECT_EQ(e.parseFromArray(c.eir.data(), static_cast<unsigned>(c.eir.size())), c.parses) << c.what;
        EXPECT_EQ(e.hasMakerRecord(), c.maker) << c.what;
        if (c.parses) {
            EXPECT_EQ(e.name, c.name) << c.what;
            EXPECT_FALSE(e.baseFlag) << c.what;
        }
    }
    // Nothing past 240 bytes is read, whatever size the caller gives.
    Bytes big(300, 0);
    for (std::size_t i = 0; i < 238; i += 2) big[i] = 1;  // empty structures up to byte 237
    big[238] = 9;  // then one that would need bytes 239 to 248
    BtEirData e;
    EXPECT_FALSE(e.parseFromArray(big.data(), 300));
    EXPECT_FALSE(e.parseFromArray(nullptr, 240));
}

TEST(BtSvcAuthKeyTest, KeyIsTheDigestOfItsInputsInOrder) {
    const std::uint8_t rover[6] = {0x00, 0x1A, 0x7D, 0xDA, 0x71, 0x13};
    const std::uint8_t base[6] = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
    const BtSvcAuthKey key(86399, BtSvcAuthKey::kRoverTag, rover, base);
    // MD5("FLAUTH1" 'R' 86399 (LE) rover base): both roles of every version must agree on it.
    const Bytes expected{0x1c, 0x09, 0x97, 0xbc, 0x6a, 0x39, 0xf9, 0x62,
                         0x2e, 0xdf, 0x80, 0x13, 0xd8, 0x64, 0x4e, 0xd3};
    Bytes sent{0x7E};
    key >> sent;
    EXPECT_EQ(Bytes(sent.begin() + 1, sent.end()), expected);
    EXPECT_EQ(sent.front(), 0x7E);  // appended

    EXPECT_TRUE(BtSvcAuthKey(sent.data() + 1) == key);
    EXPECT_TRUE(BtSvcAuthKey(86399, 'R', rover, base) == key);
    for (const BtSvcAuthKey& other :
         {BtSvcAuthKey(86398, 'R', rover, base), BtSvcAuthKey(86399, 'B', rover, base),
          BtSvcAuthKey(86399, 'R', base, rover), BtSvcAuthKey(Bytes(16, 0).data())}) {
        EXPECT_FALSE(other == key);
    }
}

TEST(BleFL2ExtAdvDataTest, BaseRecordsReadBackAndOthersAreRefused) {
    BleFL2ExtAdvData r;
    r.position = {0.1, 0.2, 300.5, -0.1, -0.2, NAN};
    r.id = 4711;
    r.comment = "FL2 base";
    Bytes out(300);
    unsigned size = 300;
    ASSERT_TRUE(r.serializeToArray(out.data(), &size));
    EXPECT_EQ(size, 4u + 48 + 3 + 8);
    out.resize(size);
    BleFL2ExtAdvData back;
    ASSERT_TRUE(back.parseFromArray(out.data(), size));
    EXPECT_EQ(back.position, (std::array<double, 6>{0.1, 0.2, 300.5, -0.1, -0.2, 0.0}));  // NaN read as 0
    EXPECT_EQ(back.id, 4711);
    EXPECT_EQ(back.comment, "FL2 base");

    auto changed = [&](std::size_t at, std::uint8_t v) {
        Bytes b = out;
        b[at] = v;
        return b;
    };
    const struct {
        const char* what;
        Bytes bytes;
    } refused[] = {
        {"other company", changed(0, 0x12)}, {"other letter", changed(2, 'T')},
        {"EIR record type", changed(3, 0x01)}, {"cut short", Bytes(out.begin(), out.end() - 1)},
        {"comment past the end", changed(size - 9, 200)}, {"empty", {}},
    };
    for (const auto& c : refused) {
        BleFL2ExtAdvData e = back;
        EXPECT_FALSE(e.parseFromArray(c.bytes.data(), static_cast<unsigned>(c.bytes.size()))) << c.what;
        EXPECT_EQ(e.comment, "") << c.what;
    }

    r.comment = std::string(200, 'c');  // 255 bytes: over one AD structure
    size = 300;
    EXPECT_FALSE(r.serializeToArray(out.data(), &size));
    EXPECT_EQ(size, 300u);
}

TEST(Wgs84DmsTest, HemisphereDegreesMinutesSeconds) {
    zek::bluetooth::wgs84dmsToRad("N");  // the logger is set up at its first line
    testsupport::LogCapture log("BluetoothSubsystem");
    const struct {
        const char* text;
        double degrees;
    } cases[] = {
        {"N55d45m12.3456s", 55 + 45 / 60.0 + 12.3456 / 3600},
        {"S1", -1},
        {"W010d30m00.0s", -10.5},
        {"E000d00m00.000000s", 0},
        {"N12.9d", 12},       // degrees are whole
        {"N10d5.5m", 10 + 5 / 60.0},
        {"N1d2m3s4", 1 + 2 / 60.0 + 3 / 3600.0},  // further fields ignored
        {"+N 7", 7 / 60.0},  // a blank after the letter: empty degrees read as 0
    };
    for (const auto& c : cases) {
        const double rad = zek::bluetooth::wgs84dmsToRad(c.text);
        EXPECT_NEAR(rad, c.degrees * kDeg, 1e-12 * std::max(1.0, std::fabs(c.degrees))) << c.text;
    }
    EXPECT_TRUE(std::isfinite(zek::bluetooth::wgs84dmsToRad("N" + std::string(400, '9') + "d" + std::string(400, '9'))));
    EXPECT_EQ(log.count("wgs84dmsToRad"), 0u);
    // The factor is pi rounded to 11 decimals, over 180.
    EXPECT_EQ(zek::bluetooth::wgs84dmsToRad("N1"), 0.017453292519944444);

    for (const char* bad : {"N", "55d45m", "", "12N"}) {
        EXPECT_EQ(zek::bluetooth::wgs84dmsToRad(bad), 0.0) << bad;
    }
    EXPECT_EQ(log.count("wgs84dmsToRad: Hemisphere type wrong"), 4u) << log.all();
}

TEST(Wgs84DmsTest, PositionSettings) {
    const struct {
        const char* text;
        bool used;
        double lat, lon, height;
    } cases[] = {
        {"{W84,N00d00m00.000000s,E000d00m00.000000s,+0.0000}", true, 0, 0, 0},
        {"{WGS84,S33d51m35.9s,E151d12m40.0s,+58.25}", true, -(33 + 51 / 60.0 + 35.9 / 3600) * kDeg,
         (151 + 12 / 60.0 + 40.0 / 3600) * kDeg, 58.25},
        {"{W84,N1,W2,high}", true, kDeg, -2 * kDeg, 0},
        {"{W84,N1,W2,-3.5,extra}", true, kDeg, -2 * kDeg, -3.5},
        {"{W84,N1,W2}", false, 9, 9, 9},  // three items
        {"{ITRF,N1,W2,3}", false, 9, 9, 9},
        {"", false, 9, 9, 9},
    };
    for (const auto& c : cases) {
        double lat = 9, lon = 9, h = 9;
        EXPECT_EQ(zek::bluetooth::parseGeoPosition(c.text, lat, lon, h), c.used) << c.text;
        EXPECT_NEAR(lat, c.lat, 1e-12) << c.text;
        EXPECT_NEAR(lon, c.lon, 1e-12) << c.text;
        EXPECT_DOUBLE_EQ(h, c.height) << c.text;
    }
}

}  // namespace
