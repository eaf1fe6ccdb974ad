#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace recordstream {

constexpr std::size_t kRecordSize = 100;

// Record number n: "R<8 digits>:" padded with a letter of n to 99 bytes, then a line end.
inline std::string record(long n) {
    char head[16];
    std::snprintf(head, sizeof head, "R%08ld:", n);
    std::string r(head);
    r.resize(kRecordSize - 1, static_cast<char>('a' + n % 26));
    return r + "\n";
}

// Checks that every file under dir holds whole records and that the files, taken in the order
// of their first records, give strictly increasing numbers (none twice, none out of order).
// Returns the numbers found.
inline std::vector<long> checkRecordFiles(const std::string& dir) {
    std::vector<std::vector<long>> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        const std::string text = testsupport::readFile(e.path());
        EXPECT_EQ(text.size() % kRecordSize, 0u) << e.path() << " ends inside a record";
        std::vector<long> numbers;
        for (std::size_t at = 0; at + kRecordSize <= text.size(); at += kRecordSize) {
            const long n = std::stol(text.substr(at + 1, 8));
            EXPECT_EQ(text.compare(at, kRecordSize, record(n)), 0) << e.path() << " at " << at;
            numbers.push_back(n);
        }
        if (!numbers.empty()) files.push_back(std::move(numbers));
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    std::vector<long> all;
    for (const auto& f : files) all.insert(all.end(), f.begin(), f.end());
    for (std::size_t i = 1; i < all.size(); ++i) {
        EXPECT_LT(all[i - 1], all[i]) << "record " << all[i] << " after " << all[i - 1];
        if (all[i - 1] >= all[i]) break;
    }
    return all;
}

}  // namespace recordstream
