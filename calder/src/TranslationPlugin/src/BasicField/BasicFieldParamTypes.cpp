#include "BasicFieldParamTypes.h"

#include <cmath>
#include <functional>
#include <limits>

#include <cjson/cJSON.h>

#include "TolkLineCheck.h"
#include "cTOLK_Parse.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;
using namespace zek::calder::text;

namespace {

std::string unquoted(const std::string& reply) {
    std::string t = reply;
    std::erase(t, '"');
    return t;
}

// A request's JSON string as a TOLK quoted text: its JSON escapes undone, so that a backslash
// reaches the receiver as one, and quoted as the receiver keeps it and a read gives it back
// (quoteText). Anything that is not a JSON string goes on as it is.
bool stringToTolk(const std::string& in, std::string& out) {
    if (in.size() < 2 || in.front() != '"') {
        out += in;
        return true;
    }
    cJSON* parsed = zek::parseCJson(in);
    if (parsed == nullptr || !cJSON_IsString(parsed) || parsed->valuestring == nullptr) {
        cJSON_Delete(parsed);
        out += in;
        return true;
    }
    out += '"' + zek::calder::tolk::quoteText(parsed->valuestring) + '"';
    cJSON_Delete(parsed);
    return true;
}

// A text as the receiver printed it: the quotes around it, when it has them, dropped and the
// escapes of quoteText undone.
std::string textReply(const std::string& reply) {
    const bool wrapped =
        reply.size() >= 2 && reply.front() == '"' && reply.back() == '"' &&
        zek::calder::tolk::quoteText(zek::calder::tolk::unquoteText(reply.substr(1, reply.size() - 2))) ==
            reply.substr(1, reply.size() - 2);
    return zek::calder::tolk::unquoteText(wrapped ? reply.substr(1, reply.size() - 2) : reply);
}

const char* itemText(const cJSON* item) {
    return item != nullptr && cJSON_IsString(item) ? item->valuestring : nullptr;
}

// Appends a member; a value that is not an object becomes one first, so a child with a JSON type
// given a null value (as the generic array gives it) renders as an object of its own member.
void addMember(TDocument& doc, TValue& object, const std::string& name, TValue& value) {
    if (!object.IsObject()) {
        object.SetObject();
    }
    object.AddMember(TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), doc.GetAllocator()), value,
                     doc.GetAllocator());
}

void setString(TDocument& doc, TValue& value, const std::string& text) {
    value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
}

// Numbers of an item: its member, by the JSON type, keeps the number or becomes a 32-bit integer.
void numberItem(BasicFieldParam& p, TDocument& doc, TValue& value, cJSON* item, bool integer) {
    const char* text = itemText(item);
    if (text == nullptr || *text == '\0') {
        value.SetNull();
        return;
    }
    std::string s = text;
    std::erase(s, '+');
    TValue parsed;
    parseInto(doc, parsed, s);
    const std::string jsonType = p.getJsonType();
    if (jsonType.empty()) {
        value.Swap(parsed);
        return;
    }
    std::string memberName;
    if (jsonType == cst::JSON_TYPE_IGNORE) {
        memberName = p.name();
    } else if (jsonType == cst::JSON_TYPE_VALUE) {
        memberName = item->string != nullptr ? item->string : "";
    }
    TValue memberValue;
    if (p.isRadix()) {
        if (parsed.IsString()) {
            memberValue.CopyFrom(parsed, doc.GetAllocator());
        } else {
            setString(doc, memberValue, s);
        }
    } else if (!integer) {
        memberValue.Swap(parsed);
    } else if (parsed.IsInt()) {
        memberValue.SetInt(parsed.GetInt());
    } else if (parsed.IsNumber() && !parsed.IsInt64() && !parsed.IsUint64()) {
        // A double that holds a whole 32-bit number keeps it.
        const double d = parsed.GetDouble();
        if (std::trunc(d) == d && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) {
            memberValue.SetInt(static_cast<int>(d));
        }
    }
    addMember(doc, value, memberName, memberValue);
}

void numberReply(BasicFieldParam& p, TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = unquoted(reply);
    if (t.empty()) {
        value.SetNull();
        return;
    }
    if (p.isRadix()) {
        setString(doc, value, t);
        return;
    }
    std::erase(t, '+');
    parseInto(doc, value, t);
}

