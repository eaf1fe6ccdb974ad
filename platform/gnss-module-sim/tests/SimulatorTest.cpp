// The simulator on loopback, seen by a small client of our own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "HeldLoopbackPort.h"
#include "ModuleClient.h"
#include "TestSupport.h"
#include "gnsssim/Simulator.h"
#include "gnsssim/Tcp.h"
#include "sbf/Sbf.h"

using namespace std::chrono_literals;

namespace {

// Each object owns one connected socket and closes it when it goes out of scope, so the helpers
// below take it by reference.
class Client {
public:
    // A failed connection shows as a negative descriptor. The constructor does not throw, so a
    // test asks ok() where the connection itself is in question.
    explicit Client(int port) : _fd(gnsssim::connectTo("127.0.0.1", port)) {}
    ~Client() {
        if (_fd >= 0) ::close(_fd);
    }
    bool ok() const { return _fd >= 0; }
    void send(const std::string& s) { gnsssim::writeAll(_fd, s.data(), s.size()); }
    // Reads until `done` holds for what was read, the peer closes or the time is up.
    std::string readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) {
        // The deadline is fixed once, before the loop. A peer that keeps sending a little at a
        // time therefore cannot stretch the call beyond `timeout`.
        const auto end = std::chrono::steady_clock::now() + timeout;
        // `done` sees everything gathered in this call, not just the newest piece, so a prompt or
        // block split over two receives is still recognised.
        while (!done(_buffer)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{_fd, POLLIN, 0};
            // The time left is tested before poll sees it, because a negative timeout would make
            // poll wait without limit. Less than one millisecond counts as none left.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
            // Zero means that the peer closed in good order, a negative value that the receive
            // failed. Both count as closed, and what was read before that is still returned.
            if (n <= 0) {
                _closed = true;
                break;
            }
            _buffer.append(buf, static_cast<std::size_t>(n));
        }
        // Hands over all the bytes and leaves the buffer empty. Bytes that came after the point
        // where `done` held are part of the result too, and the next call will not see them.
        return std::exchange(_buffer, {});
    }
    // The condition never holds, so the call lasts the whole time unless the peer closes. That is
    // what lets a test assert silence: an empty result means nothing came for all of `d`.
    std::string readFor(std::chrono::milliseconds d) {
        return readUntil([](const std::string&) { return false; }, d);
    }
    std::size_t bytesBuffered() const { return _buffer.size(); }
    // Becomes true only inside a read that meets the end of the connection. A test that expects a
    // drop has to read first and ask afterwards.
    bool closed() const { return _closed; }
    // One reply: everything up to and including the prompt.
    std::vector<ModuleMessage> reply(const std::string& command) {
        send(command + "\r\n");
        // Waits until the last message read so far is a prompt. If none comes within three
        // seconds, the result is whatever did arrive, possibly nothing.
        auto text = readUntil(
            [](const std::string& b) {
                auto m = splitModuleOutput(b);
                return !m.empty() && m.back().prompt;
            },
            3s);
        return splitModuleOutput(text);
    }

private:
    int _fd;
    std::string _buffer;
    bool _closed = false;
};

// The base settings of the in-process tests. Port 0 lets the system pick a free port for each
// door, so tests can run side by side. The real numbers are read back from the simulator once it
// has started.
gnsssim::SimSettings testSettings() {
    gnsssim::SimSettings s;
    s.commandPort = s.sbfPort = s.nmeaPort = s.controlPort = 0;
    // kLogin sends these same two passwords, so the two places have to change together.
    s.login.password1 = "pw-one";
    s.login.password2 = "pw-two";
    return s;
}

// Carries its own line end, CR CR LF, and so goes out through send(). reply() would add another
// one.
const std::string kLogin = "login, admin, pw-one, RxAdmin, pw-two\r\r\n";

// The first message's text, empty when nothing came (never reads past the end).
std::string firstText(const std::vector<ModuleMessage>& messages) {
    return messages.empty() ? std::string() : messages.front().text;
}

// Reads the whole answer to the login, so that nothing of it is left to mix with the next reply. A
// failed ASSERT leaves only this helper, and the calling test goes on.
void loginAs(Client& c) {
    c.send(kLogin);
    // Stops at four messages, while the check below wants exactly four. A surplus message that
    // came in the same read is therefore noticed as well.
    auto text = c.readUntil([](const std::string& b) { return splitModuleOutput(b).size() >= 4; }, 3s);
    ASSERT_EQ(splitModuleOutput(text).size(), 4u) << text;
}

// Keeps the whole blocks in stream order and drops the other pieces. With `junk` given, it is set
// to zero first and then counts the bytes dropped, so the caller need not initialise it.
std::vector<std::vector<std::uint8_t>> blocksOf(const std::string& bytes, std::size_t* junk = nullptr) {
    std::vector<std::vector<std::uint8_t>> blocks;
    if (junk) *junk = 0;
    for (auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        if (p.isBlock) {
            blocks.push_back(std::move(p.bytes));
        } else if (junk) {
            *junk += p.bytes.size();
        }
    }
    return blocks;
}

// Milliseconds since the start of GPS week 0, so times compare across a week's end. Week 2123 at
// 476592000 ms gives 2123 * 604800000 + 476592000 = 1284466992000, which needs 64 bits. The block
// must carry a valid time, since both fields are read without a test.
std::int64_t timeOf(const std::vector<std::uint8_t>& b) {
    sbf::BlockView v(b);
    return static_cast<std::int64_t>(*v.wnc()) * 604800000LL + *v.tow();
}

// Splits whole pieces off the front of `pending`; a partial tail stays for the next read.
std::vector<sbf::StreamSplitter::Piece> takePieces(std::string& pending) {
    // The splitter lives for this call only, so the partial tail has to stay in `pending` and is
    // fed again from its first byte, together with what arrived since.
    sbf::StreamSplitter splitter;
    splitter.feed(reinterpret_cast<const std::uint8_t*>(pending.data()), pending.size());
    std::vector<sbf::StreamSplitter::Piece> pieces;
    std::size_t used = 0;
    while (auto p = splitter.next()) {
        // The size is taken before the move, which may leave the piece's bytes empty. With 40
        // bytes of whole pieces and 10 of the next one, `used` ends at 40 and the 10 stay.
        used += p->bytes.size();
        pieces.push_back(std::move(*p));
    }
    pending.erase(0, used);
    return pieces;
}

// Two connections at once, to show that each gets its own name in the prompt. `a` connects before
// `b`, since declarators are initialised from left to right, and the names follow that order:
// IP10, then IP11.
TEST(Simulator, CommandPortSpeaksTheLoginAndReplyForms) {
    gnsssim::Simulator sim(testSettings());
    sim.start();
    Client a(sim.commandPort()), b(sim.commandPort());
    ASSERT_TRUE(a.ok() && b.ok());
    loginAs(a);
    loginAs(b);
    EXPECT_EQ(a.reply("gsu").back(), prompt("IP10>"));
    EXPECT_EQ(b.reply("gsu").back(), prompt("IP11>"));
    // A refusal is one message that starts with "$R?" instead of "$R:", followed by the usual
    // prompt, hence two messages.
    auto refused = a.reply("getEverything");
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].text, "$R? getEverything: Invalid command!");
}

// A port another program holds at the start costs that door alone: the simulator starts, its
// other doors serve, the held one says why and is served once let go.
TEST(Simulator, ADoorAnotherProgramHoldsCostsThatDoorAloneUntilLetGo) {
    testsupport::HeldLoopbackPort holder;
    const int port = holder.port();
    // Port 0 in the settings would mean any free port. The SBF door would then open at once and
    // the test would prove nothing.
    ASSERT_NE(port, 0);
    gnsssim::SimSettings settings = testSettings();
    settings.sbfPort = port;
    gnsssim::Simulator sim(settings);
    ASSERT_NO_THROW(sim.start());
    // One text for each door that could not be bound. Exactly one entry also shows that the other
    // doors were not affected.
    const auto held = sim.heldDoors();
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find(":" + std::to_string(port) + ": Address already in use (another program holds it"),
              std::string::npos)
        << held[0];
    // Logs in while the SBF port is still held, so the command door is shown to work during the
    // conflict and not just after it.
    Client command(sim.commandPort());
    ASSERT_TRUE(command.ok());
    loginAs(command);
    holder.release();
    // Nothing in the test asks for another try: the simulator has to bind the door by itself. The
    // loop ends as soon as it has, and the 60 seconds are just the limit for a slow machine.
    for (auto until = std::chrono::steady_clock::now() + 60s;
         !sim.heldDoors().empty() && std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(sim.heldDoors().empty()) << "the door was never bound once let go";
    Client sbf(port);
    EXPECT_TRUE(sbf.ok());
}

