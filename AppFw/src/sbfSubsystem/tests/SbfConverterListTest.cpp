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
    // The dynamic type of the converter at a place of the list.
    const auto typeAt = [&](std::size_t i) {
        const SbfConverter& c = *list.at(i);
        return std::type_index(typeid(c));
    };
    std::set<std::type_index> types;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ASSERT_NE(list[i], nullptr);
        types.insert(typeAt(i));
    }
    EXPECT_EQ(types.size(), list.size());
    EXPECT_EQ(typeAt(0), std::type_index(typeid(SbfConverterRD)));
    EXPECT_EQ(typeAt(1), std::type_index(typeid(SbfConverterRT)));
    EXPECT_EQ(typeAt(51), std::type_index(typeid(SbfConverterETEE)));
    EXPECT_EQ(typeAt(52), std::type_index(typeid(SbfCorrectionsHandler)));
}
