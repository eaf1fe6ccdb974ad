#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <memory>
#include <set>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/NObserver.h>
#include <Poco/Util/XMLConfiguration.h>

#include "TestConfigStore.h"
#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notification/CorrectionNotifications.h"
#include "notification/MsgNotification.h"
#include "notification/MsgType.h"
#include "notification/NotificationCenter.h"
#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"
#include "positioningCorrectionSubsystem/sentry/RtkSentryEngine.h"
#include "zekMessages/ZekFrame.h"

namespace autoseed_test {

const double kPoint[3] = {4000000.0, 500000.0, 4900000.0};

double shifted(const double* p, int axis, double by) {
    return p[axis] + by;
}

TEST(BaseFilter, WeightsRestartsAndFinalMean) {
    BaseFilter f;
    f.needed = 3;
    double p2[3] = {kPoint[0] + 1.0, kPoint[1], kPoint[2]};
    EXPECT_FALSE(f.average(kPoint, 1.0f));
    EXPECT_FALSE(f.average(p2, 2.0f));
    // Weights 1 and 0.25.
    EXPECT_NEAR(f.mean[0], (kPoint[0] + 0.25 * p2[0]) / 1.25, 1e-9);
    double out[3] = {-1, -1, -1};
    EXPECT_FALSE(f.getAvrPos(out));
    EXPECT_EQ(out[0], -1);
    EXPECT_FALSE(f.average(kPoint, 0.0f));
    EXPECT_EQ(f.count, 2);
    EXPECT_TRUE(f.average(kPoint, 1.0f));
    const double far[3] = {kPoint[0] + 5000.0, kPoint[1], kPoint[2]};
    EXPECT_TRUE(f.average(far, 1.0f));
    ASSERT_TRUE(f.getAvrPos(out));
    EXPECT_LT(std::fabs(out[0] - kPoint[0]), 1.0);

    BaseFilter g;
    g.needed = 60;
    g.average(kPoint, 1.0f);
    const double near[3] = {shifted(kPoint, 0, 999.9), kPoint[1], kPoint[2]};
    g.average(near, 1.0f);
    EXPECT_EQ(g.count, 2);
    const double jump[3] = {shifted(kPoint, 0, 1000.0 + 999.9 / 2 + 0.6), kPoint[1], kPoint[2]};
    EXPECT_FALSE(g.average(jump, 1.0f));
    EXPECT_EQ(g.count, 0);
    EXPECT_EQ(g.needed, 180);
    // The satellite weighting refuses five satellites and a zero PDOP.
    EXPECT_FALSE(g.average(kPoint, 5, 1.0f));
    EXPECT_FALSE(g.average(kPoint, 8, 0.0f));
    EXPECT_EQ(g.count, 0);
}

AsplDot dotAt(double dx, std::uint32_t options = 0) {
    AsplDot d;
    d.defaults();
    d.pos[0] = kPoint[0] + dx;
    d.pos[1] = kPoint[1];
    d.pos[2] = kPoint[2];
    d.options = options;
    return d;
}

TEST(AutoSeedPointerList, AddRecognisesStoresAndReplaces) {
    AutoSeedSettings s;
    s.defaults();
    AutoSeedPointerList list;
    list.defaults();
    EXPECT_EQ(list.add(dotAt(0), true, s), 0);
    EXPECT_TRUE(list.entries[0].checkOptions(AsplDot::kUsed));
    EXPECT_EQ(list.addTo(3, dotAt(100)), 3);
    EXPECT_EQ(list.add(dotAt(109.99), true, s), 3);
    EXPECT_EQ(list.add(dotAt(100 - 10.0), true, s), 3);  // exactly the radius is near
    EXPECT_EQ(list.add(dotAt(110.01), true, s), 1);
    EXPECT_EQ(list.usedCount(), 3);
    EXPECT_EQ(list.addTo(100, dotAt(0)), -1);
    EXPECT_EQ(list.addTo(-1, dotAt(0)), -1);
    list.entries[3].options |= AsplDot::kProtected;
    EXPECT_EQ(list.addTo(3, dotAt(0)), -1);
    EXPECT_EQ(list.del(3), -1);
    list.delAll(s);
    EXPECT_TRUE(list.entries[3].checkOptions(AsplDot::kUsed));
    EXPECT_EQ(list.usedCount(), 1);

    // Adding off, check clear: only recognition.
    s.setOptions(AutoSeedSettings::kAddOff);
    EXPECT_EQ(list.add(dotAt(105), false, s), 3);
    EXPECT_EQ(list.add(dotAt(5000), false, s), -1);
    s.delOptions(AutoSeedSettings::kAddOff);

    // A full catalogue: oldest unprotected (of equal times the later index), least used, or none.
    AutoSeedPointerList full;
    full.defaults();
    for (int i = 0; i < AutoSeedPointerList::kSize; ++i) {
        full.entries[i] = dotAt(1000.0 * (i + 1), AsplDot::kUsed);
        full.entries[i].time = 100 + i;
        full.entries[i].useCount = 5;
    }
    full.entries[7].time = 10;
    full.entries[9].time = 10;
    full.entries[4].useCount = 1;
    full.entries[9].options |= AsplDot::kProtected;
    auto leastUsed = std::make_unique<AutoSeedPointerList>(full);
    EXPECT_EQ(full.add(dotAt(-9000), true, s), 7);
    s.setOptions(AutoSeedSettings::kReplaceLeastUsed);
    EXPECT_EQ(leastUsed->add(dotAt(-9000), true, s), 4);
    s.setOptions(AutoSeedSettings::kRewriteOff);
    EXPECT_EQ(full.add(dotAt(-90000), true, s), -1);
    for (AsplDot& e : full.entries)
        e.options |= AsplDot::kProtected;
    s.delOptions(AutoSeedSettings::kRewriteOff);
    EXPECT_EQ(full.add(dotAt(-900000), true, s), -1);
}

TEST(AutoSeedPointerList, IdentifiersAndOrders) {
    AutoSeedPointerList list;
    list.defaults();
    list.entries[0] = dotAt(0, AsplDot::kUsed);
    list.entries[0].id = 4095;
    list.nextId = 4095;
    EXPECT_EQ(list.getDotId(), 0);
    list.entries[0].time = 10;
    list.entries[1] = dotAt(1, AsplDot::kUsed);
    list.entries[1].time = 30;
    list.entries[2] = dotAt(2, AsplDot::kUsed);
    list.entries[2].time = 20;
    list.entries[99].id = 99;
    list.entries[98].id = 98;
    list.sortByDate();
    EXPECT_EQ(list.entries[0].time, 30);
    EXPECT_EQ(list.entries[2].time, 10);
    EXPECT_EQ(list.entries[3].id, 99);  // free entries in reverse of their former order
    EXPECT_EQ(list.entries[4].id, 98);
}

TEST(AutoSeedTexts, XyzTextsReadAndWritten) {
    double xyz[3] = {};
    EXPECT_TRUE(AutoSeedEngine::readXyzText("{W84,+1.5,-2.25,+3}", xyz));
    EXPECT_EQ(xyz[0], 1.5);
    EXPECT_EQ(xyz[1], -2.25);
    EXPECT_EQ(xyz[2], 3.0);
    for (const char* bad : {"{WGS84,1,2,3}", "{W84,1,2}", "{W84,a,2,3}", "{W84,1e999,2,3}", "",
                            "{W84,1,2,3,4}", "{W84,nan,2,3}", "{W84,1,-inf,3}"})
        EXPECT_FALSE(AutoSeedEngine::readXyzText(bad, xyz)) << bad;
    const double p[3] = {6378137.0, 0.0, 0.0};
    EXPECT_EQ(AutoSeedEngine::xyzText(p), "{W84,+6378137.0000,+0.0000,+0.0000}");
    const double llh[3] = {-12.5, 7.25, 100.0};
    EXPECT_EQ(AutoSeedEngine::geoText(llh), "{W84,S12d30m00.000000s,E007d15m00.000000s,+100.0000}");
    const double none[3] = {std::nan(""), 7.25, 100.0};
    EXPECT_EQ(AutoSeedEngine::geoText(none).rfind("{W84,", 0), 0u);
}

TEST(AutoSeedAv, MessageBytes) {
    TOLK::AvgStatusZekMsg msg;
    msg.data.status = 1;
    msg.data.remaining = 300;
    ASSERT_TRUE(msg.generateZekMessage());
    const std::string expected = std::string("AV005") + '\x01' + '\x2C' + '\x01' + '\x00';
    ASSERT_EQ(msg.zekMsg.size(), 11u);
    EXPECT_EQ(msg.zekMsg.substr(0, 9), expected);
    EXPECT_EQ(static_cast<unsigned char>(msg.zekMsg[9]), TOLK::tolkChecksum(expected));
    EXPECT_EQ(msg.zekMsg[10], '\n');
}

// ---- the engine on synthetic epochs -------------------------------------------------------------

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
template <class T>
void putRaw(std::vector<std::uint8_t>& b, std::size_t at, T v) {
    std::memcpy(&b[at], &v, sizeof v);
}

std::vector<std::uint8_t> header(std::uint16_t id, std::size_t length, std::uint32_t tow) {
    std::vector<std::uint8_t> b(length, 0);
    b[0] = '$';
    b[1] = '@';
    put16(b, 4, id);
    put16(b, 6, static_cast<std::uint16_t>(length));
    put32(b, 8, tow);
    put16(b, 12, 2300);
    return b;
}

std::vector<std::vector<std::uint8_t>> epochBlocks(std::uint32_t tow, const double* pos, float sigma2) {
    auto pvt = header(0x4FA6, 96, tow);
    pvt[14] = 1;
    for (int k = 0; k < 3; ++k)
        putRaw(pvt, 16 + 8 * k, pos[k]);
    auto cov = header(5905, 56, tow);
    cov[14] = 1;
    for (int k = 0; k < 3; ++k)
        putRaw(cov, 16 + 4 * k, sigma2);
    auto dop = header(4001, 40, tow);
    put16(dop, 16, 200);
    put16(dop, 18, 100);
    put16(dop, 20, 100);
    put16(dop, 22, 100);
    auto ch = header(4013, 20 + 12 + 8, tow);
    ch[14] = 1;
    ch[15] = 12;
    ch[16] = 8;
    ch[20] = 5;                 // G05
    ch[29] = 1;                 // one state sub-block
    put16(ch, 32 + 4, 2 << 4);  // field 2 says used
    return {pvt, cov, dop, ch};
}

struct AvCollector {
    std::vector<std::string> messages;
    void take(const Poco::AutoPtr<ZekNotification<283>>& n) { messages.push_back(n->getMessage()); }
};

const char* kConfig = R"(<config><par>
  <ref>
    <ant><id>TEST</id><currentantennaoffset><dn>0</dn><de>0</de><du>0.1</du></currentantennaoffset></ant>
    <arp><gps><xyz/><geo/></gps><glo><xyz/><geo/></glo></arp>
    <pos><gps><xyz/><geo/></gps><glo><xyz/><geo/></glo></pos>
    <avg><mode>on</mode><check>off</check><limit>10.0</limit><span>3</span><stb><mode>off</mode><rms>1.0</rms></stb>
      <list>
        <curpnt><name></name><id>0</id><pos><geo/><xyz>{W84,+6378137.0000,+0.0000,+0.0000}</xyz></pos><arp><geo/><xyz>{W84,+6378137.0000,+0.0000,+0.0000}</xyz></arp><options>0</options></curpnt>
        <pnts><options>0</options>
          <_00><id>0</id><name></name><time>0</time><pos><geo/><xyz>{W84,+6378137.0000,+0.0000,+0.0000}</xyz></pos><arp><geo/><xyz>{W84,+6378137.0000,+0.0000,+0.0000}</xyz></arp><options>0</options></_00>
          <_01><id>0</id><name></name><time>0</time><pos><geo/><xyz>{W84,+6378137.0000,+0.0000,+0.0000}</xyz></pos><arp><geo/><xyz>{W84,+6378137.0000,+0.0000,+0.0000}</xyz></arp><options>0</options></_01>
        </pnts>
      </list>
    </avg>
  </ref>
  <base><sentry>on</sentry><sentryblock>on</sentryblock><sentryto>10</sentryto><sentrymvto>on</sentrymvto>
    <sentrycemu>off</sentrycemu><sentrybrd>0.5</sentrybrd><sentryperiod>0</sentryperiod></base>
  <rtcm3><base><stid>25</stid></base></rtcm3>
</par></config>)";

