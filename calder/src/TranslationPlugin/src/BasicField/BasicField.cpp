/*
 * Turns a command on one receiver setting into the TOLK lines to send, and answers reads of that
 * setting from the last reply. getTOLKString is the way in: it has buildLines choose a form by
 * command and by m_alt, passes the set command on to buildSet, then checks and counts the result.
 * A print line also records its path, which setValue needs when the reply arrives, so the two
 * calls belong in that order. Free Events take a separate path: their text lives in m_eventText
 * and is sent again when a command brings no value. Failure is reported through errorText, usually
 * with no lines returned.
 */
#include "BasicField.h"

#include <cstdio>
#include <list>

#include <cjson/cJSON.h>

#include "TemplateManager/TemplateManager.h"
#include "TolkLineCheck.h"
#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

namespace {

const char* const kWrongPayload = "Wrong payload";

// These alternatives are written with a leading slash in dm and em lines, and under /par/out/ when
// printed.
bool altIsPortLike(int alt) { return alt == 0 || alt == 3 || alt == 4; }

// Removes quotes anywhere in the text, not just an outer pair.
void stripQuotes(std::string& text) { std::erase(text, '"'); }

}  // namespace

// Null when there are no parameters, when the first pointer is empty, or when it is of another
// type, since dynamic_cast turns those last two into null as well. Callers test the result before
// using it.
BasicFieldParam* BasicField::firstParam() const {
    return m_parameters.empty() ? nullptr : dynamic_cast<BasicFieldParam*>(m_parameters.front().get());
}

void BasicField::setValue(const std::string& value) {
    // A Free Event's value is never the receiver's: it is the text as it was sent, kept whole.
    if (getRequest() == ectEvent) {
        m_eventText = value;
    } else if (BasicFieldParam* p = firstParam()) {
        // The reply is compared with the path of the last print line built, so the print has to be
        // built on this same object before its reply is stored here.
        p->setLastValue(zek::calder::tolk::withoutEcho(value, m_printedPath));
    }
    // Counterpart of the invalidateCache calls made when a set or lset is built: storing a value
    // ends the period in which the cached one is not to be used.
    validateCache();
}

std::string BasicField::getValue() {
    if (getRequest() == ectEvent) {
        return m_eventText;
    }
    const BasicFieldParam* p = firstParam();
    return p != nullptr ? p->getLastValue() : std::string();
}

// Text that does not parse as JSON comes back unchanged, so plain words work as well as quoted
// ones: "abc" in quotes gives abc, and a bare abc also gives abc.
std::string BasicField::eventText(const std::string& member) {
    cJSON* parsed = cJSON_ParseWithLength(member.data(), member.size());
    const bool text = parsed != nullptr && cJSON_IsString(parsed) && parsed->valuestring != nullptr;
    // The copy is made before cJSON_Delete because valuestring belongs to the parsed tree.
    // Deleting a null tree does nothing, so a failed parse needs no branch of its own.
    std::string out = text ? std::string(parsed->valuestring) : member;
    cJSON_Delete(parsed);
    return out;
}

std::string BasicField::getTOLKCommand() { return m_parameters.empty() || !m_parameters.front() ? std::string() : m_parameters.front()->name(); }

// Succeeds without storing for other request kinds and for an empty value. An empty value only
// makes buildLines send the kept text again, so there is nothing new to save.
bool BasicField::takeWritten(const std::string& value, std::string& errorText) {
    if (getRequest() != ectEvent || value.empty()) {
        return true;
    }
    // What is answered as stored is on the disk first.
    if (!TemplateManager::getInstance().storeFreeEvent(this, eventText(value))) {
        errorText = cst::UNSAVED_VALUE;
        return false;
    }
    return true;
}

void BasicField::dump() {
    for (const auto& p : m_parameters) {
        if (p) {
            p->dump();
        }
    }
}

