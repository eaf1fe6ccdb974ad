/*
 * Turns the bodies of raw measurement messages into per-satellite values: maps of signal code to
 * dB-Hz for rvs/rX and rvs/rd, text groups and slot densities for rvs/rS. The decoders walk a body
 * with a running offset and check that enough bytes are left before they read. The rX parsers
 * nest, a measurement calling its satellites and these their signals, and the inner ones hand back
 * the bytes consumed or -1. The signal-to-noise class keeps a key list beside its map, which
 * updateMapKeys must rebuild before an index finds a satellite.
 */
#include "AdvancedBasicMessage/ModernizedRawMeasurements.h"

#include "AdvancedBasicMessage/ByteReader.h"
#include "AdvancedMessageTemplates/almanac_data.h"

using advanced_message::addText;

using advanced_message::decimalBytes;
using advanced_message::le;

// ---- rX ----

int ModernizedRawMeasurementsMessageRX::RawMeas::TimeScale::parse(const std::uint8_t* data, std::size_t length) {
    // The fixed words must be present before the entry count can be taken from them; the second
    // check then covers the entries.
    if (length < 16) return -1;
    for (int i = 0; i < 4; ++i) words[i] = le(data + 4 * i, 4);
    // Bits 23 to 25 of the third word count the 2-byte entries, 0 to 7: a word of 0x01800000 gives
    // 3, so 22 bytes are consumed.
    const std::size_t n = words[2] >> 23 & 7U;
    if (length < 16 + 2 * n) return -1;
    entries.resize(n);
    for (std::size_t i = 0; i < n; ++i) entries[i] = static_cast<std::uint16_t>(le(data + 16 + 2 * i, 2));
    return static_cast<int>(16 + 2 * n);
}

// Reads 8 bytes, or 10 when the message flag 0x0100 is set, and returns that size so the caller
// can step to the first signal. Without the flag extraA and extraB are left as they were.
int ModernizedRawMeasurementsMessageRX::RawMeas::SvData::Header::parse(const std::uint8_t* data, std::size_t length,
                                                                      std::uint16_t flags) {
    const bool extra = (flags & 0x0100) != 0;
    const std::size_t size = extra ? 10 : 8;
    if (length < size) return -1;
    first = le(data, 4);
    satellite = static_cast<std::uint16_t>(le(data + 4, 2));
    signalCount = static_cast<std::uint16_t>(le(data + 6, 2));
    if (extra) {
        extraA = static_cast<std::int8_t>(data[8]);
        extraB = data[9];
    }
    return static_cast<int>(size);
}

// Reads 6 fixed bytes and then the optional fields announced by the message flags. The returned
// size runs from 6 to 20: flags of 0x4400 give 6 + 2 + 4 = 12.
int ModernizedRawMeasurementsMessageRX::RawMeas::SvData::SignalRec::parse(const std::uint8_t* data, std::size_t length,
                                                                         std::uint16_t flags) {
    std::size_t at = 6;
    if (length < at) return -1;
    first = static_cast<std::int16_t>(le(data, 2));
    signal = le(data + 2, 4);
    // An absent field succeeds without moving the offset; a present one must fit in what is left.
    // As at never passes length, the subtraction cannot wrap.
    const auto field = [&](std::uint16_t bit, int width, auto& out) {
        if ((flags & bit) == 0) return true;
        if (length - at < static_cast<std::size_t>(width)) return false;
        out = static_cast<std::remove_reference_t<decltype(out)>>(le(data + at, width));
        at += static_cast<std::size_t>(width);
        return true;
    };
    // These calls follow the order of the fields in the record, not that of the flag bits: 0x1000
    // comes last. The chain stops at the first field that does not fit.
    if (!field(0x4000, 2, extension) || !field(0x0800, 2, fieldC) || !field(0x0400, 4, fieldD) ||
        !field(0x0200, 2, fieldE) || !field(0x1000, 4, fieldF)) {
        return -1;
    }
    return static_cast<int>(at);
}

// Each signal starts where the one before ended, since its length depends on the flags. One short
// signal fails the whole satellite.
int ModernizedRawMeasurementsMessageRX::RawMeas::SvData::parse(const std::uint8_t* data, std::size_t length,
                                                              std::uint16_t flags) {
    int at = header.parse(data, length, flags);
    if (at < 0) return -1;
    // The low four bits hold the count less one, so there are 1 to 16 signals: 0x0013 gives 3 + 1
    // = 4.
    signals.resize((header.signalCount & 0xFU) + 1);
    for (auto& s : signals) {
        const int n = s.parse(data + at, length - static_cast<std::size_t>(at), flags);
        if (n < 0) return -1;
        at += n;
    }
    return at;
}