TEST(AutoSeedEngineRun, AveragesHandsOverAndPersists) {
    testconfig::load("autoseed", kConfig);
    ConfigUtil& config = ConfigUtil::getInstance();
    auto centre = std::make_shared<zek::NotificationCenter>();
    config.setNotificationCenter(eMsgType::ZEK, centre);
    AvCollector av;
    Poco::NObserver<AvCollector, ZekNotification<283>> observer(av, &AvCollector::take);
    centre->addObserver(observer);

    std::vector<std::string> commands;
    {
        AutoSeedEngine engine;
        ASSERT_TRUE(engine.isActive());
        engine.init();
        engine.setCommandSender([&](const std::string& c, std::vector<std::string>& reply) {
            commands.push_back(c);
            reply = {"$R: " + c, "  ok"};
            return 0;
        });
        // A half-second PVT, then three good epochs; the second has no DOP and is released
        // incomplete by the next second's blocks.
        auto odd = epochBlocks(360500, kPoint, 0.01f);
        engine.process(odd[0].data(), odd[0].size(), Poco::Timestamp());
        for (std::uint32_t s = 0; s < 4; ++s) {
            auto blocks = epochBlocks(361000 + 1000 * s, kPoint, 0.01f);
            for (std::size_t i = 0; i < blocks.size(); ++i)
                if (!(s == 1 && i == 2))
                    engine.process(blocks[i].data(), blocks[i].size(), Poco::Timestamp());
        }
        ASSERT_EQ(av.messages.size(), 4u);
        auto status = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(av.messages[i][5]));
        };
        auto remaining = [&](std::size_t i) {
            return static_cast<unsigned>(static_cast<unsigned char>(av.messages[i][6]) |
                                         (static_cast<unsigned char>(av.messages[i][7]) << 8));
        };
        EXPECT_EQ(status(0), 1u);
        EXPECT_EQ(remaining(0), 3u);
        EXPECT_EQ(status(1), 0u);  // the epoch without DOP
        EXPECT_EQ(status(2), 1u);
        EXPECT_EQ(remaining(2), 1u);
        EXPECT_EQ(status(3), 2u);
        EXPECT_EQ(remaining(3), 0u);
        EXPECT_FALSE(engine.isActive());
        EXPECT_EQ(engine.getStatus(), 2u);
        const AsplDot stored = engine.entry(0);
        EXPECT_TRUE(stored.checkOptions(AsplDot::kUsed));
        EXPECT_NEAR(stored.pos[0], kPoint[0], 1e-6);
        // The ARP lies 0.1 m below the averaged phase centre.
        const double d = std::sqrt(std::pow(stored.pos[0] - stored.arp[0], 2) +
                                   std::pow(stored.pos[1] - stored.arp[1], 2) +
                                   std::pow(stored.pos[2] - stored.arp[2], 2));
        EXPECT_NEAR(d, 0.1, 1e-6);
        ASSERT_EQ(commands.size(), 6u);
        EXPECT_EQ(commands[0], fmt::format("setStaticPosCartesian,Cartesian1,{:.4f},{:.4f},{:.4f},WGS84",
                                           stored.arp[0], stored.arp[1], stored.arp[2]));
        EXPECT_EQ(commands[2], fmt::format("setRTCMv2Formatting,{}", stored.id % 1024));
        EXPECT_EQ(commands[5], "setPVTMode,,,Cartesian1");
        std::string text;
        config.getString("par.ref.pos.gps.xyz", text);
        EXPECT_EQ(text, AutoSeedEngine::xyzText(stored.pos));
        config.getString("par.ref.arp.glo.xyz", text);
        EXPECT_EQ(text, AutoSeedEngine::xyzText(stored.arp));

        // Catalogue commands: protect, delete refused, sort by date.
        engine.setListPntsOptionProtect(0, true);
        engine.delCurpnt(0);
        EXPECT_TRUE(engine.entry(0).checkOptions(AsplDot::kUsed));
        engine.setCurpntFill(std::any(0));
        EXPECT_EQ(engine.currentPoint().time, stored.time);
    }
    // A new engine reads the point back; with mode still on it would average again.
    config.setBool("par.ref.avg.mode", false, true);
    AutoSeedEngine again;
    EXPECT_FALSE(again.isActive());
    EXPECT_TRUE(again.entry(0).checkOptions(AsplDot::kUsed | AsplDot::kProtected));
    EXPECT_NEAR(again.entry(0).pos[2], kPoint[2], 1e-4);
    // A bad entry costs that entry only.
    config.setString("par.ref.avg.list.pnts._01.time", "abc", true);
    AutoSeedEngine bad;
    EXPECT_TRUE(bad.entry(0).checkOptions(AsplDot::kUsed));
    EXPECT_TRUE(bad.isHeld(1));
    centre->removeObserver(observer);
}

