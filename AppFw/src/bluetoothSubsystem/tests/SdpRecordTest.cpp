/*
 * Builds SDP records through SdpRecordManager and checks them with a small decoder of its own.
 * read() turns the bytes into a tree of Element, attributes() maps the id and value pairs of the
 * top sequence, and the tests look up attributes by number. The helpers report malformed bytes
 * with EXPECT rather than ASSERT, so decoding goes on and one bad record can give several
 * failures.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bluetoothSubsystem/SdpRecordManager.h"

namespace {

using zek::bluetooth::SdpRecordManager;

// A data element read back on its own: type, contents and, for sequences, its elements.
struct Element {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> data;
    std::vector<Element> items;
    // Joins the bytes high byte first, so 0x11 0x01 gives 0x1101. Empty data gives 0, and beyond
    // four bytes the leading ones are shifted out.
    std::uint32_t number() const {
        std::uint32_t v = 0;
        for (auto b : data) v = v << 8 | b;
        return v;
    }
};

// Reads one element at pos; fails the test on a length past the end.
Element read(const std::vector<std::uint8_t>& b, std::size_t& pos, std::size_t end) {
    Element e;
    EXPECT_LT(pos, end);
    if (pos >= end) return e;
    // The upper five bits are the type and the lower three a size index: 0x35 is type 6 with index
    // 5, so a one-byte length follows.
    const std::uint8_t h = b[pos++];
    e.type = h >> 3;
    const unsigned index = h & 7;
    std::size_t length = 0;
    // Type 0 has no content, although its index 0 would otherwise mean one byte.
    if (e.type == 0) {
        length = 0;
    } else if (index < 5) {
        // Indexes 0 to 4 stand for 1, 2, 4, 8 and 16 bytes, with no length field.
        length = std::size_t{1} << index;
    } else {
        const unsigned field = index == 5 ? 1 : index == 6 ? 2 : 4;
        EXPECT_LE(pos + field, end);
        // EXPECT does not stop the function, so the loop itself must keep a cut-off length field
        // from reading past the end.
        for (unsigned i = 0; i < field && pos < end; ++i) length = length << 8 | b[pos++];
    }
    EXPECT_LE(pos + length, end) << "element past its container";
    if (pos + length > end) return e;
    if (e.type == 6 || e.type == 7) {
        // Children are bounded by this sequence, not by the whole record. Each call consumes at
        // least the header byte, so the loop ends even on malformed content.
        std::size_t p = pos;
        while (p < pos + length) e.items.push_back(read(b, p, pos + length));
    } else {
        e.data.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + length));
    }
    pos += length;
    return e;
}

std::map<std::uint16_t, Element> attributes(const std::vector<std::uint8_t>& record) {
    std::size_t pos = 0;
    const Element top = read(record, pos, record.size());
    EXPECT_EQ(pos, record.size()) << "bytes after the record";
    EXPECT_EQ(top.type, 6);
    std::map<std::uint16_t, Element> out;
    EXPECT_EQ(top.items.size() % 2, 0u);
    for (std::size_t i = 0; i + 1 < top.items.size(); i += 2) {
        EXPECT_EQ(top.items[i].type, 1);
        EXPECT_EQ(top.items[i].data.size(), 2u);
        const auto id = static_cast<std::uint16_t>(top.items[i].number());
        // The comparison is strict, so a repeated id fails as well as one out of order.
        if (!out.empty()) {
            EXPECT_GT(id, out.rbegin()->first) << "attributes in ascending order";
        }
        out[id] = top.items[i + 1];
    }
    return out;
}

std::string text(const Element& e) {
    return std::string(e.data.begin(), e.data.end());
}

TEST(SdpRecordTest, RfcommRecordsCarryClassChannelAndName) {
    SdpRecordManager m;
    struct Case {
        SdpRecordManager::SERVICE_TYPE type;
        std::uint16_t channel;
        std::string name;
        std::vector<std::uint32_t> classes;
        std::uint32_t profile;
    };
    const std::string longName(300, 'n');  // a name past 255 bytes takes the two-byte length
    // Both records exist before either is read, so the loop also shows that one type does not
    // overwrite the other.
    m.createSppSdpRecord(1, "/dev/btsp");
    m.createVelcorGnssSdpRecord(3, "/dev/btsvc", false);
    for (const Case& c : {Case{SdpRecordManager::SPP, 1, "/dev/btsp", {0x1101}, 0x1101},
                          Case{SdpRecordManager::GNSS, 3, "/dev/btsvc", {0x1136}, 0x1135}}) {
        // The map is not const because operator[] is used: a missing attribute becomes an empty
        // Element and fails the comparisons.
        auto a = attributes(m.getSdpRecord(c.type));
        EXPECT_EQ(a[0x0000].number(), SdpRecordManager::recordHandle(c.type));
        // Must be an ASSERT, since the loop below indexes items by the expected count.
        ASSERT_EQ(a[0x0001].items.size(), c.classes.size());
        for (std::size_t i = 0; i < c.classes.size(); ++i) {
            EXPECT_EQ(a[0x0001].items[i].type, 3);
            EXPECT_EQ(a[0x0001].items[i].number(), c.classes[i]);
        }
        const Element& protocols = a[0x0004];
        ASSERT_EQ(protocols.items.size(), 2u);
        EXPECT_EQ(protocols.items[0].items.at(0).number(), 0x0100u);  // L2CAP
        ASSERT_EQ(protocols.items[1].items.size(), 2u);
        EXPECT_EQ(protocols.items[1].items[0].number(), 0x0003u);  // RFCOMM
        EXPECT_EQ(protocols.items[1].items[1].number(), c.channel);
        EXPECT_EQ(a[0x0009].items.at(0).items.at(0).number(), c.profile);
        EXPECT_EQ(text(a[0x0100]), c.name);
    }

    // A later record of a type replaces the earlier one; the SR record may also list SPP.
    auto gnss = attributes(m.createVelcorGnssSdpRecord(2, longName, true));
    ASSERT_EQ(gnss[0x0001].items.size(), 2u);
    EXPECT_EQ(gnss[0x0001].items[1].number(), 0x1101u);
    EXPECT_EQ(gnss[0x0004].items[1].items[1].number(), 2u);
    EXPECT_EQ(text(gnss[0x0100]), longName);
    EXPECT_EQ(m.getSdpRecord(SdpRecordManager::GNSS), m.createVelcorGnssSdpRecord(2, longName, true));
}

TEST(SdpRecordTest, PanRecordIsANetworkAccessPointOverBnep) {
    SdpRecordManager m;
    EXPECT_TRUE(m.getSdpRecord(SdpRecordManager::PAN).empty());
    auto a = attributes(m.createPanSdpRecord());
    EXPECT_EQ(a[0x0001].items.at(0).number(), 0x1116u);
    const Element& protocols = a[0x0004];
    ASSERT_EQ(protocols.items.size(), 2u);
    EXPECT_EQ(protocols.items[0].items.at(1).number(), 0x000Fu);  // BNEP's PSM
    EXPECT_EQ(protocols.items[1].items.at(0).number(), 0x000Fu);
    ASSERT_EQ(protocols.items[1].items.at(2).items.size(), 2u);  // IPv4 and ARP
    // Only the presence of this attribute is checked, not its value.
    EXPECT_EQ(a.count(0x030B), 1u);
    EXPECT_FALSE(text(a[0x0100]).empty());
}

}  // namespace
