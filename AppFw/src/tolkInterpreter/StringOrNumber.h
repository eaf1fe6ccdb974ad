#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace util {

// A table key that is a decimal integer when its text is one ("007", "+7" and "7" are the same
// key) and a plain text otherwise. The text is kept as written.
template <typename N>
struct StringOrNumber {
    N number{};
    bool isNumber = false;
    std::string text;

    StringOrNumber(const std::string& t) : text(t) { parse(); }  // NOLINT: keys are made from texts
    StringOrNumber(const char* t) : text(t) { parse(); }         // NOLINT

  private:
    void parse() {
        std::size_t i = 0;
        bool negative = false;
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
            negative = text[0] == '-';
            i = 1;
        }
        if (i >= text.size()) {
            return;
        }
        std::uint64_t value = 0;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (c < '0' || c > '9') {
                return;
            }
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
            if (value > 0xFFFFFFFFull) {
                return;
            }
        }
        if (negative) {
            if (value > 2147483648ull) {
                return;
            }
            number = static_cast<N>(-static_cast<std::int64_t>(value));
        } else {
            if (value > 2147483647ull) {
                return;
            }
            number = static_cast<N>(value);
        }
        isNumber = true;
    }
};

// Two numbers compare as numbers, two texts byte by byte (a prefix first), and a number comes
// before a text. Comparing a number with a text by its text would not be an order: 9 < 10 by
// number, 10 < 1a and 1a < 9 by text, so where such a key landed would hang on the order it
// was added in, and no sorted container could hold it. So "2" < "10" < "9a" < "a" as before.
// A custom comparison replaces this when set.
template <typename N>
struct CompareStringNumbers {
    std::function<bool(const StringOrNumber<N>&, const StringOrNumber<N>&)> custom;

    bool operator()(const StringOrNumber<N>& a, const StringOrNumber<N>& b) const {
        if (custom) {
            return custom(a, b);
        }
        if (a.isNumber != b.isNumber) {
            return a.isNumber;
        }
        if (a.isNumber) {
            return a.number < b.number;
        }
        return a.text < b.text;
    }
    bool equal(const StringOrNumber<N>& a, const StringOrNumber<N>& b) const {
        return !(*this)(a, b) && !(*this)(b, a);
    }
};

}  // namespace util
