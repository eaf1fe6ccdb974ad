/*
 * Decodes a message body in two stages: BasicMessage::setValue walks the bytes and hands each
 * parameter its own slice, and getRapidJsonValue later converts the stored slices into members of
 * one JSON object. A numeric type code, looked up from its text, decides element size and
 * conversion throughout. Parameters have to be complete and added before a body is decoded,
 * because a variable-length one gets the bytes that the fixed ones leave over. The command side is
 * separate and uses only names, ports and the period.
 */
#include "BasicMessage.h"

#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "AdvancedBasicMessage/basic_message_param_consts.h"
#include "TolkLineCheck.h"
#include "logger/log.h"

namespace {

// The position in this table is the type code, shared with kTypeSizes, the switch statements and
// isArray(). Codes 0 to 8 are single values, 9 is zero-terminated text, 10 is raw bytes and 11 to
// 19 are arrays, so inserting an entry in the middle would shift the meaning of those after it.
const char* const kTypeTexts[] = {"a1",  "i1",  "i2",  "i4",  "u1",  "u2",  "u4",  "f4",  "f8",  "str",
                                  "raw", "[a1", "[i1", "[u1", "[i2", "[u2", "[i4", "[u4", "[f4", "[f8"};
const int kTypeSizes[] = {1, 1, 2, 4, 1, 2, 4, 4, 8, 1, 1, 1, 1, 1, 2, 2, 4, 4, 4, 8};

// Reads n bytes, at most four, with the lowest byte first, whatever the byte order of the host.
// The bytes 0x34 0x12 give 0x12 after the first step and 0x1234 after the second.
std::uint32_t le(const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// memcpy reinterprets the bits without breaking the aliasing rules, which a pointer cast would do.
float asFloat(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double asDouble(const std::uint8_t* p) {
    double d;
    basic_message_param_consts::make_double_from_bytes(d, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
    return d;
}

// JSON has no NaN, so it becomes null. The largest double printed with %f takes about 317
// characters, which fits the buffer.
void setNumberOrNull(TValue& v, double d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%f", d);
    if (std::strstr(buf, "nan") != nullptr) {
        v.SetNull();
    } else {
        v.SetDouble(d);
    }
}

}  // namespace

// ---- BasicMessageParam ----

void BasicMessageParam::setType(const std::string& text) {
    for (int code = 0; code < 20; ++code) {
        if (text == kTypeTexts[code]) {
            m_type = code;
            // Single values always start with length 1, while text, raw and array types keep the
            // length they had. A length meant to differ therefore has to be set after the type.
            if (code <= 8) {
                m_length = 1;
            }
            return;
        }
    }
    zek::log::error(ZEK_LOG_LOC, "Type unknown {}", text);
    // An unknown type counts as one byte, since getTypeSize() falls back to 1, and its conversion
    // to JSON later returns false.
    m_type = -1;
    m_length = 1;
}

int BasicMessageParam::getTypeSize() const {
    // Text (code 9) has no fixed element size because it ends at a zero byte, so it takes the same
    // fallback as an invalid code.
    if (m_type < 0 || m_type > 19 || m_type == 9) {
        zek::log::error(ZEK_LOG_LOC, "Unhandled parameter type: {}", m_type);
        return 1;
    }
    return kTypeSizes[m_type];
}

// For a variable-length parameter this is the size of the last slice stored, which is 0 until a
// body has arrived.
int BasicMessageParam::getBytesLength() const {
    if (variable_length()) {
        return static_cast<int>(m_last_value.size());
    }
    return getTypeSize() * m_length;
}

int BasicMessageParam::getLength() const {
    if (!variable_length()) {
        return m_length;
    }
    const int size = getTypeSize();
    // Raw bytes are shown as one hex string, so they count as a single element however many there
    // are.
    if (m_type == 10) {
        return size;
    }
    // Six bytes of a two-byte type are 3 elements; five bytes don't divide evenly and give 0 with
    // a warning.
    if (m_last_value.size() % static_cast<std::size_t>(size) != 0) {
        zek::log::warn(ZEK_LOG_LOC, "Parameter value does not fit the requested size {}", size);
        return 0;
    }
    const int count = static_cast<int>(m_last_value.size()) / size;
    zek::log::debug(ZEK_LOG_LOC, "l_result = m_last_value.size() / l_result : {}", count);
    return count;
}

void BasicMessageParam::dump() {
    zek::log::trace(ZEK_LOG_LOC, "  Name: {}, Type: {}, Merge: {}", name(), m_type, m_merge);
}

// Returns false only for an unknown type code. A number whose slice has the wrong size comes out
// as 0, whereas text and raw data without bytes leave the value as it was passed in.
bool BasicMessageParam::getRapidJsonLastValue(TDocument& doc, TValue& value) {
    const auto& b = m_last_value;
    const std::size_t n = b.size();
    auto& alloc = doc.GetAllocator();
    switch (m_type) {
    case 0:
        if (n != 1) {
            zek::log::error(ZEK_LOG_LOC, "No last value stored for BasicMessageParam: {}", name());
        } else {
            value.SetString(reinterpret_cast<const char*>(b.data()), 1, alloc);
        }
        return true;
    case 1:
    case 4: value.SetUint(n == 1 ? b[0] : 0U); return true;
    case 2:
    case 5: value.SetUint(n == 2 ? le(b.data(), 2) : 0U); return true;
    case 3: value.SetInt(n == 4 ? static_cast<std::int32_t>(le(b.data(), 4)) : 0); return true;
    case 6: value.SetUint(n == 4 ? le(b.data(), 4) : 0U); return true;
    case 7: value.SetDouble(n == 4 ? static_cast<double>(asFloat(le(b.data(), 4))) : 0.0); return true;
    case 8: value.SetDouble(n == 8 ? asDouble(b.data()) : 0.0); return true;
    case 9:
    case 11:
        if (n != 0) {
            value.SetString(reinterpret_cast<const char*>(b.data()), static_cast<rapidjson::SizeType>(n), alloc);
        }
        return true;
    case 10:
        if (n != 0) {
            static const char* hex = "0123456789abcdef";
            std::string text;
            text.reserve(n * 2);
            // Two lower-case digits per byte, high half first, so 0x0a becomes "0a".
            for (std::uint8_t c : b) {
                text += hex[c >> 4];
                text += hex[c & 15];
            }
            value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), alloc);
        }
        return true;
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19: {
        const std::size_t size = static_cast<std::size_t>(kTypeSizes[m_type]);
        value.SetArray();
        value.Reserve(static_cast<rapidjson::SizeType>(n / size), alloc);
        // The bound leaves out an incomplete element at the end: seven bytes of a two-byte type
        // give three elements.
        for (std::size_t at = 0; at + size <= n; at += size) {
            TValue e;
            // Eight-byte elements don't fit the 32-bit result of le(), so raw is unused for them
            // and asDouble() reads the bytes directly.
            const std::uint32_t raw = size == 8 ? 0U : le(&b[at], static_cast<int>(size));
            switch (m_type) {
            // le() returns an unsigned number, and the narrowing cast brings back the sign: the
            // byte 0xff is 255 in raw and -1 here.
            case 12: e.SetInt(static_cast<std::int8_t>(raw)); break;
            case 13: e.SetUint(raw); break;
            case 14: e.SetInt(static_cast<std::int16_t>(raw)); break;
            case 15: e.SetUint(raw); break;
            case 16: e.SetInt(static_cast<std::int32_t>(raw)); break;
            case 17: e.SetUint(raw); break;
            case 18: setNumberOrNull(e, static_cast<double>(asFloat(raw))); break;
            default: setNumberOrNull(e, asDouble(&b[at])); break;
            }
            value.PushBack(e, alloc);
        }
        return true;
    }
    default:
        zek::log::error(ZEK_LOG_LOC, "Unhandled parameter type: {}", m_type);
        value.SetNull();
        return false;
    }
}

// Position -1 writes the whole value. With any other position a merging array gives just that
// element, so 10, 20, 30 at position 1 writes 20, and a position past the end writes null.
// Parameters that don't merge are written whole each time.
void BasicMessageParam::getRapidJsonValue(TDocument& doc, TValue& parent, int position) {
    TValue v;
    if (!getRapidJsonLastValue(doc, v)) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to get value for param)  type: {}, name: {}", m_type, name());
        return;
    }
    TValue member;
    if (position != -1 && m_merge) {
        if (v.IsArray()) {
            if (static_cast<rapidjson::SizeType>(position) < v.Size()) {
                member.Swap(v[static_cast<rapidjson::SizeType>(position)]);
            }
        } else {
            member.Swap(v);
        }
    } else {
        member.Swap(v);
    }
    if (!parent.IsObject()) {
        zek::log::warn(ZEK_LOG_LOC, "Parent is not object: setting to object");
        parent.SetObject();
    }
    const std::string& n = name();
    parent.AddMember(TValue(n.c_str(), static_cast<rapidjson::SizeType>(n.size()), doc.GetAllocator()), member,
                     doc.GetAllocator());
    zek::log::debug(ZEK_LOG_LOC, "param)  type: {}, name: {}, value: {}", m_type, n, "");
}

