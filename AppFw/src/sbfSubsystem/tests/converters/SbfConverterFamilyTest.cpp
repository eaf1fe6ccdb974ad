/*
 * Checks what the converters inherit from their common base class: subscribing, pairing blocks by
 * epoch, posting and reusing messages. Two small converters stand for real ones: one pairs two
 * block types and posts a frame, the other notes which handler ran. Blocks are posted to a block
 * centre, the base passes them to the matching handler, and finished messages arrive in a separate
 * receiver centre where the tests collect them. That receiver centre is looked up on subscribing,
 * so it has to exist by then. The last two tests cover the satellite number mapping and the frame
 * store.
 */
#include <gtest/gtest.h>

#include "ConverterTestSupport.h"
#include "sbfSubsystem/MosaicDataCache.h"

using convtest::LogCapture;
using convtest::notify;
using convtest::ZekCentre;

// Outside any namespace, so its run-time type name is "17TwoInputConverter" as for a converter.
// A two-input converter in the family's pattern: posts "TT" with the PVTCartesian TOW when the
// DOP and PVTCartesian blocks of one epoch are both in.
class TwoInputConverter : public SbfConverter {
  public:
    TwoInputConverter() : _logger(DebugLogger::getInstance().getLogger("TwoInputConverter")) {}

    void subscribe(std::shared_ptr<zek::NotificationCenter> c) override {
        // Without this lookup publish would have no centre to post to and would just log a
        // critical line.
        fetchZekCenter();
        // The two ways of subscribing differ in the logged name: subscribeNamed uses the text as
        // given, while subscribeObserver puts the run-time type name in front, as in
        // "17TwoInputConverter{PvtCartesian}". 17 is the length of the class name. Unsubscribing
        // has to use the same form and name.
        subscribeNamed<SbfNotificationDop, TwoInputConverter>("TwoInputConverter{SbfNotificationDop}", c, _logger);
        subscribeObserver<SbfNotificationPvtCartesian, TwoInputConverter>("PvtCartesian", c, _logger);
    }
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> c) override {
        unsubscribeNamed<SbfNotificationDop, TwoInputConverter>("TwoInputConverter{SbfNotificationDop}", c,
                                                                _logger);
        unsubscribeObserver<SbfNotificationPvtCartesian, TwoInputConverter>("PvtCartesian", c, _logger);
    }
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>& n) {
        // A block with the wrong number is dropped before it is tagged, so it cannot change the
        // state of the epoch.
        if (!acceptBlock(*n, 4001, _logger, "TwoInputConverter::convertSbfBlock"))
            return;
        // Stores the block's time under index 0 and tells whether the tags now agree. The other
        // handler uses index 1; sharing an index would make the two inputs overwrite each other.
        if (_tags.tagAndMatch(0, *n->block))
            publish();
        else
            _tags.logMismatch(_logger, "TwoInputConverter", "SbfNotificationDop");
    }
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>& n) {
        if (!acceptBlock(*n, 4006, _logger, "TwoInputConverter::convertSbfBlock"))
            return;
        // The value is kept before the tags are compared, because the DOP block may be the one
        // that completes the epoch and its handler does not set it. A block without a valid time
        // contributes 0.
        _msg.data.value = blockView(*n).tow().value_or(0);
        if (_tags.tagAndMatch(1, *n->block))
            publish();
        else
            _tags.logMismatch(_logger, "TwoInputConverter", "SbfNotificationPvtCartesian");
    }
    void publish() {
        // Builds the frame from the current data; posting without this step would send the
        // previous content.
        _msg.generateZekMessage();
        postZek<242>(_msg.zekMsg, _logger, "TwoInputConverter::publishZekMessage - _zekNotifCenter is not available");
    }

    Poco::Logger& _logger;
    // Tags survive unsubscribing, so a pair can be completed after a new subscription.
    SbfEpochTags<2> _tags;
    TOLK::TTZekMsg _msg;
};

// Notes which of its handlers ran, in a record shared by several converters.
class RecordingConverter : public SbfConverter {
  public:
    // The record is held by reference and must outlive the converter.
    RecordingConverter(std::string name, std::vector<std::string>& seen)
        : _name(std::move(name)), _seen(seen), _logger(DebugLogger::getInstance().getLogger("RecordingConverter")) {}

