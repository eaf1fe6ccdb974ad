/*
 * Turns the text bodies of the DL, RP and TX messages into JSON arrays. Each setValue hands the
 * body to the base class, empties its block list, and has getBlocksWithParameters cut the text
 * into one field list per brace block. Blocks with too few fields are skipped; the rest have their
 * code letters translated through the tables and are stored. getRapidJsonValue later renders the
 * stored blocks through renderBlocks, which calls back into the decoder's getDLBlockJsonValue, so
 * the JSON reflects the last body given to setValue.
 */
#include "AdvancedBasicMessage/RvsTextMessages.h"

#include "AdvancedBasicMessage/ByteReader.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <unordered_map>

using advanced_message::addText;

namespace rvs_message_types {

namespace {

using Table = std::unordered_map<std::string, std::string>;

// A code the table lacks comes back unchanged, so an unknown letter still shows in the output
// instead of turning into an empty text.
std::string lookUp(const Table& table, const std::string& code) {
    const auto found = table.find(code);
    return found == table.end() ? code : found->second;
}

// Boost's split with one separator and no compression: every field is kept.
std::vector<std::string> split(const std::string& text, char separator) {
    // "a,,b" gives "a", "" and "b", and an empty text gives one empty field. The result is
    // therefore never empty, and n separators give n + 1 fields.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        // What follows the last separator is a field too, even when it is empty;
        // getBlocksWithParameters relies on this when it drops the field after a trailing comma.
        if (at == std::string::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

}  // namespace

// Codes are case-sensitive: "A" is a serial port, "a" an MVP link. All three decoders use this
// table, so an edit changes DL, RP and TX alike.
std::string getDataLinkId(const std::string& code) {
    // The list also paired "K" with "UDP Server A" after "UDP A"; the first pair holds.
    static const Table table{
        {"A", "Serial A"},         {"B", "Serial B"},         {"C", "Serial C"},         {"D", "Serial D"},
        {"K", "UDP A"},            {"E", "TCP A"},            {"F", "TCP B"},            {"G", "TCP C"},
        {"H", "TCP D"},            {"I", "TCP E"},            {"V", "TCP F"},            {"W", "TCP G"},
        {"X", "TCP H"},            {"Y", "TCP I"},            {"Z", "TCP J"},            {"J", "TCP Client A"},
        {"L", "BT Serial A"},      {"M", "Modem A"},          {"N", "Farsel Serial A"},  {"O", "Farsel Client A"},
        {"P", "Farsel Service A"}, {"Q", "Farsel Service B"}, {"R", "Farsel Service C"}, {"S", "Farsel Service D"},
        {"T", "Farsel Service E"}, {"U", "USB A"},            {"a", "MVP A"},            {"b", "MVP B"},
        {"c", "MVP C"},            {"d", "MVP D"},            {"f", "MVP F"},            {"g", "MVP G"},
        {"h", "MVP H"},            {"i", "BLE Streaming Protocol"}, {"l", "L-Band"},     {"n", "Ntrip Client A"},
        {"z", "QZSS L6 Demodulator"}};
    return lookUp(table, code);
}

std::string getDataLinkDecoderId(const std::string& code) {
    static const Table table{{"C", "CMR"},      {"J", "ZEK"},       {"N", "NCT"},      {"R", "RTCM 2.x"},
                             {"T", "RTCM 3.x"}, {"X", "Detecting"}, {"Y", "Encrypted"}};
    return lookUp(table, code);
}

// The decoder tables can't be merged, because the same letter differs between messages: "R" is
// "RTCM 2.x" in DL but "RTCM (Messages 16, 36)" here, and "N" is "NCT" here but "RTCM (Message
// 4091t)" in TX.
std::string getReferenceStatoionDecoderId(const std::string& code) {
    static const Table table{{"A", "RTCM (Messages 23, 24)"}, {"C", "CMR"}, {"J", "ZEK"}, {"N", "NCT"},
                             {"R", "RTCM (Messages 16, 36)"}, {"T", "RTCM 3.x"}};
    return lookUp(table, code);
}

std::string getTextMessageDecoderId(const std::string& code) {
    static const Table table{{"A", "RTCM (Messages 23, 24)"}, {"C", "CMR"}, {"J", "ZEK"},
                             {"N", "RTCM (Message 4091t)"},   {"R", "RTCM (Messages 16, 36)"}, {"T", "RTCM 3.x"}};
    return lookUp(table, code);
}

// As lexical_cast<std::uint32_t>: an optional sign, then decimal digits and nothing else.
bool toUnsigned(const std::string& text, std::uint32_t& out) {
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    // Refuses an empty text as well as a sign with nothing after it.
    if (p == text.size()) return false;
    // 64 bits leave room for one digit more than 32 bits can hold, so the range check inside the
    // loop sees the true value before anything wraps.
    std::uint64_t v = 0;
    for (; p < text.size(); ++p) {
        // The cast matters: isdigit is undefined for negative values, which a plain char above 127
        // can be.
        if (std::isdigit(static_cast<unsigned char>(text[p])) == 0) return false;
        v = v * 10 + static_cast<unsigned>(text[p] - '0');
        // Checked after each digit, so a long digit string can't overflow v either. 4294967295
        // passes and 4294967296 is refused.
        if (v > 0xFFFFFFFFULL) return false;
    }
    // A minus sign wraps modulo 2^32: "-1" becomes 4294967295. The mask is what brings "-0" back
    // to 0 instead of 2^32. out is written only on success.
    out = static_cast<std::uint32_t>(negative ? (0x100000000ULL - v) & 0xFFFFFFFFULL : v);
    return true;
}

// The count is the third comma-separated field before the first brace: "x,0,2,{...}" splits into
// "x", "0", "2" and "", giving 2. A missing brace, fewer than three fields or a field that is no
// number gives 0, which callers treat as no blocks.
std::int32_t getBlockCount(const std::string& text) {
    const std::size_t brace = text.find('{');
    if (brace == std::string::npos) return 0;
    const auto fields = split(text.substr(0, brace), ',');
    if (fields.size() < 3) return 0;
    std::uint32_t v = 0;
    if (!toUnsigned(fields[2], v)) return 0;
    return static_cast<std::int32_t>(v);
}

// Cuts each {...} into its fields, keeping commas inside double quotes. For {A,J,"x,y",5} the
// split at quotes gives A,J, then x,y then ,5 and the result is the four fields "A", "J", "x,y"
// and "5". The announced count is an upper limit: a text with fewer blocks simply yields fewer.
std::vector<std::vector<std::string>> getBlocksWithParameters(const std::string& text) {
    std::vector<std::vector<std::string>> result;
    const std::int32_t count = getBlockCount(text);
    if (count == 0) return result;
    std::size_t search = 0;
    std::int32_t read = 0;
    for (;;) {
        const std::size_t open = text.find('{', search);
        if (open == std::string::npos) break;
        const std::size_t close = text.find('}', open);
        // A block without its closing brace is dropped, and the blocks read before it are kept.
        if (close == std::string::npos) break;
        search = close;
        const auto pieces = split(text.substr(open + 1, close - open - 1), '"');
        std::vector<std::string> params;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const std::string& piece = pieces[i];
            // Splitting at quotes alternates outside and inside, starting outside, so odd pieces
            // are quoted texts and are taken whole.
            if (i % 2 == 1) {
                params.push_back(piece);
                continue;
            }
            auto fields = split(piece, ',');
            // A comma touching a quote only separates the quoted text from its neighbour, so the
            // empty field it creates is removed on either side. A lone "," between two quoted
            // texts thus adds nothing, while ",," adds one empty field.
            if (!piece.empty() && piece.back() == ',') fields.pop_back();
            if (!piece.empty() && piece.front() == ',' && !fields.empty()) fields.erase(fields.begin());
            // An empty piece, as before a quote that opens the block, still adds one empty field:
            // {"a",b} gives "", "a" and "b". The field indexes used by the decoders count it.
            params.insert(params.end(), fields.begin(), fields.end());
        }
        result.push_back(std::move(params));
        // Blocks beyond the announced count are left unread.
        if (++read == count) break;
    }
    return result;
}

}  // namespace rvs_message_types

namespace {


// The array of a decoder's blocks, each rendered by the decoder's own block renderer.
template <class Decoder, class Block>
void renderBlocks(Decoder& decoder, TDocument& doc, TValue& value, const std::vector<Block>& blocks) {
    // Set before the loop, so a decoder without blocks renders as an empty array, not as null.
    value.SetArray();
    for (const auto& b : blocks) {
        TValue item;
        decoder.getDLBlockJsonValue(doc, item, b);
        // PushBack moves the item into the array, which is why a fresh item is made on every pass.
        value.PushBack(item, doc.GetAllocator());
    }
}

std::vector<std::vector<std::string>> blocksOf(const std::vector<std::uint8_t>& body) {
    return rvs_message_types::getBlocksWithParameters(std::string(body.begin(), body.end()));
}

// As lexical_cast<double>, then truncated and clamped to 32 unsigned bits (NaN 0).
bool toQuality(const std::string& text, std::uint32_t& out) {
    // From here on text.back() and lower[0] can rely on at least one character.
    if (text.empty()) return false;
    const char last = text.back();
    // An exponent or sign without digits after it, such as "1e", is refused up front instead of
    // being left to the stream.
    if (last == 'e' || last == 'E' || last == '+' || last == '-') return false;
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The special words are compared without their sign and in lower case, so "-INF" and
    // "+Infinity" are both recognised; the sign is read again from lower[0].
    std::string word = lower;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.erase(0, 1);
    double d = 0;
    if (word == "inf" || word == "infinity") {
        d = lower[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else if (word == "nan" || (word.size() >= 5 && word.compare(0, 4, "nan(") == 0 && word.back() == ')')) {
        // Accepts "nan" and the form with parentheses, such as "nan(1)"; both end up as 0 below.
        d = std::numeric_limits<double>::quiet_NaN();
    } else {
        // Lets only the characters of a decimal number reach the stream, so a hexadecimal text
        // such as "0x1A" fails at the x.
        for (char c : word) {
            if (std::isdigit(static_cast<unsigned char>(c)) == 0 && c != '.' && c != 'e' && c != '+' && c != '-') {
                return false;
            }
        }
        std::istringstream in(text);
        // The classic locale fixes the point as decimal separator, whatever global locale the host
        // program has set.
        in.imbue(std::locale::classic());
        in >> d;
        // The whole text must be consumed: "1.5.2" stops before ".2" and is refused. So is
        // "1e999", whose overflow sets the fail bit, whereas the word "inf" is clamped below.
        if (in.fail() || in.peek() != std::char_traits<char>::eof()) return false;
    }
    // The range is settled before the cast, because converting a double outside the target's range
    // is undefined. "97.8" gives 97, "-3" gives 0 and "1e10" gives 4294967295.
    if (std::isnan(d) || d <= 0) {
        out = 0;
    } else if (d >= 4294967296.0) {
        out = 0xFFFFFFFFU;
    } else {
        out = static_cast<std::uint32_t>(d);
    }
    return true;
}

}  // namespace

DataLinkMessage::DataLinkMessage() { setName("rvs/DL"); }

void DataLinkMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    // Cleared before parsing, so a body without usable blocks leaves an empty list and not the
    // blocks of the previous message.
    m_blocks.clear();
    for (const auto& p : blocksOf(body)) {
        // Eight fields are required, although the highest index read is 6.
        if (p.size() < 8) continue;
        DLBlock b;
        b.dataLinkIdentifier = rvs_message_types::getDataLinkId(p[0]);
        b.decoderIdentifier = rvs_message_types::getDataLinkDecoderId(p[1]);
        b.referenceStation = p[2];
        // One field that fails to convert drops the whole block; the values already written to b
        // go with it, and the loop carries on with the next block.
        if (!rvs_message_types::toUnsigned(p[3], b.elapsedTime) ||
            !rvs_message_types::toUnsigned(p[4], b.receivedMsg) ||
            !rvs_message_types::toUnsigned(p[5], b.corruptedMsg) || !toQuality(p[6], b.quality)) {
            continue;
        }
        m_blocks.push_back(std::move(b));
    }
}

void DataLinkMessage::getRapidJsonValue(TDocument& doc, TValue& value) { renderBlocks(*this, doc, value, m_blocks); }

void DataLinkMessage::getDLBlockJsonValue(TDocument& doc, TValue& value, const DLBlock& b) {
    auto& a = doc.GetAllocator();
    value.SetObject();
    addText(doc, value, "dataLinkIdentifier", b.dataLinkIdentifier);
    addText(doc, value, "decoderIdentifier", b.decoderIdentifier);
    addText(doc, value, "referenceStation", b.referenceStation);
    // The four counters are written as JSON numbers, while the fields before them go out as text.
    value.AddMember("elapsedTime", TValue(b.elapsedTime), a);
    value.AddMember("receivedMsg", TValue(b.receivedMsg), a);
    value.AddMember("corruptedMsg", TValue(b.corruptedMsg), a);
    value.AddMember("quality", TValue(b.quality), a);
}

RefStationMessage::RefStationMessage() { setName("rvs/RP"); }

void RefStationMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    m_blocks.clear();
    for (const auto& p : blocksOf(body)) {
        // Indexes 0 to 11 must exist. Field 4 is passed over, so from there on the field index
        // runs one ahead of the member position.
        if (p.size() < 12) continue;
        // Fields 12 to 15 may be missing and then become empty texts, so the block is kept and its
        // JSON still has all members.
        const auto optional = [&](std::size_t i) { return i < p.size() ? p[i] : std::string(); };
        // The values are matched to DLBlock's members by position alone. All fifteen are strings,
        // so reordering the struct would still compile but would put texts under the wrong names.
        m_blocks.push_back({p[0], p[1], p[2], p[3], p[5], p[6], p[7], p[8],
                            rvs_message_types::getReferenceStatoionDecoderId(p[9]),
                            rvs_message_types::getDataLinkId(p[10]), p[11], optional(12), optional(13), optional(14),
                            optional(15)});
    }
}

void RefStationMessage::getRapidJsonValue(TDocument& doc, TValue& value) { renderBlocks(*this, doc, value, m_blocks); }

void RefStationMessage::getDLBlockJsonValue(TDocument& doc, TValue& value, const DLBlock& b) {
    value.SetObject();
    // Pairs each JSON name with a pointer into b, which is valid for the length of this call. The
    // order of this list is the order of the members in the output.
    const std::pair<const char*, const std::string*> members[] = {
        {"geodeticId", &b.geodeticId},
        {"latitude", &b.latitude},
        {"longitude", &b.longitude},
        {"altitude", &b.altitude},
        {"antennaHeight", &b.antennaHeight},
        {"offsetAntennaENvalidator", &b.offsetAntennaENvalidator},
        {"offsetAntennaN", &b.offsetAntennaN},
        {"offsetAntennaE", &b.offsetAntennaE},
        {"decoderId", &b.decoderId},
        {"dataLinkId", &b.dataLinkId},
        {"RefStationId", &b.RefStationId},
        {"antennaId", &b.antennaId},
        {"receiverType", &b.receiverType},
        {"fwVersion", &b.fwVersion},
        {"PhyRefStationID", &b.PhyRefStationID}};
    for (const auto& [name, text] : members) addText(doc, value, name, *text);
}

TextMessage::TextMessage() { setName("rvs/TX"); }

void TextMessage::setValue(std::vector<std::uint8_t>& body) {
    BasicMessage::setValue(body);
    m_blocks.clear();
    for (const auto& p : blocksOf(body)) {
        if (p.size() < 6) continue;
        // Filled by position as in RP, with the codes translated first, so the comparison below
        // works on the translated texts.
        DLBlock b{p[0], p[1], p[2], rvs_message_types::getTextMessageDecoderId(p[3]),
                  rvs_message_types::getDataLinkId(p[4]), p[5]};
        // A block equal in all six fields to an earlier one of the same body is left out, and the
        // first one keeps its place. The list was cleared above, so repeats across messages are
        // not detected.
        bool seen = false;
        for (const auto& earlier : m_blocks) seen = seen || earlier == b;
        if (!seen) m_blocks.push_back(std::move(b));
    }
}

void TextMessage::getRapidJsonValue(TDocument& doc, TValue& value) { renderBlocks(*this, doc, value, m_blocks); }

void TextMessage::getDLBlockJsonValue(TDocument& doc, TValue& value, const DLBlock& b) {
    value.SetObject();
    addText(doc, value, "date", b.date);
    addText(doc, value, "utc", b.utc);
    addText(doc, value, "stringvalue", b.stringvalue);
    addText(doc, value, "decoderId", b.decoderId);
    addText(doc, value, "datalinkId", b.datalinkId);
    addText(doc, value, "refstationId", b.refstationId);
}
