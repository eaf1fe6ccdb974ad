/*
 * Turns requests for one radio modem setting into command texts, and the stored answer back into
 * JSON. A request enters at getTOLKString, which works on the first parameter, has toTOLK
 * translate the payload of a set, and leaves it to genSetCommand or genGetCommand to word the
 * command for the modem model. On the way back setValue stores the answer in that same parameter,
 * and getRapidJsonValue renders it by the parameter's type, going down into child parameters for
 * objects and arrays.
 */
#include "BasicModem/BasicModem.h"

#include <cstdlib>
#include <sstream>

#include <boost/lexical_cast.hpp>

#include "TolkLineCheck.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"
#include "utils/radio.h"

namespace cst = zek::calder::constants;
using namespace zek::calder::text;

namespace {

// Base 10: blanks, a sign, digits up to the first other character; 0 without digits.
long decimal(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

// Copies the bytes into the document's allocator, so text may be a temporary. The explicit size
// keeps a zero byte inside the text from cutting it short.
void modemString(TDocument& doc, TValue& value, const std::string& text) {
    value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
}

// AddMember moves value into the object and leaves the caller's TValue null, so it cannot be read
// after this call. The object must already have been made one with SetObject. The name is copied,
// as callers pass temporaries.
void modemMember(TDocument& doc, TValue& object, const std::string& name, TValue& value) {
    object.AddMember(TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), doc.GetAllocator()), value,
                     doc.GetAllocator());
}

// A null child leaves out untouched; callers pass a fresh TValue, so such a member comes out as
// JSON null.
void renderChild(TDocument& doc, const std::shared_ptr<TBasicParam>& child, TValue& out, const std::string& text) {
    if (child) {
        child->getRapidJsonValue(doc, out, text);
    }
}

// The row form of a radio answer: the first two parameters read the first row's fields, each
// later one (at n) the whole row n - 1; none when the answer is shorter.
const std::string* rowPiece(const std::vector<std::string>& rows, const std::vector<std::string>& fields,
                            std::size_t i) {
    // The returned pointer points into the caller's vectors and is good only as long as they live
    // unchanged.
    if (i < 2) {
        return i < fields.size() ? &fields[i] : nullptr;
    }
    // Two parameters share row 0, so from the third on the row index runs one behind: for
    // 1,2;3,4;5,6 parameter 2 gets rows[1], which is 3,4, and parameter 3 gets 5,6.
    return i - 1 < rows.size() ? &rows[i - 1] : nullptr;
}

}  // namespace

// ---- BasicModemParam ----

bool BasicModemParam::toTOLK(const std::string& in, std::string& out) {
    // The input is const, while the erasing here and in listToTolk edits in place, hence the copy.
    // Results are appended to out, not assigned, which lets listToTolk gather several children in
    // one string.
    std::string copy = in;
    std::erase(copy, '\t');
    zek::log::trace(ZEK_LOG_LOC, "Translate to TOLK: {}:{}, param: {}", name(), getType(), copy);
    switch (m_type) {
    case efbtBoolean: return booleanToTolk(copy, out);
    case efbtInteger:
    case efbtFloat:
    case efbtString:
    case efbtQString:
    case efbtDate:
    case efbtTime:
        // A radix value goes out as text, with just its quotes and tabs taken off: "1F" becomes
        // 1F. It bypasses scalarToTolk and so cannot fail.
        if (m_radix) {
            std::erase(copy, '"');
            out += copy;
            return true;
        }
        return scalarToTolk(copy, out);
    case efbtArrayBoolean: return arrayBooleanToTolk(copy, out);
    case efbtArrayInteger:
    case efbtArrayFloat: return arrayNumericToTolk(copy, out);
    case efbtArrayMessage: return arrayMessageToTolk(copy, out);
    case efbtList:
    case efbtArrayList: return listToTolk(copy, out);
    // False makes getTOLKString report a wrong payload and send no line.
    default: zek::log::error(ZEK_LOG_LOC, "Unhandled basic modem type: {}", getType()); return false;
    }
}

// Flattens a list or object of plain values into comma-separated values: {"a":1,"b":2} becomes
// a:1,b:2 and then 1,2. Names are dropped without being compared with those of the children, so
// the order in the payload decides which child translates which value. The value argument is
// changed on the way.
bool BasicModemParam::listToTolk(std::string& value, std::string& out) {
    for (const char* s : {"{", "}", "\"", " "}) {
        eraseAll(value, s);
    }
    const auto items = split(value, ",");
    const auto& kids = children();
    // Fewer values than children are accepted and leave the trailing children out. More are
    // refused, since kids[i] below would run past the end.
    if (items.empty() || items.size() > kids.size()) {
        zek::log::error(ZEK_LOG_LOC, "Values and parameters count mismatch! Expected size {}, but {} in result",
                        kids.size(), items.size());
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto colon = items[i].rfind(':');
        std::string text = colon == std::string::npos ? items[i] : items[i].substr(colon + 1);
        std::erase(text, ' ');
        // A null child writes nothing, but its comma still goes out, so the values after it keep
        // their positions.
        if (kids[i]) {
            kids[i]->toTOLK(text, out);
        }
        if (i + 1 < items.size()) {
            out += ",";
        }
    }
    return true;
}

