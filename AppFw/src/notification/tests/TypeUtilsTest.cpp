/*
 * The tests fix the numbering of notification types and its mappings: type to centre, SBF
 * identifier to type, and prefix with name to type and back. Most are tables of inputs and
 * expected numbers, and the last one walks the whole range to show that the two name lookups are
 * inverse to each other.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "notification/NotificationType.h"

using util::notification::TYPE;
using util::notification::TypeUtils;

namespace {
// Lets the tables use plain numbers, including ones outside the numbered types.
TYPE t(unsigned v) {
    return static_cast<TYPE>(v);
}
}  // namespace

TEST(TypeUtils, CentreByRange) {
    // The rows sit on both edges of each range, such as 47 and 48 for NMEA and CMR, so a limit
    // moved by one fails. Numbers past 337 belong to no centre.
    const struct {
        unsigned type;
        eMsgType centre;
    } cases[] = {
        {0, eMsgType::NONE},    {1, eMsgType::NMEA},    {47, eMsgType::NMEA},
        {48, eMsgType::CMR},    {51, eMsgType::CMR},    {52, eMsgType::RTCMv2},
        {65, eMsgType::RTCMv2}, {66, eMsgType::RTCMv3}, {152, eMsgType::RTCMv3},
        {153, eMsgType::ZEK},   {284, eMsgType::ZEK},   {285, eMsgType::SBF},
        {337, eMsgType::SBF},   {338, eMsgType::NONE},  {0xFFFFFFFFu, eMsgType::NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypeUtils::getNotificationCenterType(t(c.type)), c.centre) << c.type;
}

TEST(TypeUtils, SbfIdentifierIncludesRevision) {
    // An SBF identifier holds the block number in its low 13 bits and the revision above them, so
    // one revision step adds 8192: 4000, 12192, 20384 and 28576 are one block and all give 287.
    // Block 4001 is unknown, and so is its revision 1, 12193.
    const struct {
        unsigned id;
        unsigned type;
    } cases[] = {
        {4027, 286},  {12219, 286}, {5913, 330},  {12206, 330}, {4014, 330}, {4000, 287},
        {12192, 287}, {20384, 287}, {28576, 287}, {4120, 307},  {5922, 293}, {14116, 326},
        {5949, 328},  {4024, 335},  {4218, 336},  {4242, 337},  {12193, 0},
        {4026, 0},    {0, 0},       {0xFFFF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypeUtils::toType(static_cast<SBFID_t>(c.id)), c.type) << c.id;
    // BDSIon has a name too, so that a message made of it can ask the module for it.
    EXPECT_EQ(TypeUtils::toPrefixName(t(307)).second, "BDSIon");
}

TEST(TypeUtils, TypeByPrefixAndName) {
    // The prefix is part of the key: name "1" is 49 under cmr and 52 under rtcm. Matching is
    // exact, with case and spaces counting, so "Bd" and "BD" are two types and "GGA " is none. 0
    // means not found.
    const struct {
        const char* prefix;
        const char* name;
        unsigned type;
    } cases[] = {
        {"nmea", "GGA", 6},
        {"rvs", "RV", 194},
        {"rvs", "RT", 228},
        {"rtcm3", "4091w", 152},
        {"sbf", "MeasEpoch", 286},
        {"cmr", "1", 49},
        {"rtcm", "1", 52},
        {"cmr", "10", 51},
        {"rtcm3", "1005", 70},
        {"rtcm3", "1137", 148},
        {"rvs", "Bd", 158},
        {"rvs", "BD", 157},
        {"rvs", "EC", 284},
        {"sbf", "BBSamples", 334},
        {"sbf", "BDSRawB2b", 337},
        {"nmea", "RBV", 42},
        {"NMEA", "GGA", 0},
        {"nmea", "gga", 0},
        {"nmea", "AAM", 0},
        {"rtcm3", "1015", 0},
        {"rvs", "", 0},
        {"", "", 0},
        {"nmea", "GGA ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypeUtils::toType(c.prefix, c.name), c.type) << c.prefix << "," << c.name;
}

TEST(TypeUtils, UnnamedTypesGiveEmptyNonNullViews) {
    // Gaps inside the ranges as well as numbers outside them.
    for (unsigned v : {0u, 27u, 176u, 266u, 285u, 400u}) {
        auto [prefix, name] = TypeUtils::toPrefixName(t(v));
        EXPECT_TRUE(prefix.empty() && name.empty()) << v;
        // Stops the test here on a null pointer, because the terminator is read through it below.
        // A caller may thus use data() of an unnamed type as an empty C string.
        ASSERT_NE(prefix.data(), nullptr);
        ASSERT_NE(name.data(), nullptr);
        EXPECT_EQ(*prefix.data(), '\0');
    }
    auto rt = TypeUtils::toPrefixName(t(228));
    EXPECT_EQ(rt.first, "rvs");
    EXPECT_EQ(rt.second, "RT");
}

TEST(TypeUtils, EveryNamedTypeRoundTrips) {
    std::set<std::pair<std::string, std::string>> seen;
    // Runs well past 337, the last type with a centre, to take in the end of the table.
    for (unsigned v = 0; v <= 400; ++v) {
        auto [prefix, name] = TypeUtils::toPrefixName(t(v));
        if (prefix.empty())
            continue;
        EXPECT_EQ(TypeUtils::toType(prefix, name), v) << prefix << "," << name;
        // The insertion fails on a repeated pair, which would leave the lookup by name with two
        // possible answers.
        EXPECT_TRUE(seen.emplace(std::string(prefix), std::string(name)).second) << prefix << "," << name;
        const eMsgType centre = TypeUtils::getNotificationCenterType(t(v));
        const std::string expected = centre == eMsgType::NMEA     ? "nmea"
                                     : centre == eMsgType::CMR    ? "cmr"
                                     : centre == eMsgType::RTCMv2 ? "rtcm"
                                     : centre == eMsgType::RTCMv3 ? "rtcm3"
                                     : centre == eMsgType::ZEK    ? "rvs"
                                                                  : "sbf";
        EXPECT_EQ(prefix, expected) << v;
    }
    // Pins the number of named types, since unnamed ones are skipped above and a name lost from
    // the table would otherwise go unnoticed.
    EXPECT_EQ(seen.size(), 301u);
}