    void subscribe(std::shared_ptr<zek::NotificationCenter> c) override {
        subscribeNamed<SbfNotificationDop, RecordingConverter>("Dop", c, _logger);
        subscribeNamed<SbfNotificationPvtCartesian, RecordingConverter>("Pvt", c, _logger);
    }
    void unsubscribe(std::shared_ptr<zek::NotificationCenter> c) override {
        unsubscribeNamed<SbfNotificationDop, RecordingConverter>("Dop", c, _logger);
        // If the class was already given up through dropPvt, this second attempt logs a failure
        // and changes nothing else.
        dropPvt(c);
    }
    // Gives up one class while the other stays subscribed; takePvt is the counterpart and must use
    // the same name.
    void dropPvt(const std::shared_ptr<zek::NotificationCenter>& c) {
        unsubscribeNamed<SbfNotificationPvtCartesian, RecordingConverter>("Pvt", c, _logger);
    }
    void takePvt(const std::shared_ptr<zek::NotificationCenter>& c) {
        subscribeNamed<SbfNotificationPvtCartesian, RecordingConverter>("Pvt", c, _logger);
    }
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationDop>&) { _seen.push_back(_name + ":Dop"); }
    void convertSbfBlock(const Poco::AutoPtr<SbfNotificationPvtCartesian>&) { _seen.push_back(_name + ":Pvt"); }

  private:
    std::string _name;
    std::vector<std::string>& _seen;
    Poco::Logger& _logger;
};

