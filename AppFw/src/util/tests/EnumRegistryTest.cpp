/*
 * Checks a process-wide registry that keeps, for each enumeration type, one map from names to
 * values plus a fallback. The first registration of a type wins, and find() returns a pointer to
 * the stored entry, or null for a type that was not registered. Because the instance is shared
 * between tests, each test uses enumerations of its own.
 */
#include "util/EnumRegistry.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class Colour { Red, Blue, Unknown };
enum class Mood { Blue, Calm };

TEST(EnumRegistry, HoldsOneMapPerEnumerationAndKeepsTheFirst) {
    // Two enumerations with a name in common: each keeps its own value for it.
    EnumRegistry& registry = EnumRegistry::instance();
    EXPECT_TRUE(registry.registerMap<Colour>({{"red", Colour::Red}, {"blue", Colour::Blue}}, Colour::Unknown));
    EXPECT_TRUE(registry.registerMap<Mood>({{"blue", Mood::Blue}}, Mood::Calm));
    EXPECT_FALSE(registry.registerMap<Colour>({{"blue", Colour::Red}}, Colour::Red)) << "a type is stored once";
    const auto* colour = registry.find<Colour>();
    const auto* mood = registry.find<Mood>();
    ASSERT_NE(colour, nullptr);
    ASSERT_NE(mood, nullptr);
    // Still Blue: the refused call above, which mapped the name to Red, changed nothing.
    EXPECT_EQ(colour->map.at("blue"), Colour::Blue);
    EXPECT_EQ(colour->fallback, Colour::Unknown);
    EXPECT_EQ(mood->map.at("blue"), Mood::Blue);
    EXPECT_EQ(registry.find<int>(), nullptr);
}

TEST(EnumRegistry, LookupsDuringRegistrationsStayValid) {
    enum class Wave { A, B };
    EnumRegistry& registry = EnumRegistry::instance();
    registry.registerMap<Wave>({{"a", Wave::A}}, Wave::B);
    const auto* first = registry.find<Wave>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread reads through the pointer without taking a lock, so the entry must neither
        // move nor change while the others try to register the same type again.
        threads.emplace_back([&registry, first] {
            for (int i = 0; i < 2000; ++i) {
                registry.registerMap<Wave>({{"a", Wave::A}}, Wave::B);
                const auto* map = registry.find<Wave>();
                ASSERT_EQ(map, first);
                ASSERT_EQ(map->map.at("a"), Wave::A);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
}

}  // namespace