// Reads 2.6 seconds of two overlapping SBF streams, cuts them to whole epochs, and checks their
// order, spacing and contents. The last position seen is then checked by computing back from
// Cartesian to geodetic, and the NMEA output is checked at the end.
TEST(Simulator, ScenarioHonoursStreamsAndIntervalsWithConsistentBlocks) {
    auto settings = testSettings();
    gnsssim::Simulator sim(settings);
    sim.start();
    Client cmd(sim.commandPort()), sbfOut(sim.sbfPort()), nmeaOut(sim.nmeaPort());
    loginAs(cmd);
    // Nothing goes out before a stream is configured.
    EXPECT_TRUE(sbfOut.readFor(300ms).empty());
    // Both SBF streams ask for EndOfMeas, one every 200 ms and one every second. On the whole
    // seconds they overlap, and the block must still go out once for the epoch.
    ASSERT_EQ(firstText(cmd.reply("setSBFOutput,Stream1,IPS1,+PVTGeodetic+PVTCartesian+DOP+EndOfMeas,msec200")).substr(0, 3), "$R:");
    ASSERT_EQ(firstText(cmd.reply("setSBFOutput,Stream2,IPS1,+ReceiverStatus+ReceiverTime+GPSUtc+EndOfMeas,sec1")).substr(0, 3), "$R:");
    ASSERT_EQ(firstText(cmd.reply("setNMEAOutput,Stream1,IPS2,+GGA+ZDA,sec1")).substr(0, 3), "$R:");
    std::size_t junk = 0;
    // 2.6 seconds hold about 13 epochs of 200 ms and at least two whole seconds. That leaves room
    // to cut a partial epoch at each end and still meet the counts asked for below.
    auto blocks = blocksOf(sbfOut.readFor(2600ms), &junk);
    EXPECT_EQ(junk, 0u);
    // Whole epochs only: the read can start and end inside one.
    auto endOfMeas = [](const std::vector<std::uint8_t>& b) {
        return sbf::BlockView(b).number() == sbf::block::EndOfMeas;
    };
    const auto firstEnd = std::find_if(blocks.begin(), blocks.end(), endOfMeas);
    ASSERT_TRUE(firstEnd != blocks.end());
    // Starts after the first EndOfMeas and ends with the last one: base() of a reverse iterator
    // points one past the element found. The new vector is complete before it replaces `blocks`,
    // which the iterators still refer to.
    blocks = std::vector<std::vector<std::uint8_t>>(firstEnd + 1,
                                                    std::find_if(blocks.rbegin(), blocks.rend(), endOfMeas).base());

    std::map<std::uint16_t, std::vector<std::int64_t>> times;
    std::vector<std::uint32_t> upTimes;
    // No block has this time, so the first block counts as the start of a new epoch.
    std::int64_t epoch = -1;
    // True at the start because the cut above was made right behind an EndOfMeas. A ReceiverStatus
    // behind an EndOfMeas keeps the flag true, while one in the middle of an epoch leaves it
    // false.
    bool lastWasEndOfMeas = true;
    double lat = 0, lon = 0, h = 0, x = 0, y = 0, z = 0;
    // Two different start values: if neither block came, the comparison at the end fails instead
    // of passing on equal defaults.
    int nrSvPvt = -1, nrSvDop = -2;
    for (const auto& b : blocks) {
        sbf::BlockView v(b);
        const auto number = *v.number();
        const std::int64_t t = timeOf(b);
        times[number].push_back(t);
        // A change of time marks a new epoch. The one before must have been closed by then.
        if (t != epoch) {
            EXPECT_TRUE(lastWasEndOfMeas) << "epoch " << epoch << " not closed by EndOfMeas";
            epoch = t;
        }
        // ReceiverStatus follows the epoch's end, as the module sends it.
        lastWasEndOfMeas = number == sbf::block::EndOfMeas || (number == sbf::block::ReceiverStatus && lastWasEndOfMeas);
        if (number == sbf::block::ReceiverStatus) {
            EXPECT_EQ(v.revision(), 1);
            upTimes.push_back(*v.u4(sbf::receiver_status::UpTime));
        } else if (number == sbf::block::PVTGeodetic) {
            // Offsets count from the first byte of the block. The angles are sent in radians and
            // turned into degrees here, the unit of the scenario's settings.
            lat = *v.f8(16) * 180 / M_PI;
            lon = *v.f8(24) * 180 / M_PI;
            h = *v.f8(32);
            nrSvPvt = *v.u1(74);
        } else if (number == sbf::block::PVTCartesian) {
            x = *v.f8(16);
            y = *v.f8(24);
            z = *v.f8(32);
        } else if (number == sbf::block::DOP) {
            nrSvDop = *v.u1(14);
        } else if (number == sbf::block::GPSUtc) {
            // The field is compared as an optional. If the block were too short to have it, the
            // check would fail rather than read an empty value.
            EXPECT_EQ(v.i1(33), 18);
        } else if (number == sbf::block::ReceiverTime) {
            // UTC seconds = GPS seconds - 18.
            const std::int64_t gpsS = t / 1000;
            // For example, 65 GPS seconds into a span that began on a full minute, (65 - 18) % 60
            // gives 47 as the UTC second.
            EXPECT_EQ(*v.i1(19), static_cast<int>((gpsS - 18) % 60));
            EXPECT_EQ(v.i1(20), 18);
        }
    }
    EXPECT_TRUE(lastWasEndOfMeas);
    // The exact steps of 200 ms show that no epoch was lost, doubled or moved, which a count alone
    // would not.
    for (auto n : {sbf::block::PVTGeodetic, sbf::block::PVTCartesian, sbf::block::DOP}) {
        ASSERT_GE(times[n].size(), 10u) << n;
        for (std::size_t i = 1; i < times[n].size(); ++i) EXPECT_EQ(times[n][i] - times[n][i - 1], 200) << n;
    }
    // The one-second blocks must also lie on whole seconds of GPS time, not merely one second
    // apart.
    for (auto n : {sbf::block::ReceiverStatus, sbf::block::ReceiverTime, sbf::block::GPSUtc}) {
        ASSERT_GE(times[n].size(), 2u) << n;
        for (std::size_t i = 1; i < times[n].size(); ++i) EXPECT_EQ(times[n][i] - times[n][i - 1], 1000) << n;
        EXPECT_EQ(times[n][0] % 1000, 0);
    }
    for (std::size_t i = 1; i < upTimes.size(); ++i) EXPECT_GT(upTimes[i], upTimes[i - 1]);
    // One EndOfMeas for each 200 ms epoch, although the second stream names it too.
    EXPECT_EQ(times[sbf::block::EndOfMeas].size(), times[sbf::block::PVTGeodetic].size());
    // Neither stream asked for this block. The lookup adds an empty list for a number not seen, so
    // the check is valid without a find.
    EXPECT_TRUE(times[sbf::block::ChannelStatus].empty());

    // The Cartesian position is the geodetic one (WGS-84, checked to 1 mm by the inverse).
    EXPECT_NEAR(lat, settings.scenario.latitudeDeg, 1e-9);
    // 1e-9 degrees is about a tenth of a millimetre on the ground.
    EXPECT_NEAR(lon, settings.scenario.longitudeDeg, 1e-9);
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double p = std::hypot(x, y);
    // This first value would be exact for a point on the ellipsoid. The rounds below correct it
    // for the height.
    double phi = std::atan2(z, p * (1 - e2));
    // Each round shrinks the error by a factor of the order of e2, about 0.0067, so ten rounds
    // reach the limit of a double.
    for (int i = 0; i < 10; ++i) {
        const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
        phi = std::atan2(z + e2 * n * std::sin(phi), p);
    }
    // Computed again because the loop's `n` belongs to the latitude before the last step.
    const double n = a / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
    EXPECT_NEAR(phi * 180 / M_PI, lat, 1e-9);
    EXPECT_NEAR(std::atan2(y, x) * 180 / M_PI, lon, 1e-9);
    // The distance from the Earth's axis is p = (n + h) * cos(phi), and this is the same equation
    // solved for h. It needs a position away from the poles, where cos(phi) goes to zero.
    EXPECT_NEAR(p / std::cos(phi) - n, h, 1e-3);
    EXPECT_EQ(nrSvPvt, nrSvDop);

    // NMEA: "*HH" in upper case, then CR LF, exactly four bytes after the '*'.
    const std::string nmea = nmeaOut.readFor(1200ms);
    // The NMEA socket was not read while the SBF blocks were collected, so the sentences of that
    // time are still waiting in it.
    ASSERT_NE(nmea.find("$GPGGA,"), std::string::npos);
    ASSERT_NE(nmea.find("$GPZDA,"), std::string::npos);
    std::size_t start = 0, sentences = 0;
    while ((start = nmea.find('$', start)) != std::string::npos) {
        const std::size_t star = nmea.find('*', start);
        ASSERT_NE(star, std::string::npos);
        // Five characters from the star on: the star itself, two hex digits, CR and LF. A sentence
        // cut short at the end of the read fails here.
        ASSERT_GE(nmea.size(), star + 5);
        // The checksum is the exclusive or of all characters between '$' and '*'. For "$AB*" that
        // is 0x41 ^ 0x42 = 0x03, so "*03" is expected.
        unsigned sum = 0;
        for (std::size_t i = start + 1; i < star; ++i) sum ^= static_cast<unsigned char>(nmea[i]);
        char expected[8];
        std::snprintf(expected, sizeof expected, "*%02X\r\n", sum);
        EXPECT_EQ(nmea.substr(star, 5), expected);
        // Goes on from the star, so the next '$' found is that of the following sentence.
        start = star;
        ++sentences;
    }
    EXPECT_GE(sentences, 2u);
}