// Renders one radio answer by type. Bars part the elements, semicolons the rows and commas the
// fields; efbtArray and efbtObject cut the text at their own level and hand the pieces to
// children, whose own getRapidJsonValue goes on from there. For efbtNone and the numeric arrays
// value stays as the caller passed it.
void BasicModemParam::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    if (m_type == efbtNone) {
        return;
    }
    std::string work = reply;
    // Only whole line ends go here. Bars must survive until the type is known, because the array
    // types split on them.
    eraseAll(work, "\r\n");
    // Strings are dealt with before the check for an empty answer, so an empty string renders as
    // "" and not as null.
    if (m_type == efbtString || m_type == efbtQString) {
        eraseAll(work, "|");
        eraseAll(work, "\r");
        // Every h goes, not just a closing one: 1Fh becomes 1F and stays text.
        if (m_radix) {
            eraseAll(work, "h");
        }
        modemString(doc, value, work);
        return;
    }
    if (reply.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to translate from empty string to non string value");
        value.SetNull();
        return;
    }
    const auto& kids = children();
    switch (m_type) {
    case efbtInteger:
    case efbtFloat: {
        eraseAll(work, "|");
        eraseAll(work, "\r");
        // An h marks a hexadecimal answer, which JSON cannot hold, so it is rewritten in decimal
        // first: 1Fh loses its h, reads as 31 and goes on as the text 31.
        if (const auto h = work.rfind('h'); h != std::string::npos) {
            std::string rest = work;
            rest.erase(h, 1);
            std::istringstream in(rest);
            std::uint32_t n = 0;
            in >> std::hex >> n;
            // A text without hex digits, or a number beyond 32 bits, sets the stream's fail state
            // and gives 0.
            work = std::to_string(in.fail() ? 0U : n);
        }
        // The text is parsed as JSON, so the answer and not the declared type decides the kind of
        // number: 5 stays an integer, 5.5 becomes a double.
        TDocument parsed;
        platform::parseJson(parsed, work);
        if (parsed.HasParseError()) {
            zek::log::warn(ZEK_LOG_LOC, "Unable to parse number: {}", work);
            value.SetNull();
        } else {
            // A deep copy into the target's allocator is needed, because parsed and its memory end
            // with this block.
            value.CopyFrom(parsed, doc.GetAllocator());
        }
        return;
    }
    case efbtArrayInteger:
    case efbtArrayFloat: return;
    case efbtArrayString: {
        const auto pieces = split(work, "|");
        value.SetObject();
        // The children set the shape: each gets a member, missing pieces become empty strings and
        // surplus pieces are dropped. Two children and the single piece x give x and "".
        for (std::size_t i = 0; i < kids.size(); ++i) {
            std::string piece = i < pieces.size() ? pieces[i] : std::string();
            eraseAll(piece, "|");
            eraseAll(piece, "\r");
            TValue v;
            modemString(doc, v, piece);
            modemMember(doc, value, kids[i] ? kids[i]->name() : std::string(), v);
        }
        return;
    }
    case efbtArray: {
        const auto pieces = split(work, "|");
        value.SetArray();
        // The loop below calls kids.front() unasked, which is undefined on an empty list. With a
        // single piece the loop does not run, so no element parameter is needed then.
        if (pieces.size() > 1 && (kids.empty() || !kids.front())) {
            zek::log::warn(ZEK_LOG_LOC, "Array {} has no element parameter: its reply is not rendered", name());
            value.SetNull();
            return;
        }
        // The last piece is not rendered: three pieces give two elements, a single piece gives an
        // empty array.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            TValue v;
            renderChild(doc, kids.front(), v, pieces[i]);
            value.PushBack(v, doc.GetAllocator());
        }
        return;
    }
    case efbtObject: {
        value.SetObject();
        // Without a semicolon the answer is one flat row and field i goes to child i. Children
        // beyond the last field still get a member, holding null, so the set of keys does not
        // depend on the length of the answer.
        if (work.find(';') == std::string::npos) {
            const auto fields = split(work, ",");
            for (std::size_t i = 0; i < kids.size(); ++i) {
                TValue v;
                if (i < fields.size()) {
                    renderChild(doc, kids[i], v, fields[i]);
                }
                modemMember(doc, value, kids[i] ? kids[i]->name() : std::string(), v);
            }
            return;
        }
        const auto rows = split(work, ";");
        // Only the first row is cut into fields; later rows go whole to one child each, which can
        // split them again by its own type.
        const auto fields = split(rows.front(), ",");
        for (std::size_t i = 0; i < kids.size(); ++i) {
            TValue v;
            const std::string* text = rowPiece(rows, fields, i);
            if (text != nullptr) {
                renderChild(doc, kids[i], v, *text);
            }
            modemMember(doc, value, kids[i] ? kids[i]->name() : std::string(), v);
        }
        return;
    }
    case efbtArrayList: {
        eraseAll(work, "|");
        eraseAll(work, "\r");
        value.SetObject();
        // When the conversion fails v stays null and the callers add the member all the same, so
        // one bad field does not cost the others.
        const auto readInt = [&](const std::string& text, TValue& v) {
            int n = 0;
            std::string why;
            if (zek::calder::convert::toInt(text, n, &why)) {
                v.SetInt(n);
            } else {
                zek::log::error(ZEK_LOG_LOC, "Exception: {} on {} with '{}'", why, __LINE__, text);
            }
        };
        if (work.find(';') == std::string::npos) {
            std::string rest = work;
            for (std::size_t i = 0; i < kids.size(); ++i) {
                TValue v;
                // The last child takes all that remains as a string, commas included: 1,2,a,b with
                // three children gives 1, 2 and the string a,b.
                if (i + 1 == kids.size()) {
                    modemString(doc, v, rest);
                } else {
                    const auto comma = rest.find(',');
                    readInt(comma == std::string::npos ? rest : rest.substr(0, comma), v);
                    if (comma != std::string::npos) {
                        rest.erase(0, comma + 1);
                    }
                }
                modemMember(doc, value, kids[i] ? kids[i]->name() : std::string(), v);
            }
            return;
        }
        const auto rows = split(work, ";");
        const auto fields = split(rows.front(), ",");
        for (std::size_t i = 0; i < kids.size(); ++i) {
            TValue v;
            const std::string* text = rowPiece(rows, fields, i);
            if (text == nullptr) {
                zek::log::warn(ZEK_LOG_LOC, "Radio answer for {} too short for {}", name(),
                               kids[i] ? kids[i]->name() : std::string());
            } else if (text->find(',') != std::string::npos) {
                // A row of several fields is kept as a string, a lone field is read as an integer:
                // 7,8;1,2;9 gives 7, 8, the string 1,2 and 9.
                modemString(doc, v, *text);
            } else {
                readInt(*text, v);
            }
            modemMember(doc, value, kids[i] ? kids[i]->name() : std::string(), v);
        }
        return;
    }
    default:
        zek::log::error(ZEK_LOG_LOC, "Unhandled basic modem type: {}", getType());
        value.SetNull();
        return;
    }
}