void stringItem(BasicFieldParam& p, TDocument& doc, TValue& value, cJSON* item) {
    if (item == nullptr) {
        value.SetNull();
        return;
    }
    const char* text = itemText(item);
    TValue v;
    if (text != nullptr) {
        setString(doc, v, text);
    }
    if (p.getJsonType().empty()) {
        value.Swap(v);
        return;
    }
    addMember(doc, value, p.name(), v);
}

// The six passes that quote a nested TOLK list for cTOLK_Parse.
void quoteNested(std::string& t) {
    BasicFieldParam::tolkArrayPreprocess(t);
    replaceAll(t, "}\"", "}");
    replaceAll(t, "\"{", "{");
}

struct TolkTree {
    explicit TolkTree(const std::string& text) : node(cTOLK_Parse(text.c_str())) {}
    ~TolkTree() { cJSON_Delete(node); }
    TolkTree(const TolkTree&) = delete;
    TolkTree& operator=(const TolkTree&) = delete;
    cJSON* node;
};

void splitArray(TDocument& doc, TValue& value, const std::string& reply, const std::function<void(const std::string&, TValue&)>& one) {
    std::string t = reply;
    eraseAll(t, "\"");
    eraseAll(t, "{");
    eraseAll(t, "}");
    value.SetArray();
    for (auto& element : split(t, ",")) {
        if (auto at = element.rfind('='); at != std::string::npos) {
            element.erase(0, at + 1);
        }
        TValue v;
        one(element, v);
        value.PushBack(v, doc.GetAllocator());
    }
}

}  // namespace

// ---- Boolean ----
void BasicFieldParam_efbtBoolean::getRapidJsonValue(TDocument&, TValue& value, const std::string& reply) {
    const std::string t = unquoted(reply);
    if (t.empty()) {
        value.SetNull();
    } else {
        value.SetBool(t == m_true);
    }
}
void BasicFieldParam_efbtBoolean::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool BasicFieldParam_efbtBoolean::toTOLK(const std::string& in, std::string& out) { return booleanToTolk(in, out); }

// ---- Integer, Float ----
void BasicFieldParam_efbtInteger::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    numberReply(*this, doc, value, reply);
}
void BasicFieldParam_efbtInteger::getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) {
    numberItem(*this, doc, value, item, true);
}
bool BasicFieldParam_efbtInteger::toTOLK(const std::string& in, std::string& out) { return scalarToTolk(in, out); }

void BasicFieldParam_efbtFloat::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    numberReply(*this, doc, value, reply);
}
void BasicFieldParam_efbtFloat::getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) {
    numberItem(*this, doc, value, item, false);
}
bool BasicFieldParam_efbtFloat::toTOLK(const std::string& in, std::string& out) { return scalarToTolk(in, out); }

// ---- String, QString ----
void BasicFieldParam_efbtString::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    setString(doc, value, textReply(reply));
}
void BasicFieldParam_efbtString::getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) {
    stringItem(*this, doc, value, item);
}
bool BasicFieldParam_efbtString::toTOLK(const std::string& in, std::string& out) {
    return stringToTolk(in, out);
}

void BasicFieldParam_efbtQString::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    setString(doc, value, textReply(reply));
}
void BasicFieldParam_efbtQString::getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) {
    stringItem(*this, doc, value, item);
}
bool BasicFieldParam_efbtQString::toTOLK(const std::string& in, std::string& out) {
    return stringToTolk(in, out);
}

// ---- Date, Time ----
void BasicFieldParam_efbtDate::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = unquoted(reply);
    if (t.empty()) {
        value.SetNull();
        return;
    }
    std::string out;
    dateToJSON(t, out);
    setString(doc, value, out);
}
void BasicFieldParam_efbtDate::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool BasicFieldParam_efbtDate::toTOLK(const std::string& in, std::string& out) { return scalarToTolk(in, out); }

