#include "AdvancedBasicMessage/SpoofingData.h"

#include <cctype>

namespace {

// The text of an X1 body with a read position; every step fails rather than read past the end.
class Text {
  public:
    explicit Text(const std::vector<std::uint8_t>& body) : m_body(body) {}
    bool take(char c) {
        if (m_at >= m_body.size() || m_body[m_at] != static_cast<std::uint8_t>(c)) return false;
        ++m_at;
        return true;
    }
    // A number up to its separator, which is consumed: leading blanks and a sign, then digits;
    // whatever else stands before the separator is ignored.
    bool number(char separator, std::uint32_t& out) {
        std::size_t end = m_at;
        while (end < m_body.size() && m_body[end] != static_cast<std::uint8_t>(separator)) ++end;
        if (end >= m_body.size()) return false;
        std::size_t p = m_at;
        while (p < end && std::isspace(m_body[p]) != 0) ++p;
        bool negative = false;
        if (p < end && (m_body[p] == '+' || m_body[p] == '-')) negative = m_body[p++] == '-';
        std::uint64_t v = 0;
        bool digits = false;
        while (p < end && std::isdigit(m_body[p]) != 0) {
            v = v * 10 + (m_body[p++] - '0');
            digits = true;
            if (v > 0xFFFFFFFFULL) return false;
        }
        if (!digits) return false;
        out = static_cast<std::uint32_t>(negative ? (0x100000000ULL - v) & 0xFFFFFFFFULL : v);
        m_at = end + 1;
        return true;
    }
    std::size_t left() const { return m_body.size() - m_at; }

  private:
    const std::vector<std::uint8_t>& m_body;
    std::size_t m_at = 0;
};

}  // namespace

SpoofingData::SpoofingData() { setName("rvs/X1"); }

void SpoofingData::setValue(std::vector<std::uint8_t>& body) {
    m_data.reset();
    Text t(body);
    Data d;
    std::uint32_t count = 0;
    if (!t.take(',') || !t.number(',', d.leading) || !t.number(',', d.status) || !t.number(',', count)) return;
    // Each entry takes at least seven characters ("{0,0,0}"): a larger count than the text can
    // hold is refused before room is made for it.
    if (count > t.left() / 7) return;
    d.entries.resize(count);
    if (count != 0 && !t.take('{')) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto& e = d.entries[i];
        if (!t.take('{') || !t.number(',', e.frequency) || !t.number(',', e.band) || !t.number('}', e.status)) return;
        if (i + 1 < count && !t.take(',')) return;
    }
    if (count != 0 && (!t.take('}') || !t.take(','))) return;
    if (!t.take('@')) return;
    m_data = std::move(d);
}

void SpoofingData::getRapidJsonValue(TDocument& doc, TValue& value) {
    value.SetObject();
    if (!m_data) return;
    auto& a = doc.GetAllocator();
    value.AddMember("status", TValue(m_data->status), a);
    TValue list(rapidjson::kArrayType);
    for (const auto& e : m_data->entries) {
        TValue item(rapidjson::kObjectType);
        item.AddMember("frequency", TValue(e.frequency), a);
        item.AddMember("band", TValue(e.band), a);
        item.AddMember("status", TValue(e.status), a);
        list.PushBack(item, a);
    }
    value.AddMember("interference", list, a);
    invalidateCache();
}
