#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tolkParser/ParseDriver.h"

namespace tolktest {

// The parameters of one command line as the parser makes them.
inline std::vector<tolk::type> params(const std::string& line) {
    tolk::parsedriver d;
    d.parse(line);
    EXPECT_EQ(d.results.size(), 1u) << line;
    EXPECT_FALSE(d.results.empty() || std::get<2>(d.results.front())) << line;
    return d.results.empty() ? std::vector<tolk::type>{} : std::get<0>(d.results.front()).options.params;
}

// The value of "set,/x,<text>".
inline tolk::type value(const std::string& text) {
    const auto p = params("set,/x," + text);
    return p.empty() ? tolk::type() : p.front();
}

}  // namespace tolktest