// Succeeds only if the parts use up the body exactly, with two bytes left for the trailer. A
// failure can leave the record partly overwritten, so the result must be checked before the fields
// are used.
bool ModernizedRawMeasurementsMessageRX::RawMeas::parse(const std::uint8_t* data, std::size_t length) {
    if (length < 6) return false;
    first = le(data, 4);
    flags = static_cast<std::uint16_t>(le(data + 4, 2));
    std::size_t at = 6;
    if ((flags & 0x2000) != 0) {
        const int n = timeScale.parse(data + at, length - at);
        if (n < 0) return false;
        at += static_cast<std::size_t>(n);
    }
    // The low six bits count the satellites, 0 to 63: flags of 0x2005 mean a time scale block and
    // 5 satellites.
    satellites.resize(flags & 0x3FU);
    for (auto& sv : satellites) {
        const int n = sv.parse(data + at, length - at, flags);
        if (n < 0) return false;
        at += static_cast<std::size_t>(n);
    }
    if (length - at < 2) return false;
    trailer = static_cast<std::uint16_t>(le(data + at, 2));
    return length - at == 2;
}

ModernizedRawMeasurementsMessageRX::ModernizedRawMeasurementsMessageRX() { setName("rvs/rX"); }

// The map is cleared only after a successful parse, so a refused body leaves the earlier signals
// in place.
void ModernizedRawMeasurementsMessageRX::setValue(std::vector<std::uint8_t>& body) {
    if (!m_record.parse(body.data(), body.size())) return;
    m_signals.clear();
    for (const auto& sv : m_record.satellites) {
        std::map<satellite_message_consts::ESignalID, std::uint32_t> inner;
        for (const auto& s : sv.signals) {
            // Bits 7 to 11 are the signal code and bits 0 to 5 the density: 0x1AD gives code 3 and
            // 45 dB-Hz. A code seen twice in a satellite keeps the later density.
            inner[static_cast<satellite_message_consts::ESignalID>(s.signal >> 7 & 0x1FU)] = s.signal & 0x3FU;
        }
        // The type sits in bits 10 to 14 and the number in bits 0 to 8: 0x0C05 gives type 3,
        // number 5.
        const auto type = static_cast<almanac_data::ESatelliteType>(sv.header.satellite >> 10 & 0x1FU);
        const auto usi = almanac_data::satelliteToUsi(type, static_cast<unsigned short>(sv.header.satellite & 0x1FFU));
        // The map's key is one byte, so a larger index would be cut down to that of another
        // satellite.
        if (usi == 0 || usi > 255) continue;
        m_signals[static_cast<std::uint8_t>(usi)] = std::move(inner);
    }
}

// ---- rS as text ----

ModernizedRawMeasurementsMessage::ModernizedRawMeasurementsMessage() { setName("rvs/rS"); }

// The first two bytes are positions in the body, and svid and slot are read from where they point.
// The content is built aside and moved in at the end, so a refused body keeps the earlier one.
void ModernizedRawMeasurementsMessage::setValue(std::vector<std::uint8_t>& body) {
    const std::size_t n = body.size();
    // Both index bytes must name a byte of the body; a body that does not is refused as it stands.
    if (n < 2 || body[0] >= n || body[1] >= n) return;
    RawSlotsData next;
    next.svid = std::to_string(static_cast<unsigned>(body[body[0]]));
    next.slot = std::to_string(static_cast<unsigned>(body[body[1]]));
    // Only whole groups are read: a trailing part shorter than a group is dropped.
    for (std::size_t at = 2; at + 2 < n && at + 17 <= n; at += 17) {
        // Groups are 17 bytes long from offset 2: a body of 38 bytes gives groups at 2 and 19 and
        // drops the last two bytes.
        const std::uint8_t* g = &body[at];
        // The values follow the member order of RawData, in which the first two bytes of the group
        // come last.
        next.data.push_back({decimalBytes(g + 2, 1), decimalBytes(g + 3, 2), decimalBytes(g + 5, 4),
                             decimalBytes(g + 9, 2), decimalBytes(g + 11, 2), decimalBytes(g + 13, 4),
                             decimalBytes(g, 1), decimalBytes(g + 1, 1)});
    }
    m_content = std::move(next);
}


void ModernizedRawMeasurementsMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetObject();
    addText(doc, value, "svid", m_content.svid);
    addText(doc, value, "slot", m_content.slot);
    TValue list(rapidjson::kArrayType);
    const auto groups = m_content.data;
    for (const auto& g : groups) {
        TValue item;
        getRawdataJsonValue(doc, item, g);
        list.PushBack(item, doc.GetAllocator());
    }
    value.AddMember("Data", list, doc.GetAllocator());
}

