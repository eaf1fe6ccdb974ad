/*
 * Builds the satellite list and renders one JSON object for each tracked satellite.
 * constructProperty creates some decoders itself, takes others from the registry and adds each
 * under an entry name. Incoming index and GLONASS-number messages replace the two cached vectors,
 * and rendering then works by position in the index vector. getRapidJson picks the treatment of
 * each entry by its name, so the names used in constructProperty and those compared there must
 * change together. A value that is absent or marked as no value generally leaves its member out
 * instead of producing a null.
 */
#include "AdvancedMessageTemplates/SatelliteListProperty.h"

#include <tuple>

#include "AdvancedBasicMessage/ModernizedRawMeasurements.h"
#include "AdvancedBasicMessage/SatelliteBasicMessages.h"
#include "AdvancedMessageTemplates/ElevationTrendProperty.h"
#include "AdvancedMessageTemplates/almanac_data.h"
#include "AdvancedBasicField/PropertyFunctions.h"
#include "logger/log.h"

using namespace almanac_data;

namespace {

using EMsg = ModernizedSignalToNoiseBasicMessage::EMessageType;

// Modernized signal-to-noise members by satellite type: (message type, slot).
const std::vector<std::pair<EMsg, std::uint8_t>>* modernRow(int type) {
    using M = ModernizedSignalToNoiseBasicMessage;
    // The position in this array is the ESatelliteType value, so row 0 is a placeholder and the
    // order must follow the enum. In row 5, BeiDou, slot 3 holds B2, slot 5 B2A and slot 4 B3.
    static const std::vector<std::pair<EMsg, std::uint8_t>> rows[] = {
        {},
        {{M::emtL5, 4}, {M::emtL1C, 5}},
        {{M::emtL3, 4}},
        {{M::emtL5, 5}},
        {{M::emtE5A, 4}, {M::emtE5B, 5}, {M::emtE5AltBoc, 6}, {M::emtE6, 7}},
        {{M::emtB2, 3}, {M::emtB2A, 5}, {M::emtB3, 4}},
        {{M::emtL5, 4}, {M::emtL6P, 7}},
    };
    // Type 7, estIrnss, has no row and gets null just as unknown types do. The rows are static, so
    // a returned pointer stays valid.
    if (type < 1 || type > 6) return nullptr;
    return &rows[type];
}

// Copies the text into the document's allocator, so the JSON does not depend on the lifetime of
// the string passed in.
TValue copyName(const std::string& name, TDocument& doc) { return TValue(name.c_str(), doc.GetAllocator()); }

}  // namespace

std::shared_ptr<Template> SatelliteListTemplate::constructTemplate(
    const std::string& name, const std::map<std::string, std::shared_ptr<TBasicObject>>& basicMessages) {
    return computed::makeTemplate<SatelliteListTemplate>(name,
                                                         SatelliteListProperty::constructProperty("svList", basicMessages));
}

void SatelliteListProperty::addProperty(const std::string& name, std::shared_ptr<TBasicObject> object,
                                        std::shared_ptr<SatelliteListProperty> list,
                                        std::shared_ptr<Permission> permission) {
    message::functions::addProperty(name, std::move(object), std::move(list), std::move(permission));
}

// Shares a decoder that already exists in the registry instead of creating one. A key mapped to a
// null pointer counts as missing, and the list is then left unchanged.
bool SatelliteListProperty::addProperty(const std::string& name, const std::string& key, const TRegistry& registry,
                                        std::shared_ptr<SatelliteListProperty> list) {
    const auto found = registry.find(key);
    if (found == registry.end() || !found->second) return false;
    addProperty(name, found->second, std::move(list), std::make_shared<Permission>(1, 1, 1));
    return true;
}

