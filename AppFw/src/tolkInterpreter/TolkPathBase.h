#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "tolkInterpreter/StringOrNumber.h"
#include "tolkInterpreter/TermFeedbackIF.h"

class ConfigUtil;

namespace Poco {
class Logger;
}

namespace tolk::remote::print {

// The options of one print command, handed unchanged down the tree.
struct TolkVerboseState {
    int verbose = 0;   // non-zero: names and "=" in the answer
    std::string path;  // the command's whole path, with its leading "/"
    std::string aux;   // the command's auxiliary text, empty when none
};

// A node of the print tree. Nodes below the root live for one visit: the parent's factory makes
// them when a walk reaches them and the walk destroys them when their answer is done.
class TolkPathBase {
  public:
    // Results with a meaning of their own in the tree; any other non-zero number is a failure.
    static constexpr int kNoSuchPath = 3;
    static constexpr int kHidden = 7;
    static constexpr int kSeveralLines = 8;
    static constexpr int kNotSupported = 25;

    using Key = util::StringOrNumber<int>;
    using PrintFunction = std::function<int(const std::string& rest, TermFeedbackIF& term,
                                            TolkVerboseState state, std::string& out)>;
    using NodeFactory = std::function<std::unique_ptr<TolkPathBase>()>;
    // Calls the reached child: (its factory, the path below it, the text to append to).
    using Visit = std::function<int(NodeFactory, const std::string&, std::string&)>;

    // Child table: key order by CompareStringNumbers, and the order of insertion. A /log listing
    // puts thousands of files in one table, so keys are found through an ordered index.
    class UserOrderedMap {
      public:
        using value_type = std::pair<Key, NodeFactory>;

        UserOrderedMap() = default;
        UserOrderedMap(std::initializer_list<value_type> entries);

        // The factory of key; an absent key gets an empty factory at the end of the insertion
        // order. For node constructors and configuration children only: walks never call it.
        NodeFactory& operator[](const Key& key);
        // Adds the entry only when its key is absent.
        bool insert(const value_type& entry);
        bool emplace(const Key& key, NodeFactory factory) { return insert({key, std::move(factory)}); }
        void insert(const UserOrderedMap& other);

        // Never inserts.
        const NodeFactory* find(const Key& key) const;
        bool empty() const { return _entries.empty(); }
        std::size_t size() const { return _entries.size(); }
        const value_type& entry(std::size_t index) const { return _entries[index]; }
        // Entry indexes in insertion order and in key order.
        std::vector<std::size_t> insertionOrder() const;
        std::vector<std::size_t> keyOrder() const;

      private:
        std::vector<value_type> _entries;  // insertion order
        std::map<Key, std::size_t, util::CompareStringNumbers<int>> _index;
    };

    template <class Base>
    class CSubPrintNode;

    TolkPathBase(const std::string& path, bool userOrdered);
    virtual ~TolkPathBase();
    TolkPathBase(const TolkPathBase&) = delete;
    TolkPathBase& operator=(const TolkPathBase&) = delete;

    virtual int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                      std::string& out);
    virtual int List(const std::string& rest, TermFeedbackIF& term, std::string& out,
                     const std::string& fullPath);

    // The walk shared by Print and List.
    int ExpandCmdAnswer(const std::string& rest, std::string& out, const Visit& visit, bool verbose);
    void mergeWithXMLsubNodes(const std::string& configKey);
    void MergeXMLtoHards(const std::string& configKey, const std::string& name, const std::string& elementName,
                         ConfigUtil& store);
    void logMethod(const std::string& method, const std::string& argument);

    const std::string& path() const { return _path; }
    const UserOrderedMap& children() const { return _children; }
    const UserOrderedMap& printOnlyChildren() const { return _printOnlyChildren; }

    // Configuration and module access shared by every node.
    static std::string XMLPathFromTolk(const std::string& path);
    static bool XMLboolAttribute(const std::string& key, const std::string& attribute, bool fallback);
    static int getCfgString(const std::string& key, std::string& out);
    // Quiet: the link logs neither the command nor its reply.
    static int SendMosaicCommand(const std::string& command, std::vector<std::string>& replies, bool quiet = false);
    // Resets the module at a level ("Config", "SatData", "all", ...); 0 when it restarted.
    static int ResetMosaic(const std::string& level);
    static int MosaicConditionAnswer(const std::string& command, const std::string& condition,
                                     const std::string& answerIfFound, const std::string& answerIfMissing,
                                     std::string& out);

