#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"
#include "HasTestPages.h"
#include "correctionsSubsystem/has/GalileoHasEngine.h"

namespace hasengine {

using namespace hastest;

// The HAS message body of a 4081 frame: the bits after the message number.
std::vector<unsigned char> bodyOf(const FrameBuilder& b) {
    const auto f = b.frame();
    std::vector<unsigned char> body;
    const int bits = b.bitCount() - 12;
    for (int i = 0; i < (bits + 7) / 8; ++i) {
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) {
            const int src = 24 + 12 + 8 * i + k;
            v = v << 1 | ((f[src / 8] >> (7 - src % 8)) & 1u);
        }
        body.push_back(static_cast<unsigned char>(v));
    }
    return body;
}

// A mask for GPS 1 and 3 and an orbit of GPS 1, as the HAS decoder reads them.
FrameBuilder maskAndOrbit() {
    FrameBuilder b(4081);
    b.put(1234, 12).put(0x30, 6).put(0, 4).put(3, 5).put(0, 5);
    b.put(1, 4).put(0, 4).put(0xA000000000ull >> 32, 8).put(0, 32).put(0x8010, 16).put(0, 1).put(0, 3).put(0, 6);
    b.put(0, 4);
    b.put(11, 8).putSigned(100, 13).putSigned(-50, 12).putSigned(0, 12);
    b.put(12, 8).putSigned(-4096, 13).putSigned(0, 12).putSigned(0, 12);
    return b;
}

struct HasHarness {
    Rtcm3Harness h;
    std::unique_ptr<GalileoHasEngine> engine =
        std::make_unique<GalileoHasEngine>(std::shared_ptr<NAV_Decoder>(&h.front, [](NAV_Decoder*) {}));
    void put(unsigned mid, int size, unsigned pageId, const std::vector<unsigned char>& data, double t = 1000) {
        const auto w = pageWords(mid, size, pageId, data);
        engine->putData(w.data(), static_cast<int>(w.size()), t);
    }
};

}  // namespace hasengine
using namespace hasengine;

TEST(HasEngine, AnyPagesAsManyAsTheMessageHasRestoreIt) {
    const FrameBuilder msg = maskAndOrbit();
    const auto body = bodyOf(msg);
    Rtcm3Harness direct;
    direct.feed(msg.frame());
    ASSERT_EQ(direct.client.orbits.size(), 1u);

    // Two information pages: 1 and 40; then a three-page form from parity pages alone.
    const auto two = pagesOf(body, 2);
    HasHarness e;
    e.put(4, 2, 1, two[0]);
    e.put(4, 2, 1, two[0]);  // the same page again counts once
    e.put(4, 2, 40, two[39]);
    e.engine->drain();
    ASSERT_EQ(e.h.client.orbits.size(), 1u);
    EXPECT_EQ(e.h.client.orbits[0].rec.sat[0].iod, direct.client.orbits[0].rec.sat[0].iod);
    EXPECT_DOUBLE_EQ(e.h.client.orbits[0].rec.sat[0].radial, direct.client.orbits[0].rec.sat[0].radial);

    const auto three = pagesOf(body, 3);
    for (unsigned id : {200u, 33u, 255u}) e.put(5, 3, id, three[id - 1]);
    e.engine->drain();
    EXPECT_EQ(e.h.client.orbits.size(), 2u);
    EXPECT_EQ(e.engine->decodedMessages(), 2u);
    EXPECT_EQ(e.h.kernel.decodeErrors(), 0u);
}

TEST(HasEngine, RestoresFromRandomPageSetsOfEverySize) {
    std::mt19937 rng(7);
    for (int size : {1, 10, 19, 20, 32}) {
        std::vector<unsigned char> body(static_cast<std::size_t>(size) * 53);
        for (auto& b : body) b = static_cast<unsigned char>(rng());
        const auto pages = pagesOf(body, size);
        // Page ids between the message size and 33 do not exist for the message.
        std::vector<unsigned char> ids;
        for (int id = 1; id <= 255; ++id) {
            if (id <= size || id > 32) ids.push_back(static_cast<unsigned char>(id));
        }
        std::shuffle(ids.begin(), ids.end(), rng);
        HasPages m;
        m.mid = 9;
        m.size = static_cast<std::uint8_t>(size);
        m.count = static_cast<std::uint8_t>(size);
        for (int k = 0; k < size; ++k) {
            m.ids[k] = ids[k];
            std::copy(pages[ids[k] - 1].begin(), pages[ids[k] - 1].end(), m.pages[k]);
        }
        HasConverter c;
        ASSERT_TRUE(c.process(m)) << size;
        EXPECT_TRUE(std::equal(body.begin(), body.end(), c.message())) << size;
        // Up to 19 pages a 4081 frame: 12 bits of message number, 4 fill bits, 53 bytes a page.
        EXPECT_EQ(c.frameLength(), size < 20 ? 2 + 53 * size + 6 : 0) << size;
    }
}