// Writes six of the group's texts; byte0 and byte1 stay out of the JSON.
void ModernizedRawMeasurementsMessage::getRawdataJsonValue(TDocument& doc, TValue& value, RawData group) {
    value.SetObject();
    addText(doc, value, "slotId", group.slotId);
    addText(doc, value, "delrange", group.delrange);
    addText(doc, value, "word1", group.word1);
    addText(doc, value, "flags", group.flags);
    addText(doc, value, "lock", group.lock);
    addText(doc, value, "word2", group.word2);
}

// ---- rS signal-to-noise ----

ModernizedSignalToNoiseBasicMessage::ModernizedSignalToNoiseBasicMessage() {
    setName("rvs/rS");
    addParameter(basic_message_param_funcs::makeParameter("L5SignalToNoise", "u1", false, -1));
}

// The texts stand in the order of EMessageType. emtUnknown is 12, the size of the table, so it
// falls to "unknown" like any value beyond it.
std::string ModernizedSignalToNoiseBasicMessage::getMessageTypeString(EMessageType type) {
    static const char* const texts[] = {"snrL1C", "snrL2C", "snrL3", "snrL5",  "snrE5A", "snrE5B",
                                        "snrE5AltBoc", "snrE6", "snrB2", "snrB2A", "snrB3", "snrL6P"};
    return type < sizeof texts / sizeof texts[0] ? texts[type] : "unknown";
}

// One slot number stands for different signals in different systems, so the system is derived from
// the satellite index first. Slot 3 gives snrL2C for GPS but snrB2 for BeiDou; a pair without a
// case gives "unknown".
std::string ModernizedSignalToNoiseBasicMessage::getMessageTypeString(ESlotID slot, int usi) {
    using almanac_data::ESatelliteType;
    const auto system = almanac_data::usiToSatelliteType(static_cast<unsigned short>(usi & 0xFFFF));
    EMessageType type = emtUnknown;
    switch (slot) {
    case 3:
        type = system == almanac_data::estGps ? emtL2C : system == almanac_data::estBeiDou ? emtB2 : emtUnknown;
        break;
    case 4:
        switch (system) {
        case almanac_data::estGps:
        case almanac_data::estQzss: type = emtL5; break;
        case almanac_data::estGlonass: type = emtL3; break;
        case almanac_data::estGalileo: type = emtE5A; break;
        case almanac_data::estBeiDou: type = emtB3; break;
        default: break;
        }
        break;
    case 5:
        switch (system) {
        case almanac_data::estGps: type = emtL1C; break;
        case almanac_data::estSbas: type = emtL5; break;
        case almanac_data::estGalileo: type = emtE5B; break;
        case almanac_data::estBeiDou: type = emtB2A; break;
        default: break;
        }
        break;
    case 6: type = system == almanac_data::estGalileo ? emtE5AltBoc : emtUnknown; break;
    case 7:
        type = system == almanac_data::estGalileo ? emtE6 : system == almanac_data::estQzss ? emtL6P : emtUnknown;
        break;
    default: break;
    }
    return getMessageTypeString(type);
}

void ModernizedSignalToNoiseBasicMessage::clearData() {
    m_satellites.clear();
    m_keys.clear();
}

// The keys come out in ascending order, which fixes the position of each satellite. Call this
// after m_satellites changes, or positions and map disagree.
void ModernizedSignalToNoiseBasicMessage::updateMapKeys() {
    m_keys.clear();
    for (const auto& entry : m_satellites) m_keys.push_back(entry.first);
}

// The old data goes first, so a refused body does not preserve it as in the other decoders here.
// The keys are rebuilt only when the walk is complete; after an early return no index finds a
// satellite.
void ModernizedSignalToNoiseBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    clearData();
    const std::size_t n = body.size();
    if (n < 2) return;
    const unsigned header = le(body.data(), 2);
    // The low byte and bits 8 to 12 add up to an upper limit of blocks, and the top three bits
    // choose the record size: 0x2203 gives 3 + 2 = 5 blocks and variant 1, hence 11 bytes.
    const std::size_t blocks = (header & 0xFFU) + (header >> 8 & 0x1FU);
    const unsigned variant = header >> 13 & 7U;
    const std::size_t size = variant == 0 ? 15 : variant == 1 ? 11 : 7;
    std::size_t p = 2;
    for (std::size_t read = 0; read < blocks; ++read) {
        // The sender counts signals, not satellites, in part of the header: a body that ends at
        // its checksum after whole blocks is complete.
        if (n - p == 2) break;
        if (n - p < 2) return;
        const std::uint8_t usi = body[p];
        // The count is stored less one, modulo 256: 4 means 5 records and 255 means none.
        const std::size_t records = (static_cast<std::size_t>(body[p + 1]) + 1) % 256;
        // This covers the whole block, so the loop needs no checks of its own; even a 7-byte
        // record holds the four bytes read at offset 3.
        if (n - p - 2 < size * records) return;
        for (std::size_t r = 0; r < records; ++r) {
            const std::uint8_t* rec = &body[p + 2 + r * size];
            // Other slots have no name to be shown under. A satellite whose records are all
            // skipped gets no entry, and a repeated satellite adds to its earlier slots.
            if (rec[0] < 3 || rec[0] > 7) continue;
            m_satellites[usi][static_cast<ESlotID>(rec[0])] = static_cast<std::uint8_t>(le(rec + 3, 4) & 0x3FU);
        }
        p += 2 + size * records;
    }
    updateMapKeys();
}