std::shared_ptr<SatelliteListProperty> SatelliteListProperty::constructProperty(const std::string& name,
                                                                                const TRegistry& registry) {
    // The list must already be owned by a shared_ptr at this point, because the slots below are
    // made from that pointer.
    auto list = std::make_shared<SatelliteListProperty>(name);
    auto permission = std::make_shared<Permission>(1, 1, 1);
    list->m_satelliteIndicesMessage = std::make_shared<SatelliteIndicesBasicMessage>();
    // Connected before the decoder is added to the list. The decoder is also kept as a member,
    // since mergeableLength asks it whether its data is still valid.
    list->m_satelliteIndicesMessage->m_signal.connect(
        computed::weakSlot(list, &SatelliteListProperty::updateSatelliteIndices));
    addProperty("SatelliteIndices", list->m_satelliteIndicesMessage, list, permission);
    auto glonass = std::make_shared<GlonassNumberBasicMessage>();
    glonass->m_signal.connect(computed::weakSlot(list, &SatelliteListProperty::updateGlonassNumbers));
    addProperty("GlonassNumber", glonass, list, permission);
    addProperty("Elevation", "Messages/SatelliteData/rvs/EL", registry, list);
    addProperty("Azimuth", "Messages/SatelliteData/rvs/AZ", registry, list);
    // Kept as a member because rendering reads the decoder's satellite map directly rather than
    // the JSON of its entry; the same goes for m_modernRaw below.
    list->m_modernS2N = std::make_shared<ModernizedSignalToNoiseBasicMessage>();
    addProperty("Modern_S2N", list->m_modernS2N, list, permission);
    list->m_modernRaw = std::make_shared<ModernizedRawMeasurementsMessageRX>();
    addProperty("ModernizedRaw", list->m_modernRaw, list, permission);
    for (const auto& [entry, key] : {std::pair{"L1CA_S2N", "Messages/SatelliteData/rvs/EC"},
                                     {"L1P_S2N", "Messages/SatelliteData/rvs/E1"},
                                     {"L2P_S2N", "Messages/SatelliteData/rvs/E2"},
                                     {"L2C_S2N", "Messages/SatelliteData/rvs/E3"},
                                     {"LastLock", "Messages/SatelliteData/rvs/TC"},
                                     {"SatelliteStatus", "Messages/SatelliteData/rvs/SS"}}) {
        // The result is ignored on purpose of tolerance: a message absent from the registry means
        // that its entry, and so its JSON member, does not exist for any satellite.
        addProperty(entry, key, registry, list);
    }
    // Its name has no branch of its own in getRapidJson, so it is handled by the final else there.
    list->TemplateList::addProperty(ElevationTrendProperty::constructProperty("trend"));
    return list;
}

void SatelliteListProperty::updateSatelliteIndices(const std::vector<int>& indices) {
    zek::log::debug(ZEK_LOG_LOC, "updateSatelliteIndices UPDATED SIZE: {}", indices.size());
    // Replaces the whole vector, so satellites missing from the new message drop out and the
    // positions of the others may shift.
    m_satelliteIndices = indices;
}

void SatelliteListProperty::updateGlonassNumbers(const std::vector<int>& numbers) {
    zek::log::debug(ZEK_LOG_LOC, "updateGlonassNumbers UPDATED SIZE: {}", numbers.size());
    m_glonassNumbers = numbers;
}

int SatelliteListProperty::mergeableLength() {
    // The vector outlives the validity of its message, so validity is checked first: 12 cached
    // indices count as 0 once the cache is no longer valid.
    return m_satelliteIndicesMessage->isCacheValid() ? static_cast<int>(m_satelliteIndices.size()) : 0;
}

TValue SatelliteListProperty::getSignalToNoiseValue(const int& value) {
    // Null tells the callers to leave the member out: 45 stays 45, while 255 becomes null.
    return value == 255 ? TValue() : TValue(value);
}

TValue SatelliteListProperty::getSignalToNoiseValue(const TValue& value) {
    // Anything but an integer, null included, is treated like a missing value.
    return value.IsInt() ? getSignalToNoiseValue(value.GetInt()) : TValue();
}

// Does not check the index itself; getRapidJson has done so before calling.
void SatelliteListProperty::appendSatelliteTypeAndNumber(TDocument& doc, TValue& value, int index) {
    static const char* const names[] = {nullptr, "GPS", "GLONASS", "SBAS", "Galileo", "BDS", "QZSS", "navIC"};
    const int usi = m_satelliteIndices[static_cast<std::size_t>(index)];
    const int type = usiToSatelliteType(static_cast<unsigned short>(usi));
    // For an unsupported index the object gets neither constellation nor number. The check also
    // keeps the null at names[0] from being read.
    if (type < 1 || type > 7) return;
    auto& allocator = doc.GetAllocator();
    value.AddMember("constellation", TValue(names[type], allocator), allocator);
    const int n = usiToSatelliteNumber(index, m_satelliteIndices, m_glonassNumbers);
    // 0 means that the number is unknown, for example when the GLONASS number list is shorter than
    // the index list.
    if (n != 0) value.AddMember("satelliteNumber", n, allocator);
    // Derived from the index alone, so it is written even when the satellite number is unknown:
    // index 38 gives -7 and 45 gives 0.
    if (type == estGlonass) value.AddMember("fcn", usi - 45, allocator);
}