void BasicFieldParam_efbtTime::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    const std::string t = unquoted(reply);
    if (t.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to translate from empty string to non string {}", name());
        value.SetNull();
        return;
    }
    std::string out;
    try {
        timeToJSON(t, out);
    } catch (const std::exception& e) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to read a time from '{}' for {}: {}", t, name(), e.what());
        value.SetNull();
        return;
    }
    setString(doc, value, out);
}
void BasicFieldParam_efbtTime::getRapidJsonValue(TDocument&, TValue& value, cJSON* item) {
    if (item != nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Unhandled basic field parameter: {}", getType());
    } else {
        zek::log::warn(ZEK_LOG_LOC, "value is null");
    }
    value.SetNull();
}
bool BasicFieldParam_efbtTime::toTOLK(const std::string& in, std::string& out) {
    zek::log::trace(ZEK_LOG_LOC, "Tranlate to TOLK: {}:{}, param: {}", name(), getType(), in);
    return scalarToTolk(in, out);
}

// ---- arrays of scalars ----
void BasicFieldParam_efbtArrayBoolean::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    splitArray(doc, value, reply, [this](const std::string& e, TValue& v) { v.SetBool(e == m_true); });
}
void BasicFieldParam_efbtArrayBoolean::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool BasicFieldParam_efbtArrayBoolean::toTOLK(const std::string& in, std::string& out) {
    return arrayBooleanToTolk(in, out);
}

namespace {
// Integer and float lists render alike: each element one JSON value, plus signs dropped.
void numberArray(TDocument& doc, TValue& value, const std::string& reply) {
    splitArray(doc, value, reply, [&doc](const std::string& e, TValue& v) {
        std::string s = e;
        std::erase(s, '+');
        parseInto(doc, v, s);
    });
}
}  // namespace

void BasicFieldParam_efbtArrayInteger::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    numberArray(doc, value, reply);
}
void BasicFieldParam_efbtArrayInteger::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool BasicFieldParam_efbtArrayInteger::toTOLK(const std::string& in, std::string& out) {
    return arrayNumericToTolk(in, out);
}

void BasicFieldParam_efbtArrayFloat::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    numberArray(doc, value, reply);
}
void BasicFieldParam_efbtArrayFloat::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool BasicFieldParam_efbtArrayFloat::toTOLK(const std::string& in, std::string& out) {
    return arrayNumericToTolk(in, out);
}

void BasicFieldParam_efbtArrayString::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = unquoted(reply);
    if (t.empty()) {
        value.SetNull();
        return;
    }
    tolkArrayPreprocess(t);
    replaceAll(t, "{", "[");
    replaceAll(t, "}", "]");
    parseInto(doc, value, t);
}
void BasicFieldParam_efbtArrayString::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool BasicFieldParam_efbtArrayString::toTOLK(const std::string&, std::string&) { return false; }

// ---- generic array ----
void BasicFieldParam_efbtArray::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = unquoted(reply);
    if (t.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to translate from empty string to non string {}", name());
        value.SetNull();
        return;
    }
    quoteNested(t);
    TolkTree tree(t);
    value.SetArray();
    if (tree.node == nullptr || tree.node->child == nullptr) {
        return;
    }
    const auto& kids = children();
    if (kids.empty() || !kids.front()) {
        zek::log::warn(ZEK_LOG_LOC, "Array {} has no element parameter: its reply is not rendered", name());
        value.SetNull();
        return;
    }
    for (cJSON* item = tree.node->child; item != nullptr; item = item->next) {
        TValue v;
        kids.front()->getRapidJsonValue(doc, v, item);
        value.PushBack(v, doc.GetAllocator());
    }
}
void BasicFieldParam_efbtArray::getRapidJsonValue(TDocument&, TValue& value, cJSON* item) {
    if (item != nullptr) {
        zek::log::error(ZEK_LOG_LOC, "Unhandled basic field parameter: {}", getType());
    } else {
        zek::log::warn(ZEK_LOG_LOC, "value is null");
    }
    value.SetNull();
}
bool BasicFieldParam_efbtArray::toTOLK(const std::string&, std::string&) {
    zek::log::error(ZEK_LOG_LOC, "Unhandled basic field param type: {}", getType());
    return false;
}