TEST(AutoSeedEngineRun, AnAddStoresTheCurrentPointAsSet) {
    testconfig::load("autoseedcur", kConfig);
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setBool("par.ref.avg.mode", false, true);
    AutoSeedEngine engine;
    const std::string name(20, 'N');
    config.setString("par.ref.avg.list.curpnt.name", name, true);
    config.setString("par.ref.avg.list.curpnt.pos.xyz", "{W84,+4027893.1000,+307045.6000,+4919474.9000}",
                     true);
    engine.updateCurpnt();
    engine.addCurpnt(-1);
    EXPECT_EQ(std::string(engine.entry(0).name), name);
    EXPECT_EQ(engine.entry(0).pos[0], 4027893.1);
    // A position that is no number, as a hand edit leaves it, is not taken.
    config.setString("par.ref.avg.list.curpnt.pos.xyz", "{W84,nan,+0.0000,+0.0000}", true);
    engine.updateCurpnt();
    EXPECT_EQ(engine.currentPoint().pos[0], 4027893.1);
}

// ---- a catalogue with an entry that cannot be read ----------------------------------------------

class LineChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override { lines.push_back(msg.getText()); }
    std::vector<std::string> lines;
};

const std::string kPnts = "par.ref.avg.list.pnts";
std::string slotKey(int k) {
    return fmt::format("{}._{:02}", kPnts, k);
}
std::string pointName(int k) {
    return fmt::format("P{:02}", k);
}
std::string pointXyz(int k) {
    return fmt::format("{{W84,{:+.4f},+500000.0000,+4900000.0000}}", 4000000.0 + 100.0 * k);
}