namespace basic_message_param_funcs {
std::shared_ptr<BasicMessageParam> makeParameter(const std::string& name, const std::string& typeText, bool merge,
                                                 int length) {
    // The type is set before the length because setType() resets the length of single values. A
    // negative length keeps what setType() left: 1 for single values and -1, meaning variable, for
    // the others.
    auto p = std::make_shared<BasicMessageParam>();
    p->setName(name);
    p->setType(typeText);
    p->setMerge(merge);
    if (length >= 0) {
        p->setLength(length);
    }
    return p;
}
}  // namespace basic_message_param_funcs

// ---- BasicMessage ----

bool BasicMessage::addParameter(std::shared_ptr<TBasicParam> p) {
    const bool result = TBasicObject::addParameter(p);
    auto mp = std::dynamic_pointer_cast<BasicMessageParam>(p);
    if (mp) {
        // The size is added up once, here, so type and length must be final by now. A u4 and a [u1
        // of length 3 make 7 known bytes.
        if (!mp->variable_length()) {
            m_known_size += mp->getBytesLength();
        }
        if (mp->getMerge()) {
            m_mergeable = true;
        }
    }
    return result;
}

std::vector<std::uint8_t> BasicMessage::extractArray(const std::shared_ptr<BasicMessageParam>& p,
                                                     std::vector<std::uint8_t>& body, unsigned& index) {
    // A variable-length parameter gets what the fixed ones don't need: a body of 20 bytes with 8
    // known leaves 12. This adds up for one such parameter per message.
    const long long wanted = p->variable_length() ? static_cast<long long>(body.size()) - m_known_size
                                                  : static_cast<long long>(p->getBytesLength());
    // The signed 64-bit arithmetic lets a body shorter than the known size come out negative and
    // fail this test. The index then stays where it was and the result is empty.
    if (wanted > 0 && static_cast<long long>(index) + wanted <= static_cast<long long>(body.size())) {
        std::vector<std::uint8_t> slice(body.begin() + index, body.begin() + index + wanted);
        index += static_cast<unsigned>(wanted);
        return slice;
    }
    return {};
}

