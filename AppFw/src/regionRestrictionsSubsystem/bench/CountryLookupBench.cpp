/*
 * Times processPGMessage over the full cost of a look-up: decoding a position line, reading and
 * parsing the country file and searching its rings. The settings are written and loaded on the
 * first call, and the subsystem is then configured from them with a cache of its own. The timed
 * loop feeds it two positions in turn on the calling thread, and the code it ends with decides
 * whether the timing counts.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "platform/RootPath.h"
#include "regionRestrictionsSubsystem/RegionRestrictionsSubsystem.h"
#include "sbfSubsystem/converters/SbfConverterPG.h"

namespace {

// One look-up of a new position (the whole country file parsed and searched), Brussels.
void CountryLookupRealFile(benchmark::State& state) {
    const auto data = testsupport::sharedDataDir();
    if (!data) {
        state.SkipWithError("shared data folder not found; set ZEK_SHARED_DATA");
        return;
    }
    // Once per process: the configuration store is loaded once.
    static testsupport::TempDir root{"regionbench"};
    static bool ready = false;
    // The library may call this function several times with growing iteration counts, and a second
    // create_symlink on the same name would throw.
    if (!ready) {
        ready = true;
    platform::setRootDirForTesting(root.path());
    std::filesystem::create_symlink(*data + "/geo/countries-land-10km.geo.json", root / "land.json");
    testsupport::writeFile(root / "tolk.xml",
                           "<config><par><regionrestrictions><enable>on</enable><geojsonFilepath>" + (root / "land.json") +
                               "</geojsonFilepath><distanceThresholdkm>0</distanceThresholdkm></regionrestrictions>"
                               "</par></config>");
    testsupport::writeFile(root / "app.xml", "<config><debug_config><RegionRestrictionsSubsystem_level>3</RegionRestrictionsSubsystem_level></debug_config></config>");
    ConfigUtil::getInstance().ConfigInitialize(root / "app.xml");
    ConfigUtil::getInstance().TolkInitialize(root / "tolk.xml");
    }
    Poco::AutoPtr<NotificationCacheSubsystem> cache{new NotificationCacheSubsystem()};
    RegionRestrictionsSubsystem region(cache.get());
    region.configure();
    auto pg = [](double lat, double lon) {
        TOLK::GeoPosZekMsg msg;
        // The message carries radians: the factor is pi / 180.
        msg.data.lat = lat * 0.017453292519943295;
        msg.data.lon = lon * 0.017453292519943295;
        msg.generateZekMessage();
        return msg.zekMsg;
    };
    // Alternating positions 0.1° apart, each beyond the threshold of 0 km: every message is looked up.
    const std::string a = pg(50.85, 4.35), b = pg(50.85, 4.45);
    bool flip = false;
    // The step is about 7 km here: 111.2 km * 0.1 * cos(50.85°).
    for (auto _ : state) {
        region.processPGMessage((flip = !flip) ? a : b);
    }
    // A look-up that fails early would otherwise pass for a fast one.
    if (region.currentCountryCode() != "BEL")
        state.SkipWithError(("not Belgium: '" + region.currentCountryCode() + "'").c_str());
}
BENCHMARK(CountryLookupRealFile)->Unit(benchmark::kMillisecond);

}  // namespace