// Every slot present, as the shipped defaults have them.
std::string catalogueConfig() {
    std::string slots;
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k)
        slots += fmt::format(
            "<_{0:02}><id>0</id><name></name><time>0</time><pos><geo/><xyz/></pos>"
            "<arp><geo/><xyz/></arp><options>0</options></_{0:02}>",
            k);
    std::string text = kConfig;
    const auto from = text.find("<_00>");
    return text.replace(from, text.find("</pnts>") - from, slots);
}

std::string stored(const std::string& key) {
    std::string v;
    ConfigUtil::getInstance().getString(key, v);
    return v;
}

// The value the backup file holds at `key`.
std::string backedUp(const std::string& key) {
    Poco::AutoPtr<Poco::Util::XMLConfiguration> backup =
        ConfigUtil::loadFile(getAbsolutePath("~/config/TolkConfig_bckp.xml"));
    return backup->getString(key, "(none)");
}

// Points 0 to n-1, each 100 m from the next, dated in slot order; every other slot free.
void storeCatalogue(int n) {
    ConfigUtil& config = ConfigUtil::getInstance();
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k) {
        const bool used = k < n;
        const std::string key = slotKey(k);
        config.setString(key + ".id", fmt::format("{}", used ? k + 1 : 0), false);
        config.setString(key + ".name", used ? pointName(k) : "UNUSED", false);
        config.setString(key + ".time", fmt::format("{}", used ? 1000 + k : 0), false);
        config.setString(key + ".pos.xyz", used ? pointXyz(k) : pointXyz(-40000), false);
        config.setString(key + ".arp.xyz", used ? pointXyz(k) : pointXyz(-40000), false);
        config.setString(key + ".options", used ? "1" : "0", false);
    }
    config.setString("par.ref.avg.list.curpnt.name", "NEW", false);
    config.setString("par.ref.avg.list.curpnt.options", "0", false);
    config.setString("par.ref.avg.list.curpnt.pos.xyz", pointXyz(5000), false);
    config.setString("par.ref.avg.list.curpnt.arp.xyz", pointXyz(5000), false);
    // Delete-all clears protected points too. Saved twice: the backup then holds the whole
    // catalogue too.
    config.setString(kPnts + ".options", "32", true);
    config.setString(kPnts + ".options", "32", true);
}