void ModernizedSignalToNoiseBasicMessage::getRapidJsonValue(TDocument&, TValue&) {}

// Adds members to an object the caller has already made. The index is a position in m_keys, not a
// satellite index, and one out of range leaves the value unchanged.
void ModernizedSignalToNoiseBasicMessage::getRapidJsonValue(TDocument& doc, TValue& value, int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_keys.size() || !value.IsObject()) return;
    const std::uint8_t usi = m_keys[static_cast<std::size_t>(index)];
    value.AddMember("usi", TValue(static_cast<unsigned>(usi)), doc.GetAllocator());
    const auto found = m_satellites.find(usi);
    if (found == m_satellites.end()) return;
    for (const auto& [slot, density] : found->second) {
        const std::string name = getMessageTypeString(slot, usi);
        // The name is a local string, so the allocator is passed to copy its text into the
        // document; a plain reference would dangle.
        value.AddMember(TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), doc.GetAllocator()),
                        TValue(static_cast<unsigned>(density)), doc.GetAllocator());
    }
}

// ---- rd ----

RawMeasurmentsBasicMessage::RawMeasurmentsBasicMessage() { setName("rvs/rd"); }

// The record is local and parseSignals runs last, so a body that ends early leaves the earlier map
// whole. Bytes after the last block are not checked, unlike in rX.
void RawMeasurmentsBasicMessage::setValue(std::vector<std::uint8_t>& body) {
    const std::size_t n = body.size();
    if (n <= 15) return;
    const std::uint8_t* b = body.data();
    RawMeas record;
    record.first = static_cast<std::uint16_t>(le(b, 2));
    record.second = static_cast<std::uint16_t>(le(b + 2, 2));
    record.third = le(b + 4, 4);
    record.layout = le(b + 8, 4);
    record.fifth = le(b + 12, 4);
    const std::size_t entries = record.fifth >> 26 & 7U;
    if (n < 16 + 2 * entries) return;
    for (std::size_t i = 0; i < entries; ++i) record.entries.push_back(static_cast<std::uint16_t>(le(b + 16 + 2 * i, 2)));
    // A layout of 0x08400000 gives 2 satellites from bits 21 to 26 and variant 1 from bits 27 to
    // 29, hence 10-byte slots.
    const std::size_t blocks = record.layout >> 21 & 0x3FU;
    const unsigned variant = record.layout >> 27 & 7U;
    const std::size_t size = variant == 0 ? 14 : variant == 1 ? 10 : 6;
    std::size_t at = 16 + 2 * entries;
    for (std::size_t k = 0; k < blocks; ++k) {
        if (n - at < 6) return;
        SvData sv;
        sv.first = le(b + at, 4);
        sv.usi = b[at + 4];
        sv.slotCount = b[at + 5];
        at += 6;
        for (std::size_t r = 0; r < (sv.slotCount & 0xFU) + 1U; ++r) {
            if (n - at < size) return;
            SlotRec s;
            s.first = static_cast<std::uint16_t>(le(b + at, 2));
            s.signal = le(b + at + 2, 4);
            // A 6-byte record ends before these fields, so reading them there would take bytes of
            // the next record; they stay zero instead.
            if (variant <= 1) {
                s.extension = static_cast<std::uint16_t>(le(b + at + 6, 2));
                s.second = static_cast<std::uint16_t>(le(b + at + 8, 2));
            }
            if (variant == 0) s.last = le(b + at + 10, 4);
            sv.slots.push_back(s);
            at += size;
        }
        record.satellites.push_back(std::move(sv));
    }
    parseSignals(record);
}

// The signal word is packed as in rX, but the block already carries the satellite index, so none
// is computed. A repeated index replaces the whole inner map.
void RawMeasurmentsBasicMessage::parseSignals(const RawMeas& record) {
    m_signals.clear();
    for (const auto& sv : record.satellites) {
        std::map<satellite_message_consts::ESignalID, std::uint32_t> inner;
        for (const auto& s : sv.slots) {
            inner[static_cast<satellite_message_consts::ESignalID>(s.signal >> 7 & 0x1FU)] = s.signal & 0x3FU;
        }
        m_signals[sv.usi] = std::move(inner);
    }
}
