/*
 * Collects almanac records from seven constellation decoders in one map and renders them as JSON
 * by index. constructProperty connects the decoders' signals to addAlmanac, which files each
 * record under its satellite number and constellation. getRapidJson calls getAlmanac, which
 * identifies the stored record by its class and lets almanac_json::write produce the fields. The
 * map is shared between both directions: adding takes m_lock exclusively, reading takes it shared.
 */
#include "AdvancedMessageTemplates/AlmanacProperty.h"

#include <mutex>

#include "AdvancedBasicMessage/AlmanacBasicMessages.h"
#include "AdvancedBasicMessage/TimeBasicMessages.h"
#include "AdvancedBasicField/PropertyFunctions.h"
#include "logger/log.h"

using namespace almanac_data;

namespace {

// Every member is added with a copied name.
struct Members {
    TDocument& doc;
    TValue& value;
    // The name is copied into the document's allocator, so it need not outlive the call. The value
    // is moved in, which leaves v null.
    void add(const char* name, TValue v) { value.AddMember(TValue(name, doc.GetAllocator()), v, doc.GetAllocator()); }
    void i(const char* name, std::int64_t v) { add(name, TValue(v)); }
    void f(const char* name, double v) { add(name, TValue(v)); }
};

// GPS and QZSS share these fields; the flag swaps only the positions of m0 and ecc in the output.
void writeKepler(Members m, const KeplerAlmanacData& d, bool qzss) {
    m.i("sn", d.sv);
    m.i("wna", d.wna);
    m.i("toa", d.toa);
    m.i("healthA", d.healthA);
    m.i("healthS", d.healthS);
    m.i("config", d.config);
    m.f("af1", d.af1);
    m.f("af0", d.af0);
    m.f("rootA", d.rootA);
    if (qzss) {
        m.f("m0", d.m0);
        m.f("ecc", d.ecc);
    } else {
        m.f("ecc", d.ecc);
        m.f("m0", d.m0);
    }
    m.f("omega0", d.omega0);
    m.f("argPer", d.argPer);
    m.f("deli", d.deli);
    m.f("omegaDot", d.omegaDot);
}

// The JSON names match the other writers where the meaning is shared, but there are no wna, toa or
// rootA members, so readers can't expect one common set.
void writeGlonass(Members m, const decltype(GlonassAlmanac::_Data)& d) {
    m.i("sn", d.sn);
    m.i("fcn", d.fcn);
    m.i("dna", d.dna);
    m.f("tlam", d.tlam);
    m.i("health", d.health);
    m.f("tauN", d.tauN);
    m.f("tauSys", d.tauSys);
    m.f("ecc", d.ecc);
    m.f("lambda", d.lambda);
    m.f("argPer", d.argPer);
    m.f("delT", d.delT);
    m.f("delTdt", d.delTdt);
    m.f("deli", d.deli);
}

void writeGalileo(Members m, const decltype(GalileoAlmanac::_Data)& d) {
    m.i("sn", d.nSvNum);
    m.i("wna", d.nWNa);
    m.i("wnacnt", d.xWNaCnt);
    m.i("toa", d.lToa);
    m.i("healthS", d.nHealS);
    m.f("af1", d.fAf1);
    m.f("af0", d.fAf0);
    // The message carries the difference to the nominal sqrt(A); shown whole, in single precision.
    m.f("rootA", static_cast<float>(static_cast<double>(d.fDelRootA) + 5440.7073988590855));
    m.f("ecc", d.fEcc);
    m.f("m0", d.fM0);
    m.f("omega0", d.fOmega0);
    m.f("argPer", d.fArgPer);
    m.f("deli", d.fDeltai);
    m.f("omegaDot", d.fOmegaDot);
}

void writeBeiDou(Members m, const decltype(BeiDouAlmanac::_Data)& d) {
    m.i("sn", d.Sv);
    m.i("wna", d.WNa);
    m.i("toa", d.Toa);
    m.i("healthA", d.Hea);
    m.f("af1", d.A1);
    m.f("af0", d.A0);
    m.f("rootA", d.RootA);
    m.f("ecc", d.Ecc);
    m.f("m0", d.M0);
    m.f("omega0", d.Omega0);
    m.f("argPer", d.ArgPer);
    m.f("deli", d.Deltai);
    m.f("omegaDot", d.OmegaDot);
}

// Positions go out as integers and velocities as floating-point numbers; no orbital elements are
// written for this class.
void writeSbas(Members m, const decltype(WaasAlmanac::_Data)& d) {
    m.i("sn", d.WAAS_PRN);
    m.i("wna", d.wn);
    m.i("toa", d.tow);
    m.i("xg", d.xg);
    m.i("yg", d.yg);
    m.i("zg", d.zg);
    m.f("vxg", d.vxg);
    m.f("vyg", d.vyg);
    m.f("vzg", d.vzg);
    m.i("healthS", d.healthS);
}

// NavIC carries its inclination itself, so its correction is 0.
void writeIrnss(Members m, const decltype(IrnssAlmanac::_Data)& d, bool trendOrder) {
    m.i("sn", d.nPRN);
    m.i("wna", d.xWNa);
    m.i("toa", d.lToa);
    m.f("inc10", d.fInc10);
    // Both branches write the same thirteen members with the same values; only the order after
    // inc10 differs. A new field has to be added to both.
    if (trendOrder) {
        m.f("af0", d.fAf0);
        m.f("af1", d.fAf1);
        m.f("isc", d.fISC);
        m.f("omega0", d.fOmega0);
        m.f("omegaDot", d.fOmegaDot);
        m.f("m0", d.fM0);
        m.f("ecc", d.fEcc);
        m.f("rootA", d.fRootA);
        m.f("argPer", d.fArgPer);
        m.f("deli", 0.0);
        return;
    }
    m.f("af1", d.fAf1);
    m.f("af0", d.fAf0);
    m.f("rootA", d.fRootA);
    m.f("ecc", d.fEcc);
    m.f("m0", d.fM0);
    m.f("omega0", d.fOmega0);
    m.f("argPer", d.fArgPer);
    m.f("isc", d.fISC);
    m.f("deli", 0.0);
    m.f("omegaDot", d.fOmegaDot);
}

// The constellation code (0 for none of the seven) and satellite number of a record, tried in
// the order GPS, GLONASS, Galileo, BeiDou, SBAS, QZSS, NavIC.
std::pair<ESatelliteType, std::uint16_t> identify(const Almanac* a) {
    // dynamic_cast of a null pointer gives null, so a null record falls through to the last line
    // and yields estNone and 0.
    if (auto* p = dynamic_cast<const GpsAlmanac*>(a)) return {estGps, p->_Data.sv};
    if (auto* p = dynamic_cast<const GlonassAlmanac*>(a)) return {estGlonass, p->_Data.sn};
    if (auto* p = dynamic_cast<const GalileoAlmanac*>(a)) return {estGalileo, p->_Data.nSvNum};
    if (auto* p = dynamic_cast<const BeiDouAlmanac*>(a)) return {estBeiDou, p->_Data.Sv};
    if (auto* p = dynamic_cast<const WaasAlmanac*>(a)) return {estSbas, p->_Data.WAAS_PRN};
    if (auto* p = dynamic_cast<const QzssAlmanac*>(a)) return {estQzss, p->_Data.sv};
    if (auto* p = dynamic_cast<const IrnssAlmanac*>(a)) return {estIrnss, p->_Data.nPRN};
    return {estNone, 0};
}

// Writes the record's fields when it is of the given class.
template <class Record, class Writer>
bool writeAs(const Almanac& a, Writer writer) {
    // The caller picks the class from a kind, and this cast checks that the record agrees. On a
    // mismatch nothing is written and false is returned.
    const auto* p = dynamic_cast<const Record*>(&a);
    if (p != nullptr) writer(p->_Data);
    return p != nullptr;
}

// These names go to the log only. The JSON uses other spellings for some, such as "SBAS" where
// this gives "WAAS".
const char* kindText(ESatelliteType kind) {
    switch (kind) {
    case estGps: return "GPS";
    case estGlonass: return "GLONASS";
    case estGalileo: return "Galileo";
    case estBeiDou: return "BeiDou";
    case estSbas: return "WAAS";
    case estQzss: return "QZSS";
    case estIrnss: return "IRNSS";
    default: return "";
    }
}

}  // namespace

