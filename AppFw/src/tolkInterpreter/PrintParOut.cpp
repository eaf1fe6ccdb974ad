/*
 * Prints and lists the /par/out tree: stored output settings and the messages each port's terminal
 * is subscribed to. TPBParOut makes one entry per configuration child, a TPBParOutStream for "dev"
 * and "cur" and a TPBParOutSub for the rest; that group node in turn hands its own "dev" and "cur"
 * to TPBParOutSubItemStream. Print and List share one walk per level (CommonOutput, joined) and
 * differ in the callbacks they pass. Stream nodes find their streams in the configuration and
 * leave the text of each to the virtual getStreamInfo and listStream. Child nodes are made by
 * their factories for each call and dropped after it.
 */
#include <ios>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "tolkInterpreter/PrintParNodes.h"
#include "tolkInterpreter/PrintTreeRoot.h"

namespace tolk::remote::print {

namespace {

// The iterateKeys result that iterateStreams takes to mean "this key has no children". It must
// agree with what TolkPathBase returns, or single streams would vanish from the output.
constexpr int kOutNoSubKeys = 9;

// "/par/out/dev" gives "dev"; a text without "/" comes back whole.
std::string outLastElement(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "a/b/c" to ("a", "b/c"); no "/" gives an empty rest.
std::pair<std::string, std::string> outSplitFirst(const std::string& path) {
    const auto slash = path.find('/');
    if (slash == std::string::npos) {
        return {path, ""};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

// Works on its own copy: "rvs/PG" with '_' gives "rvs_PG", the form used in configuration keys.
std::string outSlashesTo(std::string text, char c) {
    for (char& ch : text) {
        if (ch == '/') {
            ch = c;
        }
    }
    return text;
}

}  // namespace

// The comparison is exact and case-sensitive. The set is built once, on the first call.
bool isMsgType(const std::string& text) {
    static const std::set<std::string> kMsgTypes = {"rvs", "nmea", "rtcm", "rtcm3", "cmr"};
    return kMsgTypes.count(text) != 0;
}

// _kind comes from the path's last element, and Print and List write it before each stream name,
// so the path must end in "dev" or "cur".
TPBParOutStreamBase::TPBParOutStreamBase(const std::string& path)
    : TolkPathBase(path, false), _kind(outLastElement(path)) {}

std::string TPBParOutStreamBase::getStreamInfo(const std::string&, TermFeedbackIF&, const TolkVerboseState&,
                                               const std::string&) {
    return "{}";
}

std::string TPBParOutStreamBase::listStream(const std::string&, TermFeedbackIF&) {
    return "{}";
}

// Walks two levels. A child with grandchildren yields one stream per grandchild, as "ser/a"; the
// raw child name builds the key, while the grandchild's name is cleaned for display. The callers'
// callbacks write no separators, and os goes to iterateKeys as well as to them.
int TPBParOutStreamBase::iterateStreams(const std::string& key, std::ostream& os,
                                        const std::function<void(const std::string&)>& fn) {
    return iterateKeys(key, os, [&](const std::string& child) {
        const int result = iterateKeys(key + "." + child, os, [&](const std::string& grandchild) {
            fn(child + "/" + cleanupUnderscore(grandchild));
        });
        // Only a child without keys of its own is a stream itself; for a family the grandchildren
        // were already reported.
        if (result == kOutNoSubKeys) {
            fn(child);
        }
    });
}

// For "ser/a/rvs/PG" the second slash is at 5, so port is "ser/a" and msg "rvs/PG", and the key
// looked up is extra.enabled_zek_messages.ser_a.rvs_PG. With fewer than two slashes msg is not
// written, so callers must pass it in empty.
bool TPBParOutStreamBase::hasPortMesInPath(const std::string& path, std::string& port, std::string& msg,
                                           ConfigUtil* config) {
    port = path;
    bool result = false;
    const auto first = path.find('/');
    if (first == std::string::npos) {
        return false;
    }
    const auto second = path.find('/', first + 1);
    if (second != std::string::npos) {
        const std::string portPart = path.substr(0, second);
        msg = path.substr(second + 1);
        // Ports are looked up below "dev" whatever the kind of this node.
        result = config->has(XMLPathFromTolk("par/out/dev/" + portPart));
        if (result) {
            port = portPart;
        }
    }
    if (!msg.empty()) {
        // A message without "/" can only be a whole type such as "rvs"; one with "/" must be a
        // stored subscription of the port.
        if (msg.find('/') == std::string::npos) {
            result = isMsgType(msg);
        } else {
            result = config->has("extra.enabled_zek_messages." + outSlashesTo(port, '_') + "." + outSlashesTo(msg, '_'));
        }
    }
    return result;
}

int TPBParOutStreamBase::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                               std::string& out) {
    logMethod("Print", rest);
    if (rest.empty()) {
        std::ostringstream os;
        iterateStreams(XMLPathFromTolk(_path), os, [&](const std::string& stream) {
            if (state.verbose != 0) {
                os << _kind << "/" << stream << "=";
            }
            os << getStreamInfo(stream, term, state, "");
        });
        out = os.str();
        return 0;
    }
    ConfigUtil& config = ConfigUtil::getInstance();
    // The configured path is tried first, so an existing key is printed whole, without a message
    // filter. Only then is the path split into port and message.
    if (config.has(XMLPathFromTolk(_path + "/" + rest))) {
        out = getStreamInfo(rest, term, state, "");
        return 0;
    }
    std::string port;
    std::string msg;
    // The stream is asked for by its port alone; the message travels separately as a filter.
    if (hasPortMesInPath(rest, port, msg, &config)) {
        out = getStreamInfo(port, term, state, msg);
        return 0;
    }
    return kNoSuchPath;
}

// Unlike Print, this writes names whatever the verbosity and accepts configured paths only: a port
// followed by a message is no such path here.
int TPBParOutStreamBase::List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string&) {
    logMethod("List", rest);
    if (rest.empty()) {
        std::ostringstream os;
        iterateStreams(XMLPathFromTolk(_path), os, [&](const std::string& stream) { os << _kind << "/" << stream; });
        out = os.str();
        return 0;
    }
    if (ConfigUtil::getInstance().has(XMLPathFromTolk(_path + "/" + rest))) {
        out = listStream(rest, term);
        return 0;
    }
    return kNoSuchPath;
}

std::string TPBParOutSubItemStream::getStreamInfo(const std::string& path, TermFeedbackIF& term,
                                                  const TolkVerboseState& state, const std::string&) {
    // A plain base node reads the value. This object's own Print would call getStreamInfo again
    // for a configured path and never end.
    TolkPathBase node(_path, false);
    std::string text;
    if (node.Print(path, term, state, text) != 0) {
        return "{}";
    }
    // The caller has already written "dev/ser/a=" in verbose mode, so the "=" that begins the
    // generic text is cut to avoid a double one.
    if (!text.empty() && text[0] == '=') {
        return text.substr(1);
    }
    return text.empty() ? "{}" : text;
}

std::string TPBParOutSubItemStream::listStream(const std::string& path, TermFeedbackIF& term) {
    TolkPathBase node(_path + "/" + path, false);
    std::string text;
    const int result = node.List("", term, text, "");
    // kSeveralLines counts as success too; other results give an empty text.
    return result == 0 || result == kSeveralLines ? text : "";
}

TPBParOutSub::TPBParOutSub(const std::string& path) : TolkPathBase(path, false), _key(XMLPathFromTolk(path)) {
    std::vector<std::string> names;
    ConfigUtil::getInstance().enumerate(_key, names);
    for (const auto& name : names) {
        // Other names get no factory; joined answers them through the generic base class.
        if (name == "dev" || name == "cur") {
            const std::string childPath = _path + "/" + name;
            // The path is captured by value because the factory runs after this loop's local is
            // gone.
            _children[Key(name)] = [childPath]() -> std::unique_ptr<TolkPathBase> {
                return std::make_unique<TPBParOutSubItemStream>(childPath);
            };
        }
    }
}

// The walk behind Print and List. With a rest of "dev/ser/a" the child "dev" gets "ser/a"; an
// empty rest collects every key of the group between braces. childOp serves nodes with a factory,
// selfOp the plain configuration values.
int TPBParOutSub::joined(const std::string& rest, std::string& out, bool names,
                         const std::function<int(TolkPathBase&, const std::string&, std::string&)>& childOp,
                         const std::function<int(const std::string&, std::string&)>& selfOp) {
    if (!rest.empty()) {
        const auto [first, below] = outSplitFirst(rest);
        if (const NodeFactory* factory = _children.find(Key(first))) {
            auto child = (*factory)();
            return childOp(*child, below, out);
        }
        // No such child: the configuration values of the group.
        return selfOp(rest, out);
    }
    std::ostringstream os;
    os << "{";
    iterateKeys(_key, os, [&](const std::string& name) {
        std::string text;
        int result = 0;
        // No name is written for "dev" and "cur" here, since their streams carry the "dev/" or
        // "cur/" prefix themselves.
        if (const NodeFactory* factory = (name == "dev" || name == "cur") ? _children.find(Key(name)) : nullptr) {
            auto child = (*factory)();
            result = childOp(*child, "", text);
        } else {
            if (names) {
                os << name;
            }
            result = selfOp(name, text);
        }
        // A failing part adds no text of its own, and the walk goes on: the group still returns 0.
        if (result == 0 || result == kSeveralLines) {
            os << text;
        }
    });
    os << "}";
    out = os.str();
    return 0;
}

int TPBParOutSub::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out) {
    // In verbose mode the generic value text begins with "=": name=value.
    return joined(
        rest, out, state.verbose != 0,
        [&](TolkPathBase& child, const std::string& below, std::string& text) {
            return child.Print(below, term, state, text);
        },
        [&](const std::string& path, std::string& text) { return TolkPathBase::Print(path, term, state, text); });
}

int TPBParOutSub::List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) {
    return joined(
        rest, out, true,
        [&](TolkPathBase& child, const std::string& below, std::string& text) {
            return child.List(below, term, text, fullPath);
        },
        [&](const std::string& path, std::string& text) { return TolkPathBase::List(path, term, text, fullPath); });
}

