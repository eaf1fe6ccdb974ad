// The computed "/calder/..." templates fed through their own decoders, as the message manager will
// feed them, and rendered as a client receives them.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "AdvancedBasicMessage/SatelliteBasicMessages.h"
#include "AdvancedMessageTemplates/AlmanacProperty.h"
#include "AdvancedMessageTemplates/AnalyzerTemplate.h"
#include "AdvancedMessageTemplates/DateTimeTemplate.h"
#include "AdvancedMessageTemplates/ElevationTrendProperty.h"
#include "AdvancedMessageTemplates/PositionProperty.h"
#include "AdvancedMessageTemplates/SatelliteListProperty.h"
#include "BasicMessage/BasicMessageParser.h"
#include "JsonText.h"
#include "MessageBody.h"
#include "Template/TemplateParser.h"
#include "TestSupport.h"

namespace computedtemplatestest {

using Bytes = std::vector<std::uint8_t>;
using namespace almanac_data;

// Copies the record's memory as it stands, so Data must be trivially copyable and its layout,
// padding included, must be the one the decoder expects in a message body.
template <class Data>
Bytes bodyOf(const Data& d) {
    Bytes b(sizeof d);
    std::memcpy(b.data(), &d, sizeof d);
    return b;
}

// Every decoder named name in the entries below entry.
void eachDecoder(const std::shared_ptr<TemplateProperty>& entry, const std::string& name,
                 const std::function<void(BasicMessage&)>& f) {
    // Entries form a tree: a pair holds one decoder, a list holds further entries and is searched
    // in depth. An entry that is neither, or a pair whose object is no BasicMessage, is passed
    // over, so a name nobody decodes gives no call and feed returns 0.
    if (auto pair = std::dynamic_pointer_cast<TemplatePair>(entry)) {
        auto* m = dynamic_cast<BasicMessage*>(pair->getBasicObject().get());
        if (m != nullptr && m->getName() == name) f(*m);
    } else if (auto list = std::dynamic_pointer_cast<TemplateList>(entry)) {
        for (const auto& e : list->getProperties()) eachDecoder(e, name, f);
    }
}

// Hands a body to the template's decoders of that message, under its rendering lock.
int feed(Template& t, const std::string& name, Bytes body) {
    std::lock_guard lock(t.renderMutex());
    int n = 0;
    for (const auto& e : t.getPropertiesList()) {
        eachDecoder(e, name, [&](BasicMessage& m) {
            // Each decoder gets its own copy, so whatever one does to the buffer does not reach
            // the next; the count returned lets a test check how many decoders share a message
            // name.
            Bytes copy = body;
            m.setValue(copy);
            ++n;
        });
    }
    return n;
}

// Takes the same lock as feed, so a body is decoded either before or after the JSON is built.
// Without a group the caller reads as the administrator.
std::string render(Template& t, std::uint16_t group = Permission::epgAdmin) {
    std::lock_guard lock(t.renderMutex());
    TDocument doc;
    return t.getJSON(doc, group);
}

Bytes date(unsigned y, unsigned m, unsigned d) { return Body().u16(y).u8(m).u8(d).u8(0).b; }
Bytes timeOfDay(std::uint32_t ms) { return Body().u32(ms).b; }
// The leap value sits at offset 18, after 16 zeros and a 16-bit field, and zeros fill up to size.
// A size below 19 would wrap the unsigned subtraction; the callers stay between 22 and 25.
Bytes utc(unsigned leap, std::size_t size = 24) {
    Body b;
    b.zeros(16).u16(2367).u8(leap);
    b.zeros(size - b.b.size());
    return b.b;
}

TEST(DateTimeTemplate, Instants) {
    auto t = DateTimeTemplate::constructTemplate("/calder/dateTime");
    EXPECT_EQ(render(*t), R"({"utcOffset":0})");
    EXPECT_EQ(feed(*t, "rvs/RD", date(2025, 8, 13)), 1);
    EXPECT_EQ(render(*t), R"({"receiverTime":"2025-08-13T00:00:00","utcOffset":0})");
    struct Case {
        Bytes date;
        std::uint32_t ms;
        const char* text;
    } cases[] = {
        {date(2025, 8, 13), (12 * 3600 + 34 * 60 + 56) * 1000 + 250, "2025-08-13T12:34:56.250000"},
        {date(2025, 8, 13), (12 * 3600 + 34 * 60 + 56) * 1000, "2025-08-13T12:34:56"},
        {date(2025, 12, 31), 86401 * 1000, "2026-01-01T00:00:01"},
        {date(2023, 2, 29), 86401 * 1000, "2026-01-01T00:00:01"},  // ignored: the date stays
        {date(2024, 2, 29), 0, "2024-02-29T00:00:00"},
    };
    // The rows run on one template, so each builds on the date before it. A time past 24 hours
    // carries over: 86401 s on 31 December 2025 is one second into 1 January 2026. The impossible
    // 29 February 2023 leaves that date in place, so the same instant is expected again. A
    // fraction prints with six digits, a whole second with none.
    for (const auto& c : cases) {
        feed(*t, "rvs/RD", c.date);
        feed(*t, "rvs/RT", timeOfDay(c.ms));
        EXPECT_EQ(render(*t), std::string(R"({"receiverTime":")") + c.text + R"(","utcOffset":0})");
    }
    feed(*t, "rvs/UO", utc(0x12));
    EXPECT_NE(render(*t).find(R"("utcOffset":18)"), std::string::npos);
    // A body of 23 bytes is taken like the usual 24, and the value is read unsigned: 0xFF is 255,
    // not -1. The bodies of 22 and 25 bytes after it are dropped, so 255 stays where 3 would have
    // shown.
    feed(*t, "rvs/UO", utc(0xFF, 23));
    EXPECT_NE(render(*t).find(R"("utcOffset":255)"), std::string::npos);
    feed(*t, "rvs/UO", utc(3, 22));
    feed(*t, "rvs/UO", utc(3, 25));
    EXPECT_NE(render(*t).find(R"("utcOffset":255)"), std::string::npos);
}

TEST(DateTimeTemplate, TwoTemplatesAndAReleasedProperty) {
    auto a = DateTimeTemplate::constructTemplate("/calder/dateTime");
    auto b = CalderPositionTemplate::constructTemplate("/calder/position");
    feed(*a, "rvs/RD", date(2025, 1, 2));
    EXPECT_EQ(render(*b), R"({"position":{"solutionType":"No Solution"}})");
    // A decoder that outlives its property calls nothing.
    std::shared_ptr<TBasicObject> decoder;
    {
        auto property = DateTimeProperty::constructProperty("receiverTime");
        // The block ends the property's life while the decoder lives on. Entry 1 must be the pair
        // for the date, since the cast is unchecked; the name asserted below confirms it. The last
        // call has no result to compare: it has to return without reaching into the destroyed
        // property.
        decoder = std::static_pointer_cast<TemplatePair>(property->getProperties()[1])->getBasicObject();
    }
    ASSERT_EQ(decoder->getName(), "rvs/RD");
    Bytes body = date(2025, 1, 3);
    static_cast<BasicMessage&>(*decoder).setValue(body);
}

TEST(AnalyzerTemplate, SamplesAsHex) {
    auto t = AnalyzerTemplate::constructTemplate("/calder/spectrumAnalyzer");
    EXPECT_EQ(render(*t), R"({"Analyzer":{"BBSamples":{"data":""}}})");
    // The second body is shorter, so a fourth byte left over from the first would show as a
    // trailing 10.
    feed(*t, "rvs/BB", Bytes{0x00, 0x1F, 0xAB, 0x10});
    feed(*t, "rvs/BB", Bytes{0x00, 0x1F, 0xAB});
    EXPECT_EQ(render(*t), R"({"Analyzer":{"BBSamples":{"data":"001fab"}}})");
    EXPECT_EQ(render(*t, Permission::epgGuest), render(*t, Permission::epgAdmin));
}

// Angles go in as radians, followed by the height, a 32-bit float and the solution type.
Bytes geo(double lat, double lon, double alt, unsigned type) { return Body().f64(lat).f64(lon).f64(alt).f32(0.01f).u8(type).u8(0).b; }
Bytes xyz(double x, double y, double z, unsigned type) { return Body().f64(x).f64(y).f64(z).f32(0.01f).u8(type).u8(0).b; }
Bytes vel(float a, float b, float c) { return Body().f32(a).f32(b).f32(c).f32(0).u8(4).u8(0).b; }
Bytes rms(float h, float v) { return Body().f32(h).f32(v).f32(0).f32(0).u8(4).u8(0).b; }
Bytes dop(float h, float v) { return Body().f32(h).f32(v).f32(0).u8(4).u8(0).b; }

TEST(PositionTemplate, SolutionRoundingAndAngles) {
    auto t = CalderPositionTemplate::constructTemplate("/calder/position");
    EXPECT_EQ(render(*t), R"({"position":{"solutionType":"No Solution"}})");
    feed(*t, "rvs/VG", vel(0.0012f, -0.0004f, 0.0021f));
    feed(*t, "rvs/SG", rms(0.0123f, 0.0201f));
    feed(*t, "rvs/DP", dop(1.0f, 1.4142135f));
    EXPECT_EQ(render(*t), R"({"position":{"solutionType":"No Solution"}})");  // no position record yet
    // Velocity, RMS and DOP came first and are kept until this record gives the solution a type.
    // 0.9712820119 rad is 55.65036 degrees: 0.65036 x 60 is 39.0216 minutes and 0.0216 x 60 is
    // 1.296 seconds. PDOP joins both parts as the root of 1.0 squared plus 1.4142 squared, which
    // is 1.7321.
    feed(*t, "rvs/PG", geo(0.9712820119201516, -0.5, 123.45675, 3));
    feed(*t, "rvs/PI", Body().u16(1).u8(0).b);
    EXPECT_EQ(render(*t),
              R"({"position":{"solutionType":"RTK Float","datum":"W84","latitude":{"orient":"N","deg":55,"min":39,)"
              R"("sec":1.296},"longitude":{"orient":"W","deg":28,"min":38,"sec":52.403124},"height":123.4568,)"
              R"("PDOP":1.7321,"HRMS":0.0123,"VRMS":0.0201,"latitudeVelocity":0.0012,"longitudeVelocity":-0.0004,)"
              R"("heightVelocity":0.0021,"techniquesUsed":["Network"]}})");
    feed(*t, "rvs/PI", Body().u16(0).u8(0).b);
    EXPECT_EQ(render(*t).find("techniquesUsed"), std::string::npos);
    // Negative zero must not flip the letter to W, as the sign bit alone would.
    feed(*t, "rvs/PG", geo(0.0, -0.0, 12.34565, 4));
    const std::string zero = render(*t);
    EXPECT_NE(zero.find(R"("latitude":{"orient":"N","deg":0,"min":0,"sec":0.0})"), std::string::npos) << zero;
    EXPECT_NE(zero.find(R"("longitude":{"orient":"E")"), std::string::npos) << zero;
    EXPECT_NE(zero.find(R"("height":12.3456)"), std::string::npos) << zero;
    // A valid Cartesian record decides the type, also when it says none.
    feed(*t, "rvs/PO", xyz(1, 2, 3, 0));
    EXPECT_EQ(render(*t), R"({"position":{"solutionType":"No Solution"}})");
    feed(*t, "rvs/PO", xyz(1, 2, 3, 7));
    EXPECT_NE(render(*t).find(R"({"position":{"solutionType":"","datum")"), std::string::npos);
    feed(*t, "rvs/RD", date(2025, 8, 13));
    EXPECT_NE(render(*t).find(R"("receiverTime":"2025-08-13T00:00:00")"), std::string::npos);
}

TEST(PositionTemplate, PositionInTimeHandsOnEveryGeodeticPosition) {
    std::vector<double> latitudes;
    // The slot gets the position as soon as each body is decoded; no rendering is needed. The
    // template itself has nothing to show, so its text is empty.
    auto t = PositionInTimeTemplate::constructTemplate(
        "/pit", TGeoPositionSlot([&](const Position::_GEO& g) { latitudes.push_back(g.lat); }));
    feed(*t, "rvs/PG", geo(0.5, 0.1, 1, 1));
    feed(*t, "rvs/PG", geo(0.6, 0.1, 1, 1));
    EXPECT_EQ(latitudes, (std::vector<double>{0.5, 0.6}));
    EXPECT_EQ(render(*t), "");
}

std::shared_ptr<GpsAlmanac> gpsRecord(unsigned sv) {
    auto a = std::make_shared<GpsAlmanac>();
    a->_Data.sv = static_cast<std::uint8_t>(sv);
    a->_Data.wna = 319;
    a->_Data.toa = 61440;
    a->_Data.rootA = 5153.7f;
    a->_Data.ecc = 0.01f;
    a->_Data.m0 = 0.1f;
    return a;
}

TEST(AlmanacTemplate, KeysOrderAndForms) {
    auto t = AlmanacTemplate::constructTemplate("/calder/almanacs");
    EXPECT_EQ(render(*t), "");
    GlonassAlmanac glo;
    glo._Data.sn = 5;
    glo._Data.fcn = -7;
    glo._Data.dna = 100;
    GalileoAlmanac gal;
    gal._Data.nSvNum = 5;
    IrnssAlmanac irnss;
    irnss._Data.nPRN = 6;
    KeplerAlmanacData qzss = gpsRecord(193)->_Data;
    // Five satellites give six entries, because the record for 193 appears both as SBAS 183 and as
    // QZSS 193. GPS 5 is fed twice: the later record replaces the earlier in its place, which toa
    // 1 in the first entry shows.
    EXPECT_EQ(feed(*t, "rvs/GA", bodyOf(gpsRecord(5)->_Data)), 1);
    feed(*t, "rvs/NA", bodyOf(glo._Data));
    feed(*t, "rvs/LA", bodyOf(gal._Data));
    feed(*t, "rvs/IA", bodyOf(irnss._Data));
    feed(*t, "rvs/QA", bodyOf(qzss));
    auto second = gpsRecord(5)->_Data;
    second.toa = 1;
    feed(*t, "rvs/GA", bodyOf(second));
    TDocument doc;
    const std::string text = render(*t);
    doc.Parse(text.c_str());
    ASSERT_TRUE(doc.IsArray()) << text;
    ASSERT_EQ(doc.Size(), 6u) << text;
    const auto at = [&](int i) -> const TValue& { return doc[i]["almanac"]; };
    EXPECT_STREQ(at(0)["constellation"].GetString(), "GPS");
    EXPECT_EQ(at(0)["toa"].GetInt(), 1);
    EXPECT_STREQ(at(1)["constellation"].GetString(), "GLONASS");
    EXPECT_EQ(at(1)["fcn"].GetInt(), -7);
    EXPECT_STREQ(at(2)["constellation"].GetString(), "GALILEO");
    EXPECT_EQ(at(2)["rootA"].GetDouble(), 5440.70751953125);
    EXPECT_STREQ(at(3)["constellation"].GetString(), "navIC");
    EXPECT_EQ(at(3)["deli"].GetDouble(), 0.0);
    EXPECT_STREQ(at(4)["constellation"].GetString(), "SBAS");
    EXPECT_EQ(at(4)["sn"].GetInt(), 183);
    EXPECT_STREQ(at(5)["constellation"].GetString(), "QZSS");
    EXPECT_EQ(at(5)["sn"].GetInt(), 193);
    // Member order is part of what a client receives, so it is compared as text: GPS has ecc
    // before m0, QZSS m0 before ecc.
    std::string keys;
    for (const auto& m : at(0).GetObject()) keys += std::string(m.name.GetString()) + ",";
    EXPECT_EQ(keys, "sn,wna,toa,healthA,healthS,config,af1,af0,rootA,ecc,m0,omega0,argPer,deli,omegaDot,receiverTime,"
                    "constellation,");
    keys.clear();
    for (const auto& m : at(5).GetObject()) keys += std::string(m.name.GetString()) + ",";
    EXPECT_EQ(keys, "sn,wna,toa,healthA,healthS,config,af1,af0,rootA,m0,ecc,omega0,argPer,deli,omegaDot,receiverTime,"
                    "constellation,");
    for (const auto& e : doc.GetArray()) {
        EXPECT_EQ(e.MemberCount(), 1u);
        EXPECT_TRUE(e["almanac"]["receiverTime"].IsNull());
    }
    EXPECT_NE(text.find(R"("m0":0.10000000149011612)"), std::string::npos);
}

// A registry with per-satellite message definitions as the shipped ones declare them.
TBasicObjectMap satelliteMessages() {
    testsupport::TempDir dir{"satellites"};
    std::string xml = R"(<Objects><Object Name="Messages"><Object Name="SatelliteData">)";
    // Elevation is declared as signed bytes and the rest as unsigned ones, which is why the
    // invalid markers fed later differ: 127 for elevation, 255 for the others.
    for (const auto& [id, name, type] : {std::tuple{"EL", "elev", "[i1"}, {"AZ", "azim", "[u1"},
                                         {"EC", "snrL1CA", "[u1"}, {"E3", "snrL2C", "[u1"}}) {
        xml += std::string(R"(<Message Name="rvs/)") + id + R"(" Period="1"><Structure><Parameter Name=")" + name +
               R"(" Type=")" + type + R"(" Merge="True"/><Parameter Name="cs" Type="u1"/></Structure></Message>)";
    }
    xml += "</Object></Object></Objects>";
    testsupport::writeFile(dir / "satellites.xml", xml);
    TBasicObjectMap registry;
    BasicMessageParser::loadBasicMessages(dir / "satellites.xml", registry);
    return registry;
}

TEST(SatelliteListTemplate, MembersDuplicatesAndInvalidMarkers) {
    auto registry = satelliteMessages();
    ASSERT_TRUE(registry.count("Messages/SatelliteData/rvs/EL"));
    auto t = SatelliteListTemplate::constructTemplate("/calder/satelliteList", registry);
    EXPECT_EQ(render(*t), "");
    // GPS 5, GLONASS channel (USI 50) whose number is 7, GLONASS 38 without a number, BeiDou 210.
    EXPECT_EQ(feed(*t, "rvs/SI", Body().u8(5).u8(50).u8(38).u8(210).b), 2);
    // This one number goes to the first GLONASS channel, while the bodies after it are columns in
    // the order of rvs/SI, one byte per satellite. A channel's fcn is its USI less 45, so 50 gives
    // 5 and 38 gives -7. Azimuth comes in steps of 2 degrees: 60 means 120. The third satellite's
    // markers leave it with constellation and fcn alone.
    feed(*t, "rvs/NN", Body().u8(7).b);
    feed(*t, "rvs/EL", Body().u8(40).u8(35).u8(127).u8(20).b);
    feed(*t, "rvs/AZ", Body().u8(10).u8(60).u8(255).u8(30).b);
    feed(*t, "rvs/EC", Body().u8(45).u8(47).u8(255).u8(40).b);
    feed(*t, "rvs/E3", Body().u8(41).u8(43).u8(255).u8(39).b);
    TDocument doc;
    const std::string text = render(*t);
    doc.Parse(text.c_str());
    ASSERT_TRUE(doc.IsArray()) << text;
    ASSERT_EQ(doc.Size(), 4u) << text;
    EXPECT_EQ(jsonText(doc[0]), R"({"constellation":"GPS","satelliteNumber":5,"elevation":40,"azimuth":20,)"
                                R"("snrL1CA":45,"snrL2C":41})");
    EXPECT_EQ(jsonText(doc[1]), R"({"constellation":"GLONASS","satelliteNumber":7,"fcn":5,"elevation":35,)"
                                R"("azimuth":120,"snrL1CA":47,"snrL2CA":43})");
    EXPECT_EQ(jsonText(doc[2]), R"({"constellation":"GLONASS","fcn":-7})");
    EXPECT_STREQ(doc[3]["constellation"].GetString(), "BDS");
    // The same message feeds differently named members: the value shown as snrL1CA for GPS is
    // snrB1 for BeiDou.
    EXPECT_EQ(doc[3]["snrB1"].GetInt(), 40);
    EXPECT_FALSE(doc[3].HasMember("snrL2C"));
}

TEST(ElevationTrendTemplate, Steps) {
    auto t = ElevationTrendTemplate::constructTemplate("/calder/elevationTrend");
    EXPECT_EQ(render(*t), "");
    // GPS 5, GLONASS channel 45 whose number is 5 (computed under 42), GLONASS 46 without a number.
    feed(*t, "rvs/SI", Body().u8(5).u8(45).u8(46).b);
    feed(*t, "rvs/NN", Body().u8(5).b);
    EXPECT_EQ(render(*t), R"([{"almanac":null},{"almanac":null},{"almanac":null}])");
    feed(*t, "rvs/GA", bodyOf(gpsRecord(5)->_Data));
    GlonassAlmanac glo;
    glo._Data.sn = 5;
    glo._Data.dna = 100;
    glo._Data.health = 1;
    feed(*t, "rvs/NA", bodyOf(glo._Data));
    TDocument doc;
    std::string text = render(*t);
    doc.Parse(text.c_str());
    ASSERT_TRUE(doc.IsArray()) << text;
    // An almanac alone gives no trend and an undefined time. The date must be joined by a time of
    // day, and the trend is there once both position records have come too.
    EXPECT_FALSE(doc[0].HasMember("trend"));
    EXPECT_STREQ(doc[0]["almanac"]["receiverTime"].GetString(), "not-a-date-time");
    EXPECT_EQ(doc[1]["almanac"]["sn"].GetInt(), 5);  // looked up under 42
    EXPECT_TRUE(doc[2]["almanac"].IsNull());
    feed(*t, "rvs/RD", date(2025, 8, 13));
    text = render(*t);
    EXPECT_NE(text.find("not-a-date-time"), std::string::npos) << "no time of day yet";
    feed(*t, "rvs/RT", timeOfDay(1000));
    // Both records name one point: an x of the WGS 84 equatorial radius with y and z zero is
    // latitude 0, longitude 0, height 0.
    feed(*t, "rvs/PO", xyz(6378137, 0, 0, 1));
    feed(*t, "rvs/PG", geo(0, 0, 0, 1));
    text = render(*t);
    doc.Parse(text.c_str());
    ASSERT_TRUE(doc.IsArray()) << text;
    EXPECT_STREQ(doc[0]["almanac"]["receiverTime"].GetString(), "2025-08-13T00:00:01");
    EXPECT_TRUE(doc[0].HasMember("trend"));
    EXPECT_FALSE(doc[2].HasMember("trend"));
    std::string keys;
    IrnssAlmanac irnss;
    irnss._Data.nPRN = 3;
    irnss._Data.fRootA = 6500;
    // A new rvs/SI replaces the whole list, so entry 0 is now the navIC satellite. GPS 20 has no
    // almanac; with time and position known its trend reads unknown instead of being left out.
    feed(*t, "rvs/SI", Body().u8(171).u8(20).b);
    feed(*t, "rvs/IA", bodyOf(irnss._Data));
    text = render(*t);
    doc.Parse(text.c_str());
    ASSERT_TRUE(doc.IsArray()) << text;
    for (const auto& m : doc[0]["almanac"].GetObject()) keys += std::string(m.name.GetString()) + ",";
    EXPECT_EQ(keys, "sn,wna,toa,inc10,af0,af1,isc,omega0,omegaDot,m0,ecc,rootA,argPer,deli,receiverTime,");
    EXPECT_EQ(jsonText(doc[1]), R"({"trend":"unknown","almanac":null})");

    // The satellite list asks its nested list for a channel beyond its own.
    auto list = ElevationTrendProperty::constructProperty("trend");
    TDocument d;
    TValue v(rapidjson::kObjectType);
    // Index 3 on a list that has received no satellites must give nulls, not read past its end.
    list->getRapidJson(d, v, 3, Permission::epgAdmin);
    EXPECT_EQ(jsonText(v), R"({"trend":null,"almanac":null})");
}

}  // namespace computedtemplatestest