// ---- BasicModem ----

// The radio holds these, not the receiver: its settings stamp says nothing of them.
BasicModem::BasicModem()
    : modemModel(zek::getModemModel()), radioData(std::make_unique<RadioData>(modemModel)) {
    setFollowsReceiver(false);
}

// Takes over the generators, which may be null: genSetCommand then gives an empty text for Satel
// and Alinco, and genGetCommand just the end mark.
BasicModem::BasicModem(std::string model, std::unique_ptr<RadioData> radio)
    : modemModel(std::move(model)), radioData(std::move(radio)) {
    setFollowsReceiver(false);
}

std::string BasicModem::getValue() {
    const BasicFieldParam* p = firstParam();
    return p != nullptr ? p->getLastValue() : std::string();
}

// Keeps the answer as raw text; it is taken apart only when getRapidJsonValue asks for it. The
// value is stored before validateCache is called, so the cache is not declared valid over the old
// one.
void BasicModem::setValue(const std::string& value) {
    zek::log::debug(ZEK_LOG_LOC, "Updating basic object '{}' with value: {}", m_name, value);
    if (BasicFieldParam* p = firstParam()) {
        p->setLastValue(value);
    }
    validateCache();
}

// Renders the last stored value and sends nothing to the radio. JSON null stands both for a
// missing parameter and for a setting marked as not supported.
void BasicModem::getRapidJsonValue(TDocument& doc, TValue& value) {
    BasicFieldParam* p = firstParam();
    if (p == nullptr) {
        value.SetNull();
        return;
    }
    if (m_supported) {
        p->getRapidJsonValue(doc, value, p->lastValue());
    } else {
        zek::log::info(ZEK_LOG_LOC, "Basic Modem not supported: {}", m_name);
        value.SetNull();
    }
}