// The names the store holds in the slots other than `skip`.
std::multiset<std::string> storedNames(int skip) {
    std::multiset<std::string> names;
    for (int k = 0; k < AutoSeedPointerList::kSize; ++k)
        if (k != skip && stored(slotKey(k) + ".options") != "0")
            names.insert(stored(slotKey(k) + ".name"));
    return names;
}

TEST(AutoSeedCatalogueStore, AnUnreadableEntryCostsThatEntryOnly) {
    testconfig::load("autoseedheld", catalogueConfig());
    ConfigUtil& config = ConfigUtil::getInstance();
    config.initLogger();  // no start-up log line for every key read
    config.setBool("par.ref.avg.mode", false, true);
    Poco::Logger& shipped = DebugLogger::getInstance().getLogger("");
    Poco::AutoPtr<LineChannel> lines(new LineChannel);
    shipped.setChannel(lines);
    shipped.setLevel(Poco::Message::PRIO_NOTICE);
    struct Damage {
        const char* field;
        const char* value;
        bool unreadable;
    };
    const Damage damages[] = {
        {".name", "ABCDEFGHIJKLMNOPQRSTU", true},
        {".id", "5000", true},
        {".pos.xyz", "{W84,abc,+0.0,+0.0}", true},
        {".pos.xyz", "{W84,nan,+0.0,+0.0}", true},
        {".time", "abc", true},
        {".time", "4294967296", true},
        {".arp.xyz", "{W84,+40000", true},
        {".name", "P00", false},
    };
    for (const int n : {1, 10, AutoSeedPointerList::kSize}) {
        const int bad = n / 2;
        for (const Damage& damage : damages) {
            const std::string what =
                fmt::format("{} points, slot {} {}={}", n, bad, damage.field, damage.value);
            storeCatalogue(n);
            { AutoSeedEngine clean; }  // reads the whole catalogue, holding nothing
            const std::string key = slotKey(bad) + damage.field;
            const std::string good = stored(key);
            config.setString(key, damage.value, true);
            std::multiset<std::string> others = storedNames(bad);

            lines->lines.clear();
            AutoSeedEngine engine;
            ASSERT_EQ(engine.isHeld(bad), damage.unreadable) << what;
            const auto named =
                std::count_if(lines->lines.begin(), lines->lines.end(), [&](const std::string& l) {
                    return l.find(fmt::format("slot {:02}", bad)) != std::string::npos;
                });
            EXPECT_EQ(named, damage.unreadable ? 1 : 0) << what;
            EXPECT_EQ(lines->lines.size(), static_cast<std::size_t>(named)) << what;
            for (int k = 0; k < n; ++k)
                if (k != bad || !damage.unreadable)
                    EXPECT_EQ(std::string(engine.entry(k).name),
                              k == bad ? std::string(damage.value) : pointName(k))
                        << what << " slot " << k;

            // Sort, add, delete one and delete all: the held slot is never written, the others
            // are all kept where the operation keeps them.
            engine.setListPntsSort("date");
            if (damage.unreadable)
                EXPECT_EQ(storedNames(bad), others) << what;
            engine.addCurpnt(-1);
            others.insert("NEW");
            if (n == AutoSeedPointerList::kSize)  // full: the oldest readable point made room
                others.erase(others.find(pointName(bad == 0 ? 1 : 0)));
            if (damage.unreadable)
                EXPECT_EQ(storedNames(bad), others) << what;
            engine.setListPntsOptionProtect(bad, false);
            engine.addCurpnt(bad);
            engine.setCurpntFill(std::any(bad));
            if (damage.unreadable) {
                EXPECT_FALSE(engine.entry(bad).checkOptions(AsplDot::kUsed)) << what;
                EXPECT_EQ(storedNames(bad), others) << what;
                EXPECT_EQ(stored("par.ref.avg.list.curpnt.name"), "NEW") << what;
                EXPECT_EQ(stored(key), damage.value) << what;
                EXPECT_EQ(backedUp(key), good) << what;
            }
            engine.delCurpnt(-1);
            if (damage.unreadable) {
                EXPECT_TRUE(storedNames(bad).empty()) << what;
                engine.addCurpnt(-1);
                EXPECT_FALSE(engine.entry(bad).checkOptions(AsplDot::kUsed)) << what;
                EXPECT_EQ(storedNames(bad), std::multiset<std::string>{"NEW"}) << what;
                EXPECT_EQ(stored(key), damage.value) << what;
                EXPECT_EQ(backedUp(key), good) << what;
                // A restart still holds it; deleting it frees it for good.
                AutoSeedEngine again;
                EXPECT_TRUE(again.isHeld(bad)) << what;
                again.delCurpnt(bad);
                EXPECT_FALSE(again.isHeld(bad)) << what;
                EXPECT_EQ(stored(slotKey(bad) + ".name"), "UNUSED") << what;
                EXPECT_EQ(backedUp(key), good) << what;
                again.addCurpnt(bad);
                EXPECT_EQ(stored(slotKey(bad) + ".name"), "NEW") << what;
            }
        }
    }
    shipped.setChannel(nullptr);
}

