/*
 * Checks the status code that NavigationStatus derives for a satellite from its solution type, its
 * name and the two-character state of each signal. Whether a satellite counts as used comes from
 * the MosaicDataCache singleton, so the fixture empties that cache and gives it a canned reply
 * before each test. For some solution types the code comes from a table of signal sets; one test
 * passes such tables in directly. They hold addresses of strings, so a signal is known by its
 * object, not by its text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/MosaicDataCache.h"
#include "sbfSubsystem/NavigationStatus.h"

namespace {

// The module lists G01, E11, C05, J02, S123, I03 and R07 as used.
class NavigationStatusTest : public ::testing::Test {
  protected:
    // The directory is made once and shared by the tests, while the cache is reset each time, so
    // that no list from an earlier test answers in the next.
    void SetUp() override {
        static testsupport::TempDir dir{"navstatus"};
        platform::setRootDirForTesting(dir.path());
        MosaicDataCache& cache = MosaicDataCache::getInstance();
        cache.resetForTesting();
        cache.setCommandSender([](const std::string&, std::vector<std::string>& replies) {
            // G01, E11 and I03 are in this reply and can give 20; G09 and I05 are not and give 19
            // in the like case.
            replies = {"$R: gsu", "  SatelliteUsage, G01+E11+C05+J02+S123+I03+R07"};
            return 0;
        });
    }
    // The singleton outlives the test, so the canned sender is taken out again.
    void TearDown() override { MosaicDataCache::getInstance().setCommandSender({}); }

    NavigationStatus nav;
};

// Signal texts from a compact form: "10 00 01" is three signals.
std::vector<std::string> sig(const std::string& compact) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound is inclusive so that an empty text still gives one empty signal instead of none.
    // With "10 00" the cuts start at 0 and 3, and the next start, 6, ends the loop. The elements
    // are separate strings, so their addresses tell the slots apart.
    while (start <= compact.size()) {
        std::size_t space = compact.find(' ', start);
        if (space == std::string::npos)
            space = compact.size();
        out.push_back(compact.substr(start, space - start));
        start = space + 1;
    }
    return out;
}

}  // namespace

TEST_F(NavigationStatusTest, GpsCodesFollowTheSolutionTypeAndTheUsedSignals) {
    struct Case {
        int type;
        const char* name;
        const char* signals;
        int code;
    };
    // Types 3 and 4 go by the set of used signals: 1 and 5 give 41, 5 alone 46, none 30, and a set
    // without a row, such as 1 and 6, gives 31. Type 0 gives 63 even with all signals in use. Each
    // row needs six texts, because the loop indexes s[0] to s[5].
    const Case cases[] = {
        {4, "G09", "10 00 00 00 10 00", 41}, {4, "G09", "00 00 00 00 10 00", 46},
        {4, "G09", "00 00 00 00 00 00", 30}, {3, "G09", "10 01 00 00 00 00", 31},
        {4, "G09", "10 00 00 00 00 10", 31}, {3, "G09", "00 10 00 10 00 00", 58},
        {1, "G09", "00 10 00 00 00 00", 1},  {2, "G09", "00 00 10 00 00 00", 2},
        {1, "G01", "00 00 00 10 00 00", 4},  {1, "G09", "00 00 00 10 00 00", 19},
        {2, "G01", "00 00 00 00 00 00", 20}, {0, "G01", "10 10 10 10 10 10", 63},
        {17, "G09", "10 00 00 00 00 00", 19},
    };
    for (const auto& c : cases) {
        const auto s = sig(c.signals);
        EXPECT_EQ(nav.getPositioinComputationCodeGPS(static_cast<std::uint8_t>(c.type), c.name, s[0], s[1], s[2],
                                                     s[3], s[4], s[5]),
                  c.code)
            << c.type << " " << c.name << " " << c.signals;
    }
}

TEST_F(NavigationStatusTest, EachConstellationHasItsOwnRtkTableAndUsedRule) {
    auto gal = [&](int type, const char* name, const char* text) {
        const auto s = sig(text);
        return nav.getPositioinComputationCodeGalileo(static_cast<std::uint8_t>(type), name, s[0], s[1], s[2], s[3],
                                                      s[4], s[5], s[6]);
    };
    // Signals 2 and 6 give 41, and signal 5 on top changes nothing. With 7 in place of 6 no row
    // fits, hence 31.
    EXPECT_EQ(gal(4, "E02", "00 10 00 00 00 10 00"), 41);
    EXPECT_EQ(gal(4, "E02", "00 10 00 00 10 10 00"), 41);
    EXPECT_EQ(gal(4, "E02", "00 10 00 00 10 00 10"), 31);
    EXPECT_EQ(gal(1, "E02", "00 00 00 00 00 00 10"), 0);
    EXPECT_EQ(gal(2, "E11", "00 00 00 00 00 00 00"), 20);

    auto bds = [&](int type, const char* text) {
        const auto s = sig(text);
        return nav.getPositioinComputationCodeBeidou(static_cast<std::uint8_t>(type), "C05", s[0], s[1], s[2], s[3],
                                                     s[4], s[5]);
    };
    // Two different pairs, 3 with 6 and 2 with 3, lead to the same code 47.
    EXPECT_EQ(bds(3, "00 00 10 00 00 10"), 47);
    EXPECT_EQ(bds(3, "00 10 10 00 00 00"), 47);
    EXPECT_EQ(bds(4, "10 00 00 00 00 10"), 59);

    auto qzs = [&](int type, const char* text) {
        const auto s = sig(text);
        return nav.getPositioinComputationCodeQzss(static_cast<std::uint8_t>(type), "J05", s[0], s[1], s[2], s[3],
                                                   s[4], s[5], s[6]);
    };
    EXPECT_EQ(qzs(1, "00 00 00 00 00 00 10"), 0);
    EXPECT_EQ(qzs(4, "10 10 10 00 00 00 00"), 49);
    EXPECT_EQ(qzs(4, "00 00 00 10 00 00 00"), 31) << "signal 4 is in no QZSS row";

    // SBAS has two slots only: the first alone gives 51, both give 41. S130 is not in the used
    // list and ends in 19.
    EXPECT_EQ(nav.getPositioinComputationCodeSbas(4, "S123", "10", "00"), 51);
    EXPECT_EQ(nav.getPositioinComputationCodeSbas(4, "S123", "10", "10"), 41);
    EXPECT_EQ(nav.getPositioinComputationCodeSbas(0, "S123", "00", "00"), 63);
    EXPECT_EQ(nav.getPositioinComputationCodeSbas(5, "S130", "10", "10"), 19);

    const auto glo = sig("00 00 10 00 00");
    // The same single used signal gives 2 for type 2 but the table's code, 53, for type 4.
    EXPECT_EQ(nav.getPositioinComputationCodeGlonass(2, "R09", glo[0], glo[1], glo[2], glo[3], glo[4]), 2);
    EXPECT_EQ(nav.getPositioinComputationCodeGlonass(4, "R09", glo[0], glo[1], glo[2], glo[3], glo[4]), 53);
}

TEST_F(NavigationStatusTest, IrnssWaitingRejectedAndUnknownTexts) {
    struct Case {
        int type;
        const char* name;
        const char* signal;
        int code;
    };
    // Type 3 with a used signal gives 0 here, whereas GPS takes type 3 to its table. An empty text
    // gives 63, and for type 4 the text "01" gives 31, not the 30 of "00".
    const Case cases[] = {
        {2, "I05", "01", 5}, {2, "I03", "11", 20}, {2, "I05", "11", 19}, {1, "I05", "", 63},
        {1, "I05", "10", 0}, {3, "I05", "10", 0},  {4, "I05", "00", 30}, {4, "I05", "01", 31},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nav.getPositioinComputationCodeIrnss(static_cast<std::uint8_t>(c.type), c.name, c.signal), c.code)
            << c.type << " " << c.name << " '" << c.signal << "'";
    }
}

TEST_F(NavigationStatusTest, TableLookupAndInternalStatus) {
    std::string a = "10", b = "10";
    const std::string zero = "00";
    // Membership is by identity: two slots with equal texts are told apart.
    NavigationStatus::RtkTable table;
    table.emplace(static_cast<NavigationStatus::ESvNavStatus>(52), std::set<const std::string*>{&b});
    table.emplace(static_cast<NavigationStatus::ESvNavStatus>(41), std::set<const std::string*>{&a, &b});
    // Both rows contain b, but only 41 matches the whole set in use.
    EXPECT_EQ(nav.getRtkStatus({&a, &b}, table), 41);
    // The table keeps pointers, so changing the text changes the next result without building the
    // table again: only b is left in use, which is row 52.
    a = "00";
    EXPECT_EQ(nav.getRtkStatus({&a, &b}, table), 52);
    // "01" does not count as in use, so row 52 no longer fits, yet it is not "00" either, so the
    // result is 31 and not 30.
    b = "01";
    EXPECT_EQ(nav.getRtkStatus({&a, &b}, table), 31);
    EXPECT_EQ(nav.getRtkStatus({&zero, &zero}, {}), 30);
    EXPECT_EQ(nav.getRtkStatus({}, {}), 30);
    const std::string used = "10";
    EXPECT_EQ(nav.getRtkStatus({&used}, {}), 31);

    // A key that has no entry reads as 63, both before the first one is stored and after the map
    // is cleared.
    EXPECT_EQ(nav.getRtkInternalStatus(12), 63);
    nav.internalStatus[12] = 44;
    EXPECT_EQ(nav.getRtkInternalStatus(12), 44);
    nav.internalStatus.clear();
    EXPECT_EQ(nav.getRtkInternalStatus(12), 63);
}

TEST_F(NavigationStatusTest, ConstellationTablesTellSignalsApartByIdentity) {
    // Slots 1 and 2 handed one string count as one signal: GPS has no row for 1+2, but row 51
    // (signal 1 alone) then covers slot 2 as well.
    const std::string used = "10", zero = "00";
    EXPECT_EQ(nav.getPositioinComputationCodeGPS(4, "G09", used, used, zero, zero, zero, zero), 51);
    // An equal text in a second object has its own address, so signals 1 and 2 now count as two,
    // and no row fits.
    const std::string used2 = "10";
    EXPECT_EQ(nav.getPositioinComputationCodeGPS(4, "G09", used, used2, zero, zero, zero, zero), 31);
}
