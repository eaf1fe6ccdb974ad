// The base integrity monitor on the rover log made from the recorded static pair: the module's own
// observations and navigation blocks as a base would give them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "TestConfigStore.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "ephemeris/SvEphManager.h"
#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "positioningCorrectionSubsystem/navigation/SbfNavToEph.h"
#include "positioningCorrectionSubsystem/sentry/RtkSentryEngine.h"
#include "rtkpair/RtkPair.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"

namespace sentry_realdata_test {

// CRC-24Q bit by bit, independent of the coder's table.
std::uint32_t crc24q(const std::uint8_t* p, std::size_t n) {
    // The 24-bit remainder is kept in the low bits of a 32-bit word, which leaves room to see the
    // bit shifted out.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= static_cast<std::uint32_t>(p[i]) << 16;
        for (int b = 0; b < 8; ++b) {
            crc <<= 1;
            // Bit 24 is the one shifted out. The polynomial has that bit set too, so the XOR
            // clears it while reducing the rest.
            if (crc & 0x1000000)
                crc ^= 0x1864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

// Reads an unsigned field of up to 32 bits, most significant bit first. Positions count from the
// first payload bit, after the 3 header bytes: bit 12 is in f[4], shifted down by 3.
std::uint32_t bits(const std::string& f, int from, int width) {
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        const int at = from + i;
        v = (v << 1) | ((static_cast<unsigned char>(f[3 + at / 8]) >> (7 - at % 8)) & 1u);
    }
    return v;
}

// Collects the alert status of every well-framed message and counts the faults, so the test can
// judge them after the replay.
struct Frames {
    std::vector<unsigned> statuses;
    int badCrc = 0, badLayout = 0;
    void take(const Poco::AutoPtr<RTCMv3::Notification>& n) {
        const std::string& f = n->getMessage();
        // Three header bytes and three CRC bytes are the least a frame can have.
        if (f.size() < 6 || static_cast<unsigned char>(f[0]) != 0xD3) {
            ++badLayout;
            return;
        }
        // The length has 10 bits: the low two of the second byte and all of the third.
        const std::size_t length = (static_cast<unsigned char>(f[1]) & 3u) << 8 | static_cast<unsigned char>(f[2]);
        if (f.size() != length + 6) {
            ++badLayout;
            return;
        }
        const auto* p = reinterpret_cast<const std::uint8_t*>(f.data());
        const std::uint32_t crc = static_cast<std::uint32_t>(p[length + 3]) << 16 | p[length + 4] << 8 | p[length + 5];
        // The CRC covers header and payload, hence length + 3 bytes.
        if (crc24q(p, length + 3) != crc)
            ++badCrc;
        // Station 25 is the stid set in kConfig; the two must be changed together.
        if (bits(f, 0, 12) != 4091 || bits(f, 12, 12) != 25 || bits(f, 24, 16) != 0x7000)
            ++badLayout;
        // Recorded even when the CRC or the fields were wrong, so positions in the list still
        // follow the messages sent.
        statuses.push_back(bits(f, 40 + 27, 4));
    }
};

const char* kConfig = R"(<config><par>
  <base><sentry>on</sentry><sentryblock>on</sentryblock><sentryto>10</sentryto><sentrymvto>on</sentrymvto>
    <sentrycemu>off</sentrycemu><sentrybrd>0.5</sentrybrd><sentryperiod>1000</sentryperiod></base>
  <rtcm3><base><stid>25</stid></base></rtcm3>
</par></config>)";

TEST(SentryRealData, QuietBaseReportsNoAlertAndTheCircleEmulationAMovement) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    testconfig::load("sentryreal", kConfig);
    rtkpair::PairSettings settings;
    settings.rinexDir = rtkpair::rinexPairDir(data);
    const rtkpair::Pair pair = rtkpair::makePair(settings);

    auto centre = std::make_shared<zek::NotificationCenter>();
    Frames frames;
    // The observer refers to frames, which must therefore outlive the registration; it is removed
    // again after the replay.
    Poco::NObserver<Frames, RTCMv3::Notification> observer(frames, &Frames::take);
    centre->addObserver(observer);
    auto store = std::make_shared<SvEphManager>(2);
    RtkSentryEngine sentry(store, centre, Poco::Logger::get("SentryRealDataTest"));

    std::size_t emulatedFrom = 0;
    int epochs = 0;
    for (const sbf::StreamSplitter::Piece& piece : sbf::splitStream(pair.roverSbf)) {
        if (!piece.isBlock)
            continue;
        SbfNotification::Ptr n(
            new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(piece.bytes), Poco::Timestamp(), 0));
        // Ephemerides go into the shared store first, so the engine finds those of this block when
        // it processes it.
        putSbfEphAny(n.get(), *store);
        sentry.process(n.get());
        // The epoch counter moves only on PVTCartesian blocks, and the switch happens once, after
        // the 200th has been processed.
        if (sbf::BlockView(piece.bytes).number().value_or(0) == sbf::block::PVTCartesian && ++epochs == 200) {
            // The test mode moves both epochs on a circle: a movement alert.
            ConfigUtil::getInstance().setBool("par.base.sentrycemu", true, true);
            // Has the engine take up the changed setting in the middle of the run.
            sentry.updateParams();
            // Index of the first status sent after the switch; everything before it belongs to the
            // quiet part.
            emulatedFrom = frames.statuses.size();
        }
    }
    centre->removeObserver(observer);
    EXPECT_EQ(frames.badCrc, 0);
    EXPECT_EQ(frames.badLayout, 0);
    ASSERT_GE(emulatedFrom, 100u);
    ASSERT_FALSE(frames.statuses.empty());
    EXPECT_EQ(frames.statuses.front(), 14u);
    int quiet = 0;
    // Starts at 1 because the first status is expected to be 14, not 0.
    for (std::size_t i = 1; i < emulatedFrom; ++i)
        quiet += frames.statuses[i] == 0 ? 1 : 0;
    // A percentage in whole numbers: of 100 statuses counted, at least 95 must be 0.
    EXPECT_GE(quiet * 100, static_cast<int>(emulatedFrom - 1) * 95) << quiet << " of " << emulatedFrom - 1;
    // Makes sure that both entries read below exist.
    ASSERT_GT(frames.statuses.size(), emulatedFrom + 2);
    // The alert may come with the first or the second message after the switch.
    EXPECT_TRUE(frames.statuses[emulatedFrom] == 2 || frames.statuses[emulatedFrom + 1] == 2)
        << frames.statuses[emulatedFrom] << " " << frames.statuses[emulatedFrom + 1];
    EXPECT_TRUE(sentry.lastResult().holdBack);
}

}  // namespace sentry_realdata_test