// Writes null for a setting that is unsupported, not enabled, or has no usable first parameter.
// Otherwise the parameter renders its own last reply, except for a Free Event, whose text is
// written directly.
void BasicField::getRapidJsonValue(TDocument& doc, TValue& value) {
    BasicFieldParam* p = firstParam();
    if (p == nullptr || !m_supported || !m_rcvEnabled) {
        value.SetNull();
    } else if (getRequest() == ectEvent) {
        // Passing the allocator makes rapidjson copy the characters, so the document stays valid
        // when m_eventText changes later.
        value.SetString(m_eventText.c_str(), static_cast<rapidjson::SizeType>(m_eventText.size()),
                        doc.GetAllocator());
    } else {
        const auto type = p->getTypeEnum();
        const bool text = type == BasicFieldParam::efbtString || type == BasicFieldParam::efbtQString;
        // setLastValue keeps the quotes in the text form and drops them from the other, so string
        // types have to be rendered from the text form to show what was received.
        p->getRapidJsonValue(doc, value, text ? p->lastText() : p->lastValue());
    }
}

// The numbers follow the same order as the names in BasicFieldParam::typeFromEnumToString, so the
// two tables must change together. Array names carry only the opening bracket, as in "[Integer"
// for 8. Unknown text counts as 5, the number of String.
int BasicField::typeFromStringToEnum(const std::string& text) {
    static const std::pair<const char*, int> table[] = {
        {"Boolean", 1},  {"Integer", 2},  {"Float", 3},    {"Message", 4},  {"String", 5},  {"Date", 14},
        {"Time", 15},    {"List", 12},    {"[Boolean", 7}, {"[Integer", 8}, {"[Float", 9},  {"[Message", 10},
        {"[String", 11}, {"[List", 13},   {"QString", 6},  {"Qstring", 6},  {"Array", 16},  {"Object", 17}};
    for (const auto& [t, n] : table) {
        if (text == t) {
            return n;
        }
    }
    return 5;
}

// The request body only decides whether there is anything to convert; the text converted is value.
// The result goes to the parameter's toTOLK together with out, and false makes the callers report
// a wrong payload.
bool BasicField::jsonBodyToTOLK(const std::string& requestBody, const std::string& value,
                                const std::shared_ptr<TBasicParam>& parameter, std::string& out) {
    if (requestBody.empty() || m_parameters.empty() || !parameter) {
        return false;
    }
    return parameter->toTOLK(value, out);
}

// Adds the custom Free Events after a command's own lines, but only while the AutoSend setting
// reads exactly "true". A missing setting counts as off.
void BasicField::appendCustomEvents(std::vector<std::string>& lines) {
    const auto autoSend = TemplateManager::getInstance().findBasicField("Receiver/Events/AutoSend");
    if (!autoSend || autoSend->getValue() != "true") {
        return;
    }
    for (const char* key : {"Receiver/Events/_SIT", "Receiver/Events/_DSC", "Receiver/Events/_ANT",
                            "Receiver/Events/_ANH", "Receiver/Events/_DYM"}) {
        appendCustomFreeEvent(key, lines);
    }
}

void BasicField::appendCustomFreeEvent(const std::string& key, std::vector<std::string>& lines) {
    std::string scratch;
    for (auto& line : TemplateManager::getInstance().getTOLK(ectEvent, key, "", "", scratch)) {
        // Moving out of line is fine because the returned vector is a temporary that lives only as
        // long as this loop.
        lines.push_back(std::move(line));
    }
}

std::vector<std::string> BasicField::getTOLKString(ECommandType command, const std::string& objectName,
                                                   const std::string& value, const std::string& requestBody,
                                                   std::string& replyTag, std::string& errorText, std::string instance,
                                                   const std::string& portPath, const std::string& sessionId) {
    std::vector<std::string> lines =
        buildLines(command, objectName, value, requestBody, replyTag, errorText, instance, portPath, sessionId);
    zek::calder::tolk::checkLines(lines, errorText, objectName);
    // Counted after the check, so the number matches the lines handed back. When an alternative 3
    // set calls this method on itself for its dm line, the outer call overwrites the inner count.
    m_responseCounter = static_cast<int>(lines.size());
    return lines;
}

