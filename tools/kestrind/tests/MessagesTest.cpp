#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kestrind/Messages.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytes(std::initializer_list<int> list) {
    Bytes out;
    for (int b : list) {
        out.push_back(static_cast<unsigned char>(b));
    }
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

const KestrinEntry kEntry{"a", "/b c", "", "K=V", "rr", true, 2, 50};
// The entry above as it goes on the wire: five strings, restart-only, delay, priority.
const Bytes kEntryBytes = cat({text("a"),
                               {0},
                               text("/b c"),
                               {0},
                               {0},
                               text("K=V"),
                               {0},
                               text("rr"),
                               {0},
                               bytes({1, 2, 0, 0, 0, 50, 0, 0, 0})});

cMXIPCMsgKestrinListing listingOfOne() {
    cMXIPCMsgKestrinListing listing;
    listing.count = 1;
    listing.page = 0;
    listing.last = true;
    listing.entries[0] = kEntry;
    return listing;
}

struct PackCase {
    const char* what;
    std::function<std::unique_ptr<cMXIPCMsg>()> make;
    Bytes wire;
};

std::vector<PackCase> packCases() {
    return {
        {"acknowledgement", [] { return std::make_unique<cMXIPCMsgAck>(17, -17); },
         bytes({16, 0, 0, 0, 17, 0, 0, 0, 0xEF, 0xFF, 0xFF, 0xFF})},
        {"add", [] { return std::make_unique<cMXIPCMsgKestrinAdd>(kEntry); },
         cat({bytes({17, 0, 0, 0}), kEntryBytes})},
        {"process", [] { return std::make_unique<cMXIPCMsgKestrinProcess>(2, "gpsd"); },
         cat({bytes({18, 0, 0, 0, 2, 0, 0, 0}), text("gpsd"), {0}})},
        {"remove all", [] { return std::make_unique<cMXIPCMsgKestrinProcess>(1, ""); },
         bytes({18, 0, 0, 0, 1, 0, 0, 0, 0})},
        {"listing request", [] { return std::make_unique<cMXIPCMsgGetKestrinListing>(3); },
         bytes({19, 0, 0, 0, 3, 0, 0, 0})},
        {"listing", [] { return std::make_unique<cMXIPCMsgKestrinListing>(listingOfOne()); },
         cat({bytes({20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1}), kEntryBytes})},
    };
}

TEST(KestrinMessages, PackWritesTheWireLayoutByteForByte) {
    registerKestrinMessages();
    for (const auto& c : packCases()) {
        SCOPED_TRACE(c.what);
        auto msg = c.make();
        std::vector<char> buffer(256, '\x55');
        const int n = msg->Pack(buffer.data(), static_cast<unsigned>(buffer.size()));
        ASSERT_EQ(n, static_cast<int>(c.wire.size()));
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), c.wire);

        // Exactly enough room is enough.
        std::vector<char> exact(c.wire.size());
        EXPECT_EQ(msg->Pack(exact.data(), static_cast<unsigned>(exact.size())), n);

        // Too short: the type alone; below 4: nothing.
        std::vector<char> shortBuffer(c.wire.size() - 1, '\x55');
        EXPECT_EQ(msg->Pack(shortBuffer.data(), static_cast<unsigned>(shortBuffer.size())), 4);
        EXPECT_EQ(Bytes(shortBuffer.begin(), shortBuffer.begin() + 4),
                  Bytes(c.wire.begin(), c.wire.begin() + 4));
        std::vector<char> four(4);
        EXPECT_EQ(msg->Pack(four.data(), 4), 4);
        char three[3] = {};
        EXPECT_EQ(msg->Pack(three, 3), -1);
    }
}

TEST(KestrinMessages, AddAndProcessClearTheWholeBuffer) {
    cMXIPCMsgKestrinAdd add(kEntry);
    std::vector<char> buffer(10, '\x55');
    ASSERT_EQ(add.Pack(buffer.data(), 10), 4);
    EXPECT_EQ(std::string(buffer.begin() + 4, buffer.end()), std::string(6, '\0'));
    cMXIPCMsgKestrinProcess process(0, "brandel");
    std::vector<char> big(40, '\x55');
    ASSERT_EQ(process.Pack(big.data(), 40), 16);
    EXPECT_EQ(std::string(big.begin() + 16, big.end()), std::string(24, '\0'));
}

TEST(KestrinMessages, DecodersTakeOnlyWholeMessages) {
    for (const auto& c : packCases()) {
        SCOPED_TRACE(c.what);
        auto original = c.make();
        auto decoded = [&](const Bytes& b) {
            std::unique_ptr<cMXIPCMsg> (*decoders[])(const unsigned char*, std::size_t) = {
                cMXIPCMsgAck::Unpack, cMXIPCMsgKestrinAdd::Unpack, cMXIPCMsgKestrinProcess::Unpack,
                cMXIPCMsgGetKestrinListing::Unpack, cMXIPCMsgKestrinListing::Unpack};
            return decoders[original->Type() - 16](b.data(), b.size());
        };
        auto back = decoded(c.wire);
        ASSERT_NE(back, nullptr);
        std::vector<char> again(256);
        const int n = back->Pack(again.data(), 256);
        EXPECT_EQ(Bytes(again.begin(), again.begin() + n), c.wire) << "decoding lost a field";

        Bytes truncated(c.wire.begin(), c.wire.end() - 1);
        EXPECT_EQ(decoded(truncated), nullptr);
        Bytes longer = c.wire;
        longer.push_back(0);
        EXPECT_EQ(decoded(longer), nullptr);
    }
    // A listing may not claim more than a page, whatever follows.
    Bytes six = cat({bytes({20, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 1})});
    for (int i = 0; i < 6; ++i) {
        six = cat({six, kEntryBytes});
    }
    EXPECT_EQ(cMXIPCMsgKestrinListing::Unpack(six.data(), six.size()), nullptr);
    Bytes negative = bytes({20, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 1});
    EXPECT_EQ(cMXIPCMsgKestrinListing::Unpack(negative.data(), negative.size()), nullptr);
}

}  // namespace
