// What the computed templates cost per rendering: the elevation trend of 100 satellites with and
// without orbit recomputation, the satellite list of 60 satellites, and 100 almanacs.
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "AdvancedMessageTemplates/AlmanacProperty.h"
#include "AdvancedMessageTemplates/ElevationTrendProperty.h"
#include "AdvancedMessageTemplates/SatelliteListProperty.h"
#include "BasicMessage/BasicMessage.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace almanac_data;

// Appends the memory image of v in the host's byte order, with no padding between successive
// calls. T has to be trivially copyable, because only its bytes are taken.
template <class T>
void put(Bytes& b, T v) {
    // The offset is kept as a number because resize may move the buffer; data() is asked for again
    // afterwards.
    const auto at = b.size();
    b.resize(at + sizeof v);
    std::memcpy(b.data() + at, &v, sizeof v);
}

// The body is the struct exactly as it lies in memory, so its length is sizeof Data, including any
// padding the struct has.
template <class Data>
Bytes bodyOf(const Data& d) {
    Bytes b;
    put(b, d);
    return b;
}

// Walks one entry of the template tree: a pair hands the body to its message if the name matches,
// a list passes the call to each of its children at any depth. Entries of another kind, and pairs
// whose object is no BasicMessage, are passed over.
void feedAll(const std::shared_ptr<TemplateProperty>& entry, const std::string& name, const Bytes& body) {
    if (auto pair = std::dynamic_pointer_cast<TemplatePair>(entry)) {
        auto* m = dynamic_cast<BasicMessage*>(pair->getBasicObject().get());
        if (m != nullptr && m->getName() == name) {
            // Every matching message gets a fresh copy, so what setValue does to its argument
            // can't change the body meant for the next match.
            Bytes copy = body;
            m->setValue(copy);
        }
    } else if (auto list = std::dynamic_pointer_cast<TemplateList>(entry)) {
        for (const auto& e : list->getProperties()) feedAll(e, name, body);
    }
}

// A name that no message in the template carries changes nothing and reports nothing.
void feed(Template& t, const std::string& name, const Bytes& body) {
    for (const auto& e : t.getPropertiesList()) feedAll(e, name, body);
}

// 100 satellites: GPS 1 to 32, Galileo 1 to 36, BeiDou 1 to 32, with almanacs of week 2352.
std::vector<int> satellites(int count) {
    std::vector<int> usis;
    for (int i = 1; i <= 32; ++i) usis.push_back(i);
    // Galileo takes 71 to 106 and BeiDou, below, 203 to 234; feedAlmanacs undoes the same offsets,
    // so both places have to change together.
    for (int i = 1; i <= 36; ++i) usis.push_back(70 + i);
    for (int i = 1; i <= 32; ++i) usis.push_back(202 + i);
    // Cuts from the end: 60 leaves the 32 GPS and the first 28 Galileo satellites, with no BeiDou.
    // A count above 100 would add zeros.
    usis.resize(static_cast<std::size_t>(count));
    return usis;
}

// Each satellite is fed as a body of its own, so the same message name receives many bodies in a
// row, one per satellite of that system.
void feedAlmanacs(Template& t, int count) {
    int n = 0;
    for (int usi : satellites(count)) {
        // Spreads the satellites evenly: the first gets -1.0, each next one 0.02 more, and the
        // hundredth 0.98.
        const float m0 = static_cast<float>(n++) / 50.0F - 1.0F;
        if (usi <= 32) {
            KeplerAlmanacData d{};
            d.sv = static_cast<std::uint8_t>(usi);
            // The week is cut to ten bits, 2352 % 1024 = 304.
            d.wna = 2352 % 1024;
            d.toa = 61440;
            d.rootA = 5153.7F;
            d.ecc = 0.01F;
            d.m0 = m0;
            d.omega0 = m0 / 2;
            feed(t, "rvs/GA", bodyOf(d));
        } else if (usi <= 106) {
            decltype(GalileoAlmanac::_Data) d{};
            d.nSvNum = static_cast<std::uint8_t>(usi - 70);
            d.fM0 = m0;
            d.lToa = 61440;
            d.fDelRootA = 0;
            // 1328 weeks are split into a remainder of 0 here and a quotient of 332 below; 332 * 4
            // + 0 gives 1328 again.
            d.nWNa = (2352 - 1024) % 4;  // Galileo weeks count from 1999-08-22
            d.xWNaCnt = (2352 - 1024) / 4;
            feed(t, "rvs/LA", bodyOf(d));
        } else {
            decltype(BeiDouAlmanac::_Data) d{};
            d.Sv = static_cast<std::uint8_t>(usi - 202);
            d.RootA = 5282.6F;
            d.M0 = m0;
            // 996 weeks after the BeiDou offset, cut to eight bits: 996 % 256 = 228.
            d.WNa = (2352 - 1356) % 256;
            feed(t, "rvs/BA", bodyOf(d));
        }
    }
}

Bytes u32Body(std::uint32_t v) {
    Bytes b;
    put(b, v);
    return b;
}

