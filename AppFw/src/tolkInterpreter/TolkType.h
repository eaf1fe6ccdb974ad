#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace tolk {

// The typed value of a TOLK parameter: every literal of a command line becomes one of these.
// The members are read directly by callers; `orig` keeps a number's text as it was typed.
class type {
public:
    enum type_t : std::int32_t {
        INT = 0,
        REAL = 1,
        BOOL = 2,
        STRING = 3,
        LIST = 4,
        ENUM = 5,
        OPTION = 6,
        AUX = 7,
        NONE = 8,
    };

    // One name out of a fixed list; index stays below names.size().
    struct TEnum {
        std::uint32_t index = 0;
        std::vector<std::string> names;
    };

    using option_t = std::tuple<std::string, type, type>;

    type() = default;
    type(int v);
    type(double v);
    type(bool v);
    type(std::string& text, int v);
    type(std::string& text, double v);
    type(const std::string& s);
    type(const char* s);
    type(const std::vector<type>& items);
    type(std::vector<type>&& items);
    type(const option_t& t);
    type(type_t k, const std::string& s);
    type(const TEnum& e);
    type(unsigned index, const std::vector<std::string>& names);
    type(const type& other) = default;
    type(type&& other) noexcept;
    ~type() = default;

    type& operator=(const type& other);
    type& operator=(type&& other);

    int int_val() const;
    double real_val() const;
    bool bool_val() const;
    std::string str_val() const;
    std::vector<type> list_val() const;
    option_t opt_val() const;
    TEnum enum_val() const;
    std::string orig_str() const { return orig; }
    std::string to_string() const;

    type_t kind = NONE;
    std::any value;
    std::string orig;
};

bool operator==(const type& a, const type& b);
bool operator!=(const type& a, const type& b);

std::string to_string(const type::TEnum& e);
std::string to_string(const std::vector<type>& items, bool braces);
std::string to_string(const type::option_t& t);

// One path text per item of the option: path joined with the item, then ":" and the value.
void unpack_option(const type::option_t& t, std::vector<std::string>& out);

// Separator code of an end-of-command text: ";" 1, "||" 2, "&&" 3, anything else 0.
int split_val(const std::string& text);

// Number readers of the parser: strtod / strtol rules, held at the 32-bit limits, never failing.
double real(const std::string& text);
int oct(const std::string& text);
int hex(const std::string& text);
int dec(const std::string& text);
// An integer value as it was typed: the readers above hold a number past the 32-bit signed limits
// at them, its text keeps it whole.
long long typedInteger(const type& value);

}  // namespace tolk