// Builds the text that asks for a setting; param must not be null. For Satel and Alinco the
// parameter's name is the command number in decimal digits, so the name "12" asks for id 12, while
// for Pavrin the name goes into the print line as it is. An unknown model gives an empty text.
std::string BasicModem::genGetCommand(std::shared_ptr<TBasicParam> param) const {
    if (vccommon::radio::isSatel(modemModel) || vccommon::radio::isAlinco(modemModel)) {
        const int id = static_cast<int>(decimal(param->name()));
        return (radioData ? radioData->generateCmd(id, radio::get, 0) : std::string()) + cst::EOC_STRING;
    }
    if (vccommon::radio::isPavrin(modemModel)) {
        return "print," + param->name() + cst::EOC_STRING;
    }
    zek::log::error(ZEK_LOG_LOC, "Incorrect type of radio modem for generate get command");
    return {};
}

// Builds the text that changes a setting from a value already translated by toTOLK; param must not
// be null. The end mark that genGetCommand appends is not added here. The id is worked out for
// every model, but the Pavrin line uses the name itself.
std::string BasicModem::genSetCommand(std::shared_ptr<TBasicParam> param, const std::string& value) const {
    const int id = static_cast<int>(decimal(param->name()));
    if (vccommon::radio::isSatel(modemModel)) {
        if (!radioData) {
            return {};
        }
        // This id takes text where the others take a number. The first and last characters, the
        // quotes of a quoted string, are cut off: "abc" in quotes gives abc, and anything shorter
        // than two characters gives an empty text.
        if (id == 43) {
            const std::string text = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
            return radioData->generateCmd(43, radio::set, text, "", "", "");
        }
        return radioData->generateCmd(id, radio::set, static_cast<int>(decimal(value)));
    }
    if (vccommon::radio::isPavrin(modemModel)) {
        return "set," + param->name() + "," + value;
    }
    if (vccommon::radio::isAlinco(modemModel)) {
        return radioData ? radioData->generateCmd(id, radio::set, static_cast<int>(decimal(value))) : std::string();
    }
    zek::log::error(ZEK_LOG_LOC, "Incorrect type of radio modem for generate set command");
    return {};
}

// Returns the command lines for one request, at most one here, or none with errorText set when the
// request is refused. Only the first parameter counts, and it is checked for null before the
// command builders use it.
std::vector<std::string> BasicModem::getTOLKString(ECommandType command, const std::string& objectName,
                                                   const std::string& value, const std::string& requestBody,
                                                   std::string&, std::string& errorText, std::string,
                                                   const std::string& portPath, const std::string&) {
    zek::log::trace(ZEK_LOG_LOC, " command: {}, BF: {}, param: {}, body: '{}', opt: {}", static_cast<int>(command),
                    objectName, value, requestBody, portPath);
    std::vector<std::string> lines;
    std::string line;
    if (m_parameters.empty()) {
        zek::log::error(ZEK_LOG_LOC, "No BasicFieldParam available!");
    } else if (!m_parameters.front()) {
        zek::log::error(ZEK_LOG_LOC, "Null BasicFieldParam!");
    } else {
        const auto& first = m_parameters.front();
        switch (command) {
        case ectList:
            line = first->name() + cst::EOC_STRING;
            lines.push_back(line);
            break;
        case ectPrint:
            if (getWriteOnly() == "True") {
                errorText = cst::WRITE_ONLY_PARAMETER;
                zek::log::warn(ZEK_LOG_LOC, "{} {} {}", errorText, 10, objectName);
            } else {
                lines.push_back(genGetCommand(first));
            }
            break;
        case ectSet: {
            // Comes before the read-only check, so a refused set also invalidates the cached
            // value.
            invalidateCache();
            if (getReadOnly() == "True") {
                errorText = cst::READ_ONLY_PARAMETER;
                zek::log::error(ZEK_LOG_LOC, "{} {} {}", errorText, 13, objectName);
                break;
            }
            std::string text;
            // The body is only tested for being empty; the text translated is value. toTOLK is not
            // called without a body.
            if (requestBody.empty() || !first->toTOLK(value, text)) {
                errorText = "Wrong payload";
            } else {
                line = genSetCommand(first, text);
            }
            // An error text already present when the method was entered also holds the line back.
            if (errorText.empty()) {
                lines.push_back(line);
            }
            break;
        }
        default:
            if (static_cast<int>(command) > 13) {
                zek::log::error(ZEK_LOG_LOC, "Unhandled command: {} '{}'", static_cast<int>(command), requestBody);
            }
            break;
        }
    }
    // The maker's radios are driven with TOLK lines; Satel and Alinco texts are the radio's own.
    if (!vccommon::radio::isSatel(modemModel) && !vccommon::radio::isAlinco(modemModel)) {
        zek::calder::tolk::checkLines(lines, errorText, objectName);
    }
    zek::log::trace(ZEK_LOG_LOC, "Returning tolk string: {}", line);
    // Counted after the check, so the number of expected responses matches the list as returned;
    // it is zero for a refused request.
    m_responseCounter = static_cast<int>(lines.size());
    return lines;
}
