/*
 * Checks the copying of raw receiver blocks into fixed-size records when the block is cut short or
 * declares more entries than the record can hold. The returned flag tells whether the bytes held
 * the entries the block declares; the record's own count tells how many were kept.
 */
#include <vector>

#include <gtest/gtest.h>

#include "util/SBFUtils.h"

namespace {

// The count declared at byte 28 is independent of the entries present, so cut blocks can be built.
// Entry i starts at 32 + 4 * i; its first byte i + 1 and last byte 0xA0 read back, low byte first,
// as 0xA0000001 for i = 0.
std::vector<unsigned char> receiverStatus(unsigned count, unsigned entriesPresent) {
    std::vector<unsigned char> block(32 + 4 * entriesPresent, 0);
    block[0] = '$';
    block[28] = static_cast<unsigned char>(count);
    for (unsigned i = 0; i < entriesPresent; ++i) {
        block[32 + 4 * i] = static_cast<unsigned char>(i + 1);
        block[35 + 4 * i] = 0xA0;
    }
    return block;
}

TEST(SBFUtils, ReceiverStatusCopies) {
    auto b = receiverStatus(2, 0);
    auto [ok31, r31] = SBFUtils::getRecieverStatusFromRawData(b.data(), 31);
    EXPECT_FALSE(ok31);
    EXPECT_EQ(r31.bytes[0], 0);

    b = receiverStatus(2, 1);
    // 36 bytes hold the 32-byte head and one of two declared entries: the flag is false, yet the
    // complete entry is kept and counted.
    auto [ok36, r36] = SBFUtils::getRecieverStatusFromRawData(b.data(), 36);
    EXPECT_FALSE(ok36);
    EXPECT_EQ(r36.count(), 1);
    EXPECT_EQ(r36.agcState(0), 0xA0000001u);

    b = receiverStatus(2, 2);
    auto [ok40, r40] = SBFUtils::getRecieverStatusFromRawData(b.data(), 40);
    EXPECT_TRUE(ok40);
    EXPECT_EQ(r40.count(), 2);
    EXPECT_EQ(r40.agcState(1), 0xA0000002u);
}

TEST(SBFUtils, MoreEntriesThanTheRecordHoldsAreCut) {
    auto b = receiverStatus(255, 255);
    auto [ok, r] = SBFUtils::getRecieverStatusFromRawData(b.data(), static_cast<unsigned>(b.size()));
    EXPECT_TRUE(ok) << "the bytes were all there";
    EXPECT_EQ(r.count(), 24);
    // 24 entries fit, and the last, index 23, carries 24, which is 0x18.
    EXPECT_EQ(r.agcState(23), 0xA0000018u);

    std::vector<unsigned char> q(16 + 2 * 60, 0);
    q[14] = 60;
    for (unsigned i = 0; i < 60; ++i) {
        q[16 + 2 * i] = static_cast<unsigned char>(i);
    }
    auto [qok, qr] = SBFUtils::getQualityIndicatorFromRawData(q.data(), static_cast<unsigned>(q.size()));
    EXPECT_TRUE(qok);
    EXPECT_EQ(qr.count(), 40);
    EXPECT_EQ(qr.indicator(39), 39);
    auto [shortOk, shortRec] = SBFUtils::getQualityIndicatorFromRawData(q.data(), 15);
    EXPECT_FALSE(shortOk);
}

}  // namespace
