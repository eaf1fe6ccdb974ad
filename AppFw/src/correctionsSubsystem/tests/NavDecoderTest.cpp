/*
 * Drives NAV_Decoder with a fake kernel and checks how input is sliced, how the state moves and
 * when the kernel is reset. A putData call hands bytes to the attached kernel, whose state
 * functions each return the next state until one answers WAIT_INPUT. The fake records slice sizes,
 * resets and decodes, and its capacity and needed count decide when a message completes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "correctionsSubsystem/NavDecoder.h"

namespace {

// Takes at most `capacity` bytes, then consumes them all in one collecting step.
class FakeKernel : public NAV_Decoder_Kernel {
  public:
    explicit FakeKernel(int capacity) : capacity_(capacity) {}
    void reset(tRcvPort) override {
        ++resets;
        held = 0;
    }
    int getDataSize() const override { return capacity_ - held; }
    int putData(const unsigned char*, int n, tRcvPort) override {
        slices.push_back(n);
        held += n;
        return n;
    }
    // Ends the cycle after a decode: collecting emptied the buffer, so held is 0 and the answer is
    // WAIT_INPUT.
    int stateSynchro() override { return held > 0 ? COLLECTING : WAIT_INPUT; }
    int stateCollecting() override {
        if (held < needed) {
            return WAIT_INPUT;
        }
        held = 0;
        return DECODING;
    }
    int stateDecoding() override {
        ++decoded;
        return SYNCHRO;
    }

    int capacity_;
    int held = 0;
    int needed = 1;
    int resets = 0;
    int decoded = 0;
    std::vector<int> slices;
};

}  // namespace

TEST(NavDecoder, SplitsInputIntoSlicesTheKernelCanTake) {
    FakeKernel k(175);
    NAV_Decoder d;
    d.setDecoder(&k, RCV_PORT_DEFAULT);
    std::vector<unsigned char> bytes(400, 0x55);
    d.putData(bytes.data(), 400);
    EXPECT_EQ(k.slices, (std::vector<int>{175, 175, 50}));
    EXPECT_EQ(k.decoded, 3);
}

TEST(NavDecoder, NothingWithoutKernelOrInput) {
    NAV_Decoder d;
    unsigned char b = 1;
    d.putData(&b, 1);
    FakeKernel k(10);
    d.setDecoder(&k, RCV_PORT_DEFAULT);
    d.putData(&b, 0);
    d.putData(&b, -3);
    EXPECT_TRUE(k.slices.empty());
    EXPECT_EQ(d.state(), 0);
}

TEST(NavDecoder, WaitingKeepsStateAndAttachingCopiesIt) {
    FakeKernel k(100);
    // Three bytes fall short of 5, so the decoder must stay in COLLECTING; three more make 6 and
    // complete one decode.
    k.needed = 5;
    NAV_Decoder d;
    d.setDecoder(&k, RCV_PORT_DEFAULT);
    unsigned char b[3] = {};
    d.putData(b, 3);
    EXPECT_EQ(d.state(), NAV_Decoder_Kernel::COLLECTING);
    d.putData(b, 3);
    EXPECT_EQ(k.decoded, 1);
    EXPECT_EQ(d.state(), NAV_Decoder_Kernel::SYNCHRO);

    d.putData(b, 1);
    FakeKernel other(100);
    d.setDecoder(&other, RCV_PORT_DEFAULT);
    EXPECT_EQ(other.state, NAV_Decoder_Kernel::COLLECTING);
    d.reset();
    EXPECT_EQ(other.resets, 1);
    EXPECT_EQ(other.state, 0);
}

TEST(NavDecoder, KernelThatNeverFreesSpaceDoesNotHang) {
    FakeKernel k(4);
    k.needed = 100;  // never completes, never frees space
    NAV_Decoder d;
    d.setDecoder(&k, RCV_PORT_DEFAULT);
    std::vector<unsigned char> bytes(50, 1);
    d.putData(bytes.data(), 50);
    // Four bytes fill the kernel, and the call must return with the other 46 not taken.
    EXPECT_EQ(k.held, 4);
}
