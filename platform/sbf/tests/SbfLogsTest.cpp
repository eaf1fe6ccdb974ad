// The library against real module logs, and against RTKLIB's convbin as an independent decoder.
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "sbf/Sbf.h"

namespace {

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest<std::vector<std::uint8_t>>(in);
}

// Junk is counted in bytes rather than in pieces, so the total does not depend on how the splitter
// cuts a damaged stretch. The valid blocks stay in stream order.
struct Scan {
    std::size_t blocks = 0;
    std::size_t junkBytes = 0;
    std::vector<std::vector<std::uint8_t>> validBlocks;
};

Scan scan(const std::string& path) {
    Scan s;
    // The non-const reference lets a block's bytes be moved out of the returned pieces, which live
    // until the loop ends.
    for (auto& piece : sbf::splitStream(readBytes(path))) {
        if (piece.isBlock) {
            ++s.blocks;
            s.validBlocks.push_back(std::move(piece.bytes));
        } else {
            s.junkBytes += piece.bytes.size();
        }
    }
    return s;
}

TEST(SbfLogs, FramingMatchesTheInventoryOfEachLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    struct Case {
        const char* file;
        std::size_t blocks;
        std::size_t junk;
    };
    const Case cases[] = {
        {"sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", 1857, 0},
        {"sbf/sbf_mosaic_one-of-each-block_libsbf-mega-test.sbf", 291, 0},
        {"sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", 23734, 14928},
        {"sbf/snippets-mosaic-x5/x5_nav-blocks_with-garbage.sbf", 6, 20},
        {"sbf/snippets-mosaic-x5/x5_pvtgeod_truncated.sbf", 3, 14},
    };
    for (const auto& c : cases) {
        // A block that fails its checks adds to the junk, not to the blocks: the truncated snippet
        // has to give 3 whole blocks and 14 bytes left over.
        Scan s = scan(data + "/" + c.file);
        EXPECT_EQ(s.blocks, c.blocks) << c.file;
        EXPECT_EQ(s.junkBytes, c.junk) << c.file;
    }
}

TEST(SbfLogs, ReadsStatusTimeAndPositionFields) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    Scan s = scan(data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf");
    // Starting from 0 with a strict comparison, the first UpTime must be above zero and no two
    // status blocks may repeat one.
    std::uint32_t lastUpTime = 0;
    int statusBlocks = 0, positions = 0;
    for (const auto& b : s.validBlocks) {
        sbf::BlockView v(b);
        // Both readers give an empty optional for a do-not-use time, so this must hold before the
        // week is dereferenced.
        ASSERT_TRUE(v.tow() && v.wnc());
        // Week 2123 starts 2123 * 7 = 14861 days after 1980-01-06, on 2020-09-13, and the log's
        // day falls in it.
        EXPECT_EQ(*v.wnc(), 2123);  // 2020-09-18
        // The whole ID is compared here, so another revision of the block is passed over; the
        // position test below takes any revision.
        if (v.id() == sbf::makeId(sbf::block::ReceiverStatus, 1)) {
            auto upTime = v.u4(sbf::receiver_status::UpTime);
            ASSERT_TRUE(upTime);
            EXPECT_GT(*upTime, lastUpTime);
            lastUpTime = *upTime;
            ++statusBlocks;
        }
        if (v.number() == sbf::block::PVTGeodetic) {
            // Without a fix the fields hold the do-not-use value, which valueOf turns into an
            // empty optional; such blocks are skipped instead of failing the range checks, which
            // are in radians.
            auto lat = sbf::BlockView::valueOf(v.f8(16));
            auto lon = sbf::BlockView::valueOf(v.f8(24));
            if (lat && lon) {
                EXPECT_LE(std::fabs(*lat), M_PI / 2);
                EXPECT_LE(std::fabs(*lon), M_PI);
                ++positions;
            }
        }
    }
    EXPECT_EQ(statusBlocks, 42);
    EXPECT_GE(positions, 1);

    Scan nav = scan(data + "/sbf/snippets-mosaic-x5/x5_nav.sbf");
    int utc = 0;
    for (const auto& b : nav.validBlocks) {
        sbf::BlockView v(b);
        if (v.number() == sbf::block::GPSUtc) {
            EXPECT_EQ(v.i1(sbf::gps_utc::DeltaTLs), 18);
            ++utc;
        }
    }
    // Without this count the loop would also pass on a log in which no GPSUtc block was found.
    EXPECT_EQ(utc, 1);
}

// Returns what the command writes to standard output. An empty result can mean that popen failed
// or that the command printed nothing, and the exit status is not passed on.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Epoch times (GPS seconds since 1980-01-06, in ms) of the MeasEpoch blocks against the epochs that
// convbin decodes into RINEX from the same log.
TEST(SbfLogs, MeasEpochTimesMatchConvbin) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // The shell prints a path or name only if it finds the program, so empty output means it is
    // not installed.
    if (run("command -v convbin").empty()) {
        if (testsupport::runningInCi()) FAIL() << "convbin missing (install rtklib)";
        GTEST_SKIP() << "convbin not installed";
    }
    testsupport::TempDir tmp("sbf-convbin");
    for (const char* file : {"sbf_mosaic_2020-09-18_all-streams_42s.sbf",
                             "sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"}) {
        const std::string log = data + "/sbf/" + file;
        const std::string obs = tmp / "out.obs";
        run("convbin -r sbf -v 3.04 -od -os -o '" + obs + "' '" + log + "' >/dev/null 2>&1");

        std::set<long long> ours;
        for (const auto& b : scan(log).validBlocks) {
            sbf::BlockView v(b);
            if (v.number() == sbf::block::MeasEpoch && v.tow() && v.wnc()) {
                // The product needs 64 bits: 2123 * 604800000 is already 1283990400000 ms. Epochs
                // with equal times merge in the set.
                ours.insert(static_cast<long long>(*v.wnc()) * 604800000LL + *v.tow());
            }
        }

        std::set<long long> theirs;
        std::istringstream in(testsupport::readFile(obs));
        std::string line;
        std::tm gpsEpoch{};
        gpsEpoch.tm_year = 80;
        gpsEpoch.tm_mon = 0;
        gpsEpoch.tm_mday = 6;
        // timegm applies no time zone and no leap seconds. RINEX epochs here are in GPS time too,
        // so the plain difference of the two results matches week and time of week.
        const long long epoch0 = static_cast<long long>(timegm(&gpsEpoch));
        while (std::getline(in, line)) {
            // In RINEX 3 an epoch line starts with '>'; header and observation lines do not.
            if (line.empty() || line[0] != '>') continue;
            std::tm t{};
            double sec = 0;
            int flag = -1;
            if (std::sscanf(line.c_str(), "> %d %d %d %d %d %lf %d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                            &t.tm_hour, &t.tm_min, &sec, &flag) != 7) {
                continue;
            }
            // struct tm counts years from 1900 and months from 0, so 2020 and 9 become 120 and 8.
            t.tm_year -= 1900;
            t.tm_mon -= 1;
            t.tm_sec = 0;
            const long long s = static_cast<long long>(timegm(&t)) - epoch0;
            // The seconds are added here because struct tm holds no fraction; rounding keeps a
            // binary value just below a whole millisecond from losing one.
            theirs.insert(s * 1000 + std::llround(sec * 1000.0));
        }
        // Two empty sets would compare equal, so a conversion that yields nothing has to fail
        // here.
        EXPECT_GE(theirs.size(), 42u) << file;
        EXPECT_EQ(ours, theirs) << file;  // exact to the millisecond
    }
}

}  // namespace