void BasicMessage::setValue(std::vector<std::uint8_t>& body) {
    unsigned index = 0;
    for (const auto& param : m_parameters) {
        zek::log::trace(ZEK_LOG_LOC, " taking item at index {}", index);
        // The cast isn't checked at run time, so the entries in the list have to be
        // BasicMessageParam objects.
        auto p = std::static_pointer_cast<BasicMessageParam>(param);
        std::vector<std::uint8_t> slice;
        if (p && p->getType() == 9) {
            if (index >= body.size()) {
                zek::log::error(ZEK_LOG_LOC, "Index out of bounds! requested: {}, max:{}", index, body.size());
            } else {
                // Text runs up to a zero byte, which is skipped but not stored. If "AB" starts at
                // 4, end stops at 6 and the next parameter starts at 7. Without a zero the index
                // ends one past the body size, which the checks for later parameters reject.
                unsigned end = index;
                while (end < body.size() && body[end] != 0) {
                    ++end;
                }
                slice.assign(body.begin() + index, body.begin() + end);
                index = end + 1;
            }
        } else if (p) {
            slice = extractArray(p, body, index);
        }
        // Each parameter starts where the one before it stopped, so after an empty slice the rest
        // can't be placed; they keep their earlier values. A null parameter also lands here, which
        // keeps the call below from using a null pointer.
        if (slice.empty()) {
            zek::log::error(ZEK_LOG_LOC,
                            "Will not set empty last result, maybe this is the checksum? BasicMessageParam name is: {}",
                            param ? param->name() : std::string());
            break;
        }
        p->setLastValue(slice);
    }
    zek::log::trace(ZEK_LOG_LOC, "Last index: {} tot size: {}", index, body.size());
    validateCache();
}

void BasicMessage::getRapidJsonValue(TDocument& doc, TValue& value) { getRapidJsonValue(doc, value, -1); }

void BasicMessage::getRapidJsonValue(TDocument& doc, TValue& value, int position) {
    zek::log::trace(ZEK_LOG_LOC, "Message: {} has {} parameters", m_name, m_parameters.size());
    if (isCacheValid()) {
        for (const auto& param : m_parameters) {
            if (auto p = std::static_pointer_cast<BasicMessageParam>(param)) {
                p->getRapidJsonValue(doc, value, position);
            }
        }
        return;
    }
    zek::log::debug(ZEK_LOG_LOC, "Message cache invalid, maybe not received: {}", m_name);
    // Only a request for the whole message is turned into null. With a position, the value is left
    // alone so that members already in it survive.
    if (position < 0) {
        zek::log::trace(ZEK_LOG_LOC, "The json value has been set to NULL! ");
        value.SetNull();
    }
}

