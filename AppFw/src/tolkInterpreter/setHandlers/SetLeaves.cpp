/*
 * Common ground of the set handlers: a group handler hands the rest of its path to routeLeaf or
 * routeIndexed, which finds the leaf in a table and calls it with the typed value. The leaf checks
 * that value, reports through the error reference and returns its reply text. Leaves that talk to
 * the module go through SendMosaicCommand, which turns a missing link and standard exceptions into
 * result codes. Two pieces of state are shared by the whole process: the module link, held in an
 * atomic pointer, and the registered SetOwners, held under a mutex.
 */
#include "tolkInterpreter/setHandlers/SetLeaves.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

Poco::Logger& setLog() {
    static Poco::Logger& l = DebugLogger::getInstance().getLogger("tolk_remote_set");
    return l;
}

namespace {
// Not owned: storing a pointer here does not keep the module alive, so whoever registers it must
// clear or replace the link before destroying it.
std::atomic<MosaicControllerIF*> moduleLink{nullptr};
}

void setModuleInterface(MosaicControllerIF* module) {
    moduleLink.store(module);
}

MosaicControllerIF* moduleInterface() {
    return moduleLink.load();
}

// Old reply lines are dropped before anything else, so even an empty command or a missing link
// leaves the list empty. Poco::Exception derives from std::exception and has to be caught first,
// otherwise its failures would answer 1 instead of 4.
int SendMosaicCommand(const std::string& command, std::vector<std::string>& replies, bool quiet) {
    replies.clear();
    if (command.empty()) {
        return 0;
    }
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // changes the link in between.
    MosaicControllerIF* module = moduleLink.load();
    if (module == nullptr) {
        setLog().error("SendMosaicCommand(): no module link");
        return 4;
    }
    try {
        return module->sendMsg(command, replies, quiet);
    } catch (const Poco::Exception& e) {
        setLog().error("SendMosaicCommand(): " + e.displayText());
        return 4;
    } catch (const std::exception& e) {
        setLog().error(std::string("SendMosaicCommand(): ") + e.what());
        return 1;
    }
}

std::string SetNotSupported(const std::string&, TermFeedbackIF&, tolk::type, int& error) {
    error = zek::tolk::ER_NOT_SUPPORTED;
    return {};
}

std::string SetNotSupported(const tolk::type&, int& error) {
    error = zek::tolk::ER_NOT_SUPPORTED;
    return {};
}

// A real of 2147483647.9 passes, because cutting its fraction still gives an int, while
// 2147483648.0 throws. NaN fails both comparisons in isRealPastInt and therefore throws too.
template <>
int as<int>(const tolk::type& value) {
    if (value.kind != tolk::type::INT && value.kind != tolk::type::REAL) {
        throw std::runtime_error("Wrong type requested");
    }
    // A real past an int's range (or infinite) has no int value.
    if (isRealPastInt(value)) {
        throw std::runtime_error("Number out of range");
    }
    return value.int_val();
}

// The std::any is tested as well as the kind, so a mismatch gives the runtime_error callers expect
// and not std::bad_any_cast.
template <>
bool asType<bool>(const tolk::type& value) {
    if (value.kind != tolk::type::BOOL || value.value.type() != typeid(bool)) {
        throw std::runtime_error("Failed to cast std::any to the specified type");
    }
    return std::any_cast<bool>(value.value);
}

// out is written only on success; empty text and a lone sign are refused.
bool readWholeInt(const std::string& text, int& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return false;
    }
    long long n = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        n = n * 10 + (text[i] - '0');
        // The limit is one above the largest int so that "-2147483648" can still be read. Stopping
        // here also keeps n far from overflowing, however many digits follow.
        if (n > 2147483648LL) {
            return false;
        }
    }
    n = negative ? -n : n;
    // Catches "2147483648" without a minus, which the loop lets through.
    if (n > 2147483647LL) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

namespace {

// The match is exact, so "mode" and "mode/" are different keys. On a hit, error is left to the
// leaf.
template <class Table>
std::string routeIn(const Table& table, const std::string& rest, const tolk::type& value, int& error) {
    const auto found = table.find(rest);
    if (found == table.end()) {
        error = zek::tolk::ER_WRONG_1ST_PARAM;
        return {};
    }
    return found->second(value, error);
}

}  // namespace

std::string routeLeaf(const LeafTable& table, const std::string& rest, const tolk::type& value, int& error) {
    return routeIn(table, rest, value, error);
}

std::string routeLeaf(const ExactTable& table, const std::string& rest, const tolk::type& value, int& error) {
    return routeIn(table, rest, value, error);
}

bool splitIndexed(const std::string& rest, std::string& key, std::string& index) {
    auto at = rest.find("/sat/");
    if (at == std::string::npos) {
        at = rest.find("/fcn/");
    }
    if (at == std::string::npos) {
        return false;
    }
    // Both markers are five characters long, so the same offsets serve either. For "gps/sat/12"
    // the marker is at 3: the first 7 characters plus "x" give "gps/satx", and the index starts at
    // 8. The index stays unchecked text and is empty when the path ends in the slash.
    key = rest.substr(0, at + 4) + "x";
    index = rest.substr(at + 5);
    return true;
}

// When it returns false, error and reply are untouched, so the caller can still try another table.
// True means a leaf ran, even if that leaf set an error.
bool routeIndexed(const IndexedTable& table, const std::string& rest, const tolk::type& value, int& error,
                  std::string& reply) {
    std::string key;
    std::string index;
    if (!splitIndexed(rest, key, index)) {
        return false;
    }
    const auto leaf = table.find(key);
    if (leaf == table.end()) {
        return false;
    }
    reply = leaf->second(value, index, error);
    return true;
}

std::string keyOf(const std::string& path) {
    std::string key = path;
    for (char& c : key) {
        if (c == '/') {
            c = '.';
        }
    }
    return key;
}

// After a false return, out still holds the elements read before the bad one. A key that lists no
// children gives true and an empty list.
bool readBoolList(const std::string& key, std::vector<tolk::type>& out) {
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> children;
    config.enumerate(key, children);
    out.clear();
    for (const auto& child : children) {
        bool on = false;
        if (config.getBool(key + "." + child, on) != 0) {
            return false;
        }
        out.emplace_back(on);
    }
    return true;
}

// The bytes are taken as unsigned because UTF-8 bytes from 0x80 up could otherwise be negative and
// count as below 0x20.
bool hasControl(const std::string& text) {
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            return true;
        }
    }
    return false;
}

namespace {
std::mutex ownersLock;
std::shared_ptr<SetOwners>& ownersSlot() {
    static std::shared_ptr<SetOwners> owners = std::make_shared<SetOwners>();
    return owners;
}
}  // namespace

// Null puts the default owners back, so the slot is never empty and setOwners can dereference it
// without a test.
void registerSetOwners(std::shared_ptr<SetOwners> owners) {
    std::lock_guard<std::mutex> g(ownersLock);
    ownersSlot() = owners ? std::move(owners) : std::make_shared<SetOwners>();
}

SetOwners& setOwners() {
    std::lock_guard<std::mutex> g(ownersLock);
    return *ownersSlot();
}

}  // namespace tolk::remote::set
