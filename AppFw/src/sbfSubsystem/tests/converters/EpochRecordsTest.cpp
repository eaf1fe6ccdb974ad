/*
 * Checks the records that converters fill for one epoch and then turn into binary frames. A record
 * set is made for a number of satellites, its elements are written, and generateZekMessage()
 * builds each text from whatever the elements hold at that moment. The tests compare those texts
 * byte for byte, covering empty epochs, missing values, copies and an element count that does not
 * fit the data. The last test passes a record set through the process-wide store and reads the
 * satellite order back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "sbfSubsystem/converters/DecimalText.h"
#include "sbfSubsystem/converters/LastEpochData.h"
#include "sbfSubsystem/converters/MeasEpochConvertedData.h"

namespace {

// The status texts' numbers as "{:02d}" and "{:03d}" wrote them: sign first, then zeros.
TEST(EpochRecords, ZeroPaddedNumbersMatchTheFormatterAtEveryWidthAndSign) {
    // The width counts the sign, so -5 at width 3 gives "-05", while 123 at width 1 is not cut.
    // The last value does not fit a signed 32-bit integer.
    for (const long long v : {0LL, 5LL, -5LL, -7LL, 25LL, -15LL, 99LL, 123LL, 510LL, -128LL, 4294967295LL}) {
        for (const unsigned width : {1u, 2u, 3u}) {
            // The leading "x" shows that the number is appended and the existing text stays.
            std::string out = "x";
            sbfepoch::appendZeroPadded(out, v, width);
            EXPECT_EQ(out, "x" + fmt::format("{:0{}d}", v, width)) << v << " width " << width;
        }
    }
}

// An empty frame still has length 001, because the length counts the checksum byte.
TEST(EpochRecords, EmptyRecordsFrameIdentifierLengthAndChecksum) {
    TOLK::MeasEpochConvertedData me(0);
    me.forEach([](auto& m) { m.generateZekMessage(); });
    EXPECT_EQ(me.msgSI.text, std::string("SI001\xCF\n"));
    EXPECT_EQ(me.msgRC.text, std::string("RC001\xC1\n"));
    EXPECT_EQ(me.msgNN.text, std::string("NN001\xBC\n"));
    TOLK::ChannelStatusConvertedData cs(0);
    // Cleared first, so that the comparison sees what generateZekMessage() writes and not text
    // left from construction.
    for (auto* t : {&cs.siMsg.text, &cs.nnMsg.text, &cs.azMsg.text})
        t->clear();
    cs.siMsg.generateZekMessage();
    cs.nnMsg.generateZekMessage();
    cs.elMsg.generateZekMessage();
    cs.azMsg.generateZekMessage();
    EXPECT_EQ(cs.siMsg.text, std::string("SI001\xCF\n"));
    EXPECT_EQ(cs.nnMsg.text, std::string("NN001\xBC\n"));
    EXPECT_EQ(cs.elMsg.text, std::string("EL001\x92\n"));
    EXPECT_EQ(cs.azMsg.text, std::string("AZ001\x94\n"));
}

TEST(EpochRecords, ElementSizesFollowTheDescriptorsAndTheWireIsLittleEndian) {
    TOLK::MeasEpochConvertedData me(2);
    me.forEach([](auto& m) {
        using T = typename decltype(m.data)::value_type;
        // The identifier is read as exactly two characters, without relying on a terminator.
        const auto* d = TOLK::ZekMsgTypes::find(std::string_view(m.id, 2));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->itemSize, sizeof(T)) << std::string(m.id, 2);
        EXPECT_EQ(m.length, 1 + 2 * sizeof(T));
    });
    // -2 becomes FE FF FF FF. Two 4-byte elements and the checksum make length 9; the letters,
    // length digits and line feed add 6 more bytes.
    me.msgDC.data = {-2, 0x01020304};
    me.msgDC.generateZekMessage();
    EXPECT_EQ(me.msgDC.text.substr(0, 13), std::string("DC009\xFE\xFF\xFF\xFF\x04\x03\x02\x01", 13));
    EXPECT_EQ(me.msgDC.text.size(), 9u + 6u);
    // The length digits are hexadecimal: two doubles and the checksum are 17 bytes, written "011".
    me.msgRC.generateZekMessage();
    EXPECT_EQ(me.msgRC.text.substr(2, 3), "011");

    TOLK::ChannelStatusConvertedData cs(2);
    cs.siMsg.data = {5, 45};
    cs.siMsg.generateZekMessage();
    EXPECT_EQ(cs.siMsg.text, std::string("SI003\x05\x2D\x98\n"));
    // An element count beyond the data throws instead of reading past it.
    cs.siMsg.numSats = 3;
    EXPECT_THROW(cs.siMsg.generateZekMessage(), std::out_of_range);
}

TEST(EpochRecords, MissingValuesAndIndependentCopies) {
    TOLK::MeasEpochConvertedData me(1);
    me.setMissing(0);
    EXPECT_TRUE(std::isnan(me.msgRC.data[0]));
    // A NaN differs even from itself, so the exact pattern is compared through its bits.
    std::uint64_t bits;
    std::memcpy(&bits, &me.msgRC.data[0], 8);
    EXPECT_EQ(bits, 0x7FF8000000000000ull);
    EXPECT_EQ(me.msgpc.data[0], 0xFFFFFFFFu);
    EXPECT_EQ(me.msg1r.data[0], 32767);
    EXPECT_EQ(me.msgFC.data[0], 0xFFFF);
    EXPECT_EQ(me.msgTC.data[0], 0);
    EXPECT_EQ(me.msgEC.data[0], 255);
    me.msgSI.data[0] = 7;
    me.msgSI.generateZekMessage();
    // Copied after the text was built, so that both the elements and the text must survive the
    // change to the original.
    TOLK::MeasEpochConvertedData copy(me);
    me.msgSI.data[0] = 9;
    me.msgSI.generateZekMessage();
    EXPECT_EQ(copy.msgSI.data[0], 7);
    EXPECT_NE(copy.msgSI.text, me.msgSI.text);
}

// The store is the process's one instance, which other tests of this program fill too: only what
// this test put in is looked at.
TEST(EpochRecords, LastEpochStoreHandsOutCopiesOfTheSatelliteOrder) {
    auto& store = LastEpochData::getInstance();
    TOLK::MeasEpochConvertedData me(2);
    me.msgSI.data = {3, 71};
    store.setMeasEpochData(me);
    me.msgSI.data[0] = 4;  // the store holds its own copy
    const auto after = store.getMeasEpochSatIndexSatData();
    EXPECT_EQ(std::string(after.id, 2), "SI");
    EXPECT_EQ(after.numSats, 2);
    EXPECT_EQ(after.data, (std::vector<std::uint8_t>{3, 71}));

    // An empty epoch must replace the stored one; its length of 1 is the checksum byte alone.
    store.setMeasEpochData(TOLK::MeasEpochConvertedData(0));
    const auto empty = store.getMeasEpochSatIndexSatData();
    EXPECT_EQ(std::string(empty.id, 2), "SI");
    EXPECT_EQ(empty.numSats, 0);
    EXPECT_EQ(empty.length, 1);
}

}  // namespace
