#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <typeindex>
#include <utility>

#include <fmt/format.h>

#include "ManualClock.h"
#include "converters/ChannelStatusBuilder.h"
#include "converters/ConverterTestSupport.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/SbfConverterList.h"

// The order is the order of the messages for one block: RD before "~~" on EndOfMeas, the epoch
// markers after every converter but the correction handler, which posts nothing.
TEST(SbfConverterList, TheReceiversConvertersInTheirOrderEachOnce) {
    const auto list = makeSbfConverterList();
    ASSERT_EQ(list.size(), 53u);
    // The dynamic type of the converter at a place of the list.
    const auto typeAt = [&](std::size_t i) {
        const SbfConverter& c = *list.at(i);
        return std::type_index(typeid(c));
    };
    std::set<std::type_index> types;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_NE(list[i], nullptr);
        types.insert(typeAt(i));
    }
    EXPECT_EQ(types.size(), list.size());
    EXPECT_EQ(typeAt(0), std::type_index(typeid(SbfConverterRD)));
    EXPECT_EQ(typeAt(1), std::type_index(typeid(SbfConverterRT)));
    EXPECT_EQ(typeAt(51), std::type_index(typeid(SbfConverterETEE)));
    EXPECT_EQ(typeAt(52), std::type_index(typeid(SbfCorrectionsHandler)));
}

namespace {

// Every converter's logger at the shipped level, into one channel, while it lives.
class AllConverterLines {
  public:
    AllConverterLines() {
        std::vector<std::string> names;
        Poco::Logger::names(names);
        for (const auto& name : names) {
            if (name.rfind("Sbf", 0) != 0)
                continue;
            Poco::Logger& logger = Poco::Logger::get(name);
            _kept.push_back(
                {&logger, Poco::AutoPtr<Poco::Channel>(logger.getChannel(), true), logger.getLevel()});
            logger.setChannel(channel);
            logger.setLevel(Poco::Message::PRIO_NOTICE);
        }
    }
    ~AllConverterLines() {
        for (auto& k : _kept) {
            k.logger->setChannel(k.channel);
            k.logger->setLevel(k.level);
        }
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(channel->m);
        return std::exchange(channel->lines, {});
    }

    Poco::AutoPtr<convtest::RecordingChannel> channel{new convtest::RecordingChannel};

  private:
    struct Kept {
        Poco::Logger* logger;
        Poco::AutoPtr<Poco::Channel> channel;
        int level;
    };
    std::vector<Kept> _kept;
};

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

using Bytes = std::vector<std::uint8_t>;

// A MeasEpoch whose header says `n1` satellites of `sb1` bytes; it holds one GPS L1 C/A signal of
// satellite 5, or none.
Bytes measEpoch(std::uint32_t tow, std::uint8_t revision, std::uint8_t n1, std::uint8_t sb1,
                bool satellite = false) {
    sbf::BlockWriter w(4027, revision, tow, 2100);
    w.u1(14, n1).u1(15, sb1).u1(16, 12).reserve(20);
    if (satellite)  // 22 000 km, C/N0 and lock time
        w.u1(22, 5).u1(23, 5).u4(24, 522123456).i4(28, 12345).u1(35, 160).u2(36, 100).reserve(40);
    return w.finish();
}
Bytes pvtCartesian(std::uint32_t tow, std::uint8_t revision, std::size_t length) {
    return sbf::BlockWriter(4006, revision, tow, 2100).u1(14, 1).reserve(length).finish();
}

}  // namespace