// Checks both the inner layout of ChannelStatus and its place in the epoch. The block is a list of
// satellites, each a 12-byte entry followed by its 8-byte state entries.
TEST(Simulator, ScenarioChannelStatusListsItsSatellitesAfterTheEpochsEnd) {
    auto settings = testSettings();
    gnsssim::Simulator sim(settings);
    sim.start();
    Client cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    loginAs(cmd);
    ASSERT_EQ(firstText(cmd.reply("setSBFOutput,Stream1,IPS1,+ChannelStatus+PVTGeodetic+EndOfMeas,sec1")).substr(0, 3), "$R:");
    const auto blocks = blocksOf(sbfOut.readFor(2600ms), nullptr);
    std::vector<std::uint16_t> order;
    int lists = 0;
    for (const auto& b : blocks) {
        sbf::BlockView v(b);
        order.push_back(*v.number());
        // Blocks of other kinds add only their number to `order`, which the check of the sequence
        // needs.
        if (*v.number() != sbf::block::ChannelStatus) continue;
        ++lists;
        // These three are ASSERTs because the loop below relies on them: the count bounds it, and
        // the two sizes make up its step.
        ASSERT_EQ(v.u1(14), settings.scenario.satellites);
        ASSERT_EQ(v.u1(15), 12);
        ASSERT_EQ(v.u1(16), 8);
        std::set<int> prns;
        // The step is 12 + 8 = 20 bytes, right only while each satellite has exactly one state
        // entry, which the ASSERT on o + 9 checks. The first satellite starts at 20 and its state
        // at 32, the second at 40 and 52.
        for (std::size_t i = 0, o = 20; i < *v.u1(14); ++i, o += 20) {
            prns.insert(*v.u1(o));
            // The low nine bits hold the azimuth in degrees. The bits above them mean something
            // else and are masked off.
            EXPECT_LT(*v.u2(o + 4) & 0x1FF, 360) << i;
            EXPECT_GE(*v.i1(o + 8), 10) << i;
            EXPECT_LE(*v.i1(o + 8), 90) << i;
            ASSERT_EQ(v.u1(o + 9), 1);
            EXPECT_EQ(*v.u2(o + 12 + 4) & 3, 2) << "used in the PVT";
        }
        // A set drops repeats, so an equal size means that no satellite was listed twice.
        EXPECT_EQ(prns.size(), static_cast<std::size_t>(settings.scenario.satellites));
    }
    EXPECT_GE(lists, 2);
    // Each list follows its epoch's end, as the module sends it.
    for (std::size_t i = 0; i < order.size(); ++i) {
        // A list that opens the read is passed over, since the block before it was not received.
        if (order[i] == sbf::block::ChannelStatus && i > 0) {
            EXPECT_EQ(order[i - 1], sbf::block::EndOfMeas);
        }
    }
}

// Fields of one sentence between '$' and '*'.
std::vector<std::string> fieldsOf(const std::string& sentence) {
    std::vector<std::string> fields;
    // Starts behind the '$', so the sentence's name is field 0 and the indices match the usual
    // NMEA field numbers.
    std::size_t start = 1;
    const std::size_t end = sentence.find('*');
    // Less or equal, so that an empty last field is kept: "$GPX,1,*" gives "GPX", "1" and "". The
    // sentence must hold a '*', which bounds the last field and ends the loop.
    while (start <= end) {
        const std::size_t comma = std::min(sentence.find(',', start), end);
        fields.push_back(sentence.substr(start, comma - start));
        start = comma + 1;
    }
    return fields;
}

// A covariance block's ten terms, in the block's order.
std::array<double, 10> termsOf(const std::vector<std::uint8_t>& b) {
    std::array<double, 10> terms{};
    // Ten four-byte floats at offsets 16, 20 and so on up to 52, which fill the block to its
    // length of 56.
    for (std::size_t i = 0; i < terms.size(); ++i) terms[i] = *sbf::BlockView(b).f4(16 + 4 * i);
    return terms;
}

// The scenario's epochs of one stream of the given blocks, once a second, with PVTGeodetic and
// EndOfMeas: by time the blocks of that time by number, and the order of each epoch's blocks. An
// epoch that the read cut short is left out.
struct ScenarioEpochs {
    // A second block of the same number in one epoch would replace the first here, while `order`
    // keeps both. Comparing `order` therefore also finds doubled blocks.
    std::map<std::int64_t, std::map<std::uint16_t, std::vector<std::uint8_t>>> blocks;
    std::map<std::int64_t, std::vector<std::uint16_t>> order;
};

ScenarioEpochs scenarioEpochs(gnsssim::Simulator& sim, const std::string& blocks) {
    Client cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    loginAs(cmd);
    // `blocks` is put in as it is, so it has to begin with a '+' and name its blocks joined by
    // '+'.
    const auto reply = cmd.reply("setSBFOutput,Stream1,IPS1,+PVTGeodetic" + blocks + "+EndOfMeas,sec1");
    EXPECT_EQ(firstText(reply).substr(0, 3), "$R:");
    ScenarioEpochs epochs;
    for (auto& b : blocksOf(sbfOut.readFor(2600ms))) {
        // Time and number are read before the block is moved into the map.
        const std::int64_t t = timeOf(b);
        const auto number = *sbf::BlockView(b).number();
        epochs.order[t].push_back(number);
        epochs.blocks[t][number] = std::move(b);
    }
    // erase returns the next entry, so the loop can go on while it removes. `order` keeps its
    // entries for the removed epochs, and callers go through `blocks` and look up `order` by the
    // same time.
    for (auto it = epochs.blocks.begin(); it != epochs.blocks.end();) {
        // PVTGeodetic opens an epoch and EndOfMeas closes it. A read that began or ended inside
        // the epoch lacks one of the two.
        const bool whole =
            it->second.count(sbf::block::PVTGeodetic) && it->second.count(sbf::block::EndOfMeas);
        it = whole ? std::next(it) : epochs.blocks.erase(it);
    }
    // The callers' checks run in a loop over these epochs and would pass unseen if there were
    // none.
    EXPECT_GE(epochs.blocks.size(), 2u);
    return epochs;
}

// Checks the Earth-centred and the local covariance blocks of one epoch against each other and its
// PVTGeodetic: the same epoch and mode, revision 0 at the published length, and the Cartesian
// terms the local ones turned to the Earth-centred frame at the block's position.
void expectCovariancePair(const std::vector<std::uint8_t>& pvt, const std::vector<std::uint8_t>& cartesian,
                          const std::vector<std::uint8_t>& local) {
    const sbf::BlockView p(pvt);
    for (const auto* b : {&cartesian, &local}) {
        const sbf::BlockView v(*b);
        EXPECT_EQ(v.revision(), 0) << *v.number();
        // 56 bytes are 16 before the terms plus ten terms of four bytes.
        EXPECT_EQ(v.length(), 56) << *v.number();
        EXPECT_EQ(v.u1(14), p.u1(14)) << "the PVT's mode in " << *v.number();
        EXPECT_EQ(v.u1(15), 0);
    }
    const auto l = termsOf(local), c = termsOf(cartesian);
    // nn, ee, uu and the clock's; the local frame's cross terms are zero.
    EXPECT_GT(l[0], 0);
    EXPECT_FLOAT_EQ(l[0], l[1]) << "one horizontal sigma";
    // The vertical position or velocity is less well known than the horizontal one, as is usual
    // for satellite navigation.
    EXPECT_GT(l[2], l[0]);
    EXPECT_GT(l[3], 0);
    for (std::size_t i = 4; i < 10; ++i) EXPECT_EQ(l[i], 0) << i;
    EXPECT_FLOAT_EQ(c[3], l[3]) << "the clock's variance in both";
    const double lat = *p.f8(16), lon = *p.f8(24);
    // Each row is a unit vector of the local frame in Earth-centred coordinates. At latitude and
    // longitude zero, north is (0, 0, 1), east (0, 1, 0) and up (1, 0, 0), so the block's xx term
    // must equal the local uu there.
    const std::array<std::array<double, 3>, 3> axes = {{
        {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},  // north
        {-std::sin(lon), std::cos(lon), 0},                                               // east
        {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)},    // up
    }};
    // xx, yy, zz, xy, xz, yz of the block, as a symmetric matrix.
    const double m[3][3] = {{c[0], c[4], c[5]}, {c[4], c[1], c[7]}, {c[5], c[7], c[2]}};
    // One element of the matrix turned into the local frame. With a equal to b it is the variance
    // along that axis, otherwise the covariance of two axes.
    auto turned = [&](int a, int b) {
        double sum = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) sum += axes[a][i] * m[i][j] * axes[b][j];
        return sum;
    };
    // The terms are sent as four-byte floats, so the rounding error grows with the largest of
    // them. The small constant keeps the tolerance above zero for tiny variances: with l[2] = 0.01
    // it is 1.1e-8.
    const double tolerance = 1e-6 * (l[2] + 1e-3);
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) EXPECT_NEAR(turned(a, b), a == b ? l[a] : 0.0, tolerance) << a << " " << b;
    }
    // Terms 6, 8 and 9, left out of the matrix above, join the clock to x, y and z.
    EXPECT_EQ(c[6], 0);
    EXPECT_EQ(c[8], 0);
    EXPECT_EQ(c[9], 0);
}