// Validates the parameter, then builds the lines for one command. An empty result does not always
// mean an error: em on alternative 0, or a command that has no case, returns no lines and leaves
// errorText as it was.
std::vector<std::string> BasicField::buildLines(ECommandType command, const std::string& objectName,
                                                const std::string& value, const std::string& requestBody,
                                                std::string& replyTag, std::string& errorText,
                                                const std::string& instance, const std::string& portPath,
                                                const std::string& sessionId) {
    std::vector<std::string> lines;
    BasicFieldParam* first = firstParam();
    // The cases below and buildSet use the first parameter without testing it again, so this check
    // has to stay ahead of the switch.
    if (m_parameters.empty() || !m_parameters.front() || first == nullptr) {
        errorText = "Parameter not available";
        return lines;
    }
    if (static_cast<int>(command) > 14) {
        errorText = cst::UNHANDLED_COMMAND;
        return lines;
    }
    const std::string& P = first->name();
    const auto& param = m_parameters.front();
    const bool qstring = first->getTypeEnum() == BasicFieldParam::efbtQString;
    // A QString keeps its quotes as part of the value; for other types they are only JSON syntax
    // and are removed.
    const auto quoteRule = [qstring](std::string& x) {
        if (!qstring) {
            stripQuotes(x);
        }
    };
    // Clearing the lines keeps a half-built command from reaching the receiver along with the
    // error.
    const auto fail = [&]() {
        errorText = kWrongPayload;
        lines.clear();
        return lines;
    };
    const std::string prefix = altIsPortLike(m_alt) ? "/" : "";

    switch (command) {
    case ectCreate:
        if (m_alt == 5) {
            std::string line = "create," + P;
            // The name and file are appended directly to P with no separator between. Without a
            // value the line creates P itself.
            if (!value.empty() && !first->fileToTolk(value, line)) {
                return fail();
            }
            lines.push_back(line + cst::EOC_STRING);
            appendCustomEvents(lines);
        } else {
            std::string line = "set," + P;
            // Appends the name and a braced list straight after P: period 1, phase 0, count 5 and
            // flags A give name,{1.00,0.00,5,A}.
            if (!first->messageToTolk(value, line, cst::TOLK_SEPARATOR)) {
                return fail();
            }
            lines.push_back(line + cst::EOC_STRING);
        }
        break;
    case ectDm:
        if (m_alt == 0 || m_alt == 4) {
            std::string line = "dm,/" + P;
            if (!value.empty()) {
                line += cst::TOLK_SEPARATOR;
                // Here the message is optional: without a value the line names the port alone.
                if (!first->nameToTolk(value, line)) {
                    return fail();
                }
            }
            lines.push_back(line + cst::EOC_STRING);
        } else {
            std::string line = "dm," + prefix + P;
            std::string x;
            if (!jsonBodyToTOLK(requestBody, value, param, x)) {
                return fail();
            }
            // Quotes go even for a QString, since the comparison below has to match the bare word
            // for no message. That word is then left out, so the line ends after the path.
            stripQuotes(x);
            if (x != cst::MESSAGE_NAME_NONE) {
                line += cst::TOLK_SEPARATOR + x;
            }
            lines.push_back(line + cst::EOC_STRING);
        }
        break;
    case ectEm:
        if (m_alt != 0) {
            std::string line = "em," + prefix + P + cst::TOLK_SEPARATOR;
            std::string x;
            if (!jsonBodyToTOLK(requestBody, value, param, x)) {
                return fail();
            }
            quoteRule(x);
            lines.push_back(line + x + cst::EOC_STRING);
            appendCustomEvents(lines);
        }
        break;
    case ectEvent: {
        std::string path = P;
        // The marker is 10 characters long and becomes the opening quote that is closed after the
        // text: X/par/opts/Y is sent as event,X"Y= followed by the text and a quote. Searching on
        // from at + 1 steps over the quote just written.
        for (auto at = path.find("/par/opts/"); at != std::string::npos; at = path.find("/par/opts/", at + 1)) {
            path.replace(at, 10, "\"");
        }
        std::string line = "event," + path + "=";
        // A new value becomes the field's only once the receiver has taken it (takeWritten): one
        // it refuses changes neither what a read answers nor the store.
        const std::string text = value.empty() ? getValue() : eventText(value);
        lines.push_back(line + zek::calder::tolk::quoteText(text) + "\"" + cst::EOC_STRING);
        break;
    }
    case ectInit:
        // Only the exact word true starts an init; other values, the empty one included, are
        // refused as a wrong payload.
        if (value != "true") {
            return fail();
        }
        lines.push_back("init," + P + cst::EOC_STRING);
        break;
    case ectList: lines.push_back("list," + P + cst::EOC_STRING); break;
    case ectPrint: {
        if (getWriteOnly() == "True") {
            errorText = cst::WRITE_ONLY_PARAMETER;
            break;
        }
        std::string line = std::string("print,") + (altIsPortLike(m_alt) ? "/par/out/" : "") + P;
        // A plus sign in the path marks a setting that exists per instance. The sign is removed
        // and the instance goes to the end: print,a/b+ with instance 2 becomes print,a/b/2.
        if (!instance.empty() && line.find('+') != std::string::npos) {
            std::erase(line, '+');
            line += "/" + instance;
        }
        // Skips the six characters of "print," so that only the path is kept, with any /par/out/
        // prefix and instance, for setValue to compare with the reply.
        m_printedPath = line.substr(6);
        lines.push_back(line + cst::EOC_STRING_ON);
        break;
    }
    case ectRemove: {
        std::string line = "remove," + P;
        // The body decides whether a name is wanted, but the name itself is read from value.
        // Without a body the line removes P alone.
        if (!requestBody.empty() && !first->nameToTolk(value, line)) {
            return fail();
        }
        lines.push_back(line + cst::EOC_STRING);
        break;
    }
    case ectSet:
        buildSet(lines, objectName, value, requestBody, replyTag, errorText, instance, portPath, sessionId);
        break;
    case ectLset: {
        // Comes before the read-only check, so a refused write also makes the cached value stale.
        invalidateCache();
        if (getReadOnly() == "True") {
            errorText = cst::READ_ONLY_PARAMETER;
            zek::log::warn(ZEK_LOG_LOC, "{} {} {}", errorText, 14, objectName);
            break;
        }
        std::string line = "lset," + P + cst::TOLK_SEPARATOR;
        if (!jsonBodyToTOLK(requestBody, value, param, line)) {
            return fail();
        }
        lines.push_back(line + cst::EOC_STRING);
        break;
    }
    default: break;
    }
    return lines;
}

