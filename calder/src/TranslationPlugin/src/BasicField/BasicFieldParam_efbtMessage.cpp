// The message, message-list and list-array parameters.
#include <list>
#include <sstream>

#include <boost/lexical_cast.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/regex.hpp>
#include <cjson/cJSON.h>

#include "BasicFieldParamTypes.h"
#include "BasicMessage/BasicMessage.h"
#include "TemplateManager/TemplateManager.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;
namespace ptree = boost::property_tree;

namespace {
// Passing the allocator makes rapidjson copy the characters into the document, so the value stays
// valid after the caller's local string is gone. The explicit size keeps the call from scanning
// for a terminator.
void msgString(TDocument& doc, TValue& value, const std::string& text) {
    value.SetString(text.c_str(), static_cast<rapidjson::SizeType>(text.size()), doc.GetAllocator());
}
TValue msgKey(TDocument& doc, const std::string& name) {
    return TValue(name.c_str(), static_cast<rapidjson::SizeType>(name.size()), doc.GetAllocator());
}
}  // namespace

// ---- Message ----
void BasicFieldParam_efbtMessage::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    // Quotes are removed wherever they stand, not only at the ends, so a reply of two bare quotes
    // counts as empty and gives null.
    std::string t = reply;
    std::erase(t, '"');
    if (t.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Unable to translate from empty string to non string {}", name());
        value.SetNull();
        return;
    }
    msgString(doc, value, t);
}

void BasicFieldParam_efbtMessage::getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item) {
    if (item == nullptr) {
        zek::log::warn(ZEK_LOG_LOC, "value is null");
        value.SetNull();
        return;
    }
    // Stays null unless the item holds a string, so a number or an object in the reply ends up as
    // null and not as an error.
    TValue v;
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        msgString(doc, v, item->valuestring);
    }
    // Without a JSON type the text itself becomes the result. With one, it is added under name(),
    // so a parameter called "msg" holding "abc" gives {"msg":"abc"}.
    if (m_jsonType.empty()) {
        value.Swap(v);
        return;
    }
    // SetObject would drop the members already there, so an existing object is kept and only gains
    // one more.
    if (!value.IsObject()) {
        value.SetObject();
    }
    value.AddMember(msgKey(doc, name()), v, doc.GetAllocator());
}

// A single message has no command form here: the call logs, returns false and leaves the output
// string untouched.
bool BasicFieldParam_efbtMessage::toTOLK(const std::string&, std::string&) {
    zek::log::error(ZEK_LOG_LOC, "Unhandled basic field param type: {}", getType());
    return false;
}

// ---- list of messages ----
std::string BasicFieldParam_efbtArrayMessage::tolkTokensToJson(std::vector<std::string>& tokens) {
    try {
        ptree::ptree top;
        // Five tokens make one message: name, period, phase, count and flags. Ten tokens run with
        // i at 0 and 5. The bound on i + 4 keeps the last read inside the vector, and an
        // incomplete group at the end is dropped.
        for (std::size_t i = 0; i + 4 < tokens.size(); i += 5) {
            ptree::ptree child;
            child.push_back({"period", ptree::ptree(tokens[i + 1])});
            child.push_back({"phase", ptree::ptree(tokens[i + 2])});
            child.push_back({"count", ptree::ptree(tokens[i + 3])});
            child.push_back({"flags", ptree::ptree(tokens[i + 4])});
            // add_child appends even when the name is already present, so a message listed twice
            // stays two entries.
            top.add_child(ptree::ptree::path_type(tokens[i], '.'), child);
        }
        std::ostringstream out;
        ptree::write_json(out, top, true);
        return out.str();
    } catch (const std::exception&) {
        // Failure is reported as an empty string, as there is no separate status for the caller.
        return {};
    }
}

// Appends the text of each top-level entry, so ["a","b"] adds a and b. Objects work as well, with
// their keys ignored, and a nested container adds an empty string because its node has no data of
// its own.
bool BasicFieldParam_efbtArrayMessage::jsonToVector(const std::string& json, std::vector<std::string>& texts) {
    try {
        // The property tree's reader recurses per level.
        if (zek::jsonTooDeep(json))
            return false;
        ptree::ptree tree;
        std::istringstream in(json);
        ptree::read_json(in, tree);
        // Results are gathered here first, so the caller's vector is unchanged when parsing
        // throws.
        std::vector<std::string> found;
        for (const auto& entry : tree) {
            found.push_back(entry.second.data());
        }
        texts.insert(texts.end(), found.begin(), found.end());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The result is the name of a message template, not the list itself. The reply is cut into tokens,
// turned into JSON, read back as BasicMessage objects and then compared with the known templates.
void BasicFieldParam_efbtArrayMessage::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = reply;
    std::erase(t, '"');
    if (t.empty()) {
        value.SetNull();
        return;
    }
    tolkArrayPreprocess(t);
    std::vector<std::string> tokens;
    tolkStringTokenize(t, tokens);
    // One token is taken to mean that no messages are set. This test has to come before the group
    // check, where 1 % 5 would turn it into null.
    if (tokens.size() == 1) {
        msgString(doc, value, cst::MESSAGE_NAME_NONE);
        return;
    }
    // Ten tokens are two messages and go on; seven can't be split into groups of five and give
    // null. Zero tokens pass, but still end as null further down.
    if (tokens.size() % 5 != 0) {
        value.SetNull();
        return;
    }
    const std::string json = tolkTokensToJson(tokens);
    if (!validateJson(json, false)) {
        value.SetNull();
        return;
    }
    std::vector<std::shared_ptr<BasicMessage>> messages;
    try {
        ptree::ptree tree;
        std::istringstream in(json);
        ptree::read_json(in, tree);
        for (const auto& [id, options] : tree) {
            auto message = std::make_shared<BasicMessage>();
            message->setName(zek::calder::text::trim(id));
            for (const auto& [option, text] : options) {
                // Text that setPhase or setCount can't convert leaves that field at its initial 0,
                // and the message still takes part in the template search.
                if (option == cst::PROPR_FLAGS) {
                    message->setFlags(text.data());
                } else if (option == cst::PROPR_PERIOD) {
                    message->setPeriod(text.data());
                } else if (option == cst::PROPR_PHASE) {
                    message->setPhase(text.data());
                } else if (option == cst::PROPR_COUNT) {
                    message->setCount(text.data());
                }
            }
            messages.push_back(message);
        }
    } catch (const std::exception&) {
        value.SetNull();
        return;
    }
    if (messages.empty()) {
        value.SetNull();
        return;
    }
    std::shared_ptr<Template> found;
    // Both the return value and the pointer have to be good before found is used; any other
    // outcome is shown as user defined.
    if (TemplateManager::getInstance().searchMessageTemplate(messages, found) && found) {
        msgString(doc, value, found->getName(false));
    } else {
        msgString(doc, value, cst::MESSAGE_NAME_USER_DEFINED);
    }
}

void BasicFieldParam_efbtArrayMessage::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }

bool BasicFieldParam_efbtArrayMessage::toTOLK(const std::string& in, std::string& out) {
    return arrayMessageToTolk(in, out);
}

// ---- list of records ----
void BasicFieldParam_efbtArrayList::getRapidJsonValue(TDocument& doc, TValue& value, const std::string& reply) {
    std::string t = reply;
    std::erase(t, '"');
    if (t.empty()) {
        value.SetNull();
        return;
    }
    // The number of child parameters picks the format: one child means named entries in braces,
    // three or more mean flat records found by a pattern.
    const auto& kids = children();
    if (kids.size() == 1) {
        if (t.size() < 2) {
            zek::log::warn(ZEK_LOG_LOC, "List {} reply too short for a list: {}", name(), t);
            value.SetNull();
            return;
        }
        t = t.substr(1, t.size() - 2);
        value.SetArray();
        // For {a={1,2},b={3,4}} the outer braces are gone by now, and splitting at the closing
        // brace gives "a={1,2" and ",b={3,4". The leading comma is dropped and the brace put back,
        // so the child gets {1,2} under name a and {3,4} under b.
        for (auto piece : zek::calder::text::split(t, "}")) {
            if (!piece.empty() && piece.front() == ',') {
                piece.erase(0, 1);
            }
            if (piece.empty()) {
                continue;
            }
            // A piece without an equals sign serves as both the name and the child text.
            const auto eq = piece.find('=');
            const std::string n = eq == std::string::npos ? piece : piece.substr(0, eq);
            const std::string childText = (eq == std::string::npos ? piece : piece.substr(eq + 1)) + "}";
            TValue entry(rapidjson::kObjectType);
            TValue nameValue;
            msgString(doc, nameValue, n);
            entry.AddMember("name", nameValue, doc.GetAllocator());
            TValue childValue;
            if (kids.front()) {
                kids.front()->getRapidJsonValue(doc, childValue, childText);
            }
            entry.AddMember(msgKey(doc, kids.front() ? kids.front()->name() : std::string()), childValue,
                            doc.GetAllocator());
            value.PushBack(entry, doc.GetAllocator());
        }
        return;
    }
    if (kids.size() < 3 || !kids[0] || !kids[1] || !kids[2]) {
        zek::log::warn(ZEK_LOG_LOC, "List {} needs three parameters for its records, has {}", name(), kids.size());
        value.SetNull();
        return;
    }
    // Built once, on first use. It finds records anywhere in the text and skips what lies between
    // them, so {rec.log,120,5000} yields "rec.log", "120" and "5000".
    static const boost::regex record("\\s*(\\w+.\\w+),\\s*(\\d+),\\s*(\\d+)");
    value.SetArray();
    for (boost::sregex_iterator it(t.begin(), t.end(), record), end; it != end; ++it) {
        TValue entry(rapidjson::kObjectType);
        TValue id;
        msgString(doc, id, (*it)[1].str());
        entry.AddMember(msgKey(doc, kids[0]->name()), id, doc.GetAllocator());
        // Stays null when the digits can't be converted; the key is added regardless, so each
        // record has the same three members.
        TValue number;
        int n = 0;
        if (zek::calder::convert::toInt((*it)[2].str(), n)) {
            number.SetInt(n);
        }
        entry.AddMember(msgKey(doc, kids[1]->name()), number, doc.GetAllocator());
        TValue when;
        std::string time;
        // A time that can't be converted costs only its own member, which stays null, and the loop
        // carries on with the next record.
        try {
            timeToJSON((*it)[3].str(), time);
            msgString(doc, when, time);
        } catch (const std::exception&) {
            zek::log::warn(ZEK_LOG_LOC, "List {}: no time in '{}'", name(), (*it)[3].str());
        }
        entry.AddMember(msgKey(doc, kids[2]->name()), when, doc.GetAllocator());
        value.PushBack(entry, doc.GetAllocator());
    }
}

void BasicFieldParam_efbtArrayList::getRapidJsonValue(TDocument&, TValue& value, cJSON*) { value.SetNull(); }

bool BasicFieldParam_efbtArrayList::toTOLK(const std::string& in, std::string& out) {
    std::string copy = in;
    return listToTolk(copy, out);
}