TEST(Simulator, ScenarioPositionCovariancesAgreeWithItsPvtBlocksAndGst) {
    gnsssim::Simulator sim(testSettings());
    sim.start();
    Client cmd(sim.commandPort()), nmeaOut(sim.nmeaPort());
    loginAs(cmd);
    // The GST stream is switched on before the SBF epochs are collected, so its sentences gather
    // in the socket in the meantime.
    ASSERT_EQ(firstText(cmd.reply("setNMEAOutput,Stream1,IPS2,+GST,sec1")).substr(0, 3), "$R:");
    const auto epochs = scenarioEpochs(sim, "+PosCovCartesian+PosCovGeodetic+DOP");
    // Declared outside the loop because the GST check below uses the terms of the last epoch. The
    // sentence it reads may belong to another epoch, so the check counts on sigmas that stay the
    // same throughout the scenario.
    std::array<double, 10> local{};
    for (const auto& [t, blocks] : epochs.blocks) {
        const auto cartesian = blocks.find(*sbf::blockNumberOf("PosCovCartesian"));
        const auto geodetic = blocks.find(*sbf::blockNumberOf("PosCovGeodetic"));
        ASSERT_TRUE(cartesian != blocks.end() && geodetic != blocks.end()) << "both in the epoch at " << t;
        const auto& pvt = blocks.at(sbf::block::PVTGeodetic);
        expectCovariancePair(pvt, cartesian->second, geodetic->second);
        // The PVT's own accuracies: HAccuracy is 2DRMS, VAccuracy two sigma, in cm.
        local = termsOf(geodetic->second);
        // 2DRMS is 2 * sqrt(nn + ee) metres, and the factor 200 also turns metres into
        // centimetres. With nn = ee = 0.5 it is 200 cm. The field holds whole centimetres, hence
        // the tolerance of half of one.
        EXPECT_NEAR(*sbf::BlockView(pvt).u2(90), 200 * std::sqrt(local[0] + local[1]), 0.5);
        EXPECT_NEAR(*sbf::BlockView(pvt).u2(92), 200 * std::sqrt(local[2]), 0.5);
        // After the PVT, before the DOP and the epoch's end, as the module sends them.
        const std::vector<std::uint16_t> expected = {sbf::block::PVTGeodetic, cartesian->first,
                                                     geodetic->first, sbf::block::DOP, sbf::block::EndOfMeas};
        // Compares the whole sequence, so an extra, missing or doubled block fails as well as a
        // wrong order.
        EXPECT_EQ(epochs.order.at(t), expected);
    }

    // GST states the same sigmas: latitude, longitude and height in its fields 6 to 8.
    const std::string nmea = nmeaOut.readFor(1200ms);
    const auto at = nmea.find("$GPGST,");
    ASSERT_NE(at, std::string::npos) << nmea;
    const auto f = fieldsOf(nmea.substr(at, nmea.find('\n', at) - at));
    // The name and eight fields. The last three are the sigmas, stated to the millimetre, hence
    // the tolerance of 0.001.
    ASSERT_EQ(f.size(), 9u);
    EXPECT_NEAR(std::stod(f[6]), std::sqrt(local[0]), 0.001);
    EXPECT_NEAR(std::stod(f[7]), std::sqrt(local[1]), 0.001);
    EXPECT_NEAR(std::stod(f[8]), std::sqrt(local[2]), 0.001);
}

TEST(Simulator, ScenarioVelocityCovariancesAgreeWithItsPvtBlocks) {
    gnsssim::Simulator sim(testSettings());
    sim.start();
    // No DOP is asked for here, so EndOfMeas follows the covariances directly in the sequence
    // expected below.
    const auto epochs = scenarioEpochs(sim, "+VelCovCartesian+VelCovGeodetic");
    for (const auto& [t, blocks] : epochs.blocks) {
        const auto cartesian = blocks.find(*sbf::blockNumberOf("VelCovCartesian"));
        const auto geodetic = blocks.find(*sbf::blockNumberOf("VelCovGeodetic"));
        ASSERT_TRUE(cartesian != blocks.end() && geodetic != blocks.end()) << "both in the epoch at " << t;
        expectCovariancePair(blocks.at(sbf::block::PVTGeodetic), cartesian->second, geodetic->second);
        // A receiver at rest: its velocity known to a few centimetres a second.
        EXPECT_LT(std::sqrt(termsOf(geodetic->second)[2]), 0.1);
        const std::vector<std::uint16_t> expected = {sbf::block::PVTGeodetic, cartesian->first,
                                                     geodetic->first, sbf::block::EndOfMeas};
        EXPECT_EQ(epochs.order.at(t), expected);
    }
}

std::vector<std::uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return testsupport::readRest<std::vector<std::uint8_t>>(in);
}

TEST(Simulator, ReplayPassesTheLogOnUnchangedWithDamageAndJunk) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";
    auto settings = testSettings();
    settings.replayFile = log;
    // Pace 0 sends without waiting for the recorded times: a log of 13 minutes has to be through
    // within the 30 seconds allowed below.
    settings.pace = 0;
    // One pass only, otherwise the bytes received would run on beyond the log.
    settings.loop = false;
    // The replay starts once a client is connected. Without this, the first blocks could be gone
    // before `sbfOut` connects, and the comparison would fail.
    settings.replayWaitsForClient = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client sbfOut(sim.sbfPort());
    const auto expected = readBytes(log);
    const std::string got = sbfOut.readUntil([&](const std::string& b) { return b.size() >= expected.size(); }, 30s);
    // The log has a GPSUtc block of its own, so nothing is added.
    EXPECT_EQ(got.size(), expected.size());
    // Compared as a bool, so a difference does not print the whole log.
    EXPECT_TRUE(got == std::string(expected.begin(), expected.end()));
}

std::array<double, 10> covarianceTerms(const std::vector<std::uint8_t>& block) {
    std::array<double, 10> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = *sbf::BlockView(block).f4(16 + 4 * i);
    return t;
}

// Two parts. First the function that turns covariances is checked against pairs that the module
// recorded itself. Then a replay with the option switched on must add one local block behind each
// recorded Cartesian velocity covariance.
TEST(Simulator, ReplayAddsTheVelCovGeodeticALogLacksInTheLocalFrame) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    const auto recorded = readBytes(log);
    // The turn into the local frame agrees with the module's own pairs of position covariances.
    int pairs = 0;
    // The latest position in the stream. The turn depends on it, so each PVTGeodetic updates it
    // ahead of the covariances that follow.
    double lat = 0, lon = 0;
    std::optional<std::array<double, 10>> cartesian;
    for (const auto& p : sbf::splitStream(recorded)) {
        if (!p.isBlock) continue;
        const sbf::BlockView v(p.bytes);
        if (v.number() == sbf::block::PVTGeodetic) {
            lat = *v.f8(16) * 180 / M_PI;
            lon = *v.f8(24) * 180 / M_PI;
        } else if (v.number() == 5905) {
            // Held until the local block of the same kind comes. It is reset after use, so no
            // Cartesian block is compared with two local ones.
            cartesian = covarianceTerms(p.bytes);
        } else if (v.number() == 5906 && cartesian) {
            const auto local = gnsssim::localCovariance(*cartesian, lat, lon);
            const auto module = covarianceTerms(p.bytes);
            for (std::size_t i = 0; i < local.size(); ++i)
                EXPECT_NEAR(local[i], module[i], 1e-4 * std::abs(module[0]) + 1e-9) << "term " << i;
            ++pairs;
            cartesian.reset();
        }
    }
    // Pins the number of pairs, so that the checks in the loop cannot pass by never having run.
    EXPECT_EQ(pairs, 42);

    auto settings = testSettings();
    settings.replayFile = log;
    settings.pace = 0;
    settings.loop = false;
    settings.replayWaitsForClient = true;
    settings.deriveVelCovGeodetic = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client sbfOut(sim.sbfPort());
    auto derivedIn = [](const std::string& bytes) {
        const auto all = blocksOf(bytes);
        return std::count_if(all.begin(), all.end(), [](const auto& b) { return sbf::BlockView(b).number() == 5908; });
    };
    // Both conditions are needed. The added blocks make the output longer than the log, so the
    // log's size alone could be reached before the last of them has come.
    const std::string got = sbfOut.readUntil([&](const std::string& b) {
        return b.size() >= recorded.size() && derivedIn(b) >= 42;
    }, 30s);
    const auto blocks = blocksOf(got);
    int derived = 0;
    // Starts at 1 because each derived block is compared with the one before it.
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        if (sbf::BlockView(blocks[i]).number() != 5908) continue;
        ++derived;
        ASSERT_EQ(sbf::BlockView(blocks[i - 1]).number(), 5907) << "right after its VelCovCartesian";
        EXPECT_EQ(sbf::BlockView(blocks[i]).tow(), sbf::BlockView(blocks[i - 1]).tow());
        const auto c = covarianceTerms(blocks[i - 1]), l = covarianceTerms(blocks[i]);
        // Turning the axes leaves the sum of the three variances unchanged, so this check needs no
        // position.
        EXPECT_NEAR(l[0] + l[1] + l[2], c[0] + c[1] + c[2], 1e-4 * (c[0] + c[1] + c[2])) << "a turn keeps the trace";
        // The clock has no direction, so its variance passes through the turn as it is.
        EXPECT_FLOAT_EQ(l[3], c[3]);
    }
    EXPECT_EQ(derived, 42);
}