// A record with 1000, 5 and 0x10 in elements 1, 3 and 4 prints as {1.00,0.00,5,0x10}. The second
// value is fixed text, and element 2 is not printed.
std::ostream& TPBParOutStream::msgToStream(std::ostream& os, const Subscription& record) {
    os << "{" << std::fixed;
    os.precision(2);
    // std::dec must come back at the end: callers put several records on one stream, and the next
    // one's element 3 would otherwise appear in hexadecimal.
    os << static_cast<float>(std::get<1>(record)) / 1000.0f << ",0.00," << std::get<3>(record) << ",0x" << std::hex
       << std::get<4>(record) << std::dec << "}";
    return os;
}

// Turns a stream path into a terminal name: "ser/a" gives "ser_a" and "file/a" gives "logger_a".
// msg is written only for a path of four elements and otherwise keeps the caller's value, which
// getStreamInfo relies on. On false, client is untouched.
bool TPBParOutStream::pathToClientMsg(const std::string& path, std::string& client, std::string& msg) const {
    std::vector<std::string> elements;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        elements.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    // Below "cur" a lone "log" stands for logger a. It has to grow to two elements before the
    // count is checked, or it would be refused.
    if (_kind == "cur" && elements[0] == "log") {
        elements[0] = "logger";
        elements.insert(elements.begin() + 1, "a");
    }
    // One element (a family such as "ser") or three name no terminal.
    if (elements.size() != 2 && elements.size() != 4) {
        return false;
    }
    if (elements.size() == 4) {
        msg = elements[3];
    }
    if (elements[0] == "file") {
        elements[0] = "logger";
    }
    client = fmt::format("{}_{}", elements[0], elements[1]);
    return true;
}

