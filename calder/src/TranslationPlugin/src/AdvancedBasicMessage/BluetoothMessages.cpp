#include "AdvancedBasicMessage/BluetoothMessages.h"

#include <cstdio>

#include "AdvancedBasicMessage/ByteReader.h"
#include "logger/log.h"

using advanced_message::addText;

namespace bt {

namespace {

std::string colonAddress(const std::uint8_t* p) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", p[0], p[1], p[2], p[3], p[4], p[5]);
    return buf;
}

std::string compactAddress(const std::uint8_t* p) {
    std::string out;
    char buf[3];
    for (int i = 0; i < 6; ++i) {
        std::snprintf(buf, sizeof buf, "%x", p[i]);
        out += buf;
    }
    return out;
}


}  // namespace

template <class Block>
void Collected<Block>::add(Block b) {
    if (m_blocks.size() >= kMaxCollected) {
        if (!m_warned) {
            zek::log::warn(ZEK_LOG_LOC, "Bluetooth results not read: the oldest are dropped beyond {}", kMaxCollected);
            m_warned = true;
        }
        m_blocks.pop_front();
    }
    m_blocks.push_back(std::move(b));
}

BsMessage::BsMessage() { setName("rvs/Bs"); }

void BsMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    blocks.clear();
    blockCount = 0;
    const std::size_t n = body.size();
    if (n == 0) return;
    const std::size_t length = body[0];
    // Blocks shorter than their ten bytes are not blocks; nothing is divided by a zero length.
    if (length < 10 || n < 2) return;
    const auto count = static_cast<std::int32_t>((n - 2) / length);
    for (std::int32_t k = 0; k < count; ++k) {
        const std::uint8_t* p = &body[1 + static_cast<std::size_t>(k) * length];
        Block b;
        b.portType = p[0];
        b.portLetter = static_cast<char>(p[1]);
        b.address = colonAddress(p + 2);
        b.rssi = static_cast<std::int8_t>(p[8]);
        b.sq = p[9];
        blocks.push_back(std::move(b));
    }
    blockCount = count;
}

void BsMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetArray();
    for (std::int32_t k = 0; k < blockCount; ++k) {
        TValue item;
        getBsBlockJsonValue(doc, item, blocks[static_cast<std::size_t>(k)]);
        value.PushBack(item, doc.GetAllocator());
    }
}

void BsMessage::getBsBlockJsonValue(TDocument& doc, TValue& value, const Block& b) {
    auto& a = doc.GetAllocator();
    value.SetObject();
    addText(doc, value, "address", b.address);
    value.AddMember("portType", TValue(b.portType), a);
    value.AddMember("portLetter", TValue(static_cast<unsigned>(static_cast<unsigned char>(b.portLetter))), a);
    value.AddMember("rssi", TValue(static_cast<int>(b.rssi)), a);
    value.AddMember("sq", TValue(static_cast<unsigned>(b.sq)), a);
}

BDMessage::BDMessage() { setName("rvs/BD"); }

BDMessage::Block BDMessage::getBtDevice(const std::vector<std::uint8_t>& body) {
    Block b;
    const std::size_t n = body.size();
    if (n <= 14) return b;
    b.address = colonAddress(&body[2]);
    b.deviceclass = advanced_message::u32(&body[8]);
    const std::size_t m = body[12];
    if (n < m + 15) return b;
    b.name.assign(body.begin() + 13, body.begin() + static_cast<long>(13 + m));
    b.rssi = static_cast<std::int8_t>(body[13 + m]);
    b.sq = body[14 + m];
    return b;
}

void BDMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    auto b = getBtDevice(body);
    if (!b.address.empty()) blocks.add(std::move(b));
}

void BDMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetArray();
    for (const auto& b : blocks.take()) {
        TValue item;
        getBDBlockJsonValue(doc, item, b);
        value.PushBack(item, doc.GetAllocator());
    }
}

void BDMessage::getBDBlockJsonValue(TDocument& doc, TValue& value, const Block& b) {
    auto& a = doc.GetAllocator();
    value.SetObject();
    addText(doc, value, "address", b.address);
    value.AddMember("deviceclass", TValue(b.deviceclass), a);
    addText(doc, value, "name", b.name);
    value.AddMember("rssi", TValue(static_cast<int>(b.rssi)), a);
    value.AddMember("sq", TValue(static_cast<unsigned>(b.sq)), a);
}