namespace {

// Such a block has a header and padding but no meaningful payload, which is enough because the
// handlers here look at the number and the time.
std::vector<std::uint8_t> block(std::uint16_t number, std::uint32_t tow, std::uint16_t wnc = 2100) {
    return sbf::BlockWriter(number, 0, tow, wnc).reserve(20).finish();
}

TEST(SbfConverterFamily, SubscribeLogsEachInputAndUnsubscribeUndoesIt) {
    ZekCentre zek;
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    TwoInputConverter c;
    // This second object of the same class shows that unsubscribing depends on the object itself
    // and not on its class.
    TwoInputConverter other;
    LogCapture log("TwoInputConverter");  // after the constructors, which set the logger up
    c.subscribe(sbfCentre);
    EXPECT_EQ(log.count("TwoInputConverter{SbfNotificationDop} observer subscribed successfully"), 1);
    EXPECT_EQ(log.count("17TwoInputConverter{PvtCartesian} observer subscribed successfully"), 1);
    EXPECT_EQ(sbfCentre->countObservers(), 1) << "one observer for both inputs";
    c.unsubscribe(sbfCentre);
    EXPECT_EQ(log.count("observer unsubscribed successfully"), 2);
    EXPECT_EQ(sbfCentre->countObservers(), 0);
    // Never subscribed: one critical line per input, nothing changes.
    other.unsubscribe(sbfCentre);
    EXPECT_EQ(log.count("Failed to unsubscribe TwoInputConverter{SbfNotificationDop} observer"), 1);
    EXPECT_EQ(log.count("Failed to unsubscribe 17TwoInputConverter{PvtCartesian} observer"), 1);
    EXPECT_EQ(log.priorityOf("Failed to unsubscribe"), Poco::Message::PRIO_CRITICAL);
}

// Registers with the centre directly, without the converter base class, to show that both kinds of
// observer share one calling order.
struct PlainDopObserver {
    std::vector<std::string>& seen;
    void handle(const Poco::AutoPtr<SbfNotificationDop>&) { seen.push_back("plain:Dop"); }
};

TEST(SbfConverterFamily, EveryPostReachesConvertersInTheOrderTheySubscribed) {
    auto centre = std::make_shared<zek::NotificationCenter>();
    std::vector<std::string> seen;
    RecordingConverter a("a", seen);
    RecordingConverter b("b", seen);
    PlainDopObserver plain{seen};
    // b goes first although a was constructed first, so the expected order can come from
    // subscribing alone.
    b.subscribe(centre);
    a.subscribe(centre);
    centre->addObserver(KindObserver<PlainDopObserver, SbfNotificationDop>(plain, &PlainDopObserver::handle));
    // Clears the record before posting and returns a copy, so a result holds the handlers run by
    // that one post.
    const auto post = [&](auto typed) {
        seen.clear();
        centre->postNotification(typed);
        return seen;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(post(notify<SbfNotificationDop>(block(4001, 1000))), (V{"b:Dop", "a:Dop", "plain:Dop"}));
    EXPECT_EQ(post(notify<SbfNotificationPvtCartesian>(block(4006, 1000))), (V{"b:Pvt", "a:Pvt"}));
    EXPECT_EQ(post(notify<SbfNotificationGpsNav>(block(5891, 1000))), V{});

    // One class given up: the other still comes, in the same place.
    b.dropPvt(centre);
    EXPECT_EQ(post(notify<SbfNotificationPvtCartesian>(block(4006, 1000))), V{"a:Pvt"});
    EXPECT_EQ(post(notify<SbfNotificationDop>(block(4001, 1000))), (V{"b:Dop", "a:Dop", "plain:Dop"}));
    // Taken again after posts of the class came by without it: it comes again, in b's place.
    b.takePvt(centre);
    EXPECT_EQ(post(notify<SbfNotificationPvtCartesian>(block(4006, 1000))), (V{"b:Pvt", "a:Pvt"}));
    b.dropPvt(centre);
    EXPECT_EQ(post(notify<SbfNotificationPvtCartesian>(block(4006, 1000))), V{"a:Pvt"});
    // The centre counts observers, not classes: a, b with its one remaining class, and the plain
    // one.
    EXPECT_EQ(centre->countObservers(), 3);
    // The last one given up takes the converter off the centre.
    LogCapture log("RecordingConverter");
    b.unsubscribe(centre);
    EXPECT_EQ(log.count("Dop observer unsubscribed successfully"), 1);
    EXPECT_EQ(log.count("Failed to unsubscribe Pvt observer"), 1) << "already given up";
    EXPECT_EQ(centre->countObservers(), 2);
    EXPECT_EQ(post(notify<SbfNotificationDop>(block(4001, 1000))), (V{"a:Dop", "plain:Dop"}));
    a.unsubscribe(centre);
    // Removal takes a newly built observer with the same target and method, which is enough for
    // the centre to find the registered one.
    centre->removeObserver(KindObserver<PlainDopObserver, SbfNotificationDop>(plain, &PlainDopObserver::handle));
    EXPECT_FALSE(centre->hasObservers());
}

TEST(SbfConverterFamily, TwoInputsPublishOnlyWhenTheirEpochsMatch) {
    ZekCentre zek;
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    TwoInputConverter c;
    LogCapture log("TwoInputConverter", Poco::Message::PRIO_DEBUG);
    c.subscribe(sbfCentre);

    // Before any valid time both tags are in their initial state: a block publishes.
    sbfCentre->postNotification(notify<SbfNotificationPvtCartesian>(block(4006, sbf::kDnuU4)));
    EXPECT_EQ(zek.take().size(), 1u);

    // The time 5000 now stands against the other tag's initial state, so the pair is incomplete
    // and the mismatch is logged at debug level.
    sbfCentre->postNotification(notify<SbfNotificationDop>(block(4001, 5000)));
    EXPECT_TRUE(zek.take().empty());
    EXPECT_EQ(log.count("TwoInputConverter::convertSbfBlock<SbfNotificationDop> - Data is not ready to publish: "
                        "timestamp mismatch!"),
              1);
    sbfCentre->postNotification(notify<SbfNotificationPvtCartesian>(block(4006, 5000)));
    auto posted = zek.take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0]->getType(), 242);
    EXPECT_EQ(posted[0]->getTimestamp(), convtest::sbfTimestamp(5000, 2100));
    // The frame: "TT", "005", the TOW, checksum, line feed.
    EXPECT_EQ(posted[0]->getMessage().substr(0, 9), std::string("TT005\x88\x13\0\0", 9));
    EXPECT_EQ(posted[0]->getMessage().size(), 11u);
    // A repeated block of the same epoch publishes again; a whole day later still matches.
    sbfCentre->postNotification(notify<SbfNotificationDop>(block(4001, 5000 + 86400000)));
    EXPECT_EQ(zek.take().size(), 1u);
    c.unsubscribe(sbfCentre);
}

