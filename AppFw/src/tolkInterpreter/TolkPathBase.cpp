#include "tolkInterpreter/TolkPathBase.h"

#include <cxxabi.h>

#include <cstdlib>
#include <set>
#include <typeinfo>

#include <Poco/Logger.h>

#include "loggers/DebugLogger.h"

namespace tolk::remote::print {

namespace {

Poco::Logger& nodeLogger() {
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("TolkPathBase");
    return logger;
}

bool startsWith(const std::string& text, const std::string& head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

}  // namespace

// ---- UserOrderedMap

TolkPathBase::UserOrderedMap::UserOrderedMap(std::initializer_list<value_type> entries) {
    for (const auto& entry : entries) {
        (*this)[entry.first] = entry.second;
    }
}

TolkPathBase::NodeFactory& TolkPathBase::UserOrderedMap::operator[](const Key& key) {
    const auto [position, added] = _index.try_emplace(key, _entries.size());
    if (added) {
        _entries.emplace_back(key, NodeFactory());
    }
    return _entries[position->second].second;
}

bool TolkPathBase::UserOrderedMap::insert(const value_type& entry) {
    if (!_index.try_emplace(entry.first, _entries.size()).second) {
        return false;
    }
    _entries.push_back(entry);
    return true;
}

void TolkPathBase::UserOrderedMap::insert(const UserOrderedMap& other) {
    for (const auto& entry : other._entries) {
        insert(entry);
    }
}

const TolkPathBase::NodeFactory* TolkPathBase::UserOrderedMap::find(const Key& key) const {
    const auto position = _index.find(key);
    return position == _index.end() ? nullptr : &_entries[position->second].second;
}

std::vector<std::size_t> TolkPathBase::UserOrderedMap::keyOrder() const {
    std::vector<std::size_t> order;
    order.reserve(_index.size());
    for (const auto& [key, index] : _index) {
        order.push_back(index);
    }
    return order;
}

std::vector<std::size_t> TolkPathBase::UserOrderedMap::insertionOrder() const {
    std::vector<std::size_t> order(_entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    return order;
}

// ---- nodes

TolkPathBase::TolkPathBase(const std::string& path, bool userOrdered)
    : _path(path), _logger(&nodeLogger()), _userOrdered(userOrdered) {}

TolkPathBase::~TolkPathBase() = default;

void TolkPathBase::logMethod(const std::string& method, const std::string& argument) {
    if (!_logger->debug()) {
        return;
    }
    int status = 0;
    char* name = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
    if (name == nullptr) {
        if (_logger->error()) {
            _logger->error("TolkPathBase::__cxa_demangle() call failed. Status = " + std::to_string(status));
        }
        return;
    }
    _logger->debug(std::string(name) + "(" + _path + ")::" + method + "(" + argument + ")");
    std::free(name);
}

int TolkPathBase::Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                        std::string& out) {
    logMethod("Print", rest);
    // The shared root keeps this table empty, so walks of the root change nothing.
    if (!_printOnlyChildren.empty()) {
        _children.insert(_printOnlyChildren);
    }
    const bool verbose = state.verbose != 0;
    return ExpandCmdAnswer(
        rest, out,
        [&term, &state, verbose](NodeFactory factory, const std::string& childRest, std::string& childOut) {
            std::string text;
            int result = 0;
            {
                std::unique_ptr<TolkPathBase> child = factory();
                result = child->Print(childRest, term, state, text);
            }
            if (result == 0 && verbose && (text.empty() || text[0] != '=')) {
                childOut += "=";
            }
            childOut += text;
            return result;
        },
        verbose);
}

int TolkPathBase::List(const std::string& rest, TermFeedbackIF& term, std::string& out,
                       const std::string& fullPath) {
    logMethod("List", rest);
    if (_children.empty()) {
        out.clear();
        return rest.empty() ? 0 : kNoSuchPath;
    }
    return ExpandCmdAnswer(
        rest, out,
        [&term, &fullPath](NodeFactory factory, const std::string& childRest, std::string& childOut) {
            std::unique_ptr<TolkPathBase> child = factory();
            return child->List(childRest, term, childOut, fullPath);
        },
        true);
}

std::vector<std::size_t> TolkPathBase::walkOrder() const {
    return _userOrdered ? _children.insertionOrder() : _children.keyOrder();
}

int TolkPathBase::ExpandCmdAnswer(const std::string& rest, std::string& out, const Visit& visit, bool verbose) {
    const std::string configKey = XMLPathFromTolk(_path);
    if (rest.find('/') == std::string::npos) {
        mergeWithXMLsubNodes(configKey);
    }
    if (rest.empty()) {
        return listing(walkOrder(), 0, "", out, visit, verbose);
    }

    struct Match {
        std::size_t position = 0;  // in the walk order
        bool found = false;
        bool full = false;
        std::string childRest;
    };
    // A scan in walk order; the first entry that fits decides.
    const auto search = [this, &rest](const std::vector<std::size_t>& order) {
        Match match;
        for (std::size_t i = 0; i < order.size(); ++i) {
            const std::string& key = _children.entry(order[i]).first.text;
            if (rest.size() < key.size()) {
                if (startsWith(key, rest) && key[rest.size()] == '/') {
                    match.position = i;
                    match.found = true;
                    return match;
                }
            } else if (rest == key) {
                match = {i, true, true, ""};
                return match;
            } else if (startsWith(rest, key) && rest[key.size()] == '/') {
                match = {i, true, true, rest.substr(key.size() + 1)};
                return match;
            }
        }
        return match;
    };

    std::vector<std::size_t> order = walkOrder();
    Match match = search(order);
    if (!match.full) {
        mergeWithXMLsubNodes(configKey);
        order = walkOrder();
        match = search(order);
        if (!match.found) {
            return kNoSuchPath;
        }
        if (!match.full) {
            return listing(order, match.position, rest, out, visit, verbose);
        }
    }
    return visit(_children.entry(order[match.position]).second, match.childRest, out);
}

int TolkPathBase::listing(const std::vector<std::size_t>& range, std::size_t first, const std::string& prefix,
                          std::string& out, const Visit& visit, bool verbose) {
    const std::size_t start = prefix.empty() ? 0 : prefix.size() + 1;
    const std::string base = prefix.empty() ? _path : _path + "/" + prefix;

    std::string text = verbose ? "={" : "{";
    std::set<std::string> met;
    bool nothingWritten = true;
    int result = 0;
    const auto write = [&](const std::string& name, const std::string& value) {
        if (!nothingWritten) {
            text += ",";
        }
        if (verbose) {
            text += name;
        }
        text += value;
        nothingWritten = false;
    };

    for (std::size_t i = first; i < range.size(); ++i) {
        const auto& entry = _children.entry(range[i]);
        const std::string& key = entry.first.text;
        // Inside a group only the keys below it count; a key equal to the group's own name
        // has no name there.
        if (!prefix.empty() && !(startsWith(key, prefix) && key.size() > prefix.size() && key[prefix.size()] == '/')) {
            continue;
        }
        const std::size_t slash = key.find('/', start);
        const std::string component = key.substr(0, slash);
        if (!met.insert(component).second) {
            continue;
        }
        if (slash == std::string::npos) {
            const std::string name = key.substr(start);
            if (XMLboolAttribute(XMLPathFromTolk(base + "/" + name), "hide", false)) {
                continue;
            }
            std::string value;
            const int r = visit(entry.second, "", value);
            if (r == kHidden || r == kNotSupported) {
                continue;
            }
            if (r == kSeveralLines) {
                result = kSeveralLines;
            } else if (r != 0) {
                return r;
            }
            write(name, value);
        } else {
            std::string value;
            const int r = listing(range, i, component, value, visit, verbose);
            if (r == kHidden) {
                continue;
            }
            if (r != 0 && r != kSeveralLines) {
                return r;
            }
            write(component.substr(start), value);
        }
    }
    text += "}";
    out = text;
    return result;
}

// ---- leaves

TolkPathBase::NodeFactory TolkPathBase::DirectPrint(const std::string& leafPath, const PrintFunction& printer) {
    return getCustomPrintNode(
        [printer](const std::string& rest, TermFeedbackIF& term, TolkVerboseState state, std::string& out) {
            if (!rest.empty()) {
                return kNoSuchPath;
            }
            return printer(rest, term, std::move(state), out);
        },
        leafPath);
}

TolkPathBase::NodeFactory TolkPathBase::PrintConst(const std::string& leafPath, const std::string& text) {
    return getCustomPrintNode(
        [text](const std::string&, TermFeedbackIF&, TolkVerboseState, std::string& out) {
            out = text;
            return 0;
        },
        leafPath);
}

TolkPathBase::NodeFactory TolkPathBase::PrintMosaicConditionAnswer(const std::string& leafPath,
                                                                   const std::string& command,
                                                                   const std::string& condition,
                                                                   const std::string& answerIfFound,
                                                                   const std::string& answerIfMissing) {
    return getCustomPrintNode(
        [=](const std::string&, TermFeedbackIF&, TolkVerboseState, std::string& out) {
            return MosaicConditionAnswer(command, condition, answerIfFound, answerIfMissing, out);
        },
        leafPath);
}

int TolkPathBase::PrintNotSupported(const std::string&, TermFeedbackIF&, const TolkVerboseState&,
                                    std::string& out) {
    out = "N/A";
    return kNotSupported;
}

int TolkPathBase::PrintPersistent(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out,
                                  const std::string& configKey) {
    return getCfgString(configKey, out);
}

namespace {

// Print and list both answer 25, so whole-node answers and listings pass the node over.
class NotSupported : public TolkPathBase {
  public:
    explicit NotSupported(const std::string& path) : TolkPathBase(path, false) {}
    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override {
        logMethod("Print", rest);
        return PrintNotSupported(rest, term, state, out);
    }
    int List(const std::string& rest, TermFeedbackIF&, std::string&, const std::string&) override {
        logMethod("List", rest);
        return kNotSupported;
    }
};

}  // namespace

TolkPathBase::NodeFactory TolkPathBase::NotSupportedNode(const std::string& leafPath) {
    return [leafPath]() -> std::unique_ptr<TolkPathBase> { return std::make_unique<NotSupported>(leafPath); };
}

}  // namespace tolk::remote::print
