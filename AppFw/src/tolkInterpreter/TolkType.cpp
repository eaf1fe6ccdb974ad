#include "tolkInterpreter/TolkType.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace tolk {

type::type(int v) : kind(INT), value(v) {}
type::type(double v) : kind(REAL), value(v) {}
type::type(bool v) : kind(BOOL), value(v) {}
type::type(std::string& text, int v) : kind(INT), value(v), orig(text) {}
type::type(std::string& text, double v) : kind(REAL), value(v), orig(text) {}
type::type(const std::string& s) : kind(STRING), value(s) {}
type::type(const std::vector<type>& items) : kind(LIST), value(items) {}
type::type(std::vector<type>&& items) : kind(LIST), value(std::move(items)) { items.clear(); }
type::type(const option_t& t) : kind(OPTION), value(t) {}
type::type(type_t k, const std::string& s) : kind(k), value(s) {}
type::type(const TEnum& e) : kind(ENUM), value(e) {}

type::type(const char* s) : kind(STRING) {
    if (s == nullptr) {
        throw std::logic_error("tolk::type from a null text");
    }
    value = std::string(s);
}

type::type(unsigned index, const std::vector<std::string>& names) : kind(ENUM) {
    if (index >= names.size()) {
        throw std::runtime_error("TEnum index out-of-range");
    }
    value = TEnum{index, names};
}

type::type(type&& other) noexcept
    : kind(other.kind), value(std::move(other.value)), orig(std::move(other.orig)) {
    other.kind = NONE;
    other.value.reset();
    other.orig.clear();
}

type& type::operator=(const type& other) {
    if (this == &other) {
        return *this;
    }
    if (kind == ENUM && other.kind != NONE) {
        const std::string text = other.to_string();
        TEnum e = std::any_cast<const TEnum&>(value);
        if (e.names[e.index] != text) {
            std::uint32_t i = 0;
            while (i < e.names.size() && e.names[i] != text) {
                ++i;
            }
            if (i == e.names.size()) {
                throw std::runtime_error("Wrong enum value assigned");
            }
            e.index = i;
            value = std::move(e);
        }
    } else {
        kind = other.kind;
        value = other.value;
    }
    orig = other.orig;
    return *this;
}

type& type::operator=(type&& other) {
    if (this == &other) {
        return *this;
    }
    if (kind == ENUM && other.kind != NONE) {
        // Same rule as copy assignment: the target keeps its names.
        *this = static_cast<const type&>(other);
    } else {
        kind = other.kind;
        value = std::move(other.value);
        orig = std::move(other.orig);
    }
    other.kind = NONE;
    other.value.reset();
    other.orig.clear();
    return *this;
}