// Feeds everything a rendering needs: the satellite index, the almanacs, date, time of day and the
// two position bodies.
void setScene(Template& t, int count) {
    Bytes si;
    // One byte per satellite is enough, as the highest number is 234.
    for (int u : satellites(count)) si.push_back(static_cast<std::uint8_t>(u));
    feed(t, "rvs/SI", si);
    feedAlmanacs(t, count);
    Bytes date;
    put(date, std::uint16_t{2025});
    put(date, std::uint8_t{2});
    put(date, std::uint8_t{12});
    put(date, std::uint8_t{0});
    feed(t, "rvs/RD", date);
    // 43200000 ms is 12:00.
    feed(t, "rvs/RT", u32Body(43200000));
    Bytes po, pg;
    // Three doubles, a float and two single bytes are packed to 30 bytes, which a struct image
    // with padding would not give.
    for (double v : {4027894.0, 307045.6, 4919474.9}) put(po, v);
    put(po, 0.01F);
    put(po, std::uint8_t{1});
    put(po, std::uint8_t{0});
    for (double v : {0.8874, 0.0761, 100.0}) put(pg, v);
    put(pg, 0.01F);
    put(pg, std::uint8_t{1});
    put(pg, std::uint8_t{0});
    feed(t, "rvs/PO", po);
    feed(t, "rvs/PG", pg);
}

// The document is declared before the guard, so the lock is released first and the document is
// freed outside it. An empty rendering marks the run as failed, so it can't pass for a fast one.
void renderOnce(Template& t, benchmark::State& state) {
    TDocument doc;
    std::lock_guard<std::mutex> guard(t.renderMutex());
    const std::size_t size = t.getJSON(doc, Permission::epgAdmin).size();
    benchmark::DoNotOptimize(size);
    if (size == 0) state.SkipWithError("nothing rendered");
}

void BM_ElevationTrend100(benchmark::State& state) {
    const bool recompute = state.range(0) != 0;
    auto t = ElevationTrendTemplate::constructTemplate("/calder/elevationTrend");
    setScene(*t, 100);
    // The first rendering is done before the timed loop, so with recompute 0 the loop starts from
    // a template that has already been rendered.
    renderOnce(*t, state);
    std::uint32_t ms = 43200000;
    for (auto _ : state) {
        if (recompute) {
            ms += 21000;  // past the recompute time: every orbit again
            // Feeding the new time lies inside the timed loop and counts towards the recompute
            // figure.
            feed(*t, "rvs/RT", u32Body(ms));
        }
        renderOnce(*t, state);
    }
}
BENCHMARK(BM_ElevationTrend100)->Arg(0)->Arg(1)->ArgName("recompute");

// The message name has to be "rvs/" plus the id, because feed finds the message by that name and
// not by its registry key.
std::shared_ptr<BasicMessage> perSatellite(const char* id, const char* member, const char* type) {
    auto m = std::make_shared<BasicMessage>();
    m->setName(std::string("rvs/") + id);
    m->addParameter(basic_message_param_funcs::makeParameter(member, type, true, -1));
    return m;
}

void BM_SatelliteList60(benchmark::State& state) {
    std::map<std::string, std::shared_ptr<TBasicObject>> registry;
    // Only the first entry spells out std::tuple; the type of the list is deduced from it and the
    // bare braces convert to it.
    for (const auto& [id, member, type] : {std::tuple{"EL", "elev", "[i1"}, {"AZ", "azim", "[u1"},
                                           {"EC", "snrL1CA", "[u1"}, {"E1", "snrL1P", "[u1"},
                                           {"E2", "snrL2P", "[u1"}, {"E3", "snrL2C", "[u1"},
                                           {"TC", "tt", "[u2"}, {"SS", "ns", "[u1"}}) {
        registry[std::string("Messages/SatelliteData/rvs/") + id] = perSatellite(id, member, type);
    }
    auto t = SatelliteListTemplate::constructTemplate("/calder/satelliteList", registry);
    setScene(*t, 60);
    // The parentheses matter: Bytes(60, 40) is sixty bytes of value 40, one per satellite of the
    // scene, while braces would make two bytes.
    for (const char* id : {"EL", "AZ", "EC", "E1", "E2", "E3", "SS"}) feed(*t, std::string("rvs/") + id, Bytes(60, 40));
    // The elements of TC are two bytes wide, so 60 satellites need 120 bytes; each element reads
    // 0x0101, or 257.
    feed(*t, "rvs/TC", Bytes(120, 1));
    for (auto _ : state) renderOnce(*t, state);
}
BENCHMARK(BM_SatelliteList60);

void BM_Almanacs100(benchmark::State& state) {
    auto t = AlmanacTemplate::constructTemplate("/calder/almanacs");
    // Only almanacs are fed, without index, time or position.
    feedAlmanacs(*t, 100);
    for (auto _ : state) renderOnce(*t, state);
}
BENCHMARK(BM_Almanacs100);

}  // namespace