// A module of other firmware (revisions the converters do not take), or a stream whose damaged
// blocks pass the CRC by chance (lengths and counts that do not add up), sends such a block every
// epoch. Behind every converter of the receiver each kind is said once a stretch, and its count
// once good blocks have come for a minute: a few lines, not one a block.
TEST(SbfConverterList, BlocksTheConvertersRefuseEveryEpochAreSaidOnceAStretch) {
    testsupport::ManualClock clock;
    convtest::ZekCentre zek;
    const auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    auto converters = makeSbfConverterList();
    for (auto& c : converters)
        c->subscribe(sbfCentre);
    AllConverterLines log;
    const std::vector<convtest::ChannelSat> one = {{5, 30, 100, 0, 0, {{3, 2}}}};
    struct Case {
        const char* text;  // in the first line of the stretch and in its count
        std::function<void(std::uint32_t tow)> bad, good;
    };
    const auto measEpochs = [&](Bytes b) {
        sbfCentre->postNotification(convtest::notify<SbfNotificationMeasEpoch>(std::move(b)));
    };
    const auto channels = [&](Bytes b) {
        sbfCentre->postNotification(convtest::notify<SbfNotificationChannelStatus>(std::move(b)));
    };
    const auto pvts = [&](Bytes b) {
        sbfCentre->postNotification(convtest::notify<SbfNotificationPvtCartesian>(std::move(b)));
    };
    const auto goodMeasEpoch = [&](std::uint32_t tow) { measEpochs(measEpoch(tow, 1, 1, 20, true)); };
    const auto goodChannels = [&](std::uint32_t tow) { channels(convtest::channelStatus(tow, one)); };
    const auto goodPvt = [&](std::uint32_t tow) { pvts(pvtCartesian(tow, 2, 96)); };
    const std::vector<Case> cases = {
        {"Unknown MeasEpoch2 Rev 1! NOT HANDLED!",
         [&](std::uint32_t t) { measEpochs(measEpoch(t, 2, 0, 20)); }, goodMeasEpoch},
        {"MeasEpoch refused", [&](std::uint32_t t) { measEpochs(measEpoch(t, 1, 1, 16)); }, goodMeasEpoch},
        {"the rest is cut", [&](std::uint32_t t) { measEpochs(measEpoch(t, 1, 3, 20)); }, goodMeasEpoch},
        {"Unknown ChannelStatus! NOT HANDLED!",
         [&](std::uint32_t t) { channels(convtest::channelStatus(t, one, 12, 8, 1)); }, goodChannels},
        {"too short for their fields",
         [&](std::uint32_t t) { channels(convtest::channelStatus(t, one, 8, 8)); }, goodChannels},
        {"Unknown PVT Cartesian! NOT HANDLED PROPERLY!",
         [&](std::uint32_t t) { pvts(pvtCartesian(t, 3, 96)); }, goodPvt},
        {"Unexpected block header ID: 20390", [&](std::uint32_t t) { pvts(pvtCartesian(t, 2, 16)); },
         goodPvt},
    };
    constexpr std::uint32_t kBad = 500, kGood = 700;  // an epoch every 100 ms
    std::uint32_t tow = 345600000;
    for (const Case& k : cases) {
        for (std::uint32_t i = 0; i < kBad; ++i, tow += 100) {
            k.bad(tow);
            clock.advance(std::chrono::milliseconds(100));
        }
        const auto during = log.take();
        for (std::uint32_t i = 0; i < kGood; ++i, tow += 100) {
            k.good(tow);
            clock.advance(std::chrono::milliseconds(100));
        }
        const auto after = log.take();
        std::string shown;
        for (const auto& l : during)
            shown += l + "\n";
        EXPECT_GE(linesWith(during, k.text), 1u) << k.text << "\n" << shown;
        // Each converter that takes the block says a line or two of its own, not one a block.
        EXPECT_LE(during.size(), 2 * converters.size()) << k.text << "\n" << shown.substr(0, 3000);
        EXPECT_EQ(linesWith(after, k.text), linesWith(during, k.text))
            << k.text << ": one count a first line";
        std::string shownAfter;
        for (const auto& l : after)
            shownAfter += l + "\n";
        EXPECT_EQ(linesWith(after, fmt::format("({} times since the first was logged)", kBad)), after.size())
            << k.text << "\n"
            << shownAfter;
    }
    for (auto& c : converters)
        c->unsubscribe(sbfCentre);
}