namespace {

// Gives "prefix/name", the same form a message filter is compared with.
std::string outMessageName(util::notification::TYPE type) {
    const auto [prefix, name] = util::notification::TypeUtils::toPrefixName(type);
    return fmt::format("{}/{}", prefix, name);
}

// found tells a missing terminal from one without subscriptions, as both give an empty vector; the
// "count" output depends on it.
std::vector<TPBParOutStream::Subscription> outClientMessages(const std::string& client, bool& found) {
    TermFeedbackIF* term = ConfigUtil::getInstance().termNames.getClient(client);
    found = term != nullptr;
    return found ? term->getMessages() : std::vector<TPBParOutStream::Subscription>{};
}

}  // namespace

// An empty msg prints all records between braces, named in full. A full name such as "rvs/PG"
// returns just that record, without name or outer braces. A prefix such as "rvs" returns its group
// with short names, as in {PG={1.00,0.00,5,0x10}}.
std::string TPBParOutStream::getMessagesInfoForClient(const std::string& client, bool withNames,
                                                      const std::string& msg) {
    bool found = false;
    const auto records = outClientMessages(client, found);
    if (!found || records.empty()) {
        return "{}";
    }
    std::ostringstream os;
    if (msg.empty()) {
        os << "{";
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (i != 0) {
                os << ",";
            }
            if (withNames) {
                os << outMessageName(std::get<0>(records[i])) << "=";
            }
            msgToStream(os, records[i]);
        }
        os << "}";
        return os.str();
    }
    bool any = false;
    for (const auto& record : records) {
        const auto [prefix, name] = util::notification::TypeUtils::toPrefixName(std::get<0>(record));
        // The first full match wins and leaves at once, so it uses a stream of its own.
        if (fmt::format("{}/{}", prefix, name) == msg) {
            std::ostringstream single;
            msgToStream(single, record);
            return single.str();
        }
        if (msg == prefix) {
            // The first hit opens the brace and later ones add a comma, so no hit leaves os empty
            // and the result is "{}".
            os << (any ? "," : "{");
            any = true;
            if (withNames) {
                os << name << "=";
            }
            msgToStream(os, record);
        }
    }
    return any ? os.str() + "}" : "{}";
}

// A missing terminal lists as "{}", just like one without messages, so found is not looked at.
std::string TPBParOutStream::listMessagesForClient(const std::string& client) {
    bool found = false;
    const auto records = outClientMessages(client, found);
    std::string text = "{";
    for (std::size_t i = 0; i < records.size(); ++i) {
        text += (i != 0 ? "," : "") + outMessageName(std::get<0>(records[i]));
    }
    return text + "}";
}