// Adds a single signal. A slot that was not received and one holding 255 both leave the object
// unchanged.
void SatelliteListProperty::appendModernSignalToNoise(TDocument& doc, TValue& value,
                                                      const std::map<std::uint8_t, std::uint8_t>& slots,
                                                      std::uint8_t slot, const std::string& name) {
    const auto found = slots.find(slot);
    if (found == slots.end()) return;
    TValue snr = getSignalToNoiseValue(static_cast<int>(found->second));
    if (!snr.IsNull()) value.AddMember(copyName(name, doc), snr, doc.GetAllocator());
}

void SatelliteListProperty::appendModernSignalToNoise(TDocument& doc, TValue& value, int index, int type) {
    // The index is narrowed to one byte to match the map key. The highest index with a known
    // constellation is 252, so supported satellites keep their value.
    const auto usi = static_cast<std::uint8_t>(m_satelliteIndices[static_cast<std::size_t>(index)]);
    const auto& satellites = m_modernS2N->satelliteMap();
    const auto found = satellites.find(usi);
    if (found == satellites.end()) return;
    std::map<std::uint8_t, std::uint8_t> slots;
    // Rebuilds the satellite's slots as a map keyed by plain bytes, which is the form the overload
    // above searches.
    for (const auto& [slot, snr] : found->second) slots.emplace(static_cast<std::uint8_t>(slot), snr);
    if (type == estNone) {
        zek::log::error(ZEK_LOG_LOC, "A non supported satellite type has been received.");
        return;
    }
    const auto* row = modernRow(type);
    // A constellation without a table row is skipped silently, unlike estNone, which is logged as
    // an error.
    if (row == nullptr) return;
    for (const auto& [message, slot] : *row) {
        appendModernSignalToNoise(doc, value, slots, slot, ModernizedSignalToNoiseBasicMessage::getMessageTypeString(message));
    }
}

void SatelliteListProperty::appendModernizedRawMeasurments(TDocument& doc, TValue& value, int index, int type) {
    // A signal number is looked up together with the constellation, so a row applies to its own
    // satellite type and yields the JSON name in the last column.
    static const std::vector<std::tuple<int, unsigned, const char*>> table = {
        {estGalileo, 10, "snrE6"}, {estGalileo, 14, "snrE5B"}, {estGalileo, 18, "snrE5AltBoc"},
        {estBeiDou, 7, "snrB3"},   {estBeiDou, 22, "snrB2A"},  {estBeiDou, 24, "snrB2B"},
        {estBeiDou, 30, "snrB1C"}};
    const auto satellites = m_modernRaw->usiWithSignalsMap();
    const auto usi = static_cast<std::uint8_t>(m_satelliteIndices[static_cast<std::size_t>(index)]);
    const auto found = satellites.find(usi);
    if (found == satellites.end()) return;
    for (const auto& [rowType, signal, name] : table) {
        if (rowType != type) continue;
        const auto s = found->second.find(static_cast<satellite_message_consts::ESignalID>(signal));
        // Signals the satellite did not report are left out one by one; the remaining rows are
        // still tried.
        if (s == found->second.end()) continue;
        // The value is written as it was decoded, without the 255 test used for the other signal
        // values.
        value.AddMember(TValue(name, doc.GetAllocator()), TValue(static_cast<std::int64_t>(s->second)),
                        doc.GetAllocator());
    }
}

