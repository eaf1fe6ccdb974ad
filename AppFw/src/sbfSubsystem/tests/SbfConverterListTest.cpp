#include <gtest/gtest.h>

#include <set>
#include <typeindex>

#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/SbfConverterList.h"

// The order is the order of the messages for one block: RD before "~~" on EndOfMeas, the epoch
// markers after every converter but the correction handler, which posts nothing.
TEST(SbfConverterList, TheReceiversConvertersInTheirOrderEachOnce) {
    const auto list = makeSbfConverterList();
    ASSERT_EQ(list.size(), 53u);
    std::set<std::type_index> types;
    for (const auto& c : list) {
        ASSERT_NE(c, nullptr);
        types.insert(typeid(*c));
    }
    EXPECT_EQ(types.size(), list.size());
    EXPECT_EQ(std::type_index(typeid(*list[0])), std::type_index(typeid(SbfConverterRD)));
    EXPECT_EQ(std::type_index(typeid(*list[1])), std::type_index(typeid(SbfConverterRT)));
    EXPECT_EQ(std::type_index(typeid(*list[51])), std::type_index(typeid(SbfConverterETEE)));
    EXPECT_EQ(std::type_index(typeid(*list[52])), std::type_index(typeid(SbfCorrectionsHandler)));
}