// ---- List ----
void BasicFieldParam_efbtList::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = unquoted(reply);
    if (t.empty()) {
        value.SetNull();
        return;
    }
    tolkArrayPreprocess(t);
    const auto texts = listToJSON(t);
    const auto& kids = children();
    if (texts.size() != kids.size()) {
        value.SetNull();
        return;
    }
    value.SetObject();
    for (std::size_t i = 0; i < kids.size(); ++i) {
        TValue v;
        if (kids[i]) {
            kids[i]->getRapidJsonValue(doc, v, texts[i]);
        }
        const std::string n = kids[i] ? kids[i]->name() : std::string();
        value.AddMember(TValue(n.c_str(), static_cast<rapidjson::SizeType>(n.size()), doc.GetAllocator()), v,
                        doc.GetAllocator());
    }
}
void BasicFieldParam_efbtList::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }
bool BasicFieldParam_efbtList::toTOLK(const std::string& in, std::string& out) {
    std::string copy = in;
    return listToTolk(copy, out);
}

// ---- Object ----
void BasicFieldParam_efbtObject::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = unquoted(reply);
    if (t.empty()) {
        value.SetNull();
        return;
    }
    quoteNested(t);
    TolkTree tree(t);
    TValue v;
    getRapidJsonValue(doc, v, tree.node);
    value.Swap(v);
}

void BasicFieldParam_efbtObject::getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) {
    if (item == nullptr) {
        value.SetNull();
        return;
    }
    TValue work;
    if (value.IsObject()) {
        work.CopyFrom(value, doc.GetAllocator());
    } else {
        work.SetObject();
    }
    const auto fill = [&](TValue& target) {
        cJSON* child = item->child;
        for (const auto& kid : children()) {
            if (child == nullptr) {
                break;
            }
            if (kid) {
                kid->getRapidJsonValue(doc, target, child);
            }
            child = child->next;
        }
    };
    if (m_hasKey != cst::BF_VAL_TRUE) {
        fill(work);
    } else if (m_jsonType == cst::JSON_TYPE_VALUE) {
        TValue key;
        setString(doc, key, item->string != nullptr ? item->string : "");
        addMember(doc, work, name(), key);
        fill(work);
    } else {
        TValue inner(rapidjson::kObjectType);
        fill(inner);
        std::string memberName;
        if (m_jsonType == cst::JSON_TYPE_IGNORE) {
            memberName = name();
        } else if (m_jsonType == cst::JSON_TYPE_KEY && item->string != nullptr) {
            memberName = item->string;
        }
        addMember(doc, work, memberName, inner);
    }
    value.Swap(work);
}
bool BasicFieldParam_efbtObject::toTOLK(const std::string&, std::string&) { return false; }

std::shared_ptr<BasicFieldParam> makeBasicFieldParam(BasicFieldParam::EBasicFieldType type) {
    switch (type) {
    case BasicFieldParam::efbtBoolean: return std::make_shared<BasicFieldParam_efbtBoolean>();
    case BasicFieldParam::efbtInteger: return std::make_shared<BasicFieldParam_efbtInteger>();
    case BasicFieldParam::efbtFloat: return std::make_shared<BasicFieldParam_efbtFloat>();
    case BasicFieldParam::efbtMessage: return std::make_shared<BasicFieldParam_efbtMessage>();
    case BasicFieldParam::efbtQString: return std::make_shared<BasicFieldParam_efbtQString>();
    case BasicFieldParam::efbtArrayBoolean: return std::make_shared<BasicFieldParam_efbtArrayBoolean>();
    case BasicFieldParam::efbtArrayInteger: return std::make_shared<BasicFieldParam_efbtArrayInteger>();
    case BasicFieldParam::efbtArrayFloat: return std::make_shared<BasicFieldParam_efbtArrayFloat>();
    case BasicFieldParam::efbtArrayMessage: return std::make_shared<BasicFieldParam_efbtArrayMessage>();
    case BasicFieldParam::efbtArrayString: return std::make_shared<BasicFieldParam_efbtArrayString>();
    case BasicFieldParam::efbtList: return std::make_shared<BasicFieldParam_efbtList>();
    case BasicFieldParam::efbtArrayList: return std::make_shared<BasicFieldParam_efbtArrayList>();
    case BasicFieldParam::efbtDate: return std::make_shared<BasicFieldParam_efbtDate>();
    case BasicFieldParam::efbtTime: return std::make_shared<BasicFieldParam_efbtTime>();
    case BasicFieldParam::efbtArray: return std::make_shared<BasicFieldParam_efbtArray>();
    case BasicFieldParam::efbtObject: return std::make_shared<BasicFieldParam_efbtObject>();
    default: return std::make_shared<BasicFieldParam_efbtString>();
    }
}