void SatelliteListProperty::getRapidJson(TDocument& doc, TValue& value, int index, std::uint16_t group) {
    value.SetObject();
    // An index outside the list gives an empty object, not an error. The helpers called below rely
    // on this check.
    if (index < 0 || static_cast<std::size_t>(index) >= m_satelliteIndices.size()) return;
    auto& allocator = doc.GetAllocator();
    const auto entries = getProperties();
    const int usi = m_satelliteIndices[static_cast<std::size_t>(index)];
    const int type = usiToSatelliteType(static_cast<unsigned short>(usi & 0xffff));
    // The first member of v, or null.
    const auto firstOf = [](TValue& v) -> TValue* { return v.MemberCount() > 0 ? &v.MemberBegin()->value : nullptr; };
    // Needs at least one member in v, which the emptiness test in the loop ensures. The name is
    // copied because v is discarded after each round.
    const auto firstName = [&](TValue& v) { return TValue(v.MemberBegin()->name.GetString(), allocator); };
    // Shared last step of the signal-to-noise branches: a 255 or a non-integer adds nothing.
    const auto addSnr = [&](TValue key, const TValue& source) {
        TValue snr = getSignalToNoiseValue(source);
        if (!snr.IsNull()) value.AddMember(key, snr, allocator);
    };
    for (const auto& entry : entries) {
        if (!entry) continue;
        const std::string& name = entry->getName();
        // These numbers have no member of their own; they come out as satelliteNumber through the
        // SatelliteIndices entry.
        if (name == "GlonassNumber") continue;
        if (name == "SatelliteIndices") {
            appendSatelliteTypeAndNumber(doc, value, index);
            continue;
        }
        if (name == "Modern_S2N") {
            appendModernSignalToNoise(doc, value, index, type);
            continue;
        }
        if (name == "ModernizedRaw") {
            appendModernizedRawMeasurments(doc, value, index, type);
            continue;
        }
        // Each entry renders into a fresh object, and the branches below move or copy selected
        // members out under their public names.
        TValue v(rapidjson::kObjectType);
        entry->getRapidJson(doc, v, index, group);
        // Null, a non-object and an empty object are all taken as not received. Past this point v
        // has a first member, so the firstOf results can be dereferenced.
        if (v.IsNull() || (v.IsObject() && v.MemberCount() == 0) || !v.IsObject()) {
            zek::log::info(ZEK_LOG_LOC, "The property: {} has not been received so it will not be include in the JSON",
                           name);
            continue;
        }
        if (name == "Elevation") {
            const auto elev = v.FindMember("elev");
            if (elev == v.MemberEnd() || !elev->value.IsInt()) continue;
            // 127 marks an invalid elevation and is dropped rather than shown as an angle.
            if (elev->value.GetInt() == 127) {
                zek::log::info(ZEK_LOG_LOC, "INVALID ELEVATION");
                continue;
            }
            // RapidJSON moves the value out and leaves null behind in v, which is harmless because
            // v is not read again.
            value.AddMember("elevation", elev->value, allocator);
        } else if (name == "Azimuth") {
            const auto azim = v.FindMember("azim");
            if (azim == v.MemberEnd()) continue;
            if (!azim->value.IsInt()) {
                zek::log::error(ZEK_LOG_LOC,
                                "Received an azimuth value which was not an integer which is what was expected.");
                continue;
            }
            // The marker has to be tested on the raw value, before the doubling below.
            if (azim->value.GetInt() == 255) {
                zek::log::info(ZEK_LOG_LOC, "INVALID AZIMUTH");
                continue;
            }
            // The raw azimuth is in steps of two: 45 becomes 90 and 179 becomes 358.
            value.AddMember("azimuth", 2 * azim->value.GetInt(), allocator);
        } else if (name == "L1CA_S2N") {
            const auto snr = v.FindMember("snrL1CA");
            if (snr == v.MemberEnd()) continue;
            // The same message field carries a different signal per constellation, so the key
            // follows the satellite type. The lookup above still uses snrL1CA for all of them.
            const char* key = type == estBeiDou ? "snrB1" : type == estGalileo ? "snrE1" : type == estIrnss ? "snrL5A"
                                                                                                         : "snrL1CA";
            addSnr(TValue(key, allocator), snr->value);
        } else if (name == "L1P_S2N") {
            if (type == estGalileo) continue;
            // QZSS and BeiDou get fixed names; other types keep the name the decoder gave its
            // first member. Galileo has already been skipped.
            TValue key = type == estQzss ? TValue("snrL1C", allocator)
                                         : type == estBeiDou ? TValue("snrB1C", allocator) : firstName(v);
            addSnr(std::move(key), *firstOf(v));
        } else if (name == "L2P_S2N") {
            if (type == estGalileo || type == estQzss) continue;
            // Only BeiDou is renamed here, while Galileo and QZSS have no use for this field and
            // were skipped.
            TValue key = type == estBeiDou ? TValue("snrB2B", allocator) : firstName(v);
            addSnr(std::move(key), *firstOf(v));
        } else if (name == "L2C_S2N") {
            if (type == estGalileo || type == estBeiDou) continue;
            const auto snr = v.FindMember("snrL2C");
            if (snr == v.MemberEnd()) continue;
            // GLONASS reports this field under its own key, although it is read from snrL2C as for
            // the others.
            addSnr(TValue(type == estGlonass ? "snrL2CA" : "snrL2C", allocator), snr->value);
        } else if (name == "LastLock") {
            const auto tt = v.FindMember("tt");
            if (tt != v.MemberEnd()) value.AddMember("lastLockTime", tt->value, allocator);
        } else if (name == "SatelliteStatus") {
            const auto ns = v.FindMember("ns");
            if (ns != v.MemberEnd()) value.AddMember("satelliteStatus", ns->value, allocator);
        } else {
            // Reached by the elevation trend entry, which can supply two members. A null almanac
            // is left out, whereas the trend is passed on as it is.
            const auto almanac = v.FindMember("almanac");
            if (almanac != v.MemberEnd() && !almanac->value.IsNull()) value.AddMember("almanacc", almanac->value, allocator);
            const auto trend = v.FindMember("trend");
            if (trend != v.MemberEnd()) value.AddMember("trend", trend->value, allocator);
        }
    }
}