TEST(AutoSeedTexts, StaticPositionReplyLines) {
    struct Case {
        const char* line;
        AutoSeedEngine::StaticPosLine result;
    } cases[] = {
        {"  StaticPosCartesian, Cartesian1, 1.5, -2, 3, WGS84", AutoSeedEngine::StaticPosLine::kOk},
        {"  StaticPosCartesian, Cartesian1, 1.5, -2, 3", AutoSeedEngine::StaticPosLine::kFields},
        {"  StaticPosGeodetic, Geodetic1, 1, 2, 3, ETRS89", AutoSeedEngine::StaticPosLine::kDatum},
        {"  StaticPosGeodetic, Geodetic1, x, 2, 3, WGS84", AutoSeedEngine::StaticPosLine::kNumber},
        {"  StaticPosGeodetic, Geodetic1, 1e999, 2, 3, WGS84", AutoSeedEngine::StaticPosLine::kNumber},
        {"", AutoSeedEngine::StaticPosLine::kFields},
    };
    for (const Case& c : cases) {
        double v[3] = {};
        std::string datum;
        EXPECT_EQ(AutoSeedEngine::readStaticPosLine(c.line, v, datum), c.result) << c.line;
        if (c.result == AutoSeedEngine::StaticPosLine::kOk) {
            EXPECT_EQ(v[1], -2.0);
        }
    }
}

