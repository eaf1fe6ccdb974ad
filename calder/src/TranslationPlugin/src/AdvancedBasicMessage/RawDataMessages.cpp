/*
 * Cuts message bodies into fixed-size pieces, keeps them as text and writes that text as JSON.
 * Each setValue builds or assigns the whole content at once, so values of two messages never mix,
 * and getRapidJsonValue works from a copy of it. The two base classes handle lists of groups or
 * records and leave each element to a helper, while the SBAS message is one flat record.
 */
#include "AdvancedBasicMessage/RawDataMessages.h"

#include "AdvancedBasicMessage/ByteReader.h"

using advanced_message::addText;

using advanced_message::decimalBytes;


void SmoothingCorrectionsMessageBase::setValue(std::vector<std::uint8_t>& body) {
    S_L2C next;
    const std::size_t n = body.size();
    // Whole groups before the checksum byte only; a shorter trailing part is dropped.
    for (std::size_t at = 0; at + 1 < n && at + 6 <= n - 1; at += 6) {
        // Each group is a 2-byte value and a 4-byte interval. A body of 14 bytes gives groups at 0
        // and 6, and byte 12 is dropped.
        next.smooth.push_back({decimalBytes(&body[at], 2), decimalBytes(&body[at + 2], 4)});
    }
    // Reached for short bodies too, so one under 7 bytes replaces the content with an empty list.
    m_content = std::move(next);
}

void SmoothingCorrectionsMessageBase::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetObject();
    const auto copy = m_content;
    TValue list(rapidjson::kArrayType);
    for (const auto& s : copy.smooth) {
        TValue item;
        getS_L2CJsonValue(doc, item, s);
        // PushBack takes over the item's content without copying it, so item must not be read
        // afterwards.
        list.PushBack(item, doc.GetAllocator());
    }
    value.AddMember("smooth", list, doc.GetAllocator());
}

void SmoothingCorrectionsMessageBase::getS_L2CJsonValue(TDocument& doc, TValue& value, Smooth smooth) {
    value.SetObject();
    addText(doc, value, "value", smooth.value);
    addText(doc, value, "interval", smooth.interval);
}

void RawNavDataMessageBase::setValue(std::vector<std::uint8_t>& body) {
    // An empty body changes nothing.
    if (body.empty()) return;
    // The first byte is kept only as text; the records are cut by m_size, not by this value.
    NavData next;
    next.recordSize = decimalBytes(&body[0], 1);
    const std::size_t n = body.size();
    // Whole records before the checksum byte only; a shorter trailing part is dropped.
    for (std::size_t at = 1; at < n - 1 && at + m_size <= n - 1; at += m_size) {
        // Satellite and count take a byte each and the data the rest, so m_size must be at least
        // 2. With an m_size of 10, a body of 23 bytes gives records at 1 and 11.
        next.records.push_back(
            {decimalBytes(&body[at], 1), decimalBytes(&body[at + 1], 1), decimalBytes(&body[at + 2], m_size - 2)});
    }
    m_content = std::move(next);
}

void RawNavDataMessageBase::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetObject();
    const auto copy = m_content;
    addText(doc, value, "RecSize", copy.recordSize);
    TValue list(rapidjson::kArrayType);
    for (const auto& r : copy.records) {
        TValue item;
        getRecordJsonValue(doc, item, r);
        list.PushBack(item, doc.GetAllocator());
    }
    value.AddMember("Data", list, doc.GetAllocator());
}

void RawNavDataMessageBase::getRecordJsonValue(TDocument& doc, TValue& value, SatData record) {
    value.SetObject();
    // The first key comes from m_firstKey, while the other two are fixed.
    addText(doc, value, m_firstKey, record.satellite);
    addText(doc, value, "cnt", record.count);
    addText(doc, value, "data", record.data);
}

void SbasRawDataMessage::setValue(std::vector<std::uint8_t>& body) {
    // Every field needs the whole 39 bytes: a shorter body is refused, the content kept.
    if (body.size() < 39) return;
    // The pieces adjoin without gaps: 1 + 1 + 1 + 4 + 32 = 39. Bytes beyond that are ignored.
    m_content = {decimalBytes(&body[0], 1), decimalBytes(&body[1], 1), decimalBytes(&body[2], 1),
                 decimalBytes(&body[3], 4), decimalBytes(&body[7], 32)};
}

void SbasRawDataMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetObject();
    const auto copy = m_content;
    addText(doc, value, "nSys_ID", copy.sys1);
    addText(doc, value, "nSys_ID", copy.sys2);
    addText(doc, value, "nMesType", copy.type);
    addText(doc, value, "Time", copy.time);
    addText(doc, value, "nData", copy.data);
}