    // Factories with which node constructors declare their children.
    template <class T>
    static std::unique_ptr<TolkPathBase> getSubnode() {
        return std::make_unique<T>();
    }
    template <class Base = TolkPathBase, class PathText = std::string>
    static NodeFactory getCustomPrintNode(PrintFunction printer, PathText leafPath);

    template <class Fn, class... Extra>
    static NodeFactory ExtPrint(const std::string& leafPath, Fn fn, Extra... extra);
    template <class Fn, class... Extra>
    static std::pair<Key, NodeFactory> buildHandler(const std::string& nodePath, const std::string& name, Fn fn,
                                                    Extra... extra);
    static NodeFactory DirectPrint(const std::string& leafPath, const PrintFunction& printer);
    static NodeFactory PrintConst(const std::string& leafPath, const std::string& text);
    static NodeFactory PrintMosaicConditionAnswer(const std::string& leafPath, const std::string& command,
                                                  const std::string& condition, const std::string& answerIfFound,
                                                  const std::string& answerIfMissing);

    // Ready-made leaf printers.
    static int PrintNotSupported(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                                 std::string& out);
    static int PrintPersistent(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
                               std::string& out, const std::string& configKey);
    // A child whose node is not built yet: answers 25 for itself and anything below it, so
    // listings leave it out.
    static NodeFactory NotSupportedNode(const std::string& leafPath);

  protected:
    UserOrderedMap _children;
    UserOrderedMap _printOnlyChildren;
    std::string _path;
    Poco::Logger* _logger;
    bool _userOrdered;

  private:
    std::vector<std::size_t> walkOrder() const;
    int listing(const std::vector<std::size_t>& range, std::size_t first, const std::string& prefix,
                std::string& out, const Visit& visit, bool verbose);
};

template <class Base>
class TolkPathBase::CSubPrintNode : public Base {
  public:
    CSubPrintNode(const std::string& path, PrintFunction printFunction)
        : Base(path, false), _printFunction(std::move(printFunction)) {}

    int Print(const std::string& rest, TermFeedbackIF& term, const TolkVerboseState& state,
              std::string& out) override {
        this->logMethod("Print", rest);
        return _printFunction(rest, term, state, out);
    }

  private:
    PrintFunction _printFunction;
};

template <class Base, class PathText>
TolkPathBase::NodeFactory TolkPathBase::getCustomPrintNode(PrintFunction printer, PathText leafPath) {
    return [printer = std::move(printer), leafPath = std::string(leafPath)]() -> std::unique_ptr<TolkPathBase> {
        return std::make_unique<CSubPrintNode<Base>>(leafPath, printer);
    };
}

namespace detail {
// C texts bound as extras are kept, and handed on, as std::string.
template <class T>
using Stored = std::conditional_t<std::is_same_v<std::decay_t<T>, const char*> || std::is_same_v<std::decay_t<T>, char*>,
                                  std::string, std::decay_t<T>>;
}  // namespace detail

template <class Fn, class... Extra>
TolkPathBase::NodeFactory TolkPathBase::ExtPrint(const std::string& leafPath, Fn fn, Extra... extra) {
    std::tuple<detail::Stored<Extra>...> bound(std::move(extra)...);
    PrintFunction printer = [fn, bound](const std::string& rest, TermFeedbackIF& term, TolkVerboseState state,
                                        std::string& out) mutable -> int {
        if (!rest.empty()) {
            return 3;
        }
        return std::apply([&](auto&... values) { return fn(rest, term, state, out, values...); }, bound);
    };
    return getCustomPrintNode(std::move(printer), leafPath);
}

template <class Fn, class... Extra>
std::pair<TolkPathBase::Key, TolkPathBase::NodeFactory> TolkPathBase::buildHandler(const std::string& nodePath,
                                                                                   const std::string& name, Fn fn,
                                                                                   Extra... extra) {
    const std::string leafPath = nodePath + "/" + name;
    return {Key(name), ExtPrint(leafPath, fn, leafPath, std::move(extra)...)};
}

}  // namespace tolk::remote::print