SDMessage::SDMessage() { setName("rvs/SD"); }

void SDMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    if (body.empty()) return;
    if (body[0] == 0) {
        discoveryFinished = true;
        return;
    }
    // A record without all of its bytes (the comment included) is refused.
    if (body.size() < 60 || body.size() < 60U + body[59]) return;
    Block b;
    b.format = body[0];
    b.address = compactAddress(&body[1]);
    advanced_message::Reader r(body, 7);
    b.curLat = r.f64();
    b.curLon = r.f64();
    b.curH = r.f64();
    b.validBase = r.u8();
    b.linksAllowed = r.u8();
    b.baseLat = r.f64();
    b.baseLon = r.f64();
    b.baseH = r.f64();
    b.baseId = static_cast<std::uint16_t>(body[57] << 8 | body[58]);
    b.commentLength = body[59];
    b.comment.assign(body.begin() + 60, body.begin() + 60 + b.commentLength);
    blocks.add(std::move(b));
}

void SDMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetArray();
    for (const auto& b : blocks.take()) {
        TValue item;
        getSDBlockJsonValue(doc, item, b);
        value.PushBack(item, doc.GetAllocator());
    }
    discoveryFinished = false;
}

void SDMessage::getSDBlockJsonValue(TDocument& doc, TValue& value, const Block& b) {
    auto& a = doc.GetAllocator();
    value.SetObject();
    value.AddMember("format", TValue(static_cast<unsigned>(b.format)), a);
    addText(doc, value, "address", b.address);
    value.AddMember("curLat", TValue(b.curLat), a);
    value.AddMember("curLon", TValue(b.curLon), a);
    value.AddMember("curH", TValue(b.curH), a);
    value.AddMember("validBase", TValue(static_cast<unsigned>(b.validBase)), a);
    value.AddMember("linksAllowed", TValue(static_cast<unsigned>(b.linksAllowed)), a);
    value.AddMember("baseLat", TValue(b.baseLat), a);
    value.AddMember("baseLon", TValue(b.baseLon), a);
    value.AddMember("baseH", TValue(b.baseH), a);
    value.AddMember("baseId", TValue(static_cast<unsigned>(b.baseId)), a);
    addText(doc, value, "comment", b.comment);
}

BEMessage::BEMessage() { setName("rvs/BE"); }

std::string BEMessage::getEventType(std::uint8_t number) {
    // The receiver numbers its client events from 1: connected, disconnected, connection failed.
    static const char* const texts[] = {": Connection established", ": Connection closed",
                                        ": Connection attempt failed"};
    return std::to_string(static_cast<unsigned>(number)) +
           (number >= 1 && number <= 3 ? texts[number - 1] : ": unknown value");
}

std::string BEMessage::getCode(std::uint8_t number) {
    static const char* const texts[] = {": Connection success", ": User\u2010initiated disconnection", ": Link Lost",
                                        ": Connection attempt timed out", ":  Connection attempt failed"};
    return std::to_string(static_cast<unsigned>(number)) +
           (number < 5 ? texts[number] : ": Connection attempt failed due to authentication error");
}

void BEMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    if (body.size() < 11) return;
    Block b;
    b.eventOriginator = body[0];
    b.eventType = getEventType(body[3]);
    b.address = compactAddress(&body[4]);
    b.code = getCode(body[10]);
    blocks.add(std::move(b));
}

void BEMessage::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetArray();
    for (const auto& b : blocks.take()) {
        TValue item;
        getBEBlockJsonValue(doc, item, b);
        value.PushBack(item, doc.GetAllocator());
    }
}

void BEMessage::getBEBlockJsonValue(TDocument& doc, TValue& value, const Block& b) {
    value.SetObject();
    addText(doc, value, "address", b.address);
    addText(doc, value, "eventType", b.eventType);
    value.AddMember("eventOriginator", TValue(static_cast<unsigned>(b.eventOriginator)), doc.GetAllocator());
    addText(doc, value, "code", b.code);
}

}  // namespace bt