TEST(Simulator, LoopedReplayRestampsTimeAndUpTime) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string log = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    const auto bytes = readBytes(log);
    const auto original = blocksOf(std::string(bytes.begin(), bytes.end()));
    auto settings = testSettings();
    settings.replayFile = log;
    // `loop` stays at its default here. The test needs it to be on, since it reads into a third
    // pass.
    settings.pace = 0;
    settings.replayWaitsForClient = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client sbfOut(sim.sbfPort());
    const std::size_t perPass = original.size() + 1;  // the log has no GPSUtc: one is added per pass
    std::vector<std::vector<std::uint8_t>> got;
    std::string pending;
    // Two whole passes and five blocks of the third. With the 1857 blocks of the log, a pass is
    // 1858 and the loop ends at 3721 or more.
    while (got.size() < 2 * perPass + 5) {
        std::string chunk = sbfOut.readFor(200ms);
        // An empty read alone just means that nothing came in 200 ms. Together with a closed
        // connection it would keep the loop going without end.
        ASSERT_FALSE(chunk.empty() && sbfOut.closed());
        pending += chunk;
        for (auto& p : takePieces(pending)) {
            ASSERT_TRUE(p.isBlock);
            got.push_back(std::move(p.bytes));
        }
    }
    // The layout of `got`: index 0 is the added GPSUtc, 1 to 1857 are the log, 1858 is the GPSUtc
    // of pass two, and the log begins again at 1859.
    ASSERT_EQ(*sbf::BlockView(got[0]).number(), sbf::block::GPSUtc);
    EXPECT_EQ(sbf::BlockView(got[0]).i1(33), 18);
    EXPECT_EQ(timeOf(got[0]), timeOf(original[0]));
    // Pass one is the log itself; pass two is the log moved on by the whole seconds that hold it:
    // its times run from 476592000 to 476634001 ms of week 2123, so 43 s.
    const std::int64_t shift = timeOf(got[perPass + 1]) - timeOf(original[0]);
    // The log spans 476634001 - 476592000 = 42001 ms. A shift of 42 s would let pass two begin 1
    // ms before the end of pass one, so the next whole second is needed for time to keep rising.
    EXPECT_EQ(shift, 43000);
    ASSERT_EQ(*sbf::BlockView(got[perPass]).number(), sbf::block::GPSUtc);
    EXPECT_EQ(timeOf(got[perPass]), timeOf(original[0]) + 43000);
    int compared = 0;
    std::uint32_t lastUp = 0;
    for (std::size_t i = 0; i < original.size(); ++i) {
        const auto& firstPass = got[1 + i];
        const auto& second = got[perPass + 1 + i];
        EXPECT_EQ(firstPass, original[i]);
        sbf::BlockView o(original[i]), s(second);
        EXPECT_EQ(o.id(), s.id());
        EXPECT_EQ(timeOf(second) - timeOf(original[i]), shift);
        if (o.number() == sbf::block::ReceiverStatus) {
            // UpTime moves on by the same 43 seconds as the block times, so it does not fall back
            // when a new pass begins.
            EXPECT_EQ(*s.u4(16) - *o.u4(16), 43u);
        }
        // Everything but the time fields, UpTime and the CRC is the recorded block.
        auto masked = [](std::vector<std::uint8_t> b) {
            // Bytes 2 and 3 are the CRC, 8 to 11 the time of week, and 12 and 13 the week number.
            // The block's number and length stay in, so they are compared too.
            for (std::size_t k : {2, 3, 8, 9, 10, 11, 12, 13}) b[k] = 0;
            if (sbf::BlockView(b).number() == sbf::block::ReceiverStatus) std::fill(b.begin() + 16, b.begin() + 20, 0);
            return b;
        };
        EXPECT_EQ(masked(second), masked(original[i]));
        ++compared;
    }
    EXPECT_EQ(compared, 1857);
    // Runs over all that was received, across the borders between the passes. `lastUp` starts at
    // 0, so the first value must already be above that.
    for (const auto& b : got) {
        sbf::BlockView v(b);
        if (v.number() == sbf::block::ReceiverStatus) {
            EXPECT_GT(*v.u4(16), lastUp);
            lastUp = *v.u4(16);
        }
    }
}

// With one epoch, the log spans no time at all, so its span cannot tell how far to move the next
// pass. The test expects a step of one second, both in the block times and on the wall clock.
TEST(Simulator, LoopedOneEpochLogKeepsItsPaceAcrossPasses) {
    // One epoch at 12.5 s into a week: PVTGeodetic and ReceiverStatus.
    const gnsssim::GpsTime epoch = gnsssim::GpsTime::fromTotalMs(2300LL * 604800000 + 12500);
    gnsssim::ScenarioBlocks scenario{gnsssim::ScenarioSettings{}};
    std::string log;
    for (const char* name : {"PVTGeodetic", "ReceiverStatus"}) {
        const auto b = scenario.block(name, epoch, 7, {}, {});
        // An empty result means that the scenario could not build the block, and the log would
        // then lack it.
        ASSERT_FALSE(b.empty()) << name;
        log.append(b.begin(), b.end());
    }
    testsupport::TempDir dir("sim-one-epoch");
    testsupport::writeFile(dir / "one.sbf", log);
    auto settings = testSettings();
    settings.replayFile = dir / "one.sbf";
    settings.pace = 1;
    settings.replayWaitsForClient = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client sbfOut(sim.sbfPort());
    // Epoch times as they come, with the wall time each arrived.
    std::vector<std::pair<std::int64_t, std::chrono::steady_clock::time_point>> epochs;
    std::map<std::int64_t, int> blocksAt;
    std::string pending;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (epochs.size() < 4 && std::chrono::steady_clock::now() < limit) {
        pending += sbfOut.readFor(50ms);
        for (const auto& p : takePieces(pending)) {
            ASSERT_TRUE(p.isBlock);
            const std::int64_t t = timeOf(p.bytes);
            // Only the first block of an epoch notes the wall time. It is taken when a read of up
            // to 50 ms has ended, which is why three gaps of one second are checked against 2800
            // ms and not 3000.
            if (++blocksAt[t] == 1) epochs.emplace_back(t, std::chrono::steady_clock::now());
        }
    }
    ASSERT_EQ(epochs.size(), 4u);
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        // The passes are expected at 12.5, 13.5, 14.5 and 15.5 s into the week.
        EXPECT_EQ(epochs[i].first, epoch.totalMs() + 1000 * static_cast<std::int64_t>(i));
    }
    // Each pass sends the added GPSUtc and the log's two blocks (the last epoch may still be arriving).
    for (std::size_t i = 0; i + 1 < epochs.size(); ++i) EXPECT_EQ(blocksAt[epochs[i].first], 3) << i;
    // One epoch a second: a load can only stretch the gaps, never shorten them.
    EXPECT_GE(epochs.back().second - epochs.front().second, 2800ms);
}

// A log written at the present time, replayed at log time: no block leaves before the system's
// GPS time reaches its own, and an epoch already past still leaves.
TEST(Simulator, ReplayAtLogTimeFollowsTheSystemClock) {
    auto settings = testSettings();
    // The system clock in the scale of the blocks' times. Unix time follows UTC, so the leap
    // seconds have to go into the conversion.
    const auto systemGpsMs = [&] {
        const auto unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        return gnsssim::gpsFromUnixMs(unixMs, settings.scenario.leapSeconds).totalMs();
    };
    // Cut down to the whole second, so it lies less than a second behind the clock. The block at
    // start + 2000 is therefore more than a second ahead when the log is built.
    const std::int64_t start = systemGpsMs() / 1000 * 1000;
    gnsssim::ScenarioBlocks scenario{gnsssim::ScenarioSettings{}};
    std::string log;
    // One epoch already past and two still to come, to cover both sides of the rule.
    for (std::int64_t at : {start - 3000, start + 2000, start + 3000}) {
        const auto b = scenario.block("PVTGeodetic", gnsssim::GpsTime::fromTotalMs(at), 7, {}, {});
        log.append(b.begin(), b.end());
    }
    testsupport::TempDir dir("sim-log-time");
    testsupport::writeFile(dir / "now.sbf", log);
    settings.replayFile = dir / "now.sbf";
    settings.replayAtLogTime = true;
    settings.pace = 50;  // ignored at log time
    settings.replayWaitsForClient = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client sbfOut(sim.sbfPort());
    std::vector<std::pair<std::int64_t, std::int64_t>> arrived;  // block time, system GPS time then
    std::string pending;
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (arrived.size() < 3 && std::chrono::steady_clock::now() < limit) {
        pending += sbfOut.readFor(20ms);
        for (const auto& p : takePieces(pending)) {
            // The log has no GPSUtc, so the replay may add one. Only the test's own blocks are
            // counted.
            if (p.isBlock && sbf::BlockView(p.bytes).number() == sbf::block::PVTGeodetic) {
                // The clock is read after the block has arrived. Delays can only make this reading
                // later, so a slow machine cannot make a block look early.
                arrived.emplace_back(timeOf(p.bytes), systemGpsMs());
            }
        }
    }
    ASSERT_EQ(arrived.size(), 3u);
    EXPECT_EQ(arrived[0].first, start - 3000);
    // Begins with the second block, since the first one is past its time whenever it leaves.
    for (std::size_t i = 1; i < arrived.size(); ++i) {
        EXPECT_GE(arrived[i].second, arrived[i].first) << i;
    }
}

// The 42-second mosaic log at ten times its pace.
gnsssim::SimSettings mosaicReplay(const std::string& data) {
    // `loop` keeps its default, and a test that wants a single pass switches it off itself.
    auto settings = testSettings();
    settings.replayFile = data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    settings.pace = 10;
    return settings;
}

TEST(Simulator, ReplayCanFollowTheConfiguredStreams) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    auto settings = mosaicReplay(data);
    // With this set, the streams configured on the command port decide what is sent. Before the
    // first of them is set up, the replay stays silent.
    settings.replayStreams = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client cmd(sim.commandPort()), sbfOut(sim.sbfPort()), nmeaOut(sim.nmeaPort());
    loginAs(cmd);
    EXPECT_TRUE(sbfOut.readFor(300ms).empty());
    ASSERT_EQ(firstText(cmd.reply("sso,Stream1,IPS1,ReceiverStatus+EndOfMeas,sec1")).substr(0, 3), "$R:");
    // Sends an SBF block to the port otherwise used for NMEA. What a port carries depends on the
    // streams set for it, so the bytes read there are split as SBF blocks below.
    ASSERT_EQ(firstText(cmd.reply("sso,Stream2,IPS2,PVTGeodetic,sec1")).substr(0, 3), "$R:");
    std::map<std::uint16_t, int> onSbf, onNmea;
    std::string sbfBytes, nmeaBytes;
    // Looks up with find, because operator[] would add an entry for a missing number and disturb
    // the size checks at the end.
    auto countOf = [](const std::map<std::uint16_t, int>& m, std::uint16_t n) {
        const auto it = m.find(n);
        return it == m.end() ? 0 : it->second;
    };
    // Ten epochs a second: three of each come within the first second on an idle machine; a
    // loaded one only delays them.
    auto enough = [&] {
        // The counts are made afresh from all bytes so far. Without clearing them, each round
        // would count the earlier blocks again.
        onSbf.clear();
        onNmea.clear();
        for (const auto& b : blocksOf(sbfBytes)) ++onSbf[*sbf::BlockView(b).number()];
        for (const auto& b : blocksOf(nmeaBytes)) ++onNmea[*sbf::BlockView(b).number()];
        return countOf(onSbf, sbf::block::ReceiverStatus) >= 3 && countOf(onSbf, sbf::block::EndOfMeas) >= 3 &&
               countOf(onNmea, sbf::block::PVTGeodetic) >= 3;
    };
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!enough() && std::chrono::steady_clock::now() < limit) {
        sbfBytes += sbfOut.readFor(100ms);
        nmeaBytes += nmeaOut.readFor(100ms);
    }
    EXPECT_GE(onSbf[sbf::block::ReceiverStatus], 3);
    EXPECT_GE(onSbf[sbf::block::EndOfMeas], 3);
    // Exactly the two kinds asked for. The log holds many more, so a block that slipped past the
    // filter would show here.
    EXPECT_EQ(onSbf.size(), 2u);
    EXPECT_GE(onNmea[sbf::block::PVTGeodetic], 3);
    EXPECT_EQ(onNmea.size(), 1u);
}