std::string TPBParOutStream::getStreamInfo(const std::string& path, TermFeedbackIF&, const TolkVerboseState& state,
                                           const std::string& msg) {
    std::string client;
    // The copy lets a filter from Print pass through a two-element path unchanged, while a
    // four-element path replaces it.
    std::string copy = msg;
    if (pathToClientMsg(path, client, copy)) {
        return getMessagesInfoForClient(client, state.verbose != 0, copy);
    }
    return "";
}

std::string TPBParOutStream::listStream(const std::string& path, TermFeedbackIF&) {
    std::string client;
    std::string msg;
    if (pathToClientMsg(path, client, msg)) {
        return listMessagesForClient(client);
    }
    return "";
}

int TPBParOutStream::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                           std::string& out) {
    // "count" prints the number of subscriptions of one terminal: "ser/a" counts those of ser_a,
    // and 0 is a valid answer. A path that also names a message, or a terminal that is not there,
    // is hidden. With an empty rest the normal output follows.
    if (!rest.empty() && state.aux == "count") {
        logMethod("Print", rest);
        std::string client;
        std::string msg;
        if (!pathToClientMsg(rest, client, msg) || !msg.empty()) {
            return kHidden;
        }
        bool found = false;
        const auto records = outClientMessages(client, found);
        if (!found) {
            return kHidden;
        }
        out = std::to_string(records.size());
        return 0;
    }
    // The base class comes back to this class through the virtual getStreamInfo.
    return TPBParOutStreamBase::Print(rest, term, state, out);
}

TPBParOut::TPBParOut() : TolkPathBase("/par/out", false) {
    std::vector<std::string> names;
    ConfigUtil::getInstance().enumerate(XMLPathFromTolk(_path), names);
    for (const auto& name : names) {
        const std::string childPath = _path + "/" + name;
        if (name == "dev" || name == "cur") {
            _children[Key(name)] = [childPath]() -> std::unique_ptr<TolkPathBase> {
                return std::make_unique<TPBParOutStream>(childPath);
            };
        } else {
            _children[Key(name)] = [childPath]() -> std::unique_ptr<TolkPathBase> {
                return std::make_unique<TPBParOutSub>(childPath);
            };
        }
    }
}

// An empty rest joins all children in key order between braces; otherwise the first element picks
// the child and the remainder goes down to it. The child's own failure is returned as it is when
// it was named, but skipped in the joined output.
int TPBParOut::CommonOutput(const std::string& rest, bool withNames, std::string& out, const Op& childOp,
                            const Op& selfOp) {
    if (rest.empty()) {
        std::string text = "{";
        const auto order = _children.keyOrder();
        for (std::size_t i = 0; i < order.size(); ++i) {
            const auto& [key, factory] = _children.entry(order[i]);
            std::string childText;
            // The node made by the factory lives until the end of this statement, so the callback
            // must not keep a reference to it.
            const int result = childOp(*factory(), "", childText);
            if (result == 0 || result == kSeveralLines) {
                // "dev" and "cur" stay unnamed because their streams already begin with that
                // prefix.
                if (withNames && key.text != "dev" && key.text != "cur") {
                    text += key.text + "=";
                }
                text += childText;
                if (i + 1 != order.size()) {
                    text += ",";
                }
            }
        }
        out = text + "}";
        return 0;
    }
    const auto [first, below] = outSplitFirst(rest);
    if (const NodeFactory* factory = _children.find(Key(first))) {
        return childOp(*(*factory)(), below, out);
    }
    // Every configuration child has an entry: the generic walk answers "no such path".
    return selfOp(*this, rest, out);
}

int TPBParOut::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                     std::string& out) {
    logMethod("Print", rest);
    return CommonOutput(
        rest, state.verbose != 0, out,
        [&](TolkPathBase& child, const std::string& below, std::string& text) {
            return child.Print(below, term, state, text);
        },
        [&](TolkPathBase&, const std::string& path, std::string& text) {
            return TolkPathBase::Print(path, term, state, text);
        });
}

// Names are always written, and a text that does not begin with "=" gets one: "{...}" becomes
// "={...}". An empty text stays empty.
int TPBParOut::List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) {
    logMethod("List", rest);
    const int result = CommonOutput(
        rest, true, out,
        [&](TolkPathBase& child, const std::string& below, std::string& text) {
            return child.List(below, term, text, fullPath);
        },
        [&](TolkPathBase&, const std::string& path, std::string& text) {
            return TolkPathBase::List(path, term, text, fullPath);
        });
    if (!out.empty() && out[0] != '=') {
        out = "=" + out;
    }
    return result;
}

}  // namespace tolk::remote::print
