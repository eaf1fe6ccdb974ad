#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "capi_reader.h"

namespace {

capi_values untouched() {
    capi_values v{};
    std::strcpy(v.text, "unchanged");
    std::strcpy(v.text_no_length, "unchanged");
    v.length = -1;
    v.number = -1;
    v.flag = true;
    return v;
}

}  // namespace

TEST(VcConfigCapi, ReadsDottedKeysFromC) {
    testsupport::TempDir dir("vccapi");
    const std::string path = dir / "c.conf";
    testsupport::writeFile(path,
                           "[s]\nquoted=\"abc\"\nempty=\"\"\nlead=\"abc\nplain=hello world\nnum=42\nyes=true\n"
                           "zero=0\nblank=\n");

    struct Case {
        const char* key;
        const char* text;
        int length;
        int number;
        bool flag;
    } cases[] = {
        {"s.quoted", "abc", 3, -1, true},
        {"s.empty", "", 0, -1, true},
        {"s.lead", "\"abc", 4, -1, true},
        {"s.plain", "hello world", 11, -1, true},
        {"s.num", "42", 2, 42, true},
        {"s.yes", "true", 4, -1, true},
        {"s.zero", "0", 1, 0, false},
        {"s.blank", "unchanged", -1, -1, true},    // an empty value leaves the outputs alone
        {"s.missing", "unchanged", -1, -1, true},  // so does a missing key
        {"nosection", "unchanged", -1, -1, true},
    };
    for (const auto& c : cases) {
        capi_values v = untouched();
        ASSERT_EQ(capi_read(path.c_str(), c.key, &v), 1);
        EXPECT_STREQ(v.text, c.text) << c.key;
        EXPECT_STREQ(v.text_no_length, c.text) << c.key;
        EXPECT_EQ(v.length, c.length) << c.key;
        EXPECT_EQ(v.number, c.number) << c.key;
        EXPECT_EQ(v.flag, c.flag) << c.key;
    }
}

TEST(VcConfigCapi, OpenFailsWithoutThrowing) {
    testsupport::TempDir dir("vccapi");
    capi_values v = untouched();
    EXPECT_EQ(capi_read((dir / "missing.conf").c_str(), "a.b", &v), 0);
    testsupport::writeFile(dir / "bad.conf", "[broken\n");
    EXPECT_EQ(capi_read((dir / "bad.conf").c_str(), "a.b", &v), 0);
    EXPECT_EQ(capi_open_null(), 1);
}