// A navigation block of one satellite with its time: what the stream set-up test needs of it.
std::string navBlock(std::uint16_t number, const gnsssim::GpsTime& t, std::uint8_t prn, std::uint8_t marker) {
    std::vector<std::uint8_t> b(20, 0);
    b[0] = '$';
    b[1] = '@';
    sbf::putU2(b, 4, sbf::makeId(number, 0));
    // 20 bytes, a multiple of four as SBF requires of a block's length.
    sbf::putU2(b, 6, static_cast<std::uint16_t>(b.size()));
    sbf::putU4(b, 8, t.towMs);
    sbf::putU2(b, 12, t.week);
    // The test reads these two bytes back at the same offsets, the satellite as the key and the
    // marker to tell an older block from a newer one.
    b[14] = prn;
    b[15] = marker;
    // Has to come last, since the CRC covers the fields written above.
    sbf::restoreCrc(b);
    return std::string(b.begin(), b.end());
}

TEST(Simulator, StreamNamingNavigationBlocksLateGetsTheHeldOnesAtOnce) {
    // Navigation at the first epoch only (G03 twice, the second newer), then epochs without it.
    const std::int64_t start = 2300LL * 604800000 + 12000;
    gnsssim::ScenarioBlocks scenario{gnsssim::ScenarioSettings{}};
    std::string log;
    for (int k = 0; k < 8; ++k) {
        const auto t = gnsssim::GpsTime::fromTotalMs(start + 1000LL * k);
        if (k == 0) {
            // Satellite 3 comes twice with markers 1 and 2, satellite 7 once. A stream that names
            // them later should get marker 2 for the first and marker 1 for the second.
            log += navBlock(5891, t, 3, 1) + navBlock(5891, t, 7, 1) + navBlock(5891, t, 3, 2);
        }
        const auto b = scenario.block("PVTGeodetic", t, 7, {}, {});
        log.append(b.begin(), b.end());
    }
    testsupport::TempDir dir("sim-onchange");
    testsupport::writeFile(dir / "nav.sbf", log);
    auto settings = testSettings();
    settings.replayFile = dir / "nav.sbf";
    // At twice the recorded pace, the eight epochs take about 3.5 seconds, which leaves time to
    // set up the second stream while the replay is still running.
    settings.pace = 2;
    settings.loop = false;
    settings.replayStreams = true;
    settings.replayWaitsForClient = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    loginAs(cmd);
    ASSERT_EQ(firstText(cmd.reply("sso,Stream1,IPS1,PVTGeodetic,sec1")).substr(0, 3), "$R:");
    std::vector<std::vector<std::uint8_t>> got;
    std::string pending;
    // Collects whole blocks into `got` until the condition holds or 30 seconds have passed. A
    // partial block stays in `pending` between the calls.
    auto readUntil = [&](auto done) {
        const auto limit = std::chrono::steady_clock::now() + 30s;
        while (!done() && std::chrono::steady_clock::now() < limit) {
            pending += sbfOut.readFor(50ms);
            for (auto& p : takePieces(pending))
                if (p.isBlock) got.push_back(p.bytes);
        }
    };
    // Two epochs past the navigation, the stream starts to name GPSNav.
    readUntil([&] { return got.size() >= 2; });
    ASSERT_GE(got.size(), 2u);
    // The navigation blocks came by at the first epoch, but no stream named them yet, so none may
    // have been sent.
    for (const auto& b : got) EXPECT_EQ(*sbf::BlockView(b).number(), sbf::block::PVTGeodetic);
    ASSERT_EQ(firstText(cmd.reply("sso,Stream2,IPS1,GPSNav,OnChange")).substr(0, 3), "$R:");
    // Only what arrives from here on can be an answer to the second stream.
    const std::size_t before = got.size();
    readUntil([&] { return got.size() >= before + 3; });
    std::map<int, std::vector<int>> nav;  // PRN -> markers as they came
    for (std::size_t i = before; i < got.size(); ++i)
        if (sbf::BlockView(got[i]).number() == 5891) nav[got[i][14]].push_back(got[i][15]);
    // One block for each satellite, its newest. The superseded marker 1 of satellite 3, or a
    // second copy of either block, would show as an extra entry.
    EXPECT_EQ(nav, (std::map<int, std::vector<int>>{{3, {2}}, {7, {1}}}));
}

// NMEA writes degrees and minutes run together, with two digits of degrees for a latitude and
// three for a longitude. "4730.0", "N", 2 gives 47 + 30 / 60 = 47.5, and "00830.0", "W", 3 gives
// -8.5.
double degreesOf(const std::string& value, const std::string& hemisphere, int degreeDigits) {
    const double deg = std::stod(value.substr(0, degreeDigits)) + std::stod(value.substr(degreeDigits)) / 60;
    return hemisphere == "S" || hemisphere == "W" ? -deg : deg;
}

TEST(Simulator, ReplayGivesTheSubscribedNmeaFromTheLogsSolutionZdaFirst) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    auto settings = mosaicReplay(data);
    settings.loop = false;
    // The log's own solution on whole seconds: GPS time of week in s -> latitude, longitude, height.
    std::map<std::int64_t, std::array<double, 3>> solution;
    for (const auto& p : sbf::splitStream(readBytes(settings.replayFile))) {
        const sbf::BlockView v(p.bytes);
        // The tests run from left to right, so the time is used only once the piece is known to be
        // a PVTGeodetic block that has one.
        if (!p.isBlock || v.number() != sbf::block::PVTGeodetic || !v.tow() || *v.tow() % 1000 != 0) continue;
        const auto lat = sbf::BlockView::valueOf(v.f8(16));
        if (lat) solution[*v.tow() / 1000] = {*lat * 180 / M_PI, *v.f8(24) * 180 / M_PI, *v.f8(32)};
    }
    ASSERT_GE(solution.size(), 10u);

    gnsssim::Simulator sim(settings);
    sim.start();
    Client cmd(sim.commandPort()), nmeaOut(sim.nmeaPort());
    loginAs(cmd);
    // The kinds are asked for with GSV first and ZDA last, nearly the reverse of the order
    // expected below. The output order thus cannot simply be that of the command.
    ASSERT_EQ(firstText(cmd.reply("sno,Stream1,IPS2,GSV+GST+GGA+VTG+RMC+GSA+GLL+GNS+ZDA,sec1")).substr(0, 3), "$R:");
    std::string bytes;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // About four epochs: nine kinds, with GSV in several sentences, make roughly a dozen lines
    // each.
    while (std::count(bytes.begin(), bytes.end(), '\n') < 12 * 4 && std::chrono::steady_clock::now() < limit) {
        bytes += nmeaOut.readFor(100ms);
    }
    // Every sentence framed and checksummed; each epoch in the receiver's order of the kinds.
    const std::vector<std::string> order = {"GPZDA", "GPRMC", "GPGLL", "GPGGA", "GPGNS",
                                            "GPVTG", "GPGSA", "GPGST", "GPGSV"};
    std::size_t next = 0, compared = 0, inView = 0, listedInView = 0, epochs = 0;
    for (std::size_t start = bytes.find('$'); start != std::string::npos;) {
        const std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) break;  // the last one may still be arriving
        const std::string sentence = bytes.substr(start, end - start);
        const std::size_t star = sentence.find('*');
        ASSERT_EQ(star + 3, sentence.size()) << sentence;
        unsigned sum = 0;
        for (std::size_t i = 1; i < star; ++i) sum ^= static_cast<unsigned char>(sentence[i]);
        char expected[4];
        std::snprintf(expected, sizeof expected, "%02X", sum);
        EXPECT_EQ(sentence.substr(star + 1), expected) << sentence;
        const auto f = fieldsOf(sentence);
        // ZDA opens each epoch, the other kinds follow in that order (GSV in several sentences).
        const auto rank = static_cast<std::size_t>(std::find(order.begin(), order.end(), f[0]) - order.begin());
        // A kind missing from `order` makes find return the end, so its rank would be 9, and it is
        // rejected here.
        ASSERT_LT(rank, order.size()) << sentence;
        // A ZDA closes the books on the epoch before it. At the first ZDA both counts are still
        // zero and the check passes.
        if (rank == 0) {
            EXPECT_EQ(listedInView, inView) << "every satellite in view listed once";
            listedInView = inView = 0;
            ++epochs;
        } else {
            // Equal ranks are allowed because GSV takes several sentences in a row.
            EXPECT_GE(rank, next) << sentence;
        }
        next = rank;
        if (f[0] == "GPGSV") {
            ASSERT_GE(f.size(), 4u) << sentence;
            inView = std::stoul(f[3]);
            // The name and three counters come first, then four fields for each satellite. A
            // sentence of 20 fields lists four satellites, one of 12 lists two.
            EXPECT_EQ((f.size() - 4) % 4, 0u) << sentence;
            listedInView += (f.size() - 4) / 4;
        }
        if (f[0] == "GPGSA") {
            ASSERT_EQ(f.size(), 18u) << sentence;
            EXPECT_FALSE(f[3].empty() || f[4].empty() || f[5].empty() || f[6].empty()) << "four satellites used";
        }
        if (f[0] == "GPGGA") {
            ASSERT_EQ(f.size(), 15u) << sentence;
            // The sentence's hhmmss as seconds of the day: 122254 gives 44574. The solution at
            // 476592 s of the week matches it, since 476592 % 86400 - 18 is 44574 too. Adding a
            // day before the subtraction keeps the first 18 seconds of a week from going negative.
            const int utc = std::stoi(f[1].substr(0, 2)) * 3600 + std::stoi(f[1].substr(2, 2)) * 60 +
                            std::stoi(f[1].substr(4, 2));
            // 2020: GPS time is 18 s ahead of UTC.
            const auto it = std::find_if(solution.begin(), solution.end(),
                                         [&](const auto& e) { return (e.first + 86400 - 18) % 86400 == utc; });
            ASSERT_NE(it, solution.end()) << sentence;
            EXPECT_NEAR(degreesOf(f[2], f[3], 2), it->second[0], 1e-8) << sentence;
            EXPECT_NEAR(degreesOf(f[4], f[5], 3), it->second[1], 1e-8) << sentence;
            // GGA splits the height into the altitude above mean sea level and the separation of
            // the geoid. Their sum is the ellipsoidal height that the block states.
            EXPECT_NEAR(std::stod(f[9]) + std::stod(f[11]), it->second[2], 2e-4) << sentence;
            // Quality 0 would mean no fix, although the log has a position for this second.
            EXPECT_NE(f[6], "0") << sentence;
            ++compared;
        }
        if (f[0] == "GPGST") {
            // The error ellipse holds the sigmas of latitude and longitude between its axes.
            ASSERT_EQ(f.size(), 9u) << sentence;
            // The sigmas of latitude and longitude can neither exceed the major axis nor fall
            // below the minor one. The 0.001 allows for the rounding to three decimals.
            const double major = std::stod(f[3]), minor = std::stod(f[4]);
            EXPECT_GE(major + 0.001, std::max(std::stod(f[6]), std::stod(f[7]))) << sentence;
            EXPECT_LE(minor - 0.001, std::min(std::stod(f[6]), std::stod(f[7]))) << sentence;
            EXPECT_GT(minor, 0) << sentence;
        }
        start = bytes.find('$', end);
    }
    EXPECT_GE(compared, 3u);
    EXPECT_GE(epochs, 3u);
}