TEST(SbfConverterFamily, APostedMessageIsRefilledOnlyOnceNobodyHoldsIt) {
    ZekCentre zek;
    TwoInputConverter c;
    // The block centre is not used here; subscribing serves to look up the receiver centre that
    // publish needs.
    c.subscribe(std::make_shared<zek::NotificationCenter>());
    const auto post = [&](std::uint32_t value) {
        c._msg.data.value = value;
        c.publish();
        auto posted = zek.take();
        EXPECT_EQ(posted.size(), 1u);
        // The checked access throws if nothing was posted, where an unchecked index would read
        // past the end of an empty list.
        return posted.at(0);
    };
    auto first = post(1);
    const std::string firstText = first->getMessage();
    // Held by a receiver: the next message is another object and the held one keeps its text.
    auto second = post(2);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(first->getMessage(), firstText);
    EXPECT_NE(second->getMessage(), firstText);
    // Let go: the next message comes in one of the same objects, as a new one would.
    const MsgNotification* kept[] = {first.get(), second.get()};
    first = nullptr;
    second = nullptr;
    auto third = post(1);
    EXPECT_TRUE(third.get() == kept[0] || third.get() == kept[1]);
    EXPECT_EQ(third->getMessage(), firstText);
    EXPECT_EQ(third->getType(), 242);
}

TEST(SbfConverterFamily, WrongBlockNumberAndMissingCentre) {
    convtest::useScratchRoot();
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    TwoInputConverter c;
    LogCapture log("TwoInputConverter");
    c.subscribe(sbfCentre);  // no receiver-message centre registered
    // Called directly, past the centre. The refused block must leave no tag for time 100, or the
    // next post would already find a pair and the critical line would appear twice.
    c.convertSbfBlock(notify<SbfNotificationDop>(block(4002, 100)));
    EXPECT_EQ(log.count("TwoInputConverter::convertSbfBlock - Unexpected block header ID: 4002"), 1);
    sbfCentre->postNotification(notify<SbfNotificationPvtCartesian>(block(4006, 100)));
    sbfCentre->postNotification(notify<SbfNotificationDop>(block(4001, 100)));
    EXPECT_EQ(log.count("_zekNotifCenter is not available"), 1);
    EXPECT_EQ(log.priorityOf("_zekNotifCenter is not available"), Poco::Message::PRIO_CRITICAL);
    c.unsubscribe(sbfCentre);
    // A later subscribe finds the centre once it is there.
    ZekCentre zek;
    c.subscribe(sbfCentre);
    // One block is enough, since the tag of the other input still holds 100 from before the
    // unsubscribe.
    sbfCentre->postNotification(notify<SbfNotificationDop>(block(4001, 100)));
    EXPECT_EQ(zek.take().size(), 1u);
    c.unsubscribe(sbfCentre);
}

TEST(SbfConverterFamily, ConvertSatIdMapsGlonassByFrequencyChannel) {
    convtest::useScratchRoot();
    struct Case {
        unsigned char usi, freqNr, index, slot;
    };
    // Numbers 38 to 70 map to index 37 + freqNr and slot usi - 37: 39 with frequency number 11
    // gives 48 and 2. The neighbours 37 and 71 lie outside that range, so they keep their number
    // and get slot 255.
    for (const Case& k : {Case{37, 8, 37, 255}, Case{38, 8, 45, 1}, Case{39, 11, 48, 2}, Case{70, 13, 50, 33}, Case{71, 8, 71, 255}}) {
        unsigned char index = 0, slot = 0;
        SbfConverter::ConvertSatID(k.usi, k.freqNr, index, slot);
        EXPECT_EQ(index, k.index) << int(k.usi);
        EXPECT_EQ(slot, k.slot) << int(k.usi);
    }
    // Slot index 1 got channel +3 (freqNr 11); slot index 32 lies outside the cache's table.
    EXPECT_EQ(MosaicDataCache::getInstance().fcn(1), 3);
}

TEST(SbfConverterFamily, SatFrameStoreKeepsLatestFramePerSatellite) {
    SbfSatFrameStore store;
    std::mutex m;
    std::string combined;
    store.store(3, "A3\n");
    store.store(5, "A5\n");
    store.store(3, "B3\n");
    store.combine(combined, m);
    // Two satellites with 3 bytes each: the second frame of satellite 3 replaced the first and was
    // not appended. The order of the frames is left open, so the text is searched and not compared
    // as a whole.
    EXPECT_EQ(combined.size(), 6u);
    EXPECT_NE(combined.find("B3\n"), std::string::npos);
    EXPECT_EQ(combined.find("A3"), std::string::npos);
}

}  // namespace
