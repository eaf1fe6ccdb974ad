// Typed reads run once a block on the converter thread (the elevation mask per ChannelStatus):
// once the store is loaded and its logger attached they allocate nothing.
#include <atomic>

#include <gtest/gtest.h>

#include "ConfigTestSupport.h"
#include "loggers/DebugLogger.h"

// Only the difference between two readings is used below, so allocations made before the first
// reading don't matter.
extern std::atomic<long long> g_allocations;

namespace {

using configtest::ScratchRoot;
using configtest::TestStore;
using configtest::xml;

TEST(ConfigReads, TypedReadsAllocateNothingAndKeepTheirResults) {
    ScratchRoot root;
    TestStore store;
    // The interval comes from the application file and the par values from the TOLK file, so the
    // reads below cover both.
    ASSERT_TRUE(configtest::loadStoreFiles(
        store, root,
        xml("<flush_interval>0</flush_interval><mosaic_config><epoch_interval>50</epoch_interval>"
            "</mosaic_config>"),
        xml("<par><pos><elm>7</elm><pdop>2.5</pdop><raim>on</raim><rate>4000000000</rate>"
            "<name>base</name></pos></par>")));
    store.initLogger();
    // Poco drops debug and trace messages at this level.
    DebugLogger::getInstance().getLogger("ConfigUtil").setLevel(Poco::Message::PRIO_INFORMATION);

    // Built ahead of the count, so constructing the key strings is not part of it.
    const std::string elm = "par.pos.elm", pdop = "par.pos.pdop", raim = "par.pos.raim", rate = "par.pos.rate",
                      name = "par.pos.name", interval = "mosaic_config.epoch_interval";
    int i = 0, j = 0;
    double d = 0;
    bool b = false;
    unsigned u = 0;
    std::string s;
    // Room for "base" up front, so assigning the name need not grow the buffer.
    s.reserve(32);
    ConfigUtil::Cached<int> elmCache;
    ConfigUtil::Cached<std::string> nameCache;
    ConfigUtil::Cached<bool> nameThere;
    const auto readAll = [&] {
        // Each getter returns 0 on success and has() is mapped to 0 when the key exists, so a
        // clean pass sums to 0.
        return store.getInt(elm, i) + store.getDouble(pdop, d) + store.getBool(raim, b) + store.getUInt(rate, u) +
               store.getString(name, s) + store.getInt(interval, j) + store.getInt(elm, i, elmCache) +
               store.getString(name, s, nameCache) + (store.has(name, nameThere) ? 0 : 1);
    };
    // An uncounted first pass, so one-time work such as filling the empty caches stays out of the
    // measurement.
    ASSERT_EQ(readAll(), 0);
    const long long before = g_allocations.load();
    int failures = 0;
    for (int k = 0; k < 100; ++k) failures += readAll();
    // Sampled before the EXPECT checks, so nothing they allocate is counted.
    const long long allocated = g_allocations.load() - before;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(allocated, 0);
    EXPECT_EQ(i, 7);
    EXPECT_DOUBLE_EQ(d, 2.5);
    EXPECT_TRUE(b);
    // 4000000000 exceeds the 32-bit signed maximum of 2147483647, so a read through int would not
    // keep it.
    EXPECT_EQ(u, 4000000000u);
    EXPECT_EQ(s, "base");
    EXPECT_EQ(j, 50);

    // A changed setting is read at once.
    ASSERT_EQ(store.setInt(elm, 12, false), 0);
    // i still holds 7 here, so 12 can only come from this read.
    ASSERT_EQ(store.getInt(elm, i), 0);
    EXPECT_EQ(i, 12);
}

}  // namespace