namespace {

int saturate(double v) {
    if (std::isnan(v)) {
        return 0;
    }
    if (v >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    if (v <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    return static_cast<int>(v);  // truncates toward zero
}

}  // namespace

int type::int_val() const {
    if (kind == REAL) {
        return saturate(std::any_cast<double>(value));
    }
    if (kind == INT) {
        return std::any_cast<int>(value);
    }
    throw std::bad_any_cast();
}

double type::real_val() const {
    if (kind == INT) {
        return static_cast<double>(std::any_cast<int>(value));
    }
    if (kind == REAL) {
        return std::any_cast<double>(value);
    }
    throw std::bad_any_cast();
}

bool type::bool_val() const {
    if (kind != BOOL) {
        throw std::runtime_error("Not a bool type");
    }
    return std::any_cast<bool>(value);
}

std::string type::str_val() const {
    if (kind == INT) {
        return fmt::format("{}", std::any_cast<int>(value));
    }
    if (kind == REAL) {
        return fmt::format("{:.6f}", std::any_cast<double>(value));
    }
    return std::any_cast<const std::string&>(value);
}

std::vector<type> type::list_val() const { return std::any_cast<const std::vector<type>&>(value); }
type::option_t type::opt_val() const { return std::any_cast<const option_t&>(value); }
type::TEnum type::enum_val() const { return std::any_cast<const TEnum&>(value); }

std::string type::to_string() const {
    switch (kind) {
        case INT:
            return fmt::format("{}", std::any_cast<int>(value));
        case REAL:
            return fmt::format("{:.2f}", std::any_cast<double>(value));
        case BOOL:
            return std::any_cast<bool>(value) ? "on" : "off";
        case STRING:
            return std::any_cast<const std::string&>(value);
        case LIST:
            return tolk::to_string(std::any_cast<const std::vector<type>&>(value), true);
        case ENUM:
            return tolk::to_string(std::any_cast<const TEnum&>(value));
        case OPTION:
            return tolk::to_string(std::any_cast<const option_t&>(value));
        case AUX:
            return "&" + std::any_cast<const std::string&>(value);
        default:
            return {};
    }
}

bool operator==(const type& a, const type& b) {
    if (a.kind != b.kind) {
        return false;
    }
    if (&a == &b) {
        return true;
    }
    switch (a.kind) {
        case type::INT:
            return std::any_cast<int>(a.value) == std::any_cast<int>(b.value);
        case type::REAL: {
            // Absolute machine epsilon, not scaled: 1e20 and its neighbour differ.
            const double d = std::any_cast<double>(a.value) - std::any_cast<double>(b.value);
            return std::fabs(d) <= 2.220446049250313e-16;
        }
        case type::BOOL:
            return std::any_cast<bool>(a.value) == std::any_cast<bool>(b.value);
        case type::STRING:
        case type::AUX:
            return std::any_cast<const std::string&>(a.value) == std::any_cast<const std::string&>(b.value);
        case type::LIST: {
            const auto& x = std::any_cast<const std::vector<type>&>(a.value);
            const auto& y = std::any_cast<const std::vector<type>&>(b.value);
            if (x.size() != y.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (x[i] != y[i]) {
                    return false;
                }
            }
            return true;
        }
        case type::ENUM: {
            const auto& x = std::any_cast<const type::TEnum&>(a.value);
            const auto& y = std::any_cast<const type::TEnum&>(b.value);
            return x.index == y.index && x.names == y.names;
        }
        case type::OPTION: {
            const auto& x = std::any_cast<const type::option_t&>(a.value);
            const auto& y = std::any_cast<const type::option_t&>(b.value);
            return std::get<0>(x) == std::get<0>(y) && std::get<1>(x) == std::get<1>(y) &&
                   std::get<2>(x) == std::get<2>(y);
        }
        case type::NONE:
            return true;
        default:
            return false;
    }
}

bool operator!=(const type& a, const type& b) { return !(a == b); }

std::string to_string(const type::TEnum& e) { return e.names[e.index]; }

std::string to_string(const std::vector<type>& items, bool braces) {
    std::string text;
    for (const auto& item : items) {
        text += item.to_string();
        text += ',';
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return braces ? "{" + text + "}" : text;
}

std::string to_string(const type::option_t& t) {
    return std::get<0>(t) + std::get<1>(t).to_string() + ":" + std::get<2>(t).to_string();
}

namespace {

std::string join(const std::string& a, const std::string& b, const std::string& c) {
    std::string out = a;
    if (!a.empty() && a.back() != '/' && !b.empty() && b.front() != '/') {
        out += '/';
    }
    out += b;
    if (!c.empty()) {
        out += ':';
        out += c;
    }
    return out;
}

}  // namespace

void unpack_option(const type::option_t& t, std::vector<std::string>& out) {
    out.clear();
    const std::string& path = std::get<0>(t);
    const type& item = std::get<1>(t);
    const std::string optionValue = std::get<2>(t).to_string();
    if (item.kind == type::LIST) {
        for (const auto& e : std::any_cast<const std::vector<type>&>(item.value)) {
            out.push_back(join(path, e.to_string(), e.kind == type::OPTION ? std::string() : optionValue));
        }
    } else {
        out.push_back(join(path, item.to_string(), optionValue));
    }
}

int split_val(const std::string& text) {
    if (text == ";") {
        return 1;
    }
    if (text == "||") {
        return 2;
    }
    if (text == "&&") {
        return 3;
    }
    return 0;
}

namespace {

int readLong(const std::string& text, int base) {
    errno = 0;
    // long long so that the 32-bit limits saturate the same way on a 32-bit board.
    const long long v = std::strtoll(text.c_str(), nullptr, base);
    if (v > INT_MAX) {
        return INT_MAX;
    }
    if (v < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(v);
}

}  // namespace

double real(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
int oct(const std::string& text) { return readLong(text, 8); }
int hex(const std::string& text) { return readLong(text, 16); }
int dec(const std::string& text) { return readLong(text, 10); }

long long typedInteger(const type& value) {
    const int held = value.int_val();
    if (value.kind != type::INT || value.orig.empty()) {
        return held;
    }
    // Base 0 reads the three forms the scanner passes: 0x hexadecimal, a leading 0 octal, decimal.
    errno = 0;
    char* end = nullptr;
    const long long typed = std::strtoll(value.orig.c_str(), &end, 0);
    while (end != nullptr && (*end == ' ' || *end == '\t'))
        ++end;
    return errno == 0 && end != value.orig.c_str() && end != nullptr && *end == '\0' ? typed : held;
}

}  // namespace tolk
