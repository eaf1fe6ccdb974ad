#pragma once

#include <cmath>

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "tolkInterpreter/ReplyFraming.h"
#include "tolkInterpreter/SetHandlers.h"
#include "tolkInterpreter/TolkType.h"

class MosaicControllerIF;

namespace Poco {
class Logger;
}

// What the set handlers of the parameter groups share: leaf tables, value readers and the
// logger every group writes to.
namespace tolk::remote::set {

using Leaf = std::function<std::string(const tolk::type&, int&)>;
using IndexedLeaf = std::function<std::string(const tolk::type&, const std::string&, int&)>;
using LeafTable = std::map<std::string, Leaf>;
using IndexedTable = std::map<std::string, IndexedLeaf>;
// A group's leaves by the exact rest of the path (no prefix match, slashes kept).
using ExactTable = std::unordered_map<std::string, Leaf>;

// "tolk_remote_set"
Poco::Logger& setLog();

// The module link the set handlers command; the program sets it at start, tests set a fake.
// Without one, a command answers 4 (no link) and nothing is sent.
void setModuleInterface(MosaicControllerIF* module);
MosaicControllerIF* moduleInterface();
// Sends one module command line and collects the reply lines: 0 accepted, 1 refused, 4 no
// answer or no link, 10 time-out. An empty command sends nothing and answers 0. quiet keeps the
// line out of the log and out of the commands the module controller replays.
int SendMosaicCommand(const std::string& command, std::vector<std::string>& replies, bool quiet = false);

// Parameters that are declared but not supported: error 25, nothing changed.
std::string SetNotSupported(const std::string& rest, TermFeedbackIF& term, tolk::type value, int& error);
std::string SetNotSupported(const tolk::type& value, int& error);

// A number as T (a real truncated toward zero); any other kind throws std::runtime_error
// "Wrong type requested".
template <class T>
T as(const tolk::type& value);
template <>
int as<int>(const tolk::type& value);
// The value held as T; throws std::runtime_error when it holds something else.
template <class T>
T asType(const tolk::type& value);
template <>
bool asType<bool>(const tolk::type& value);

inline constexpr int kWrong1st = zek::tolk::ER_WRONG_1ST_PARAM;
inline constexpr int kWrong2nd = zek::tolk::ER_WRONG_2ND_PARAM;

// Whether the text is one of the words.
inline bool oneOf(const std::string& text, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (text == w) {
            return true;
        }
    }
    return false;
}

inline bool isBool(const tolk::type& v) {
    return v.kind == tolk::type::BOOL;
}
// A finite number: a literal too large for a double reads as infinity.
inline bool isNumber(const tolk::type& v) {
    return v.kind == tolk::type::INT || (v.kind == tolk::type::REAL && std::isfinite(v.real_val()));
}

// A real that an integer leaf cannot take (it cuts the fraction of the others): infinite, or past
// the range of a 32-bit integer.
inline bool isRealPastInt(const tolk::type& v) {
    return v.kind == tolk::type::REAL && !(v.real_val() > -2147483649.0 && v.real_val() < 2147483648.0);
}

// Reads the whole text as a decimal integer (an optional sign, then digits only).
bool readWholeInt(const std::string& text, int& out);

// Calls the leaf of rest; error 3 when the table has none.
std::string routeLeaf(const LeafTable& table, const std::string& rest, const tolk::type& value, int& error);
std::string routeLeaf(const ExactTable& table, const std::string& rest, const tolk::type& value, int& error);

// Splits "gps/sat/12" into the indexed key "gps/satx" and the index "12" (also "/fcn/"); false
// when the path holds neither.
bool splitIndexed(const std::string& rest, std::string& key, std::string& index);

// Calls the indexed leaf of rest ("gps/sat/12" reaches "gps/satx" with "12"); false when the
// table has none.
bool routeIndexed(const IndexedTable& table, const std::string& rest, const tolk::type& value, int& error,
                  std::string& reply);

// Key of a TOLK path with "." for "/" (the path holds only checked elements).
std::string keyOf(const std::string& path);

// The key's children read as booleans, in document order; false when one cannot be read.
bool readBoolList(const std::string& key, std::vector<tolk::type>& out);

// Whether the text holds a control character.
bool hasControl(const std::string& text);

}  // namespace tolk::remote::set