namespace almanac_json {

// Renders the record as the given kind. It returns false when the record is of another class or
// the kind is unknown; value is then an empty object and receiverTime is untouched. On success
// receiverTime is moved into the object, so the caller's value is null afterwards.
bool write(TDocument& doc, TValue& value, const Almanac& almanac, ESatelliteType kind, TValue& receiverTime,
           bool trendOrder) {
    value.SetObject();
    Members m{doc, value};
    bool written = false;
    switch (kind) {
    case estGps: written = writeAs<GpsAlmanac>(almanac, [&](const auto& d) { writeKepler(m, d, false); }); break;
    case estQzss: written = writeAs<QzssAlmanac>(almanac, [&](const auto& d) { writeKepler(m, d, true); }); break;
    case estGlonass: written = writeAs<GlonassAlmanac>(almanac, [&](const auto& d) { writeGlonass(m, d); }); break;
    case estGalileo: written = writeAs<GalileoAlmanac>(almanac, [&](const auto& d) { writeGalileo(m, d); }); break;
    case estBeiDou: written = writeAs<BeiDouAlmanac>(almanac, [&](const auto& d) { writeBeiDou(m, d); }); break;
    case estSbas: written = writeAs<WaasAlmanac>(almanac, [&](const auto& d) { writeSbas(m, d); }); break;
    case estIrnss:
        written = writeAs<IrnssAlmanac>(almanac, [&](const auto& d) { writeIrnss(m, d, trendOrder); });
        break;
    default: break;
    }
    if (!written) return false;
    m.add("receiverTime", std::move(receiverTime));
    return true;
}

}  // namespace almanac_json