// Runs whole good epochs from second 361 until the engine stops or `epochs` ran out.
void runEpochs(AutoSeedEngine& engine, int epochs) {
    for (int s = 0; s < epochs && engine.isActive(); ++s)
        for (const auto& b : epochBlocks(361000 + 1000 * s, kPoint, 0.01f))
            engine.process(b.data(), b.size(), Poco::Timestamp());
}

TEST(AutoSeedEngineRun, NotStoredSetsTheReferenceOnlyWhenFar) {
    testconfig::load("autoseedfar", kConfig);
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setBool("par.ref.avg.mode", true, true);
    config.setBool("par.ref.avg.check", true, true);
    // Adding off: a point that matches nothing is not stored.
    config.setUInt("par.ref.avg.list.pnts.options", AutoSeedSettings::kAddOff, true);
    for (const double away : {3.0, 30.0}) {
        AutoSeedEngine engine;
        std::vector<std::string> commands;
        engine.setCommandSender([&](const std::string& c, std::vector<std::string>& reply) {
            commands.push_back(c);
            reply = {"$R: " + c};
            if (c.rfind("getStaticPosCartesian", 0) == 0)
                // The module holds the ARP; the engine adds the 0.1 m offset back.
                reply.push_back(fmt::format("  StaticPosCartesian, Cartesian1, {:.4f}, {:.4f}, {:.4f}, WGS84",
                                            kPoint[0] + away, kPoint[1], kPoint[2]));
            else
                reply.push_back("  ok");
            return 0;
        });
        runEpochs(engine, 5);
        EXPECT_EQ(engine.getStatus(), 14u) << away;
        const bool sent = std::find_if(commands.begin(), commands.end(), [](const std::string& c) {
                              return c.rfind("setStaticPosCartesian", 0) == 0;
                          }) != commands.end();
        EXPECT_EQ(sent, away > 10.0) << away;
    }
}