// Builds the lines of a set command, whose shape depends on m_alt. Reached from buildLines once
// the first parameter is known to exist, so it is used here without a test. Failure shows as text
// in errorText with lines left empty.
void BasicField::buildSet(std::vector<std::string>& lines, const std::string& objectName, const std::string& value,
                          const std::string& requestBody, std::string& replyTag, std::string& errorText,
                          const std::string&, const std::string&, const std::string& sessionId) {
    invalidateCache();
    if (getReadOnly() == "True") {
        errorText = cst::READ_ONLY_PARAMETER;
        return;
    }
    BasicFieldParam* first = firstParam();
    const std::string& P = first->name();
    const auto fail = [&]() {
        errorText = kWrongPayload;
        lines.clear();
    };
    switch (m_alt) {
    case 0: {
        std::list<std::string> items;
        if (!first->portToTolk(value, items)) {
            fail();
            return;
        }
        // The port is first cleared with dm and then given its messages one by one, so two
        // messages make three lines. An empty array is accepted and leaves just the dm line, which
        // switches the port's output off.
        lines.push_back("dm,/" + P + cst::EOC_STRING);
        for (const auto& item : items) {
            lines.push_back("em,/" + P + cst::TOLK_SEPARATOR + item + cst::EOC_STRING);
        }
        return;
    }
    case 1: {
        std::list<std::string> messages;
        std::list<std::string> names;
        // The same JSON is read twice, once for full messages and once for names. The sizes must
        // agree because the loop below walks both lists in step. An empty array is refused by
        // nameArrayToTolk.
        if (!first->messageSetToTolk(value, messages) || !first->nameArrayToTolk(value, names) ||
            messages.size() != names.size()) {
            fail();
            return;
        }
        auto m = messages.begin();
        for (const auto& n : names) {
            // The message has to exist before its settings can be written, so create comes
            // directly before the matching set.
            lines.push_back("create," + P + n + cst::EOC_STRING);
            lines.push_back("set," + P + *m++ + cst::EOC_STRING);
        }
        return;
    }
    case 3: {
        std::string s;
        first->scalarToTolk(value, s);
        // Reuses the dm case of this same object with the word for no message, which yields a bare
        // dm line for the port. That case needs a request body, so a set without one ends in the
        // error below. errorText has to be empty on entry, since text in it counts as failure.
        lines = getTOLKString(ectDm, objectName, cst::MESSAGE_NAME_NONE, requestBody, replyTag, errorText, "", P,
                              sessionId);
        if (!errorText.empty()) {
            lines.clear();
            return;
        }
        stripQuotes(s);
        auto set = TemplateManager::getInstance().getMessageTemplate(s, sessionId);
        if (!set) {
            // Choosing no message is a valid request and leaves only the dm line; another name
            // that has no template is an error.
            if (s != cst::MESSAGE_NAME_NONE) {
                errorText = "Output message set not found";
                lines.clear();
            }
            return;
        }
        TBasicObjectsList objects;
        std::vector<std::string> refused;
        bool taken = false;
        set->getAllBasicObjects(objects, set->getPropertiesList(), "", refused, taken, nullptr, 0, nullptr);
        // A set that grows too large is dropped whole, dm line included, so the port keeps its
        // present output.
        if (objects.tooLarge) {
            errorText = Template::tooLargeDetails();
            lines.clear();
            return;
        }
        for (const auto& [object, labels] : objects) {
            std::string period;
            // A fixed template supplies its own period, written with six decimals, so 1 becomes
            // 1.000000. A dynamic one passes an empty value to its objects.
            if (!set->isDynamic()) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%f", static_cast<double>(object->getPredefinedPeriod()));
                period = buf;
            }
            // P travels as the port path, so the lines of these objects are built for this port.
            for (auto& line : object->getTOLKString(ectSet, object->getName(), period, "", replyTag, errorText, "", P,
                                                    sessionId)) {
                lines.push_back(std::move(line));
            }
            appendCustomEvents(lines);
        }
        return;
    }
    case 4: {
        std::string line = "em,/" + P + cst::TOLK_SEPARATOR;
        std::string x;
        // The value may be a message object or a plain value. A plain string or number has no name
        // member, so the first attempt leaves x empty and the parameter's own conversion takes
        // over.
        if (!first->messageToTolk(value, x, cst::TOLK_COLON) &&
            !jsonBodyToTOLK(requestBody, value, m_parameters.front(), x)) {
            fail();
            return;
        }
        if (first->getTypeEnum() != BasicFieldParam::efbtQString) {
            stripQuotes(x);
        }
        lines.push_back(line + x + cst::EOC_STRING);
        appendCustomEvents(lines);
        return;
    }
    default: {
        std::string line = "set," + P + cst::TOLK_SEPARATOR;
        std::string x;
        if (jsonBodyToTOLK(requestBody, value, m_parameters.front(), x)) {
            line += x;
        } else {
            errorText = kWrongPayload;
        }
        // Tests errorText rather than the conversion alone, so text already there on entry also
        // stops the command.
        if (!errorText.empty()) {
            lines.clear();
            return;
        }
        lines.push_back(line + cst::EOC_STRING);
        // Switching this log mode on sends these two events again right after the set line,
        // whatever AutoSend says.
        if (line.find("log/rot/mode,on") != std::string::npos) {
            appendCustomFreeEvent("Receiver/Events/_ANT", lines);
            appendCustomFreeEvent("Receiver/Events/_ANH", lines);
        }
        return;
    }
    }
}