// A recording that begins inside a frame: the tail plays once, as from a module joined
// mid-stream, and every later turn begins at the first whole frame, so the loop adds no damage.
TEST(Simulator, LoopedCorrectionOutputRepeatsFromItsFirstWholeFrame) {
    testsupport::TempDir dir{"corr-output"};
    // The length is given because the bytes include a zero, where a plain C string would end. The
    // frame is a three-byte header stating a length of 2, two bytes of content and three closing
    // bytes.
    const std::string frame("\xD3\x00\x02\xAB\xCD\x01\x02\x03", 8);
    const std::string tail("\x11\x22\x33", 3), recording = tail + frame + frame;
    testsupport::writeFile(dir / "out.rtcm3", recording);
    auto settings = testSettings();
    settings.corrOutputPort = 0;
    settings.corrOutputReplay = dir / "out.rtcm3";
    settings.corrOutputLoop = true;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client out(sim.corrOutputPort());
    // One full play of 3 + 16 bytes, then three more turns of two frames each, 48 bytes, so 67 in
    // all. The tail is counted once.
    const std::size_t want = recording.size() + 3 * 2 * frame.size();
    const std::string got = out.readUntil([&](const std::string& b) { return b.size() >= want; }, 10s);
    ASSERT_GE(got.size(), want);
    // Cut to the length wanted, since the output goes on looping and the read may have brought
    // more.
    EXPECT_EQ(got.substr(0, want), recording + frame + frame + frame + frame + frame + frame);
}

TEST(Simulator, EchoesCorrectionsAsDiffCorrInAndRedialsWhenDropped) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    // A real RTCM 3 message, taken from a module's own DiffCorrIn block.
    auto sample = blocksOf([&] {
        auto b = readBytes(data + "/sbf/snippets-mosaic-x5/x5_diffcorrin_rtcm3-1127.sbf");
        return std::string(b.begin(), b.end());
    }());
    ASSERT_EQ(sample.size(), 1u);
    // The message starts at byte 16 of the block, so its bytes 1 and 2 lie at 17 and 18. They hold
    // a ten-bit content length, to which the three header bytes and the three CRC bytes are added.
    // Values 0x01 and 0x2C would give 300 + 6 = 306.
    const std::size_t msgLen = 3 + ((sample[0][17] & 0x03) << 8 | sample[0][18]) + 3;
    const std::string message(sample[0].begin() + 16, sample[0].begin() + 16 + static_cast<std::ptrdiff_t>(msgLen));
    ASSERT_EQ(static_cast<unsigned char>(message[0]), 0xD3);

    // The receiver's corrections listener.
    int listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address names no port, so the system picks a free one, and it is read back below for the
    // simulator's settings.
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    // Listening before the simulator starts, because here the module is the side that dials.
    ASSERT_EQ(::listen(listenFd, 2), 0);
    socklen_t len = sizeof sa;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&sa), &len);

    auto settings = testSettings();
    settings.correctionsPort = ntohs(sa.sin_port);
    // A short wait between the attempts, so the two dropped connections below cost little time.
    settings.correctionsRetry = 50ms;
    gnsssim::Simulator sim(settings);
    sim.start();
    Client cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    loginAs(cmd);
    ASSERT_EQ(firstText(cmd.reply("setSBFOutput,Stream4,IPS1,DiffCorrIn,OnChange")).substr(0, 3), "$R:");
    ASSERT_EQ(firstText(cmd.reply("setDataInOut,IPR1,RTCMv3,none")).substr(0, 3), "$R:");

    // The first round has the receiver drop the connection, the second the module. After each, the
    // module must dial again.
    for (int round = 0; round < 2; ++round) {
        // Waits until the module has dialled. In the second round this is the proof that it came
        // back after the first drop.
        int conn = ::accept(listenFd, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        // Junk, then the message split over two writes.
        const std::string junk = "\x01\x02\xD3\x00";
        gnsssim::writeAll(conn, junk.data(), junk.size());
        gnsssim::writeAll(conn, message.data(), 100);
        // A pause so that the two parts are likely to reach the module in separate reads, which
        // makes it join them.
        std::this_thread::sleep_for(20ms);
        gnsssim::writeAll(conn, message.data() + 100, message.size() - 100);
        auto blocks = blocksOf(sbfOut.readUntil([&](const std::string& b) { return b.size() >= message.size() + 16; }, 3s));
        ASSERT_EQ(blocks.size(), 1u) << "round " << round;
        sbf::BlockView v(blocks[0]);
        EXPECT_EQ(v.number(), sbf::block::DiffCorrIn);
        EXPECT_EQ(v.u1(14), 2);  // RTCM 3
        // The message must come back byte for byte from offset 16. Comparing msgLen bytes leaves
        // out the padding at the block's end.
        EXPECT_EQ(std::string(blocks[0].begin() + 16, blocks[0].begin() + 16 + static_cast<std::ptrdiff_t>(msgLen)), message);
        if (round == 0) {
            ::close(conn);  // the receiver drops the connection; the module dials again
        } else {
            // The module drops it (an injected fault) and dials again.
            EXPECT_EQ(sim.control("drop-corrections"), "OK");
            char c;
            // Zero is the orderly end of the connection, so the fault closed it without sending
            // anything first.
            EXPECT_EQ(::recv(conn, &c, 1, 0), 0);
            ::close(conn);
            int again = ::accept(listenFd, nullptr, nullptr);
            EXPECT_GE(again, 0);
            ::close(again);
        }
    }
    ::close(listenFd);
    // One block for each round. The stray bytes sent ahead of each message produced none of their
    // own.
    EXPECT_EQ(sim.diffCorrInSent(), 2u);
}