TEST(HasEngine, TenPageFrameLength) {
    HasConverter c;
    HasPages m;
    m.size = m.count = 10;
    for (int k = 0; k < 10; ++k) m.ids[k] = static_cast<std::uint8_t>(k + 1);
    ASSERT_TRUE(c.process(m));
    ASSERT_EQ(c.frameLength(), 538);
    EXPECT_EQ(((c.frame()[1] & 3) << 8) | c.frame()[2], 532);
}

TEST(HasEngine, LongMessagesReachTheDecoderWithoutAFrame) {
    // Twenty pages, zero behind the mask and orbit, whose flags end the decoding there.
    const auto pages = pagesOf(bodyOf(maskAndOrbit()), 20);
    HasHarness e;
    for (unsigned id = 60; id < 80; ++id) e.put(6, 20, id, pages[id - 1]);
    e.engine->drain();
    ASSERT_EQ(e.h.client.orbits.size(), 1u);
    ASSERT_FALSE(e.h.client.statuses.empty());
    EXPECT_EQ(e.h.client.statuses.back().messageType, 4081);
}

TEST(HasEngine, PageIntakeRules) {
    const auto body = bodyOf(maskAndOrbit());
    const auto pages = pagesOf(body, 2);
    HasConverter c;
    auto put = [&](unsigned mid, int size, unsigned id, double t, unsigned status = 0, unsigned type = 1) {
        const auto w = pageWords(mid, size, id, pages[id - 1], status, type);
        return c.putData(w.data(), static_cast<int>(w.size()), t);
    };
    // Refused headers: status 2, message type 0, page id 0 (no page data behind id 0 here: use 1).
    EXPECT_FALSE(put(1, 2, 1, 10, 2));
    EXPECT_FALSE(put(1, 2, 1, 10, 0, 0));
    {
        const auto w = pageWords(1, 2, 0, pages[0]);
        EXPECT_FALSE(c.putData(w.data(), 15, 10));
        EXPECT_FALSE(c.putData(w.data(), 14, 10));  // under 462 bits
    }
    // A slot whose first page is 200 s old restarts with the new page as its first.
    EXPECT_FALSE(put(1, 2, 1, 10));
    EXPECT_FALSE(put(1, 2, 2, 210));
    EXPECT_TRUE(put(1, 2, 1, 220));
    EXPECT_EQ(c.completed().ids[0], 2);
    // Week roll-over: a page at 10 s after a first page at 604 790 s is 20 s old.
    EXPECT_FALSE(put(2, 2, 1, 604790));
    EXPECT_TRUE(put(2, 2, 3, 10));
    // Completed ids are ignored until five other messages completed.
    EXPECT_FALSE(put(1, 2, 1, 300));
    EXPECT_FALSE(put(1, 2, 2, 300));
    for (unsigned mid = 10; mid < 13; ++mid) {
        EXPECT_FALSE(put(mid, 2, 1, 300));
        EXPECT_TRUE(put(mid, 2, 2, 300));
    }
    EXPECT_FALSE(put(1, 2, 1, 300));  // four others since: 2, 10, 11, 12
    EXPECT_FALSE(put(1, 2, 2, 300));
    EXPECT_FALSE(put(13, 2, 1, 300));
    EXPECT_TRUE(put(13, 2, 2, 300));
    EXPECT_FALSE(put(1, 2, 1, 300));
    EXPECT_TRUE(put(1, 2, 2, 300));
    // A different size restarts a slot.
    EXPECT_FALSE(put(7, 2, 1, 300));
    EXPECT_FALSE(put(7, 3, 2, 300));
    EXPECT_FALSE(put(7, 3, 1, 300));
    EXPECT_EQ(c.currentMid(), 1);
}

TEST(HasEngine, EveryCompletedMessageIsDecodedOrCountedAsDropped) {
    // 32 one-page messages at once, id 0 included: the bounded queue drops the oldest when the
    // worker falls behind, and counts them.
    const auto pages = pagesOf(bodyOf(maskAndOrbit()), 1);
    HasHarness e;
    for (unsigned mid = 0; mid < 32; ++mid) e.put(mid, 1, 1, pages[0]);
    e.engine->drain();
    EXPECT_EQ(e.engine->decodedMessages() + e.engine->droppedMessages(), 32u);
    EXPECT_EQ(e.h.client.orbits.size(), e.engine->decodedMessages());
}