std::shared_ptr<Template> AlmanacTemplate::constructTemplate(std::string const& name) {
    return computed::makeTemplate<AlmanacTemplate>(name, AlmanacProperty::constructProperty("satellitesAlmanac"));
}

void AlmanacProperty::addProperty(std::string const& name, std::shared_ptr<TBasicObject> object,
                                  std::shared_ptr<AlmanacProperty> property, std::shared_ptr<Permission> permission) {
    message::functions::addProperty(name, std::move(object), std::move(property), std::move(permission));
}

std::shared_ptr<AlmanacProperty> AlmanacProperty::constructProperty(std::string const& name) {
    auto property = std::make_shared<AlmanacProperty>(name);
    // One permission object is shared by all eight registered pairs.
    auto permission = std::make_shared<Permission>(1, 1, 1);
    // Connects first and registers second. All seven decoders feed the same slot, which is why
    // addAlmanac has to work out the constellation from the record itself.
    const auto almanacs = [&](const char* pair, std::shared_ptr<AlmanacBasicMessageBase> decoder) {
        decoder->m_signal.connect(computed::weakSlot(property, &AlmanacProperty::addAlmanac));
        addProperty(pair, decoder, property, permission);
    };
    almanacs("gpsAlmanac", std::make_shared<GpsAlmanacBasicMessage>());
    almanacs("glonassAlmanac", std::make_shared<GlonassAlmanacBasicMessage>());
    almanacs("galileoAlmanac", std::make_shared<GalileoAlmanacBasicMessage>());
    almanacs("beiDouAlmanac", std::make_shared<BeiDouAlmanacBasicMessage>());
    almanacs("qzssAlmanac", std::make_shared<QzssAlmanacBasicMessage>());
    almanacs("irnssAlmanac", std::make_shared<IrnssAlmanacBasicMessage>());
    almanacs("waasAlmanac", std::make_shared<WaasAlmanacBasicMessage>());
    auto utc = std::make_shared<UtcBasicMessage>();
    utc->m_signal.connect(computed::weakSlot(property, &AlmanacProperty::addUtcToGpsTimeOffset));
    addProperty("utcTimeOffset", utc, property, permission);
    return property;
}