// Goes through the injected faults one after the other on a single simulator. Each is switched off
// again or is used up before the next, because the later checks need normal replies in between.
TEST(Simulator, InjectedFaultsReachTheClient) {
    gnsssim::Simulator sim(testSettings());
    sim.start();
    Client cmd(sim.commandPort()), sbfOut(sim.sbfPort());
    loginAs(cmd);
    ASSERT_EQ(firstText(cmd.reply("sso,Stream1,IPS1,ReceiverStatus+EndOfMeas,msec100")).substr(0, 3), "$R:");
    sbfOut.readFor(150ms);

    auto control = [&](const std::string& line) { return sim.control(line); };
    // The command lines received, counted as they were sent.
    EXPECT_EQ(control("received sso,Stream1,IPS1,ReceiverStatus+EndOfMeas,msec100"), "OK 1");
    EXPECT_EQ(control("received sso,Stream2,IPS1,ReceiverStatus+EndOfMeas,msec100"), "OK 0");
    // Damaged output: two bad CRCs, a bad length, an odd-length junk run.
    EXPECT_EQ(control("bad-crc 2"), "OK");
    EXPECT_EQ(control("bad-length"), "OK");
    EXPECT_EQ(control("odd-junk"), "OK");
    std::size_t junk = 0;
    auto blocks = blocksOf(sbfOut.readFor(800ms), &junk);
    // Three damaged blocks (16 or 32 bytes each) and three junk bytes.
    EXPECT_EQ(junk % 16, 3u);
    // Between 3 * 16 + 3 = 51 and 3 * 32 + 3 = 99 bytes, depending on which kinds of block were
    // hit.
    EXPECT_GE(junk, 3 * 16u + 3u);
    EXPECT_LE(junk, 3 * 32u + 3u);
    EXPECT_GE(blocks.size(), 6u);

    // Do-not-use times.
    EXPECT_EQ(control("dnu-times on"), "OK");
    // Takes in the blocks that were already on their way with real times. They would otherwise
    // fail the check that follows.
    sbfOut.readFor(150ms);
    const auto dnu = blocksOf(sbfOut.readUntil([](const std::string& b) { return blocksOf(b).size() >= 4; }, 10s));
    ASSERT_GE(dnu.size(), 4u);
    for (const auto& b : dnu) EXPECT_FALSE(sbf::BlockView(b).tow().has_value());
    EXPECT_EQ(control("dnu-times off"), "OK");

    // Stale status: UpTime stops rising.
    EXPECT_EQ(control("stale-status on"), "OK");
    sbfOut.readFor(150ms);
    std::set<std::uint32_t> ups;
    // 1.3 seconds span more than one second, in which UpTime would normally rise. A set of size 1
    // also shows that status blocks did keep coming.
    for (const auto& b : blocksOf(sbfOut.readFor(1300ms))) {
        sbf::BlockView v(b);
        if (v.number() == sbf::block::ReceiverStatus) ups.insert(*v.u4(16));
    }
    EXPECT_EQ(ups.size(), 1u);
    EXPECT_EQ(control("stale-status off"), "OK");

    // A late prompt, a stray prompt, a reply cut off.
    EXPECT_EQ(control("delay 600"), "OK");
    cmd.send("gsu\r\n");
    // 400 ms is shorter than the delay of 600, so the reply is there but its prompt is not. The
    // next read of 400 ms runs to about 800 and finds the prompt alone.
    auto early = splitModuleOutput(cmd.readFor(400ms));
    ASSERT_EQ(early.size(), 2u);
    EXPECT_FALSE(early.back().prompt);
    EXPECT_EQ(splitModuleOutput(cmd.readFor(400ms)), std::vector<ModuleMessage>{prompt()});
    EXPECT_EQ(control("delay 0"), "OK");
    // A late reply, held back whole for the command named, and only for it.
    EXPECT_EQ(control("late 900-5 gsu"), "ERR late MIN[-MAX] [COMMAND]");
    // The fault names the command in full, while the client sends its short form. Both have to be
    // recognised as the same command.
    EXPECT_EQ(control("late 600 getSatelliteUsage"), "OK");
    cmd.send("gsu\r\n");
    // Unlike the late prompt above, nothing at all may come early here, not even the first line of
    // the reply.
    EXPECT_EQ(cmd.readFor(300ms), "");
    const auto held = splitModuleOutput(cmd.readUntil(
        [](const std::string& b) {
            auto m = splitModuleOutput(b);
            return !m.empty() && m.back().prompt;
        },
        10s));
    ASSERT_EQ(held.size(), 3u);
    EXPECT_TRUE(held.back().prompt);
    // rfind with position 0 tests whether the text starts with the given words, without searching
    // the rest.
    EXPECT_EQ(firstText(cmd.reply("gem")).rfind("$R: gem", 0), 0u);
    EXPECT_EQ(control("late 0"), "OK");
    // Bytes without a line end before the next reply of the command named, once.
    EXPECT_EQ(control("junk -1"), "ERR junk BYTES [EVERY_MS] [COMMAND]");
    EXPECT_EQ(control("junk 70000 gsu"), "OK");
    cmd.send("gsu\r\n");
    const std::string flooded = cmd.readUntil(
        [](const std::string& b) {
            auto m = splitModuleOutput(b);
            return !m.empty() && m.back().prompt;
        },
        10s);
    // The reply's opening must stand exactly behind the 70000 bytes. The next check shows that all
    // of these are the filler and none is a line end.
    EXPECT_EQ(flooded.find("\r\n$R: gsu"), 70000u);
    EXPECT_EQ(flooded.find_first_not_of('x'), 70000u);
    // The same command again gets a normal reply, so the junk was sent once.
    EXPECT_EQ(firstText(cmd.reply("gsu")).rfind("$R: gsu", 0), 0u);
    EXPECT_EQ(control("extra-prompt"), "OK");
    cmd.send("gsu\r\n");
    auto twice = splitModuleOutput(cmd.readFor(300ms));
    // The usual three messages and one prompt more.
    ASSERT_EQ(twice.size(), 4u);
    EXPECT_TRUE(twice[2].prompt && twice[3].prompt);
    EXPECT_EQ(control("refuse gsu"), "OK");
    EXPECT_EQ(firstText(cmd.reply("gsu")).rfind("$R? gsu", 0), 0u);
    EXPECT_EQ(control("refuse none"), "OK");
    EXPECT_EQ(control("close-mid-reply"), "OK");
    cmd.send("gsu\r\n");
    // Only the first line of the reply arrives, without a prompt, before the connection ends.
    EXPECT_EQ(cmd.readFor(500ms), "$R: gsu\r\n");
    EXPECT_TRUE(cmd.closed());

    // Reboot: connections drop, streams are gone, UpTime starts again.
    Client cmd2(sim.commandPort());
    loginAs(cmd2);
    EXPECT_EQ(control("error Antenna overcurrent"), "OK");
    auto lif = cmd2.reply("lif,Error");
    ASSERT_GE(lif.size(), 6u);
    EXPECT_NE(lif[3].text.find("NEW"), std::string::npos);
    EXPECT_EQ(lif[4].text, "  Antenna overcurrent");
    const auto upBefore = sim.module().upTime();
    // Taken before the reboot is asked for, so the time measured from here is never shorter than
    // the module's real time since then.
    const auto rebooted = std::chrono::steady_clock::now();
    EXPECT_EQ(control("reboot"), "OK");
    cmd2.readFor(300ms);
    // The drop is noticed by the read just before. Without it, closed() would still say false.
    EXPECT_TRUE(cmd2.closed());
    sbfOut.readFor(300ms);
    EXPECT_TRUE(sbfOut.closed());
    EXPECT_EQ(sim.module().sbfStreams()[1].interval, "off");
    // Counted from the reboot: at most the seconds gone by since (a late reading only adds to them).
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - rebooted);
    EXPECT_LE(sim.module().upTime(), static_cast<std::uint64_t>(since.count()) + 1) << "up " << upBefore << " s before";

    // Older firmware from now on.
    EXPECT_EQ(control("firmware older"), "OK");
    Client cmd3(sim.commandPort());
    cmd3.send(kLogin);
    // The same login line that worked before is refused now, since the older firmware takes fewer
    // arguments.
    EXPECT_EQ(firstText(splitModuleOutput(cmd3.readFor(300ms))), "$R? login: Too many arguments!");
    EXPECT_EQ(control("bogus"), "ERR unknown control bogus");
}

TEST(SimulatorProgram, StartsPrintsItsPortsAndStopsOnSignal) {
    const std::string binary = GNSS_SIM_BINARY;
    testsupport::TempDir tmp("gnss-sim");
    // A fixed port, chosen in advance, so that the test can check the printed number and connect
    // to the same door again after the reset.
    const int port = testsupport::freeLoopbackPort();
    // The passwords reach the program through its environment and not its command line. It starts
    // in update mode, which the probe below needs.
    testsupport::ChildProcess child({binary, "--command-port", std::to_string(port), "--sbf-port", "0", "--nmea-port", "0",
                                     "--firmware", "update", "--control-port", "0"},
                                    {{"GNSS_SIM_PASSWORD1", "p1"}, {"GNSS_SIM_PASSWORD2", "p2"}}, tmp.path());
    // The program opens its doors in its own time, so the test waits for this line before it
    // connects.
    ASSERT_TRUE(child.waitForOutput("gnss-module-sim: ready", 10s)) << child.err();
    EXPECT_NE(child.out().find("command port 127.0.0.1:" + std::to_string(port)), std::string::npos);

    // The start-up probe of the receiver: login, "Ready for SUF download ...", soft reset, then a
    // fresh connection finds the module out of update mode.
    {
        Client probe(port);
        probe.send("login, admin, p1, RxAdmin, p2\r\r\n");
        // In update mode the login gets this one line in place of the usual reply and prompt, so
        // the read ends at the first line end.
        EXPECT_EQ(probe.readUntil([](const std::string& b) { return b.find('\n') != std::string::npos; }, 3s),
                  "Ready for SUF download ...\r\n");
        probe.send("erst, soft, none\r\r\n");
        probe.readFor(5s);  // returns when the module drops the connection
        EXPECT_TRUE(probe.closed());
    }
    // The same port and the same login as the probe, now answered in the normal form. The soft
    // reset has thus ended the update mode without ending the program.
    Client again(port);
    again.send("login, admin, p1, RxAdmin, p2\r\r\n");
    EXPECT_EQ(firstText(splitModuleOutput(again.readFor(300ms))), "$R: login, admin, RxAdmin");

    // The control port takes one line and answers one.
    const auto out = child.out();
    const auto at = out.find("control port 127.0.0.1:");
    ASSERT_NE(at, std::string::npos);
    // 23 is the length of the text searched for above, so the number starts right behind it. atoi
    // stops at the first character that is not a digit.
    Client control(std::atoi(out.c_str() + at + 23));
    control.send("status\n");
    EXPECT_EQ(control.readUntil([](const std::string& b) { return b.find('\n') != std::string::npos; }, 3s)
                  .rfind("OK firmware newer uptime ", 0),
              0u);

    child.signal(SIGTERM);
    // The exit code 0 shows that the program handles the signal and ends by itself. A process
    // killed by it would not report a normal exit.
    EXPECT_EQ(child.wait(10s), 0);

    // Without passwords it does not start.
    testsupport::ChildProcess bare({binary, "--command-port", "0"}, {}, tmp.path());
    // No exit within ten seconds counts as 0 here and fails the check, so a program that kept
    // running without passwords would be noticed.
    EXPECT_NE(bare.wait(10s).value_or(0), 0);
}

}  // namespace