TEST(AutoSeedEngineRun, StabilityModeEndsWithoutRtkFixedAndWithoutAntenna) {
    testconfig::load("autoseedstb", kConfig);
    ConfigUtil& config = ConfigUtil::getInstance();
    config.setBool("par.ref.avg.mode", true, true);
    config.setBool("par.ref.avg.stb.mode", true, true);
    {
        AutoSeedEngine engine;
        engine.setCommandSender([](const std::string& c, std::vector<std::string>& reply) {
            reply = {"$R: " + c, "  PVTMode, Rover, StandAlone+DGPS, auto, auto"};
            return 0;
        });
        runEpochs(engine, 3);
        EXPECT_EQ(engine.getStatus(), 16u);
    }
    {
        // No second line: as if the module did not answer; the averaging goes on with status 0.
        AutoSeedEngine engine;
        engine.setCommandSender([](const std::string& c, std::vector<std::string>& reply) {
            reply = {"$R: " + c};
            return 0;
        });
        runEpochs(engine, 2);
        EXPECT_TRUE(engine.isActive());
        EXPECT_EQ(engine.getStatus(), 0u);
    }
    config.setBool("par.ref.avg.stb.mode", false, true);
    config.setString("par.ref.ant.id", "", true);
    AutoSeedEngine engine;
    runEpochs(engine, 2);
    EXPECT_EQ(engine.getStatus(), 11u);
}

// ---- the base integrity monitor's hold-back -----------------------------------------------------

TEST(RtkSentryEngine, HoldBackFailsClosedAndPassesWhenOff) {
    testconfig::load("sentry", kConfig);
    auto centre = std::make_shared<zek::NotificationCenter>();
    RtkSentryEngine sentry(nullptr, centre, Poco::Logger::get("RtkSentryEngineTest"));
    EXPECT_TRUE(sentry.isModeOn());
    EXPECT_EQ(sentry.checkPeriodMs(), 1000);  // a period of 0 counts as one second
    Poco::AutoPtr<RTCMv3::Notification> frame(
        new RTCMv3::Notification(util::notification::RTCM3_4091a, "x", Poco::Timestamp()));
    // No epoch released yet: the monitor's own record is still off and frames pass.
    EXPECT_FALSE(sentry.blockRtkData(*frame));
    EXPECT_EQ(sentry.lastResult().status, 15);
    ConfigUtil::getInstance().setBool("par.base.sentry", false, true);
    sentry.updateParams();
    EXPECT_FALSE(sentry.isModeOn());
    EXPECT_FALSE(sentry.blockRtkData(*frame));
}

}  // namespace autoseed_test