void AlmanacProperty::addAlmanac(std::shared_ptr<Almanac>& almanac) {
    zek::log::debug(ZEK_LOG_LOC, "ADDING ALMANAC: ");
    std::unique_lock lock(m_lock);
    // Worked out from the record's class, since the signal does not say which decoder sent it.
    const auto [kind, number] = identify(almanac.get());
    if (kind != estNone) zek::log::debug(ZEK_LOG_LOC, "{} Satellite SN: {}", kindText(kind), number);
    // A QZSS satellite's augmentation signal is listed with the SBAS satellites, 10 below its PRN.
    if (kind == estQzss && number >= 193 && number <= 202) {
        // PRN 195 is stored twice, under 185 as SBAS and under 195 as QZSS, and both entries share
        // one record. An SBAS almanac numbered 185 uses the same key, so whichever arrives last
        // holds that place.
        m_almanacs[{static_cast<std::uint16_t>(number - 10), estSbas}] = almanac;
    }
    // A newer almanac for the same satellite replaces the older one, so the map holds one record
    // per key.
    m_almanacs[{number, kind}] = almanac;
}

void AlmanacProperty::addUtcToGpsTimeOffset(unsigned short week, char offset) {
    // The offset is cast because a char would be logged as a character and not as a number.
    zek::log::debug(ZEK_LOG_LOC, "UTC TIME OFFSET RECEIVED - week: {} deltaTime: {}", week, static_cast<int>(offset));
}

int AlmanacProperty::mergeableLength() {
    std::shared_lock lock(m_lock);
    // Counts entries, not satellites: a QZSS satellite from 193 to 202 adds two.
    return static_cast<int>(m_almanacs.size());
}

// Writes the record at the given position in the map's iteration order, or null when there is
// none. The shared lock is held to the end, so the map can't change while the entry is in use.
// Positions can shift once a new satellite is added.
void AlmanacProperty::getAlmanac(TDocument& doc, TValue& value, int index) {
    std::shared_lock lock(m_lock);
    value.SetNull();
    // The negative check comes first because the cast would turn -1 into a huge unsigned number.
    if (index < 0 || static_cast<std::size_t>(index) >= m_almanacs.size()) return;
    const auto entry = std::next(m_almanacs.begin(), index);
    const Almanac* record = entry->second.get();
    const auto [kind, number] = identify(record);
    if (kind == estNone) return;
    TValue receiverTime;
    // The kind comes from the record's own class, so the write succeeds and "sn" exists for the
    // lookup below. receiverTime is passed empty and appears as null.
    almanac_json::write(doc, value, *record, kind, receiverTime, false);
    // A QZSS record found under an SBAS key is the second entry made by addAlmanac. The record
    // itself still carries the QZSS number, so "sn" is rewritten, for example from 195 to 185, to
    // match the key.
    const bool augmentation = kind == estQzss && entry->first.second == estSbas;
    if (augmentation) value["sn"].SetInt(number - 10);
    // Indexed by the numeric value of ESatelliteType, so the order here must follow that
    // enumeration.
    static const char* const names[] = {"", "GPS", "GLONASS", "SBAS", "GALILEO", "BDS", "QZSS", "navIC"};
    const char* constellation = augmentation ? "SBAS" : names[kind];
    zek::log::debug(ZEK_LOG_LOC, "{} Satellite SN: {} has been pulled from almanacs map",
                    kind == estIrnss ? "navIC" : kindText(kind), number);
    value.AddMember("constellation", TValue(constellation, doc.GetAllocator()), doc.GetAllocator());
}

void AlmanacProperty::getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t) {
    TValue almanac;
    getAlmanac(doc, almanac, index);
    // An existing object keeps its members and gains "almanac"; any other value is replaced by a
    // new object. For an index out of range the member is present but null. The lock is taken
    // inside getAlmanac, not here.
    if (!value.IsObject()) value.SetObject();
    value.AddMember("almanac", almanac, doc.GetAllocator());
}