// The first merging array decides how many positions there are to step through; -1 means the
// message can't be split up by position.
int BasicMessage::mergeableLength() {
    if (!isMergeable()) {
        return -1;
    }
    for (const auto& param : m_parameters) {
        auto p = std::static_pointer_cast<BasicMessageParam>(param);
        if (p && p->getMerge() && p->isArray()) {
            return p->getLength();
        }
    }
    return -1;
}

std::string BasicMessage::outCommand(const std::string& objectName, const std::string& portPath) {
    return "out," + portPath + "," + objectName + "\r\n";
}

std::vector<std::string> BasicMessage::getTOLKString(ECommandType command, const std::string& objectName,
                                                     const std::string& value, const std::string& requestBody,
                                                     std::string&, std::string& errorText, std::string,
                                                     const std::string& portPath, const std::string&) {
    zek::log::debug(ZEK_LOG_LOC, " command: {}, BM: {}, body {}, opt: {}", static_cast<int>(command), objectName,
                    requestBody, portPath);
    std::vector<std::string> lines;
    switch (command) {
    case ectDm: lines.push_back("dm," + portPath + "," + objectName + "\r\n"); break;
    case ectEm: {
        // The enable command uses the message's own period, written with six decimals, so 1
        // becomes 1.000000. The set command builds the same kind of line but takes the period text
        // from its value argument.
        char period[64];
        std::snprintf(period, sizeof period, "%f", static_cast<double>(getPeriod()));
        lines.push_back("em," + portPath + "," + objectName + ":" + period + "\r\n");
        break;
    }
    case ectOut: lines.push_back(outCommand(objectName, portPath)); break;
    case ectSet: lines.push_back("em," + portPath + "," + objectName + ":" + value + "\r\n"); break;
    default:
        if (static_cast<int>(command) > 13) {
            zek::log::error(ZEK_LOG_LOC, "Unhandled command: {} : {}", static_cast<int>(command), requestBody);
        }
        break;
    }
    zek::calder::tolk::checkLines(lines, errorText, objectName);
    // Counted after the check, so that the number matches the lines that are returned.
    m_responseCounter = static_cast<int>(lines.size());
    return lines;
}

bool BasicMessage::setTimeout(const float& seconds) {
    // Five seconds are added to the requested time, and fractions of a millisecond are cut off:
    // 1.5 gives 6500 ms, stored as 6,500,000 microseconds.
    const float ms = std::trunc((seconds + 5.0F) * 1000.0F);
    m_timeout = boost::posix_time::microseconds(static_cast<long long>(ms) * 1000);
    zek::log::trace(ZEK_LOG_LOC, "{}:new timeout {}", m_name, static_cast<long long>(ms));
    return true;
}

// The text is read as hexadecimal with or without the 0x prefix, so "10" is 16 and "0x1F" is 31.
// Reading stops at the first character that isn't a hex digit, only the low 32 bits are kept, and
// text without digits gives 0. The result is always true.
bool BasicMessage::setFlags(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    unsigned long v = 0;
    if (at != std::string::npos) {
        if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0) {
            at += 2;
        }
        for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
            const char c = text[at];
            const unsigned d = c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
            v = (v << 4 | d) & 0xffffffffUL;
        }
    }
    m_flags = static_cast<unsigned>(v);
    return true;
}

bool BasicMessage::setPhase(const std::string& text) {
    // Converting into a local first means that a failed conversion leaves the stored phase
    // unchanged; setCount does the same.
    float f = 0;
    std::string why;
    if (!zek::calder::convert::toFloat(text, f, &why)) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} with '{}'", why, __LINE__, text);
        return false;
    }
    m_phase = f;
    return true;
}

bool BasicMessage::setCount(const std::string& text) {
    int n = 0;
    std::string why;
    if (!zek::calder::convert::toInt(text, n, &why)) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} with '{}'", why, __LINE__, text);
        return false;
    }
    m_count = n;
    return true;
}

void BasicMessage::dump() {
    zek::log::trace(ZEK_LOG_LOC, "Name: {}", m_name);
    for (std::size_t i = 0; i < m_parameters.size(); ++i) {
        zek::log::trace(ZEK_LOG_LOC, "        param {}", i);
        if (m_parameters[i]) {
            m_parameters[i]->dump();
        }
    }
}
